// What this process writes as debugger output (OutputDebugString) while the
// capture lives, for tests that check what the code reports there. Each
// capture sees only what was written after it was made, so several captures
// in one test (one after another) each get their own text.
//
// On the simulated machine the output is the machine's "debug-output.log"
// from where it ended when the capture was made (make the capture after the
// test's machine); it also holds what other processes of that machine wrote.
// On Windows the capture is the system's debug-output monitor protocol (the
// "DBWIN_BUFFER" section with its two events) and keeps only this process's
// strings: only one monitor can listen on a system at a time, so keep one
// capture at a time, and a debugger attached to the test gets the text
// instead.
#pragma once

#include <memory>
#include <string>

namespace testsupport {

class DebugOutputCapture {
public:
    DebugOutputCapture();
    ~DebugOutputCapture();
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    // Everything written since the capture was made, each string as written,
    // in order (on Windows as the system hands it on: in the ANSI code page).
    std::string Text() const;

private:
    struct Monitor;
    std::unique_ptr<Monitor> monitor_;
};

}  // namespace testsupport
