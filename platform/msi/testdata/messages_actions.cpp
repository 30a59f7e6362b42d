// The custom actions of the test package messages.msi: each sends the
// suite's custom-action messages (a fixed prefix naming the kind, then a
// text or a base64 packet) as information messages through the running
// installation, as the agent's own custom actions do. Each answer is added
// to the property MESSAGE_ANSWERS ("4 1 11 ..."), which is written out to
// the file that MESSAGE_ANSWERS_FILE names after every message; a CANCEL
// answer ends the installation as the user's, an ABORT as a failure.
//
// Built as a Windows DLL, and on Linux as a shared object whose Windows
// calls the installing program serves. No C++ library: the DLL must load in
// the Windows Installer's helper process without the compiler's DLLs.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#ifdef _WIN32
#define CUSTOM_ACTION extern "C" __declspec(dllexport) UINT __stdcall
#else
#define CUSTOM_ACTION extern "C" __attribute__((visibility("default"))) UINT
#endif

namespace {

const wchar_t kRequireServices[] = L"{217F68A8-0F2D-4a96-885C-61033103000C} require services ";
const wchar_t kFilesInUse[] = L"{1440320D-F198-4bd3-AAF3-5775CA3DBEDA} files in use ";
const wchar_t kErrorText[] = L"{046DFE71-CFD3-42ae-8747-FC244DDF8B50} ";
const wchar_t kInteraction[] = L"{031CFD74-4BC4-4BE3-9F84-5ACE6C9D8D30} interaction ";

constexpr int kIdCancel = 2;
constexpr int kIdAbort = 3;
constexpr DWORD kTextSize = 1024;

size_t Length(const wchar_t* text)
{
    size_t n = 0;
    while (text[n] != L'\0')
        ++n;
    return n;
}

// Appends `text` to the terminated text in `out` (of kTextSize characters).
void Append(wchar_t* out, const wchar_t* text)
{
    size_t at = Length(out);
    for (size_t i = 0; text[i] != L'\0' && at + 1 < kTextSize; ++i)
        out[at++] = text[i];
    out[at] = L'\0';
}

void AppendNumber(wchar_t* out, int value)
{
    wchar_t digits[16];
    size_t n = 0;
    bool negative = value < 0;
    unsigned magnitude = negative ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        digits[n++] = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    wchar_t text[18];
    size_t at = 0;
    if (negative)
        text[at++] = L'-';
    while (n > 0)
        text[at++] = digits[--n];
    text[at] = L'\0';
    Append(out, text);
}

// Standard base64 with padding of ASCII text, appended to `out`.
void AppendBase64(wchar_t* out, const char* text)
{
    static const char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t length = 0;
    while (text[length] != '\0')
        ++length;
    wchar_t chunk[5] = {0, 0, 0, 0, 0};
    for (size_t i = 0; i < length; i += 3) {
        const unsigned a = static_cast<unsigned char>(text[i]);
        const unsigned b = i + 1 < length ? static_cast<unsigned char>(text[i + 1]) : 0u;
        const unsigned c = i + 2 < length ? static_cast<unsigned char>(text[i + 2]) : 0u;
        const unsigned bits = (a << 16) | (b << 8) | c;
        chunk[0] = static_cast<wchar_t>(kTable[(bits >> 18) & 63]);
        chunk[1] = static_cast<wchar_t>(kTable[(bits >> 12) & 63]);
        chunk[2] = i + 1 < length ? static_cast<wchar_t>(kTable[(bits >> 6) & 63]) : L'=';
        chunk[3] = i + 2 < length ? static_cast<wchar_t>(kTable[bits & 63]) : L'=';
        Append(out, chunk);
    }
}

// Adds the answer to MESSAGE_ANSWERS and writes the list to the file named
// by MESSAGE_ANSWERS_FILE (when there is one).
void Keep(MSIHANDLE install, int answer)
{
    wchar_t list[kTextSize] = {0};
    DWORD size = kTextSize;
    if (MsiGetPropertyW(install, L"MESSAGE_ANSWERS", list, &size) != ERROR_SUCCESS)
        list[0] = L'\0';
    if (list[0] != L'\0')
        Append(list, L" ");
    AppendNumber(list, answer);
    MsiSetPropertyW(install, L"MESSAGE_ANSWERS", list);

    wchar_t path[kTextSize] = {0};
    size = kTextSize;
    if (MsiGetPropertyW(install, L"MESSAGE_ANSWERS_FILE", path, &size) != ERROR_SUCCESS || path[0] == L'\0')
        return;
    char bytes[kTextSize];
    DWORD count = 0;
    for (; list[count] != L'\0'; ++count)
        bytes[count] = static_cast<char>(list[count]);
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, bytes, count, &written, nullptr);
    CloseHandle(file);
}

// Sends prefix and payload as one information message (through the
// template "[1]", so that no bracket of the text is read as a field) and
// keeps the answer.
int Send(MSIHANDLE install, const wchar_t* prefix, const wchar_t* payload)
{
    wchar_t text[kTextSize] = {0};
    Append(text, prefix);
    Append(text, payload);
    const MSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetStringW(record, 0, L"[1]");
    MsiRecordSetStringW(record, 1, text);
    const int answer = MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
    Keep(install, answer);
    return answer;
}

// The interaction request: title, text and kind as a packet of three items.
int AskInteraction(MSIHANDLE install, const char* kind)
{
    char packet[512] = {0};
    const char* parts[] = {"<R><SerializedObject><vector><item>Backup service</item><item>Stop the service?</item><item>",
                           kind, "</item></vector></SerializedObject></R>"};
    size_t at = 0;
    for (const char* part : parts)
        for (size_t i = 0; part[i] != '\0' && at + 1 < sizeof(packet); ++i)
            packet[at++] = part[i];
    wchar_t payload[kTextSize] = {0};
    AppendBase64(payload, packet);
    return Send(install, kInteraction, payload);
}

bool Stops(int answer)
{
    return answer == kIdCancel || answer == kIdAbort;
}

UINT Outcome(int answer)
{
    if (answer == kIdCancel)
        return ERROR_INSTALL_USEREXIT;
    if (answer == kIdAbort)
        return ERROR_INSTALL_FAILURE;
    return ERROR_SUCCESS;
}

}  // namespace

CUSTOM_ACTION AskRequiredServices(MSIHANDLE install)
{
    return Outcome(Send(install, kRequireServices, L"W32Time"));
}

// Explorer first (a dialog of its own), then an ordinary application.
CUSTOM_ACTION AskFilesInUse(MSIHANDLE install)
{
    const int explorer = Send(install, kFilesInUse, L"Windows Explorer (C:\\Windows\\Explorer.EXE)");
    if (Stops(explorer))
        return Outcome(explorer);
    return Outcome(Send(install, kFilesInUse, L"Notepad (notepad.exe)"));
}

CUSTOM_ACTION ReportError(MSIHANDLE install)
{
    return Outcome(Send(install, kErrorText, L"The agent could not be stopped."));
}

// RETRY/IGNORE first, then RETRY/IGNORE/CANCEL.
CUSTOM_ACTION AskInteractions(MSIHANDLE install)
{
    const int first = AskInteraction(install, "8");
    if (Stops(first))
        return Outcome(first);
    return Outcome(AskInteraction(install, "0"));
}
