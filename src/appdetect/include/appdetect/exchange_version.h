// Exchange releases by one small code, and the version texts that name them:
// registry values such as "15.1.2507.6" and the "serialNumber" attribute of
// an Exchange server's directory object, such as "Version 15.1 (Build
// 32507.6)".
#pragma once

#include <cstdint>
#include <string>

namespace MsExchangeBackup {

// Values below Exchange2007 mean that no Exchange was found; 1 is not used.
enum ExchangeVersion : int32_t {
    Unknown = 0,
    Exchange2007 = 2,
    Exchange2010 = 3,
    Exchange2013 = 4,
    Exchange2016 = 5,
    Exchange2019 = 6,
};

// The release of "major.minor" followed by a dot or a blank; Unknown when the
// text cannot be parsed or names no known release.
ExchangeVersion GetExchangeVersionFromString(const std::wstring& text);
// The part after the first blank; empty when there is no blank.
std::wstring StripSerialNumberPrefix(const std::wstring& text);
ExchangeVersion GetExchangeVersionFromSerialNumber(const std::wstring& serialNumber);

}  // namespace MsExchangeBackup
