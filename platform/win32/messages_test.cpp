/*
 * Exercises FormatMessageW and FormatMessageA against exact English texts: buffers the call
 * allocates, buffers the caller supplies, unknown ids, a module's message table and the choice of
 * language. Several tests go through SystemText, which turns the C interface into a std::wstring
 * and checks termination and release on the way. It answers a failure with an empty string, so
 * tests that expect one read GetLastError straight afterwards. The last test pins the fields that
 * GetVersion packs into one DWORD.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Ignoring inserts leaves sequences such as %1 in the text, which is needed because the calls here
// pass no argument list.
constexpr DWORD kSystemFlags =
    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;

// The text through the allocate-buffer path that callers use; "" when none.
std::wstring SystemText(DWORD id, DWORD flags = kSystemFlags, LPCVOID source = nullptr,
                        DWORD language = LANG_SYSTEM_DEFAULT)
{
    LPWSTR buffer = nullptr;
    // With the allocate flag the function stores a pointer through the buffer argument, hence the
    // cast of a pointer's address. The size 0 is then a minimum allocation, not a limit.
    const DWORD length =
        FormatMessageW(flags, source, id, language, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    if (length == 0)
        return {};
    // The length excludes the NUL, so buffer[length] below is the terminator. The text is copied
    // before the buffer is freed.
    std::wstring text(buffer, length);
    EXPECT_EQ(buffer[length], L'\0');
    // LocalFree answers null when it succeeds.
    EXPECT_EQ(LocalFree(buffer), nullptr);
    return text;
}

struct TextCase {
    const char* name;
    DWORD id;
    const wchar_t* text;
};

// The HRESULT constants are signed and negative, so braces would reject them as narrowing without
// the casts to DWORD.
const TextCase kTextCases[] = {
    {"Success", ERROR_SUCCESS, L"The operation completed successfully.\r\n"},
    {"FileNotFound", ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified.\r\n"},
    {"AccessDenied", ERROR_ACCESS_DENIED, L"Access is denied.\r\n"},
    {"InvalidParameter", ERROR_INVALID_PARAMETER, L"The parameter is incorrect.\r\n"},
    {"InstallFailure", ERROR_INSTALL_FAILURE, L"Fatal error during installation.\r\n"},
    {"HresultAccessDenied", 0x80070005, L"Access is denied.\r\n"},
    {"HresultFileNotFound", 0x80070002, L"The system cannot find the file specified.\r\n"},
    {"EFail", static_cast<DWORD>(E_FAIL), L"Unspecified error\r\n"},
    {"ENotImpl", static_cast<DWORD>(E_NOTIMPL), L"Not implemented\r\n"},
    {"EOutOfMemory", static_cast<DWORD>(E_OUTOFMEMORY),
     L"Not enough memory resources are available to complete this operation.\r\n"},
};

}  // namespace

TEST(FormatMessage, SystemTextsEndWithCrLf)
{
    for (const auto& c : kTextCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemText(c.id), c.text);
    }
}

TEST(FormatMessage, EveryListedWin32CodeHasOneLineOfText)
{
    const DWORD codes[] = {0,   1,   2,   3,   4,   5,   6,   8,   13,   14,   18,   21,   32,   33,   38,  50,  80,
                           87,  109, 112, 120, 122, 123, 126, 127, 183, 203, 234, 259, 1460, 1602, 1603, 1618, 3010};
    for (DWORD code : codes) {
        SCOPED_TRACE(code);
        const std::wstring text = SystemText(code);
        // One character plus CR LF is the least accepted. The assertion also stops the test before
        // size() - 2 could wrap around on an empty text.
        ASSERT_GE(text.size(), 3u);
        EXPECT_EQ(text.substr(text.size() - 2), L"\r\n");
        // The first line feed being the last character proves there is a single line.
        EXPECT_EQ(text.find(L'\n'), text.size() - 1);
        // The HRESULT of facility Win32 shares the code's text.
        if (code != 0) {
            // Code 5, for example, becomes 0x80070005. Zero is left out because its HRESULT is 0
            // again.
            EXPECT_EQ(SystemText(static_cast<DWORD>(HRESULT_FROM_WIN32(code))), text);
        }
    }
}

TEST(FormatMessage, CallerBufferGetsTextOrInsufficientBuffer)
{
    const std::wstring expected = L"Access is denied.\r\n";
    wchar_t buffer[64];
    // Success answers the characters written without the NUL, here 19.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5, 0, buffer,
                             64, nullptr),
              expected.size());
    EXPECT_EQ(std::wstring(buffer), expected);

    // Room for the text but not its NUL is too small.
    SetLastError(0);
    // The size is 19 where 20 are needed.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5, 0, buffer,
                             static_cast<DWORD>(expected.size()), nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    char narrow[64];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5,
                             LANG_SYSTEM_DEFAULT, narrow, 64, nullptr),
              expected.size());
    EXPECT_STREQ(narrow, "Access is denied.\r\n");
}

TEST(FormatMessage, AnsiAllocatesItsBufferToo)
{
    LPSTR buffer = nullptr;
    const DWORD length =
        FormatMessageA(kSystemFlags, nullptr, ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(buffer, length), "The system cannot find the file specified.\r\n");
    LocalFree(buffer);
}

TEST(FormatMessage, UnknownIdFailsWithMessageNotFound)
{
    struct Case {
        const char* name;
        DWORD id;
    };
    // 0x8007FFFF is the HRESULT form of 0xFFFF, so reducing it to its Win32 code must not find a
    // text either.
    const Case cases[] = {{"UnusedWin32", 0xFFFF}, {"UnknownHresult", 0x80ABCDEF}, {"Win32FacilityUnused", 0x8007FFFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LPWSTR buffer = nullptr;
        // Cleared so that the error checked below can only come from this call.
        SetLastError(0);
        EXPECT_EQ(FormatMessageW(kSystemFlags, nullptr, c.id, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
        EXPECT_EQ(buffer, nullptr);
    }
}

TEST(FormatMessage, NtStatusTextsComeFromTheNtdllModule)
{
    HMODULE ntdll = GetModuleHandleA("NTDLL.DLL");
    ASSERT_NE(ntdll, nullptr);
    // The source argument is read as a module handle only with this flag.
    const DWORD flags = kSystemFlags | FORMAT_MESSAGE_FROM_HMODULE;
    EXPECT_EQ(SystemText(0xC0000034, flags, ntdll), L"Object Name not found.\r\n");
    // A title line and a sentence: a text of several lines.
    const std::wstring denied = SystemText(0xC0000022, flags, ntdll);
    EXPECT_EQ(denied,
              L"{Access Denied}\r\nA process has requested access to an object, but has not been granted those "
              L"access rights.\r\n");
    // The module's table comes first, the system's is the fallback.
    EXPECT_EQ(SystemText(ERROR_ACCESS_DENIED, flags, ntdll), L"Access is denied.\r\n");
    // Without the module the NTSTATUS values are unknown.
    EXPECT_EQ(SystemText(0xC0000034), L"");
    // SystemText returns directly after the failed call, so its error code is still in place.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
}

TEST(FormatMessage, LanguagesOtherThanDefaultsAndEnglishAreRefused)
{
    struct Case {
        const char* name;
        DWORD language;
        bool found;
    };
    // The low ten bits hold the primary language and the bits above them the sublanguage: 0x409 is
    // language 9 with sublanguage 1.
    const Case cases[] = {
        {"Neutral", 0, true},          {"SystemDefault", 0x800, true}, {"UserDefault", 0x400, true},
        {"EnglishUs", 0x409, true},    {"German", 0x407, false},       {"Japanese", 0x411, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        const std::wstring text = SystemText(ERROR_ACCESS_DENIED, kSystemFlags, nullptr, c.language);
        EXPECT_EQ(!text.empty(), c.found);
        if (!c.found) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
        }
    }
}

TEST(Version, IsAnNtVersion)
{
    const DWORD version = GetVersion();
    // The top bit is clear on NT systems. The low word holds the major version in its low byte and
    // the minor in its high byte, and the high word holds the build, so the value expected here is
    // 0x4A65000A.
    EXPECT_EQ(version & 0x80000000u, 0u);
    EXPECT_EQ(LOWORD(version) & 0xFF, 10u);
    EXPECT_EQ(LOWORD(version) >> 8, 0u);
    EXPECT_EQ(HIWORD(version), 19045u);
}
