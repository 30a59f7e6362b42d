// The process-wide UI settings of the Windows Installer and the channel
// through which one installation sends its messages.
#include "msi/engine/ui.h"

#include <ctime>
#include <mutex>

#include <msiquery.h>

#include "win32/file_paths.h"
#include "win32/module_table.h"
#include "win32/text.h"

namespace {

// The record handler came with Windows Installer 3.1: callers find it with
// GetProcAddress in msi.dll, served as soon as this library is part of the
// program (it holds the handler calls every installation needs).
[[maybe_unused]] const bool kRecordHandlerServed = [] {
    winsim::ServeExport("msi.dll", "MsiSetExternalUIRecord",
                        reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&MsiSetExternalUIRecord)));
    return true;
}();

std::mutex& SettingsLock()
{
    // A function-local static is built on first use, so the lock also works when another static
    // initializer calls in. Hold it for as long as the reference from Settings() is used.
    static std::mutex lock;
    return lock;
}

winsim::msi::engine::UiSettings& Settings()
{
    static winsim::msi::engine::UiSettings settings;
    return settings;
}

// The default set logged by a log mode of 0: errors, warnings, user
// requests, information, out of disk space and fatal exits.
constexpr DWORD kDefaultLogMode = INSTALLLOGMODE_FATALEXIT | INSTALLLOGMODE_ERROR | INSTALLLOGMODE_WARNING |
                                  INSTALLLOGMODE_USER | INSTALLLOGMODE_INFO | INSTALLLOGMODE_OUTOFDISKSPACE;

const char* KindName(UINT kind)
{
    // The message type sits in the top byte: INSTALLMESSAGE_ACTIONSTART is 0x08000000, which
    // shifts down to 8, "Action start".
    switch (kind >> 24) {
    case 0: return "Fatal exit";
    case 1: return "Error";
    case 2: return "Warning";
    case 3: return "User";
    case 4: return "Info";
    case 5: return "Files in use";
    case 6: return "Resolve source";
    case 7: return "Out of disk space";
    case 8: return "Action start";
    case 9: return "Action data";
    case 10: return "Progress";
    case 11: return "Common data";
    case 12: return "Initialize";
    case 13: return "Terminate";
    case 14: return "Show dialog";
    default: return "Message";
    }
}

MSIHANDLE MakeRecord(const winsim::msi::engine::Message& message)
{
    // The caller owns the returned handle and must close it. Field 0 is set only for a real
    // pattern, because without one MsiFormatRecordW lists the fields as "1: v1 2: v2".
    const MSIHANDLE record = MsiCreateRecord(static_cast<UINT>(message.fields.size()));
    if (!message.pattern.empty())
        MsiRecordSetStringW(record, 0, message.pattern.c_str());
    UINT index = 1;
    for (const auto& field : message.fields) {
        // Numbers stay integers in the record, so a record handler can read progress fields with
        // MsiRecordGetInteger. Record fields count from 1, as field 0 is the template.
        if (const int* number = std::get_if<int>(&field))
            MsiRecordSetInteger(record, index, *number);
        else
            MsiRecordSetStringW(record, index, std::get<std::wstring>(field).c_str());
        ++index;
    }
    return record;
}

}  // namespace

std::wstring winsim::msi::engine::TimeOfDay()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    wchar_t text[16];
    std::swprintf(text, 16, L"%02d:%02d:%02d", parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

winsim::msi::engine::UiSettings winsim::msi::engine::CurrentUiSettings()
{
    // The copy is made before the lock is released, so a handler, its filter and its context
    // belong together even if another thread changes them at that moment.
    std::lock_guard<std::mutex> hold(SettingsLock());
    return Settings();
}

std::wstring winsim::msi::engine::MessageText(const Message& message)
{
    const MSIHANDLE record = MakeRecord(message);
    DWORD size = 0;
    // The first call only asks for the length, which excludes the terminator. For a text of 5
    // characters size becomes 5, the buffer gets 6 and size is raised to 6; the second call sets
    // it back to 5 for the resize.
    MsiFormatRecordW(0, record, nullptr, &size);
    std::wstring text(size + 1, L'\0');
    ++size;
    MsiFormatRecordW(0, record, text.data(), &size);
    text.resize(size);
    MsiCloseHandle(record);
    return text;
}

winsim::msi::engine::Channel::Channel(UiSettings settings) : settings_(std::move(settings))
{
    // Without a usable path log_ stays closed and Log drops its lines; the installation itself
    // goes on.
    if (settings_.logPath.empty())
        return;
    std::string host;
    if (!winsim::ToHostPath(settings_.logPath.c_str(), host) || !winsim::CheckWritable(host))
        return;
    // Binary, because Log writes the \r\n itself. Without the append attribute an existing log is
    // emptied.
    const auto mode = std::ios::binary | ((settings_.logAttributes & INSTALLLOGATTRIBUTES_APPEND) != 0
                                              ? std::ios::app
                                              : std::ios::trunc);
    log_.open(host, mode);
    // With all bits set the line passes whichever log mode was chosen.
    Log(~0u, L"=== Logging started: " + TimeOfDay() + L" ===");
}

winsim::msi::engine::Channel::~Channel()
{
    Log(~0u, L"=== Logging stopped: " + TimeOfDay() + L" ===");
}

void winsim::msi::engine::Channel::Hide(const std::wstring& value)
{
    // An empty value matches at every position, so Mask would insert asterisks without end.
    if (!value.empty())
        hidden_.insert(value);
}

std::wstring winsim::msi::engine::Channel::Mask(std::wstring text) const
{
    for (const auto& secret : hidden_) {
        // The search resumes behind the ten asterisks just written, so a value that itself
        // consists of asterisks cannot match its own replacement forever. The fixed width also
        // keeps the value's length out of the log.
        for (size_t at = text.find(secret); at != std::wstring::npos; at = text.find(secret, at + 10))
            text.replace(at, secret.size(), L"**********");
    }
    return text;
}

void winsim::msi::engine::Channel::Log(DWORD modeBit, const std::wstring& line)
{
    if (!log_.is_open())
        return;
    const DWORD mode = settings_.logMode == 0 ? kDefaultLogMode : settings_.logMode;
    if ((mode & modeBit) == 0)
        return;
    log_ << winsim::WideToUtf8(Mask(line)) << "\r\n";
    // Without this attribute lines may wait in the stream's buffer until it fills or the channel
    // is destroyed.
    if ((settings_.logAttributes & INSTALLLOGATTRIBUTES_FLUSHEACHLINE) != 0)
        log_.flush();
}

int winsim::msi::engine::Channel::Send(UINT type, const Message& message)
{
    const UINT kind = type & 0xFF000000u;
    // Filters and log modes have one bit for each kind: action start, kind 8, is bit 0x100. The
    // low 24 bits of type, such as buttons and icons, play no part in the choice but are passed on
    // to the handlers.
    const DWORD bit = 1u << (kind >> 24);
    const std::wstring text = MessageText(message);
    Log(bit, std::wstring(winsim::Utf8ToWide(KindName(kind))) + L": " + text);

    // A handler that throws must not unwind through the installation: its
    // answer counts as -1, an error of the handler.
    int answer = 0;
    // The handler gets a record of its own, which is closed right after the call, also when the
    // handler throws. Any answer other than 0, -1 included, ends the delivery, so the string
    // handler is asked only after a 0.
    if (settings_.recordHandler != nullptr && (settings_.recordFilter & bit) != 0) {
        const MSIHANDLE record = MakeRecord(message);
        try {
            answer = settings_.recordHandler(settings_.recordContext, type, record);
        } catch (...) {
            answer = -1;
        }
        MsiCloseHandle(record);
        if (answer != 0)
            return answer;
    }
    if (settings_.stringHandler != nullptr && (settings_.stringFilter & bit) != 0) {
        try {
            answer = settings_.stringHandler(settings_.stringContext, type, text.c_str());
        } catch (...) {
            answer = -1;
        }
    }
    return answer;
}

INSTALLUILEVEL WINAPI MsiSetInternalUI(INSTALLUILEVEL level, HWND* window)
{
    // The flags above the level's low bits (progress only, hide cancel, ...)
    // are kept with it.
    const int base = static_cast<int>(level) & 0x7;
    // The mask leaves 0 to 7, and INSTALLUILEVEL_FULL is 5, so 6 and 7 are refused and the setting
    // stays as it was.
    if (base > INSTALLUILEVEL_FULL)
        return INSTALLUILEVEL_NOCHANGE;
    std::lock_guard<std::mutex> hold(SettingsLock());
    const INSTALLUILEVEL previous = Settings().level;
    // INSTALLUILEVEL_NOCHANGE is 0: such a call only reads the current level.
    if (base != INSTALLUILEVEL_NOCHANGE)
        Settings().level = level;
    (void)window;  // no window is ever shown
    return previous;
}

INSTALLUI_HANDLERW WINAPI MsiSetExternalUIW(INSTALLUI_HANDLERW handler, DWORD messageFilter, LPVOID context)
{
    std::lock_guard<std::mutex> hold(SettingsLock());
    auto& settings = Settings();
    const INSTALLUI_HANDLERW previous = settings.stringHandler;
    settings.stringHandler = handler;
    // Removing the handler also clears its filter and context, so no stale pointer is kept.
    settings.stringFilter = handler != nullptr ? messageFilter : 0;
    settings.stringContext = handler != nullptr ? context : nullptr;
    return previous;
}

UINT WINAPI MsiSetExternalUIRecord(INSTALLUI_HANDLER_RECORD handler, DWORD messageFilter, LPVOID context,
                                   PINSTALLUI_HANDLER_RECORD previous)
{
    std::lock_guard<std::mutex> hold(SettingsLock());
    auto& settings = Settings();
    // Read before the new handler is stored, or the caller would get its own handler back. The
    // pointer is optional.
    if (previous != nullptr)
        *previous = settings.recordHandler;
    settings.recordHandler = handler;
    settings.recordFilter = handler != nullptr ? messageFilter : 0;
    settings.recordContext = handler != nullptr ? context : nullptr;
    return ERROR_SUCCESS;
}

UINT WINAPI MsiEnableLogW(DWORD logMode, LPCWSTR logFile, DWORD logAttributes)
{
    std::lock_guard<std::mutex> hold(SettingsLock());
    auto& settings = Settings();
    // A null or empty name turns logging off for installations that copy the settings after this
    // call; a running one keeps its own copy.
    if (logFile == nullptr || *logFile == L'\0') {
        settings.logPath.clear();
        settings.logMode = 0;
        return ERROR_SUCCESS;
    }
    // A path that cannot be translated leaves the earlier log settings untouched. The file is not
    // opened here but when a Channel is constructed.
    std::string host;
    if (!winsim::ToHostPath(logFile, host))
        return ERROR_INVALID_PARAMETER;
    settings.logPath = logFile;
    settings.logMode = logMode;
    settings.logAttributes = logAttributes;
    return ERROR_SUCCESS;
}
