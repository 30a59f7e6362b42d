// The runner of a package's own DLL custom actions and the calls of the
// session handle they get: MsiProcessMessage reaches the installation's
// external UI handlers and returns their answer to the custom action, and
// the action reads and sets the installation's properties.
#include "msi/engine/custom_actions.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include <msiquery.h>

#include "msi/engine/session.h"
#include "msi/msi_handles.h"
#include "win32/text.h"

namespace winsim::msi {

// The object behind a custom action's session handle.
struct Install {
    engine::InstallSession session;
};

}  // namespace winsim::msi

namespace {

using winsim::msi::engine::Message;

// Option bits of a custom action's type (above its kind, the low six bits).
constexpr int kContinueOnReturn = 0x40;  // its result is not checked
constexpr int kAsync = 0x80;
constexpr int kInScript = 0x400;         // deferred, rollback or commit

constexpr UINT kIconError = 0x10;
constexpr UINT kMessageKindMask = 0xFF000000u;

const wchar_t kDllNotRun[] = L"Error [1]. There is a problem with this Windows Installer package. A DLL required for "
                             L"this install to complete could not be run. Contact your support personnel or package "
                             L"vendor. Action [2], entry: [3], library: [4]";

// A private folder: made by mkdtemp (only its owner may enter) and removed
// with what it holds when the scope ends.
class PrivateFolder {
public:
    PrivateFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "winsim-action-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~PrivateFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

Message MessageOf(const winsim::msi::Record& record)
{
    using Field = winsim::msi::Field;
    Message message;
    if (record.fields[0].kind == Field::Kind::Text)
        message.pattern = record.fields[0].text;
    for (size_t i = 1; i < record.fields.size(); ++i) {
        const Field& field = record.fields[i];
        if (field.kind == Field::Kind::Integer)
            message.fields.emplace_back(field.integer);
        else if (field.kind == Field::Kind::Text)
            message.fields.emplace_back(field.text);
        else
            message.fields.emplace_back(std::wstring());
    }
    return message;
}

}  // namespace

winsim::msi::engine::DllActionRun winsim::msi::engine::CallDllAction(const std::wstring& packagePath,
                                                                     const std::wstring& binaryKey,
                                                                     const std::wstring& entry, InstallSession session)
{
    DllActionRun run;
    const PrivateFolder folder;
    if (folder.Path().empty()) {
        run.failure = "no private folder for the library";
        return run;
    }
    const std::string library = folder.Path() + "/library";
    try {
        SavePackageBinary(packagePath, binaryKey, library);
    } catch (const std::exception& error) {
        run.failure = error.what();
        return run;
    }
    void* module = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = ::dlerror();
        run.failure = why != nullptr ? why : "not a library";
        return run;
    }
    using Entry = UINT (*)(MSIHANDLE);
    auto* call = reinterpret_cast<Entry>(::dlsym(module, winsim::WideToUtf8(entry).c_str()));
    if (call == nullptr) {
        run.failure = "no entry point " + winsim::WideToUtf8(entry);
        ::dlclose(module);
        return run;
    }
    auto install = std::make_shared<winsim::msi::Install>();
    install->session = std::move(session);
    const MSIHANDLE handle = winsim::msi::AddHandle(install);
    run.result = call(handle);
    run.ran = true;
    winsim::msi::CloseHandle(handle);
    ::dlclose(module);
    return run;
}

// Runs an immediate DLL custom action and acts on its result as the Windows
// Installer does: success goes on, ERROR_FUNCTION_NOT_CALLED counts as not
// run, ERROR_INSTALL_USEREXIT ends the run as the user's cancel, any other
// code fails it (unless the action's result is not checked). A deferred,
// rollback, commit or asynchronous DLL action is refused, as is a library
// that cannot be loaded or lacks its entry point: error 1723 and a failed run.
void winsim::msi::engine::Session::RunDllAction(const std::wstring& action, const PackageCustomAction& custom)
{
    DllActionRun run;
    if ((custom.type & (kAsync | kInScript)) != 0) {
        run.failure = "only immediate, synchronous DLL custom actions are run";
    } else {
        InstallSession session;
        session.send = [this](UINT type, const Message& message) { return channel_.Send(type, message); };
        session.property = [this](const std::wstring& name) { return Property(name); };
        session.setProperty = [this](const std::wstring& name, const std::wstring& value) {
            if (value.empty())
                properties_.erase(name);
            else
                properties_[name] = value;
        };
        run = CallDllAction(package_.path, custom.source, custom.target, std::move(session));
    }
    if (!run.ran) {
        channel_.Log(INSTALLLOGMODE_VERBOSE, L"CustomAction " + action + L" could not be run: " +
                                                 winsim::Utf8ToWide(run.failure));
        Send(INSTALLMESSAGE_ERROR | kIconError, Message{kDllNotRun, {1723, action, custom.target, custom.source}});
        throw Failure{};
    }
    channel_.Log(INSTALLLOGMODE_VERBOSE,
                 L"CustomAction " + action + L" returned actual error code " + std::to_wstring(run.result));
    if ((custom.type & kContinueOnReturn) != 0 || run.result == ERROR_SUCCESS ||
        run.result == ERROR_FUNCTION_NOT_CALLED)
        return;
    if (run.result == ERROR_INSTALL_USEREXIT)
        throw UserExit{};
    throw Failure{};
}

int WINAPI MsiProcessMessage(MSIHANDLE install, INSTALLMESSAGE type, MSIHANDLE record)
{
    const auto session = winsim::msi::FindHandle<winsim::msi::Install>(install);
    const auto fields = winsim::msi::FindHandle<winsim::msi::Record>(record);
    // The kinds a custom action may send: fatal exit to common data.
    const UINT kind = static_cast<UINT>(type) & kMessageKindMask;
    if (!session || !fields || kind > static_cast<UINT>(INSTALLMESSAGE_COMMONDATA))
        return -1;
    return session->session.send(static_cast<UINT>(type), MessageOf(*fields));
}

UINT WINAPI MsiGetPropertyW(MSIHANDLE install, LPCWSTR name, LPWSTR valueBuf, LPDWORD size)
{
    if (name == nullptr)
        return ERROR_INVALID_PARAMETER;
    const auto session = winsim::msi::FindHandle<winsim::msi::Install>(install);
    if (!session)
        return ERROR_INVALID_HANDLE;
    return winsim::msi::CopyOut(session->session.property(name), valueBuf, size);
}

UINT WINAPI MsiSetPropertyW(MSIHANDLE install, LPCWSTR name, LPCWSTR value)
{
    if (name == nullptr || *name == L'\0')
        return ERROR_INVALID_PARAMETER;
    const auto session = winsim::msi::FindHandle<winsim::msi::Install>(install);
    if (!session)
        return ERROR_INVALID_HANDLE;
    session->session.setProperty(name, value != nullptr ? value : L"");
    return ERROR_SUCCESS;
}
