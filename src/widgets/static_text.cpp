/*
 * Draws a window's text with links, bold runs and line breaks, and reacts to the mouse over the
 * links. ReadChunks cuts the text after break characters, ParseTags turns a chunk's tags into
 * flags and a link target, and Layout gives the chunks their places and draws them if asked.
 * Render and Paint keep the laid-out chunks in chunks_, where FindLink looks up a mouse position,
 * while MeasureHeight works on chunks of its own. Layouts measure with fonts_, so a new font moves
 * the links only at the next Render or Paint.
 */
#include "widgets/static_text.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "widgets/object.h"

#include "drawn_widgets.h"

namespace WTLWidgets {

namespace {

// Joins of one link's chunks made per layout, at most.
constexpr int kMostJoins = 10;

// Text may wrap after these characters. Besides space and line feed they are the zero width space
// and the block of ideographic punctuation, which lets text without spaces wrap after its commas
// and full stops.
bool IsBreak(wchar_t c)
{
    return c == L'\n' || c == L' ' || c == 0x200B || (c >= 0x3000 && c <= 0x303F);
}

SIZE Extent(HDC dc, const std::wstring& text)
{
    SIZE size{0, 0};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size;
}

// A weight of 0 keeps the weight of the source font, while the underline is set either way. The
// caller owns the new font.
HFONT CopyFont(HFONT from, LONG weight, bool underline)
{
    LOGFONTW description{};
    ::GetObjectW(from, sizeof description, &description);
    if (weight != 0)
        description.lfWeight = weight;
    description.lfUnderline = underline ? TRUE : FALSE;
    return ::CreateFontIndirectW(&description);
}

void EraseFirst(std::wstring& text, const std::wstring& what)
{
    const size_t at = text.find(what);
    if (at != std::wstring::npos)
        text.erase(at, what.size());
}

}  // namespace

// Compares the whole identifier, case included: "ru_RU" gives the Russian charset, "ru" alone the
// default one.
BYTE FontCharsetForLocale(const std::string& locale)
{
    if (locale == "cs_CZ" || locale == "pl_PL")
        return EASTEUROPE_CHARSET;
    if (locale == "ru_RU")
        return RUSSIAN_CHARSET;
    if (locale == "tr_TR")
        return TURKISH_CHARSET;
    return DEFAULT_CHARSET;
}

BYTE GetFontCharset()
{
    std::string locale;
    Common::WideToUtf8(locale, Common::GetMessageText(Msg::kLocaleIdentifier));
    return FontCharsetForLocale(locale);
}

CStaticEx::LinkHandler::~LinkHandler() = default;

void CStaticEx::LinkHandler::OnLinkClicked(const wchar_t*) {}

CStaticEx::CStaticEx(Object* owner) : owner_(owner)
{
    // Gives the control the system font, so there is something to measure and paint with before a
    // font is chosen.
    SetBaseFont(nullptr);
    handCursor_ = ::LoadCursorW(nullptr, IDC_HAND);
    arrowCursor_ = ::LoadCursorW(nullptr, IDC_ARROW);
}

CStaticEx::~CStaticEx()
{
    // The window goes before the fonts it paints with.
    if (IsWindow())
        DestroyWindow();
    DeleteFonts();
}

// The link and bold fonts are made by this class and always go; the normal font goes only if
// SetFont made it, because SetBaseFont stores a font that belongs to someone else. Clearing the
// handles makes a second call harmless.
void CStaticEx::DeleteFonts()
{
    if (fonts_.link != nullptr)
        ::DeleteObject(fonts_.link);
    if (fonts_.bold != nullptr)
        ::DeleteObject(fonts_.bold);
    if (ownsNormalFont_ && fonts_.normal != nullptr)
        ::DeleteObject(fonts_.normal);
    fonts_ = Fonts{};
    ownsNormalFont_ = false;
}

void CStaticEx::SetFont(float size, const std::wstring& face)
{
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    const int tenths = static_cast<int>(size * 10);
    LOGFONTW description{};
    // A point is 1/72 inch and the size is in tenths, hence 720: 10 points at 96 DPI give 96 * 100
    // / 720 = 13 pixels, at 144 DPI 20. The minus sign asks GDI for the character height, not the
    // height of the cell.
    description.lfHeight = -std::abs(::MulDiv(dpi, tenths, 720));
    description.lfCharSet = GetFontCharset();
    // Cuts a long name to leave room for the terminating null, which the zeroed structure already
    // holds.
    face.copy(description.lfFaceName, std::min<size_t>(face.size(), LF_FACESIZE - 1));
    // Has to come before the new handles and the ownership flag are stored, as it resets both.
    DeleteFonts();
    fonts_.normal = ::CreateFontIndirectW(&description);
    ownsNormalFont_ = true;
    description.lfUnderline = underlineLinks_ ? TRUE : FALSE;
    fonts_.link = ::CreateFontIndirectW(&description);
    // The same description serves the three fonts in turn, so the link's underline must be taken
    // off again before the bold one is made.
    description.lfUnderline = FALSE;
    description.lfWeight = FW_BOLD;
    fonts_.bold = ::CreateFontIndirectW(&description);
}

// The font is used as it is, not copied, so it has to stay valid while the control uses it; null
// stands for the system font. Only the link and bold variants are made here and freed by
// DeleteFonts.
void CStaticEx::SetBaseFont(HFONT font)
{
    if (font == nullptr)
        font = static_cast<HFONT>(::GetStockObject(SYSTEM_FONT));
    DeleteFonts();
    fonts_.normal = font;
    fonts_.link = CopyFont(font, 0, underlineLinks_);
    fonts_.bold = CopyFont(font, FW_BOLD, false);
}

// Handles one chunk; openLink carries the target on to the chunks that follow. From "<url='t'>user
// guide</url> " the first chunk becomes "user " with kLinkStart and sets openLink to t, the second
// becomes "guide " with kLinkEnd, takes its target from openLink and then clears it.
void CStaticEx::ParseTags(TextChunk& chunk, std::shared_ptr<const std::wstring>& openLink) const
{
    std::wstring& text = chunk.text;
    // A link's opening: the target runs to the closing mark that follows it.
    static const std::wstring kOpenings[] = {L"<url='", L"<url=\""};
    static const std::wstring kClosings[] = {L"'>", L"\">"};
    size_t opening = text.find(kOpenings[0]);
    if (opening == std::wstring::npos)
        opening = text.find(kOpenings[1]);
    // The opening and its closing mark must stand in the same chunk; otherwise the tag stays in
    // the text as it was written.
    const bool closed = text.find(kClosings[0]) != std::wstring::npos || text.find(kClosings[1]) != std::wstring::npos;
    if (opening != std::wstring::npos && closed) {
        // Both openings have the same length, and so do both closing marks, so the size of the
        // first serves for either quote.
        const size_t start = opening + kOpenings[0].size();
        size_t end = text.find(kClosings[0], start);
        if (end == std::wstring::npos)
            end = text.find(kClosings[1], start);
        if (end != std::wstring::npos) {
            auto target = std::make_shared<const std::wstring>(text.substr(start, end - start));
            // Only the tag goes: what stands before it in the chunk (an
            // opening bracket, say) stays in the text.
            text.erase(opening, end + kClosings[0].size() - opening);
            chunk.flags |= kLinkStart;
            chunk.link = target;
            openLink = target;
        }
    }
    // Removes one occurrence of each tag per chunk. A chunk such as "<b>one</b> " ends up with
    // both bold flags, and Layout then switches the bold font on before measuring it and off after
    // it.
    for (const auto& [tag, flag] : tags_) {
        if (text.find(tag) == std::wstring::npos)
            continue;
        EraseFirst(text, tag);
        chunk.flags |= flag;
    }
    // A chunk is cut right after a line feed, so a feed at index 0 means nothing else is left in
    // it. "one\n\ntwo" gives "one" with a trailing break, an empty chunk with a leading break,
    // then "two".
    for (size_t at = text.find(L'\n'); at != std::wstring::npos; at = text.find(L'\n')) {
        text.erase(at, 1);
        if (at == 0)
            ++chunk.leadingBreaks;
        else
            ++chunk.trailingBreaks;
    }
    if (chunk.link == nullptr)
        chunk.link = openLink;
    // Cleared after the chunk has taken its link, so the word carrying the closing tag still
    // belongs to the link.
    if ((chunk.flags & kLinkEnd) != 0)
        openLink = nullptr;
}

// Returns false, leaving the chunks untouched, when there is no window or no text; the callers
// then clear plainText_ themselves.
bool CStaticEx::ReadChunks(std::vector<TextChunk>& chunks)
{
    const HWND window = GetHandle();
    if (window == nullptr)
        return false;
    const int length = ::GetWindowTextLengthW(window);
    if (length <= 0)
        return false;
    // One character more than the length, for the null that GetWindowTextW writes; the resize then
    // cuts the string to the count really copied.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(::GetWindowTextW(window, text.data(), length + 1)));
    if (text.empty())
        return false;
    if (tags_.empty()) {
        tags_ = {{L"<bold>", kBoldOn}, {L"<b>", kBoldOn},  {L"</bold>", kBoldOff},
                 {L"</b>", kBoldOff},  {L"<br/>", kLineBreak}, {L"</url>", kLinkEnd}};
    }
    // Lives for one reading of the text, so a link that is not closed runs on to the end of the
    // text and no further.
    std::shared_ptr<const std::wstring> openLink;
    std::wstring pending;
    auto close = [&](std::wstring cut) {
        // An opening cut at its space joins the rest of its tag.
        if (!plain_ && cut == L"<url ") {
            pending = std::move(cut);
            return;
        }
        TextChunk chunk;
        chunk.text = pending + cut;
        pending.clear();
        if (plain_) {
            for (size_t at = chunk.text.find(L'\n'); at != std::wstring::npos; at = chunk.text.find(L'\n')) {
                chunk.text.erase(at, 1);
                ++(at == 0 ? chunk.leadingBreaks : chunk.trailingBreaks);
            }
        } else {
            ParseTags(chunk, openLink);
        }
        chunks.push_back(std::move(chunk));
    };
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (IsBreak(text[i])) {
            // The break character stays at the end of its chunk, so a word is measured together
            // with the space after it.
            close(text.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    // Takes the last word, which has no break after it, and also flushes an opening still held in
    // pending when the text ends there.
    if (start < text.size() || !pending.empty())
        close(text.substr(start));
    return true;
}

// Works in two passes: the first finds the line of each chunk and the width of each line, which
// centring needs before anything is drawn; the second sets x and y. Without draw the places come
// out the same. Chunks outside links lose their text at the end, so each layout needs freshly read
// chunks. A font of the control may still be selected in dc on return, so callers put the old one
// back.
int CStaticEx::Layout(HDC dc, std::vector<TextChunk>& chunks, int width, bool draw)
{
    plainText_.clear();
    // First pass: the line of each chunk and the width of each line.
    std::map<int, int> lineWidths;
    int line = 0;
    int run = 0;
    ::SelectObject(dc, fonts_.normal);
    for (TextChunk& chunk : chunks) {
        if ((chunk.flags & kLinkStart) != 0)
            ::SelectObject(dc, fonts_.link);
        if ((chunk.flags & kBoldOn) != 0)
            ::SelectObject(dc, fonts_.bold);
        // Kept for the second pass, which selects the same fonts for it.
        const SIZE measured = Extent(dc, chunk.text);
        chunk.width = measured.cx;
        chunk.height = measured.cy;
        const int chunkWidth = measured.cx;
        plainText_ += chunk.text;
        if (chunk.leadingBreaks > 0) {
            line += chunk.leadingBreaks;
            run = 0;
            plainText_ += L'\n';
        }
        if ((chunk.flags & kLineBreak) != 0) {
            // The chunk begins the new line, and the line goes on after it.
            line += 1;
            run = chunkWidth;
        } else {
            run += chunkWidth;
            // Also true for the first word of a line: one wider than the width moves down and
            // leaves an empty line above it.
            if (run > width) {
                line += 1;
                run = chunkWidth;
            }
        }
        // Stored before a trailing break moves on to the next line, and overwritten by each
        // further chunk, so the last one leaves the full width.
        lineWidths[line] = run;
        if (chunk.trailingBreaks > 0) {
            run = 0;
            plainText_ += L'\n';
            line += chunk.trailingBreaks;
        }
        chunk.line = line;
        if ((chunk.flags & (kLinkEnd | kBoldOff)) != 0)
            ::SelectObject(dc, fonts_.normal);
    }

    // The words of one link on one line become one chunk.
    for (int joins = 0; joins < kMostJoins;) {
        bool joined = false;
        for (size_t i = 0; i + 1 < chunks.size(); ++i) {
            TextChunk& first = chunks[i];
            TextChunk& second = chunks[i + 1];
            // Compares the shared pointers, not the words of the targets, so two neighbouring
            // links to the same address stay apart. The line check keeps a wrapped link in pieces,
            // each with its own rectangle.
            if (first.link == nullptr || first.link != second.link || first.line != second.line)
                continue;
            first.text += second.text;
            first.trailingBreaks = second.trailingBreaks;
            // Carries the last word's kLinkEnd over to the joined chunk; without it the link font
            // and colour would run on into the text behind the link.
            first.flags |= second.flags;
            first.width = -1;  // to be measured again, whole
            chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            joined = true;
            ++joins;
            // Erasing has shifted the chunks, so the search starts again from the front and the
            // same chunk can take in the next word.
            break;
        }
        if (!joined)
            break;
    }

    // Second pass: places, and drawing.
    int x = 0;
    int y = 0;
    int height = 0;
    line = 0;
    ::SelectObject(dc, fonts_.normal);
    ::SetTextColor(dc, textColor_);
    for (TextChunk& chunk : chunks) {
        if ((chunk.flags & kLinkStart) != 0) {
            ::SetTextColor(dc, kLinkColor);
            ::SelectObject(dc, fonts_.link);
        }
        if (hoveredLink_.has_value() && chunk.link != nullptr && *chunk.link == *hoveredLink_)
            ::SetTextColor(dc, kLinkColor);
        if ((chunk.flags & kBoldOn) != 0)
            ::SelectObject(dc, fonts_.bold);
        if (chunk.leadingBreaks > 0) {
            // An empty chunk has nothing to take a line height from, so a space in the current
            // font stands in for it.
            y += chunk.leadingBreaks * Extent(dc, L" ").cy;
            line += chunk.leadingBreaks;
            x = 0;
        }
        // Only joined chunks carry the negative width; the others keep their measure from the
        // first pass.
        if (chunk.width < 0) {
            const SIZE measured = Extent(dc, chunk.text);
            chunk.width = measured.cx;
            chunk.height = measured.cy;
        }
        const SIZE size{chunk.width, chunk.height};
        if ((chunk.flags & kLineBreak) != 0) {
            y += size.cy;
            line += 1;
            chunk.x = 0;
            chunk.y = y;
            x = size.cx;
        } else if (x + size.cx > width) {
            y += size.cy;
            line += 1;
            chunk.x = 0;
            chunk.y = y;
            x = size.cx;
        } else {
            chunk.x = x;
            chunk.y = y;
            x += size.cx;
        }
        if (centered_) {
            auto found = lineWidths.find(line);
            if (found != lineWidths.end())
                chunk.x += (width - found->second) / 2;
        }
        if (draw) {
            int count = static_cast<int>(chunk.text.size());
            // An underlined link does not run on under its last space.
            if (count > 0 && chunk.text.back() == L' ' && (chunk.flags & kLinkEnd) != 0)
                --count;
            ::TextOutW(dc, chunk.x, chunk.y, chunk.text.c_str(), count);
        }
        if (chunk.trailingBreaks > 0) {
            y += chunk.trailingBreaks * size.cy;
            line += chunk.trailingBreaks;
            x = 0;
        }
        if ((chunk.flags & kLinkEnd) != 0) {
            ::SetTextColor(dc, textColor_);
            ::SelectObject(dc, fonts_.normal);
        }
        if ((chunk.flags & kBoldOff) != 0)
            ::SelectObject(dc, fonts_.normal);
        // Takes the lowest bottom edge of a chunk, not y, so a line feed at the very end adds no
        // height.
        height = std::max(height, chunk.y + chunk.height);
    }
    // A link keeps its words: they name it to whoever looks at the window
    // from outside (drawn_widgets.cpp).
    for (TextChunk& chunk : chunks) {
        if (chunk.link != nullptr)
            continue;
        chunk.text.clear();
        chunk.text.shrink_to_fit();
    }
    return height;
}

// Leaves chunks_ alone, so links stay clickable where they were last laid out, but rewrites
// plainText_. Measuring text needs a device context but no bitmap.
int CStaticEx::MeasureHeight(int width)
{
    std::vector<TextChunk> chunks;
    if (!ReadChunks(chunks)) {
        plainText_.clear();
        return 0;
    }
    HDC dc = ::CreateCompatibleDC(nullptr);
    HGDIOBJ oldFont = ::SelectObject(dc, fonts_.normal);
    const int height = Layout(dc, chunks, width, false);
    ::SelectObject(dc, oldFont);
    ::DeleteDC(dc);
    return height;
}

// Lays the text out at once, so links can be found before the window is next painted, and then
// asks for a repaint.
void CStaticEx::Render()
{
    const HWND window = GetHandle();
    if (window == nullptr)
        return;
    ::EnableWindow(window, TRUE);
    RECT rect{};
    ::GetWindowRect(window, &rect);
    std::vector<TextChunk> chunks;
    if (ReadChunks(chunks)) {
        HDC dc = ::CreateCompatibleDC(nullptr);
        HGDIOBJ oldFont = ::SelectObject(dc, fonts_.normal);
        Layout(dc, chunks, rect.right - rect.left, false);
        ::SelectObject(dc, oldFont);
        ::DeleteDC(dc);
    } else {
        plainText_.clear();
    }
    // Replaces the old chunks even when there is no text, so links of an earlier text can no
    // longer be hit.
    chunks_ = std::move(chunks);
    ::InvalidateRect(window, nullptr, FALSE);
}

void CStaticEx::Paint()
{
    const HWND window = GetHandle();
    PAINTSTRUCT paint{};
    HDC target = ::BeginPaint(window, &paint);
    if (target == nullptr)
        return;
    const RECT area = paint.rcPaint;
    // At least 1, as the size also goes to the bitmap made below.
    const int areaWidth = std::max<LONG>(area.right - area.left, 1);
    const int areaHeight = std::max<LONG>(area.bottom - area.top, 1);
    HBRUSH background = ::CreateSolidBrush(backgroundColor_);
    std::vector<TextChunk> chunks;
    const bool haveText = ReadChunks(chunks);
    if (!haveText) {
        plainText_.clear();
        ::FillRect(target, &area, background);
    } else {
        // Drawn off screen over the update rectangle, then copied: no flicker.
        HDC dc = ::CreateCompatibleDC(target);
        // Made for the target, not for dc: a new memory context holds a monochrome bitmap, and one
        // compatible with it would lose the colours.
        HBITMAP bitmap = ::CreateCompatibleBitmap(target, areaWidth, areaHeight);
        // The old objects are kept to be selected back later, because GDI does not delete a bitmap
        // that is still selected.
        HGDIOBJ oldBitmap = ::SelectObject(dc, bitmap);
        HGDIOBJ oldFont = ::SelectObject(dc, fonts_.normal);
        ::SetViewportOrgEx(dc, -area.left, -area.top, nullptr);
        ::SetBkColor(dc, backgroundColor_);
        ::FillRect(dc, &area, background);
        RECT client{};
        ::GetWindowRect(window, &client);
        // Uses the full window width as Render does, not that of the update rectangle, so the
        // wrapping does not depend on which part is repainted. Layout works in window coordinates;
        // the shifted origin puts a chunk at y 100 into bitmap row 20 when the update starts at
        // 80.
        Layout(dc, chunks, client.right - client.left, true);
        ::BitBlt(target, area.left, area.top, areaWidth, areaHeight, dc, area.left, area.top, SRCCOPY);
        ::SelectObject(dc, oldFont);
        ::SelectObject(dc, oldBitmap);
        ::DeleteObject(bitmap);
        ::DeleteDC(dc);
        chunks_ = std::move(chunks);
    }
    ::DeleteObject(background);
    ::EndPaint(window, &paint);
#ifndef _WIN32
    WTLWidgets::PublishStaticText(*this);
#endif
}

// Searches the places left by the last Render or Paint, with the edges of each rectangle included.
// The target is returned as a copy, so it outlives the chunks.
std::optional<std::wstring> CStaticEx::FindLink(POINT point) const
{
    for (const TextChunk& chunk : chunks_) {
        if (chunk.link == nullptr)
            continue;
        if (point.x >= chunk.x && point.x <= chunk.x + chunk.width && point.y >= chunk.y &&
            point.y <= chunk.y + chunk.height)
            return *chunk.link;
    }
    return std::nullopt;
}

bool CStaticEx::ProcessWindowMessage(HWND window, UINT message, WPARAM, LPARAM lParam, LRESULT& result)
{
    // The casts keep the sign: a position of -1 arrives as 65535 in its word. Only the mouse
    // messages below use this value.
    const POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    switch (message) {
    case WM_PAINT:
        Paint();
        result = 0;
        return true;
    case WM_ERASEBKGND:
        // Claims the erasing is done; Paint fills the background itself, and a separate erase
        // would flicker.
        result = 1;
        return true;
    case WM_SETCURSOR: {
        // This message carries no position, so the cursor is asked for it. Over a link the answer
        // TRUE keeps the cursor set on the last mouse move; elsewhere false leaves the choice to
        // the default handling.
        POINT cursor{};
        ::GetCursorPos(&cursor);
        ::ScreenToClient(window, &cursor);
        if (!FindLink(cursor).has_value())
            return false;
        result = TRUE;
        return true;
    }
    case WM_MOUSEMOVE: {
        std::optional<std::wstring> link = FindLink(at);
        // Repaints only when the target changes, not on each move within the same link.
        if (link != hoveredLink_) {
            hoveredLink_ = std::move(link);
            ::InvalidateRect(window, nullptr, FALSE);
        }
        ::SetCursor(hoveredLink_.has_value() ? handCursor_ : arrowCursor_);
        result = 0;
        return true;
    }
    case WM_LBUTTONDOWN: {
        const std::optional<std::wstring> link = FindLink(at);
        // Without a handler a click on a link goes to the owner like any other, in the control's
        // own coordinates.
        if (link.has_value() && linkHandler_ != nullptr)
            linkHandler_->OnLinkClicked(link->c_str());
        else if (owner_ != nullptr)
            owner_->OnLButtonDown(at.x, at.y, 0);
        result = 0;
        return true;
    }
    default:
        return false;
    }
}

}  // namespace WTLWidgets
