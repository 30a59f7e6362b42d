// Fuzzes the GUID and URI texts: a GUID that reads back prints as the same
// text up to the digits' case; any bytes percent-encoded decode to themselves
// whatever the flags that keep characters other than "%"; decoding arbitrary text fails only with its error.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/error.h"
#include "foundation/guid.h"
#include "foundation/strings.h"
#include "foundation/uri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    GUID guid{};
    if (text.find('\0') == std::string::npos && Common::GuidFromString(guid, text.c_str())) {
        std::string upper = text;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (Common::GuidToString(guid) != upper)
            std::abort();
    }
    // A "%" kept as it is (kUriAllowPercent) would read as an escape.
    const uint32_t flags =
        (size > 0 ? data[0] | (static_cast<uint32_t>(data[size - 1]) << 8) : 0) & ~Common::kUriAllowPercent;
    if (Common::PercentDecode(Common::UriEncode(text, flags)) != text)
        std::abort();
    try {
        (void)Common::PercentDecode(text);
    } catch (const Common::Error&) {
    }
    try {
        (void)Common::UriDecode(Common::FromUtf8String(text));
    } catch (const Common::Error&) {
    }
    return 0;
}
