// Fuzzes the serialised error form: any bytes read back without a crash, and
// what was read back survives a second round trip unchanged (the same text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "foundation/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Common::Error error = Common::Error::Deserialize(data, static_cast<int64_t>(size));
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> block(Common::Error::Serialize(error, length));
    if (block == nullptr)
        return 0;
    const Common::Error again = Common::Error::Deserialize(block.get(), length);
    if (Common::Error::FormatText(again) != Common::Error::FormatText(error) ||
        again.GetCode() != error.GetCode())
        std::abort();
    return 0;
}
