#include "foundation/message_catalogue.h"

#include "foundation/language_manager.h"
#include "foundation/resource_archive.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace {

constexpr std::size_t kHeaderSize = 8;

// A catalogue converted once, when it is loaded, to wide texts: every slot
// points at a NUL-terminated text inside `texts` (or, for a slot that the
// block could not supply safely, at the built-in text of the key). Never
// freed, so every pointer handed out stays valid until the process ends.
struct Catalogue {
    const wchar_t* slots[Common::kCatalogueKeyCount];
    wchar_t* texts = nullptr;  // the block's code units (see BuildCatalogue)
    std::size_t textCount = 0;
    Catalogue* next = nullptr;  // list of every catalogue ever loaded
};

std::atomic<const Catalogue*> g_current{nullptr};
std::atomic<Catalogue*> g_loaded{nullptr};

uint32_t ReadU32(const uint8_t* at)
{
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// A catalogue file is taken when its size field matches its length and its
// stamp matches this build's key set; the slots are checked one by one when
// it is converted.
bool IsValidBlock(const uint8_t* block, std::size_t size)
{
    return block != nullptr && size > 7 && ReadU32(block) == size && ReadU32(block + 4) == Common::kCatalogueStamp;
}

// Where a slot's text starts: a byte offset inside the block, or -1 when the
// slot lies outside the block or its offset leads outside it.
int64_t TextOffset(const uint8_t* block, std::size_t size, uint32_t key)
{
    const std::size_t slot = kHeaderSize + 4 * std::size_t{key};
    if (slot + 4 > size)
        return -1;
    const auto offset = static_cast<int32_t>(ReadU32(block + slot));
    const int64_t text = static_cast<int64_t>(slot) + offset;
    if (text < 0 || text + 2 > static_cast<int64_t>(size))
        return -1;
    return text;
}

uint32_t UnitAt(const uint8_t* block, std::size_t at)
{
    return uint32_t{block[at]} | uint32_t{block[at + 1]} << 8;
}

// The byte position of the last NUL unit among the units that start at even
// (parity 0) or odd (parity 1) positions; a text starting at `at` ends inside
// the block exactly when `at` is not beyond that position of its parity.
int64_t LastNul(const uint8_t* block, std::size_t size, std::size_t parity)
{
    int64_t last = -1;
    for (std::size_t at = parity; at + 2 <= size; at += 2) {
        if (UnitAt(block, at) == 0)
            last = static_cast<int64_t>(at);
    }
    return last;
}

const Catalogue* BuildCatalogue(const uint8_t* block, std::size_t size, const Catalogue* fallback);

// Pushes a catalogue onto the list of loaded ones (readers walk it without a lock).
void Publish(Catalogue* catalogue)
{
    Catalogue* head = g_loaded.load(std::memory_order_relaxed);
    do {
        catalogue->next = head;
    } while (!g_loaded.compare_exchange_weak(head, catalogue, std::memory_order_release, std::memory_order_relaxed));
}

const Catalogue* Builtin()
{
    static const Catalogue* const builtin = [] {
        const Common::Detail::CatalogueBytes bytes = Common::Detail::GetBuiltinCatalogue();
        return BuildCatalogue(bytes.data, bytes.size, nullptr);
    }();
    return builtin;
}

// Converts a valid block to its wide form. Texts may start at any byte
// position, so the block is held twice as code units: those starting at even
// positions and, only when some text needs them, those starting at odd ones.
// A slot whose text is missing, outside the block or not terminated inside
// it takes the fallback's text.
const Catalogue* BuildCatalogue(const uint8_t* block, std::size_t size, const Catalogue* fallback)
{
    static const wchar_t kEmpty[] = L"";
    bool needOdd = false;
    for (uint32_t key = 0; key < Common::kCatalogueKeyCount; ++key) {
        const int64_t at = TextOffset(block, size, key);
        needOdd = needOdd || (at >= 0 && at % 2 == 1);
    }
    const int64_t lastNul[2] = {LastNul(block, size, 0), needOdd ? LastNul(block, size, 1) : -1};
    const std::size_t evenCount = size / 2;
    const std::size_t oddCount = needOdd ? (size - 1) / 2 : 0;
    auto catalogue = std::make_unique<Catalogue>();
    catalogue->textCount = evenCount + oddCount;
    catalogue->texts = new wchar_t[catalogue->textCount];
    for (std::size_t i = 0; i < evenCount; ++i)
        catalogue->texts[i] = static_cast<wchar_t>(UnitAt(block, 2 * i));
    for (std::size_t i = 0; i < oddCount; ++i)
        catalogue->texts[evenCount + i] = static_cast<wchar_t>(UnitAt(block, 2 * i + 1));
    for (uint32_t key = 0; key < Common::kCatalogueKeyCount; ++key) {
        const int64_t at = TextOffset(block, size, key);
        if (at < 0 || at > lastNul[at % 2]) {
            catalogue->slots[key] = fallback != nullptr ? fallback->slots[key] : kEmpty;
            continue;
        }
        const auto index = static_cast<std::size_t>(at / 2);
        catalogue->slots[key] = catalogue->texts + (at % 2 == 0 ? index : evenCount + index);
    }
    Catalogue* published = catalogue.release();
    Publish(published);
    return published;
}

void UnsubscribeAtExit()
{
    Common::GetLanguageManager().Unsubscribe(&Common::LoadMessageCatalogue);
}

// Set once the catalogue follows the language (the first archive installed).
std::atomic<bool> g_following{false};

// The first lookup before any archive was installed: the built-in texts. It
// reads nothing, so a lookup can never come back into the archive, whatever
// lock its caller holds.
const Catalogue* LoadFirst() noexcept
{
    const DWORD lastError = ::GetLastError();
    const Catalogue* current = nullptr;
    try {
        g_current.compare_exchange_strong(current, Builtin(), std::memory_order_acq_rel);
    } catch (...) {
        // Running out of memory must not keep texts from being found.
    }
    current = g_current.load(std::memory_order_acquire);
    ::SetLastError(lastError);
    return current;
}

}  // namespace

const wchar_t* Common::GetMessageText(MessageKey key) noexcept
{
    const Catalogue* current = g_current.load(std::memory_order_acquire);
    if (current == nullptr) {
        current = LoadFirst();
        if (current == nullptr)
            return L"";
    }
    if (key.value >= kCatalogueKeyCount)
        return L"";
    return current->slots[key.value];
}

void Common::ReloadMessageCatalogue()
{
    if (!g_following.exchange(true)) {
        // Registering runs the loader at once.
        GetLanguageManager().Subscribe(&LoadMessageCatalogue);
        static std::once_flag exitRegistration;
        std::call_once(exitRegistration, [] { std::atexit(&UnsubscribeAtExit); });
        return;
    }
    GetLanguageManager().Run(&LoadMessageCatalogue);
}

void Common::LoadMessageCatalogue()
{
    const Catalogue* catalogue = nullptr;
    try {
        const Catalogue* builtin = Builtin();
        catalogue = builtin;
        const auto archive = GetResourceArchive();
        std::size_t size = 0;
        const auto block = ReadResourceEntry(archive.get(), kCatalogueEntryName, nullptr, size);
        if (IsValidBlock(block.get(), size))
            catalogue = BuildCatalogue(block.get(), size, builtin);
    } catch (...) {
        // An unreadable catalogue is not reported: the built-in texts serve.
    }
    if (catalogue != nullptr)
        g_current.store(catalogue, std::memory_order_release);
}

std::wstring Common::GetMessageTextForLanguage(MessageKey key, const char* language)
{
    const Catalogue* builtin = Builtin();
    if (key.value >= kCatalogueKeyCount)
        return {};
    const auto archive = GetResourceArchive();
    std::size_t size = 0;
    const auto block = ReadResourceEntry(archive.get(), kCatalogueEntryName, language, size);
    if (IsValidBlock(block.get(), size)) {
        const int64_t at = TextOffset(block.get(), size, key.value);
        if (at >= 0 && at <= LastNul(block.get(), size, static_cast<std::size_t>(at % 2))) {
            std::wstring text;
            for (auto i = static_cast<std::size_t>(at); UnitAt(block.get(), i) != 0; i += 2)
                text.push_back(static_cast<wchar_t>(UnitAt(block.get(), i)));
            return text;
        }
    }
    return builtin->slots[key.value];
}

std::string Common::GetCatalogueLanguage()
{
    const auto archive = GetResourceArchive();
    char language[16] = "en";
    FindResourceLanguage(archive.get(), kCatalogueEntryName, language, sizeof(language));
    return language;
}

bool Common::IsCatalogueText(const void* address) noexcept
{
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (const Catalogue* c = g_loaded.load(std::memory_order_acquire); c != nullptr; c = c->next) {
        const auto first = reinterpret_cast<uintptr_t>(c->texts);
        if (at >= first && at < first + c->textCount * sizeof(wchar_t))
            return true;
    }
    return false;
}
