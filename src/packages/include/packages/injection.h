// The reader of the data block that the hand-out service injects into the
// installer's signed executable.
//
// The block lies at the very end of the file, inside the last entry of the PE
// attribute-certificate table, so the Authenticode signature stays valid:
//   payload (L bytes) | magic 0x0000564B (32 bits) | L (32 bits)
// all numbers little-endian. A payload that begins with "incipiens" is an
// unfilled placeholder.
#pragma once

#include <cstdint>
#include <vector>

#include "files/file_object.h"

namespace Injection {

// What AnalyzeFile found; all 0 before the call.
struct SignatureInfo {
    uint32_t sizeFieldOffset = 0;   // file offset of the security directory's size field
    uint32_t tableSize = 0;         // the certificate table's size
    uint32_t lastEntryOffset = 0;   // file offset of the last certificate entry
    uint32_t lastEntryLength = 0;   // that entry's own length field
};

inline constexpr uint32_t kTrailerMagic = 0x0000564B;
inline constexpr char kPlaceholder[] = "incipiens";

// True when `stream` is a PE file (PE32 or PE32+) whose certificate table is
// well formed: its entries, each rounded up to a multiple of 8 bytes, end
// exactly where the directory says; `info` is filled then. False for any
// other file. Throws Common::Error 0x28B0001 when a seek or read fails
// (also when the file ends before a header that it points to).
bool AnalyzeFile(ri_file& stream, SignatureInfo& info);

// True when a filled block was found: `data` then holds its payload. False
// (data unchanged) without a trailer, for a placeholder, and for a length
// that is zero, does not fit inside the last certificate entry, or would
// reach before that entry or the start of the file: nothing outside the
// file is ever read and nothing is allocated for such a length. Call only
// after AnalyzeFile answered true, with its info. Throws 0x28B0001 when a
// seek or read fails.
bool ReadInjectedData(ri_file& stream, const SignatureInfo& info, std::vector<uint8_t>& data);

}  // namespace Injection
