/*
 * Starts the loopback peer as a child process and ties its life to the object. The constructor
 * makes a private folder, MakeCertificates fills it and derives the pin, and Launch runs only if
 * that worked, as the peer gets its key and certificate files by path. pid_ turns positive in
 * Launch and goes back to -1 in Stop, so Started() is false after any early exit.
 */
#include "testpeers/http_peer.h"

#include "http_peer_common.h"
#include "posix_child.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace {

using testpeers::detail::EndChild;
using testpeers::detail::kCertificateScript;
using testpeers::detail::kStartTimeoutMs;
using testpeers::detail::PortField;
using testpeers::detail::ReadUntil;
using testpeers::detail::RunToEnd;
using testpeers::detail::Spawn;

std::string PythonPath()
{
    // Debian's interpreter first; any python3 on the path otherwise.
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

}  // namespace

testpeers::HttpPeer::HttpPeer()
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array. On failure
    // folder_ stays empty and the destructor removes nothing.
    char pattern[] = "/tmp/http_peer.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        failure_ = "cannot make a temporary folder";
        return;
    }
    folder_ = pattern;
    caFile_ = folder_ + "/ca.pem";
    otherCaFile_ = folder_ + "/other_ca.pem";
    if (MakeCertificates())
        Launch();
}

testpeers::HttpPeer::~HttpPeer()
{
    Stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

bool testpeers::detail::MakeTestCertificates(const std::string& folder, std::string& pin, std::string& failure)
{
    // The argument after the script becomes $0 and the folder $1, so the path is not spliced into
    // shell text.
    if (!RunToEnd({"/bin/sh", "-c", kCertificateScript, "sh", folder}, pin, kStartTimeoutMs)) {
        failure = "the openssl tool could not make the test certificates";
        return false;
    }
    while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r'))
        pin.pop_back();
    return true;
}

bool testpeers::HttpPeer::MakeCertificates()
{
    std::string pin;
    if (!detail::MakeTestCertificates(folder_, pin, failure_))
        return false;
    pinnedPublicKey_ = "sha256//" + pin;
    return true;
}

bool testpeers::HttpPeer::Launch()
{
    int in[2];
    int out[2];
    // Close-on-exec keeps the child from inheriting our write end of its input; holding a copy, it
    // would see no end of file when Stop closes ours.
    if (::pipe2(in, O_CLOEXEC) != 0) {
        failure_ = "cannot make a pipe";
        return false;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        failure_ = "cannot make a pipe";
        return false;
    }
    const std::string script = std::string(TESTPEERS_DIR) + "/http_peer.py";
    const pid_t pid = Spawn({PythonPath(), script, "--cert", folder_ + "/server.pem", "--key", folder_ + "/server.key",
                             "--other-cert", folder_ + "/other.pem", "--other-key", folder_ + "/other.key"},
                            in[0], out[1], -1);
    ::close(in[0]);
    ::close(out[1]);
    if (pid <= 0) {
        ::close(in[1]);
        ::close(out[0]);
        failure_ = "cannot start python3";
        return false;
    }
    // Stored before the wait so that Stop can end a child that does not report.
    pid_ = pid;
    stdinFd_ = in[1];
    std::string text;
    const bool ready = ReadUntil(out[0], text, "\n", kStartTimeoutMs) && text.rfind("READY ", 0) == 0;
    ::close(out[0]);
    if (ready) {
        httpPort_ = PortField(text, "http");
        httpsPort_ = PortField(text, "https");
        httpsOtherPort_ = PortField(text, "https_other");
    }
    if (!ready || httpPort_ == 0 || httpsPort_ == 0 || httpsOtherPort_ == 0) {
        Stop();
        failure_ = "the peer did not report its ports in time: " + text;
        return false;
    }
    return true;
}

void testpeers::HttpPeer::Stop()
{
    // Both members are reset after use, so the destructor's call after a failed Launch does
    // nothing and cannot close a reused descriptor.
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
        stdinFd_ = -1;
    }
    if (pid_ <= 0)
        return;
    EndChild(pid_, 200);
    pid_ = -1;
}
