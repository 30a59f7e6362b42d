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

// Installs the process-wide archive (null: none, so that an installed opener
// opens it again on the next use); safe against concurrent readers, which
// keep the archive they already hold alive.
void SetResourceArchive(std::shared_ptr<ResourceArchive> archive);

// Opens the program's archive; null when there is none. Runs without any lock
// of this module held, possibly on several threads at once.
using ResourceArchiveOpener = std::shared_ptr<ResourceArchive> (*)();
// Installs the opener that GetResourceArchive calls while no archive is
// installed (null: none). The library that reads archives supplies it, since
// this one stands below the file layer.
void SetResourceArchiveOpener(ResourceArchiveOpener opener);

// The process-wide archive, or null when there is none. While none is
// installed and an opener is, the message catalogue is made to load first
// (its loading comes back here and opens the archive, so the catalogue is read
// from it); when the archive is still missing after that, the opener opens it
// and the first archive installed wins. A failed open is tried again on the
// next call.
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
