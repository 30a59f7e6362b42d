// Stand-in only: the screen as the user sees it, for picture tests. Module
// code never includes this.
#pragma once

#include <cstdint>
#include <vector>

#include "winsim/types.h"

namespace winsim {

// The picture of `area` (screen coordinates), one 0xAARRGGBB pixel a point,
// row by row, every pixel opaque: the shown top-level windows composed from
// the bottom of the z-order up over `background` (made opaque). A layered
// window lies over what is below it with its per-pixel alpha (its picture
// as UpdateLayeredWindow gave it); any other window covers its rectangle
// whatever alpha its pixels carry, as a screen shows it. The calling
// thread's windows that wait for a paint (layered ones aside: their picture
// is their owner's) are painted first. Empty for an empty area.
std::vector<uint32_t> ComposeScreen(const RECT& area, uint32_t background);

}  // namespace winsim
