/*
 * Extracts certificates from the installer's resources into a temporary folder and gives their
 * place as a UTF-8 path. The constructor settles the folder first and then extracts either one
 * bundle or the files listed in the XML resource. The folder belongs to the object, so paths from
 * GetPath hold only while it lives.
 */
#include "packages/temporary_certificate_storage.h"

#include <windows.h>

#include "foundation/strings.h"
#include "xml/xml_resource.h"

namespace {

constexpr wchar_t kBundle[] = L"cert_bundle.pem";

bool SurvivesUtf8(const std::wstring& path)
{
    std::string narrow;
    // A successful conversion is not enough: the text must also come back identical.
    if (!Common::WideToUtf8(narrow, path.c_str(), static_cast<std::ptrdiff_t>(path.size())))
        return false;
    return Common::FromUtf8String(narrow) == path;
}

std::wstring SystemDirectory()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH + 1);
    // A length above MAX_PATH is the size needed, not a result.
    return length > 0 && length <= MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

}  // namespace

EnterpriseInstaller::TemporaryCertificateStorage::TemporaryCertificateStorage(bool separateFiles)
    : separateFiles_(separateFiles), folder_(std::make_unique<TemporaryResources>())
{
    // The HTTPS layer takes the path as UTF-8.
    if (!SurvivesUtf8(folder_->GetPath()))
        folder_ = std::make_unique<TemporaryResources>(SystemDirectory());
    if (!separateFiles_) {
        folder_->Extract(kBundle);
        return;
    }
    const wchar_t* countText = Common::GetXmlResourceString("number_of_certificates");
    // A missing count reads as zero, so nothing is extracted.
    const unsigned long count = countText != nullptr ? std::wcstoul(countText, nullptr, 10) : 0;
    for (unsigned long i = 1; i <= count; ++i) {
        const std::string key = "certificate_" + std::to_string(i) + "_name";
        const wchar_t* entry = Common::GetXmlResourceString(key.c_str());
        folder_->Extract(entry != nullptr ? entry : L"");
    }
}

// Gives the bundle's file path, or the folder with its trailing separator.
std::string EnterpriseInstaller::TemporaryCertificateStorage::GetPath() const
{
    std::wstring path = folder_->GetPath();
    if (!separateFiles_)
        path += kBundle;
    std::string narrow;
    Common::WideToUtf8(narrow, path.c_str(), static_cast<std::ptrdiff_t>(path.size()));
    return narrow;
}
