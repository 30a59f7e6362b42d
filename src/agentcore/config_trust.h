// Whether a file of the agent core can be changed by anyone but the machine's
// administrators: a setting that weakens security (TLS checks switched off)
// is only believed from a file that no ordinary user could have written.
#pragma once

#include <string>

namespace ZirnelClient {

struct FileTrust {
    bool trusted = false;
    std::string reason;  // why not, for the log; empty when trusted
};

// Trusted when the file and every folder above it belong to SYSTEM,
// Administrators or the system's installer service, and no one else is
// allowed:
//   - on the file: to write, append, delete it, or change its rights or owner;
//   - on each folder above it: to delete or rename what it holds, to delete
//     or rename the folder itself, or to change its rights or owner, which is
//     what putting another file in the place of this one would take.
// Adding new files or folders beside (as ordinary users may in the
// machine's application-data folder) does not count. Entries that only pass
// down to new children (inherit-only) do not apply to the object itself; a
// missing (null) DACL grants everything. A file whose security cannot be
// read is not trusted.
FileTrust CheckAdministratorsOnly(const std::wstring& path);

}  // namespace ZirnelClient
