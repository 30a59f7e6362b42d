// Product versions of four 16-bit parts, their text form and comparisons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/location.h"

namespace AppBackup {

struct Version {
    uint16_t Major = 0;
    uint16_t Minor = 0;
    uint16_t Build = 0;
    uint16_t Revision = 0;

    bool operator==(const Version& other) const = default;
    // Lexicographic over the four parts.
    bool operator<(const Version& other) const;
};

// "4" gives 4.0.0.0, "2.0.50727" gives 2.0.50727.0. No part or more than
// four throws 0x15D0002; a part that is not one or more decimal digits of at
// most 65535 throws 0xAC0001 "The optional value is null.".
Version GetVersionFromStringVersion(const std::wstring& text);
// Throws 0x15D0002 for no part or more than four.
void ValidateVersionSize(const std::vector<std::wstring>& parts);
// "{0}.{1}.{2}.{3}".
std::wstring FormatVersion(const Version& version);

bool IsVersionEqual(const Version& first, const Version& second);
bool IsVersionLess(const Version& first, const Version& second);
bool IsVersionAtLeast(const Version& first, const Version& second);
// The same over texts, each parsed first (a text that does not parse throws).
bool IsVersionEqual(const std::wstring& first, const std::wstring& second);
bool IsVersionLess(const std::wstring& first, const std::wstring& second);

// A return-code error (Common::MakeReturnCodeError) whose text is
// `catalogueText` with {0} replaced by `argument`.
Common::Error MakeFormattedReturnCodeError(const Common::ErrorLocation& location, uint32_t code,
                                           const wchar_t* catalogueText, const std::wstring& argument);

}  // namespace AppBackup
