/*
 * Makes the language recorded in the machine-wide registry the current one. The value is read,
 * taken as a string and converted to UTF-8 in turn; a step that fails leaves the current language
 * alone.
 */
#include "system/installed_language.h"

#include "foundation/language_manager.h"
#include "foundation/strings.h"
#include "system/registry_tools.h"

namespace {

constexpr wchar_t kGlobalKey[] = L"SOFTWARE\\Varonel\\Global";
constexpr wchar_t kLanguageValue[] = L"language";
// Language folder names are short ("pt_BR"); anything longer is not one.
constexpr size_t kMaxLanguageBytes = 7;

}  // namespace

Common::Error Common::RegistryObtainVariable(const RegistryValue& value, std::wstring& text)
{
    return RegistryTakeValue(value, text);
}

void Common::ApplyInstalledLanguage()
{
    RegistryValue value;
    if (ReadRegistryValueByPath(HKEY_LOCAL_MACHINE, kGlobalKey, kLanguageValue, value, false))
        return;
    std::wstring text;
    if (RegistryObtainVariable(value, text))
        return;
    std::string language;
    if (!WideToUtf8(language, text.c_str(), static_cast<std::ptrdiff_t>(text.size())))
        return;
    // Counts UTF-8 bytes, not characters: "de_DE_x" has 7 and passes.
    if (language.size() <= kMaxLanguageBytes)
        GetLanguageManager().SetLanguage(language.c_str());
}
