// The default log channel written into a file of the test's machine while a
// LogCapture lives, so a test sees what the code under test logged. Header
// only: the test programs that use it link the logging module themselves.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "logging/log.h"
#include "testsupport/machine_fixture.h"

namespace testsupport {

// One record of a capture with level letters (LogDetail::DebugWithLevels).
struct LogRecordLine {
    char level;        // 'D', 'I', 'W', 'E', 'C'
    std::string text;  // the record's text, continuation lines joined with '\n'
};

enum class LogDetail {
    Information,      // informational records and above, bare texts
    DebugWithLevels,  // every record, each led by its level letter and code
};

class LogCapture {
public:
    explicit LogCapture(const ScopedMachine& machine, LogDetail detail = LogDetail::Information)
        : path_(machine.Path("drive_c/logs/test.log"))
    {
        log_remove_channel(Logging::kNoChannel);
        ::CreateDirectoryW(machine.DrivePathW("logs").c_str(), nullptr);
        file_ = machine.DrivePath("logs\\test.log");
        Logging::_log_file_channel_config config{};
        config.size = sizeof config;
        config.type = Logging::LOG_BACKEND_FILE;
        config.enabled = true;
        const bool debug = detail == LogDetail::DebugWithLevels;
        config.level = debug ? Logging::LOG_LEVEL_DEBUG_TRACE : Logging::LOG_LEVEL_INFORMATION;
        config.flags = debug ? static_cast<uint32_t>(Logging::OF_SIGNATURE) : 0u;
        config.append = true;
        config.maxSize = 10u * 1024 * 1024;
        config.file = file_.c_str();
        log_tune_channel("test", &config);
        log_set_default_channel("test");
    }
    ~LogCapture() { log_remove_channel(Logging::kNoChannel); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The file's bytes as written so far.
    std::string Text() const
    {
        std::string text;
        if (FILE* file = std::fopen(path_.c_str(), "rb")) {
            char buffer[4096];
            size_t got;
            while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
                text.append(buffer, got);
            std::fclose(file);
        }
        return text;
    }

    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }

    // The lines that hold one of the prefixes, each from the earliest prefix
    // it holds, in order.
    std::vector<std::string> Lines(const std::vector<std::string>& prefixes) const
    {
        std::vector<std::string> lines;
        for (const std::string& line : SplitLines(Text())) {
            std::size_t best = std::string::npos;
            for (const auto& prefix : prefixes)
                best = std::min(best, line.find(prefix));
            if (best != std::string::npos)
                lines.push_back(line.substr(best));
        }
        return lines;
    }

    // The records with their level letters (a capture made with
    // LogDetail::DebugWithLevels; any other gives none).
    std::vector<LogRecordLine> Records() const
    {
        std::vector<LogRecordLine> records;
        for (const std::string& line : SplitLines(Text())) {
            if (IsSignature(line))
                records.push_back({line[0], line.substr(11)});
            else if (!records.empty())
                records.back().text += "\n" + line;
        }
        return records;
    }

private:
    static std::vector<std::string> SplitLines(const std::string& text)
    {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(std::move(line));
            start = end + 1;
        }
        return lines;
    }

    // A signed line: the level letter, eight hexadecimal digits of the
    // facility and code, ": ".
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

}  // namespace testsupport
