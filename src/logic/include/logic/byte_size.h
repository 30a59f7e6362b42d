// Byte counts as the installer shows them to the user.
#pragma once

#include <cstdint>
#include <string>

namespace VexaInstaller {

// The magnitude in bytes below 1024, else in KB, MB, GB or TB (the largest
// unit it reaches, TB from 2^40 on), with at most two decimals that are cut,
// not rounded, and at most six significant digits; the user's decimal
// separator; a leading '-' for a negative count; the unit words from the
// catalogue ("1.5 KB", "1023 bytes").
std::wstring FormatByteSize(int64_t bytes);

}  // namespace VexaInstaller
