// The user-interface language manager: the ordered list of current languages
// (folder names of the resource archive such as "de", "pt_BR"; "en" is the
// archive's root) and the callbacks that cached language-dependent data
// registers to be told about changes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Common {

using LanguageCallback = void (*)();

// The folder name of a language name: "" for null or names shorter than two
// characters, the alias folder when a known prefix begins the name ("zh_HK"
// gives "zh_TW"), otherwise the first two characters ("de_DE" gives "de").
std::string NormalizeLanguage(const char* name);

// The user's preferred Windows display languages as normalised folder names,
// most preferred first (a language Windows cannot name gives ""). When
// Windows has no list (before Vista, or a failed call), the one entry of the
// user's UI language.
std::vector<std::string> GetPreferredUILanguages();

// "ll_CC" for a Windows language id: its ISO 639 language name, '_' and its
// ISO 3166 country name ("de_DE" for 0x0407). "" when Windows does not know
// the id; only the language name when it gives no country.
std::string LanguageLocaleName(uint16_t language);

class LanguageManager {
public:
    // The start-up list: the user's preferred languages (English when there
    // are none), each followed by its alternate folder where one exists.
    LanguageManager();
    LanguageManager(const LanguageManager&) = delete;
    LanguageManager& operator=(const LanguageManager&) = delete;

    // A copy of the current list, most preferred first.
    std::vector<std::string> GetLanguages() const;

    // Makes the normalised name the only current language and runs every
    // callback, in order, under the manager's lock; no callback runs when the
    // list already is exactly that language. False (nothing changed) when the
    // name normalises to "".
    bool SetLanguage(const char* name);

    // Registers the callback unless it is registered already, and then runs it
    // once at once under the lock. A callback registered during the first run
    // of another one is placed before it, so that on later changes a callback
    // runs after those that its own first run registered. An exception from
    // that first run propagates to the caller.
    void Subscribe(LanguageCallback callback);

    // Removes every registration of the callback.
    void Unsubscribe(LanguageCallback callback);

    // Runs the callback once under the lock, as a language change runs the
    // registered ones (registered or not): for data read again for another
    // reason than the language, so that it cannot cross a change.
    void Run(LanguageCallback callback);

private:
    // Callbacks run on the thread that changes the language, while this lock
    // is held; they may read the languages and subscribe further callbacks.
    mutable std::recursive_mutex lock_;
    std::vector<std::string> languages_;
    std::vector<LanguageCallback> callbacks_;
    int firstRuns_ = 0;  // first runs of newly registered callbacks in progress
};

// The process-wide manager, created on first use. It is never destroyed, so
// code that runs during process exit may still use it.
LanguageManager& GetLanguageManager();

}  // namespace Common
