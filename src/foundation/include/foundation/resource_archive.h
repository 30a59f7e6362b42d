// The program's resource archive: entries by narrow name, each language in a
// folder of its own ("de/name"), the archive's root serving English ("en").
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Common {

// One opened entry.
class ResourceEntry {
public:
    virtual ~ResourceEntry() = default;
    // The entry's size in bytes; false when it cannot be read.
    virtual bool Size(uint64_t& size) = 0;
    // Reads exactly `size` bytes from the current position; false on a short
    // read or failure.
    virtual bool Read(void* buffer, std::size_t size) = 0;
};

// The archive: opens entries by their path inside it ("de/x.msg", "x.msg").
class ResourceArchive {
public:
    virtual ~ResourceArchive() = default;
    // Null when the archive has no such entry.
    virtual std::unique_ptr<ResourceEntry> OpenEntry(const char* path) = 0;
    // Whether this is the archive inside the program's own file, and so
    // covered by the program's signature. Only such an archive may vouch for
    // installation files; a file beside the program can be put there by
    // anyone who can write to its folder.
    virtual bool IsProgramOwn() const { return false; }
};

// Installs the process-wide archive (null: none) and then reads the message
// catalogue of the current languages from it (message_catalogue.h), so that
// the texts follow the archive from the moment it is in place. Safe against
// concurrent readers, which keep the archive they already hold alive. The
// program installs its own archive once at start (UseProgramResourceArchive
// in xml/resource_file.h); nothing opens an archive on a later lookup.
void SetResourceArchive(std::shared_ptr<ResourceArchive> archive);

// The installed archive, or null when there is none.
std::shared_ptr<ResourceArchive> GetResourceArchive();

// The entry inside the language's folder; for "en" the entry at the root;
// null for a null archive, a null or empty language, or a missing entry.
std::unique_ptr<ResourceEntry> OpenResourceEntryInFolder(ResourceArchive* archive, const char* name,
                                                         const char* language);

// Tries the folder of each current language in order, then the root. The
// language used ("en" for the root) is copied into `language` (when not null),
// cut to fit and always NUL-terminated.
std::unique_ptr<ResourceEntry> OpenResourceEntryForCurrentLanguages(ResourceArchive* archive, const char* name,
                                                                    char* language, std::size_t languageSize);

// With a language: that folder only; without: the search of the current languages.
std::unique_ptr<ResourceEntry> OpenResourceEntry(ResourceArchive* archive, const char* name, const char* language);

// The entry's whole content; null (and `size` unchanged) when it cannot be
// opened, is empty or cannot be read completely.
std::unique_ptr<uint8_t[]> ReadResourceEntry(ResourceArchive* archive, const char* name, const char* language,
                                             std::size_t& size);

// ReadResourceEntry on the process-wide archive for the current languages.
std::unique_ptr<uint8_t[]> ReadResourceFile(const char* name, std::size_t& size);

// The language folder that OpenResourceEntryForCurrentLanguages would use.
void FindResourceLanguage(ResourceArchive* archive, const char* name, char* language, std::size_t languageSize);

}  // namespace Common
