// The messages of an installation: the process-wide UI settings (internal
// level, the string and record handlers, the log) and one session's channel
// that sends each message to the handlers and writes it to the log.
#pragma once

#include <fstream>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <msi.h>

namespace winsim::msi::engine {

// One message: its fields 1..n and the template of field 0 (empty: none).
struct Message {
    std::wstring pattern;
    std::vector<std::variant<int, std::wstring>> fields;
};

struct UiSettings {
    INSTALLUILEVEL level = INSTALLUILEVEL_DEFAULT;
    INSTALLUI_HANDLERW stringHandler = nullptr;
    DWORD stringFilter = 0;
    void* stringContext = nullptr;
    INSTALLUI_HANDLER_RECORD recordHandler = nullptr;
    DWORD recordFilter = 0;
    void* recordContext = nullptr;
    DWORD logMode = 0;
    std::wstring logPath;
    DWORD logAttributes = 0;
};

// The settings as they are now (the installation keeps a copy for its run).
UiSettings CurrentUiSettings();

// The text of a message as the string handler gets it: the template filled,
// or "1: v1 2: v2 ..." without one.
std::wstring MessageText(const Message& message);

class Channel {
public:
    explicit Channel(UiSettings settings);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Values that are written as "**********" wherever they appear in the log.
    void Hide(const std::wstring& value);
    // Sends to the record handler, then (when it did not answer) to the
    // string handler; logs the message. The answer, 0 when nobody answered.
    int Send(UINT type, const Message& message);
    // A line of the log only (verbose output, the property dump).
    void Log(DWORD modeBit, const std::wstring& line);

private:
    std::wstring Mask(std::wstring text) const;

    UiSettings settings_;
    std::ofstream log_;
    std::set<std::wstring> hidden_;
};

std::wstring TimeOfDay();

}  // namespace winsim::msi::engine
