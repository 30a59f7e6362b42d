// Where a session's trust in server certificates comes from: the CA
// certificates of this machine's system stores (the stand-in's on Linux,
// Windows' own on Windows), as the HTTP client reads them. Kept apart so the
// session's sources need no Windows header next to gSOAP's.
#pragma once

#include <vector>

#include "foundation/sized_buffer.h"

namespace VirtualWareRaw {

// DER certificates; throws Common::Error when a store cannot be read.
std::vector<Core::SizedBuffer> MachineAuthorities();

}  // namespace VirtualWareRaw
