// The store of the run-time and TLS libraries that the program carries in
// its resource archive.
//
// Windows serves the program's delayed imports of those libraries from the
// extracted copies through its delay-load hooks. Where no delay loading
// exists, the store loads every library explicitly when it is made, and the
// functions are then found through GetProcedure; failures carry the same
// codes and texts as the hooks' failures.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/non_copyable.h"
#include "packages/temporary_directory.h"
#include "foundation/unique_handle.h"

namespace EnterpriseInstaller {

class TemporaryDllStorage : public Common::NonCopyable {
public:
    // Extracts the archive entries of these names into a private temporary
    // folder, then loads each (LoadLibraryExW with
    // LOAD_WITH_ALTERED_SEARCH_PATH) after checking that the file still
    // holds exactly the bytes extracted. At most one store exists at a time.
    // Throws Common::Error: 0x624E20 "An internal error." when a store
    // already exists (which stays untouched) or an entry is missing; the
    // file layer's errors of the extraction; 0x624E9B "Internal error: Failed
    // to load library '{0}'." with the Windows error as cause, or with the
    // changed file as cause when it no longer matches. Nothing stays loaded
    // or on disk after a failure.
    explicit TemporaryDllStorage(const std::vector<std::wstring>& names);
    // Frees the libraries, the last loaded first, and deletes the folder.
    virtual ~TemporaryDllStorage();

    // The loaded module of a stored library (names compared without case),
    // null when it is not in the store.
    HMODULE GetModule(const std::wstring& name) const;
    const std::wstring& GetFolder() const { return folderPath_; }

    // A function of a loaded library by name; throws 0x624E9C "Internal
    // error: Failed to load procedure {0} from library '{1}' by name." with
    // the Windows error as cause.
    static FARPROC GetProcedure(HMODULE module, const std::string& library, const char* name);
    // By ordinal; throws 0x624E9D "... by ordinal number." ({0} the ordinal
    // in decimal).
    static FARPROC GetProcedure(HMODULE module, const std::string& library, uint16_t ordinal);

    // The store of the process, or null.
    static TemporaryDllStorage* Current();

private:
    void FreeModules() noexcept;

    std::unique_ptr<TemporaryResources> folder_;
    std::wstring folderPath_;
    std::vector<std::wstring> names_;  // lower case
    std::deque<Common::UniqueModule> modules_;
};

namespace Detail {

// Tests only: called with the store's folder after the libraries were
// extracted and before they are loaded (null: none).
void SetDllStorageExtractedHook(std::function<void(const std::wstring& folder)> hook);

}  // namespace Detail

}  // namespace EnterpriseInstaller
