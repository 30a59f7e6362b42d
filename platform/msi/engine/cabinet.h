// The files of a package's cabinet, read with libgcab.
#pragma once

#include <map>
#include <set>
#include <string>

namespace winsim::msi::engine {

// Extracts the named files (the File-table keys, as the cabinet names them)
// of a cabinet held in memory; an empty set extracts every file. Throws
// std::runtime_error for a damaged cabinet.
std::map<std::wstring, std::string> ExtractCabinet(const std::string& cabinet, const std::set<std::wstring>& wanted);

}  // namespace winsim::msi::engine
