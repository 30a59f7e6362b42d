/*
 * Replaces passwords, tokens and other credentials with kMaskedValue in URLs, header blocks and
 * free text, and copies the rest through. A value is masked because the name of its parameter,
 * JSON member or header counts as secret; only URL user info is recognised by its position
 * instead. MaskUrl and MaskBodyText chain the helper scanners, each of which reads one text and
 * returns a new one. MaskHeaderText works line by line and hands the lines it does not mask itself
 * to MaskBodyText. Calls share nothing but the constant name tables.
 */
#include "foundation/secret_masking.h"
#include "foundation/text_case.h"

#include <array>
#include <cctype>

namespace {

// "assertion" covers the signed client assertions of token requests.
constexpr std::array<std::string_view, 8> kSecretNameParts = {"password",   "passwd", "secret",  "token",
                                                              "credential", "apikey", "api_key", "assertion"};
// "code" is OAuth's authorization code, in a query or a form; the device
// flow's codes are "device_code" and "user_code".
constexpr std::array<std::string_view, 9> kSecretNames = {"code", "device_code", "user_code", "pwd", "pass",
                                                          "key",  "sig",         "signature", "otp"};
// In JSON, "code" names an error's reason (the agent core's and the cloud
// services' error replies), which must stay readable in error texts and logs;
// no flow sends a secret in a JSON member of that bare name.
constexpr std::string_view kJsonErrorCodeName = "code";
// The agent core takes a forwarded bearer value in X-Forward-Authorization.
constexpr std::array<std::string_view, 5> kSecretHeaders = {"authorization", "proxy-authorization", "cookie",
                                                            "set-cookie", "x-forward-authorization"};

// Returns -1 for a character that is no hex digit, which PercentDecode relies on to leave a
// malformed escape undecoded.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Names may arrive percent-escaped ("pass%77ord"); the check reads them decoded.
std::string PercentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must be present, so a "%7" cut off by the end of the text is copied
        // literally. For "%77" the digits give 7 * 16 + 7 = 119, the letter w.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        // Form encoding writes a blank as "+". The decoded text only feeds the name check and
        // never reaches the output.
        out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
    return out;
}

// "%" keeps an escaped name in one piece until it is decoded. Brackets and dots do the same for
// nested names such as "user[password]", which then counts as secret through its "password" part.
bool IsNameChar(char c)
{
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.' || c == '%' ||
           c == '[' || c == ']';
}

// Only the exact name "code" is exempt; "device_code" and "user_code" stay secret in JSON too.
bool IsSecretMemberName(std::string_view name)
{
    return Common::IsSecretParameterName(name) && Common::LowerAscii(name) != kJsonErrorCodeName;
}

bool IsSecretEncodedName(std::string_view name)
{
    return Common::IsSecretParameterName(PercentDecode(name));
}

// Masks the values of secret "name=value" pairs. A name starts after one of
// the separators or at the start; a value ends at one of `valueEnds`.
std::string MaskPairs(std::string_view text, std::string_view valueEnds)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // The previous character must lie outside the name set, so a name is judged whole and not
        // from its middle. In "next=token=abc" the name "next" is not secret, but the "=" behind
        // it lets "token" start a name of its own, and abc is masked.
        const bool nameMayStart = (i == 0 || !IsNameChar(text[i - 1])) && IsNameChar(text[i]);
        if (!nameMayStart) {
            out.push_back(text[i++]);
            continue;
        }
        size_t end = i;
        while (end < text.size() && IsNameChar(text[end]))
            ++end;
        // The name goes out as it was written, escapes included.
        out.append(text.substr(i, end - i));
        if (end < text.size() && text[end] == '=' && IsSecretEncodedName(text.substr(i, end - i))) {
            size_t valueEnd = end + 1;
            while (valueEnd < text.size() && valueEnds.find(text[valueEnd]) == std::string_view::npos)
                ++valueEnd;
            out.push_back('=');
            // An empty value gets no mask, so "token=&a=1" comes out unchanged.
            if (valueEnd > end + 1)
                out.append(Common::kMaskedValue);
            // Resumes on the separator, not past it: the main loop copies it, and the next name
            // can start behind it.
            i = valueEnd;
        } else {
            i = end;
        }
    }
    return out;
}

// Masks the values of secret JSON members ("name": "value" or a number or
// literal); object and array values are left for their own members.
std::string MaskJsonMembers(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            out.push_back(text[i++]);
            continue;
        }
        // A string: find its end, honouring escapes.
        size_t end = i + 1;
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string. The step of two can land past the end, hence the >= in the check after the loop.
        while (end < text.size() && text[end] != '"')
            end += text[end] == '\\' ? 2 : 1;
        if (end >= text.size()) {
            out.append(text.substr(i));
            break;
        }
        const std::string_view name = text.substr(i + 1, end - i - 1);
        out.append(text.substr(i, end - i + 1));
        i = end + 1;
        size_t colon = i;
        while (colon < text.size() && std::isspace(static_cast<unsigned char>(text[colon])) != 0)
            ++colon;
        // Only a string followed by a colon is a member name. A string value or array element
        // fails here; it has already been copied, so scanning goes on right behind it.
        if (colon >= text.size() || text[colon] != ':' || !IsSecretMemberName(name))
            continue;
        size_t value = colon + 1;
        while (value < text.size() && std::isspace(static_cast<unsigned char>(text[value])) != 0)
            ++value;
        // i still points just behind the name, so the main loop copies the colon and then walks
        // into the object or array.
        if (value >= text.size() || text[value] == '{' || text[value] == '[')
            continue;
        out.append(text.substr(i, value - i));
        if (text[value] == '"') {
            size_t valueEnd = value + 1;
            while (valueEnd < text.size() && text[valueEnd] != '"')
                valueEnd += text[valueEnd] == '\\' ? 2 : 1;
            out.push_back('"');
            out.append(Common::kMaskedValue);
            // An unterminated value is masked up to the end of the text, and no closing quote is
            // added for it.
            if (valueEnd < text.size())
                out.push_back('"');
            i = valueEnd < text.size() ? valueEnd + 1 : text.size();
        } else {
            // A bare value ends at a comma, a closing bracket or a blank. In {"otp": 123456} the
            // mask replaces the six digits and the brace survives; null and true are masked alike.
            size_t valueEnd = value;
            while (valueEnd < text.size() && text[valueEnd] != ',' && text[valueEnd] != '}' &&
                   text[valueEnd] != ']' && std::isspace(static_cast<unsigned char>(text[valueEnd])) == 0)
                ++valueEnd;
            out.append(Common::kMaskedValue);
            i = valueEnd;
        }
    }
    return out;
}

// Masks the password of every "scheme://user:password@" in the text.
std::string MaskUserInfo(std::string_view text, std::string_view authorityEnds)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t marker = text.find("://", i);
        if (marker == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        const size_t start = marker + 3;
        out.append(text.substr(i, start - i));
        size_t end = start;
        while (end < text.size() && authorityEnds.find(text[end]) == std::string_view::npos)
            ++end;
        std::string_view authority = text.substr(start, end - start);
        size_t at = authority.rfind('@');
        if (at == std::string_view::npos && authority.find(':') != std::string_view::npos) {
            // A password may hold "/" (the proxy address parser takes everything
            // up to the last "@" as credentials), so look past it for the "@".
            size_t far = end;
            while (far < text.size() && std::string_view("?# \t\r\n\"'<>").find(text[far]) == std::string_view::npos)
                ++far;
            const size_t farAt = text.substr(start, far - start).rfind('@');
            if (farAt != std::string_view::npos) {
                end = start + farAt;
                authority = text.substr(start, end - start);
                out.append(authority.substr(0, authority.find(':') + 1));
                out.append(Common::kMaskedValue);
                i = end;
                continue;
            }
        }
        const size_t colon = at == std::string_view::npos ? std::string_view::npos : authority.find(':');
        if (colon != std::string_view::npos && colon < at) {
            out.append(authority.substr(0, colon + 1));
            out.append(Common::kMaskedValue);
            out.append(authority.substr(at));
        } else {
            out.append(authority);
        }
        i = end;
    }
    return out;
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

// The short names must match whole, since as substrings they would hit ordinary words, as "key"
// does in "monkey". The longer parts match anywhere, so "access_token" is secret, and so is
// "max_tokens". Case is ignored, but percent escapes are the caller's to decode.
bool Common::IsSecretParameterName(std::string_view name)
{
    const std::string lower = Common::LowerAscii(name);
    for (const std::string_view exact : kSecretNames) {
        if (lower == exact)
            return true;
    }
    for (const std::string_view part : kSecretNameParts) {
        if (lower.find(part) != std::string::npos)
            return true;
    }
    return false;
}

// Headers are compared by their whole name, unlike parameters, which also match by part.
bool Common::IsSecretHeaderName(std::string_view name)
{
    const std::string lower = Common::LowerAscii(TrimBlanks(name));
    for (const std::string_view header : kSecretHeaders) {
        if (lower == header)
            return true;
    }
    return false;
}

std::string Common::MaskUrl(std::string_view url)
{
    std::string out = MaskUserInfo(url, "/?#");
    // The query is looked for in the masked text, because the mask can change the length and
    // offsets into url would no longer fit.
    const size_t query = out.find('?');
    if (query == std::string::npos)
        return out;
    const size_t fragment = out.find('#', query);
    const std::string head = out.substr(0, query + 1);
    const std::string tail = fragment == std::string::npos ? std::string() : out.substr(fragment);
    // This is a view into out, which must stay unmodified until MaskPairs has read it.
    const std::string_view pairs =
        std::string_view(out).substr(query + 1, fragment == std::string::npos ? std::string::npos : fragment - query - 1);
    return head + MaskPairs(pairs, "&;") + tail;
}

std::string Common::MaskHeaderText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(start, end - start);
        // Splits off the line break so that it can be copied back as it was, be it \n, \r\n or
        // none on the last line.
        size_t contentEnd = line.size();
        while (contentEnd > 0 && (line[contentEnd - 1] == '\r' || line[contentEnd - 1] == '\n'))
            --contentEnd;
        const std::string_view content = line.substr(0, contentEnd);
        const size_t colon = content.find(':');
        if (colon != std::string_view::npos && content.find(' ') > colon && IsSecretHeaderName(content.substr(0, colon))) {
            out.append(content.substr(0, colon + 1));
            out.append(" ");
            out.append(kMaskedValue);
        } else {
            out.append(MaskBodyText(content));
        }
        out.append(line.substr(contentEnd));
        start = end;
    }
    return out;
}

std::string Common::MaskBodyText(std::string_view text)
{
    // Here a URL sits inside other text, so blanks, quotes and angle brackets end its authority as
    // well.
    const std::string withoutUserInfo = MaskUserInfo(text, "/?# \t\r\n\"'<>");
    return MaskJsonMembers(MaskPairs(withoutUserInfo, "& \t\r\n\"'#;,<>)"));
}
