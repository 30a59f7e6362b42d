// Registration settings for the agent's package: the record "registration"
// read by three generators.
#include "generators.h"

#include "domain/path_functions.h"
#include "generator_support.h"

namespace EnterpriseInstaller {

namespace {

using namespace MsiPropertiesSupport;

// The id of the settings record. The marker below is the same word in another role: the name of a
// property on the agent's own unit.
constexpr wchar_t kRegistrationRecord[] = L"registration";
// A unit carrying this property stands for the registering agent.
constexpr char kRegistrationMarker[] = "registration";

// Whether a selected unit of the package stands for the registering agent.
bool PackageRegisters(const SpecificationPtr& specification, const std::wstring& package)
{
    // The marker is asked for by presence, and the unit must also be selected and belong to the
    // package. Both registration generators below use this gate, so other packages get none of
    // their properties.
    auto filter = MakePackageFilter(package);
    filter->AddRequired(kRegistrationMarker);
    return specification->Any(MakeSelectedFilter(specification, filter));
}

// Tells whether the settings hold enough for their mode. "by-credentials" takes either a full
// login and password or an access token: a login alone fails, a login with an access token passes.
// "no-auth" needs nothing, and an unknown mode fails.
bool ModeNeedsMet(const std::wstring& mode, const std::wstring& login, const std::wstring& password,
                  const std::wstring& accessToken, const std::wstring& regToken, const std::wstring& refreshToken,
                  const std::wstring& clientId)
{
    if (mode == L"by-credentials")
        return (!login.empty() && !password.empty()) || !accessToken.empty();
    if (mode == L"by-token")
        return !regToken.empty();
    if (mode == L"by-refresh-token")
        return !refreshToken.empty() && !clientId.empty();
    return mode == L"no-auth";
}

}  // namespace

MsiProperties RegistrationMsiPropertiesGenerator::Generate(const std::wstring& package)
{
    if (!PackageRegisters(specification_, package))
        return {};
    const SpecificationUnitPtr record = FindRecord(*specification_, kRegistrationRecord);
    if (!record)
        return {};
    const SpecificationUnit& unit = *record;

    const std::wstring mode = unit.GetProperty("settings.mode");
    // Leaves before the address is read, so a record in another mode, such as "script", may lack
    // the settings below without causing an error.
    if (mode != L"by-credentials" && mode != L"by-token" && mode != L"by-refresh-token" && mode != L"no-auth")
        return {};
    // The two token modes register at the data-center address, the other two at the address of the
    // record itself. The chosen name is kept because FromSetting below needs the setting the value
    // came from.
    const char* addressSetting =
        (mode == L"by-token" || mode == L"by-refresh-token") ? "settings.dcAddress" : "settings.address";
    const std::wstring address = unit.GetProperty(addressSetting);
    if (address.empty())
        return {};

    // These four are read in every mode, so each must exist, even if empty: a "no-auth" record
    // without "settings.login" throws. Only the refresh-token pair goes through ReadOptional.
    const std::wstring login = unit.GetProperty("settings.login");
    const std::wstring password = unit.GetProperty("settings.password");
    const std::wstring accessToken = unit.GetProperty("settings.accessToken");
    const std::wstring regToken = unit.GetProperty("settings.regToken");
    const std::wstring refreshToken = ReadOptional(unit, "settings.refreshToken");
    const std::wstring clientId = ReadOptional(unit, "settings.clientId");
    // Checked before anything is written, so incomplete credentials give no properties at all
    // rather than an address without a way to register.
    if (!ModeNeedsMet(mode, login, password, accessToken, regToken, refreshToken, clientId))
        return {};

    MsiProperties properties;
    properties.push_back(FromSetting(unit, addressSetting, L"REGISTRATION_ADDRESS", address));
    // A registration token grants the registration as well as an access
    // token does: both are secrets and never logged.
    if (!regToken.empty()) {
        // The first complete set in this chain wins and the rest are left out, so the package
        // receives one kind of credentials. With a login, a password and an access token, only
        // REGISTRATION_TOKEN is written.
        properties.push_back(FromSetting(unit, "settings.regToken", L"REGISTRATION_TOKEN", regToken, true));
    } else if (!accessToken.empty()) {
        properties.push_back(FromSetting(unit, "settings.accessToken", L"REGISTRATION_TOKEN", accessToken, true));
    } else if (!refreshToken.empty() && !clientId.empty()) {
        properties.push_back(
            FromSetting(unit, "settings.refreshToken", L"REGISTRATION_REFRESH_TOKEN", refreshToken, true));
        // Passed as hidden too, although it is only an id: it travels with the refresh token and
        // neither works here without the other.
        properties.push_back(FromSetting(unit, "settings.clientId", L"REGISTRATION_CLIENT_ID", clientId, true));
    } else if (!login.empty() && !password.empty()) {
        properties.push_back(FromSetting(unit, "settings.login", L"REGISTRATION_LOGIN", login));
        // Encoded as Base64 of the UTF-8 text, as the property's name says, and hidden because the
        // encoding can be undone by anyone.
        properties.push_back(FromSetting(unit, "settings.password", L"REGISTRATION_PASSWORD_ENCODED",
                                         EncodeBase64Utf8(password), true));
    }

    const std::wstring tenant = ReadOptional(unit, "settings.tenant");
    if (!tenant.empty())
        properties.push_back(FromSetting(unit, "settings.tenant", L"REGISTRATION_TENANT", tenant));
    // Presence alone decides; the value of the setting is not read here.
    if (unit.HasProperty("settings.alternativeAddresses"))
        properties.emplace_back(L"REGISTRATION_REQUIRED", L"1", false);
    // At most one of the three properties is written, and another transport value writes none. The
    // pinned key is read only in its own branch, where it becomes required: if it is missing, the
    // whole call throws.
    if (unit.HasProperty("settings.transport")) {
        const std::wstring transport = unit.GetProperty("settings.transport");
        if (transport == L"https-ca-system") {
            properties.emplace_back(L"REGISTRATION_CA_SYSTEM", L"1", false);
        } else if (transport == L"https-ca-bundle") {
            properties.emplace_back(L"REGISTRATION_CA_BUNDLE", L"1", false);
        } else if (transport == L"https-pinned-public-key") {
            properties.push_back(FromSetting(unit, "settings.transport.pinnedPublicKey",
                                             L"REGISTRATION_PINNED_PUBLIC_KEY",
                                             unit.GetProperty("settings.transport.pinnedPublicKey")));
        }
    }
    const std::wstring tag = ReadOptional(unit, "settings.deploymentTag");
    if (!tag.empty())
        properties.push_back(FromSetting(unit, "settings.deploymentTag", L"REGISTRATION_DEPLOYMENT_TAG", tag));
    return properties;
}

MsiProperties ScriptRegistrationMsiPropertiesGenerator::Generate(const std::wstring& package)
{
    if (!PackageRegisters(specification_, package))
        return {};
    const SpecificationUnitPtr record = FindRecord(*specification_, kRegistrationRecord);
    if (!record)
        return {};
    const SpecificationUnit& unit = *record;
    // The counterpart of the mode test in the generator above, which does not accept "script": for
    // one record, at most one of the two returns properties.
    if (unit.GetProperty("settings.mode") != L"script")
        return {};
    // Testing for presence first makes a record without these settings give an empty list, where
    // GetProperty would throw.
    if (!unit.HasProperty("settings.script") || !unit.HasProperty("settings.scriptParams") ||
        !unit.HasProperty("settings.scriptBinary"))
        return {};
    // Only the script's name must not be empty; the binary and the parameters are passed on as
    // they are.
    const std::wstring script = unit.GetProperty("settings.script");
    if (script.empty())
        return {};

    MsiProperties properties;
    properties.push_back(FromSetting(unit, "settings.scriptBinary", L"POST_INSTALL_SCRIPT_BINARY",
                                     unit.GetProperty("settings.scriptBinary")));
    // The package gets only what GetFileName makes of the setting, while the script's content is
    // named by the binary above.
    properties.push_back(
        FromSetting(unit, "settings.script", L"POST_INSTALL_SCRIPT_FILE_NAME", GetFileName(script)));
    // The parameters may hold a password ("-Password ..."): a secret of the
    // database, masked in every log, yet the transform that carries the
    // script carries them too, as the script cannot run without them.
    MsiProperty parameters = FromSetting(unit, "settings.scriptParams", L"POST_INSTALL_SCRIPT_PARAMS",
                                         unit.GetProperty("settings.scriptParams"));
    parameters.inTransform = true;
    properties.push_back(std::move(parameters));
    return properties;
}

// Ignores the package, the selection and the mode: the record and a non-empty address are enough.
// The setting must exist once the record does, or the call throws. In the token modes the same
// address also goes out as REGISTRATION_ADDRESS.
MsiProperties DataCenterAddressMsiPropertiesGenerator::Generate(const std::wstring&)
{
    const SpecificationUnitPtr record = FindRecord(*specification_, kRegistrationRecord);
    if (!record)
        return {};
    const std::wstring address = record->GetProperty("settings.dcAddress");
    if (address.empty())
        return {};
    return {FromSetting(*record, "settings.dcAddress", L"DATACENTER_ADDRESS", address)};
}

}  // namespace EnterpriseInstaller
