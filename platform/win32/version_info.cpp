// File version information over the version resource of a PE image.
//
// GetFileVersionInfoSizeW/GetFileVersionInfoW find resource type 16
// (RT_VERSION), name 1 (VS_VERSION_INFO) in the image's resource directory
// and hand out its bytes: the VS_VERSIONINFO block tree, each block being
//   WORD wLength (the whole block with its children, in bytes),
//   WORD wValueLength (bytes for binary values, characters for text),
//   WORD wType (1 text, 0 binary), the key (UTF-16, NUL-terminated),
//   padding to 32 bits, the value, padding to 32 bits, the children.
// The root's key is "VS_VERSION_INFO" and its value the VS_FIXEDFILEINFO.
//
// The image is hostile input: every offset is checked against what was read,
// and a block whose children or value run past it counts as absent.
//
// Here wchar_t has 32 bits while the resource's texts are UTF-16, so the
// buffer holds, after the resource's own bytes, room where VerQueryValueW
// widens a text value before handing out a pointer to it (Windows keeps a
// similar area after the bytes for the ANSI copies of VerQueryValueA). The
// copy of a value has a fixed place there, derived from the value's offset,
// so two queries never overwrite each other's texts.
#include <windows.h>
#include <winver.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "win32/text_case.h"

namespace {

// What Windows answers for a file without version information, whether it
// is no image, a damaged one, or an image without that resource.
constexpr DWORD kNoVersion = ERROR_RESOURCE_DATA_NOT_FOUND;
constexpr WORD kVersionType = 16;   // RT_VERSION
constexpr WORD kVersionName = 1;    // VS_VERSION_INFO
// The widened copies: four bytes for each UTF-16 unit of the resource, and
// a terminator for a text that ends with the block.
constexpr DWORD kWideSpare = 8;

// A file read at offsets, each read checked in full.
class ImageFile {
public:
    explicit ImageFile(LPCWSTR name)
        : handle_(::CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr))
    {
        LARGE_INTEGER size{};
        if (handle_ != INVALID_HANDLE_VALUE && ::GetFileSizeEx(handle_, &size))
            size_ = static_cast<uint64_t>(size.QuadPart);
    }
    ~ImageFile()
    {
        if (handle_ != INVALID_HANDLE_VALUE) {
            const DWORD saved = ::GetLastError();
            ::CloseHandle(handle_);
            ::SetLastError(saved);
        }
    }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

    // False when the range lies (partly) beyond the file or cannot be read.
    bool Read(uint64_t offset, void* into, uint32_t length) const
    {
        if (offset > size_ || length > size_ - offset)
            return false;
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(offset);
        DWORD got = 0;
        return ::SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) &&
               ::ReadFile(handle_, into, length, &got, nullptr) && got == length;
    }
    template <class T>
    bool ReadLe(uint64_t offset, T& value) const
    {
        unsigned char bytes[sizeof(T)];
        if (!Read(offset, bytes, sizeof bytes))
            return false;
        value = 0;
        for (size_t i = sizeof(T); i-- > 0;)
            value = static_cast<T>((static_cast<uint64_t>(value) << 8) | bytes[i]);
        return true;
    }

private:
    HANDLE handle_;
    uint64_t size_ = 0;
};

struct Section {
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t rawSize = 0;
    uint32_t rawOffset = 0;
};

// Where the version resource lies in the file, or the Windows error saying
// why there is none.
struct Found {
    DWORD error = ERROR_SUCCESS;
    uint64_t offset = 0;
    uint32_t size = 0;
};

Found Fail(DWORD error)
{
    Found found;
    found.error = error;
    return found;
}

class ImageResources {
public:
    explicit ImageResources(const ImageFile& file) : file_(file) {}

    Found FindVersion()
    {
        uint16_t mz = 0;
        uint32_t peOffset = 0;
        uint32_t signature = 0;
        if (!file_.ReadLe(0, mz) || mz != 0x5A4D || !file_.ReadLe(0x3C, peOffset) ||
            !file_.ReadLe(peOffset, signature) || signature != 0x00004550)
            return Fail(kNoVersion);
        const uint64_t coff = uint64_t{peOffset} + 4;
        uint16_t sectionCount = 0;
        uint16_t optionalSize = 0;
        uint16_t magic = 0;
        if (!file_.ReadLe(coff + 2, sectionCount) || !file_.ReadLe(coff + 16, optionalSize) ||
            !file_.ReadLe(coff + 20, magic))
            return Fail(kNoVersion);
        const uint64_t optional = coff + 20;
        // PE32 and PE32+ differ in where the data directories start.
        uint64_t directories = 0;
        if (magic == 0x10B)
            directories = optional + 96;
        else if (magic == 0x20B)
            directories = optional + 112;
        else
            return Fail(kNoVersion);
        uint32_t directoryCount = 0;
        if (!file_.ReadLe(directories - 4, directoryCount) || directories + 8 * 3 > optional + optionalSize)
            return Fail(kNoVersion);
        const uint64_t sectionTable = optional + optionalSize;
        for (uint16_t i = 0; i < sectionCount; ++i) {
            Section section;
            const uint64_t at = sectionTable + 40ull * i;
            if (!file_.ReadLe(at + 8, section.virtualSize) || !file_.ReadLe(at + 12, section.virtualAddress) ||
                !file_.ReadLe(at + 16, section.rawSize) || !file_.ReadLe(at + 20, section.rawOffset))
                return Fail(kNoVersion);
            sections_.push_back(section);
        }
        uint32_t resourceRva = 0;
        uint32_t resourceSize = 0;
        if (directoryCount < 3 || !file_.ReadLe(directories + 16, resourceRva) ||
            !file_.ReadLe(directories + 20, resourceSize) || resourceRva == 0 || resourceSize == 0)
            return Fail(kNoVersion);
        if (!ToFileOffset(resourceRva, 16, root_))
            return Fail(kNoVersion);

        // Type, then name, then the language (the neutral one when the image
        // has it, else the first). Three fixed levels: an entry that points
        // back at a directory only repeats a level, it cannot loop.
        uint32_t entry = 0;
        if (!FindEntry(root_, kVersionType, entry))
            return Fail(kNoVersion);
        if (!IsDirectory(entry) || !FindEntry(Directory(entry), kVersionName, entry))
            return Fail(kNoVersion);
        if (!IsDirectory(entry) || !FindLanguage(Directory(entry), entry))
            return Fail(kNoVersion);
        uint32_t dataRva = 0;
        Found found;
        if (IsDirectory(entry) || !file_.ReadLe(root_ + entry, dataRva) || !file_.ReadLe(root_ + entry + 4, found.size) ||
            found.size == 0 || !ToFileOffset(dataRva, found.size, found.offset))
            return Fail(kNoVersion);
        return found;
    }

private:
    // An entry's data field: a subdirectory (high bit) or a data entry, both
    // as offsets from the start of the resource directory.
    static bool IsDirectory(uint32_t entry) { return (entry & 0x80000000u) != 0; }
    uint64_t Directory(uint32_t entry) const { return root_ + (entry & 0x7FFFFFFFu); }

    bool EntryCount(uint64_t directory, uint32_t& count) const
    {
        uint16_t named = 0;
        uint16_t ids = 0;
        if (!file_.ReadLe(directory + 12, named) || !file_.ReadLe(directory + 14, ids))
            return false;
        count = uint32_t{named} + ids;
        return true;
    }

    // The data field of the directory's entry with that numeric id.
    bool FindEntry(uint64_t directory, uint32_t id, uint32_t& data) const
    {
        uint32_t count = 0;
        if (!EntryCount(directory, count))
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t entry = directory + 16 + 8ull * i;
            uint32_t name = 0;
            if (!file_.ReadLe(entry, name))
                return false;
            // Named entries have the high bit set and never match an id.
            if (name == id)
                return file_.ReadLe(entry + 4, data);
        }
        return false;
    }

    bool FindLanguage(uint64_t directory, uint32_t& data) const
    {
        uint32_t count = 0;
        if (!EntryCount(directory, count) || count == 0)
            return false;
        return FindEntry(directory, 0, data) || file_.ReadLe(directory + 16 + 4, data);
    }

    bool ToFileOffset(uint32_t rva, uint32_t length, uint64_t& offset) const
    {
        for (const Section& section : sections_) {
            const uint64_t extent = std::max(section.virtualSize, section.rawSize);
            if (rva < section.virtualAddress || rva - section.virtualAddress >= extent)
                continue;
            const uint64_t into = rva - section.virtualAddress;
            if (into + length > section.rawSize)
                return false;
            offset = uint64_t{section.rawOffset} + into;
            return true;
        }
        return false;
    }

    const ImageFile& file_;
    std::vector<Section> sections_;
    uint64_t root_ = 0;
};

// Finds the version resource of a file; the Windows error when there is none.
Found FindVersionResource(LPCWSTR fileName)
{
    if (fileName == nullptr || fileName[0] == L'\0')
        return Fail(ERROR_INVALID_PARAMETER);
    const ImageFile file(fileName);
    if (!file.IsOpen())
        return Fail(::GetLastError());
    ImageResources resources(file);
    return resources.FindVersion();
}

uint16_t Word(const unsigned char* at)
{
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

constexpr size_t Align4(size_t offset)
{
    return (offset + 3) & ~size_t{3};
}

// One block of the tree, its parts as offsets from the buffer's start.
struct Block {
    size_t start = 0;
    size_t end = 0;          // start + wLength
    size_t key = 0;          // first unit of the key
    size_t keyLength = 0;    // units, without the NUL
    size_t value = 0;
    size_t valueBytes = 0;
    uint16_t valueLength = 0;
    uint16_t type = 0;
    size_t children = 0;
};

// Reads the block at `start`, which must end by `limit`.
bool ReadBlock(const unsigned char* data, size_t start, size_t limit, Block& block)
{
    if (start + 6 > limit)
        return false;
    block.start = start;
    const uint16_t length = Word(data + start);
    block.valueLength = Word(data + start + 2);
    block.type = Word(data + start + 4);
    if (length < 6 || start + length > limit)
        return false;
    block.end = start + length;
    block.key = start + 6;
    size_t at = block.key;
    while (at + 2 <= block.end && Word(data + at) != 0)
        at += 2;
    if (at + 2 > block.end)
        return false;
    block.keyLength = (at - block.key) / 2;
    block.value = Align4(at + 2);
    block.valueBytes = block.type == 1 ? size_t{block.valueLength} * 2 : block.valueLength;
    if (block.valueBytes != 0 && block.value + block.valueBytes > block.end)
        return false;
    block.children = Align4(block.value + block.valueBytes);
    return true;
}

bool KeyEquals(const unsigned char* data, const Block& block, const std::wstring& name)
{
    if (block.keyLength != name.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const wchar_t unit = static_cast<wchar_t>(Word(data + block.key + 2 * i));
        if (winsim::UpperChar(unit) != winsim::UpperChar(name[i]))
            return false;
    }
    return true;
}

bool FindChild(const unsigned char* data, const Block& parent, const std::wstring& name, Block& found)
{
    size_t at = parent.children;
    while (at + 6 <= parent.end) {
        Block child;
        if (!ReadBlock(data, at, parent.end, child))
            return false;
        if (KeyEquals(data, child, name)) {
            found = child;
            return true;
        }
        at = Align4(child.end);
    }
    return false;
}

// The root block's length as the buffer holds it; the widening area starts
// at the next 8-byte boundary after it.
size_t WideArea(size_t rootLength)
{
    return (rootLength + 7) & ~size_t{7};
}

size_t BufferSize(size_t resourceSize)
{
    return WideArea(resourceSize) + 2 * resourceSize + kWideSpare;
}

}  // namespace

DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle)
{
    if (handle != nullptr)
        *handle = 0;
    const Found found = FindVersionResource(fileName);
    if (found.error != ERROR_SUCCESS) {
        ::SetLastError(found.error);
        return 0;
    }
    ::SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(BufferSize(found.size));
}

BOOL WINAPI GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD length, LPVOID data)
{
    if (data == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Found found = FindVersionResource(fileName);
    if (found.error != ERROR_SUCCESS) {
        ::SetLastError(found.error);
        return FALSE;
    }
    const ImageFile file(fileName);
    std::vector<unsigned char> resource(found.size);
    if (!file.IsOpen() || !file.Read(found.offset, resource.data(), found.size)) {
        ::SetLastError(kNoVersion);
        return FALSE;
    }
    // The root says how long the tree is; it may not claim more than the
    // resource holds. A short buffer keeps as much of the tree as fits with
    // its widening room, and the root is cut to that.
    size_t rootLength = resource.size() >= 2 ? Word(resource.data()) : 0;
    rootLength = std::min(rootLength, resource.size());
    while (rootLength > 0 && BufferSize(rootLength) > length)
        --rootLength;
    auto* out = static_cast<unsigned char*>(data);
    std::memset(out, 0, length);
    std::memcpy(out, resource.data(), rootLength);
    if (rootLength >= 2) {
        out[0] = static_cast<unsigned char>(rootLength & 0xFF);
        out[1] = static_cast<unsigned char>(rootLength >> 8);
    }
    ::SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length)
{
    if (block == nullptr || subBlock == nullptr || buffer == nullptr || length == nullptr)
        return FALSE;
    auto* data = const_cast<unsigned char*>(static_cast<const unsigned char*>(block));
    const size_t rootLength = Word(data);
    Block current;
    if (!ReadBlock(data, 0, rootLength, current))
        return FALSE;
    const std::wstring path = subBlock;
    size_t at = 0;
    while (at < path.size()) {
        if (path[at] == L'\\') {
            ++at;
            continue;
        }
        const size_t next = path.find(L'\\', at);
        const std::wstring name = path.substr(at, next == std::wstring::npos ? std::wstring::npos : next - at);
        Block child;
        if (!FindChild(data, current, name, child))
            return FALSE;
        current = child;
        at = next == std::wstring::npos ? path.size() : next;
    }
    if (current.type != 1) {
        *buffer = data + current.value;
        *length = current.valueLength;
        return TRUE;
    }
    // A text: widened into its own place in the area after the tree, with a
    // terminator whether or not the resource counted one.
    auto* wide = reinterpret_cast<wchar_t*>(data + WideArea(rootLength) + 2 * current.value);
    const size_t units = current.valueLength;
    for (size_t i = 0; i < units; ++i)
        wide[i] = static_cast<wchar_t>(Word(data + current.value + 2 * i));
    wide[units] = L'\0';
    *buffer = wide;
    *length = current.valueLength;
    return TRUE;
}
