/*
 * Unpacks a list of libraries from the program's archive into a temporary folder, loads them and
 * keeps them loaded for the object's life. The constructor extracts the whole list first, noting a
 * digest per file, then checks and loads the files one by one. names_ and modules_ run in
 * parallel, and GetModule relies on that. g_current publishes the live store and is set only once
 * the loading has succeeded. The modules must be freed before folder_ goes, because Windows
 * doesn't delete the file of a loaded library.
 */
#include "packages/temporary_dll_storage.h"

#include <atomic>
#include <cwctype>

#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/text_case.h"
#include "foundation/unique_handle.h"

namespace {

namespace DllCode = EnterpriseInstaller::ErrorCode;

std::atomic<EnterpriseInstaller::TemporaryDllStorage*> g_current{nullptr};
// Runs after the last extraction and before the first digest check. An empty function means no
// hook.
std::function<void(const std::wstring&)> g_extractedHook;

Common::Error LoadFailure(const Common::ErrorLocation& location, const std::wstring& library)
{
    return Common::Error(location, DllCode::LibraryNotLoaded,
                         Common::Format(Common::GetMessageText(Msg::kLibraryLoadFailed), {library}));
}

}  // namespace

EnterpriseInstaller::TemporaryDllStorage::TemporaryDllStorage(const std::vector<std::wstring>& names)
    : folder_(std::make_unique<TemporaryResources>()), names_(names)
{
    if (g_current.load() != nullptr)
        throw Common::Error(COMMON_LOCATION, DllCode::Internal, Common::GetMessageText(Msg::kInternalError));
    folderPath_ = folder_->GetPath();

    std::vector<std::vector<uint8_t>> digests;
    // Taken by reference: extraction uses the name as given, and the lower-case form kept
    // afterwards serves the path and GetModule. Windows finds the file by either spelling.
    for (std::wstring& name : names_) {
        digests.emplace_back();
        folder_->ExtractZipFile(name, name, &digests.back());
        name = Common::Lower(name);
    }
    if (g_extractedHook)
        g_extractedHook(folderPath_);
    try {
        for (size_t i = 0; i < names_.size(); ++i) {
            const std::wstring path = folderPath_ + names_[i];
            // The folder is the user's alone, and the file must still be what
            // the archive holds when it is loaded.
            if (FileSha256(path) != digests[i]) {
                Common::Error error = LoadFailure(COMMON_LOCATION, names_[i]);
                error.SetCause(Common::Error(
                    COMMON_LOCATION, DllCode::Internal,
                    Common::Format(Common::GetMessageText(Msg::kExtractedLibraryChanged), {names_[i]})));
                throw error;
            }
            // With a full path this flag makes Windows look for the library's own dependencies in
            // its folder first.
            Common::UniqueModule module(::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
            if (!module) {
                // Read at once, since building the message may call Windows functions that
                // overwrite the last error.
                const DWORD code = ::GetLastError();
                Common::Error error = LoadFailure(COMMON_LOCATION, names_[i]);
                error.AddWindowsError(static_cast<int32_t>(code));
                throw error;
            }
            modules_.push_back(std::move(module));
        }
    } catch (...) {
        // The destructor doesn't run when the constructor throws, so the modules are freed here,
        // before unwinding destroys folder_.
        FreeModules();
        throw;
    }
    g_current.store(this);
}

EnterpriseInstaller::TemporaryDllStorage::~TemporaryDllStorage()
{
    FreeModules();
    TemporaryDllStorage* self = this;
    g_current.compare_exchange_strong(self, nullptr);
}

// Popping one by one fixes the order, which clear() leaves open.
void EnterpriseInstaller::TemporaryDllStorage::FreeModules() noexcept
{
    // Last loaded, first freed: a later library may use an earlier one.
    while (!modules_.empty())
        modules_.pop_back();
}

// The handle stays owned by the store and is valid until the store is destroyed. An unknown name
// gives null, and of duplicates the first wins.
HMODULE EnterpriseInstaller::TemporaryDllStorage::GetModule(const std::wstring& name) const
{
    const std::wstring wanted = Common::Lower(name);
    for (size_t i = 0; i < names_.size() && i < modules_.size(); ++i) {
        if (names_[i] == wanted)
            return modules_[i].Get();
    }
    return nullptr;
}

FARPROC EnterpriseInstaller::TemporaryDllStorage::GetProcedure(HMODULE module, const std::string& library,
                                                              const char* name)
{
    if (FARPROC procedure = ::GetProcAddress(module, name))
        return procedure;
    const DWORD code = ::GetLastError();
    Common::Error error(COMMON_LOCATION, DllCode::ProcedureNotFoundByName,
                        Common::Format(Common::GetMessageText(Msg::kProcedureByNameFailed),
                                       {Common::FromUtf8(name), Common::FromUtf8String(library)}));
    error.AddWindowsError(static_cast<int32_t>(code));
    throw error;
}

// GetProcAddress takes an ordinal as a pointer whose high bits are zero. Widening the uint16_t
// through uintptr_t gives that, so 5 becomes the pointer value 5.
FARPROC EnterpriseInstaller::TemporaryDllStorage::GetProcedure(HMODULE module, const std::string& library,
                                                              uint16_t ordinal)
{
    if (FARPROC procedure = ::GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(ordinal))))
        return procedure;
    const DWORD code = ::GetLastError();
    Common::Error error(COMMON_LOCATION, DllCode::ProcedureNotFoundByOrdinal,
                        Common::Format(Common::GetMessageText(Msg::kProcedureByOrdinalFailed),
                                       {std::to_wstring(ordinal), Common::FromUtf8String(library)}));
    error.AddWindowsError(static_cast<int32_t>(code));
    throw error;
}

EnterpriseInstaller::TemporaryDllStorage* EnterpriseInstaller::TemporaryDllStorage::Current()
{
    return g_current.load();
}

void EnterpriseInstaller::Detail::SetDllStorageExtractedHook(std::function<void(const std::wstring& folder)> hook)
{
    g_extractedHook = std::move(hook);
}
