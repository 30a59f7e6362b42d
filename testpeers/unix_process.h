// Windows build only: a Linux program started by a Windows test program
// under Wine (the loopback peers stay Linux programs; the test program
// connects to them over loopback). Wine starts a program that is not a
// Windows one as a Linux process of its own, but hands it neither pipes nor
// a handle: testpeers/unix_process.sh runs it and reports through files in a
// folder of the test's own (see there).
#pragma once

#include <string>
#include <vector>

namespace testpeers {

// True under Wine, where Linux programs can be started.
bool LinuxProgramsAvailable();
// The Linux path of a Windows path and back, through Wine's own conversion;
// empty when it fails.
std::string LinuxPath(const std::wstring& windowsPath);
std::wstring WindowsPath(const std::string& linuxPath);
// A new empty folder under the user's temporary folder; empty when it fails.
std::wstring MakeTemporaryFolder(const wchar_t* prefix);
// Removes a folder and everything in it.
void RemoveFolder(const std::wstring& folder);
// A file's whole content ("" when it cannot be read).
std::string ReadWholeFile(const std::wstring& path);
// UTF-8 from UTF-16 and back.
std::string Narrow(const std::wstring& text);
std::wstring Widen(const std::string& text);

class LinuxProcess {
public:
    // Starts `args` (Linux paths; args[0] the program) with `folder` (empty,
    // made by the caller) for its reports. Never throws: check Started().
    LinuxProcess(const std::wstring& folder, const std::vector<std::string>& args);
    // Stops the program and waits a bounded time for it.
    ~LinuxProcess();
    LinuxProcess(const LinuxProcess&) = delete;
    LinuxProcess& operator=(const LinuxProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    int Pid() const { return pid_; }
    const std::string& Failure() const { return failure_; }

    // Waits until the program's output holds `until` (or, with nullptr, until
    // the program ended); false when the time ran out first.
    bool WaitOutput(const char* until, int timeoutMs);
    // The program's output and error output so far.
    std::string Output() const;
    std::string ErrorOutput() const;
    // Waits for the program to end by itself: its exit status, or -1.
    int WaitExit(int timeoutMs);
    // Asks the program to stop and waits (a few seconds at most) for it.
    void Stop();

private:
    std::wstring folder_;
    std::string failure_;
    bool launched_ = false;
    int pid_ = -1;
};

}  // namespace testpeers
