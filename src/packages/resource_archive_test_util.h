// An in-memory resource archive for the tests of this module, installed as
// the process-wide archive for the life of the object.
#pragma once

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "foundation/resource_archive.h"
#include "xml/xml_resource.h"

namespace packages_test {

class MapArchive : public Common::ResourceArchive {
public:
    explicit MapArchive(std::map<std::string, std::string> entries) : entries_(std::move(entries)) {}

    std::unique_ptr<Common::ResourceEntry> OpenEntry(const char* path) override
    {
        auto found = entries_.find(path);
        if (found == entries_.end())
            return nullptr;
        return std::make_unique<Entry>(found->second);
    }

private:
    class Entry : public Common::ResourceEntry {
    public:
        explicit Entry(std::string data) : data_(std::move(data)) {}
        bool Size(uint64_t& size) override
        {
            size = data_.size();
            return true;
        }
        bool Read(void* buffer, std::size_t size) override
        {
            if (size > data_.size() - position_)
                return false;
            std::memcpy(buffer, data_.data() + position_, size);
            position_ += size;
            return true;
        }

    private:
        std::string data_;
        std::size_t position_ = 0;
    };

    std::map<std::string, std::string> entries_;
};

class ScopedArchive {
public:
    ScopedArchive(std::initializer_list<std::pair<const std::string, std::string>> entries)
    {
        Common::SetResourceArchive(std::make_shared<MapArchive>(std::map<std::string, std::string>(entries)));
        Common::Detail::ResetXmlResource();
    }
    ~ScopedArchive()
    {
        Common::SetResourceArchive(nullptr);
        Common::Detail::ResetXmlResource();
    }
    ScopedArchive(const ScopedArchive&) = delete;
    ScopedArchive& operator=(const ScopedArchive&) = delete;
};

inline void WriteHost(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

inline std::string ReadHost(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace packages_test
