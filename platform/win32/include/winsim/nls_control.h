// Stand-in only: test controls for the machine's languages (see winsim/nls.h
// for the profile format). Module code never includes this.
#pragma once

#include <string>
#include <vector>

#include "winsim/types.h"

namespace winsim {

// What the machine profile "locale.ini" says. An empty field says nothing, so
// the environment (then en-US) decides.
struct LocaleProfile {
    std::string userLocale;                // "de-DE"
    std::string systemLocale;              // "en-US"
    std::vector<std::string> uiLanguages;  // most preferred first
};

// Replaces the profile in the current machine root (written to a temporary
// file and renamed, so a reader never sees half of it). Throws
// std::invalid_argument, writing nothing, for a locale name the stand-in does
// not know or a name holding ',' or a line break.
void WriteLocaleProfile(const LocaleProfile& profile);

// Removes the profile; the environment decides again.
void RemoveLocaleProfile();

// The LCID the stand-in gives a locale name; 0 when it does not know it.
LCID LocaleFromName(const std::string& name);

// The calling thread follows the user's locale again, as a thread that never
// called SetThreadLocale.
void ResetThreadLocale();

}  // namespace winsim
