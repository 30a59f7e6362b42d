// The installer's log folder as the operations see it: the program sets it
// once at start, when its log folder is made; the installation operations
// put the Windows Installer's logs and the prerequisites' logs into it.
#pragma once

#include <string>

namespace VexaInstaller {

// Replaces the folder (the program's log-folder set-up calls it once the
// folder is made) (a full Windows path); it is handed out with one
// trailing separator, so that a file name can follow it directly (the
// installer database's command lines put one right after "{LogDirectory}").
// An empty path clears it. Thread-safe.
void SetLogDirectoryPath(const std::wstring& path);

// The folder with its trailing separator. Throws Common::Error 0x624E20 "An
// internal error." while none is set.
std::wstring GetLogDirectory();

}  // namespace VexaInstaller
