// This computer's names.
#pragma once

#include <string>

namespace Network {

// This computer's fully qualified DNS name; its NetBIOS name when that cannot
// be read; left empty when neither can. Never throws.
void GetComputerFullName(std::wstring& name);

}  // namespace Network
