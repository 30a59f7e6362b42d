// The file name of a new virtual disk from the name a caller gives it.
#pragma once

#include <string>

namespace VirtualWareRaw {

// `name` cut before its last ".vmdk" (case-sensitive), every byte that is no
// ASCII letter or digit made "_", and ".vmdk" appended. A stem longer than 75
// bytes keeps its first 38, then "_" and a new random GUID's upper-case text,
// so the result is never longer than 80 characters.
std::string MakeDiskFileName(const std::string& name);

}  // namespace VirtualWareRaw
