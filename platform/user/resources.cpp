// The program's resources from its linked table; icons and cursors made
// from them, and the system's own.
#include <windows.h>

#include <cstring>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "win32/text_case.h"

namespace {

// Icons and cursors live as long as the process: the shared ones of
// Windows are never freed either, and handing out the same handle for the
// same resource keeps callers that cache them honest.
struct IconObject {
    winsim::IconInfo info;
};

// The lock guards both maps. A handle is the address of an IconObject, so the objects sit behind
// unique_ptr and stay put as the maps grow. Program icons are keyed by table entry, requested size
// and kind, so one icon asked for at 16 and at 32 gives two handles.
struct IconStore {
    std::mutex lock;
    std::map<std::tuple<const void*, int, bool>, std::unique_ptr<IconObject>> loaded;
    std::map<ULONG_PTR, std::unique_ptr<IconObject>> system;
};

// Allocated once and not deleted, so handles stay valid even while static objects are destroyed at
// exit.
IconStore& Icons()
{
    static IconStore* store = new IconStore;
    return *store;
}

// A null module means the program itself, as in the Windows calls that take one.
bool IsProgramModule(HMODULE module)
{
    return module == nullptr || module == ::GetModuleHandleW(nullptr);
}

// A name or type as the caller gave it: an id (also as "#123") or a string.
struct Key {
    WORD id = 0;
    std::wstring text;
};

// Gives back either an id with empty text or a text with id 0. "#2025" becomes id 2025, while "#",
// "#12x" and "#70000" stay text because they are not a whole number that fits 16 bits.
Key ReadKey(LPCWSTR value)
{
    Key key;
    if (IS_INTRESOURCE(value)) {
        key.id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(value));
        return key;
    }
    if (value[0] == L'#' && value[1] != L'\0') {
        unsigned long id = 0;
        const wchar_t* digit = value + 1;
        // Stopping once the value passes 0xFFFF keeps a long digit string from overflowing; the
        // check after the loop then rejects it as an id.
        for (; *digit >= L'0' && *digit <= L'9' && id <= 0xFFFF; ++digit)
            id = id * 10 + static_cast<unsigned long>(*digit - L'0');
        if (*digit == L'\0' && id <= 0xFFFF) {
            key.id = static_cast<WORD>(id);
            return key;
        }
    }
    key.text = value;
    return key;
}

// A table entry with a name is compared by text, one without by id. The id test in the last line
// keeps a numeric key, whose text is empty, from being compared as a string.
bool Matches(const Key& key, const wchar_t* text, WORD id)
{
    if (text == nullptr)
        return key.text.empty() && key.id == id;
    return key.id == 0 && winsim::EqualsNoCase(key.text, std::wstring_view(text));
}

// Walks the table in order and returns the first entry matching both type and name. On failure it
// returns null with the last error set; on success it leaves the last error alone.
const winsim::ResourceEntry* FindEntry(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    if (name == nullptr || type == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A program may be linked without a resource table, and then the symbols have null addresses.
    // They must be tested before the count is read.
    if (!IsProgramModule(module) || winsim_program_resources == nullptr || &winsim_program_resource_count == nullptr) {
        ::SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    const Key typeKey = ReadKey(type);
    const Key nameKey = ReadKey(name);
    // Separates the two failures: a type that occurs without the name asked for, and a type that
    // does not occur at all.
    bool typeSeen = false;
    for (unsigned i = 0; i < winsim_program_resource_count; ++i) {
        const winsim::ResourceEntry& entry = winsim_program_resources[i];
        if (!Matches(typeKey, entry.type, entry.typeId))
            continue;
        typeSeen = true;
        if (Matches(nameKey, entry.name, entry.nameId))
            return &entry;
    }
    ::SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

// Assembles little-endian bytes one at a time, so the address needs no alignment.
uint16_t Read16(const unsigned char* at)
{
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// Each byte is widened before the shift, since a high byte moved up by 24 would not fit a signed
// int.
uint32_t Read32(const unsigned char* at)
{
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

// Picks the image of an icon or cursor file nearest `size` (0: the first),
// checking the directory and the image's place in the file.
bool PickImage(const winsim::ResourceEntry& entry, bool cursor, int size, winsim::IconInfo& info)
{
    const unsigned char* data = entry.data;
    const DWORD length = entry.size;
    // The 6-byte header holds a zero word, the kind (1 for icons, 2 for cursors) and the image
    // count. An icon group asked for as a cursor is refused here.
    if (length < 6 || Read16(data) != 0 || Read16(data + 2) != (cursor ? 2 : 1))
        return false;
    const unsigned count = Read16(data + 4);
    // The whole directory must fit before an entry is read: two images need 6 + 2 * 16 = 38 bytes.
    if (count == 0 || 6 + 16ull * count > length)
        return false;
    int best = -1;
    int bestDistance = 0;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned char* item = data + 6 + 16 * i;
        const int width = item[0] == 0 ? 256 : item[0];
        // With size 0 the index serves as the distance, so the first image wins. Otherwise widths
        // are compared, and a tie keeps the earlier image: of 16 and 48, a request for 32 picks
        // 16.
        const int distance = size == 0 ? static_cast<int>(i) : std::abs(width - size);
        if (best < 0 || distance < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = distance;
        }
    }
    const unsigned char* item = data + 6 + 16 * best;
    const uint32_t bytes = Read32(item + 8);
    const uint32_t offset = Read32(item + 12);
    // In 64 bits: a hostile offset near 4 GiB must not wrap round.
    if (bytes == 0 || static_cast<uint64_t>(offset) + bytes > length)
        return false;
    info.width = item[0] == 0 ? 256 : item[0];
    info.height = item[1] == 0 ? 256 : item[1];
    info.cursor = cursor;
    // In a cursor's directory entry these two words are the hot spot. An icon has none stored, so
    // its centre is used, 16,16 for a 32 x 32 image.
    info.hotSpot = cursor ? POINT{Read16(item + 4), Read16(item + 6)} : POINT{info.width / 2, info.height / 2};
    // Points into the linked resource data without copying it.
    info.image = data + offset;
    info.imageSize = bytes;
    return true;
}

HANDLE LoadIconResource(HINSTANCE instance, LPCWSTR name, bool cursor, int size)
{
    const winsim::ResourceEntry* entry =
        FindEntry(reinterpret_cast<HMODULE>(instance), name, cursor ? RT_GROUP_CURSOR : RT_GROUP_ICON);
    if (entry == nullptr)
        return nullptr;
    IconStore& store = Icons();
    std::lock_guard lock(store.lock);
    // Looking up a new key inserts an empty slot, which has to be filled or removed before the
    // lock is released.
    auto& slot = store.loaded[{entry, size, cursor}];
    if (slot == nullptr) {
        auto icon = std::make_unique<IconObject>();
        if (!PickImage(*entry, cursor, size, icon->info)) {
            // A slot left empty would match a null handle in DescribeIcon, which would then read
            // through a null object. `slot` refers to nothing after this.
            store.loaded.erase({entry, size, cursor});
            ::SetLastError(ERROR_INVALID_DATA);
            return nullptr;
        }
        slot = std::move(icon);
    }
    return reinterpret_cast<HANDLE>(slot.get());
}

// Serves a fixed set of ids, four cursors and one icon; a string name or another id fails.
HANDLE SystemIcon(LPCWSTR name, bool cursor)
{
    const ULONG_PTR id = reinterpret_cast<ULONG_PTR>(name);
    const bool known = IS_INTRESOURCE(name) &&
                       (cursor ? (name == IDC_ARROW || name == IDC_IBEAM || name == IDC_WAIT || name == IDC_HAND)
                               : name == IDI_APPLICATION);
    if (!known) {
        ::SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    IconStore& store = Icons();
    std::lock_guard lock(store.lock);
    // Ids fit in 16 bits, so the bit above them keeps a cursor and an icon with the same id in
    // separate slots.
    auto& slot = store.system[id | (cursor ? 0x10000u : 0)];
    if (slot == nullptr) {
        slot = std::make_unique<IconObject>();
        slot->info.width = 32;
        slot->info.height = 32;
        slot->info.cursor = cursor;
    }
    return reinterpret_cast<HANDLE>(slot.get());
}

}  // namespace

// The handle is the address of the table entry, so finding a resource allocates nothing and
// LoadResource and SizeofResource can read the entry straight from it.
HRSRC WINAPI FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    return reinterpret_cast<HRSRC>(const_cast<winsim::ResourceEntry*>(FindEntry(module, name, type)));
}

// Returns the address of the linked bytes themselves. A null resource is reported as a bad handle
// even when the module is wrong too.
HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource)
{
    if (resource == nullptr || !IsProgramModule(module)) {
        ::SetLastError(resource == nullptr ? ERROR_INVALID_HANDLE : ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    const auto* entry = reinterpret_cast<const winsim::ResourceEntry*>(resource);
    return const_cast<unsigned char*>(entry->data);
}

// LoadResource already gave a plain pointer, so locking hands it back unchanged.
LPVOID WINAPI LockResource(HGLOBAL data)
{
    return data;
}

DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource)
{
    if (resource == nullptr || !IsProgramModule(module)) {
        ::SetLastError(resource == nullptr ? ERROR_INVALID_HANDLE : ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    return reinterpret_cast<const winsim::ResourceEntry*>(resource)->size;
}

// LoadResource allocates nothing, so there is nothing to release, and for this call FALSE means
// success.
BOOL WINAPI FreeResource(HGLOBAL)
{
    return FALSE;
}

HICON WINAPI LoadIconW(HINSTANCE instance, LPCWSTR name)
{
    if (instance == nullptr)
        return static_cast<HICON>(SystemIcon(name, false));
    return static_cast<HICON>(LoadIconResource(instance, name, false, 32));
}

HCURSOR WINAPI LoadCursorW(HINSTANCE instance, LPCWSTR name)
{
    if (instance == nullptr)
        return static_cast<HCURSOR>(SystemIcon(name, true));
    return static_cast<HCURSOR>(LoadIconResource(instance, name, true, 32));
}

HANDLE WINAPI LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags)
{
    if ((flags & LR_LOADFROMFILE) != 0 || (type != IMAGE_ICON && type != IMAGE_CURSOR)) {
        // Bitmaps and files are not asked for by the program.
        ::SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    const bool cursor = type == IMAGE_CURSOR;
    // System images have one fixed size here, so the requested width and height play no part.
    if (instance == nullptr)
        return SystemIcon(name, cursor);
    // The width decides, then the height, then 32 if the default size was asked for, and otherwise
    // 0, which makes PickImage take the first image.
    const int size = cx != 0 ? cx : cy != 0 ? cy : (flags & LR_DEFAULTSIZE) != 0 ? 32 : 0;
    return LoadIconResource(instance, name, cursor, size);
}

// The same handle may be held by several callers, so it is kept and success reported.
BOOL WINAPI DestroyIcon(HICON)
{
    return TRUE;
}

// Searches by address instead of reading through the handle, so an unknown one yields false and
// leaves `info` as it was.
bool winsim::DescribeIcon(HICON icon, IconInfo& info)
{
    IconStore& store = Icons();
    std::lock_guard lock(store.lock);
    for (const auto& [key, object] : store.loaded)
        if (reinterpret_cast<HICON>(object.get()) == icon) {
            info = object->info;
            return true;
        }
    for (const auto& [key, object] : store.system)
        if (reinterpret_cast<HICON>(object.get()) == icon) {
            info = object->info;
            return true;
        }
    return false;
}
