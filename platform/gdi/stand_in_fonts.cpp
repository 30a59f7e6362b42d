/*
 * Sets up the fonts on first use and keeps them for the life of the process: kFontConfiguration is
 * loaded by Fonts(), attached to a Pango map by FontMap(), and HintedContext() makes its layout
 * context from that map. Each of these results is a function-local static, so its setup runs once
 * and a failed setup is remembered, not tried again. Utf8() and Resolve() prepare text and family
 * names. Resolve() shares a cache between threads under a lock of its own, separate from
 * TextLock().
 */
#include "gdi/stand_in_fonts.h"

#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cstdint>
#include <map>
#include <mutex>

namespace winsim::gdiplus {
extern const char kFontConfiguration[];
}

std::mutex& winsim::fonts::TextLock()
{
    // The mutex is allocated and not freed, so code that still runs while statics are destroyed at
    // exit can lock it.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

PangoContext* winsim::fonts::HintedContext()
{
    static PangoContext* context = [] {
        PangoFontMap* map = FontMap();
        if (map == nullptr)
            return static_cast<PangoContext*>(nullptr);
        PangoContext* made = pango_font_map_create_context(map);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
        pango_cairo_context_set_font_options(made, options);
        // Pango has copied the options by now, so this copy can go.
        cairo_font_options_destroy(options);
        pango_context_set_round_glyph_positions(made, TRUE);
        return made;
    }();
    return context;
}

FcConfig* winsim::fonts::Fonts()
{
    static FcConfig* config = [] {
        FcConfig* made = FcConfigCreate();
        // Parsing and building must both succeed. Otherwise the half-made configuration is
        // destroyed and null is what every later call gets.
        if (!FcConfigParseAndLoadFromMemory(made, reinterpret_cast<const FcChar8*>(winsim::gdiplus::kFontConfiguration),
                                            FcTrue) ||
            !FcConfigBuildFonts(made)) {
            FcConfigDestroy(made);
            return static_cast<FcConfig*>(nullptr);
        }
        return made;
    }();
    return config;
}

PangoFontMap* winsim::fonts::FontMap()
{
    static PangoFontMap* map = [] {
        // The FreeType kind of map is built on fontconfig, which the PANGO_FC_FONT_MAP cast below
        // requires.
        PangoFontMap* made = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        if (made != nullptr && Fonts() != nullptr)
            pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(made), Fonts());
        return made;
    }();
    return map;
}

std::string winsim::fonts::Utf8(const WCHAR* text, size_t length)
{
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<uint32_t>(text[i]);
        // Surrogate values and values past the end of Unicode have no valid UTF-8 form, so they
        // are replaced before the length is chosen.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string winsim::fonts::Resolve(const std::string& name)
{
    // The configuration is made once and never changes: each name is looked
    // up once. A lookup lists the configuration's fonts, which every label,
    // edit box and run of rich text would otherwise do again.
    static std::mutex lock;
    static auto* resolved = new std::map<std::string, std::string>;
    {
        std::lock_guard guard(lock);
        if (auto found = resolved->find(name); found != resolved->end())
            return found->second;
    }
    FcConfig* config = Fonts();
    if (config == nullptr)
        return {};
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    std::string found;
    FcChar8* family = nullptr;
    // After substitution the pattern lists families in order of preference. Each is looked up by
    // itself, and the loop ends at the first one that has a font.
    for (int i = 0; found.empty() && FcPatternGetString(pattern, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
        FcPattern* query = FcPatternCreate();
        FcPatternAddString(query, FC_FAMILY, family);
        FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, static_cast<char*>(nullptr));
        FcFontSet* fonts = FcFontList(config, query, fields);
        // The family text belongs to the pattern, so it is copied before the pattern is destroyed.
        if (fonts != nullptr && fonts->nfont > 0)
            found = reinterpret_cast<const char*>(family);
        if (fonts != nullptr)
            FcFontSetDestroy(fonts);
        FcObjectSetDestroy(fields);
        FcPatternDestroy(query);
    }
    FcPatternDestroy(pattern);
    std::lock_guard guard(lock);
    // An empty answer is cached too. Threads that missed the same name together each search, and
    // emplace keeps the first entry.
    resolved->emplace(name, found);
    return found;
}
