// One UTF-8 encoder for the modules that write text byte by byte.
#pragma once

#include <cstdint>
#include <string>

namespace Common {

// Appends the UTF-8 form of the code point `value` (at most 0x10FFFF).
void AppendUtf8(std::string& out, uint32_t value);

}  // namespace Common
