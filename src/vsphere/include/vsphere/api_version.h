// The vSphere API version of a server, as its about information gives it.
#pragma once

#include <cstdint>

namespace VirtualWareRaw {

struct ApiVersion {
    uint32_t Major = 0;
    uint32_t Minor = 0;
};

}  // namespace VirtualWareRaw
