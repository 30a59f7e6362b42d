// Ceilings on what a reply from outside may make the program keep in memory.
#pragma once

#include <cstddef>

namespace Common {

// The largest reply body held in memory, by any transport: a longer one
// fails its request. Downloads of packages go into files instead.
constexpr size_t kMaxReplyBodyBytes = size_t{256} << 20;

}  // namespace Common
