// The rich edit control: a document of paragraphs and formatted runs (read
// by the RTF reader), laid out per paragraph with Pango at the window's
// width, scrolled vertically and painted into the window's DC.
#include "winsim/richedit.h"

#include <windows.h>

#include <pango/pangocairo.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gdi/stand_in_fonts.h"
#include "gdi/surface_dc.h"
#include "user/rtf_reader.h"
#include "user/scroll_bars.h"
#include "win32/text_case.h"

namespace {

using winsim::rtf::Alignment;
using winsim::rtf::Document;
using winsim::rtf::Format;
using winsim::rtf::Paragraph;

// Windows' default limits: without EM_EXLIMITTEXT, and for a limit of 0.
constexpr size_t kDefaultLimit = 32767;
constexpr size_t kZeroLimit = 65536;
// More than this many bytes from a stream callback are not read.
constexpr size_t kLargestStream = 64u << 20;
// The most bytes a stream callback is offered in one call.
constexpr LONG kStreamBuffer = 4096;
// The stream's error when SF_RTF text does not start as RTF does.
constexpr DWORD kNotRtf = static_cast<DWORD>(-16);
// Room between the window's edges and the text.
constexpr int kInset = 1;
// The width of the vertical bar drawn when the content is taller than the
// window (the system's scroll bar width at 96 DPI).
constexpr int kBarWidth = 17;
// Lines of text scrolled for one full notch of the wheel.
constexpr int kWheelLines = 3;
constexpr COLORREF kWindowColor = RGB(255, 255, 255);
constexpr COLORREF kTextColor = RGB(0, 0, 0);
constexpr COLORREF kLinkColor = RGB(0, 0, 255);
constexpr COLORREF kTrackColor = RGB(240, 240, 240);
constexpr COLORREF kThumbColor = RGB(192, 192, 192);
// The face of text that names none, or one the machine lacks.
constexpr char kDefaultFace[] = "Tahoma";
// The format of plain text (SF_TEXT, WM_SETTEXT, typing into nothing).
constexpr int kPlainHalfPoints = 20;

// A half-open range of character indexes in RichEdit::text, where a paragraph end counts as one
// character.
struct Link {
    size_t start;
    size_t end;
};

// One paragraph as Pango laid it out. The layout is a plain pointer that RichEdit::DropLayout
// releases, so copies of this struct own nothing. `top` is measured from the start of the content,
// before scrolling.
struct LaidParagraph {
    PangoLayout* layout = nullptr;
    int top = 0;
    int height = 0;
    size_t start = 0;             // in the document's text
    std::vector<int> byteOf;      // character offset to byte index, one past the end too
};

// The document is the master copy. `text`, `links` and the layout are derived from it, and Changed
// must run after an edit to bring them back in step. Copying is forbidden because the layouts are
// released by the destructor.
struct RichEdit {
    Document document;
    std::wstring text;  // the document's text, kept in step with it
    std::vector<Link> links;
    bool readOnly = false;
    bool vertical = false;  // WS_VSCROLL
    COLORREF background = kWindowColor;
    // Applied when text is loaded or typed; lowering it does not cut what is already there.
    size_t limit = kDefaultLimit;
    DWORD eventMask = 0;
    bool detectUrls = false;
    LPARAM wordWrap = 0;
    // An index into `text`, from 0 to its length; Changed pulls it back when the text gets
    // shorter.
    size_t caret = 0;
    // Pixels of content above the window's top edge, kept between 0 and MaxScroll.
    int scroll = 0;
    // Wheel movement too small for a full notch, carried over to the next wheel message.
    int wheelRemainder = 0;

    // The layout, made for `laidWidth` (-1: none yet or out of date).
    int laidWidth = -1;
    // Set when the layout was made narrower to leave room for the bar; Paint draws the bar from
    // it.
    bool bar = false;
    std::vector<LaidParagraph> laid;
    int contentHeight = 0;
    // Height of the document's first line in pixels, the unit of wheel scrolling.
    int lineHeight = 16;

    RichEdit() = default;
    RichEdit(const RichEdit&) = delete;
    RichEdit& operator=(const RichEdit&) = delete;
    ~RichEdit() { DropLayout(); }

    // Takes the text lock itself, so callers call it before they take that lock. Setting the width
    // to -1 makes the next EnsureLayout start over.
    void DropLayout()
    {
        std::lock_guard guard(winsim::fonts::TextLock());
        for (auto& paragraph : laid)
            if (paragraph.layout != nullptr)
                g_object_unref(paragraph.layout);
        laid.clear();
        laidWidth = -1;
    }
};

// Guards the map of controls, not the controls in it.
std::mutex g_lock;
std::map<HWND, std::shared_ptr<RichEdit>>& Controls()
{
    static auto* controls = new std::map<HWND, std::shared_ptr<RichEdit>>;
    return *controls;
}

// Returns a shared pointer, so a control stays alive for the message being handled even if its
// window is destroyed meanwhile.
std::shared_ptr<RichEdit> Find(HWND window)
{
    std::lock_guard guard(g_lock);
    auto found = Controls().find(window);
    return found != Controls().end() ? found->second : nullptr;
}

// --- the document ---

Format PlainFormat()
{
    Format format;
    format.halfPoints = kPlainHalfPoints;
    return format;
}

// CR, LF and CR LF each end one paragraph, so "a\r\nb" gives two and "a\r" gives "a" and an empty
// one. There is at least one paragraph even for empty text, and a non-empty one has a single run.
Document PlainDocument(const std::wstring& text)
{
    Document document;
    document.rtf = false;
    document.paragraphs.emplace_back();
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'\r' || c == L'\n') {
            if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')
                ++i;
            document.paragraphs.emplace_back();
            continue;
        }
        auto& runs = document.paragraphs.back().runs;
        if (runs.empty())
            runs.push_back(winsim::rtf::Run{std::wstring(), PlainFormat()});
        runs.back().text.push_back(c);
    }
    return document;
}

// Counts the characters of the runs; the paragraph end is not included.
size_t ParagraphLength(const Paragraph& paragraph)
{
    size_t length = 0;
    for (const auto& run : paragraph.runs)
        length += run.text.size();
    return length;
}

// Cuts the document to `limit` characters of text (paragraph ends count).
void Truncate(Document& document, size_t limit)
{
    size_t used = 0;
    for (size_t p = 0; p < document.paragraphs.size(); ++p) {
        if (p > 0) {
            // The paragraph end needs room too. With "ab" and "cd", a limit of 4 leaves "ab" and
            // "c", and a limit of 2 drops the second paragraph whole.
            if (used + 1 > limit) {
                document.paragraphs.resize(p);
                return;
            }
            ++used;
        }
        auto& runs = document.paragraphs[p].runs;
        for (size_t r = 0; r < runs.size(); ++r) {
            if (used + runs[r].text.size() > limit) {
                runs[r].text.resize(limit - used);
                // A run cut to nothing is removed instead of being kept empty.
                runs.resize(runs[r].text.empty() ? r : r + 1);
                document.paragraphs.resize(p + 1);
                return;
            }
            used += runs[r].text.size();
        }
    }
}

// The format typing takes at a place: that of the text before it, else
// after it, else of the paragraphs before.
Format FormatAt(const Document& document, size_t paragraph, size_t offset)
{
    const auto& runs = document.paragraphs[paragraph].runs;
    size_t start = 0;
    for (const auto& run : runs) {
        // The strict comparison gives a boundary to the run before it: between bold "ab" and plain
        // "cd", offset 2 types bold. Offset 0 matches no run and takes the first run's format
        // below.
        if (offset > start && offset <= start + run.text.size())
            return run.format;
        start += run.text.size();
    }
    if (!runs.empty())
        return runs.front().format;
    // Counts down through the earlier paragraphs; testing before the decrement keeps the unsigned
    // index from wrapping at 0.
    for (size_t p = paragraph; p-- > 0;)
        if (!document.paragraphs[p].runs.empty())
            return document.paragraphs[p].runs.back().format;
    return PlainFormat();
}

// Where a character index falls: the paragraph and the offset in it.
void Locate(const Document& document, size_t index, size_t& paragraph, size_t& offset)
{
    size_t start = 0;
    for (size_t p = 0; p < document.paragraphs.size(); ++p) {
        const size_t length = ParagraphLength(document.paragraphs[p]);
        // The index just past a paragraph's last character still belongs to it. In "ab\rcd", index
        // 2 is the end of the first paragraph and index 3 the start of the second. Anything beyond
        // the text lands at the end of the last paragraph.
        if (index <= start + length || p + 1 == document.paragraphs.size()) {
            paragraph = p;
            offset = std::min(index - std::min(index, start), length);
            return;
        }
        start += length + 1;
    }
    paragraph = 0;
    offset = 0;
}

// Drops empty runs and joins neighbours of equal format. Without it, typing would leave one run
// for each character.
void Merge(std::vector<winsim::rtf::Run>& runs)
{
    std::vector<winsim::rtf::Run> merged;
    for (auto& run : runs) {
        if (run.text.empty())
            continue;
        if (!merged.empty() && merged.back().format == run.format)
            merged.back().text += run.text;
        else
            merged.push_back(std::move(run));
    }
    runs = std::move(merged);
}

// Splits the paragraph's runs at `offset`, answering the runs after it.
std::vector<winsim::rtf::Run> SplitRuns(Paragraph& paragraph, size_t offset)
{
    std::vector<winsim::rtf::Run> before;
    std::vector<winsim::rtf::Run> after;
    size_t start = 0;
    for (auto& run : paragraph.runs) {
        const size_t end = start + run.text.size();
        // A run that ends exactly at the offset stays whole in front. One that straddles it is cut
        // in two with the same format: "hello" at 2 gives "he" and "llo".
        if (end <= offset) {
            before.push_back(run);
        } else if (start >= offset) {
            after.push_back(run);
        } else {
            before.push_back(winsim::rtf::Run{run.text.substr(0, offset - start), run.format});
            after.push_back(winsim::rtf::Run{run.text.substr(offset - start), run.format});
        }
        start = end;
    }
    paragraph.runs = std::move(before);
    return after;
}

// Changes the document alone. The caller moves the caret and calls Edited to refresh what is
// derived from it.
void InsertCharacter(Document& document, size_t index, wchar_t character)
{
    if (document.paragraphs.empty())
        document.paragraphs.emplace_back();
    size_t paragraph = 0, offset = 0;
    Locate(document, index, paragraph, offset);
    // A CR splits the paragraph in two; the new one keeps the alignment and spacing and takes the
    // runs after the offset.
    if (character == L'\r') {
        Paragraph next;
        Paragraph& current = document.paragraphs[paragraph];
        next.alignment = current.alignment;
        next.spaceBefore = current.spaceBefore;
        next.spaceAfter = current.spaceAfter;
        next.lineSpacing = current.lineSpacing;
        next.lineMultiple = current.lineMultiple;
        next.runs = SplitRuns(current, offset);
        // Has to come last: inserting may move the paragraphs in memory and leave `current`
        // dangling.
        document.paragraphs.insert(document.paragraphs.begin() + static_cast<long>(paragraph) + 1, std::move(next));
        return;
    }
    // Read before the split. At offset 0 the split empties the paragraph's runs, and the format of
    // the text that follows would no longer be found.
    const Format format = FormatAt(document, paragraph, offset);
    Paragraph& current = document.paragraphs[paragraph];
    auto after = SplitRuns(current, offset);
    current.runs.push_back(winsim::rtf::Run{std::wstring(1, character), format});
    current.runs.insert(current.runs.end(), after.begin(), after.end());
    Merge(current.runs);
}

// Removes the character at `index`. Backspace passes the index before the caret, Delete the caret
// itself.
void EraseCharacter(Document& document, size_t index)
{
    size_t paragraph = 0, offset = 0;
    Locate(document, index, paragraph, offset);
    Paragraph& current = document.paragraphs[paragraph];
    // The character to remove is the paragraph end, so the next paragraph's runs are joined to
    // this one, which keeps its own alignment and spacing. The last paragraph has no end to
    // remove.
    if (offset >= ParagraphLength(current)) {
        if (paragraph + 1 >= document.paragraphs.size())
            return;
        auto& next = document.paragraphs[paragraph + 1].runs;
        current.runs.insert(current.runs.end(), next.begin(), next.end());
        document.paragraphs.erase(document.paragraphs.begin() + static_cast<long>(paragraph) + 1);
        Merge(current.runs);
        return;
    }
    auto after = SplitRuns(current, offset);
    // The split leaves the unwanted character at the front of the second half. If that was its
    // run's only character, Merge drops the empty run.
    if (!after.empty())
        after.front().text.erase(0, 1);
    current.runs.insert(current.runs.end(), after.begin(), after.end());
    Merge(current.runs);
}

// --- links ---

bool StartsWithNoCase(const std::wstring& text, size_t at, const wchar_t* prefix)
{
    // Lowers the text but not the prefix, so prefixes must be given in lower case.
    for (size_t i = 0; prefix[i] != 0; ++i) {
        if (at + i >= text.size() || static_cast<wchar_t>(std::towlower(text[at + i])) != prefix[i])
            return false;
    }
    return true;
}

bool EndsUrl(wchar_t c)
{
    // The first test covers the control characters too, among them the CR that ends a paragraph,
    // so a link cannot run into the next one.
    return c <= L' ' || c == 0x7F || c == 0xA0 || c == L'<' || c == L'>' || c == L'"' || c == 0x2028;
}

// Runs of text that start with "http://", "https://" or "www." at a word's
// start and go on to a space; punctuation that ends a sentence is not part
// of them, nor a closing parenthesis that none opened.
std::vector<Link> FindLinks(const std::wstring& text)
{
    static const wchar_t* const kPrefixes[] = {L"http://", L"https://", L"www."};
    std::vector<Link> links;
    size_t i = 0;
    while (i < text.size()) {
        size_t prefix = 0;
        if (i == 0 || !(std::iswalnum(text[i - 1]) || text[i - 1] == L'.' || text[i - 1] == L'/')) {
            for (const wchar_t* candidate : kPrefixes)
                if (StartsWithNoCase(text, i, candidate))
                    prefix = std::wcslen(candidate);
        }
        if (prefix == 0) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !EndsUrl(text[end]))
            ++end;
        for (;;) {
            if (end <= i + prefix)
                break;
            const wchar_t last = text[end - 1];
            if (std::wcschr(L".,;:!?'", last) != nullptr) {
                --end;
                continue;
            }
            if (last == L')') {
                const auto opened = std::count(text.begin() + static_cast<long>(i), text.begin() + static_cast<long>(end), L'(');
                const auto closed = std::count(text.begin() + static_cast<long>(i), text.begin() + static_cast<long>(end), L')');
                if (closed > opened) {
                    --end;
                    continue;
                }
            }
            break;
        }
        if (end > i + prefix)
            links.push_back(Link{i, end});
        // Moves on by at least the prefix, so a rejected candidate is not scanned again.
        i = std::max(end, i + prefix);
    }
    return links;
}

// The text as WM_GETTEXT gives it: each paragraph end as CR LF.
std::wstring WithLineFeeds(const std::wstring& text)
{
    // "a\rb" comes out as four characters. Caret, link and range indexes count the CR alone, so
    // they do not index this string.
    std::wstring out;
    for (wchar_t c : text) {
        out.push_back(c);
        if (c == L'\r')
            out.push_back(L'\n');
    }
    return out;
}

// The window's own text follows the document's: what reads windows without
// asking their procedure (the read-only inspection of another process's
// windows) sees the control's text as WM_GETTEXT gives it.
void MirrorText(HWND window, const RichEdit& control)
{
    // Goes straight to the default procedure: sending WM_SETTEXT to the window would come back to
    // this control and load the text again.
    const std::wstring text = WithLineFeeds(control.text);
    ::DefWindowProcW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Brings the derived state in step with the document. The text comes first, because the links and
// the caret's bound are taken from it. It neither repaints nor notifies; Edited adds that.
void Changed(RichEdit& control)
{
    control.text = winsim::rtf::TextOf(control.document);
    control.links = control.detectUrls ? FindLinks(control.text) : std::vector<Link>{};
    control.caret = std::min(control.caret, control.text.size());
    control.DropLayout();
}

// --- layout ---

PangoContext* Context()
{
    return winsim::fonts::HintedContext();
}

int ScreenDpi()
{
    // Asked once and kept for the life of the process; 96 stands in when there is no screen DC or
    // no usable value.
    static const int dpi = [] {
        HDC screen = ::GetDC(nullptr);
        int value = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
        if (screen != nullptr)
            ::ReleaseDC(nullptr, screen);
        return value > 0 ? value : 96;
    }();
    return dpi;
}

int TwipsToPixels(int twips)
{
    // A twip is 1/1440 inch, so 240 twips are 16 pixels at 96 DPI. The product is formed in 64
    // bits to keep large values from overflowing.
    return static_cast<int>(static_cast<long long>(twips) * ScreenDpi() / 1440);
}

// Under the text lock.
std::string FaceOf(const Format& format)
{
    if (format.face.empty() || winsim::fonts::Resolve(format.face).empty())
        return kDefaultFace;
    return format.face;
}

// The caller frees the result. FaceOf asks the font code, so this too runs under the text lock.
PangoFontDescription* Describe(const Format& format)
{
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, FaceOf(format).c_str());
    // Half-points are 1/144 inch: 20 of them at 96 DPI give 13.33 pixels. The size is kept to at
    // least one pixel below.
    const double pixels = format.halfPoints * ScreenDpi() / 144.0;
    pango_font_description_set_absolute_size(description, std::max(1.0, pixels) * PANGO_SCALE);
    pango_font_description_set_weight(description, format.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(description, format.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return description;
}

// The range is in UTF-8 bytes, end excluded. The list takes over the attribute, so callers do not
// free it.
void Insert(PangoAttrList* list, PangoAttribute* attribute, int start, int end)
{
    attribute->start_index = static_cast<guint>(start);
    attribute->end_index = static_cast<guint>(end);
    pango_attr_list_insert(list, attribute);
}

guint16 Channel(BYTE value)
{
    // Spreads 0 to 255 over Pango's 16-bit range exactly: 255 * 257 = 65535.
    return static_cast<guint16>(value * 257);
}

// Under the text lock: one paragraph made into a Pango layout `width` wide.
LaidParagraph LayOutParagraph(const RichEdit& control, const Paragraph& paragraph, const Format& mark, size_t start,
                              int width)
{
    LaidParagraph laid;
    laid.start = start;
    PangoLayout* layout = pango_layout_new(Context());
    std::string utf8;
    PangoAttrList* attributes = pango_attr_list_new();
    size_t offset = 0;
    for (const auto& run : paragraph.runs) {
        const int runStart = static_cast<int>(utf8.size());
        for (wchar_t c : run.text) {
            laid.byteOf.push_back(static_cast<int>(utf8.size()));
            // A line break within a paragraph becomes the Unicode line separator, at which Pango
            // starts a new line. It is one character for another, so the offsets in byteOf still
            // match the document.
            const wchar_t shown = c == L'\v' ? static_cast<wchar_t>(0x2028) : c;
            utf8 += winsim::fonts::Utf8(&shown, 1);
        }
        const int runEnd = static_cast<int>(utf8.size());
        PangoFontDescription* description = Describe(run.format);
        Insert(attributes, pango_attr_font_desc_new(description), runStart, runEnd);
        // The attribute made above holds its own copy of the description.
        pango_font_description_free(description);
        if (run.format.underline)
            Insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), runStart, runEnd);
        if (run.format.strike)
            Insert(attributes, pango_attr_strikethrough_new(TRUE), runStart, runEnd);
        const COLORREF color = run.format.autoColor ? kTextColor : run.format.color;
        Insert(attributes, pango_attr_foreground_new(Channel(GetRValue(color)), Channel(GetGValue(color)),
                                                     Channel(GetBValue(color))),
               runStart, runEnd);
        offset += run.text.size();
    }
    laid.byteOf.push_back(static_cast<int>(utf8.size()));
    // Links are blue and underlined over whatever format they have.
    for (const Link& link : control.links) {
        const size_t end = start + offset;
        // A link may lie outside this paragraph, and an empty paragraph has no text to mark.
        if (link.end <= start || link.start >= end)
            continue;
        // Clips the link to the paragraph, then turns characters into bytes: with the paragraph
        // starting at 10, a link from 12 to 18 covers byteOf[2] up to byteOf[8].
        const int from = laid.byteOf[std::max(link.start, start) - start];
        const int to = laid.byteOf[std::min(link.end, end) - start];
        Insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), from, to);
        Insert(attributes,
               pango_attr_foreground_new(Channel(GetRValue(kLinkColor)), Channel(GetGValue(kLinkColor)),
                                         Channel(GetBValue(kLinkColor))),
               from, to);
    }
    // The base font counts where no run does: it gives an empty paragraph its height.
    PangoFontDescription* base = Describe(mark);
    pango_layout_set_font_description(layout, base);
    pango_font_description_free(base);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    // Pango takes a width of -1 as no wrapping, so a window narrower than the insets is laid out
    // one pixel wide instead.
    pango_layout_set_width(layout, std::max(1, width) * PANGO_SCALE);
    // Breaks between words where possible, and inside a word that is wider than the line.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    switch (paragraph.alignment) {
    case Alignment::Center:
        pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
        break;
    case Alignment::Right:
        pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
        break;
    case Alignment::Justify:
        pango_layout_set_justify(layout, TRUE);
        break;
    case Alignment::Left:
        break;
    }
    // 240 stands for single spacing, so 360 gives a factor of 1.5.
    if (paragraph.lineMultiple && paragraph.lineSpacing > 0)
        pango_layout_set_line_spacing(layout, static_cast<float>(paragraph.lineSpacing / 240.0));
    PangoRectangle logical;
    // The logical extents, unlike those of the ink, give a blank line its height.
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    laid.height = logical.height;
    laid.layout = layout;
    return laid;
}

int ClientHeight(HWND window)
{
    RECT client{};
    ::GetClientRect(window, &client);
    return client.bottom - client.top;
}

int ClientWidth(HWND window)
{
    RECT client{};
    ::GetClientRect(window, &client);
    return client.right - client.left;
}

void LayOutAt(RichEdit& control, int width)
{
    // Before the lock is taken, since dropping the old layouts takes it as well.
    control.DropLayout();
    std::lock_guard guard(winsim::fonts::TextLock());
    // Without a Pango context the layout stays empty and marked out of date, so the next
    // EnsureLayout tries again.
    if (Context() == nullptr)
        return;
    int y = kInset;
    size_t start = 0;
    Format mark = PlainFormat();
    for (const auto& paragraph : control.document.paragraphs) {
        // An empty paragraph keeps the format last seen before it, so a blank line is as tall as
        // the text above it.
        if (!paragraph.runs.empty())
            mark = paragraph.runs.back().format;
        y += TwipsToPixels(paragraph.spaceBefore);
        LaidParagraph laid = LayOutParagraph(control, paragraph, mark, start, width - 2 * kInset);
        laid.top = y;
        y += laid.height + TwipsToPixels(paragraph.spaceAfter);
        start += laid.byteOf.size();  // the paragraph's characters and its end
        control.laid.push_back(std::move(laid));
    }
    control.contentHeight = y;
    control.lineHeight = 16;
    if (!control.laid.empty()) {
        PangoLayoutIter* lines = pango_layout_get_iter(control.laid.front().layout);
        PangoRectangle line;
        pango_layout_iter_get_line_extents(lines, nullptr, &line);
        pango_layout_iter_free(lines);
        // Pango reports the line in its own units. At least one pixel is kept, so that a turn of
        // the wheel can move the text.
        control.lineHeight = std::max(1, line.height / PANGO_SCALE);
    }
    control.laidWidth = width;
}

int MaxScroll(const RichEdit& control, HWND window)
{
    // 0 when the content fits the window.
    return std::max(0, control.contentHeight - ClientHeight(window));
}

void UpdateScrollInfo(HWND window, RichEdit& control)
{
    if (!control.vertical)
        return;
    // The range is the content's height and the page the window's, both in pixels, the same unit
    // as `scroll`.
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, control.contentHeight,
                    static_cast<UINT>(std::max(0, ClientHeight(window))), control.scroll, 0};
    ::SetScrollInfo(window, SB_VERT, &info, FALSE);
}

// Lays the document out for the window's present size when it is not: at
// the whole width, and narrower by the bar when it needs one.
void EnsureLayout(HWND window, RichEdit& control)
{
    const int width = ClientWidth(window);
    // The width the present layout should have been made for, given whether it left room for the
    // bar.
    const int wanted = control.bar ? width - kBarWidth : width;
    if (control.laidWidth != wanted || control.laid.empty()) {
        control.bar = false;
        LayOutAt(control, width);
        // The need for a bar shows only after a layout at full width. In a window 200 wide and 100
        // high, content 150 high is laid out again at 183. A window no wider than the bar gets
        // none.
        if (control.vertical && control.contentHeight > ClientHeight(window) && width > kBarWidth) {
            control.bar = true;
            LayOutAt(control, width - kBarWidth);
        }
    }
    // The content may have become shorter or the window taller since the position was set.
    control.scroll = std::clamp(control.scroll, 0, MaxScroll(control, window));
    UpdateScrollInfo(window, control);
}

// The character at a client point, and whether the point is over text.
bool CharacterAt(HWND window, RichEdit& control, int x, int y, size_t& index)
{
    // Comes before the lock, because laying out takes it too.
    EnsureLayout(window, control);
    const int contentY = y + control.scroll;
    std::lock_guard guard(winsim::fonts::TextLock());
    for (size_t p = 0; p < control.laid.size(); ++p) {
        const LaidParagraph& laid = control.laid[p];
        const bool last = p + 1 == control.laid.size();
        // The last paragraph also answers for points below it. A point in the space between two
        // paragraphs goes to the lower one, and the final check then reports it as not over text.
        if (contentY >= laid.top + laid.height && !last)
            continue;
        int byte = 0, trailing = 0;
        const bool inside = pango_layout_xy_to_index(laid.layout, (x - kInset) * PANGO_SCALE,
                                                     (contentY - laid.top) * PANGO_SCALE, &byte, &trailing) != FALSE;
        // byteOf ascends, so a binary search turns Pango's byte index back into a character
        // offset. `trailing` is not used: a click gives the index of the character hit, whichever
        // half was clicked.
        const auto at = std::lower_bound(laid.byteOf.begin(), laid.byteOf.end(), byte);
        size_t offset = static_cast<size_t>(at - laid.byteOf.begin());
        index = laid.start + std::min(offset, laid.byteOf.size() - 1);
        return inside && contentY >= laid.top && contentY < laid.top + laid.height;
    }
    // Reached when nothing is laid out, as without a Pango context.
    index = 0;
    return false;
}

// The client position of a character's top left.
void PositionOf(HWND window, RichEdit& control, size_t index, POINTL& point)
{
    EnsureLayout(window, control);
    std::lock_guard guard(winsim::fonts::TextLock());
    // The answer when nothing is laid out or the index lies past the text: the content's top left
    // corner.
    point = POINTL{kInset, kInset - control.scroll};
    for (const LaidParagraph& laid : control.laid) {
        const size_t length = laid.byteOf.size() - 1;
        if (index > laid.start + length)
            continue;
        PangoRectangle place;
        pango_layout_index_to_pos(laid.layout, laid.byteOf[std::min(index - laid.start, length)], &place);
        point.x = kInset + place.x / PANGO_SCALE;
        point.y = laid.top + place.y / PANGO_SCALE - control.scroll;
        return;
    }
}

// The result points into control.links and is good until Changed rebuilds them, so LinkMessage
// copies the range before it notifies the parent.
const Link* LinkAt(HWND window, RichEdit& control, LPARAM point)
{
    if (control.links.empty())
        return nullptr;
    size_t index = 0;
    // Mouse coordinates are signed 16-bit halves; without the casts a point just left of the
    // window would read as 65535 instead of -1.
    if (!CharacterAt(window, control, static_cast<short>(LOWORD(point)), static_cast<short>(HIWORD(point)), index))
        return nullptr;
    for (const Link& link : control.links)
        if (index >= link.start && index < link.end)
            return &link;
    return nullptr;
}

// --- notifications ---

UINT_PTR IdOf(HWND window)
{
    return static_cast<UINT_PTR>(::GetWindowLongPtrW(window, GWLP_ID));
}

// Without a parent the notice is dropped.
void Command(HWND window, WORD code)
{
    if (HWND parent = ::GetParent(window); parent != nullptr)
        ::SendMessageW(parent, WM_COMMAND, MAKEWPARAM(IdOf(window), code), reinterpret_cast<LPARAM>(window));
}

// The header opens a larger structure, ENLINK or MSGFILTER, so its address gives the parent the
// whole of it. The parent's answer is returned, and 0 without a parent, which callers read as not
// handled.
LRESULT Notify(HWND window, NMHDR& header)
{
    HWND parent = ::GetParent(window);
    if (parent == nullptr)
        return 0;
    header.hwndFrom = window;
    header.idFrom = IdOf(window);
    return ::SendMessageW(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

// EN_LINK for a mouse message over a link; true when the parent took it.
bool LinkMessage(HWND window, RichEdit& control, UINT message, WPARAM wParam, LPARAM lParam)
{
    if ((control.eventMask & ENM_LINK) == 0)
        return false;
    LPARAM point = lParam;
    // This message carries a hit-test code in lParam, not a position, so the pointer is asked for
    // and converted to client coordinates. The parent still gets the original lParam.
    if (message == WM_SETCURSOR) {
        POINT cursor{0, 0};
        ::GetCursorPos(&cursor);
        ::ScreenToClient(window, &cursor);
        point = MAKELPARAM(cursor.x, cursor.y);
    }
    const Link* link = LinkAt(window, control, point);
    if (link == nullptr)
        return false;
    ENLINK notice{};
    notice.nmhdr.code = EN_LINK;
    notice.msg = message;
    notice.wParam = wParam;
    notice.lParam = lParam;
    notice.chrg = CHARRANGE{static_cast<LONG>(link->start), static_cast<LONG>(link->end)};
    return Notify(window, notice.nmhdr) != 0;
}

// Moves to a position in pixels, clamped to the content. `byUser` is false when the program sets
// the position, and then no EN_VSCROLL is sent.
void ScrollTo(HWND window, RichEdit& control, int position, bool byUser)
{
    EnsureLayout(window, control);
    const int next = std::clamp(position, 0, MaxScroll(control, window));
    if (next == control.scroll)
        return;
    control.scroll = next;
    UpdateScrollInfo(window, control);
    ::InvalidateRect(window, nullptr, FALSE);
    if (byUser && (control.eventMask & ENM_SCROLL) != 0)
        Command(window, EN_VSCROLL);
}

// --- input ---

void Edited(HWND window, RichEdit& control)
{
    // Derived state, mirrored text and repaint come first and the notice last, so a parent that
    // reads the control on EN_CHANGE finds the new text.
    Changed(control);
    MirrorText(window, control);
    ::InvalidateRect(window, nullptr, FALSE);
    if ((control.eventMask & ENM_CHANGE) != 0)
        Command(window, EN_CHANGE);
}

// A new document in place of the old one, cut to the limit, shown from its top.
void Load(HWND window, RichEdit& control, Document document)
{
    // Cut before it is put in place, so loaded text obeys the same limit as typing.
    Truncate(document, control.limit);
    control.document = std::move(document);
    control.caret = 0;
    control.scroll = 0;
    Edited(window, control);
}

void Type(HWND window, RichEdit& control, wchar_t character)
{
    if (control.readOnly)
        return;
    // Handled before the limit is checked, so a full control can still be shortened.
    if (character == L'\b') {
        if (control.caret == 0)
            return;
        EraseCharacter(control.document, control.caret - 1);
        // The caret moves before Edited notifies the parent, which may ask for it or change the
        // text.
        --control.caret;
        Edited(window, control);
        return;
    }
    // The document's text marks a paragraph end with CR alone.
    if (character == L'\n')
        character = L'\r';
    if ((character < 0x20 && character != L'\r' && character != L'\t') || character == 0x7F)
        return;
    // A paragraph end counts as one character, as in Truncate. The parent is told of the refused
    // character.
    if (control.text.size() >= control.limit) {
        Command(window, EN_MAXTEXT);
        return;
    }
    InsertCharacter(control.document, control.caret, character);
    ++control.caret;
    Edited(window, control);
}

// Moves the caret by single characters or to the ends of the whole text; Home and End do not stop
// at the line. Other keys are ignored here, since text arrives through WM_CHAR.
void KeyDown(HWND window, RichEdit& control, WPARAM key)
{
    switch (key) {
    case VK_LEFT:
        control.caret = control.caret > 0 ? control.caret - 1 : 0;
        break;
    case VK_RIGHT:
        control.caret = std::min(control.caret + 1, control.text.size());
        break;
    case VK_HOME:
        control.caret = 0;
        break;
    case VK_END:
        control.caret = control.text.size();
        break;
    case VK_DELETE:
        // At the end of the text there is nothing to remove. Otherwise the caret stays, and the
        // following text moves up to it.
        if (control.readOnly || control.caret >= control.text.size())
            return;
        EraseCharacter(control.document, control.caret);
        Edited(window, control);
        return;
    default:
        return;
    }
    ::InvalidateRect(window, nullptr, FALSE);
}

void Wheel(HWND window, RichEdit& control, WPARAM wParam, LPARAM lParam)
{
    // A parent that asked for scroll events sees the message first, and a nonzero answer stops the
    // control from scrolling.
    if ((control.eventMask & ENM_SCROLLEVENTS) != 0) {
        MSGFILTER filter{};
        filter.nmhdr.code = EN_MSGFILTER;
        filter.msg = WM_MOUSEWHEEL;
        filter.wParam = wParam;
        filter.lParam = lParam;
        if (Notify(window, filter.nmhdr) != 0)
            return;
    }
    EnsureLayout(window, control);
    control.wheelRemainder += GET_WHEEL_DELTA_WPARAM(wParam);
    // Two movements of 60 make one notch of 120. Division rounds towards zero, so the remainder
    // keeps its sign and turning back cancels it.
    const int notches = control.wheelRemainder / WHEEL_DELTA;
    control.wheelRemainder -= notches * WHEEL_DELTA;
    // A positive delta scrolls towards the top, hence the minus. With lines of 16 pixels one notch
    // moves 3 * 16 = 48.
    if (notches != 0)
        ScrollTo(window, control, control.scroll - notches * kWheelLines * control.lineHeight, true);
}

// --- streaming ---

LRESULT StreamIn(HWND window, RichEdit& control, WPARAM format, EDITSTREAM* stream)
{
    // Answers the number of characters loaded. All bytes are collected before the document is
    // touched, so a failed callback or unreadable RTF leaves the old text in place.
    if (stream == nullptr || stream->pfnCallback == nullptr || (format & (SF_RTF | SF_TEXT)) == 0)
        return 0;
    stream->dwError = 0;
    std::string bytes;
    std::vector<BYTE> buffer(kStreamBuffer);
    while (bytes.size() < kLargestStream) {
        LONG done = 0;
        const DWORD error = stream->pfnCallback(stream->dwCookie, buffer.data(), kStreamBuffer, &done);
        if (error != 0) {
            stream->dwError = error;
            break;
        }
        // A callback that succeeds but delivers nothing marks the end of the stream.
        if (done <= 0)
            break;
        // A callback that claims more than the buffer holds is taken at the buffer's size.
        bytes.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(std::min(done, kStreamBuffer)));
    }
    if (stream->dwError != 0)
        return 0;
    Document document;
    if ((format & SF_RTF) != 0) {
        document = winsim::rtf::Read(bytes);
        if (!document.rtf) {
            // What claims to be RTF and is not changes nothing.
            stream->dwError = kNotRtf;
            return 0;
        }
    } else {
        // Bytes map one to one to the characters 0 to 255; no code page or UTF-8 is applied.
        std::wstring text;
        for (unsigned char byte : bytes)
            text.push_back(byte);
        document = PlainDocument(text);
    }
    Load(window, control, std::move(document));
    EnsureLayout(window, control);
    // Counted after the cut to the limit, with one character for a paragraph end, so it can be
    // less than the number of bytes read.
    return static_cast<LRESULT>(control.text.size());
}

// --- painting ---

void Fill(cairo_t* cr, COLORREF color, double x, double y, double width, double height)
{
    cairo_set_source_rgba(cr, GetRValue(color) / 255.0, GetGValue(color) / 255.0, GetBValue(color) / 255.0, 1.0);
    cairo_rectangle(cr, x, y, width, height);
    cairo_fill(cr);
}

void Paint(HWND window, RichEdit& control)
{
    PAINTSTRUCT paint{};
    HDC dc = ::BeginPaint(window, &paint);
    if (dc == nullptr)
        return;
    // Done before the drawing below takes the text lock, which laying out needs as well.
    EnsureLayout(window, control);
    const int width = ClientWidth(window);
    const int height = ClientHeight(window);
    if (cairo_t* cr = winsim::CreateDcContext(dc); cr != nullptr) {
        // The control answers WM_ERASEBKGND without drawing, so the whole background has to be
        // filled here.
        Fill(cr, control.background, 0, 0, width, height);
        {
            std::lock_guard guard(winsim::fonts::TextLock());
            for (const LaidParagraph& laid : control.laid) {
                const int top = laid.top - control.scroll;
                // Paragraphs entirely above or below the window are skipped.
                if (top >= height || top + laid.height <= 0)
                    continue;
                cairo_move_to(cr, kInset, top);
                pango_cairo_update_context(cr, Context());
                pango_cairo_show_layout(cr, laid.layout);
            }
        }
        if (control.bar) {
            const int x = width - kBarWidth;
            Fill(cr, kTrackColor, x, 0, kBarWidth, height);
            const int content = std::max(control.contentHeight, 1);
            // The thumb is to the window as the window is to the content, but at least 8 pixels.
            // For a window of 100 and content of 400 it is 25, leaving a track of 75; scrolled 150
            // of 300, it sits at 37.
            const int thumb = std::max(8, static_cast<int>(static_cast<long long>(height) * height / content));
            const int track = std::max(0, height - thumb);
            // At least 1, as the next line divides by it.
            const int maximum = std::max(1, MaxScroll(control, window));
            const int at = static_cast<int>(static_cast<long long>(control.scroll) * track / maximum);
            Fill(cr, kThumbColor, x + 2, at, kBarWidth - 4, thumb);
        }
        cairo_surface_t* target = cairo_get_target(cr);
        cairo_destroy(cr);
        // Makes cairo finish its drawing on the surface before EndPaint.
        cairo_surface_flush(target);
    }
    ::EndPaint(window, &paint);
}

// --- the window procedure ---

LRESULT GetTextRange(const RichEdit& control, TEXTRANGEW* range)
{
    // Copies characters cpMin to cpMax and a terminator, and returns the count without it: 1 to 3
    // of "hello" gives "el" and 2. The caller's buffer must hold one more than the range.
    if (range == nullptr || range->lpstrText == nullptr)
        return 0;
    const LONG size = static_cast<LONG>(control.text.size());
    const LONG from = std::clamp<LONG>(range->chrg.cpMin, 0, size);
    // A negative end means the end of the text; other bounds are clamped to it.
    const LONG to = range->chrg.cpMax < 0 ? size : std::clamp<LONG>(range->chrg.cpMax, 0, size);
    if (to < from) {
        range->lpstrText[0] = 0;
        return 0;
    }
    std::copy(control.text.begin() + from, control.text.begin() + to, range->lpstrText);
    range->lpstrText[to - from] = 0;
    return to - from;
}

// Creates the control's state on WM_NCCREATE and removes it on WM_NCDESTROY. Messages outside that
// span find no state and go to the default procedure.
LRESULT CALLBACK RichEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        auto control = std::make_shared<RichEdit>();
        if (create != nullptr) {
            // Both styles are read from the creation data; a later change to read-only comes
            // through EM_SETREADONLY.
            control->readOnly = (create->style & ES_READONLY) != 0;
            control->vertical = (create->style & WS_VSCROLL) != 0;
            control->document = PlainDocument(create->lpszName != nullptr ? create->lpszName : L"");
        } else {
            control->document = PlainDocument(L"");
        }
        Changed(*control);
        MirrorText(window, *control);
        std::lock_guard guard(g_lock);
        Controls()[window] = control;
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    // This reference keeps the control alive until the procedure returns, although a parent
    // notified on the way may destroy the window.
    std::shared_ptr<RichEdit> found = Find(window);
    if (found == nullptr)
        return ::DefWindowProcW(window, message, wParam, lParam);
    RichEdit& control = *found;
    switch (message) {
    case WM_NCDESTROY: {
        winsim::user::ForgetScrollInfo(window);
        std::lock_guard guard(g_lock);
        // Takes the control out of the map; `found` still holds it, so it is freed after the lock
        // is released.
        Controls().erase(window);
        return 0;
    }
    case WM_SETTEXT: {
        const auto* text = reinterpret_cast<const wchar_t*>(lParam);
        std::wstring value = text != nullptr ? text : L"";
        Document document;
        // Text that opens like RTF is handed to the reader as bytes, the low eight bits of each
        // character. If the reader does not accept it, the text is loaded as plain, markup
        // included.
        if (value.rfind(L"{\\rtf", 0) == 0) {
            std::string bytes;
            for (wchar_t c : value)
                bytes.push_back(static_cast<char>(c & 0xFF));
            document = winsim::rtf::Read(bytes);
        }
        if (!document.rtf)
            document = PlainDocument(value);
        Load(window, control, std::move(document));
        return TRUE;
    }
    case WM_GETTEXTLENGTH:
        // Counts CR LF for a paragraph end, the same form WM_GETTEXT copies, so a buffer of this
        // size plus one holds the whole text.
        return static_cast<LRESULT>(WithLineFeeds(control.text).size());
    case WM_GETTEXT: {
        auto* buffer = reinterpret_cast<wchar_t*>(lParam);
        if (buffer == nullptr || wParam == 0)
            return 0;
        const std::wstring text = WithLineFeeds(control.text);
        // wParam counts the terminator, so one place is held back for it; longer text is cut.
        const size_t copied = std::min(text.size(), static_cast<size_t>(wParam) - 1);
        std::copy(text.begin(), text.begin() + static_cast<long>(copied), buffer);
        buffer[copied] = 0;
        return static_cast<LRESULT>(copied);
    }
    case WM_SIZE:
        // Needed even when the width stays the same: EnsureLayout compares widths alone, while a
        // new height can decide whether a bar is needed.
        control.DropLayout();
        EnsureLayout(window, control);
        ::InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_GETDLGCODE: {
        LRESULT code = DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_HASSETSEL;
        // In a dialog this lets keys such as Enter and Tab reach a multi-line control instead of
        // the dialog's own handling.
        if ((::GetWindowLongW(window, GWL_STYLE) & ES_MULTILINE) != 0)
            code |= DLGC_WANTALLKEYS;
        return code;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        ::InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_CHAR:
        Type(window, control, static_cast<wchar_t>(wParam));
        return 0;
    case WM_KEYDOWN:
        KeyDown(window, control, wParam);
        return 0;
    case WM_SETCURSOR:
        // If the parent answers nonzero for a link, its cursor stays; otherwise the default
        // procedure sets one.
        if (reinterpret_cast<HWND>(wParam) == window && LinkMessage(window, control, message, wParam, lParam))
            return TRUE;
        return ::DefWindowProcW(window, message, wParam, lParam);
    case WM_LBUTTONDOWN: {
        // A press the parent takes as a link click moves neither focus nor caret.
        if (LinkMessage(window, control, message, wParam, lParam))
            return 0;
        if (::GetFocus() != window)
            ::SetFocus(window);
        size_t index = 0;
        CharacterAt(window, control, static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)), index);
        control.caret = index;
        ::InvalidateRect(window, nullptr, FALSE);
        return 0;
    }
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MOUSEMOVE:
        // The parent's answer changes nothing here, as these messages have no action of their own.
        LinkMessage(window, control, message, wParam, lParam);
        return 0;
    case WM_MOUSEWHEEL:
        Wheel(window, control, wParam, lParam);
        return 0;
    case WM_ERASEBKGND:
        // Claims the background as erased; Paint fills it together with the text, which avoids
        // flicker.
        return 1;
    case WM_PAINT:
        Paint(window, control);
        return 0;
    case EM_STREAMIN:
        return StreamIn(window, control, wParam, reinterpret_cast<EDITSTREAM*>(lParam));
    case EM_GETTEXTRANGE:
        return GetTextRange(control, reinterpret_cast<TEXTRANGEW*>(lParam));
    case EM_EXLIMITTEXT:
        // Affects later typing and loading; text already present is not cut.
        control.limit = lParam <= 0 ? kZeroLimit : static_cast<size_t>(lParam);
        return 0;
    case EM_LIMITTEXT:
        control.limit = wParam == 0 ? kZeroLimit : static_cast<size_t>(wParam);
        return 0;
    case EM_GETLIMITTEXT:
        return static_cast<LRESULT>(control.limit);
    case EM_SETBKGNDCOLOR: {
        const COLORREF previous = control.background;
        // A nonzero wParam asks for the system's window colour, and lParam is then ignored.
        control.background = wParam != 0 ? kWindowColor : static_cast<COLORREF>(lParam);
        ::InvalidateRect(window, nullptr, FALSE);
        return static_cast<LRESULT>(previous);
    }
    case EM_SETEVENTMASK: {
        const DWORD previous = control.eventMask;
        control.eventMask = static_cast<DWORD>(lParam);
        return static_cast<LRESULT>(previous);
    }
    case EM_GETEVENTMASK:
        return static_cast<LRESULT>(control.eventMask);
    case EM_AUTOURLDETECT:
        control.detectUrls = wParam != 0;
        // Rebuilds the links and drops the layout that shows them. The text is unchanged, so no
        // EN_CHANGE goes out, which Edited would send.
        Changed(control);
        ::InvalidateRect(window, nullptr, FALSE);
        return 0;
    case EM_GETAUTOURLDETECT:
        return control.detectUrls ? TRUE : FALSE;
    case EM_SETWORDWRAPMODE: {
        const LPARAM previous = control.wordWrap;
        control.wordWrap = static_cast<LPARAM>(wParam);
        return previous;
    }
    case EM_GETWORDWRAPMODE:
        return control.wordWrap;
    case EM_SETREADONLY: {
        control.readOnly = wParam != 0;
        // The style bit is changed along with the flag, so that code reading the window's style
        // sees the same state.
        const LONG style = ::GetWindowLongW(window, GWL_STYLE);
        ::SetWindowLongPtrW(window, GWL_STYLE, control.readOnly ? (style | ES_READONLY) : (style & ~ES_READONLY));
        ::InvalidateRect(window, nullptr, FALSE);
        return TRUE;
    }
    case EM_GETSCROLLPOS: {
        auto* point = reinterpret_cast<POINT*>(lParam);
        if (point == nullptr)
            return 0;
        // Clamps the position to the present content before it is reported.
        EnsureLayout(window, control);
        *point = POINT{0, control.scroll};
        return 1;
    }
    case EM_SETSCROLLPOS: {
        const auto* point = reinterpret_cast<const POINT*>(lParam);
        if (point == nullptr)
            return 0;
        // The horizontal part is ignored because text is wrapped to the window's width. No notice
        // is sent, as the user did not scroll.
        ScrollTo(window, control, point->y, false);
        return 1;
    }
    case EM_SETSEL: {
        // The caret goes to the selection's end; text is not selected here.
        const auto size = static_cast<long long>(control.text.size());
        const auto end = static_cast<long long>(static_cast<int>(lParam));
        // With 0 and -1, select all, the caret goes to the end of the text; with two negative
        // values it stays where it was.
        if (static_cast<int>(wParam) >= 0 || end >= 0)
            control.caret = static_cast<size_t>(end < 0 ? size : std::min(end, size));
        ::InvalidateRect(window, nullptr, FALSE);
        return 0;
    }
    case EM_POSFROMCHAR: {
        auto* point = reinterpret_cast<POINTL*>(wParam);
        if (point == nullptr)
            return 0;
        PositionOf(window, control, static_cast<size_t>(std::max<LPARAM>(lParam, 0)), *point);
        return 0;
    }
    case EM_GETLINECOUNT: {
        // Counts the lines as wrapped at the present width, not the paragraphs, so the layout must
        // be current.
        EnsureLayout(window, control);
        std::lock_guard guard(winsim::fonts::TextLock());
        int lines = 0;
        for (const auto& laid : control.laid)
            lines += pango_layout_get_line_count(laid.layout);
        // An empty control still has one line, even when nothing could be laid out.
        return std::max(lines, 1);
    }
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

void winsim::RegisterRichEditClass(HINSTANCE module)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    // Without this style the window would get no WM_LBUTTONDBLCLK, one of the messages passed on
    // for links.
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = &RichEditProc;
    windowClass.hInstance = module;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_IBEAM);
    windowClass.lpszClassName = RICHEDIT_CLASSW;
    WNDCLASSEXW existing{};
    // Makes repeated calls harmless: a class already registered for the module is left as it is.
    if (::GetClassInfoExW(module, RICHEDIT_CLASSW, &existing))
        return;
    ::RegisterClassExW(&windowClass);
}
