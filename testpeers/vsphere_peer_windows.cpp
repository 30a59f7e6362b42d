// The vSphere peer fixture of the Windows build: the peer and the openssl
// tool that makes its certificates run on Linux beside Wine; the test
// program reaches the peer over loopback and reads the certificates through
// the Windows paths of the same files.
#include "testpeers/vsphere_peer.h"

#include <windows.h>

#include "http_peer_common.h"
#include "unix_process.h"
#include "vsphere_peer_common.h"

namespace {

using testpeers::detail::kStartTimeoutMs;

}  // namespace

// Failures do not throw: the reason goes into failure_ and the constructor returns early, so
// callers must check Started() before using the peer.
testpeers::VspherePeer::VspherePeer(const VspherePeerOptions& options)
{
    const std::wstring folder = MakeTemporaryFolder(L"vsphere_peer_");
    if (folder.empty()) {
        failure_ = "cannot make a temporary folder";
        return;
    }
    // Stored before any later step can fail, so the destructor can remove the folder after an
    // early return too.
    folder_ = Narrow(folder);
    certFile_ = options.certFile;
    keyFile_ = options.keyFile;
    if (certFile_.empty() != keyFile_.empty()) {
        failure_ = "the options name a certificate without its key or a key without its certificate";
        return;
    }
    if (certFile_.empty() && !MakeCertificates())
        return;
    Launch(options);
}

// The peer is stopped before its folder goes, since its reports and certificates lie inside.
testpeers::VspherePeer::~VspherePeer()
{
    Stop();
    RemoveFolder(Widen(folder_));
}

bool testpeers::VspherePeer::MakeCertificates()
{
    std::string pin;
    if (!detail::MakeTestCertificates(folder_, pin, failure_))
        return false;
    // These are Windows paths, for the test program to open; Launch converts the certificate and
    // key paths for the peer.
    caFile_ = folder_ + "\\ca.pem";
    certFile_ = folder_ + "\\server.pem";
    keyFile_ = folder_ + "\\server.key";
    return true;
}

bool testpeers::VspherePeer::Launch(const VspherePeerOptions& options)
{
    const std::wstring folder = Widen(folder_);
    // CreateDirectoryW fails on an existing folder, so a second Launch in the same folder would
    // end here.
    const std::wstring reports = folder + L"\\peer.run";
    if (!::CreateDirectoryW(reports.c_str(), nullptr)) {
        failure_ = "cannot make a folder in " + folder_;
        return false;
    }
    const std::string certFile = LinuxPath(Widen(certFile_));
    const std::string keyFile = LinuxPath(Widen(keyFile_));
    const std::string linuxFolder = LinuxPath(folder);
    if (certFile.empty() || keyFile.empty() || linuxFolder.empty()) {
        failure_ = "Wine cannot convert the paths of the certificate, its key or the peer's folder";
        return false;
    }
    std::vector<std::string> args = {VSPHERE_PEER_PROGRAM};
    for (std::string& arg : detail::VspherePeerArguments(options, certFile, keyFile, linuxFolder))
        args.push_back(std::move(arg));
    process_ = std::make_unique<LinuxProcess>(reports, args);
    if (!process_->Started()) {
        // The message is built before the reset, because it reads from the process object.
        failure_ = std::string("cannot start ") + VSPHERE_PEER_PROGRAM + ": " + process_->Failure();
        process_.reset();
        return false;
    }
    // Waits for a line end, so that ReadReady does not parse a half-written line.
    const bool ready = process_->WaitOutput("\n", kStartTimeoutMs);
    const std::string text = process_->Output();
    if (!ready || !ReadReady(text)) {
        // Both outputs are collected before Stop, which discards the process object.
        failure_ = "the vSphere peer did not report its address in time: " + text + process_->ErrorOutput();
        Stop();
        return false;
    }
    return true;
}

// May run repeatedly: a failed Launch calls it and the destructor does so again, finding no
// process.
void testpeers::VspherePeer::Stop()
{
    port_ = 0;
    if (process_ != nullptr)
        process_->Stop();
    process_.reset();
}
