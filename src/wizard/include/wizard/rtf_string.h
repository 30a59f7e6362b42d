// Rich-text (RTF) documents for the wizard's rich-edit controls: a fixed
// header with a font table of six fonts, the font of the current UI language,
// and runs of text whose every character outside plain ASCII is escaped.
#pragma once

#include <cstdint>
#include <string>

namespace VexaInstaller {

class RtfString {
public:
    // How one run of text is written.
    struct Run {
        int32_t size = 0;  // "\fs" value in half points; 0 writes none
        bool centred = false;
        bool lineBreakBefore = false;
        // ARGB; only black (RGB 0x000000) and pure red (0xFF0000) are
        // supported, alpha is ignored.
        uint32_t colour = 0;
        // 0 none, 1 bold, 2 italic, 3 bold and italic, 4 underline,
        // 8 strike-through; other values write no style.
        int32_t style = 0;
    };

    // An empty body in the font of the current catalogue language.
    RtfString();
    // An empty body in the font of `language` (a catalogue language code).
    explicit RtfString(const std::string& language);

    // Appends the run: its control words, one blank that ends the last of
    // them (so that text starting with a digit, a letter or a blank is read
    // as text), the escaped text with every line feed as a paragraph end,
    // and the closing of its colour and style. Size, font and centring stay
    // in force for what follows. Any other colour than black or red is a
    // failed assertion and is written as red when its red byte is 0xFF,
    // else as black.
    void Append(const std::wstring& text, const Run& run);
    // Ends the paragraph ("\par ").
    void NewParagraph();
    // Resets the paragraph formatting ("\pard").
    void ResetParagraph();
    // Appends a block of help lines: the first line is a heading; each further
    // line "left - right" is written as its left part in the first font, " - "
    // and its right part in the font of the language that the trimmed left
    // part names (language lists name each language in its own script); lines
    // without "-" are dropped, parts after the second "-" too. Both parts are
    // escaped. The block ends back in the builder's font.
    void AppendHelpText(const std::wstring& text);

    // Header, body and trailer as one wide string; the builder stays usable.
    std::wstring ToString() const;

    // The narrow escaped form of a wide text, by UTF-16 code unit: "\", "{"
    // and "}" behind a backslash; other units below 0x80 as they are (line
    // feeds included); 0x80-0xFF as "\'hh"; 0x100-0x7FFF as "\uc1\uN*";
    // 0x8000-0xFFFF as "\uc1\u" and the unit minus 65536, then "*".
    static std::string Escape(const std::wstring& text);
    // The index in the header's font table for a catalogue language code
    // (exact comparison); 0 for a code missing from the table.
    static int FontIndexForLanguage(const std::string& code);
    // The family for measuring text of a language: "Malgun Gothic", "SimSun",
    // "Yu Gothic", else "Calibri".
    static std::wstring FontFamilyForLanguage(const std::string& code);
    // The same for the current catalogue language.
    static std::wstring FontFamilyForLanguage();

private:
    std::string body_;
    std::string fontSelector_;  // "\f" and the language's font index
};

}  // namespace VexaInstaller
