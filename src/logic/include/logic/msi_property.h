// Windows Installer properties as the installer hands them to a package: the
// record, its command-line text, the value encodings the generators use and
// the interface every property generator implements.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace EnterpriseInstaller {

// One property: the value exactly as the Windows Installer is to receive it.
// `hidden` changes what is logged (the command line gets the real value) and
// keeps the property out of a generated transform, unless `inTransform` says
// the transform cannot do without it (the parameters of the registration
// script that the transform itself carries).
struct MsiProperty {
    MsiProperty(std::wstring name, std::wstring value, bool hidden, bool inTransform = false)
        : name(std::move(name)), value(std::move(value)), hidden(hidden), inTransform(inTransform)
    {
    }

    std::wstring name;
    std::wstring value;
    bool hidden;
    bool inTransform;

    bool operator==(const MsiProperty&) const = default;
};

using MsiProperties = std::vector<MsiProperty>;

// Turns part of the installation settings into properties for one package
// (its file name as the units' "msi.package" gives it). Generate writes
// nothing back and may be called any number of times.
class MsiPropertiesGenerator {
public:
    virtual ~MsiPropertiesGenerator() = default;
    virtual MsiProperties Generate(const std::wstring& package) = 0;
};

using MsiPropertiesGeneratorPtr = std::shared_ptr<MsiPropertiesGenerator>;

// Every double quote doubled, each exactly once (two quotes become four).
std::wstring EscapeMsiPropertyValue(const std::wstring& value);

// NAME="value". This is the one place where a value takes its command-line
// form, so it doubles every quote of the value: no value, whatever its
// source, can close its quotes and add or change another property. The
// Windows Installer reads the doubled quote back as one.
std::wstring FormatMsiProperty(const std::wstring& name, const std::wstring& value);

// The properties in list order in FormatMsiProperty's form, separated by one
// blank; an empty list gives an empty text.
std::wstring FormatMsiCommandLine(const MsiProperties& properties);

// The text of the log record of one property: "name: '{0}', value: '{1}'."
// with "*****" for a hidden value.
std::wstring FormatMsiPropertyForLog(const MsiProperty& property);

// Base64 (standard alphabet, "=" padding, no line breaks) of the value's
// UTF-8 bytes; throws the UTF-8 conversion's Common::Error on a lone
// surrogate. An empty value gives an empty text.
std::wstring EncodeBase64Utf8(const std::wstring& value);

// quote item quote, then for each further item: separator quote item quote.
// Neither items nor quote are escaped; an empty range gives an empty text.
template <class Iterator>
std::wstring JoinQuotedRange(Iterator first, Iterator last, const std::wstring& separator, const std::wstring& quote)
{
    std::wstring result;
    for (Iterator item = first; item != last; ++item) {
        if (item != first)
            result += separator;
        result += quote;
        result += *item;
        result += quote;
    }
    return result;
}

std::wstring JoinQuotedWide(const std::vector<std::wstring>& items, const std::wstring& separator,
                            const std::wstring& quote);

}  // namespace EnterpriseInstaller
