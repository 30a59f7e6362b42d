// The HTTP peer fixture of the Windows build: the peer (python3) and the
// openssl tool that makes its certificates run on Linux beside Wine; the
// test program reaches the peer over loopback and reads the certificates
// through the Windows paths of the same files.
#include "testpeers/http_peer.h"

#include <windows.h>

#include "http_peer_common.h"
#include "unix_process.h"

namespace {

using testpeers::detail::kCertificateScript;
using testpeers::detail::kStartTimeoutMs;
using testpeers::detail::PortField;

}  // namespace

testpeers::HttpPeer::HttpPeer()
{
    const std::wstring folder = MakeTemporaryFolder(L"http_peer_");
    if (folder.empty()) {
        failure_ = "cannot make a temporary folder";
        return;
    }
    // The members hold narrow Windows paths, which the test program opens; LinuxPath translates
    // them for the programs on Linux.
    folder_ = Narrow(folder);
    caFile_ = folder_ + "\\ca.pem";
    otherCaFile_ = folder_ + "\\other_ca.pem";
    if (MakeCertificates())
        Launch();
}

testpeers::HttpPeer::~HttpPeer()
{
    // The peer is stopped first, as its report folder and key files lie in the folder removed
    // next.
    Stop();
    RemoveFolder(Widen(folder_));
}

bool testpeers::detail::MakeTestCertificates(const std::string& folder, std::string& pin, std::string& failure)
{
    const std::wstring windowsFolder = Widen(folder);
    // CreateDirectoryW fails on an existing folder, so this works once per folder; Launch uses
    // another name, peer.run, beside it.
    const std::wstring reports = windowsFolder + L"\\certificates.run";
    if (!::CreateDirectoryW(reports.c_str(), nullptr)) {
        failure = "cannot make a folder in " + folder;
        return false;
    }
    LinuxProcess tool(reports, {"/bin/sh", "-c", kCertificateScript, "sh", LinuxPath(windowsFolder)});
    if (!tool.Started()) {
        failure = tool.Failure();
        return false;
    }
    if (tool.WaitExit(kStartTimeoutMs) != 0) {
        failure = "the openssl tool could not make the test certificates: " + tool.ErrorOutput();
        return false;
    }
    pin = tool.Output();
    // Only line ends at the tail go: "q1w=\r\n" becomes "q1w=", since the pin is appended to
    // "sha256//" as it stands.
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
    const std::wstring folder = Widen(folder_);
    const std::wstring reports = folder + L"\\peer.run";
    const std::string linuxFolder = LinuxPath(folder);
    if (!::CreateDirectoryW(reports.c_str(), nullptr)) {
        failure_ = "cannot make a folder in " + folder_;
        return false;
    }
    process_ = std::make_unique<LinuxProcess>(
        reports, std::vector<std::string>{"python3", std::string(TESTPEERS_DIR) + "/http_peer.py", "--cert",
                                          linuxFolder + "/server.pem", "--key", linuxFolder + "/server.key",
                                          "--other-cert", linuxFolder + "/other.pem", "--other-key",
                                          linuxFolder + "/other.key"});
    if (!process_->Started()) {
        // The reason is copied out before reset destroys the object that gives it.
        failure_ = "cannot start python3: " + process_->Failure();
        process_.reset();
        return false;
    }
    const bool ready = process_->WaitOutput("\n", kStartTimeoutMs);
    const std::string text = process_->Output();
    if (ready && text.rfind("READY ", 0) == 0) {
        // A name is matched together with its "=", so in "READY http=8001 https=8002
        // https_other=8003" the search for "https" gives 8002 and cannot match https_other.
        httpPort_ = PortField(text, "http");
        httpsPort_ = PortField(text, "https");
        httpsOtherPort_ = PortField(text, "https_other");
    }
    // A line without the READY prefix leaves the ports at 0, so this one test covers it as well as
    // a timeout or an absent field.
    if (!ready || httpPort_ == 0 || httpsPort_ == 0 || httpsOtherPort_ == 0) {
        // Built before Stop, which destroys process_ and with it the error output.
        failure_ = "the peer did not report its ports in time: " + text + process_->ErrorOutput();
        Stop();
        return false;
    }
    // Set last, so Started() turns true only once all three ports are known.
    pid_ = process_->Pid();
    return true;
}

void testpeers::HttpPeer::Stop()
{
    // process_ is null when Launch did not run or failed, and the destructor still comes here.
    if (process_ != nullptr)
        process_->Stop();
    process_.reset();
    pid_ = -1;
}
