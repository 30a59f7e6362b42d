// Stand-in only: the fonts GDI and GDI+ draw with. One font configuration of
// our own (not the host's), so that what is drawn does not depend on the
// machine; Pango's font map over it. Fontconfig, HarfBuzz faces and Pango's
// font map are not safe across threads: every text call holds TextLock().
#pragma once

#include <fontconfig/fontconfig.h>
#include <pango/pango.h>

#include <cstddef>
#include <mutex>
#include <string>

#include "winsim/types.h"

namespace winsim::fonts {

std::mutex& TextLock();

// Null when the configuration cannot be loaded.
FcConfig* Fonts();
PangoFontMap* FontMap();

// One context for text laid out as GDI lays it out (use it under the text
// lock): whole-pixel glyph positions and hinted metrics. Null when the
// configuration cannot be loaded.
PangoContext* HintedContext();

// UTF-16 (or UTF-32, as wchar_t is on Linux) to UTF-8; bad units become U+FFFD.
std::string Utf8(const WCHAR* text, size_t length);

// The first family of the configuration's list for `name` that the machine
// has: the name itself, or what the configuration puts in its place. Empty
// when neither is there (fontconfig would otherwise hand out its nearest font).
std::string Resolve(const std::string& name);

}  // namespace winsim::fonts
