// The vSphere peer fixture of the Linux build.
#include "testpeers/vsphere_peer.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "http_peer_common.h"
#include "posix_child.h"
#include "vsphere_peer_common.h"

namespace {

using testpeers::detail::kStartTimeoutMs;

}  // namespace

testpeers::VspherePeer::VspherePeer(const VspherePeerOptions& options)
{
    char pattern[] = "/tmp/vsphere_peer.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        failure_ = "cannot make a temporary folder";
        return;
    }
    folder_ = pattern;
    certFile_ = options.certFile;
    keyFile_ = options.keyFile;
    // Both files or neither: one without the other is refused here, and two empty names lead to
    // certificates made in the folder below.
    if (certFile_.empty() != keyFile_.empty()) {
        failure_ = "the options name a certificate without its key or a key without its certificate";
        return;
    }
    if (certFile_.empty() && !MakeCertificates())
        return;
    Launch(options);
}

testpeers::VspherePeer::~VspherePeer()
{
    Stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

bool testpeers::VspherePeer::MakeCertificates()
{
    std::string pin;
    // The pin is an output the shared helper requires; the fixture has no use for it here. On
    // failure the helper gets failure_ to put the reason in.
    if (!detail::MakeTestCertificates(folder_, pin, failure_))
        return false;
    caFile_ = folder_ + "/ca.pem";
    certFile_ = folder_ + "/server.pem";
    keyFile_ = folder_ + "/server.key";
    return true;
}

bool testpeers::VspherePeer::Launch(const VspherePeerOptions& options)
{
    int in[2];
    int out[2];
    // Close-on-exec matters for in[1]: a child that inherited that end would hold its own standard
    // input open and never see the end of file that Stop relies on.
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
    std::vector<std::string> args = {VSPHERE_PEER_PROGRAM};
    for (std::string& arg : detail::VspherePeerArguments(options, certFile_, keyFile_, folder_))
        args.push_back(std::move(arg));
    // Spawn gets the read end of one pipe and the write end of the other. Our copies are closed
    // right after, so that the end of the peer's output shows as end of file in ReadUntil.
    const pid_t pid = detail::Spawn(args, in[0], out[1], -1);
    ::close(in[0]);
    ::close(out[1]);
    if (pid <= 0) {
        ::close(in[1]);
        ::close(out[0]);
        failure_ = std::string("cannot start ") + VSPHERE_PEER_PROGRAM;
        return false;
    }
    // Stored before the wait for the READY line, so that Stop can end the peer if that line is
    // late or malformed.
    pid_ = pid;
    stdinFd_ = in[1];
    std::string text;
    const bool ready = detail::ReadUntil(out[0], text, "\n", kStartTimeoutMs);
    ::close(out[0]);
    if (!ready || !ReadReady(text)) {
        Stop();
        failure_ = "the vSphere peer did not report its address in time: " + text;
        return false;
    }
    return true;
}

void testpeers::VspherePeer::Stop()
{
    port_ = 0;
    // Closing the peer's input is the request to end by itself. EndChild below allows three
    // seconds for that before it sends signals.
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
        // Marks the descriptor as closed; a second Stop would otherwise close whatever had been
        // given the same number since.
        stdinFd_ = -1;
    }
    if (pid_ <= 0)
        return;
    // The peer removes its datastores' folders as it ends.
    detail::EndChild(pid_, 3000);
    pid_ = -1;
}
