/*
 * Finds resource entries by language and reads them whole from one process-wide archive. Setting
 * and getting that archive go through a lock, and a getter receives its own reference. A lookup
 * either uses the one language it is given or tries the language manager's list in order and then
 * English. English entries sit at the archive's root, those of other languages in a folder named
 * after the language, as in "de/a.txt".
 */
#include "foundation/resource_archive.h"

#include "foundation/language_manager.h"
#include "foundation/message_catalogue.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

std::mutex g_archiveLock;
std::shared_ptr<Common::ResourceArchive>* g_archive = nullptr;  // never freed: usable during exit

// Copies `text` cut to the buffer, always terminated (a bounded copy that
// could leave the buffer unterminated would let readers run past it).
void CopyLanguage(char* buffer, std::size_t size, const char* text)
{
    if (buffer == nullptr || size == 0)
        return;
    // One byte is kept for the terminator: with a size of 3, "pt-BR" becomes "pt".
    const std::size_t length = std::min(std::strlen(text), size - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

}  // namespace

void Common::SetResourceArchive(std::shared_ptr<ResourceArchive> archive)
{
    {
        std::lock_guard<std::mutex> guard(g_archiveLock);
        if (g_archive == nullptr)
            g_archive = new std::shared_ptr<ResourceArchive>();
        // The previous archive moves into the parameter, so its reference is dropped only after
        // the lock is released.
        g_archive->swap(archive);
    }
    // Outside the lock: the catalogue reads the archive just installed.
    ReloadMessageCatalogue();
}

std::shared_ptr<Common::ResourceArchive> Common::GetResourceArchive()
{
    std::lock_guard<std::mutex> guard(g_archiveLock);
    return g_archive == nullptr ? nullptr : *g_archive;
}

std::unique_ptr<Common::ResourceEntry> Common::OpenResourceEntryInFolder(ResourceArchive* archive, const char* name,
                                                                         const char* language)
{
    if (archive == nullptr || name == nullptr || language == nullptr || *language == '\0')
        return nullptr;
    if (std::strcmp(language, "en") == 0)
        return archive->OpenEntry(name);
    const std::string path = std::string(language) + "/" + name;
    return archive->OpenEntry(path.c_str());
}

std::unique_ptr<Common::ResourceEntry> Common::OpenResourceEntryForCurrentLanguages(ResourceArchive* archive,
                                                                                    const char* name,
                                                                                    char* language,
                                                                                    std::size_t languageSize)
{
    for (const std::string& current : GetLanguageManager().GetLanguages()) {
        auto entry = OpenResourceEntryInFolder(archive, name, current.c_str());
        if (entry) {
            CopyLanguage(language, languageSize, current.c_str());
            return entry;
        }
    }
    // Written before the last attempt, so the buffer says "en" even when no language has the
    // entry.
    CopyLanguage(language, languageSize, "en");
    return OpenResourceEntryInFolder(archive, name, "en");
}

std::unique_ptr<Common::ResourceEntry> Common::OpenResourceEntry(ResourceArchive* archive, const char* name,
                                                                 const char* language)
{
    if (archive == nullptr)
        return nullptr;
    // A language given by the caller gets no fallback, not even to English.
    if (language != nullptr)
        return OpenResourceEntryInFolder(archive, name, language);
    return OpenResourceEntryForCurrentLanguages(archive, name, nullptr, 0);
}

std::unique_ptr<uint8_t[]> Common::ReadResourceEntry(ResourceArchive* archive, const char* name,
                                                     const char* language, std::size_t& size)
{
    const auto entry = OpenResourceEntry(archive, name, language);
    if (!entry)
        return nullptr;
    uint64_t entrySize = 0;
    // An empty entry counts as missing. The upper bound matters where size_t has 32 bits: the cast
    // would cut a size of 0x100000001 to 1.
    if (!entry->Size(entrySize) || entrySize == 0 || entrySize > SIZE_MAX)
        return nullptr;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[static_cast<std::size_t>(entrySize)]);
    if (!block || !entry->Read(block.get(), static_cast<std::size_t>(entrySize)))
        return nullptr;
    // Set only on success; after a null return the caller's variable is unchanged.
    size = static_cast<std::size_t>(entrySize);
    return block;
}

std::unique_ptr<uint8_t[]> Common::ReadResourceFile(const char* name, std::size_t& size)
{
    // This reference keeps the archive alive for the whole read, even if another thread installs a
    // new one meanwhile.
    const auto archive = GetResourceArchive();
    return ReadResourceEntry(archive.get(), name, nullptr, size);
}

void Common::FindResourceLanguage(ResourceArchive* archive, const char* name, char* language,
                                  std::size_t languageSize)
{
    // The opened entry is closed at once; only the language name is kept.
    OpenResourceEntryForCurrentLanguages(archive, name, language, languageSize);
}
