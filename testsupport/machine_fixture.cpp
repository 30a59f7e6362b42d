#include "testsupport/machine_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include "winsim/machine.h"
#endif

namespace {

// A new folder "<prefix>-<random>" under `parent` (the temporary folder when
// empty).
std::string MakeTempDir(const char* prefix, const std::filesystem::path& parent = {})
{
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "-%08x", static_cast<unsigned>(entropy()));
        const std::filesystem::path path =
            (parent.empty() ? std::filesystem::temp_directory_path() : parent) / (std::string(prefix) + suffix);
        std::error_code error;
        if (std::filesystem::create_directory(path, error))
            return path.string();
        if (error)
            throw std::runtime_error("cannot create " + path.string() + ": " + error.message());
    }
    throw std::runtime_error("no free temporary folder name");
}

// The wide form of UTF-8 text, one wchar_t per UTF-16 unit on Windows and per
// code point elsewhere; a malformed byte stands for itself.
std::wstring Widen(const std::string& text)
{
    std::wstring wide;
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        char32_t point = extra == 0 ? lead : lead & (0x3F >> extra);
        int used = 1;
        for (; used <= extra && i + used < text.size(); ++used) {
            const unsigned char next = static_cast<unsigned char>(text[i + used]);
            if ((next & 0xC0) != 0x80)
                break;
            point = (point << 6) | (next & 0x3F);
        }
        if (used != extra + 1) {
            point = lead;
            used = 1;
        }
        i += used;
        if constexpr (sizeof(wchar_t) == 2) {
            if (point >= 0x10000) {
                wide += static_cast<wchar_t>(0xD800 + ((point - 0x10000) >> 10));
                wide += static_cast<wchar_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
                continue;
            }
        }
        wide += static_cast<wchar_t>(point);
    }
    return wide;
}

#ifdef _WIN32
// Removes a tree without following links or junctions: a test may link to a
// folder outside its root, even to a drive's root, and the folder's entries
// must stay.
void RemoveTree(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::DeleteFileW(path.c_str());
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        WIN32_FIND_DATAW entry;
        const HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name != L"." && name != L"..")
                    RemoveTree(path + L"\\" + name);
            } while (::FindNextFileW(find, &entry));
            ::FindClose(find);
        }
    }
    ::RemoveDirectoryW(path.c_str());
}
#endif

}  // namespace

// On Windows the machine is the real one (a throw-away Wine prefix in the
// test run): the root is only a scratch folder.
testsupport::ScopedMachine::ScopedMachine() : root_(MakeTempDir("winsim-test"))
{
#ifdef _WIN32
    std::filesystem::create_directory(std::filesystem::path(root_) / "drive_c");
#else
    previous_ = winsim::MachineRoot();
    winsim::SetMachineRoot(root_);
#endif
}

testsupport::ScopedMachine::~ScopedMachine()
{
#ifdef _WIN32
    RemoveTree(std::filesystem::path(root_).wstring());
#else
    winsim::SetMachineRoot(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
#endif
}

std::string testsupport::ScopedMachine::DrivePath(const std::string& relative) const
{
#ifdef _WIN32
    std::string path = root_ + "\\drive_c\\" + relative;
#else
    std::string path = "C:\\" + relative;
#endif
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

std::wstring testsupport::ScopedMachine::DrivePathW(const std::string& relative) const
{
    return Widen(DrivePath(relative));
}

#ifdef _WIN32
testsupport::TempDir::TempDir() : path_(MakeTempDir("vexa-test")) {}
#else
// On the simulated machine the folder lies on its drive C: (the machine of
// this moment), where the code under test may write; HostPathW names it.
testsupport::TempDir::TempDir()
{
    const std::filesystem::path parent = winsim::MachinePath("drive_c/Temp");
    std::filesystem::create_directories(parent);
    path_ = MakeTempDir("vexa-test", parent);
}
#endif

testsupport::TempDir::~TempDir()
{
#ifdef _WIN32
    RemoveTree(std::filesystem::path(path_).wstring());
#else
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
#endif
}
