/*
 * Builds an RTF document piece by piece and returns it as a wide string. The appending methods add
 * fragments to body_ in call order, and ToString puts the header and trailer around them. The
 * constructor fixes the font selector from a language code; its number refers to the font table in
 * the header. Outside text passes through Escape, which leaves only ASCII, so the final conversion
 * from UTF-8 loses nothing. Each fragment starts with a backslash, which is why one may end in a
 * control word without a blank.
 */
#include "wizard/rtf_string.h"

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/message_catalogue.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "foundation/trim.h"

namespace {

// The numbers \f0 to \f5 are the ones kFonts refers to, so both change together. The colour table
// starts with an empty entry: \cf0 is the default colour and \cf1 is red. The outermost brace
// stays open until kTrailer.
constexpr char kHeader[] =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}"
    "{\\f1\\fnil\\fcharset204 Calibri;}{\\f2\\fnil\\fcharset238 Calibri;}{\\f3\\fnil\\fcharset129 Malgun Gothic;}"
    "{\\f4\\fnil\\fcharset134 SimSun;}{\\f5\\fnil\\fcharset128 Yu Gothic;}}\n"
    "{\\colortbl ;\\red255\\green0\\blue0;}\n"
    "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \n";
constexpr char kTrailer[] = "\n}";

// A control word ends at the first character that cannot continue it; a
// blank there is taken as the end and dropped. Writing that blank before
// every text keeps "\f0" and "123" from reading as "\f123".
constexpr char kControlWordEnd = ' ';

struct FontEntry {
    const char* code;
    int index;
};

// Codes are matched whole and case-sensitively, so a regional form such as "pt_BR" needs its own
// entry.
constexpr FontEntry kFonts[] = {
    {"en", 0},    {"ms", 0}, {"id", 0}, {"bg", 1}, {"ru", 1}, {"cs", 2}, {"da", 2}, {"de", 2},
    {"es", 2},    {"fi", 2}, {"fr", 2}, {"hu", 2}, {"it", 2}, {"nl", 2}, {"nb", 2}, {"pl", 2},
    {"pt", 2},    {"pt_BR", 2}, {"sr", 2}, {"sv", 2}, {"tr", 2}, {"ko", 3}, {"zh", 4}, {"zh_TW", 4},
    {"ja", 5},
};

// The text's UTF-16 code units; on targets whose wchar_t holds a whole code
// point, one beyond the basic plane becomes its surrogate pair.
std::vector<uint16_t> Utf16Units(const std::wstring& text)
{
    std::vector<uint16_t> units;
    units.reserve(text.size());
    for (const wchar_t ch : text) {
        const auto code = static_cast<uint32_t>(ch);
        if (code > 0xFFFF && code <= 0x10FFFF) {
            // For U+1F600 the offset is 0xF600: the upper bits give 0xD800 + 0x3D = 0xD83D, the
            // lower ten 0xDC00 + 0x200 = 0xDE00.
            const uint32_t offset = code - 0x10000;
            units.push_back(static_cast<uint16_t>(0xD800 + (offset >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + (offset & 0x3FF)));
        } else {
            // A value above 0x10FFFF is no code point and becomes the replacement character
            // U+FFFD.
            units.push_back(static_cast<uint16_t>(code > 0xFFFF ? 0xFFFD : code));
        }
    }
    return units;
}

// Has to run after Escape, which would otherwise double the backslash of "\par". RTF readers
// ignore a bare line feed, so without this the lines would run together.
std::string ReplaceLineFeeds(const std::string& escaped)
{
    std::string out;
    out.reserve(escaped.size());
    for (const char ch : escaped) {
        if (ch == '\n')
            out += "\\par ";
        else
            out.push_back(ch);
    }
    return out;
}

std::string ToUtf8(const std::wstring& text)
{
    std::string narrow;
    Common::WideToUtf8(narrow, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    return narrow;
}

}  // namespace

// The language is read once, here; a later change of the catalogue does not alter this object's
// font.
VexaInstaller::RtfString::RtfString() : RtfString(Common::GetCatalogueLanguage()) {}

VexaInstaller::RtfString::RtfString(const std::string& language)
    : fontSelector_("\\f" + std::to_string(FontIndexForLanguage(language)))
{
}

int VexaInstaller::RtfString::FontIndexForLanguage(const std::string& code)
{
    for (const FontEntry& entry : kFonts) {
        if (code == entry.code)
            return entry.index;
    }
    // An unknown or empty code falls back to the header's first font.
    return 0;
}

// Repeats the family names of kHeader's font table, so keep the two in step. Fonts 0 to 2 are all
// Calibri with different character sets, hence the single default.
std::wstring VexaInstaller::RtfString::FontFamilyForLanguage(const std::string& code)
{
    if (code == "ko")
        return L"Malgun Gothic";
    if (code == "zh" || code == "zh_TW")
        return L"SimSun";
    if (code == "ja")
        return L"Yu Gothic";
    return L"Calibri";
}

std::wstring VexaInstaller::RtfString::FontFamilyForLanguage()
{
    return FontFamilyForLanguage(Common::GetCatalogueLanguage());
}

std::string VexaInstaller::RtfString::Escape(const std::wstring& text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const uint16_t unit : Utf16Units(text)) {
        if (unit == '\\' || unit == '{' || unit == '}') {
            out.push_back('\\');
            out.push_back(static_cast<char>(unit));
        } else if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));
        } else if (unit <= 0xFF) {
            // Two hex digits: U+00E9 becomes \'e9.
            out += "\\'";
            out.push_back(kHex[unit >> 4]);
            out.push_back(kHex[unit & 0xF]);
        } else if (unit < 0x8000) {
            out += "\\uc1\\u" + std::to_string(unit) + "*";
        } else {
            // RTF takes the number as signed 16-bit, so the surrogate 0xD83D (55357) is written as
            // -10179.
            out += "\\uc1\\u" + std::to_string(static_cast<int32_t>(unit) - 65536) + "*";
        }
    }
    return out;
}

// Style and colour are switched off again after the text, but size and centring are not: they
// carry over into later runs.
void VexaInstaller::RtfString::Append(const std::wstring& text, const Run& run)
{
    std::string out;
    if (run.lineBreakBefore)
        out += "\\line ";
    out += fontSelector_;
    // RTF counts in half points, so 24 means 12 point; 0 writes nothing and keeps the size in
    // force.
    if (run.size != 0)
        out += "\\fs" + std::to_string(run.size);
    if (run.centred)
        out += "\\sa200\\sl276\\slmult1\\qc";
    // Compared as whole values, not as flags: 3 is bold with italic, while an unlisted sum such as
    // 5 adds no style.
    switch (run.style) {
    case 1: out += "\\b1"; break;
    case 2: out += "\\i1"; break;
    case 3: out += "\\b1\\i1"; break;
    case 4: out += "\\ul1"; break;
    case 8: out += "\\strike1"; break;
    default: break;
    }
    // The top byte is dropped, so 0xFFFF0000 counts as red. Red is the high byte of the three,
    // unlike in a COLORREF.
    const uint32_t rgb = run.colour & 0xFFFFFF;
    if (rgb != 0 && rgb != 0xFF0000)
        Common::AssertionFailed("(rgb == 0 || rgb == 0xFF0000) && \"Only black or pure red color are supported!\"",
                                __FILE__, __LINE__);
    const bool red = (rgb >> 16) == 0xFF;
    if (red)
        out += "\\cf1";
    out.push_back(kControlWordEnd);
    out += ReplaceLineFeeds(Escape(text));
    if (red)
        out += "\\cf0";
    // Mirrors the switch above; a style added there needs its closing words here.
    switch (run.style) {
    case 8: out += "\\strike0"; break;
    case 4: out += "\\ul0"; break;
    case 3: out += "\\i0\\b0"; break;
    case 2: out += "\\i0"; break;
    case 1: out += "\\b0"; break;
    default: break;
    }
    body_ += out;
}

void VexaInstaller::RtfString::NewParagraph()
{
    body_ += "\\par ";
}

// Returns to default paragraph settings, which ends the centring a run may have started; character
// formatting stays.
void VexaInstaller::RtfString::ResetParagraph()
{
    body_ += "\\pard";
}

// The first line is written whole as a heading. Later ones are split at the hyphen: "ko - text"
// shows "ko" in font 0 and "text" in font 3. Lines without a hyphen are left out, as is anything
// from a second hyphen on.
void VexaInstaller::RtfString::AppendHelpText(const std::wstring& text)
{
    std::vector<std::wstring> lines;
    size_t start = 0;
    // Empty text still yields one empty line, so lines.front() below is valid.
    for (;;) {
        const size_t end = text.find(L'\n', start);
        lines.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }

    std::string block = "\\line " + fontSelector_ + kControlWordEnd + Escape(lines.front()) + "\\par ";
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::wstring& line = lines[i];
        const size_t first = line.find(L'-');
        if (first == std::wstring::npos)
            continue;
        const size_t second = line.find(L'-', first + 1);
        const std::wstring left = line.substr(0, first);
        const std::wstring right =
            line.substr(first + 1, second == std::wstring::npos ? std::wstring::npos : second - first - 1);
        // Trimming serves the lookup only, since "ko " would match no entry; the left part is
        // written with its blanks.
        const int font = FontIndexForLanguage(ToUtf8(Common::TrimCopyWide(left)));
        // The left part is outside text as much as the right one: a brace or
        // backslash in it would otherwise end the group or start a control
        // word.
        block += "\\line \\f0";
        block += kControlWordEnd;
        block += Escape(left) + " - \\f" + std::to_string(font) + kControlWordEnd + Escape(right);
    }
    // Goes back to the object's own font after the last line's choice.
    block += fontSelector_;
    body_ += block;
}

// Leaves body_ untouched, so it can be called between appends; an empty body still gives a
// complete document.
std::wstring VexaInstaller::RtfString::ToString() const
{
    return Common::FromUtf8String(kHeader + body_ + kTrailer);
}
