#include "foundation/language_manager.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace {

struct Alias {
    const char* prefix;
    const char* folder;
};

// Tried in this order; the first prefix that begins the name wins.
constexpr Alias kAliases[] = {
    {"zh_TW", "zh_TW"}, {"zh_HK", "zh_TW"}, {"zh_MO", "zh_TW"}, {"zh_Hant", "zh_TW"},
    {"en_UK", "en_GB"}, {"es_MX", "es_MX"}, {"pt_BR", "pt_BR"}, {"en_GB", "en_GB"},
};

// A folder that serves a language as well, searched right after it.
constexpr Alias kAlternates[] = {
    {"zh_TW", "zh"},
    {"es", "es_ES"},
    {"pt_BR", "pt"},
};

using GetUserPreferredUILanguagesFunction = BOOL(WINAPI*)(DWORD, PULONG, PZZWSTR, PULONG);

// Windows before Vista lacks the function: it is looked up once, by name.
GetUserPreferredUILanguagesFunction PreferredLanguagesFunction()
{
    static const GetUserPreferredUILanguagesFunction function = []() -> GetUserPreferredUILanguagesFunction {
        const HMODULE kernel32 = ::GetModuleHandleA("kernel32.dll");
        if (kernel32 == nullptr)
            return nullptr;
        // Through void(*)(), the generic function pointer type.
        return reinterpret_cast<GetUserPreferredUILanguagesFunction>(
            reinterpret_cast<void (*)()>(::GetProcAddress(kernel32, "GetUserPreferredUILanguages")));
    }();
    return function;
}

// The preferred languages' ids, most preferred first; empty when Windows
// cannot tell.
std::vector<LANGID> PreferredLanguageIds()
{
    const GetUserPreferredUILanguagesFunction function = PreferredLanguagesFunction();
    if (function == nullptr)
        return {};
    ULONG count = 0;
    ULONG size = 0;
    if (!function(MUI_LANGUAGE_ID, &count, nullptr, &size) || size == 0)
        return {};
    // One unit more than Windows asks for, always NUL, bounds the walk below.
    std::vector<WCHAR> buffer(static_cast<std::size_t>(size) + 1, L'\0');
    if (!function(MUI_LANGUAGE_ID, &count, buffer.data(), &size))
        return {};
    std::vector<LANGID> ids;
    for (const WCHAR* entry = buffer.data(); *entry != L'\0'; entry += std::wcslen(entry) + 1)
        ids.push_back(static_cast<LANGID>(std::wcstoul(entry, nullptr, 16)));
    return ids;
}

// The start-up list's source, as folder names.
std::vector<std::string> PreferredLanguagesAtStartup()
{
    return Common::GetPreferredUILanguages();
}

void AppendOnce(std::vector<std::string>& list, const std::string& language)
{
    if (std::find(list.begin(), list.end(), language) == list.end())
        list.push_back(language);
}

}  // namespace

std::string Common::LanguageLocaleName(uint16_t language)
{
    // Both names go into one buffer, the country after a '_' that replaces
    // the language name's terminator.
    char buffer[20] = {};
    const int languageLength = ::GetLocaleInfoA(language, LOCALE_SISO639LANGNAME, buffer, sizeof(buffer));
    if (languageLength <= 0)
        return {};
    const std::string languageName(buffer, static_cast<std::size_t>(languageLength - 1));
    // A country needs room for at least one character and its terminator.
    if (static_cast<std::size_t>(languageLength) + 2 > sizeof(buffer))
        return languageName;
    buffer[languageLength - 1] = '_';
    const int countryLength = ::GetLocaleInfoA(language, LOCALE_SISO3166CTRYNAME, buffer + languageLength,
                                               static_cast<int>(sizeof(buffer)) - languageLength);
    if (countryLength <= 0)
        return languageName;
    return std::string(buffer, static_cast<std::size_t>(languageLength + countryLength - 1));
}

std::vector<std::string> Common::GetPreferredUILanguages()
{
    std::vector<std::string> languages;
    for (const LANGID id : PreferredLanguageIds())
        languages.push_back(NormalizeLanguage(LanguageLocaleName(id).c_str()));
    if (languages.empty())
        languages.push_back(NormalizeLanguage(LanguageLocaleName(::GetUserDefaultUILanguage()).c_str()));
    return languages;
}

std::string Common::NormalizeLanguage(const char* name)
{
    if (name == nullptr)
        return {};
    const std::size_t length = std::strlen(name);
    if (length < 2)
        return {};
    for (const Alias& alias : kAliases) {
        const std::size_t prefixLength = std::strlen(alias.prefix);
        if (length >= prefixLength && std::strncmp(name, alias.prefix, prefixLength) == 0)
            return alias.folder;
    }
    return std::string(name, 2);
}

Common::LanguageManager::LanguageManager()
{
    std::vector<std::string> preferred = PreferredLanguagesAtStartup();
    const bool anyLanguage =
        std::any_of(preferred.begin(), preferred.end(), [](const std::string& l) { return !l.empty(); });
    if (!anyLanguage)
        preferred = {"en"};
    for (const std::string& language : preferred) {
        AppendOnce(languages_, language);
        for (const Alias& alternate : kAlternates) {
            if (language == alternate.prefix)
                AppendOnce(languages_, alternate.folder);
        }
    }
}

std::vector<std::string> Common::LanguageManager::GetLanguages() const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return languages_;
}

bool Common::LanguageManager::SetLanguage(const char* name)
{
    const std::string language = NormalizeLanguage(name);
    if (language.empty())
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (languages_.size() == 1 && languages_[0] == language)
        return true;
    languages_ = {language};
    // A callback may subscribe others while it runs; walk a copy.
    const std::vector<LanguageCallback> callbacks = callbacks_;
    for (const LanguageCallback callback : callbacks)
        callback();
    return true;
}

void Common::LanguageManager::Subscribe(LanguageCallback callback)
{
    if (callback == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (std::find(callbacks_.begin(), callbacks_.end(), callback) != callbacks_.end())
        return;
    // Callbacks in their first run sit at the end of the list, the innermost
    // one first; a new one goes before all of them.
    const std::size_t inFirstRun = std::min<std::size_t>(static_cast<std::size_t>(firstRuns_), callbacks_.size());
    callbacks_.insert(callbacks_.end() - static_cast<std::ptrdiff_t>(inFirstRun), callback);
    ++firstRuns_;
    try {
        callback();
    } catch (...) {
        --firstRuns_;
        throw;
    }
    --firstRuns_;
}

void Common::LanguageManager::Unsubscribe(LanguageCallback callback)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), callback), callbacks_.end());
}

void Common::LanguageManager::Run(LanguageCallback callback)
{
    if (callback == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    callback();
}

Common::LanguageManager& Common::GetLanguageManager()
{
    static LanguageManager* const manager = new LanguageManager();
    return *manager;
}
