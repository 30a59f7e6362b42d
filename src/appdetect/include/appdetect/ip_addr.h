// The numeric IP addresses of the local machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace AppBackup {

inline constexpr uint32_t kIpv4Addresses = 0x1;
inline constexpr uint32_t kOtherAddresses = 0x2;  // IPv6

// Replaces `addresses` with the numeric texts of the machine's adapter
// addresses that `flags` selects, adapter by adapter in the order the system
// gives (duplicates kept, nothing sorted). Throws 0x15D002E when the adapters
// cannot be listed and 0x15D002F when an address has no numeric text (also
// when the socket library is not started).
void GetLocalIpAddresses(std::vector<std::wstring>& addresses, uint32_t flags);

}  // namespace AppBackup
