// The message catalogue: every user-visible text by key, in the current
// user-interface language.
//
// A catalogue is a block of texts with one fixed slot per key; every
// language's block has the same slots. English is built in; other languages
// come from the ".msg" entry of their folder in the resource archive. They are
// read when an archive is installed (SetResourceArchive calls
// ReloadMessageCatalogue) and again whenever the language changes, never by
// a lookup: a lookup reads no archive, so the archive and the file layer
// under it may look texts up while they hold their own locks. Texts handed
// out stay valid until the process ends, also after a language change.
#pragma once

#include <cstdint>
#include <string>

namespace Common {

// Identifies one slot of the catalogue. The constants live in the generated
// header "foundation/message_keys.h" (namespace Msg).
struct MessageKey {
    uint32_t value;
};

inline constexpr uint32_t kCatalogueStamp = 5230;
inline constexpr uint32_t kCatalogueKeyCount = 5225;
// The catalogue entry inside each language folder of the resource archive.
inline constexpr const char* kCatalogueEntryName = "vexa_installer.msg";

// The NUL-terminated text of `key` in the current catalogue (the built-in one
// until an archive was installed). Never fails, never reads the archive,
// never allocates after the first call, never changes the thread's last error.
const wchar_t* GetMessageText(MessageKey key) noexcept;

// Reads the current language's catalogue file and makes it current, or makes
// the built-in English block current when the file is missing or invalid.
void LoadMessageCatalogue();

// LoadMessageCatalogue under the language manager's lock, so that it cannot
// cross a language change; the first call also makes the catalogue follow
// every later change. SetResourceArchive calls it once the archive is in place.
void ReloadMessageCatalogue();

// The text of `key` in the catalogue of `language` ("en" is the built-in one),
// without changing the current catalogue.
std::wstring GetMessageTextForLanguage(MessageKey key, const char* language);

// The language folder of the current catalogue ("en" for the built-in block).
std::string GetCatalogueLanguage();

// True when `address` lies inside a loaded catalogue (such texts live until
// the process ends, so error records keep them by address).
bool IsCatalogueText(const void* address) noexcept;

namespace Detail {

// A catalogue block as bytes (little-endian integers, UTF-16LE texts).
struct CatalogueBytes {
    const unsigned char* data;
    uint32_t size;
};

// The built-in English block, generated from the message source file.
CatalogueBytes GetBuiltinCatalogue() noexcept;

}  // namespace Detail

}  // namespace Common
