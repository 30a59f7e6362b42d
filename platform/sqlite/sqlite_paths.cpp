// SQLite on the simulated machine: the program hands SQLite Windows paths
// ("C:\...\X.msi.db"), as it does on Windows. This registers, before main,
// a default VFS that maps them to the machine root's files and leaves
// everything else to the host's VFS.
#include <cstring>
#include <string>

#include <sqlite3.h>

#include "win32/file_paths.h"

// Referenced by the link (see CMakeLists.txt) so this object, with its
// registration, is always part of a program that uses SQLite through us.
extern "C" {
int winsim_sqlite_paths_anchor = 0;
}

namespace {

sqlite3_vfs g_mapped;
sqlite3_vfs* g_host = nullptr;

int FullPathname(sqlite3_vfs*, const char* name, int size, char* out)
{
    std::string host;
    if (name != nullptr && winsim::ToHostPath(std::string_view(name), host))
        return g_host->xFullPathname(g_host, host.c_str(), size, out);
    return g_host->xFullPathname(g_host, name, size, out);
}

// A database outside the machine root (on the read-only "Z:" drive) opens
// read-only, as from a read-only medium: nothing is written there.
int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    if (name != nullptr && (flags & (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) != 0 &&
        (flags & SQLITE_OPEN_MAIN_DB) != 0 && !winsim::CheckWritable(name)) {
        flags &= ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        flags |= SQLITE_OPEN_READONLY;
    }
    return g_host->xOpen(g_host, name, file, flags, outFlags);
}

struct Registration {
    Registration()
    {
        g_host = sqlite3_vfs_find(nullptr);
        if (g_host == nullptr)
            return;
        std::memcpy(&g_mapped, g_host, sizeof g_mapped);
        g_mapped.zName = "winsim";
        g_mapped.pAppData = g_host->pAppData;
        g_mapped.xFullPathname = FullPathname;
        g_mapped.xOpen = Open;
        sqlite3_vfs_register(&g_mapped, 1);
    }
};

const Registration g_registration;

}  // namespace
