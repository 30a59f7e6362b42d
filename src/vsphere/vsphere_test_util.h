// Helpers shared by the vSphere client's tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/error.h"
#include "foundation/strings.h"

namespace vsphere_test {

// The client's error for a host that is not in the inventory.
inline constexpr uint32_t kHostNotFound = 0x530021;

// The Common::Error that `action` throws; the empty error when it throws none.
inline Common::Error Thrown(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Common::Error& error) {
        return error;
    }
    return Common::Error();
}

inline std::string Utf8(const std::wstring& text)
{
    return Core::ConvertToUtf8(text);
}

// The error's whole text, every record of its chain.
inline std::string Full(const Common::Error& error)
{
    return Utf8(Common::Error::FormatText(error));
}

// Whether the error's whole text holds `part`.
inline bool Says(const Common::Error& error, const std::wstring& part)
{
    return Common::Error::GetFullText(error).find(part) != std::wstring::npos;
}

// The request with its elements written without their namespace prefix.
inline std::string Plain(std::string text)
{
    for (size_t at = text.find("ns1:"); at != std::string::npos; at = text.find("ns1:", at))
        text.erase(at, 4);
    return text;
}

}  // namespace vsphere_test
