// A text with clickable links in a child window of its own: a small mark-up
// (bold, line breaks, links) laid out with GDI, word-wrapped to the
// window's width, a hand cursor over links and link clicks reported to a
// handler.
//
// Mark-up: "<b>" or "<bold>" and "</b>" or "</bold>"; "<br/>" starts a new
// line; "<url='target'>" (or with double quotes) starts a link that
// "</url>" ends; a line feed breaks the line. The text is cut into chunks
// after each space, line feed, U+200B and character from U+3000 to U+303F
// (so texts without spaces wrap only there), and lines wrap between chunks.
// Mark-up has no escape: a text that is not the program's own (a server's
// message, a file name) is shown in plain mode, where tags are characters.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "widgets/window_impl.h"

namespace WTLWidgets {

class Object;

// The GDI character set for the current language: its locale identifier
// from the message catalogue, given to FontCharsetForLocale.
BYTE GetFontCharset();
// "cs_CZ" and "pl_PL" give EASTEUROPE_CHARSET, "ru_RU" RUSSIAN_CHARSET,
// "tr_TR" TURKISH_CHARSET (compared whole), anything else DEFAULT_CHARSET.
BYTE FontCharsetForLocale(const std::string& locale);

class CStaticEx : public WindowImpl<CStaticEx> {
public:
    class LinkHandler {
    public:
        virtual ~LinkHandler();
        // The target of the clicked link. Nothing by default.
        virtual void OnLinkClicked(const wchar_t* target);
    };

    enum ChunkFlag : uint32_t {
        kBoldOn = 1,
        kBoldOff = 2,
        kLineBreak = 4,
        kLinkStart = 8,
        kLinkEnd = 16,
    };

    // One stretch of text between break characters, as the last layout left
    // it. All chunks of one link share one target.
    struct TextChunk {
        std::wstring text;
        std::shared_ptr<const std::wstring> link;
        uint32_t flags = 0;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        int leadingBreaks = 0;
        int trailingBreaks = 0;
        int line = 0;
    };

    // The link and text colour of links (COLORREF), fixed.
    static constexpr COLORREF kLinkColor = RGB(0, 102, 204);

    // `owner` hears clicks outside links (and on links when no handler is
    // set); may be null.
    explicit CStaticEx(Object* owner);
    ~CStaticEx() override;

    bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    // Normal, link and bold fonts of `size` points in `face` (cut to 31
    // characters), in the current language's character set; the link font
    // underlined when links are.
    void SetFont(float size, const std::wstring& face);
    // The three fonts from an existing font (null: the stock SYSTEM_FONT),
    // which stays the caller's.
    void SetBaseFont(HFONT font);
    // Take effect at the next paint.
    void SetTextColor(COLORREF color) { textColor_ = color; }
    void SetBackgroundColor(COLORREF color) { backgroundColor_ = color; }
    void SetLinkHandler(LinkHandler* handler) { linkHandler_ = handler; }
    void SetCentered(bool centered) { centered_ = centered; }
    // Takes effect when the fonts are next made.
    void SetUnderlineLinks(bool underline) { underlineLinks_ = underline; }
    // Plain mode: the window text is shown as it stands, tags included;
    // only line feeds break lines.
    void SetPlainMode(bool plain) { plain_ = plain; }

    // The text shown, without mark-up, as the last layout made it.
    const std::wstring& GetPlainText() const { return plainText_; }
    // The height the text takes at `width`. Draws nothing and leaves what
    // the window shows, and where its links are, as they were.
    int MeasureHeight(int width);
    // Lays the text out again for the window's width (plain text and
    // links at once) and has the window repainted.
    void Render();
    // The target of the link at a point of the client area (rectangle
    // edges included), or none.
    std::optional<std::wstring> FindLink(POINT point) const;
    // The chunks of the last layout for the window (texts released).
    const std::vector<TextChunk>& GetChunks() const { return chunks_; }
    const std::optional<std::wstring>& GetHoveredLink() const { return hoveredLink_; }

private:
    struct Fonts {
        HFONT normal = nullptr;
        HFONT bold = nullptr;
        HFONT link = nullptr;
    };

    // The chunks of the window text with mark-up read; false when the
    // text is empty or cannot be read.
    bool ReadChunks(std::vector<TextChunk>& chunks);
    void ParseTags(TextChunk& chunk, std::shared_ptr<const std::wstring>& openLink) const;
    // Both passes over `chunks` on `dc`, drawing when `draw`; the height.
    int Layout(HDC dc, std::vector<TextChunk>& chunks, int width, bool draw);
    void Paint();
    void DeleteFonts();

    Object* owner_;
    std::map<std::wstring, uint32_t> tags_;
    std::vector<TextChunk> chunks_;
    Fonts fonts_;
    bool ownsNormalFont_ = false;
    std::optional<std::wstring> hoveredLink_;
    COLORREF textColor_ = RGB(0, 0, 0);
    COLORREF backgroundColor_ = RGB(255, 255, 255);
    bool underlineLinks_ = true;
    bool centered_ = false;
    bool plain_ = false;
    HCURSOR handCursor_ = nullptr;
    HCURSOR arrowCursor_ = nullptr;
    LinkHandler* linkHandler_ = nullptr;
    std::wstring plainText_;
};

}  // namespace WTLWidgets
