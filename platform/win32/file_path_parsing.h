// How CreateFileW reads a Windows path: "\\?\" paths taken literally, UNC
// paths over the machine's shares, drive letters, the null device and a
// ":stream" suffix. Internal to the stand-in's file calls.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace winsim::files {

struct ParsedPath {
    bool nullDevice = false;
    std::string host;          // the main file
    std::wstring windowsPath;  // full path as Windows shows it, stream included
    std::wstring stream;       // empty: the unnamed stream
    bool trailingSeparator = false;
    char drive = 0;
};

// Whether `text` holds a drive letter and its colon at `at`.
bool IsDriveSpec(const std::wstring& text, size_t at);

// The existing entry of `folder` whose name equals `name` ignoring case, or
// `name` itself when there is none.
std::string MatchEntry(const std::string& folder, const std::string& name);

// Resolves a path of CreateFileW; false with the Win32 error in `error`.
bool ParsePath(const std::wstring& name, ParsedPath& parsed, DWORD& error);

}  // namespace winsim::files
