// Helpers of the application-support tests: the records written to the
// default log channel, and checks of error chains.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "logging/log.h"
#include "testsupport/machine_fixture.h"

namespace appdetect_test {

struct LogRecordLine {
    char level;        // 'D', 'I', 'W', 'E', 'C'
    std::string text;  // the record's text, continuation lines joined with '\n'
};

// The default channel written into a file of the test's machine, each line
// with its level letter, so a test sees what was logged and at what level.
class LogCapture {
public:
    explicit LogCapture(const testsupport::ScopedMachine& machine)
        : path_(machine.Path("drive_c/appdetect_test.log"))
    {
        log_remove_channel(Logging::kNoChannel);
        ::CreateDirectoryW(machine.DrivePathW("").c_str(), nullptr);
        file_ = machine.DrivePath("appdetect_test.log");
        Logging::_log_file_channel_config config{};
        config.size = sizeof config;
        config.type = Logging::LOG_BACKEND_FILE;
        config.enabled = true;
        config.level = Logging::LOG_LEVEL_DEBUG_TRACE;
        config.flags = Logging::OF_SIGNATURE;
        config.append = true;
        config.maxSize = 10u * 1024 * 1024;
        config.file = file_.c_str();
        log_tune_channel("appdetect_test", &config);
        log_set_default_channel("appdetect_test");
    }
    ~LogCapture() { log_remove_channel(Logging::kNoChannel); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecordLine> Records() const
    {
        std::string text;
        if (FILE* file = std::fopen(path_.c_str(), "rb")) {
            char buffer[4096];
            size_t got;
            while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
                text.append(buffer, got);
            std::fclose(file);
        }
        std::vector<LogRecordLine> records;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            start = end + 1;
            if (IsSignature(line))
                records.push_back({line[0], line.substr(11)});
            else if (!records.empty())
                records.back().text += "\n" + line;
        }
        return records;
    }

private:
    static bool IsSignature(const std::string& line)
    {
        if (line.size() < 11 || line[9] != ':' || line[10] != ' ')
            return false;
        for (size_t i = 1; i < 9; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(line[i])))
                return false;
        return std::string("DIWEC ").find(line[0]) != std::string::npos;
    }

    std::string path_;
    std::string file_;
};

// The codes of the chain, head first.
inline std::vector<uint32_t> ChainCodes(const Common::Error& error)
{
    std::vector<uint32_t> codes;
    for (Common::Error record = error; !record.IsEmpty(); record = record.GetCause())
        codes.push_back(record.GetCode());
    return codes;
}

// Runs `body` and gives the Common::Error it throws (the empty error when it
// throws nothing).
template <class Body>
Common::Error Caught(Body&& body)
{
    try {
        body();
    } catch (const Common::Error& error) {
        return error;
    }
    return {};
}

}  // namespace appdetect_test
