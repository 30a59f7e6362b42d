/*
 * Turns dotted version text into a four-part Version, formats it back and compares versions. Text
 * is split at dots, checked for one to four pieces, padded with zeros and parsed piece by piece
 * into 16-bit numbers. The string overloads of the comparisons take this same path, so they throw
 * on text that is not a version. MakeFormattedReturnCodeError stands apart: it builds a
 * return-code error from a catalogue text with one argument filled in.
 */
#include "appdetect/version.h"

#include <iterator>
#include <set>

#include "appdetect/core.h"
#include "appdetect/string_utils.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/optional.h"
#include "foundation/strings.h"
#include "foundation/token_analyzer.h"
#include "foundation/version.h"

namespace AppBackup {
namespace {

// The pieces of `text` between dots, empty ones kept; "" gives none.
std::vector<std::wstring> SplitAtDots(const std::wstring& text)
{
    std::vector<std::wstring> pieces;
    Core::ExpressionWriter writer(std::back_inserter(pieces));
    Core::AnalyzeTokens(text, Core::TokenSyntax{{L"."}, L""}, writer);
    return pieces;
}

// The number as 16 bits; a larger one throws 0x15D0034.
uint16_t NarrowTo16(uint64_t value)
{
    if (value > 0xFFFF)
        throw Common::Error(COMMON_LOCATION, kValueOutOfRange,
                            Common::Format(Common::GetMessageText(Msg::kValueOutOfRange),
                                           {std::to_wstring(value), L"8", L"2"}));
    return static_cast<uint16_t>(value);
}

// Gives null instead of an error for text that is no number or is above 65535: 70000 parses,
// NarrowTo16 throws, and the catch turns that into null. The base is fixed at 10, so leading zeros
// change nothing and 010 is 10.
Core::Optional<uint16_t> ParsePart(const std::wstring& part)
{
    uint64_t value = 0;
    if (!IsNumber(part, false) || !Common::ParseUInt64(value, part, 10))
        return {};
    try {
        return NarrowTo16(value);
    } catch (const Common::Error&) {
        return {};
    }
}

}  // namespace

bool Version::operator<(const Version& other) const
{
    const uint16_t mine[] = {Major, Minor, Build, Revision};
    const uint16_t theirs[] = {other.Major, other.Minor, other.Build, other.Revision};
    for (int i = 0; i < 4; ++i)
        if (mine[i] != theirs[i])
            return mine[i] < theirs[i];
    return false;
}

void ValidateVersionSize(const std::vector<std::wstring>& parts)
{
    if (parts.empty() || parts.size() > 4)
        throw Common::Error(COMMON_LOCATION, kApplicationBackupFailed,
                            Common::GetMessageText(Msg::kApplicationBackupFailed));
}

Version GetVersionFromStringVersion(const std::wstring& text)
{
    std::vector<std::wstring> parts = SplitAtDots(text);
    // Must come before the padding, which would turn the empty list of an empty text into 0.0.0.0.
    ValidateVersionSize(parts);
    while (parts.size() < 4)
        parts.push_back(L"0");
    parts = SplitAtDots(Common::JoinStrings(parts.begin(), parts.end(), L'.'));
    Core::Optional<Version> result;
    if (parts.size() == 4) {
        Core::Optional<uint16_t> values[4];
        bool all = true;
        for (int i = 0; i < 4; ++i) {
            values[i] = ParsePart(parts[i]);
            all = all && !values[i].IsNull();
        }
        // One bad part leaves the result null, and Get below then throws the null-value error with
        // this function as its location. So 1..2 fails here, while 1.2.3.4.5 has already failed on
        // its size with a different code.
        if (all)
            result.Set(Version{values[0].Get(), values[1].Get(), values[2].Get(), values[3].Get()});
    }
    return result.Get(COMMON_LOCATION);
}

std::wstring FormatVersion(const Version& version)
{
    return Common::Format(L"{0}.{1}.{2}.{3}",
                          {std::to_wstring(version.Major), std::to_wstring(version.Minor),
                           std::to_wstring(version.Build), std::to_wstring(version.Revision)});
}

bool IsVersionEqual(const Version& first, const Version& second)
{
    return first == second;
}

bool IsVersionLess(const Version& first, const Version& second)
{
    return first < second;
}

// The exact opposite of less, so equal versions count as "at least".
bool IsVersionAtLeast(const Version& first, const Version& second)
{
    return !(first < second);
}

bool IsVersionEqual(const std::wstring& first, const std::wstring& second)
{
    return GetVersionFromStringVersion(first) == GetVersionFromStringVersion(second);
}

bool IsVersionLess(const std::wstring& first, const std::wstring& second)
{
    return GetVersionFromStringVersion(first) < GetVersionFromStringVersion(second);
}

Common::Error MakeFormattedReturnCodeError(const Common::ErrorLocation& location, uint32_t code,
                                           const wchar_t* catalogueText, const std::wstring& argument)
{
    return Common::MakeReturnCodeError(location, code, Common::Format(catalogueText, {argument}).c_str());
}

}  // namespace AppBackup
