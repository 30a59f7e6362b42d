// The reader of the log server's configuration datagrams, apart from the
// socket so that it can be exercised on its own.
#pragma once

#include <cstddef>
#include <vector>

#include "logging/gate_backend.h"

namespace Logging::Detail {

// Appends the entries of a configuration datagram to `entries`; true when
// more datagrams are to follow ("CpSg"). A datagram of 11 bytes or less, or
// with a magic other than "CpSg" and "LpSg", appends nothing and gives false.
// The reading stops quietly at the first entry that is incomplete or names a
// type that is not accepted; the entries before it stay.
bool ReadGateConfigurationDatagram(const char* bytes, size_t length, std::vector<GateFilterEntry>& entries);

}  // namespace Logging::Detail
