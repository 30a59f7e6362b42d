// Rich text (RTF) read into paragraphs of formatted runs: a pure function
// of the bytes, for the rich edit control to lay out. What it understands:
// the font and colour tables; \f \fs \b \i \ul \ulnone \strike \cf \plain;
// \par \pard \ql \qc \qr \qj \sa \sb \sl \slmult; \line \tab and the
// typographic symbols; \'hh in the code page of the current font's
// character set (or \ansicpg); \u with \uc; groups. Unknown control words
// are skipped, and so are destinations marked \* and the known ones that
// hold no text. Bad input is read as far as it makes sense: unbalanced
// braces end the document, a truncated escape is dropped, huge numbers are
// clamped, nesting beyond kMaxDepth ends the document.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "winsim/gdi.h"
#include "winsim/types.h"

namespace winsim::rtf {

// Deeper nesting than this ends the document (no sound writer goes near it).
constexpr int kMaxDepth = 512;
// The size of text without a \fs, in half points.
constexpr int kDefaultHalfPoints = 24;

struct Format {
    std::string face;  // empty: the control's own
    int charset = 0;
    int halfPoints = kDefaultHalfPoints;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool autoColor = true;  // the default text colour; else `color`
    COLORREF color = 0;
    bool operator==(const Format&) const = default;
};

enum class Alignment { Left, Center, Right, Justify };

struct Run {
    std::wstring text;  // "\v" for a line break inside the paragraph
    Format format;
    bool operator==(const Run&) const = default;
};

struct Paragraph {
    Alignment alignment = Alignment::Left;
    int spaceBefore = 0;  // twips
    int spaceAfter = 0;   // twips
    // \sl: 0 single; with `lineMultiple` a multiple of single spacing in
    // 240ths, else a height in twips (negative: exactly, positive: at least).
    int lineSpacing = 0;
    bool lineMultiple = false;
    std::vector<Run> runs;
};

struct Document {
    // False when the bytes do not start with "{\rtf": nothing was read.
    bool rtf = false;
    // At least one (perhaps empty) paragraph once read.
    std::vector<Paragraph> paragraphs;
};

Document Read(std::string_view bytes);

// The document's text: runs in order, paragraphs separated by "\r".
std::wstring TextOf(const Document& document);

}  // namespace winsim::rtf
