/*
 * Gives tests a registry of their own and fills it from .reg text. On Windows, a
 * ScopedTestRegistry creates keys below the user's real hive and makes HKLM and HKCU point at
 * them; AddRegistry refuses to write until that has succeeded, then hands the text to RegImporter,
 * which carries it out line by line. Elsewhere the text goes to the winsim registry, and further
 * scoped types set the process identity and bitness for a test and undo that at its end. Errors
 * thrown while importing become test failures.
 */
#include "testsupport/registry_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include <sddl.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "wide_text.h"
#else
#include "winsim/machine_registry.h"
#endif

#ifdef _WIN32

namespace {

// Parent of the keys of all test processes, below the real HKCU.
constexpr wchar_t kTestsKey[] = L"Software\\VaronelTests";

using testsupport::detail::Wide;

// Used for error messages only; each character outside ASCII becomes a question mark.
std::string Narrow(const std::wstring& text)
{
    std::string result;
    for (wchar_t c : text)
        result += c < 0x80 ? static_cast<char>(c) : '?';
    return result;
}

// Applies .reg text through the registry API. Throws std::runtime_error on
// text that is not .reg or on a call that fails.
class RegImporter {
public:
    // Lines take effect one after the other, and value and security lines apply to the key opened
    // last. A line that throws leaves the earlier ones applied.
    void Apply(std::string_view text)
    {
        std::vector<std::string> lines = JoinContinuations(text);
        for (std::string& line : lines) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
                line.pop_back();
            size_t start = line.find_first_not_of(" \t");
            if (start == std::string::npos)
                continue;
            std::string_view body(line);
            body.remove_prefix(start);
            if (body == "Windows Registry Editor Version 5.00" || body == "REGEDIT4")
                continue;
            // Must be tested before the general comment check, since to other .reg readers this
            // line is a comment. The prefix is 11 characters long; the rest is SDDL text.
            if (body.rfind(";@security=", 0) == 0) {
                SetSecurity(std::string(body.substr(11)));
                continue;
            }
            if (body[0] == ';')
                continue;
            if (body[0] == '[')
                OpenKeyLine(body);
            else
                ValueLine(body);
        }
        CloseKey();
    }

    // Closes the key that is still open when Apply is left by an exception.
    ~RegImporter() { CloseKey(); }

private:
    // The key that value lines write to. Null before the first key line and after a line that
    // removes a key.
    HKEY key_ = nullptr;

    // A line that ends with a backslash goes on in the next one, whose
    // leading blanks do not count (hex lists are written that way).
    static std::vector<std::string> JoinContinuations(std::string_view text)
    {
        // Joins "hex:01,\" and "  02" into the single line "hex:01,02".
        std::vector<std::string> lines;
        std::string current;
        bool continued = false;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string_view::npos)
                end = text.size();
            std::string_view physical = text.substr(pos, end - pos);
            // When there is no further line feed, this moves past the end of the text and ends the
            // loop.
            pos = end + 1;
            // The carriage return has to go first, or the backslash before it would not be the
            // last character.
            if (!physical.empty() && physical.back() == '\r')
                physical.remove_suffix(1);
            if (continued) {
                const size_t first = physical.find_first_not_of(" \t");
                physical.remove_prefix(first == std::string_view::npos ? physical.size() : first);
            }
            continued = !physical.empty() && physical.back() == '\\';
            if (continued)
                physical.remove_suffix(1);
            current += physical;
            if (!continued) {
                lines.push_back(current);
                current.clear();
            }
        }
        // Keeps the text when the last line ends with a backslash and nothing follows.
        if (!current.empty())
            lines.push_back(current);
        return lines;
    }

    // Accepts the short and the long name of a root, in any case, and throws for any other.
    static HKEY Root(const std::wstring& name)
    {
        struct RootName {
            const wchar_t* shortName;
            const wchar_t* longName;
            HKEY root;
        };
        const RootName roots[] = {
            {L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
            {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
            {L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
            {L"HKU", L"HKEY_USERS", HKEY_USERS},
        };
        for (const RootName& root : roots)
            if (::lstrcmpiW(name.c_str(), root.shortName) == 0 || ::lstrcmpiW(name.c_str(), root.longName) == 0)
                return root.root;
        throw std::runtime_error("unknown registry root: " + Narrow(name));
    }

    // Resets the handle as well, so a second call does nothing.
    void CloseKey()
    {
        if (key_ != nullptr)
            ::RegCloseKey(key_);
        key_ = nullptr;
    }

    // Handles "[root\path]", which creates or opens the key, and "[-root\path]", which removes it
    // with everything below.
    void OpenKeyLine(std::string_view line)
    {
        CloseKey();
        if (line.back() != ']')
            throw std::runtime_error("key line without ']': " + std::string(line));
        std::string_view inner = line.substr(1, line.size() - 2);
        const bool remove = !inner.empty() && inner[0] == '-';
        if (remove)
            inner.remove_prefix(1);
        const std::wstring path = Wide(inner);
        // Without a backslash the whole text is the root name and the subkey is empty.
        const size_t slash = path.find(L'\\');
        const HKEY root = Root(path.substr(0, slash));
        const std::wstring sub = slash == std::wstring::npos ? std::wstring() : path.substr(slash + 1);
        if (remove) {
            // A key that does not exist counts as removed. The result of the second delete is not
            // looked at, as the key may already have gone with its tree.
            const LSTATUS rc = ::RegDeleteTreeW(root, sub.c_str());
            if (rc == ERROR_SUCCESS)
                ::RegDeleteKeyW(root, sub.c_str());
            else if (rc != ERROR_FILE_NOT_FOUND)
                throw std::runtime_error("cannot remove " + std::string(inner) + ": " + std::to_string(rc));
            // No key is open now, so a value line directly after a removal is refused.
            return;
        }
        // Opens the key if it exists and creates it, with missing parents, if not. SetSecurity
        // later needs the rights to change owner and DACL on this same handle.
        const LSTATUS rc = ::RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | WRITE_OWNER, nullptr,
                                             &key_, nullptr);
        if (rc != ERROR_SUCCESS)
            throw std::runtime_error("cannot create " + std::string(inner) + ": " + std::to_string(rc));
    }

    // Applies a security descriptor to the open key, so the line has to follow its key line.
    void SetSecurity(const std::string& sddl)
    {
        if (key_ == nullptr)
            throw std::runtime_error(";@security= without a key");
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(Wide(sddl).c_str(), SDDL_REVISION_1, &descriptor,
                                                                      nullptr))
            throw std::runtime_error("bad SDDL " + sddl + ": " + std::to_string(::GetLastError()));
        // Only the parts named here are written. "O:BAD:P(A;;KA;;;BA)" sets owner, DACL and
        // protection; "D:(A;;KA;;;BA)" sets the DACL alone and leaves the owner as it is.
        SECURITY_INFORMATION parts = DACL_SECURITY_INFORMATION;
        if (sddl.rfind("O:", 0) == 0)
            parts |= OWNER_SECURITY_INFORMATION;
        // The P flag keeps entries of the parent key from being inherited.
        if (sddl.find("D:P") != std::string::npos)
            parts |= PROTECTED_DACL_SECURITY_INFORMATION;
        const LSTATUS rc = ::RegSetKeySecurity(key_, parts, descriptor);
        ::LocalFree(descriptor);
        if (rc != ERROR_SUCCESS)
            throw std::runtime_error("cannot set " + sddl + ": " + std::to_string(rc));
    }

    // Expects the opening quote at position 0 and sets `end` to just past the closing one. A
    // backslash makes the next character literal: "a\"b" yields a"b with `end` at 6.
    static std::wstring Unquote(std::string_view text, size_t& end)
    {
        std::string result;
        size_t i = 1;
        for (; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\' && i + 1 < text.size())
                ++i;
            result += text[i];
        }
        if (i >= text.size())
            throw std::runtime_error("unterminated string: " + std::string(text));
        end = i + 1;
        return Wide(result);
    }

    // Reads bytes separated by commas or blanks. Text that is no hex number makes std::stoul
    // throw, which AddRegistry reports like the importer's own errors.
    static std::vector<BYTE> HexBytes(std::string_view text)
    {
        std::vector<BYTE> bytes;
        size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && (text[i] == ',' || text[i] == ' ' || text[i] == '\t'))
                ++i;
            if (i >= text.size())
                break;
            size_t used = 0;
            // Takes two characters at most, so a single digit works too: from "a,b" it takes "a,",
            // converts only the "a", and moves on by one.
            const std::string physical(text.substr(i, 2));
            const unsigned long value = std::stoul(physical, &used, 16);
            if (used == 0)
                throw std::runtime_error("bad hex data: " + std::string(text));
            bytes.push_back(static_cast<BYTE>(value));
            i += used;
        }
        return bytes;
    }

    // Splits a line into name and data, then picks the registry type from the form of the data.
    // All forms leave their result in `rc`, which is checked once at the end.
    void ValueLine(std::string_view line)
    {
        if (key_ == nullptr)
            throw std::runtime_error("value before any key: " + std::string(line));
        std::wstring name;
        size_t pos = 0;
        // "@" stands for the key's default value, which the registry addresses by an empty name.
        if (line[0] == '@') {
            pos = 1;
        } else if (line[0] == '"') {
            name = Unquote(line, pos);
        } else {
            throw std::runtime_error("not a .reg line: " + std::string(line));
        }
        if (pos >= line.size() || line[pos] != '=')
            throw std::runtime_error("value without '=': " + std::string(line));
        std::string_view data = line.substr(pos + 1);
        LSTATUS rc = ERROR_SUCCESS;
        // A bare minus deletes the value; one that does not exist is no error.
        if (data == "-") {
            rc = ::RegDeleteValueW(key_, name.c_str());
            if (rc == ERROR_FILE_NOT_FOUND)
                rc = ERROR_SUCCESS;
        } else if (!data.empty() && data[0] == '"') {
            size_t end = 0;
            const std::wstring text = Unquote(data, end);
            // The size is in bytes and includes the terminating null: "ab" takes (2 + 1) * 2 = 6.
            rc = ::RegSetValueExW(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        } else if (data.rfind("dword:", 0) == 0) {
            // The digits are hexadecimal, so dword:0000001f stores 31.
            const DWORD value = static_cast<DWORD>(std::stoul(std::string(data.substr(6)), nullptr, 16));
            rc = ::RegSetValueExW(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                  sizeof value);
        } else if (data.rfind("hex", 0) == 0) {
            DWORD type = REG_BINARY;
            size_t colon = data.find(':');
            if (colon == std::string_view::npos)
                throw std::runtime_error("bad hex value: " + std::string(line));
            // In "hex(7):" the colon is at 6, so one character from position 4 gives type 7,
            // REG_MULTI_SZ. Plain "hex:" stays REG_BINARY.
            if (data[3] == '(')
                type = static_cast<DWORD>(std::stoul(std::string(data.substr(4, colon - 5)), nullptr, 16));
            const std::vector<BYTE> bytes = HexBytes(data.substr(colon + 1));
            rc = ::RegSetValueExW(key_, name.c_str(), 0, type, bytes.empty() ? nullptr : bytes.data(),
                                  static_cast<DWORD>(bytes.size()));
        } else {
            throw std::runtime_error("unknown value form: " + std::string(line));
        }
        if (rc != ERROR_SUCCESS)
            throw std::runtime_error("cannot write " + std::string(line) + ": " + std::to_string(rc));
    }
};

// True only while both roots have been through replacement by a ScopedTestRegistry; AddRegistry
// reads it before writing.
std::atomic<bool> gTestRegistryActive{false};

}  // namespace

void testsupport::AddRegistry(std::string_view regLines)
{
    if (!gTestRegistryActive) {
        ADD_FAILURE() << "registry fixture: make a ScopedTestRegistry first, the machine's own keys stay untouched";
        return;
    }
    try {
        // The importer is a temporary, so its key is closed before a caught error is reported.
        RegImporter().Apply(regLines);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "registry fixture: " << error.what();
    }
}

// Creates one key for each replaced root, then redirects the roots to them.
testsupport::ScopedTestRegistry::ScopedTestRegistry()
{
    static std::atomic<unsigned> counter{0};
    // Process ID and a counter keep parallel programs and successive objects apart, as in "4120-1"
    // and "4120-2".
    path_ = std::wstring(kTestsKey) + L"\\" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter);
    struct Override {
        HKEY root;
        const wchar_t* name;
    };
    const Override overrides[] = {{HKEY_LOCAL_MACHINE, L"\\HKLM"}, {HKEY_CURRENT_USER, L"\\HKCU"}};
    // Created through the real HKCU before any root is replaced.
    HKEY keys[2] = {};
    for (size_t i = 0; i < 2; ++i) {
        const LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, (path_ + overrides[i].name).c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &keys[i], nullptr);
        if (rc != ERROR_SUCCESS) {
            ADD_FAILURE() << "registry fixture: cannot create the test's keys: " << rc;
            // Leaves before any root is replaced and with the flag still false, so AddRegistry
            // will refuse to write.
            return;
        }
    }
    for (size_t i = 0; i < 2; ++i) {
        const LSTATUS rc = ::RegOverridePredefKey(overrides[i].root, keys[i]);
        if (rc != ERROR_SUCCESS)
            ADD_FAILURE() << "registry fixture: cannot replace a root key: " << rc;
        ::RegCloseKey(keys[i]);
    }
    gTestRegistryActive = true;
}

testsupport::ScopedTestRegistry::~ScopedTestRegistry()
{
    // The roots are restored before the deletes, because path_ is relative to the real HKCU and
    // would otherwise be looked up inside the test's own key.
    gTestRegistryActive = false;
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (!path_.empty()) {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
        ::RegDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
    }
    // The parent stays when other test programs still use it.
    ::RegDeleteKeyW(HKEY_CURRENT_USER, kTestsKey);
}

#else

// Needs no active ScopedTestRegistry, unlike the Windows variant.
void testsupport::AddRegistry(std::string_view regLines)
{
    try {
        winsim::ImportRegistry(regLines);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "registry fixture: " << error.what();
    }
}

testsupport::ScopedTestRegistry::ScopedTestRegistry() = default;

testsupport::ScopedTestRegistry::~ScopedTestRegistry() = default;

// Remembers no earlier identity; the destructor resets identities instead of going back to the one
// before.
testsupport::ScopedIdentity::ScopedIdentity(const winsim::TokenIdentity& identity)
{
    winsim::SetProcessIdentity(identity);
}

testsupport::ScopedIdentity::~ScopedIdentity()
{
    winsim::ResetIdentities();
}

// Saves the environment variable before changing the bitness. The text is copied, since a pointer
// from getenv may not survive a later change of the environment.
testsupport::ScopedProcessBits::ScopedProcessBits(int bits)
{
    if (const char* value = std::getenv("WINSIM_PROCESS_BITS")) {
        hadValue_ = true;
        previous_ = value;
    }
    winsim::SetProcessBits(bits);
}

testsupport::ScopedProcessBits::~ScopedProcessBits()
{
    // hadValue_ tells a variable that was unset from one that was empty, so each is put back as it
    // was.
    if (hadValue_)
        ::setenv("WINSIM_PROCESS_BITS", previous_.c_str(), 1);
    else
        ::unsetenv("WINSIM_PROCESS_BITS");
}

// Works like ScopedProcessBits, with the variable for the bitness of Windows.
testsupport::ScopedWindowsBits::ScopedWindowsBits(int bits)
{
    if (const char* value = std::getenv("WINSIM_WINDOWS_BITS")) {
        hadValue_ = true;
        previous_ = value;
    }
    winsim::SetWindowsBits(bits);
}

testsupport::ScopedWindowsBits::~ScopedWindowsBits()
{
    if (hadValue_)
        ::setenv("WINSIM_WINDOWS_BITS", previous_.c_str(), 1);
    else
        ::unsetenv("WINSIM_WINDOWS_BITS");
}

#endif
