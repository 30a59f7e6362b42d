// What a text view would cost without the widgets: plain text laid out
// word-wrapped with Pango at a width and drawn with Cairo over white, at the
// screen's DPI, in the stand-in's sans face at 10 points.
#pragma once

#include <windows.h>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>
#include <utility>
#include <vector>

namespace BenchSupport {

class PangoStraight {
public:
    PangoStraight(int width, int height, int wrapWidth)
    {
        HDC screen = ::GetDC(nullptr);
        const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
        ::ReleaseDC(nullptr, screen);
        canvas_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        fonts_ = pango_cairo_font_map_new();
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(fonts_), dpi);
        context_ = pango_font_map_create_context(fonts_);
        font_ = pango_font_description_from_string("Open Sans 10");
        layout_ = pango_layout_new(context_);
        pango_layout_set_font_description(layout_, font_);
        pango_layout_set_width(layout_, wrapWidth * PANGO_SCALE);
        pango_layout_set_wrap(layout_, PANGO_WRAP_WORD);
    }
    PangoStraight(const PangoStraight&) = delete;
    PangoStraight& operator=(const PangoStraight&) = delete;
    ~PangoStraight()
    {
        g_object_unref(layout_);
        pango_font_description_free(font_);
        g_object_unref(context_);
        g_object_unref(fonts_);
        cairo_surface_destroy(canvas_);
    }

    // Lays `text` (UTF-8) out whole and draws it; the laid-out height.
    int Draw(const std::string& text)
    {
        cairo_t* cr = cairo_create(canvas_);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        pango_layout_set_text(layout_, text.c_str(), -1);
        pango_cairo_update_layout(cr, layout_);
        pango_cairo_show_layout(cr, layout_);
        int height = 0;
        pango_layout_get_pixel_size(layout_, nullptr, &height);
        cairo_destroy(cr);
        cairo_surface_flush(canvas_);
        return height;
    }

private:
    cairo_surface_t* canvas_ = nullptr;
    PangoFontMap* fonts_ = nullptr;
    PangoContext* context_ = nullptr;
    PangoFontDescription* font_ = nullptr;
    PangoLayout* layout_ = nullptr;
};

// What a page would cost without the widgets: texts at places computed
// directly, each laid out again with Pango (word-wrapped at its width, in
// the stand-in's sans face at its size) and drawn with Cairo, at `dpi`.
class PlacedTexts {
public:
    struct Text {
        const char* text;
        double points;
        int x, y, width;
        double red, green, blue;
        bool bold = false;
    };

    PlacedTexts(int dpi, std::vector<Text> texts, PangoAlignment alignment = PANGO_ALIGN_LEFT)
        : texts_(std::move(texts))
    {
        fonts_ = pango_cairo_font_map_new();
        context_ = pango_font_map_create_context(fonts_);
        pango_cairo_context_set_resolution(context_, dpi);
        layout_ = pango_layout_new(context_);
        pango_layout_set_wrap(layout_, PANGO_WRAP_WORD);
        pango_layout_set_alignment(layout_, alignment);
        for (const Text& text : texts_) {
            PangoFontDescription* face = pango_font_description_from_string("Open Sans");
            pango_font_description_set_size(face, static_cast<int>(text.points * PANGO_SCALE));
            if (text.bold)
                pango_font_description_set_weight(face, PANGO_WEIGHT_BOLD);
            faces_.push_back(face);
        }
    }
    PlacedTexts(const PlacedTexts&) = delete;
    PlacedTexts& operator=(const PlacedTexts&) = delete;
    ~PlacedTexts()
    {
        for (PangoFontDescription* face : faces_)
            pango_font_description_free(face);
        g_object_unref(layout_);
        g_object_unref(context_);
        g_object_unref(fonts_);
    }

    // Lays every text out and draws it through `cr`.
    void Show(cairo_t* cr)
    {
        for (size_t i = 0; i < texts_.size(); ++i) {
            const Text& text = texts_[i];
            pango_layout_set_font_description(layout_, faces_[i]);
            pango_layout_set_width(layout_, text.width * PANGO_SCALE);
            pango_layout_set_text(layout_, text.text, -1);
            cairo_set_source_rgb(cr, text.red, text.green, text.blue);
            cairo_move_to(cr, text.x, text.y);
            pango_cairo_update_layout(cr, layout_);
            pango_cairo_show_layout(cr, layout_);
        }
    }

private:
    std::vector<Text> texts_;
    std::vector<PangoFontDescription*> faces_;
    PangoFontMap* fonts_ = nullptr;
    PangoContext* context_ = nullptr;
    PangoLayout* layout_ = nullptr;
};

}  // namespace BenchSupport
