// Fuzzes the reader of a language's catalogue file (".msg"): whatever the
// bytes, every key gives the text its slot leads to when that text ends
// inside the block, and the built-in English text otherwise; the catalogue
// made current and the one-off lookup for another language agree.
//
// The first input byte steers: bit 0 writes the block's true size into its
// size field, bit 1 writes this build's stamp (so most inputs get past the
// header check), bits 2 to 4 all set also make the block the current
// catalogue (that load looks up the user's languages and is slow).
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/language_manager.h"
#include "foundation/message_catalogue.h"
#include "foundation/resource_archive.h"

namespace {

using Bytes = std::vector<uint8_t>;

class MemoryArchive : public Common::ResourceArchive {
public:
    std::map<std::string, Bytes> entries;

    std::unique_ptr<Common::ResourceEntry> OpenEntry(const char* path) override
    {
        const auto found = entries.find(path);
        if (found == entries.end()) {
            ::SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        return std::make_unique<Entry>(found->second);
    }

private:
    class Entry : public Common::ResourceEntry {
    public:
        explicit Entry(const Bytes& bytes) : bytes_(bytes) {}
        bool Size(uint64_t& size) override
        {
            size = bytes_.size();
            return true;
        }
        bool Read(void* buffer, std::size_t size) override
        {
            if (size > bytes_.size())
                return false;
            std::copy_n(bytes_.begin(), size, static_cast<uint8_t*>(buffer));
            return true;
        }

    private:
        const Bytes& bytes_;
    };
};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

uint32_t U32(const Bytes& block, std::size_t at)
{
    return uint32_t{block[at]} | uint32_t{block[at + 1]} << 8 | uint32_t{block[at + 2]} << 16 |
           uint32_t{block[at + 3]} << 24;
}

void PutU32(Bytes& block, std::size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        block[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// What the file says for `key`, worked out from the format alone; false when
// the key must keep its built-in text.
bool Expected(const Bytes& block, uint32_t key, std::wstring& text)
{
    const std::size_t size = block.size();
    if (size < 8 || U32(block, 0) != size || U32(block, 4) != Common::kCatalogueStamp)
        return false;
    const std::size_t slot = 8 + 4 * std::size_t{key};
    if (slot + 4 > size)
        return false;
    const int64_t at = static_cast<int64_t>(slot) + static_cast<int32_t>(U32(block, slot));
    if (at < 0)
        return false;
    text.clear();
    for (auto i = static_cast<std::size_t>(at); i + 2 <= size; i += 2) {
        const wchar_t unit = static_cast<wchar_t>(block[i] | block[i + 1] << 8);
        if (unit == 0)
            return true;
        text.push_back(unit);
    }
    return false;
}

std::wstring Builtin(uint32_t key)
{
    static std::map<uint32_t, std::wstring> cache;
    auto found = cache.find(key);
    if (found == cache.end())
        found = cache.emplace(key, Common::GetMessageTextForLanguage(Common::MessageKey{key}, "en")).first;
    return found->second;
}

std::shared_ptr<MemoryArchive> g_archive;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Common::GetMessageText(Common::MessageKey{0});
    g_archive = std::make_shared<MemoryArchive>();
    g_archive->entries[Common::kCatalogueEntryName] = {};  // an empty root: English is built in
    Common::SetResourceArchive(g_archive);
    Common::GetLanguageManager().SetLanguage("de");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t control = data[0];
    Bytes& block = g_archive->entries[std::string("de/") + Common::kCatalogueEntryName];
    block.assign(data + 1, data + size);
    if (block.size() >= 8 && (control & 1) != 0)
        PutU32(block, 0, static_cast<uint32_t>(block.size()));
    if (block.size() >= 8 && (control & 2) != 0)
        PutU32(block, 4, Common::kCatalogueStamp);

    // The first keys whose slots the block holds, keys spread over the slots
    // and the rest of the key range, and the last key.
    const uint32_t slots = block.size() > 8 ? static_cast<uint32_t>((block.size() - 8) / 4) : 0;
    std::vector<uint32_t> keys;
    for (uint32_t key = 0; key < std::min<uint32_t>(slots, 12); ++key)
        keys.push_back(key);
    for (uint32_t i = 1; i <= 16; ++i)
        keys.push_back((i * 331u + control) % std::min<uint32_t>(slots + 2, Common::kCatalogueKeyCount));
    keys.push_back((control * 37u + static_cast<uint32_t>(size)) % Common::kCatalogueKeyCount);
    keys.push_back(Common::kCatalogueKeyCount - 1);

    for (const uint32_t key : keys) {
        std::wstring expected;
        if (!Expected(block, key, expected))
            expected = Builtin(key);
        Check(Common::GetMessageTextForLanguage(Common::MessageKey{key}, "de") == expected);
    }

    // Every catalogue made current stays in memory until the process ends, by
    // design (and the leak checker scans them all after each such input):
    // only the first 500 inputs that ask for it get it.
    static int loads = 0;
    if ((control & 0x1C) == 0x1C && loads < 500) {
        ++loads;
        Common::LoadMessageCatalogue();
        for (const uint32_t key : keys) {
            std::wstring expected;
            if (!Expected(block, key, expected))
                expected = Builtin(key);
            const wchar_t* text = Common::GetMessageText(Common::MessageKey{key});
            Check(text == expected);
            Check(expected.empty() || Common::IsCatalogueText(text));
        }
    }
    Check(*Common::GetMessageText(Common::MessageKey{Common::kCatalogueKeyCount}) == L'\0');
    return 0;
}
