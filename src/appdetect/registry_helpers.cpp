/*
 * Answers basic questions about the registry and the Windows it belongs to: which predefined root
 * a branch type stands for, whether a key exists, what its subkeys are called, and whether Windows
 * is 64-bit. Registry failures are thrown as Common::Error, while a missing key is a plain false
 * from HasRegistryKey. IsWindows64Bit works its answer out on each call; IsProcessOnWindows64Bit
 * calls it once and keeps the result for the life of the process.
 */
#include "appdetect/registry_helpers.h"

#include <string>
#include <utility>

#include "appdetect/core.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "system/registry_tools.h"
#include "system/system_utils.h"

namespace AppBackup {
namespace {

class LocalRegistryRootHolder : public RegistryRootHolder {
public:
    // Nothing here closes the handle. The factory below passes in predefined root keys, which need
    // no closing.
    explicit LocalRegistryRootHolder(HKEY root) : root_(root) {}
    HKEY GetRoot() const override { return root_; }

private:
    HKEY root_;
};

class LocalRegistryRootHolderFactory : public RegistryRootHolderFactory {
public:
    std::shared_ptr<RegistryRootHolder> Create(Registry::BranchType type) override
    {
        return std::make_shared<LocalRegistryRootHolder>(Registry::Impl::ConvertToRegistryRootType(type));
    }
};

class RegistrySubkeysEnumeratorImpl : public DataEnumerator<std::wstring> {
public:
    RegistrySubkeysEnumeratorImpl(HKEY root, std::wstring path) : path_(std::move(path))
    {
        // The parameter has been moved from by now, so the path must be read from the member. A
        // failure throws, so no enumerator comes to exist without an iteration that started.
        const Common::Error error = Common::GetRegistrySubkeyIterator(root, path_, true, iterator_);
        if (error)
            throw error;
    }
    bool IsValid() override { return iterator_ && iterator_->IsValid(); }
    std::wstring GetValue() override
    {
        if (!IsValid())
            throw MakeInvalidEnumeratorError(COMMON_LOCATION);
        std::unique_ptr<Common::RegKey> key = iterator_->Get();
        APPBACKUP_CHECK(key);
        return key->GetName();
    }
    void MoveNext() override
    {
        if (!IsValid())
            throw MakeInvalidEnumeratorError(COMMON_LOCATION);
        iterator_->Next();
    }

private:
    std::wstring path_;
    std::unique_ptr<Common::RegKey::KeyIterator> iterator_;
};

}  // namespace

HKEY Registry::Impl::ConvertToRegistryRootType(BranchType type)
{
    switch (type) {
    case LocalMachine: return HKEY_LOCAL_MACHINE;
    case ClassesRoot: return HKEY_CLASSES_ROOT;
    case CurrentUser: return HKEY_CURRENT_USER;
    case Users: return HKEY_USERS;
    }
    // Reached for a number outside the four branch types, for instance one cast to the enum; the
    // message carries that number.
    throw Common::Error(COMMON_LOCATION, kRegistryBranchTypeUnknown,
                        Common::Format(Common::GetMessageText(Msg::kRegistryBranchTypeUnknown),
                                       {std::to_wstring(static_cast<int32_t>(type))}));
}

std::shared_ptr<RegistryRootHolderFactory> CreateLocalRegistryRootHolderFactory()
{
    return std::make_shared<LocalRegistryRootHolderFactory>();
}

bool HasRegistryKey(const Windows::Registry& registry, const std::wstring& subkey)
{
    LSTATUS code = ERROR_SUCCESS;
    if (registry.OpenKey(subkey, 0, true, code))
        return true;
    // Not found is the one failure that means no. Any other leaves the question open and is
    // thrown: access denied, code 5, goes into the error as HRESULT 0x80070005.
    if (code == ERROR_FILE_NOT_FOUND)
        return false;
    Common::Error error(COMMON_LOCATION, kRegistryKeyReadFailed,
                        Common::Format(Common::GetMessageText(Msg::kRegistryKeyReadFailed), {subkey}));
    error.AddWindowsError(static_cast<int32_t>(HRESULT_FROM_WIN32(static_cast<DWORD>(code))));
    throw error;
}

bool IsWow64()
{
    return Windows::IsWow64Process();
}

bool IsWindows64Bit()
{
    // WOW64 exists only on 64-bit Windows, so this settles the answer. It can't be left to the
    // check below, because GetSystemInfo describes a 32-bit processor to a WOW64 process.
    if (Windows::IsWow64Process())
        return true;
    // The process's own architecture: a 32-bit process outside WOW64 runs on
    // 32-bit Windows.
    constexpr WORD kArchitectureIa64 = 6;
    constexpr WORD kArchitectureArm64 = 12;
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    const WORD architecture = info.wProcessorArchitecture;
    return architecture == PROCESSOR_ARCHITECTURE_AMD64 || architecture == kArchitectureIa64 ||
           architecture == kArchitectureArm64;
}

bool IsProcessOnWindows64Bit()
{
    // A function-local static is initialised exactly once, and concurrent
    // first callers wait for it.
    static const bool answer = IsWindows64Bit();
    return answer;
}

DataEnumeratorPtr<std::wstring> CreateRegistrySubkeysEnumerator(HKEY root, const std::wstring& path)
{
    return std::make_unique<RegistrySubkeysEnumeratorImpl>(root, path);
}

}  // namespace AppBackup
