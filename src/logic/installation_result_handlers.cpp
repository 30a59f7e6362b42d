// The installation result handlers and their factory.
#include "logic/installation_result_handlers.h"

#include <windows.h>

#include <cstring>

#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logic/error_codes.h"
#include "logic/vc_runtime.h"
#include "logging/log.h"
#include "foundation/unique_handle.h"

namespace {

// Upper half of the code for a result without a meaning of its own. The lower half is the result,
// so 1603 (0x643) gives 0x02FE0643.
constexpr uint32_t kResultModule = 0x02FE0000;
constexpr int32_t kUserExit = 1602;
constexpr int32_t kRebootRequired = 3010;
constexpr int32_t kAlreadyRunning = 1618;
constexpr int32_t kInstallFailure = 1603;
constexpr int32_t kOtherVersionInstalled = 1638;
constexpr uint32_t kDiskFull = 0x02FD051B;       // the Windows Installer's error 1307
constexpr uint32_t kWriteFailed = 0x02FD06AF;    // its error 1711
constexpr uint32_t kCustomActionRunError = 0x022F000F;

// Exit codes are unsigned 32-bit numbers on Windows, so -1 is shown as 4294967295.
std::wstring Unsigned(int32_t result)
{
    return std::to_wstring(static_cast<uint32_t>(result));
}

// The language identifier of a locale name ("pt-BR"), 0 when the system
// cannot say (GetLocaleInfoEx is looked up, older systems lack it).
LANGID LanguageOf(const std::wstring& locale)
{
    using GetLocaleInfoExFunction = int(WINAPI*)(LPCWSTR, DWORD, LPWSTR, int);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr)
        return 0;
    const auto function = reinterpret_cast<GetLocaleInfoExFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "GetLocaleInfoEx")));
    if (function == nullptr)
        return 0;
    // Two UTF-16 units are the four bytes of a DWORD. The size passed below counts characters, not
    // bytes.
    wchar_t buffer[2] = {0, 0};
    // LOCALE_ILANGUAGE | LOCALE_RETURN_NUMBER: the number in the buffer's bytes.
    if (function(locale.c_str(), 0x20000001, buffer, 2) == 0)
        return 0;
    DWORD value = 0;
    // The smaller size bounds the copy, since wchar_t is not two bytes wide on each platform.
    std::memcpy(&value, buffer, sizeof(value) < sizeof(buffer) ? sizeof(value) : sizeof(buffer));
    return static_cast<LANGID>(value & 0xFFFF);
}

std::wstring SystemText(uint32_t code, DWORD language)
{
    LPWSTR buffer = nullptr;
    // The system allocates the text and stores its address in the buffer pointer, hence the cast;
    // the holder below frees it. Inserts such as %1 stay in the text because no arguments are
    // given.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                            FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                        nullptr, code, language, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    const Common::UniqueLocal<wchar_t> held(buffer);
    std::wstring text;
    if (length != 0 && held)
        text.assign(buffer, length);
    return text;
}

}  // namespace

void VexaInstaller::ExeInstallationResultHandler::OnOperationFinished(const std::wstring& name, int32_t result)
{
    // 3010, a reboot request to the MSI handler, is a failure here like each other code but 0.
    if (result == 0)
        return;
    throw Common::Error(COMMON_LOCATION, ErrorCode::PrerequisiteFailed,
                        Common::Format(failureText_, {name, Unsigned(result)}));
}

// Expects the errors of the session to have been handed to this object before the result. Results
// with a fixed meaning are sorted out first, then a kept error may explain 1603, and what remains
// gets the system's text.
void VexaInstaller::MsiInstallationResultHandler::OnOperationFinished(const std::wstring& name, int32_t result)
{
    if (result == kUserExit) {
        // A kept reason for the cancellation wins, so a run stopped for lack of disk space is
        // reported as that.
        if (!cancelError_.IsEmpty() && cancelError_.GetCode() != 0)
            throw Common::Error(cancelError_);
        throw Common::Error(COMMON_LOCATION, ErrorCode::Cancelled, Common::GetMessageText(Msg::kOperationCanceled));
    }
    if (result == kRebootRequired)
        throw Common::Error(COMMON_LOCATION, ErrorCode::RebootRequired,
                            Common::GetMessageText(Msg::kInstallerRebootRequired));
    if (result == kAlreadyRunning)
        throw Common::Error(COMMON_LOCATION, ErrorCode::AnotherInstallationInProgress,
                            Common::GetMessageText(Msg::kAnotherInstallationInProgress));
    // A kept error counts only together with 1603; after result 0 it is ignored.
    if (result == kInstallFailure && !runError_.IsEmpty() && runError_.GetCode() != 0) {
        const uint32_t code = runError_.GetCode();
        if (code == kDiskFull || code == kWriteFailed)
            throw Common::Error(COMMON_LOCATION, ErrorCode::InsufficientDiskSpace, runError_.GetDescription());
        if (code == kCustomActionRunError)
            throw Common::Error(COMMON_LOCATION, ErrorCode::MsiRunError, runError_.GetDescription());
        throw Common::Error(runError_);
    }
    if (result == 0)
        return;
    // 1641 has a system text, while 0x7ABC (31420) has none and falls back to the failure text
    // with name and number.
    std::wstring text = GetSystemErrorText(static_cast<uint32_t>(result));
    if (text.empty())
        text = Common::Format(failureText_, {name, Unsigned(result)});
    // The mask keeps a large result from spilling into the upper half of the code.
    throw Common::Error(COMMON_LOCATION, kResultModule | (static_cast<uint32_t>(result) & 0xFFFF), text);
}

void VexaInstaller::VcRedistInstallationResultHandler::OnOperationFinished(const std::wstring& name, int32_t result)
{
    // Neither 0 nor 1638, another version being installed, is taken as proof: for both, the
    // Universal C Runtime itself is looked for below.
    if (result != 0 && result != kOtherVersionInstalled) {
        MsiInstallationResultHandler::OnOperationFinished(name, result);
        return;
    }
    try {
        if (IsUniversalCrtInstalled())
            return;
    } catch (const Common::Error& error) {
        // A check that fails is logged and then counts as not installed, so the caller gets
        // VcRedistIncomplete.
        Common::LogInfoError(nullptr, error);
    }
    throw Common::Error(COMMON_LOCATION, ErrorCode::VcRedistIncomplete, Common::GetMessageText(Msg::kVcRedistIncomplete));
}

// Stores functions, not handlers: a handler keeps the errors of its run, so each Create call needs
// a new one. The texts are fetched at that moment too.
VexaInstaller::InstallationResultHandlersFactory::InstallationResultHandlersFactory()
{
    makers_[L"MSI_INSTALL"] = [] {
        return std::make_shared<MsiInstallationResultHandler>(Common::GetMessageText(Msg::kResultInstallFailed));
    };
    makers_[L"MSI_UNINSTALL"] = [] {
        return std::make_shared<MsiInstallationResultHandler>(Common::GetMessageText(Msg::kResultUninstallFailed));
    };
    makers_[L"VC_REDIST_INSTALL"] = [] {
        return std::make_shared<VcRedistInstallationResultHandler>(
            Common::GetMessageText(Msg::kResultVcRedistInstallFailed));
    };
    makers_[L"EXE_PREREQUISITES_INSTALL"] = [] {
        return std::make_shared<ExeInstallationResultHandler>(Common::GetMessageText(Msg::kResultInstallFailed));
    };
}

std::shared_ptr<VexaInstaller::InstallationResultHandler> VexaInstaller::InstallationResultHandlersFactory::Create(
    const std::wstring& name) const
{
    const auto found = makers_.find(name);
    // An unknown name gives null, which the caller has to check for.
    if (found == makers_.end())
        return nullptr;
    return found->second();
}

// Tries the language of the message catalogue first, then the user's default. An empty result
// tells the caller that the system has no text for the code.
std::wstring VexaInstaller::GetSystemErrorText(uint32_t code)
{
    std::wstring locale;
    for (char c : Common::GetCatalogueLanguage())
        locale += static_cast<wchar_t>(static_cast<unsigned char>(c));
    // Windows locale names use a hyphen, so pt_BR becomes pt-BR.
    if (const size_t underscore = locale.find(L'_'); underscore != std::wstring::npos)
        locale[underscore] = L'-';
    std::wstring text = SystemText(code, LanguageOf(locale));
    if (text.empty())
        text = SystemText(code, 0x400);  // LANG_USER_DEFAULT
    const size_t end = text.find_last_not_of(L"\r\n");
    if (end != std::wstring::npos)
        text.erase(end + 1);
    return text;
}
