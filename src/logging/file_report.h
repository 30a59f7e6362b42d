// Reports of the file-writing parts, kept from feeding on themselves: a
// failure report is itself a record, and when the panic channel is a file
// back end whose file fails too, that report would fail and report again
// without end. A report made while another one is being made on the same
// thread is dropped.
#pragma once

namespace Logging::Detail {

class FileReportScope {
public:
    FileReportScope() : active_(!Busy()) { Busy() = true; }
    ~FileReportScope()
    {
        if (active_)
            Busy() = false;
    }
    FileReportScope(const FileReportScope&) = delete;
    FileReportScope& operator=(const FileReportScope&) = delete;

    // False inside another report of this thread: say nothing.
    bool Active() const { return active_; }

private:
    static bool& Busy()
    {
        static thread_local bool busy = false;
        return busy;
    }
    bool active_;
};

}  // namespace Logging::Detail
