// GDI+ fonts and text over fontconfig, HarfBuzz and Pango: families found by
// the stand-in's own font configuration (an unknown one is not replaced by
// the nearest font), metrics in design units, sizes at the graphics' DPI,
// string formats, drawing and measuring.
#include "gdiplus_objects.h"

#include "gdi/stand_in_fonts.h"

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

using namespace Gdiplus;

namespace {

using winsim::fonts::Fonts;
using winsim::fonts::FontMap;
using winsim::fonts::Resolve;
using winsim::fonts::TextLock;
using winsim::fonts::Utf8;

// Reads the bold bit alone, so italic, underline and strikeout in the style do not change the
// weight asked for.
int FcWeight(INT style)
{
    return (style & FontStyleBold) != 0 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
}

int FcSlant(INT style)
{
    return (style & FontStyleItalic) != 0 ? FC_SLANT_ITALIC : FC_SLANT_ROMAN;
}

// Design-unit metrics of the face the configuration picks for the family
// and style: GDI+ takes the cell from the OS/2 table's Windows ascent and
// descent, the line spacing from the larger of that cell and hhea's.
FamilyMetrics ComputeMetrics(const std::string& name, INT style)
{
    // Callers test emHeight for zero to learn that no metrics were found, so the early returns
    // need no separate error code.
    FamilyMetrics metrics;
    FcConfig* config = Fonts();
    if (config == nullptr)
        return metrics;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeight(style));
    FcPatternAddInteger(pattern, FC_SLANT, FcSlant(style));
    // Fontconfig expects both substitutions before a match: the first applies the configuration's
    // rules and aliases to the family, the second fills in properties the pattern still lacks.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr)
        return metrics;
    FcChar8* file = nullptr;
    int index = 0;
    // The file string belongs to the match pattern, which is why match is destroyed only after the
    // face has been read.
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        hb_blob_t* blob = hb_blob_create_from_file(reinterpret_cast<const char*>(file));
        hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(index));
        hb_font_t* font = hb_font_create(face);  // scaled in design units
        // These start at zero because HarfBuzz reports a missing metric by its return value, which
        // is not looked at here; a missing metric then counts as zero in the sums below.
        hb_position_t winAscent = 0, winDescent = 0, ascender = 0, descender = 0, gap = 0;
        hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_HORIZONTAL_CLIPPING_ASCENT, &winAscent);
        hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_HORIZONTAL_CLIPPING_DESCENT, &winDescent);
        hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &ascender);
        hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &descender);
        hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_HORIZONTAL_LINE_GAP, &gap);
        // Absolute values make the sums independent of sign: descenders are usually negative in
        // hhea, while the Windows descent is usually positive.
        const long cell = std::labs(winAscent) + std::labs(winDescent);
        // A negative line gap counts as zero. With ascender 1900, descender -450 and gap 70 this
        // gives 2420; against a cell of 1900 + 450 = 2350, the line spacing becomes 2420.
        const long typographic = std::labs(ascender) + std::labs(descender) + std::max<long>(0, gap);
        metrics.emHeight = static_cast<UINT16>(hb_face_get_upem(face));
        metrics.ascent = static_cast<UINT16>(std::labs(winAscent));
        metrics.descent = static_cast<UINT16>(std::labs(winDescent));
        // Capped before the cast, since a larger sum would wrap round in 16 bits and give a tiny
        // spacing.
        metrics.lineSpacing = static_cast<UINT16>(std::min<long>(65535, std::max(cell, typographic)));
        hb_font_destroy(font);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
    }
    FcPatternDestroy(match);
    return metrics;
}

// One laid-out text: its lines with their positions relative to the block.
struct Block {
    // Both objects are owned here and released by the destructor. A copied Block would release
    // them twice, so pass it by reference as LayOut and Origin do.
    PangoContext* context = nullptr;
    PangoLayout* layout = nullptr;
    struct Line {
        // Borrowed from the layout without a reference of its own, so it is valid only while the
        // Block lives and its layout is not changed.
        PangoLayoutLine* line;
        double x;      // left of the line inside the available width
        double width;  // its logical width
    };
    std::vector<Line> lines;
    // Excludes the padding; users add it once for each side.
    double width = 0;       // widest line
    double lineHeight = 0;  // GDI+'s line spacing in pixels
    // Distance in pixels from the top of a line to its baseline.
    double ascent = 0;
    // Blank space in pixels kept on the left and on the right of the text; zero for typographic
    // formats.
    double padding = 0;

    ~Block()
    {
        if (layout != nullptr)
            g_object_unref(layout);
        if (context != nullptr)
            g_object_unref(context);
    }
};

// Fills the block with positioned lines for both drawing and measuring, so the two agree on line
// breaks and widths. The caller holds TextLock, because the metrics cache and the shared font map
// are used here. On failure the block may be partly filled; its destructor copes with that.
GpStatus LayOut(const GpFont& font, double dpi, const std::string& text, const RectF& rect,
                const GpStringFormat& format, TextRenderingHint hint, cairo_t* cr, Block& block)
{
    const FamilyMetrics metrics = winsim::gdiplus::MetricsOf(font.family, font.style);
    // Also keeps the divisions by emHeight below from dividing by zero.
    if (metrics.emHeight == 0)
        return FontFamilyNotFound;
    const double em = winsim::gdiplus::EmPixels(font, dpi);
    // Scales design units to pixels: for an em of 16 pixels, 2048 units per em and a line spacing
    // of 2420, a line is 16 * 2420 / 2048 = 18.9 pixels high. An ascent of 1900 puts the baseline
    // 14.84 pixels down, and the padding is 16 / 6 = 2.67 pixels.
    block.lineHeight = em * metrics.lineSpacing / metrics.emHeight;
    block.ascent = em * metrics.ascent / metrics.emHeight;
    block.padding = format.typographic ? 0.0 : em / 6.0;

    PangoFontMap* map = FontMap();
    if (map == nullptr)
        return GenericError;
    block.context = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    // The two single-bit hints turn antialiasing off; every other hint gets grey antialiasing.
    const bool mono = hint == TextRenderingHintSingleBitPerPixel || hint == TextRenderingHintSingleBitPerPixelGridFit;
    cairo_font_options_set_antialias(options, mono ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
    // Unhinted metrics, together with unrounded glyph positions below, keep advances fractional,
    // so a line's width is not the sum of advances rounded to whole pixels.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(block.context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(block.context, FALSE);
    // Drawing passes its cairo context so that the layout follows the target's transform and
    // surface; measuring passes null and skips this. Options set explicitly above take precedence
    // over those derived from the surface.
    if (cr != nullptr)
        pango_cairo_update_context(cr, block.context);
    block.layout = pango_layout_new(block.context);

    PangoFontDescription* description = pango_font_description_new();
    // The name as asked: the configuration maps it (and may set how it is
    // rendered, as it does for Tahoma).
    const std::string family = Utf8(font.family.name.c_str(), font.family.name.size());
    pango_font_description_set_family(description, family.c_str());
    // An absolute size is in device units, so Pango does not apply a DPI of its own on top of the
    // one already in em. A 12 point font at 96 DPI has an em of 16 pixels and is passed as 16 *
    // 1024 = 16384.
    pango_font_description_set_absolute_size(description, em * PANGO_SCALE);
    pango_font_description_set_weight(description,
                                      (font.style & FontStyleBold) != 0 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(description,
                                     (font.style & FontStyleItalic) != 0 ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(block.layout, description);
    pango_font_description_free(description);
    // A Pango font description has no underline or strikeout, so these travel as attributes over
    // the whole text. The list takes over each inserted attribute, and the layout keeps its own
    // reference to the list, hence the unref.
    if ((font.style & (FontStyleUnderline | FontStyleStrikeout)) != 0) {
        PangoAttrList* attributes = pango_attr_list_new();
        if ((font.style & FontStyleUnderline) != 0)
            pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        if ((font.style & FontStyleStrikeout) != 0)
            pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
        pango_layout_set_attributes(block.layout, attributes);
        pango_attr_list_unref(attributes);
    }
    // The length is in UTF-8 bytes, not in characters.
    pango_layout_set_text(block.layout, text.c_str(), static_cast<int>(text.size()));

    // The padding comes off both sides: a width of 100 with an em of 16 leaves 94.67 pixels for
    // text. It is meaningful only when bounded is true.
    const double available = rect.Width - 2 * block.padding;
    // A width of zero or less means no limit: the rectangle then acts as an anchor point, which
    // Origin handles.
    const bool bounded = rect.Width > 0;
    const bool wraps = bounded && (format.flags & StringFormatFlagsNoWrap) == 0;
    if (wraps) {
        // Clamped at zero because Pango reads a negative width as no limit, so a rectangle
        // narrower than its padding would stop wrapping altogether.
        pango_layout_set_width(block.layout, static_cast<int>(std::max(0.0, available) * PANGO_SCALE));
        // Breaks between words where it can and inside a word that is too long for the line.
        pango_layout_set_wrap(block.layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_alignment(block.layout, format.align == StringAlignmentCenter ? PANGO_ALIGN_CENTER
                                                 : format.align == StringAlignmentFar ? PANGO_ALIGN_RIGHT
                                                                                      : PANGO_ALIGN_LEFT);
    }

    PangoLayoutIter* iterator = pango_layout_get_iter(block.layout);
    // A fresh iterator already stands on the first line, and a Pango layout has at least one line,
    // so the body runs before the first advance.
    do {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iterator, nullptr, &logical);
        // For wrapped text the logical x already includes Pango's alignment; for unwrapped text it
        // is replaced below.
        Block::Line line{pango_layout_iter_get_line_readonly(iterator), logical.x / double(PANGO_SCALE),
                         logical.width / double(PANGO_SCALE)};
        block.lines.push_back(line);
        block.width = std::max(block.width, line.width);
    } while (pango_layout_iter_next_line(iterator));
    pango_layout_iter_free(iterator);
    // Pango makes one line even for empty text; dropping it lets measuring report no lines and no
    // size.
    if (text.empty())
        block.lines.clear();

    // Unwrapped lines are placed by alignment here: inside the width when
    // there is one, otherwise inside the widest line.
    if (!wraps) {
        // The room can be smaller than the line, giving a negative x: with 50 pixels of room and a
        // line of 80, centred text starts at -15 and far-aligned text at -30, overhanging the
        // rectangle.
        const double room = bounded ? available : block.width;
        for (Block::Line& line : block.lines)
            line.x = format.align == StringAlignmentCenter ? (room - line.width) / 2
                     : format.align == StringAlignmentFar  ? room - line.width
                                                           : 0;
    }
    // Only whole lines when the format asks so and the height is bounded.
    if ((format.flags & StringFormatFlagsLineLimit) != 0 && rect.Height > 0) {
        // The small addend stops rounding errors from losing a line that exactly fits. A height of
        // 40 with lines of 18.9 gives 2.12, so two lines stay; a height below one line leaves
        // none.
        const size_t fit = static_cast<size_t>(std::floor(rect.Height / block.lineHeight + 1e-6));
        if (block.lines.size() > fit)
            block.lines.resize(fit);
    }
    return Ok;
}

// Where the block's first line starts (left of the available width, top).
std::pair<double, double> Origin(const Block& block, const RectF& rect, const GpStringFormat& format)
{
    // Uses the line count after LayOut has applied the line limit, so vertical alignment concerns
    // the lines that are shown.
    const double height = block.lines.size() * block.lineHeight;
    double top = rect.Y;
    // Without a height, rect.Y is an anchor. Two lines of 20 at Y = 10 start at -10 when centred
    // and at -30 when far-aligned; in a rectangle 100 high they would start at 40 and 70.
    const double room = rect.Height > 0 ? rect.Height - height : -height;
    if (format.lineAlign == StringAlignmentCenter)
        top += rect.Height > 0 ? room / 2 : -height / 2;
    else if (format.lineAlign == StringAlignmentFar)
        top += room;
    double left = rect.X + block.padding;
    // Horizontal alignment about the anchor, padding included; with a positive width the lines'
    // own x values already carry it. For X = 100, a block 60 wide and padding 3, centred text
    // starts at 103 - 33 = 70, so the padded box runs from 67 to 133.
    if (rect.Width <= 0) {
        const double width = block.width + 2 * block.padding;
        if (format.align == StringAlignmentCenter)
            left -= width / 2;
        else if (format.align == StringAlignmentFar)
            left -= width;
    }
    return {left, top};
}

// Shared argument check for drawing and measuring. It writes count, the number of UTF-16 units to
// use, once the arguments have passed; non-finite rectangles are refused before they reach the
// layout arithmetic.
GpStatus CheckText(const WCHAR* text, INT length, const GpFont* font, const RectF* layout, size_t& count)
{
    if (text == nullptr || font == nullptr || layout == nullptr || length < -1)
        return InvalidParameter;
    if (!std::isfinite(layout->X) || !std::isfinite(layout->Y) || !std::isfinite(layout->Width) ||
        !std::isfinite(layout->Height))
        return InvalidParameter;
    // A length of -1 means NUL-terminated text. With an explicit length the search below stays
    // inside it: five units holding "ab", a NUL and "cd" give a count of 2.
    count = length == -1 ? std::wcslen(text) : static_cast<size_t>(length);
    // A string ends at its first NUL whatever the length says.
    count = std::find(text, text + count, L'\0') - text;
    return Ok;
}

// The result refers either to the caller's format or to one shared default, so it must not outlive
// the caller's format.
const GpStringFormat& FormatOrDefault(const GpStringFormat* format)
{
    static const GpStringFormat defaults;
    return format != nullptr ? *format : defaults;
}

}  // namespace

// Looks up metrics by family name and style, computing them on first use. The cache has no lock of
// its own: callers must hold TextLock, as those in this file do.
FamilyMetrics winsim::gdiplus::MetricsOf(const GpFontFamily& family, INT style)
{
    // Allocated once and never destroyed, so it stays usable during static destruction at process
    // exit.
    static auto* cache = new std::map<std::pair<std::wstring, INT>, FamilyMetrics>;
    // Underline and strikeout do not change the face, so they are masked out: bold with underline
    // (1 | 4) shares the entry of plain bold (1).
    const INT key = style & FontStyleBoldItalic;
    auto found = cache->find({family.name, key});
    if (found != cache->end())
        return found->second;
    // Uses the name as asked, not the resolved one, just as LayOut does, so that metrics and
    // glyphs come from the same request to the configuration.
    const FamilyMetrics metrics = ComputeMetrics(Utf8(family.name.c_str(), family.name.size()), key);
    // Failed lookups are stored too, so a family without metrics is not searched for again.
    cache->emplace(std::make_pair(family.name, key), metrics);
    return metrics;
}

// Converts the font's size to pixels. Physical units scale with the DPI: 12 points at 96 DPI are
// 16 pixels, and 25.4 millimetres are 96.
double winsim::gdiplus::EmPixels(const GpFont& font, double dpi)
{
    switch (font.unit) {
    case UnitPoint:
        return font.size * dpi / 72.0;
    case UnitInch:
        return font.size * dpi;
    case UnitDocument:
        return font.size * dpi / 300.0;
    case UnitMillimeter:
        return font.size * dpi / 25.4;
    // These sizes are taken as pixels already, whatever the DPI.
    case UnitWorld:
    case UnitDisplay:
    case UnitPixel:
        return font.size;
    }
    return font.size;
}

namespace Gdiplus::DllExports {

// Clears the output before the later checks, so failures beyond the null test leave a null family.
// The caller owns the result and frees it with GdipDeleteFontFamily.
GpStatus WINAPI GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* collection, GpFontFamily** family)
{
    if (name == nullptr || family == nullptr)
        return InvalidParameter;
    *family = nullptr;
    if (collection != nullptr)
        return NotImplemented;
    if (!winsim::GdiplusRunning())
        return GdiplusNotInitialized;
    if (name[0] == L'\0')
        return InvalidParameter;
    // Resolving goes through the shared font configuration, so it runs under the same lock as
    // layout.
    std::lock_guard guard(TextLock());
    const std::string resolved = Resolve(Utf8(name, std::wcslen(name)));
    if (resolved.empty())
        return FontFamilyNotFound;
    auto* made = new (std::nothrow) GpFontFamily;
    if (made == nullptr)
        return OutOfMemory;
    // The asked name is kept beside the resolved one: it is what GdipGetFamilyName returns and
    // what metrics and layout look up.
    made->name = name;
    made->resolved = resolved;
    *family = made;
    return Ok;
}

GpStatus WINAPI GdipCloneFontFamily(GpFontFamily* family, GpFontFamily** clone)
{
    if (family == nullptr || clone == nullptr)
        return InvalidParameter;
    *clone = new (std::nothrow) GpFontFamily(*family);
    return *clone != nullptr ? Ok : OutOfMemory;
}

GpStatus WINAPI GdipDeleteFontFamily(GpFontFamily* family)
{
    if (family == nullptr)
        return InvalidParameter;
    delete family;
    return Ok;
}

GpStatus WINAPI GdipGetFamilyName(const GpFontFamily* family, WCHAR name[32], LANGID)
{
    if (family == nullptr || name == nullptr)
        return InvalidParameter;
    // The name the program knows the family by.
    const std::wstring& known = family->name;
    // The caller's buffer holds 32 units, so a longer name is cut to 31 to leave room for the
    // terminator.
    const size_t count = std::min<size_t>(known.size(), 31);
    std::copy(known.begin(), known.begin() + count, name);
    name[count] = L'\0';
    return Ok;
}

namespace {

// Common body of the four metric getters below; the member pointer selects which design-unit value
// is returned. On failure the output is left untouched.
GpStatus FamilyMetric(const GpFontFamily* family, INT style, UINT16* out, UINT16 FamilyMetrics::*field)
{
    if (family == nullptr || out == nullptr)
        return InvalidParameter;
    std::lock_guard guard(TextLock());
    const FamilyMetrics metrics = winsim::gdiplus::MetricsOf(*family, style);
    if (metrics.emHeight == 0)
        return FontStyleNotFound;
    *out = metrics.*field;
    return Ok;
}

}  // namespace

GpStatus WINAPI GdipGetEmHeight(const GpFontFamily* family, INT style, UINT16* height)
{
    return FamilyMetric(family, style, height, &FamilyMetrics::emHeight);
}

GpStatus WINAPI GdipGetCellAscent(const GpFontFamily* family, INT style, UINT16* ascent)
{
    return FamilyMetric(family, style, ascent, &FamilyMetrics::ascent);
}

GpStatus WINAPI GdipGetCellDescent(const GpFontFamily* family, INT style, UINT16* descent)
{
    return FamilyMetric(family, style, descent, &FamilyMetrics::descent);
}

GpStatus WINAPI GdipGetLineSpacing(const GpFontFamily* family, INT style, UINT16* spacing)
{
    return FamilyMetric(family, style, spacing, &FamilyMetrics::lineSpacing);
}

// Writing the size test as !(size > 0) refuses NaN as well as zero and negatives. The font stores
// a copy of the family, so the caller may delete the family afterwards.
GpStatus WINAPI GdipCreateFont(const GpFontFamily* family, REAL size, INT style, Unit unit, GpFont** font)
{
    if (family == nullptr || font == nullptr || !(size > 0) || !std::isfinite(size) || unit == UnitDisplay ||
        unit < UnitWorld || unit > UnitMillimeter)
        return InvalidParameter;
    *font = new (std::nothrow) GpFont;
    if (*font == nullptr)
        return OutOfMemory;
    (*font)->family = *family;
    (*font)->size = size;
    (*font)->style = style;
    (*font)->unit = unit;
    return Ok;
}

GpStatus WINAPI GdipCloneFont(GpFont* font, GpFont** clone)
{
    if (font == nullptr || clone == nullptr)
        return InvalidParameter;
    *clone = new (std::nothrow) GpFont(*font);
    return *clone != nullptr ? Ok : OutOfMemory;
}

GpStatus WINAPI GdipDeleteFont(GpFont* font)
{
    if (font == nullptr)
        return InvalidParameter;
    delete font;
    return Ok;
}

// Hands out a copy that the caller must delete, not a pointer into the font.
GpStatus WINAPI GdipGetFamily(GpFont* font, GpFontFamily** family)
{
    if (font == nullptr || family == nullptr)
        return InvalidParameter;
    return GdipCloneFontFamily(&font->family, family);
}

// The size is in the font's own unit, as given at creation, not in pixels.
GpStatus WINAPI GdipGetFontSize(GpFont* font, REAL* size)
{
    if (font == nullptr || size == nullptr)
        return InvalidParameter;
    *size = font->size;
    return Ok;
}

GpStatus WINAPI GdipGetFontStyle(GpFont* font, INT* style)
{
    if (font == nullptr || style == nullptr)
        return InvalidParameter;
    *style = font->style;
    return Ok;
}

GpStatus WINAPI GdipGetFontUnit(GpFont* font, Unit* unit)
{
    if (font == nullptr || unit == nullptr)
        return InvalidParameter;
    *unit = font->unit;
    return Ok;
}

// Line spacing in pixels at the given DPI: with 2048 units per em and a spacing of 2420, 12 points
// at 96 DPI give 18.9. For fonts sized in pixels or world units the DPI makes no difference.
GpStatus WINAPI GdipGetFontHeightGivenDPI(const GpFont* font, REAL dpi, REAL* height)
{
    if (font == nullptr || height == nullptr || !(dpi > 0))
        return InvalidParameter;
    // Needed for the metrics cache that MetricsOf reads and fills.
    std::lock_guard guard(TextLock());
    const FamilyMetrics metrics = winsim::gdiplus::MetricsOf(font->family, font->style);
    if (metrics.emHeight == 0)
        return FontStyleNotFound;
    *height = static_cast<REAL>(winsim::gdiplus::EmPixels(*font, dpi) * metrics.lineSpacing / metrics.emHeight);
    return Ok;
}

// Takes no lock itself; the function it delegates to does.
GpStatus WINAPI GdipGetFontHeight(const GpFont* font, const GpGraphics* graphics, REAL* height)
{
    if (font == nullptr || height == nullptr)
        return InvalidParameter;
    // Without a graphics the height is in points' device of 96 DPI.
    return GdipGetFontHeightGivenDPI(font, graphics != nullptr ? graphics->dpiY : 96.0f, height);
}

// Sets the flags alone and leaves the other fields at the defaults of GpStringFormat; the language
// is ignored.
GpStatus WINAPI GdipCreateStringFormat(INT flags, LANGID, GpStringFormat** format)
{
    if (format == nullptr)
        return InvalidParameter;
    *format = new (std::nothrow) GpStringFormat;
    if (*format == nullptr)
        return OutOfMemory;
    (*format)->flags = flags;
    return Ok;
}

GpStatus WINAPI GdipStringFormatGetGenericDefault(GpStringFormat** format)
{
    if (format == nullptr)
        return InvalidParameter;
    // One object is shared by every caller, so a setter used on it changes the format for all
    // holders. Clone it to get a private copy.
    static GpStringFormat generic;
    *format = &generic;
    return Ok;
}

GpStatus WINAPI GdipStringFormatGetGenericTypographic(GpStringFormat** format)
{
    if (format == nullptr)
        return InvalidParameter;
    // Built once, on first use. The typographic mark removes the side padding in LayOut, the line
    // limit keeps whole lines only, and no-clip lets glyphs reach past the rectangle.
    static GpStringFormat typographic = [] {
        GpStringFormat made;
        made.flags = StringFormatFlagsNoFitBlackBox | StringFormatFlagsLineLimit | StringFormatFlagsNoClip;
        made.trimming = StringTrimmingNone;
        made.typographic = true;
        return made;
    }();
    *format = &typographic;
    return Ok;
}

GpStatus WINAPI GdipCloneStringFormat(const GpStringFormat* format, GpStringFormat** clone)
{
    if (format == nullptr || clone == nullptr)
        return InvalidParameter;
    *clone = new (std::nothrow) GpStringFormat(*format);
    return *clone != nullptr ? Ok : OutOfMemory;
}

GpStatus WINAPI GdipDeleteStringFormat(GpStringFormat* format)
{
    if (format == nullptr)
        return InvalidParameter;
    // Fetches the two shared objects to compare addresses; they are static, so passing them to
    // delete would corrupt the heap. Clones have other addresses and are freed normally.
    GpStringFormat* generic = nullptr;
    GpStringFormat* typographic = nullptr;
    GdipStringFormatGetGenericDefault(&generic);
    GdipStringFormatGetGenericTypographic(&typographic);
    // The generic formats are the library's: deleting them changes nothing.
    if (format != generic && format != typographic)
        delete format;
    return Ok;
}

// Sets the horizontal alignment. The range test matters because a caller can cast any integer to
// the enumeration.
GpStatus WINAPI GdipSetStringFormatAlign(GpStringFormat* format, StringAlignment align)
{
    if (format == nullptr || align < StringAlignmentNear || align > StringAlignmentFar)
        return InvalidParameter;
    format->align = align;
    return Ok;
}

GpStatus WINAPI GdipGetStringFormatAlign(const GpStringFormat* format, StringAlignment* align)
{
    if (format == nullptr || align == nullptr)
        return InvalidParameter;
    *align = format->align;
    return Ok;
}

// Sets the vertical alignment of the whole block, which Origin applies.
GpStatus WINAPI GdipSetStringFormatLineAlign(GpStringFormat* format, StringAlignment align)
{
    if (format == nullptr || align < StringAlignmentNear || align > StringAlignmentFar)
        return InvalidParameter;
    format->lineAlign = align;
    return Ok;
}

GpStatus WINAPI GdipGetStringFormatLineAlign(const GpStringFormat* format, StringAlignment* align)
{
    if (format == nullptr || align == nullptr)
        return InvalidParameter;
    *align = format->lineAlign;
    return Ok;
}

// Replaces the whole set of flags rather than adding to it, so a caller that wants to keep some
// must read them first.
GpStatus WINAPI GdipSetStringFormatFlags(GpStringFormat* format, INT flags)
{
    if (format == nullptr)
        return InvalidParameter;
    format->flags = flags;
    return Ok;
}

GpStatus WINAPI GdipGetStringFormatFlags(const GpStringFormat* format, INT* flags)
{
    if (format == nullptr || flags == nullptr)
        return InvalidParameter;
    *flags = format->flags;
    return Ok;
}

GpStatus WINAPI GdipSetStringFormatTrimming(GpStringFormat* format, StringTrimming trimming)
{
    if (format == nullptr || trimming < StringTrimmingNone || trimming > StringTrimmingEllipsisPath)
        return InvalidParameter;
    format->trimming = trimming;
    return Ok;
}

GpStatus WINAPI GdipGetStringFormatTrimming(const GpStringFormat* format, StringTrimming* trimming)
{
    if (format == nullptr || trimming == nullptr)
        return InvalidParameter;
    *trimming = format->trimming;
    return Ok;
}

// Checks the arguments, lays the text out, then draws line by line at GDI+'s line spacing instead
// of Pango's own.
GpStatus WINAPI GdipDrawString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                               const RectF* layout, const GpStringFormat* format, const GpBrush* brush)
{
    size_t count = 0;
    if (graphics == nullptr || brush == nullptr)
        return InvalidParameter;
    GpStatus status = CheckText(text, length, font, layout, count);
    if (status != Ok)
        return status;
    const GpStringFormat& chosen = FormatOrDefault(format);
    // Declared before the block, so the block is destroyed first and its Pango objects are
    // released while the lock is still held.
    std::lock_guard guard(TextLock());
    // Comes before LayOut because the layout adapts to this cairo context.
    cairo_t* cr = winsim::gdiplus::Begin(graphics);
    Block block;
    status = LayOut(*font, graphics->dpiY, Utf8(text, count), *layout, chosen, graphics->textHint, cr, block);
    if (status != Ok)
        return status;
    // Confines the clip and the source colour set below to this call.
    cairo_save(cr);
    // Clips only when both dimensions are positive; a zero width or height means unbounded, and
    // clipping to it would hide the text.
    if ((chosen.flags & StringFormatFlagsNoClip) == 0 && layout->Width > 0 && layout->Height > 0) {
        cairo_rectangle(cr, layout->X, layout->Y, layout->Width, layout->Height);
        cairo_clip(cr);
    }
    winsim::gdiplus::SetSourceArgb(cr, brush->color);
    const auto [left, top] = Origin(block, *layout, chosen);
    for (size_t i = 0; i < block.lines.size(); ++i) {
        // Pango draws a line from its baseline, so the ascent is added to the line's top. With top
        // 10, lines of 18.9 and an ascent of 14.84, the baselines lie at 24.84 and 43.74.
        cairo_move_to(cr, left + block.lines[i].x, top + i * block.lineHeight + block.ascent);
        pango_cairo_show_layout_line(cr, block.lines[i].line);
    }
    cairo_restore(cr);
    winsim::gdiplus::Finish(graphics);
    return Ok;
}

// Runs the same layout and placement as GdipDrawString but without a cairo context, so nothing is
// drawn. The bounds are written only once the layout has succeeded.
GpStatus WINAPI GdipMeasureString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                                  const RectF* layout, const GpStringFormat* format, RectF* bounds,
                                  INT* codepointsFitted, INT* linesFilled)
{
    size_t count = 0;
    if (graphics == nullptr || bounds == nullptr)
        return InvalidParameter;
    GpStatus status = CheckText(text, length, font, layout, count);
    if (status != Ok)
        return status;
    const GpStringFormat& chosen = FormatOrDefault(format);
    std::lock_guard guard(TextLock());
    Block block;
    status = LayOut(*font, graphics->dpiY, Utf8(text, count), *layout, chosen, graphics->textHint, nullptr, block);
    if (status != Ok)
        return status;
    const auto [left, top] = Origin(block, *layout, chosen);
    // Empty text measures as zero wide, without padding, and as zero high because it has no lines.
    const double width = block.lines.empty() ? 0 : block.width + 2 * block.padding;
    // Takes back the padding Origin added, so the bounds describe the padded box rather than the
    // bare glyphs.
    double x = left - block.padding;
    // In a bounded rectangle the alignment sits in the lines, so the box starts at the leftmost
    // one. With X = 0, width 100, padding 2 and a centred line of 40, the line's x is 28 and the
    // box runs from 28 to 72.
    if (layout->Width > 0 && !block.lines.empty()) {
        double lineLeft = block.lines.front().x;
        for (const Block::Line& line : block.lines)
            lineLeft = std::min(lineLeft, line.x);
        x = left + lineLeft - block.padding;
    }
    bounds->X = static_cast<REAL>(x);
    bounds->Y = static_cast<REAL>(top);
    bounds->Width = static_cast<REAL>(width);
    bounds->Height = static_cast<REAL>(block.lines.size() * block.lineHeight);
    if (codepointsFitted != nullptr)
        *codepointsFitted = static_cast<INT>(count);
    // Counts the lines left after the line limit, not those the full text would need.
    if (linesFilled != nullptr)
        *linesFilled = static_cast<INT>(block.lines.size());
    return Ok;
}

}  // namespace Gdiplus::DllExports
