/*
 * Turns MSI properties into text for two readers: a command line, which gets real values in
 * NAME="value" form, and the log, where hidden values are masked. It also offers Base64 and
 * quoted-list helpers.
 */
#include "logic/msi_property.h"

#include "foundation/base64.h"
#include "foundation/strings.h"

namespace EnterpriseInstaller {

std::wstring EscapeMsiPropertyValue(const std::wstring& value)
{
    std::wstring result;
    result.reserve(value.size());
    for (wchar_t c : value) {
        result.push_back(c);
        // Doubling keeps a quote from ending the quoted value early: a"b becomes a""b.
        if (c == L'"')
            result.push_back(L'"');
    }
    return result;
}

std::wstring FormatMsiProperty(const std::wstring& name, const std::wstring& value)
{
    return name + L"=\"" + EscapeMsiPropertyValue(value) + L"\"";
}

std::wstring FormatMsiCommandLine(const MsiProperties& properties)
{
    std::wstring line;
    for (std::size_t i = 0; i < properties.size(); ++i) {
        if (i != 0)
            line.push_back(L' ');
        line += FormatMsiProperty(properties[i].name, properties[i].value);
    }
    return line;
}

std::wstring FormatMsiPropertyForLog(const MsiProperty& property)
{
    // The mask has a fixed length, so it does not reveal how long the hidden value is.
    return Common::Format(L"name: '{0}', value: '{1}'.",
                          {property.name, property.hidden ? std::wstring(L"*****") : property.value});
}

std::wstring EncodeBase64Utf8(const std::wstring& value)
{
    if (value.empty())
        return std::wstring();
    const std::string base64 = Common::EncodeBase64(Core::ConvertToUtf8(value));
    // Base64 text is plain ASCII, so widening it char by char loses nothing.
    return std::wstring(base64.begin(), base64.end());
}

std::wstring JoinQuotedWide(const std::vector<std::wstring>& items, const std::wstring& separator,
                            const std::wstring& quote)
{
    return JoinQuotedRange(items.begin(), items.end(), separator, quote);
}

}  // namespace EnterpriseInstaller
