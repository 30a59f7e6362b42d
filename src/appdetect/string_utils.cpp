/*
 * Provides small text helpers: case-blind comparison, a check for whole numbers, joining and
 * cutting of host names, and two escapings. They keep no state and build new strings, leaving
 * their arguments unchanged. IEquals and IStartsWith depend on ToUpper, so they throw when that
 * conversion fails.
 */
#include "appdetect/string_utils.h"

#include "appdetect/core.h"
#include "foundation/command_line.h"
#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"

namespace AppBackup {
namespace {

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\f' || c == L'\v';
}

bool IsDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

}  // namespace

std::wstring ToUpper(const std::wstring& text)
{
    std::wstring result = text;
    if (!Common::ToUpperInPlace(result))
        throw Common::Error(COMMON_LOCATION, kApplicationBackupFailed,
                            Common::GetMessageText(Msg::kApplicationBackupFailed));
    return result;
}

bool IEquals(const std::wstring& first, const std::wstring& second)
{
    return ToUpper(first) == ToUpper(second);
}

bool IStartsWith(const std::wstring& text, const std::wstring& prefix)
{
    return ToUpper(text).compare(0, prefix.size(), ToUpper(prefix)) == 0 && text.size() >= prefix.size();
}

// Accepts one optional sign and at least one digit; the value is never computed, so overflow does
// not matter. With allowBlanks, blanks may stand only at the two ends: "1 2" fails because the
// scan stops with the 2 still unread.
bool IsNumber(const std::wstring& text, bool allowBlanks)
{
    if (text.empty())
        return false;
    size_t position = 0;
    const size_t end = text.size();
    if (allowBlanks) {
        while (position < end && IsBlank(text[position]))
            ++position;
        if (position == end)
            return false;
    }
    // position is below end here: the text is not empty, and a text of blanks alone has already
    // returned.
    if (text[position] == L'+' || text[position] == L'-')
        ++position;
    if (position == end)
        return false;
    const size_t digits = position;
    while (position < end && IsDigit(text[position]))
        ++position;
    if (position == digits)
        return false;
    if (allowBlanks)
        while (position < end && IsBlank(text[position]))
            ++position;
    return position == end;
}

std::wstring SubstringFrom(const std::wstring& text, size_t index)
{
    // substr would throw for an index past the end, so that case gives an empty string instead.
    return index >= text.size() ? std::wstring() : text.substr(index);
}

std::wstring MakeQualifiedName(const std::wstring& host, const std::wstring& domain)
{
    if (domain.empty())
        return host;
    if (domain[0] == L'.')
        return host + domain;
    return host + L"." + domain;
}

std::wstring GetDomainPart(const std::wstring& name)
{
    const size_t dot = name.find(L'.');
    return dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
}

std::wstring EscapeSlashes(const std::wstring& text)
{
    std::wstring result;
    result.reserve(text.size() * 2);
    for (wchar_t c : text) {
        if (c == L'/')
            result.push_back(L'\\');
        result.push_back(c);
    }
    return result;
}

std::wstring EscapeLdapFilterValue(const std::wstring& text)
{
    // The null character is listed because the loop runs over the whole string, including nulls
    // inside it.
    static const wchar_t kSpecials[] = {L'\0', L'*', L'(', L')', L'\\'};
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring result;
    result.reserve(text.size() * 3);
    for (wchar_t c : text) {
        bool special = false;
        for (wchar_t s : kSpecials)
            if (c == s) {
                special = true;
                break;
            }
        if (!special) {
            result.push_back(c);
            continue;
        }
        // The five specials all lie below 0x80, so the low byte holds the whole character: '(' is
        // 0x28, whose halves 2 and 8 give \28.
        const unsigned low = static_cast<unsigned>(c) & 0xFF;
        result.push_back(L'\\');
        result.push_back(kHex[low >> 4]);
        result.push_back(kHex[low & 0xF]);
    }
    return result;
}

}  // namespace AppBackup
