/*
 * Builds a .vmdk file name of letters, digits and underscores, bounded in length, from any given
 * name; a random GUID replaces the cut tail of a long one.
 */
#include "vsphere/disk_file_name.h"

#include "foundation/guid.h"

namespace {

constexpr char kExtension[] = ".vmdk";
constexpr size_t kLongestName = 80;
constexpr size_t kLongestStem = kLongestName - (sizeof(kExtension) - 1);
constexpr size_t kGuidTextLength = 36;

bool IsAsciiAlphanumeric(unsigned char byte)
{
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

}  // namespace

std::string VirtualWareRaw::MakeDiskFileName(const std::string& name)
{
    const size_t extension = name.rfind(kExtension);
    std::string stem = name.substr(0, extension);
    for (char& byte : stem)
        if (!IsAsciiAlphanumeric(static_cast<unsigned char>(byte)))
            byte = '_';
    if (stem.size() > kLongestStem) {
        GUID guid{};
        Common::CreateGuid(guid, Common::kRandomGuid);
        // 75 - 36 - 1 = 38 characters stay, so '_' and a 36-character GUID bring the stem back to
        // 75.
        stem.resize(kLongestStem - kGuidTextLength - 1);
        stem += '_';
        stem += Common::GuidToString(guid);
    }
    return stem + kExtension;
}
