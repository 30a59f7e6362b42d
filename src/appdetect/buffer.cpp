/*
 * Implements byte buffers whose size must fit in 32 bits, regions within them and the conversion
 * of their bytes to wide text. A broken precondition ends in an exception before any byte is read.
 */
#include "appdetect/buffer.h"

#include <cstring>

#include "appdetect/api_utils.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"

namespace AppBackup {

UninitializedBuffer::UninitializedBuffer(uint64_t size) : size_(size)
{
    if (size > 0xFFFFFFFFull)
        throw Common::Error(COMMON_LOCATION, kValueOutOfRange,
                            Common::Format(Common::GetMessageText(Msg::kValueOutOfRange),
                                           {std::to_wstring(size), L"8", L"4"}));
    // The range check above keeps this cast from losing bits where size_t has 32.
    data_.reset(new uint8_t[static_cast<size_t>(size) + (size == 0 ? 1 : 0)]);
}

BufferRegion::BufferRegion(ObjectHolder<Buffer> source, uint64_t start, uint64_t size)
    : Source(std::move(source)), StartPosition(start), Size(size)
{
    // Has to come first, as it keeps the subtraction in the next check from going below zero. The
    // parameter is already moved from, so the member is read.
    APPBACKUP_CHECK(StartPosition <= Source->GetDataSize());
    APPBACKUP_CHECK(Size <= (Source->GetDataSize() - StartPosition));
}

std::wstring BytesAsWideString(Buffer& buffer)
{
    // Elements of the system's wide character (two bytes on Windows).
    using ValueType = wchar_t;
    const uint64_t size = buffer.GetDataSize();
    APPBACKUP_CHECK(!(size % sizeof(ValueType)));
    std::wstring text(static_cast<size_t>(size / sizeof(ValueType)), L'\0');
    const uint8_t* data = buffer.GetData();
    for (size_t i = 0; i < text.size(); ++i) {
        ValueType unit;
        // Copied as bytes, since the data need not be aligned for wchar_t.
        std::memcpy(&unit, data + i * sizeof unit, sizeof unit);
        text[i] = static_cast<wchar_t>(unit);
    }
    return text;
}


}  // namespace AppBackup
