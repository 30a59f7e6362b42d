/*
 * Looks in the .NET Framework's setup keys for an installed version that meets a required one, and
 * turns the answer into a validator's error. FindDotNetVersion chains enumerators: subkey names,
 * those that parse as versions, those with an install flag, then the parsed versions, and takes
 * the first that is high enough. CreateDotNetVersionValidator puts that search behind a lazy
 * generator, and ValidateDotNetVersion reads its result. Absence travels as an empty optional,
 * while registry failures are thrown as Common::Error.
 */
#include "appdetect/dotnet.h"

#include <functional>
#include <string>

#include "appdetect/core.h"
#include "appdetect/path_builder.h"
#include "appdetect/registry_helpers.h"
#include "appdetect/string_utils.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "logging/log.h"
#include "system/registry_tools.h"

namespace AppBackup {
namespace {

constexpr wchar_t kNdpKey[] = L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP";

void ThrowIfError(const Common::Error& error)
{
    if (error)
        throw error;
}

// Whether root\path exists with a DWORD "Install" that is not 0; a missing
// value counts as absent, any other read failure is thrown.
bool HasInstallFlag(HKEY root, const std::wstring& path)
{
    bool exists = false;
    ThrowIfError(Common::RegistryKeyExists(root, path, exists));
    if (!exists)
        return false;
    uint32_t install = 0;
    const Common::Error error = Common::RegistryReadValue(root, path, L"Install", install, false);
    // Tested before ThrowIfError: thrown instead, one key without the value would end the whole
    // search.
    if (error.GetCode() == Common::kRegistryValueNotFound)
        return false;
    ThrowIfError(error);
    return install != 0;
}

bool StartsWithV(const std::wstring& name)
{
    return IStartsWith(name, L"v");
}

// Drops the first letter and parses the rest, so "v3.5" is read as "3.5". The name must already
// have passed StartsWithV; text that is no version throws.
Version VersionOfSubkey(std::wstring name)
{
    return GetVersionFromStringVersion(SubstringFrom(name, 1));
}

// A subkey such as "vNext" names no version: it is skipped and logged, so
// that one odd key neither hides the versions beside it nor fails the search.
bool IsVersionSubkey(const std::wstring& name)
{
    if (!StartsWithV(name))
        return false;
    try {
        // Parsed for its exception alone; the transform in FindDotNetVersion parses the name
        // again.
        VersionOfSubkey(name);
        return true;
    } catch (const Common::Error&) {
        Common::LogInfoFormat1Wide(nullptr, "The .NET Framework key '{0}' names no version and is skipped.", name);
        return false;
    }
}

class DotNetVersionValidator : public Diagnostics::Validator {
public:
    DotNetVersionValidator(const Version& required, std::shared_ptr<DotNetVersionGenerator> generator)
        : required_(required), generator_(std::move(generator))
    {
    }
    Common::Error Validate() override { return Diagnostics::ValidateDotNetVersion(required_, *generator_); }

private:
    Version required_;
    std::shared_ptr<DotNetVersionGenerator> generator_;
};

}  // namespace

Core::Optional<Version> FindDotNetVersion(const Version& required)
{
    const HKEY root = CreateLocalRegistryRootHolderFactory()->Create(Registry::LocalMachine)->GetRoot();
    bool exists = false;
    ThrowIfError(Common::RegistryKeyExists(root, kNdpKey, exists));
    if (!exists)
        return {};
    std::function<bool(const std::wstring&)> installed = [root](const std::wstring& name) {
        const std::unique_ptr<PathBuilder> subkey = CreateRegistryPathBuilder(kNdpKey)->AddChild(name);
        // Version 4 keeps its flag one level lower, in "v4\Full", while 3.5 has it on "v3.5"
        // itself, so either place counts.
        return HasInstallFlag(root, subkey->GetPath()) || HasInstallFlag(root, subkey->AddChild(L"Full")->GetPath());
    };
    // The name filter is innermost, so the install check reads no registry values for other keys
    // and the transform gets no name that throws.
    auto versions = CreateTransformingEnumerator<Version, std::wstring>(
        CreateFilteringEnumerator<std::wstring>(
            CreateFilteringEnumerator<std::wstring>(CreateRegistrySubkeysEnumerator(root, kNdpKey), &IsVersionSubkey),
            installed),
        &VersionOfSubkey);
    for (; versions->IsValid(); versions->MoveNext()) {
        const Version version = versions->GetValue();
        // The first match in key order is returned, which need not be the highest installed
        // version.
        if (IsVersionAtLeast(version, required))
            return version;
    }
    return {};
}

std::unique_ptr<Diagnostics::Validator> Diagnostics::CreateDotNetVersionValidator(const Version& required)
{
    // The lambda holds its own copy of the required version, because it runs after this call's
    // reference may be gone.
    auto generator = std::make_shared<LazyValueGenerator<Core::Optional<Version>>>(
        [required] { return FindDotNetVersion(required); });
    return std::make_unique<DotNetVersionValidator>(required, std::move(generator));
}

Common::Error Diagnostics::ValidateDotNetVersion(const Version& required, DotNetVersionGenerator& generator)
{
    // Presence is all that is tested: the generator has to have applied the requirement, which
    // serves here just for the message.
    if (generator.GetValue().IsNull())
        return MakeFormattedReturnCodeError(COMMON_LOCATION, kUnsupportedDotNetVersion,
                                            Common::GetMessageText(Msg::kUnsupportedDotNetVersion),
                                            FormatVersion(required));
    return {};
}

}  // namespace AppBackup
