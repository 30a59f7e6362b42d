/*
 * Converts between UTF-8 and wide text, and packs text fields into tab-separated lines. Both
 * converters work through their input in one pass and put U+FFFD in place of what they can't
 * decode, so callers get no error to check. FieldLine builds a line by converting and then
 * escaping its fields. Reading goes the other way: SplitFields must cut the line before
 * UnescapeField runs on each piece, because unescaping brings back real tabs that would then look
 * like separators. The functions share no state.
 */
#include "win32/text.h"

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

}  // namespace

std::wstring winsim::Utf8ToWide(std::string_view text)
{
    std::wstring result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            result.push_back(lead);
            ++i;
            continue;
        }
        size_t extra = 0;
        char32_t code = 0;
        // The smallest code point that needs this many bytes; anything below it is an overlong
        // form. C0 80 decodes to 0, which is under 0x80, and is refused.
        char32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1, code = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, code = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, code = lead & 0x07, minimum = 0x10000;
        } else {
            result.push_back(kReplacement);
            ++i;
            continue;
        }
        size_t taken = 1;
        bool valid = true;
        for (; taken <= extra; ++taken) {
            // Stops at the end of the text or at the first byte that isn't a continuation, and
            // leaves that byte to be read as a new lead: E2 82 41 gives one U+FFFD and then "A".
            if (i + taken >= text.size() || (static_cast<unsigned char>(text[i + taken]) & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            code = (code << 6) | (static_cast<unsigned char>(text[i + taken]) & 0x3F);
        }
        if (!valid || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            result.push_back(kReplacement);
            i += taken;  // the lead and the continuation bytes seen before the fault
            continue;
        }
        result.push_back(static_cast<wchar_t>(code));
        i += taken;
    }
    return result;
}

std::string winsim::WideToUtf8(std::wstring_view text)
{
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t code = static_cast<char32_t>(text[i]);
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size()) {
            const char32_t low = static_cast<char32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // U+1F600. The extra step of `i` keeps the low half from being read again.
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // A surrogate still here had no partner. It is replaced because UTF-8 has no valid form
        // for it.
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            code = kReplacement;
        if (code < 0x80) {
            result.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            // U+00E9 becomes C3 A9: the top bits give 0xC0 | 3, the low six give 0x80 | 0x29.
            result.push_back(static_cast<char>(0xC0 | (code >> 6)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            result.push_back(static_cast<char>(0xE0 | (code >> 12)));
            result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            result.push_back(static_cast<char>(0xF0 | (code >> 18)));
            result.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return result;
}

std::string winsim::EscapeField(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string winsim::UnescapeField(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        // Covers the doubled backslash, and drops the backslash before a letter that EscapeField
        // doesn't write: "\q" becomes "q".
        default: out += text[i]; break;
        }
    }
    return out;
}

// Gives one field more than there are tabs, so empty columns keep their place: an empty line is
// one empty field, and a trailing tab adds another. A line ending is not removed and would stay in
// the last field.
std::vector<std::string> winsim::SplitFields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

std::string winsim::FieldLine(std::initializer_list<std::wstring> fields)
{
    std::string line;
    for (const auto& field : fields) {
        if (!line.empty())
            line += '\t';
        line += EscapeField(WideToUtf8(field));
    }
    return line + '\n';
}
