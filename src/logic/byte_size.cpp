#include "logic/byte_size.h"

#include <windows.h>

#include <charconv>
#include <string>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"

namespace {

struct Unit {
    uint64_t below;  // 0: no upper bound
    int shift;
    Common::MessageKey key;
};

// The user's decimal separator; "." when the locale cannot tell.
std::wstring DecimalSeparator()
{
    wchar_t buffer[8] = {};
    if (::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buffer, 8) > 1)
        return buffer;
    return L".";
}

}  // namespace

std::wstring VexaInstaller::FormatByteSize(int64_t bytes)
{
    const Unit kUnits[] = {
        {1ull << 10, 0, Msg::kByteSizeBytes},
        {1ull << 20, 10, Msg::kByteSizeKb},
        {1ull << 30, 20, Msg::kByteSizeMb},
        {1ull << 40, 30, Msg::kByteSizeGb},
        {0, 40, Msg::kByteSizeTb},
    };
    // The magnitude as unsigned, so that the smallest count has one too.
    const uint64_t magnitude = bytes < 0 ? 0 - static_cast<uint64_t>(bytes) : static_cast<uint64_t>(bytes);
    const Unit* unit = &kUnits[0];
    while (unit->below != 0 && magnitude >= unit->below)
        ++unit;
    const uint64_t whole = magnitude >> unit->shift;
    // The remainder's hundredths, cut; the remainder is below 2^40, so times
    // 100 it cannot overflow.
    const uint64_t remainder = magnitude - (whole << unit->shift);
    const uint64_t hundredths = (remainder * 100) >> unit->shift;
    double number = static_cast<double>(whole) + static_cast<double>(hundredths) / 100.0;
    if (bytes < 0)
        number = -number;
    // Formatted without the process's C locale, which other code may have
    // set; the user's separator goes in afterwards.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, number, std::chars_format::general, 6);
    const std::wstring separator = DecimalSeparator();
    std::wstring out;
    for (const char* p = text; p != result.ptr; ++p) {
        if (*p == '.')
            out += separator;
        else
            out += static_cast<wchar_t>(*p);
    }
    return out + Common::GetMessageText(unit->key);
}
