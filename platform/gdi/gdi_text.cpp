// GDI's text over Pango with the stand-in's own fonts: a font description
// becomes a Pango font at a whole pixel size, measured with whole-pixel
// advances and no kerning, and drawn with its cell's top left at the given
// point, as TextOutW draws with the default text alignment.
#include "winsim/gdi.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "gdi/stand_in_fonts.h"
#include "gdi/surface_dc.h"
#include "winsim/errors.h"
#include "winsim/kernel.h"

namespace {

// The face a font without a usable one gets: GDI's mapper always finds one.
constexpr char kDefaultFace[] = "Tahoma";
// The cell height of a description that asks for none (height 0).
constexpr int kDefaultCellHeight = 16;
// Heights beyond this are drawn at it (no screen needs more).
constexpr long long kLargestHeight = 4096;

// One context for every GDI text call (under the text lock): whole-pixel
// glyph positions and hinted metrics, as GDI lays text out.
PangoContext* Context()
{
    return winsim::fonts::HintedContext();
}

std::string FaceOf(const LOGFONTW& font)
{
    size_t length = 0;
    while (length < LF_FACESIZE && font.lfFaceName[length] != 0)
        ++length;
    std::string face = winsim::fonts::Utf8(font.lfFaceName, length);
    if (face.empty() || winsim::fonts::Resolve(face).empty())
        return kDefaultFace;
    return face;
}

PangoFontDescription* Describe(const std::string& face, double emPixels, const LOGFONTW& font)
{
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, face.c_str());
    pango_font_description_set_absolute_size(description, emPixels * PANGO_SCALE);
    const LONG weight = font.lfWeight <= 0 ? FW_NORMAL : std::clamp<LONG>(font.lfWeight, 100, 1000);
    pango_font_description_set_weight(description, static_cast<PangoWeight>(weight));
    pango_font_description_set_style(description, font.lfItalic != 0 ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return description;
}

// A font made ready for measuring and drawing: its Pango description at the
// em height the LOGFONT asks for, its cell metrics in whole pixels, and one
// line layout in it that every call reuses for its text.
struct TextFont {
    PangoFontDescription* description = nullptr;
    PangoLayout* layout = nullptr;
    int em = 0;
    int ascent = 0;
    int descent = 0;
    int averageWidth = 0;
    int widestAdvance = 0;
    bool underline = false;
    bool strikeOut = false;

    TextFont() = default;
    TextFont(const TextFont&) = delete;
    TextFont& operator=(const TextFont&) = delete;
    ~TextFont()
    {
        if (layout != nullptr)
            g_object_unref(layout);
        if (description != nullptr)
            pango_font_description_free(description);
    }
};

void ReadMetrics(PangoContext* context, PangoFontDescription* description, int& ascent, int& descent,
                 int& averageWidth)
{
    PangoFontMetrics* metrics = pango_context_get_metrics(context, description, nullptr);
    ascent = static_cast<int>(std::ceil(pango_font_metrics_get_ascent(metrics) / double(PANGO_SCALE)));
    descent = static_cast<int>(std::ceil(pango_font_metrics_get_descent(metrics) / double(PANGO_SCALE)));
    averageWidth =
        static_cast<int>(std::lround(pango_font_metrics_get_approximate_char_width(metrics) / double(PANGO_SCALE)));
    pango_font_metrics_unref(metrics);
}

// Under the text lock. False when no font can be had at all.
bool MakeFont(const LOGFONTW& font, TextFont& made)
{
    PangoContext* context = Context();
    if (context == nullptr)
        return false;
    const std::string face = FaceOf(font);
    if (font.lfHeight < 0) {
        made.em = static_cast<int>(std::min(-static_cast<long long>(font.lfHeight), kLargestHeight));
        made.description = Describe(face, made.em, font);
        ReadMetrics(context, made.description, made.ascent, made.descent, made.averageWidth);
    } else {
        // A cell height: the largest em whose hinted cell fits it, found from
        // the face's proportions (measured on a large size) and then stepped.
        const int cell = font.lfHeight == 0 ? kDefaultCellHeight
                                            : static_cast<int>(std::min<long long>(font.lfHeight, kLargestHeight));
        constexpr double kProbe = 1000;
        PangoFontDescription* probe = Describe(face, kProbe, font);
        int ascent = 0, descent = 0, width = 0;
        ReadMetrics(context, probe, ascent, descent, width);
        pango_font_description_free(probe);
        const double estimate = ascent + descent > 0 ? cell * kProbe / (ascent + descent) : cell;
        auto measure = [&](int em) {
            if (made.description != nullptr)
                pango_font_description_free(made.description);
            made.em = em;
            made.description = Describe(face, em, font);
            ReadMetrics(context, made.description, made.ascent, made.descent, made.averageWidth);
            return made.ascent + made.descent;
        };
        int em = std::max(1, static_cast<int>(std::lround(estimate)));
        for (int step = 0; step < 8 && measure(em) > cell && em > 1; ++step)
            --em;
        for (int step = 0; step < 8 && measure(em + 1) <= cell; ++step)
            ++em;
        measure(em);
    }
    made.underline = font.lfUnderline != 0;
    made.strikeOut = font.lfStrikeOut != 0;
    return true;
}

// One line of text in the font, in the font's own layout (valid until the
// next call for that font); control characters stay on the line, as GDI
// draws them.
PangoLayout* LayOut(TextFont& font, const WCHAR* text, int count)
{
    if (font.layout == nullptr) {
        font.layout = pango_layout_new(Context());
        pango_layout_set_font_description(font.layout, font.description);
        pango_layout_set_single_paragraph_mode(font.layout, TRUE);
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_font_features_new("kern 0"));
        if (font.underline)
            pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        if (font.strikeOut)
            pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
        pango_layout_set_attributes(font.layout, attributes);
        pango_attr_list_unref(attributes);
    }
    const std::string utf8 = winsim::fonts::Utf8(text, static_cast<size_t>(count));
    pango_layout_set_text(font.layout, utf8.c_str(), static_cast<int>(utf8.size()));
    return font.layout;
}

int AdvanceOf(PangoLayout* layout)
{
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    return logical.width;
}

// What makes two descriptions the same font here.
using FontKey = std::tuple<std::wstring, LONG, LONG, BYTE, BYTE, BYTE>;

FontKey KeyOf(const LOGFONTW& font)
{
    size_t length = 0;
    while (length < LF_FACESIZE && font.lfFaceName[length] != 0)
        ++length;
    return FontKey(std::wstring(font.lfFaceName, length), font.lfHeight, font.lfWeight, font.lfItalic,
                   font.lfUnderline, font.lfStrikeOut);
}

// Fonts are made once per description: finding the face, its metrics and a
// layout costs far more than measuring a word. A program uses a handful;
// past this many (fonts made from arbitrary descriptions) the cache starts
// over.
constexpr size_t kMostCachedFonts = 64;

// Under the text lock: the font for a description, valid until the next
// call; null when no font can be had at all.
TextFont* FontFor(const LOGFONTW& description)
{
    static auto* cache = new std::map<FontKey, std::unique_ptr<TextFont>>;
    FontKey key = KeyOf(description);
    if (auto found = cache->find(key); found != cache->end())
        return found->second.get();
    auto made = std::make_unique<TextFont>();
    if (!MakeFont(description, *made))
        return nullptr;
    made->widestAdvance = std::max(AdvanceOf(LayOut(*made, L"W", 1)), made->averageWidth);
    if (cache->size() >= kMostCachedFonts)
        cache->clear();
    return cache->emplace(std::move(key), std::move(made)).first->second.get();
}

void SetColor(cairo_t* cr, COLORREF color)
{
    cairo_set_source_rgba(cr, GetRValue(color) / 255.0, GetGValue(color) / 255.0, GetBValue(color) / 255.0, 1.0);
}

}  // namespace

BOOL WINAPI GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics)
{
    winsim::DcText state;
    if (!winsim::GetDcText(dc, state)) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (metrics == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard guard(winsim::fonts::TextLock());
    const TextFont* font = FontFor(state.font);
    if (font == nullptr) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    TEXTMETRICW facts{};
    facts.tmAscent = font->ascent;
    facts.tmDescent = font->descent;
    facts.tmHeight = font->ascent + font->descent;
    facts.tmInternalLeading = std::max(0, facts.tmHeight - font->em);
    facts.tmAveCharWidth = font->averageWidth;
    facts.tmMaxCharWidth = font->widestAdvance;
    facts.tmWeight = state.font.lfWeight <= 0 ? FW_NORMAL : state.font.lfWeight;
    facts.tmDigitizedAspectX = 96;
    facts.tmDigitizedAspectY = 96;
    facts.tmFirstChar = 0x20;
    facts.tmLastChar = 0xFFFC;
    facts.tmDefaultChar = 0x1F;
    facts.tmBreakChar = 0x20;
    facts.tmItalic = state.font.lfItalic != 0 ? 1 : 0;
    facts.tmUnderlined = font->underline ? 1 : 0;
    facts.tmStruckOut = font->strikeOut ? 1 : 0;
    facts.tmCharSet = state.font.lfCharSet;
    *metrics = facts;
    return TRUE;
}

BOOL WINAPI GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size)
{
    winsim::DcText state;
    if (!winsim::GetDcText(dc, state)) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (size == nullptr || count < 0 || (text == nullptr && count > 0)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard guard(winsim::fonts::TextLock());
    TextFont* font = FontFor(state.font);
    if (font == nullptr) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    size->cy = font->ascent + font->descent;
    size->cx = count > 0 ? AdvanceOf(LayOut(*font, text, count)) : 0;
    return TRUE;
}

BOOL WINAPI TextOutW(HDC dc, int x, int y, LPCWSTR text, int count)
{
    winsim::DcText state;
    if (!winsim::GetDcText(dc, state)) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (count < 0 || (text == nullptr && count > 0)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (count == 0)
        return TRUE;
    cairo_t* cr = winsim::CreateDcContext(dc);
    if (cr == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard guard(winsim::fonts::TextLock());
        if (TextFont* font = FontFor(state.font)) {
            PangoLayout* layout = LayOut(*font, text, count);
            if (state.opaque) {
                SetColor(cr, state.backgroundColor);
                cairo_rectangle(cr, x, y, AdvanceOf(layout), font->ascent + font->descent);
                cairo_fill(cr);
            }
            SetColor(cr, state.textColor);
            cairo_move_to(cr, x, y + font->ascent);
            pango_cairo_update_context(cr, Context());
            pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(layout, 0));
        }
    }
    cairo_surface_t* target = cairo_get_target(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    return TRUE;
}

int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    COLORREF color = 0;
    bool hollow = false;
    if (rect == nullptr || !winsim::GetBrushColor(brush, color, hollow)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    cairo_t* cr = winsim::CreateDcContext(dc);
    if (cr == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!hollow && rect->right > rect->left && rect->bottom > rect->top) {
        SetColor(cr, color);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_rectangle(cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
        cairo_fill(cr);
    }
    cairo_surface_t* target = cairo_get_target(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    return 1;
}
