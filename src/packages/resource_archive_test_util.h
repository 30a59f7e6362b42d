// An in-memory resource archive for the tests of this module, installed as
// the process-wide archive for the life of the object.
#pragma once

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "foundation/resource_archive.h"
#include "testsupport/memory_archive.h"
#include "xml/xml_resource.h"

namespace packages_test {

class ScopedArchive {
public:
    ScopedArchive(std::initializer_list<std::pair<const std::string, std::string>> entries)
    {
        Common::SetResourceArchive(
            std::make_shared<testsupport::MemoryArchive>(std::map<std::string, std::string>(entries)));
        Common::Detail::ResetXmlResource();
    }
    // Installs no archive rather than the one that was there before, so scopes must not be nested:
    // after an inner one ends, the outer one's entries are gone.
    ~ScopedArchive()
    {
        Common::SetResourceArchive(nullptr);
        Common::Detail::ResetXmlResource();
    }
    // A copy's destructor would remove the archive while the original is still in scope.
    ScopedArchive(const ScopedArchive&) = delete;
    ScopedArchive& operator=(const ScopedArchive&) = delete;
};

inline void WriteHost(const std::string& path, const std::string& data)
{
    // Binary mode keeps line ends as given, since Windows would otherwise turn \n into \r\n.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// A file that cannot be opened reads as an empty string.
inline std::string ReadHost(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace packages_test
