// The log server fixture of the Windows build: the server (python3) runs on
// Linux beside Wine and reports through a file that the test reads.
#include "testpeers/log_server_peer.h"

#include <windows.h>

#include <cstdlib>

#include "http_peer_common.h"
#include "unix_process.h"

testpeers::LogServerPeer::LogServerPeer(const std::vector<std::string>& arguments)
{
    folder_ = MakeTemporaryFolder(L"log_server_");
    if (folder_.empty()) {
        failure_ = "cannot make a temporary folder";
        return;
    }
    const std::wstring reports = folder_ + L"\\server.run";
    if (!::CreateDirectoryW(reports.c_str(), nullptr)) {
        failure_ = "cannot make a folder in " + Narrow(folder_);
        return;
    }
    std::vector<std::string> args = {"python3", std::string(TESTPEERS_DIR) + "/log_server.py"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // The process gets a folder of its own inside folder_, so removing folder_ at the end takes
    // its files along.
    process_ = std::make_unique<LinuxProcess>(reports, args);
    if (!process_->Started()) {
        failure_ = "cannot start python3: " + process_->Failure();
        process_.reset();
        return;
    }
    // The output is fetched whether or not the wait succeeded, so that the failure message below
    // can show what did arrive.
    const bool ready = process_->WaitOutput("\n", testpeers::detail::kStartTimeoutMs);
    Refresh();
    const std::string first = output_.substr(0, output_.find('\n'));
    if (ready && first.rfind("READY ", 0) == 0) {
        port_ = std::atoi(Field(first, "port").c_str());
        otherPort_ = std::atoi(Field(first, "other").c_str());
    }
    if (port_ == 0 || otherPort_ == 0) {
        port_ = 0;
        // ErrorOutput() has to be read before Stop(), which destroys process_.
        failure_ = "the log server did not report its ports in time: " + output_ + process_->ErrorOutput();
        Stop();
    }
}

testpeers::LogServerPeer::~LogServerPeer()
{
    Stop();
    if (!folder_.empty())
        RemoveFolder(folder_);
}

// Replaces output_ with the full text so far instead of appending to it. Once process_ is gone,
// output_ keeps its last content.
void testpeers::LogServerPeer::Refresh()
{
    if (process_ != nullptr)
        output_ = process_->Output();
}

// Takes a last copy of the output while process_ still exists, so lines can still be searched
// after the stop. With no process it does nothing, which lets the destructor call it after any
// failure in the constructor.
void testpeers::LogServerPeer::Stop()
{
    if (process_ != nullptr) {
        Refresh();
        process_->Stop();
    }
    process_.reset();
}
