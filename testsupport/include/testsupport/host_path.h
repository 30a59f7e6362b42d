// The Windows path under which a test hands a file of the host to the code
// under test: a package or test data of the build or source tree, or a file
// of a testsupport::TempDir.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#ifndef _WIN32
#include "winsim/machine.h"
#endif

namespace testsupport {

// A host path as the code under test names it. On the simulated machine a
// file inside one of its drive folders ("<root>/drive_c/x") is "C:\x", and any
// other host path ("/work/build/x.msi") is on the read-only "Z:" drive
// ("Z:\work\build\x.msi"), which shows the project's trees to its test
// programs; Wine shows the host's root on "Z:" too. A path that is already a
// Windows one (a drive letter) is only widened. One wchar_t per byte: the
// build's and the temporary folders' paths are ASCII.
inline std::string HostPathA(const std::string& hostPath)
{
    std::string path = hostPath;
#ifndef _WIN32
    const std::string drives = winsim::MachineRoot() + "/drive_";
    if (path.compare(0, drives.size(), drives) == 0 && path.size() > drives.size() &&
        (path.size() == drives.size() + 1 || path[drives.size() + 1] == '/')) {
        const char letter = static_cast<char>(path[drives.size()] & ~0x20);
        path = std::string(1, letter) + ":" + path.substr(drives.size() + 1);
        if (path.size() == 2)
            path += '/';
    }
#endif
    for (char& c : path)
        if (c == '/')
            c = '\\';
    if (!path.empty() && path[0] == '\\' && (path.size() < 2 || path[1] != '\\'))
        path = "Z:" + path;
    return path;
}

inline std::wstring HostPathW(const std::string& hostPath)
{
    const std::string path = HostPathA(hostPath);
    return std::wstring(path.begin(), path.end());
}

// A fresh host folder of this test program, outside every machine and kept
// until the program ends, for inputs made once and read by many tests (a
// testsupport::TempDir goes with the machine it was made on). On the
// simulated machine the read-only "Z:" drive shows it.
inline const std::string& SharedHostFolder()
{
    struct Folder {
        Folder()
        {
            std::string name = (std::filesystem::temp_directory_path() / "vexa-shared-XXXXXX").string();
#ifdef _WIN32
            name = (std::filesystem::temp_directory_path() / ("vexa-shared-" + std::to_string(std::rand()))).string();
            std::filesystem::create_directories(name);
            path = name;
#else
            if (::mkdtemp(name.data()) != nullptr)
                path = name;
            const char* shown = std::getenv("WINSIM_HOST_FOLDERS");
            const std::string folders = path + (shown != nullptr && shown[0] != '\0' ? ":" + std::string(shown) : "");
            ::setenv("WINSIM_HOST_FOLDERS", folders.c_str(), 1);
#endif
        }
        ~Folder()
        {
            std::error_code ignored;
            if (!path.empty())
                std::filesystem::remove_all(path, ignored);
        }
        std::string path;
    };
    static const Folder folder;
    return folder.path;
}

}  // namespace testsupport
