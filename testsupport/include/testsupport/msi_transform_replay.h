// Reading MSI databases and transforms back for tests (Linux build, over
// libmsi). libmsi 0.101 (Debian 12) cannot apply a transform itself, so a
// transform is checked the way it is used: Apply replays its rows through
// libmsi's SQL on a copy of the reference package, and Dump of that copy is
// compared with Dump of the database the transform was made from.
//
// Paths are host paths. Failures to read are reported as test failures
// (ADD_FAILURE / EXPECT), not thrown.
#pragma once

#include <map>
#include <set>
#include <string>

namespace testsupport::msi {

// Every table (and "_Columns") with its rows as "field|field|...|" texts;
// the order of rows is ignored, stream fields are their size and checksum.
std::map<std::string, std::multiset<std::string>> Dump(const std::string& path);

// The streams of a compound file by their stored names.
std::map<std::string, std::string> Streams(const std::string& path);

// Copies `reference` to `output`, applies the transform to the copy and
// returns `output`.
std::string Apply(const std::string& reference, const std::string& transform, const std::string& output);

}  // namespace testsupport::msi
