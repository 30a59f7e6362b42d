/*
 * Checks the signatures of installer files before use, throwing a Common::Error on the first check
 * that fails. The caller's flags choose between two checks: that Windows accepts the file's
 * signature, and that the signer's display name equals an expected publisher. Only msi, cab and
 * exe files are looked at. Whether checks are made at all is decided once, on the first call, and
 * kept in an atomic shared by all callers.
 */
#include "packages/file_signature.h"

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <msi.h>

#include <atomic>
#include <cwctype>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/text_case.h"
#include "packages/debug_setting.h"
#include "packages/installation_files_error_codes.h"
#include "packages/maker_name.h"
#include "system/windows_version.h"

namespace {

namespace Code = EnterpriseInstaller::InstallationFilesErrorCode;

constexpr Common::FieldType kOneWide[] = {Common::FieldType::Wide};
constexpr Common::FieldSet kFilePathFields{"filePath,$module", kOneWide, 1};

// 0: not decided yet; 1: checks skipped for the run; 2: checks made.
std::atomic<int> g_skipDecision{0};

// Threads that meet an undecided state may each work out the answer; no lock is needed, as each
// stores a complete decision.
bool SkipChecks()
{
    int decision = g_skipDecision.load();
    if (decision == 0) {
        // Only the exact text "1" counts. The Windows version is asked for only when the setting
        // does not already decide.
        const bool skip = EnterpriseInstaller::ReadDebugSetting("SkipFileTrustVerification") == L"1" ||
                          InstSupp::WindowsDiscovering::IsWindowsXpOr2003();
        decision = skip ? 1 : 2;
        g_skipDecision.store(decision);
    }
    return decision == 1;
}

// The text after the last '.', lower case; empty without a '.' or when the
// '.' ends the path.
std::wstring Extension(const std::wstring& path)
{
    const size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos || dot + 1 == path.size())
        return std::wstring();
    // "Setup.MSI" gives "msi". A dot in a folder name, as in "dir.v1\file", gives "v1\file", which
    // matches none of the checked types.
    return Common::Lower(std::wstring_view(path).substr(dot + 1));
}

void VerifyTrust(const std::wstring& path)
{
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_FILE_INFO file{};
    // The API reads the structure size to tell which layout it was given, so both structures must
    // set it.
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    // This leaves state behind in data, so the closing call must get the same structure and
    // action.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = 0;
    const LONG result = ::WinVerifyTrust(nullptr, &action, &data);
    // The verification state is released whatever the answer was.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(nullptr, &action, &data);
    // Tests the answer saved from the first call; the closing call's own result is not used.
    if (result != 0) {
        const Common::FieldValue values[] = {path};
        Common::Error error(COMMON_LOCATION, Code::FileTrustFailed, Common::GetMessageText(Msg::kFileTrustVerifyFailed),
                            kFilePathFields, values, 1);
        error.AddWindowsError(result);
        throw error;
    }
}

// The location is passed in so that the error points at the check that failed, not at this helper.
Common::Error InvalidCertificate(const Common::ErrorLocation& location, const std::wstring& path)
{
    return Common::Error(location, Code::FileCertificateInvalid,
                         Common::Format(Common::GetMessageText(Msg::kFileCertificateInvalid), {path}));
}

// Frees the context on every way out, including the throws after it was obtained.
struct CertificateHolder {
    PCCERT_CONTEXT context = nullptr;
    ~CertificateHolder()
    {
        if (context != nullptr)
            ::CertFreeCertificateContext(context);
    }
};

void VerifyVaronelCertificate(const std::wstring& path, const std::wstring& publisher)
{
    CertificateHolder certificate;
    const HRESULT result = ::MsiGetFileSignatureInformationW(path.c_str(), 0, &certificate.context, nullptr, nullptr);
    if (FAILED(result) || certificate.context == nullptr) {
        Common::Error error = InvalidCertificate(COMMON_LOCATION, path);
        error.AddHResult(result);
        throw error;
    }
    // With no buffer the call returns the length including the closing null, so 1 means an empty
    // name.
    const DWORD length =
        ::CertGetNameStringW(certificate.context, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (length < 2)
        throw InvalidCertificate(COMMON_LOCATION, path);
    std::wstring name(length, L'\0');
    const DWORD written =
        ::CertGetNameStringW(certificate.context, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), length);
    // The closing null is dropped, because a wstring would count it in the comparison: for "Maker"
    // the call returns 6 and the name keeps 5 characters.
    name.resize(written > 0 ? written - 1 : 0);
    // The match is exact, including case and spaces.
    if (name != publisher)
        throw InvalidCertificate(COMMON_LOCATION, path);
}

}  // namespace

void EnterpriseInstaller::CheckFileSignature(const std::wstring& path, uint32_t flags)
{
    CheckFileSignature(path, flags, kMakerName);
}

void EnterpriseInstaller::CheckFileSignature(const std::wstring& path, uint32_t flags, const std::wstring& publisher)
{
    if (SkipChecks())
        return;
    const std::wstring extension = Extension(path);
    if (extension != L"msi" && extension != L"cab" && extension != L"exe")
        return;
    // Trust is checked first, so a file that would fail both checks is reported as
    // FileTrustFailed.
    if ((flags & kCheckFileTrust) != 0)
        VerifyTrust(path);
    // An empty publisher means the default maker name, not that any signer will do.
    if ((flags & kCheckFilePublisher) != 0)
        VerifyVaronelCertificate(path, publisher.empty() ? std::wstring(kMakerName) : publisher);
}

// Makes the next check read the setting and the Windows version again.
void EnterpriseInstaller::Detail::ResetFileTrustDecision()
{
    g_skipDecision.store(0);
}
