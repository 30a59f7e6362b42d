/*
 * Turns a version text into an ExchangeVersion by its major number, and by its minor number too
 * when the major is 15. A serial number first loses everything up to its first blank and then
 * takes the same path.
 */
#include "appdetect/exchange_version.h"

#include "foundation/version.h"

namespace MsExchangeBackup {

ExchangeVersion GetExchangeVersionFromString(const std::wstring& text)
{
    const size_t dot = text.find(L'.');
    if (dot == std::wstring::npos)
        return Unknown;
    // A minor number must be followed by something: "15.1" alone is no
    // version, "15.1.2507.6" and "15.1 (Build 32507.6)" are.
    const size_t end = text.find_first_of(L" .", dot + 1);
    if (end == std::wstring::npos)
        return Unknown;
    uint64_t major = 0;
    uint64_t minor = 0;
    // In "15.1 (Build 32507.6)" dot is 2 and end is 4, so the pieces parsed are "15" and "1".
    if (!Common::ParseUInt64(major, text.substr(0, dot), 10) ||
        !Common::ParseUInt64(minor, text.substr(dot + 1, end - dot - 1), 10))
        return Unknown;
    if (major == 8)
        return Exchange2007;
    if (major == 14)
        return Exchange2010;
    if (major == 15) {
        switch (minor) {
        case 0: return Exchange2013;
        case 1: return Exchange2016;
        case 2: return Exchange2019;
        default: break;
        }
    }
    return Unknown;
}

std::wstring StripSerialNumberPrefix(const std::wstring& text)
{
    // Without a blank the result is empty, which has no dot and so ends as Unknown.
    const size_t blank = text.find(L' ');
    return blank == std::wstring::npos ? std::wstring() : text.substr(blank + 1);
}

ExchangeVersion GetExchangeVersionFromSerialNumber(const std::wstring& serialNumber)
{
    return GetExchangeVersionFromString(StripSerialNumberPrefix(serialNumber));
}

}  // namespace MsExchangeBackup
