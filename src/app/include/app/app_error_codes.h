// Error codes that the program's own front end raises (the installer's
// module 0x62, beside those of the logic).
#pragma once

#include <cstdint>

namespace VexaInstaller::ErrorCode {

inline constexpr uint32_t LogDirectoryFailed = 0x627552;  // "Failed to create directory '{0}' for the log."
inline constexpr uint32_t RebootPending = 0x627583;       // "A previous installation ... requires a system restart. ..."

}  // namespace VexaInstaller::ErrorCode
