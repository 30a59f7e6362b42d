#include "packages/injection.h"

#include <cstring>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "packages/installation_files_error_codes.h"

namespace {

constexpr uint16_t kDosSignature = 0x5A4D;
constexpr uint32_t kPeSignature = 0x00004550;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kTrailerSize = 8;

// Each step has a location of its own, so the error names the failing one.
[[noreturn]] void ThrowReadFailed(const Common::ErrorLocation& location, ri_file& stream)
{
    Common::Error error(location, Injection::ErrorCode::ReadFailed,
                        Common::GetMessageText(Msg::kInjectionReadFailed));
    if (stream.has_error())
        error.SetCause(stream.TakeError());
    throw error;
}

void SeekTo(ri_file& stream, uint64_t position, const Common::ErrorLocation& location)
{
    stream.Seek(static_cast<int64_t>(position));
    if (stream.has_error())
        ThrowReadFailed(location, stream);
}

// The exact read: a file that ends first is a failed read too.
void ReadExact(ri_file& stream, void* buffer, uint32_t size, const Common::ErrorLocation& location)
{
    stream.Read(buffer, size);
    if (stream.has_error())
        ThrowReadFailed(location, stream);
}

uint16_t Read16(ri_file& stream, const Common::ErrorLocation& location)
{
    uint8_t bytes[2];
    ReadExact(stream, bytes, sizeof bytes, location);
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint32_t Read32(ri_file& stream, const Common::ErrorLocation& location)
{
    uint8_t bytes[4];
    ReadExact(stream, bytes, sizeof bytes, location);
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

bool Injection::AnalyzeFile(ri_file& stream, SignatureInfo& info)
{
    SeekTo(stream, 0, COMMON_LOCATION);
    if (Read16(stream, COMMON_LOCATION) != kDosSignature)
        return false;
    SeekTo(stream, 0x3C, COMMON_LOCATION);
    const uint64_t peOffset = Read32(stream, COMMON_LOCATION);
    SeekTo(stream, peOffset, COMMON_LOCATION);
    if (Read32(stream, COMMON_LOCATION) != kPeSignature)
        return false;
    SeekTo(stream, peOffset + 24, COMMON_LOCATION);
    const uint16_t magic = Read16(stream, COMMON_LOCATION);
    uint64_t directory = 0;
    if (magic == kPe32Magic)
        directory = peOffset + 152;
    else if (magic == kPe32PlusMagic)
        directory = peOffset + 168;
    else
        return false;
    SeekTo(stream, directory, COMMON_LOCATION);
    const uint32_t tableOffset = Read32(stream, COMMON_LOCATION);
    const uint32_t tableSize = Read32(stream, COMMON_LOCATION);
    if (tableOffset == 0 || tableSize == 0)
        return false;
    SignatureInfo found;
    found.sizeFieldOffset = static_cast<uint32_t>(directory + 4);
    found.tableSize = tableSize;

    // 64-bit arithmetic: offsets near the 32-bit limit must not wrap round
    // into an endless walk.
    const uint64_t tableEnd = static_cast<uint64_t>(tableOffset) + tableSize;
    uint64_t position = tableOffset;
    for (;;) {
        SeekTo(stream, position, COMMON_LOCATION);
        const uint32_t length = Read32(stream, COMMON_LOCATION);
        if (length == 0)
            return false;
        const uint64_t next = position + ((static_cast<uint64_t>(length) + 7) & ~static_cast<uint64_t>(7));
        if (next == tableEnd) {
            found.lastEntryOffset = static_cast<uint32_t>(position);
            found.lastEntryLength = length;
            info = found;
            return true;
        }
        if (next > tableEnd)
            return false;
        position = next;
    }
}

bool Injection::ReadInjectedData(ri_file& stream, const SignatureInfo& info, std::vector<uint8_t>& data)
{
    stream.SeekEnd(-static_cast<int64_t>(kTrailerSize));
    if (stream.has_error())
        ThrowReadFailed(COMMON_LOCATION, stream);
    const uint64_t trailerStart = stream.SeekRel(0);
    if (stream.has_error())
        ThrowReadFailed(COMMON_LOCATION, stream);
    if (Read32(stream, COMMON_LOCATION) != kTrailerMagic)
        return false;
    const uint64_t length = Read32(stream, COMMON_LOCATION);
    // The block must be smaller than the last certificate entry (strictly:
    // the entry holds the signature too); where the entry ends is not
    // checked, the block is read from the end of the file. A zero length is
    // no block, and one that reaches before the start of the file is never
    // read.
    if (length == 0 || length + kTrailerSize >= info.lastEntryLength || length > trailerStart)
        return false;
    const uint64_t payloadStart = trailerStart - length;

    constexpr uint32_t kPlaceholderLength = sizeof kPlaceholder - 1;
    if (length >= kPlaceholderLength) {
        char head[kPlaceholderLength];
        SeekTo(stream, payloadStart, COMMON_LOCATION);
        ReadExact(stream, head, kPlaceholderLength, COMMON_LOCATION);
        if (std::memcmp(head, kPlaceholder, kPlaceholderLength) == 0)
            return false;
    }
    std::vector<uint8_t> payload(static_cast<size_t>(length));
    SeekTo(stream, payloadStart, COMMON_LOCATION);
    ReadExact(stream, payload.data(), static_cast<uint32_t>(length), COMMON_LOCATION);
    data = std::move(payload);
    return true;
}
