// Generators that speak according to what the installation does to a
// component (the component expert) or to a whole package (the
// installation-mode service).
#include "generators.h"

#include <vector>

#include "domain/component_expert.h"
#include "generator_support.h"

namespace EnterpriseInstaller {

namespace {

using namespace MsiPropertiesSupport;

// The first unit of the package that the filter accepts, or null.
SpecificationUnitPtr FirstPackageUnit(const Specification& specification, const std::shared_ptr<PropertyFilter>& filter)
{
    // Units come in catalogue order, so when several units match, the first one alone decides the
    // result and the later ones are not read.
    const Units units = FindPackageUnits(specification, filter);
    return units.empty() ? nullptr : units.front();
}

// The property only has to be present, not filled. A unit whose "settings.webServer.port" is empty
// is still found, so its callers must handle empty values themselves.
SpecificationUnitPtr FirstPackageUnitRequiring(const Specification& specification, const std::wstring& package,
                                               const char* required)
{
    auto filter = MakePackageFilter(package);
    filter->AddRequired(required);
    return FirstPackageUnit(specification, filter);
}

// Finds the unit by id within the package, so a unit with that id in another package gives null.
SpecificationUnitPtr FirstPackageUnitWithId(const Specification& specification, const std::wstring& package,
                                            const wchar_t* id)
{
    auto filter = MakePackageFilter(package);
    filter->AddEquals("id", id);
    return FirstPackageUnit(specification, filter);
}

}  // namespace

// Sorts the package's features into three lists by what the upgrade does to them, then turns the
// lists into at most two properties. ADDLOCAL and REMOVE may appear together, while REINSTALL
// stands only alone.
MsiProperties FeaturesMsiPropertiesGenerator::Generate(const std::wstring& package)
{
    auto filter = MakePackageFilter(package);
    // Units without a feature name drop out here, which also keeps the GetProperty call in the
    // loop from throwing on a missing property.
    filter->AddRequired(kMsiFeature);

    // The lists keep catalogue order and are not freed of duplicates: two units that both name
    // feature A give ADDLOCAL=A,A.
    std::vector<std::wstring> add;
    std::vector<std::wstring> remove;
    std::vector<std::wstring> reinstall;
    for (const SpecificationUnitPtr& unit : FindPackageUnits(*specification_, filter)) {
        std::wstring feature = unit->GetProperty(kMsiFeature);
        switch (expert_->GetUpgradeState(unit)) {
        case ComponentExpert::UpgradeInstall:
        case ComponentExpert::UpgradeUpdate:
            add.push_back(std::move(feature));
            break;
        case ComponentExpert::UpgradeRemove:
            remove.push_back(std::move(feature));
            break;
        // The upgrade leaves the feature as it is, and only now is the installed state asked. A
        // feature that is present goes to the reinstall list; one that is absent goes nowhere and
        // has no effect on the result.
        default:
            if (expert_->GetInstalledState(unit) == ComponentExpert::InstalledPresent)
                reinstall.push_back(std::move(feature));
            break;
        }
    }

    MsiProperties properties;
    if (!add.empty())
        properties.emplace_back(L"ADDLOCAL", JoinQuotedWide(add, L",", L""), false);
    if (!remove.empty()) {
        // Nothing stays or comes: the whole product goes.
        const bool all = add.empty() && reinstall.empty();
        // With a and b both removed the value is ALL. With a removed and b kept, b sits in the
        // reinstall list, so the value is just A. This is why kept features are collected even
        // when no REINSTALL is written.
        properties.emplace_back(L"REMOVE", all ? std::wstring(L"ALL") : JoinQuotedWide(remove, L",", L""), false);
    }
    // Kept features are reinstalled only when nothing is added or removed, as in a repair. With a
    // kept and b new, the result is ADDLOCAL=B alone.
    if (!reinstall.empty() && add.empty() && remove.empty())
        properties.emplace_back(L"REINSTALL", JoinQuotedWide(reinstall, L",", L""), false);
    return properties;
}

// Goes through all units of the package that carry a service account, not just the first, and
// appends their properties in catalogue order.
MsiProperties WinServiceMsiPropertiesGenerator::Generate(const std::wstring& package)
{
    auto filter = MakePackageFilter(package);
    filter->AddRequired("settings.serviceUser.account");

    MsiProperties properties;
    for (const SpecificationUnitPtr& unit : FindPackageUnits(*specification_, filter)) {
        // The result state counts here, not the change, so a service that merely stays installed
        // gets its properties as well. A removed one is skipped.
        if (expert_->GetResultState(unit) != ComponentExpert::ResultPresent)
            continue;
        const std::wstring account = unit->GetProperty("settings.serviceUser.account");
        // The comparison is exact. "System" with a capital letter is not the system account and
        // falls to the branch that passes a login and password.
        if (account == L"system" || account == L"new") {
            // The name of the MSI property is itself data of the unit, so two services in one
            // package can set different properties. If the unit lacks that name, GetProperty
            // throws and no list is returned.
            const std::wstring name = unit->GetProperty(account == L"system" ? "msi.property.useSystemAccount"
                                                                               : "msi.property.createNewAccount");
            properties.push_back(MsiProperty(name, L"1", false));
        } else {
            // An empty login or password is still written, as an empty value.
            const std::wstring login = unit->GetProperty("settings.serviceUser.login");
            properties.push_back(FromSetting(*unit, "settings.serviceUser.login",
                                             unit->GetProperty("msi.property.serviceUserName"), login));
            // The real password: its quotes are doubled where the command
            // line is made, and a transform must get it unchanged.
            const std::wstring password = unit->GetProperty("settings.serviceUser.password");
            // The last argument hides the password even when the database does not mark the
            // setting as hidden.
            properties.push_back(FromSetting(*unit, "settings.serviceUser.password",
                                             unit->GetProperty("msi.property.servicePassword"), password, true));
        }
    }
    return properties;
}

MsiProperties EsxMsiPropertiesGenerator::Generate(const std::wstring& package)
{
    const SpecificationUnitPtr unit = FirstPackageUnitRequiring(*specification_, package, "settings.esxServer.host");
    // Only a first installation writes these properties. An upgraded or kept component gives an
    // empty list, without even SET_ESX_SERVER=0.
    if (!unit || expert_->GetUpgradeState(unit) != ComponentExpert::UpgradeInstall)
        return {};
    // All three settings are read before any is judged. An empty one leads to SET_ESX_SERVER=0,
    // but a missing user or password is an error, since GetProperty throws.
    const std::wstring host = unit->GetProperty("settings.esxServer.host");
    const std::wstring user = unit->GetProperty("settings.esxServer.user");
    const std::wstring password = unit->GetProperty("settings.esxServer.password");
    const bool set = !host.empty() && !user.empty() && !password.empty();

    MsiProperties properties{MsiProperty(L"SET_ESX_SERVER", set ? L"1" : L"0", false)};
    if (set) {
        properties.push_back(FromSetting(*unit, "settings.esxServer.host", L"ESX_HOST", host));
        properties.push_back(FromSetting(*unit, "settings.esxServer.user", L"ESX_USER", user));
        // The real password, as for the service account.
        properties.push_back(FromSetting(*unit, "settings.esxServer.password", L"ESX_PASSWORD", password, true));
    }
    return properties;
}

MsiProperties ScanServiceMsiPropertiesGenerator::Generate(const std::wstring& package)
{
    const SpecificationUnitPtr unit = FirstPackageUnitWithId(*specification_, package, L"scanService");
    // As for ESX, an upgrade or a kept component writes nothing.
    if (!unit || expert_->GetUpgradeState(unit) != ComponentExpert::UpgradeInstall)
        return {};
    // The match is exact: "PostgreSQL" gives no properties.
    if (unit->GetProperty("settings.db") != L"postgresql")
        return {};
    MsiProperties properties;
    properties.push_back(
        FromSetting(*unit, "settings.db.instance", L"POSTGRESQL_INSTANCE", unit->GetProperty("settings.db.instance")));
    const std::wstring auth = unit->GetProperty("settings.db.auth");
    // The first colon splits the text, so a password may contain colons but a user name can't.
    // "user:pa:ss" gives the user "user" and the password "pa:ss", written as "cGE6c3M=". Without
    // a colon only the instance is passed; with ":pw" the user name is empty.
    const std::size_t colon = auth.find(L':');
    if (colon != std::wstring::npos) {
        // User name and password share one setting, so marking "settings.db.auth" as hidden hides
        // the user name too.
        properties.push_back(FromSetting(*unit, "settings.db.auth", L"POSTGRESQL_USERNAME", auth.substr(0, colon)));
        properties.push_back(FromSetting(*unit, "settings.db.auth", L"POSTGRESQL_PASSWORD_ENCODED",
                                         EncodeBase64Utf8(auth.substr(colon + 1)), true));
    }
    return properties;
}

MsiProperties WebServerMsiPropertiesGenerator::Generate(const std::wstring& package)
{
    const SpecificationUnitPtr unit = FirstPackageUnitRequiring(*specification_, package, "settings.webServer.port");
    if (!unit)
        return {};
    // Unlike the scan service, an update passes the port again. An empty port is passed as an
    // empty value.
    const int32_t state = expert_->GetUpgradeState(unit);
    if (state != ComponentExpert::UpgradeInstall && state != ComponentExpert::UpgradeUpdate)
        return {};
    return {FromSetting(*unit, "settings.webServer.port", L"WEB_SERVER_PORT",
                        unit->GetProperty("settings.webServer.port"))};
}

MsiProperties OrvanMsiPropertiesGenerator::Generate(const std::wstring& package)
{
    const SpecificationUnitPtr unit = FirstPackageUnitWithId(*specification_, package, L"managementServer");
    // Checks the final state, so these properties are also written when the component is kept
    // unchanged.
    if (!unit || expert_->GetResultState(unit) != ComponentExpert::ResultPresent)
        return {};
    if (unit->GetProperty("settings.db") != L"mssql")
        return {};
    MsiProperties properties;
    properties.push_back(
        FromSetting(*unit, "settings.db.driver", L"SQL_DRIVER", unit->GetProperty("settings.db.driver")));
    properties.push_back(
        FromSetting(*unit, "settings.db.instance", L"SQL_INSTANCE", unit->GetProperty("settings.db.instance")));
    const std::wstring auth = unit->GetProperty("settings.db.auth");
    // The service account needs no credentials. Any other value is split at its first colon, and
    // one without a colon, such as "sa", also leaves both credentials out.
    if (auth != L"service-account") {
        const std::size_t colon = auth.find(L':');
        if (colon != std::wstring::npos) {
            properties.push_back(FromSetting(*unit, "settings.db.auth", L"SQL_USER_NAME", auth.substr(0, colon)));
            properties.push_back(FromSetting(*unit, "settings.db.auth", L"SQL_PASSWORD_ENCODED",
                                             EncodeBase64Utf8(auth.substr(colon + 1)), true));
        }
    }
    // The port is required: if the setting is missing, GetProperty throws and the properties
    // gathered above are lost with it.
    properties.push_back(
        FromSetting(*unit, "settings.zmqPort", L"ORVAN_ZMQ_PORT", unit->GetProperty("settings.zmqPort")));
    return properties;
}

// The package name is ignored and the record is found by id alone, so the answer is the same for
// whichever package is asked about.
MsiProperties FileSyncShareMsiPropertiesGenerator::Generate(const std::wstring&)
{
    const SpecificationUnitPtr record = FindRecord(*specification_, L"agentForSas");
    // Checking HasProperty first makes the setting optional, as reading a missing one would throw.
    if (!record || !record->HasProperty("settings.onboardingAutoStart"))
        return {};
    const int32_t state = expert_->GetUpgradeState(record);
    if (state != ComponentExpert::UpgradeInstall && state != ComponentExpert::UpgradeUpdate)
        return {};
    if (record->GetProperty("settings.onboardingAutoStart") != L"1")
        return {};
    return {MsiProperty(L"FSS_ONBOARDING_AUTO_START", L"1", false)};
}

MsiProperties DeleteAllSettingsMsiPropertiesGenerator::Generate(const std::wstring& package)
{
    // The mode is checked before the specification is read, so partial removals end here whatever
    // the product record says.
    if (modes_->GetInstallationMode(package) != InstallationMode::Uninstall)
        return {};
    const SpecificationUnitPtr record = FindRecord(*specification_, kProductRecord);
    if (!record || !record->HasProperty("settings.deleteAllSettings"))
        return {};
    // Only the exact text "1" counts; "true" gives nothing.
    if (record->GetProperty("settings.deleteAllSettings") != L"1")
        return {};
    return {MsiProperty(L"DELETE_ALL_SETTINGS", L"1", false)};
}

MsiProperties TargetDirMsiPropertiesGenerator::Generate(const std::wstring& package)
{
    if (modes_->GetInstallationMode(package) != InstallationMode::Install)
        return {};
    const SpecificationUnitPtr record = FindRecord(*specification_, kProductRecord);
    if (!record)
        return {};
    // Unlike the delete-all setting, this one must exist once the product record does: a missing
    // value throws, while an empty one just leaves TARGETDIR out.
    const std::wstring folder = record->GetProperty("settings.targetDir");
    if (folder.empty())
        return {};
    return {FromSetting(*record, "settings.targetDir", L"TARGETDIR", folder)};
}

}  // namespace EnterpriseInstaller
