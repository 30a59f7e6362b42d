// Generators that copy product-wide settings of one record each, without
// asking what happens to any component.
#include "generators.h"

#include "domain/selection.h"
#include "generator_support.h"
#include "logic/preset.h"

namespace EnterpriseInstaller {

namespace {

using namespace MsiPropertiesSupport;

// The id of the record shared by the external UI and the SHA-2 generators.
constexpr wchar_t kIntermediateSettings[] = L"intermediateSettings";
// The one product type that is passed on to the packages; other values of the preset write
// nothing.
constexpr int32_t kHomeOfficeProductType = 3;

}  // namespace

MsiProperties SuppressRebootMsiPropertiesGenerator::Generate(const std::wstring&)
{
    // The installer decides about restarts itself.
    return {MsiProperty(L"REBOOT", L"ReallySuppress", false)};
}

// Asks for the common errors unless the properties are meant for a transform or the run is silent.
// Without the record, or without its silentMode setting, the run counts as not silent and the
// property is written.
MsiProperties ExternalUIMsiPropertiesGenerator::Generate(const std::wstring&)
{
    if (forTransform_)
        return {};
    const SpecificationUnitPtr record = FindRecord(*specification_, kIntermediateSettings);
    // HasProperty has to come first, since GetProperty fails on a setting that is missing. Only
    // the exact value "1" is silent; an empty value or "0" is not.
    if (record && record->HasProperty("silentMode") && record->GetProperty("silentMode") == L"1")
        return {};
    return {MsiProperty(L"ENABLE_COMMON_ERRORS", L"1", false)};
}

// A missing product record or an empty language writes nothing, but a product record without the
// language setting is an error that reaches the caller.
MsiProperties LanguageMsiPropertiesGenerator::Generate(const std::wstring&)
{
    const SpecificationUnitPtr record = FindRecord(*specification_, kProductRecord);
    if (!record)
        return {};
    const std::wstring language = record->GetProperty("settings.language");
    if (language.empty())
        return {};
    return {FromSetting(*record, "settings.language", L"CURRENT_LANGUAGE", language)};
}

MsiProperties ProductTypeMsiPropertiesGenerator::Generate(const std::wstring&)
{
    if (preset_->GetProductType() != kHomeOfficeProductType)
        return {};
    return {MsiProperty(L"PRODUCT_TYPE", L"home_office", false)};
}

// Passes the file list on when the record is there, has the setting and is selected. The value is
// not checked for being empty.
MsiProperties RemoteInstallationMsiPropertiesGenerator::Generate(const std::wstring&)
{
    const SpecificationUnitPtr record = FindRecord(*specification_, L"remoteInstallation");
    if (!record || !record->HasProperty("exe.files"))
        return {};
    // A record that cannot be selected is not selected (rather than an error).
    const SelectionPtr selection = CreateSelection(specification_);
    // The order matters: IsSelected may be asked only once the record is known to be selectable.
    if (!selection->IsSelectable(record) || !selection->IsSelected(record))
        return {};
    return {FromSetting(*record, "exe.files", L"INSTALLER32", record->GetProperty("exe.files"))};
}

// Copies the value as it is, so an empty setting still writes an empty property; only a missing
// one writes nothing.
MsiProperties Sha2SupportMsiPropertiesGenerator::Generate(const std::wstring&)
{
    const SpecificationUnitPtr record = FindRecord(*specification_, kIntermediateSettings);
    if (!record || !record->HasProperty("skipSha2KbCheck"))
        return {};
    return {FromSetting(*record, "skipSha2KbCheck", L"SKIP_SHA2_KB_CHECK", record->GetProperty("skipSha2KbCheck"))};
}

MsiProperties ScanAgentMsiPropertiesGenerator::Generate(const std::wstring&)
{
    const SpecificationUnitPtr record = FindRecord(*specification_, L"morvath");
    if (!record)
        return {};
    // Exact comparison: "true" leaves the agent off, and then neither login nor password is read.
    if (record->GetProperty("settings.scanAgent") != L"1")
        return {};
    MsiProperties properties{MsiProperty(L"SCAN_AGENT", L"1", false)};
    // Both are read before either is tested, so a missing one fails the whole call, even if the
    // other is empty.
    const std::wstring login = record->GetProperty("settings.scanAgent.login");
    const std::wstring password = record->GetProperty("settings.scanAgent.password");
    // The login and password go out as a pair or not at all. With one of them empty, SCAN_AGENT=1
    // is still written alone.
    if (!login.empty() && !password.empty()) {
        properties.push_back(FromSetting(*record, "settings.scanAgent.login", L"SCAN_AGENT_LOGIN", login));
        // Encoded from the UTF-8 form, so "é" becomes the bytes C3 A9 and then "w6k=". Base64
        // hides nothing, hence the explicit true that marks the value hidden.
        properties.push_back(FromSetting(*record, "settings.scanAgent.password", L"SCAN_AGENT_PASSWORD_ENCODED",
                                         EncodeBase64Utf8(password), true));
    }
    return properties;
}

// This password is passed as plain text, not encoded like the one of the scan agent.
MsiProperties AntiTamperPasswordMsiPropertiesGenerator::Generate(const std::wstring&)
{
    const SpecificationUnitPtr record = FindRecord(*specification_, kProductRecord);
    if (!record)
        return {};
    const std::wstring password = record->GetProperty("settings.antiTamperPassword");
    if (password.empty())
        return {};
    // A password: never logged in clear.
    return {FromSetting(*record, "settings.antiTamperPassword", L"ANTI_TAMPER_PASSWORD", password, true)};
}

MsiProperties BrandingMsiPropertiesGenerator::Generate(const std::wstring&)
{
    const SpecificationUnitPtr record = FindRecord(*specification_, kProductRecord);
    if (!record)
        return {};
    MsiProperties properties;
    // Reduced to "1" or "0": "true" gives "0". A missing setting writes no property, which is
    // different from "0".
    if (record->HasProperty("settings.whiteLabeling"))
        properties.emplace_back(L"WHITE_LABELING", record->GetProperty("settings.whiteLabeling") == L"1" ? L"1" : L"0",
                                false);
    if (record->HasProperty("settings.brandId")) {
        const std::wstring brand = record->GetProperty("settings.brandId");
        if (!brand.empty()) {
            properties.push_back(FromSetting(*record, "settings.brandId", L"BRAND_ID", brand));
            // The product name is needed only with a non-empty brand. If it is missing then, the
            // call fails and the properties collected so far are lost with it.
            properties.push_back(FromSetting(*record, "settings.productName", L"PRODUCT_NAME",
                                             record->GetProperty("settings.productName")));
        }
    }
    return properties;
}

// With the record present, the result is exactly one property: either the path or the request to
// skip.
MsiProperties CatalogDataMigrationMsiPropertiesGenerator::Generate(const std::wstring&)
{
    const SpecificationUnitPtr record = FindRecord(*specification_, L"catalogService");
    if (!record)
        return {};
    // Only the exact "enabled" migrates; "Enabled" or an empty value skips. The path is read in
    // this branch alone, so it may be missing when migration is off.
    if (record->GetProperty("settings.migration") == L"enabled")
        return {FromSetting(*record, "settings.migration.path", L"CATALOG_DATA_MIGRATION_PATH",
                            record->GetProperty("settings.migration.path"))};
    return {MsiProperty(L"SKIP_CATALOG_DATA_MIGRATION", L"1", false)};
}

}  // namespace EnterpriseInstaller
