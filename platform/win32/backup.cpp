// BackupRead, BackupSeek and BackupWrite over the simulated machine's files:
// the backup stream of a file is assembled from what the stand-in keeps for
// it (data, sparse ranges, alternate data streams, the security descriptor,
// reparse data), and a stream written back restores each of them through the
// same calls a program would use, so drives' budgets, share modes and
// security rules apply as they do elsewhere.
#include <windows.h>

#include <sys/stat.h>

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "win32/file_handle.h"
#include "win32/file_handle_helpers.h"
#include "win32/file_metadata.h"
#include "win32/text.h"
#include "winsim/backup.h"
#include "winsim/backup_control.h"

namespace {

// The fixed part of a stream header: id (4), attributes (4), size (8) and name length (4),
// little-endian. It is spelled out because sizeof(WIN32_STREAM_ID) also counts the trailing name
// member and padding, so it is larger than 20.
constexpr uint32_t kHeaderSize = 20;
// The two magics sit first in their context types and tell them apart: a context made by
// BackupWrite is refused by BackupRead and BackupSeek, and the reverse.
constexpr uint32_t kReadMagic = 0x42524431;   // context of BackupRead
constexpr uint32_t kWriteMagic = 0x42575231;  // context of BackupWrite
// Bounds of what BackupWrite collects in memory: no stream name is longer,
// no security descriptor or reparse buffer larger.
constexpr uint32_t kMaxName = 65536;
// 1 MiB. The size in a header comes from the caller, so it is checked against this before a single
// byte is collected.
constexpr uint64_t kMaxCollected = 1u << 20;
constexpr DWORD kDataAccess = FILE_READ_DATA;

BOOL Fail(DWORD error)
{
    ::SetLastError(error);
    return FALSE;
}

// Writes the low byte first whatever the host's byte order: 0x11223344 becomes 44 33 22 11.
void Put32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void Put64(uint8_t* at, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The bytes are widened to unsigned before shifting, since a byte of 0x80 or more shifted left by
// 24 would not fit a signed int.
uint32_t Get32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

uint64_t Get64(const uint8_t* at)
{
    return static_cast<uint64_t>(Get32(at)) | static_cast<uint64_t>(Get32(at + 4)) << 32;
}

// Serialises a stream header followed by its name in UTF-16LE. The size covers the stream's data
// alone, without header or name, and the name length counts bytes: ":side:$DATA" has 11 units, so
// the field holds 22 and the result is 42 bytes long.
std::vector<uint8_t> Header(uint32_t id, uint32_t attributes, uint64_t size, const std::u16string& name)
{
    std::vector<uint8_t> head(kHeaderSize + 2 * name.size());
    Put32(head.data(), id);
    Put32(head.data() + 4, attributes);
    Put64(head.data() + 8, size);
    Put32(head.data() + 16, static_cast<uint32_t>(2 * name.size()));
    for (size_t i = 0; i < name.size(); ++i) {
        head[kHeaderSize + 2 * i] = static_cast<uint8_t>(name[i] & 0xFF);
        head[kHeaderSize + 2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
    }
    return head;
}

// --- the armed read failure ---

struct ReadFault {
    std::mutex lock;
    bool armed = false;
    uint64_t offset = 0;
    DWORD error = 0;
};

ReadFault& Fault()
{
    // Allocated once and never deleted, so it stays usable for calls made while static objects are
    // being destroyed.
    static ReadFault* fault = new ReadFault;
    return *fault;
}

// --- reading ---

// One stream of the backup data: its header and name, bytes kept in memory
// (security descriptor, reparse data, sparse figures), then a range of a file
// (the main data or an alternate stream), read when it is reached.
struct Piece {
    std::vector<uint8_t> head;
    std::vector<uint8_t> memory;
    std::wstring file;  // empty: the handle's own data
    uint64_t fileOffset = 0;
    uint64_t fileLength = 0;

    uint64_t Size() const { return head.size() + memory.size() + fileLength; }
};

// What BackupRead carries from call to call. The pieces are fixed by the first call; index and at
// then walk through them, and at may equal the piece's size until the next read moves on.
struct ReadContext {
    uint32_t magic = kReadMagic;
    std::vector<Piece> pieces;
    size_t index = 0;
    uint64_t at = 0;      // within the current piece
    // Counts headers and bytes skipped by BackupSeek as well; the armed failure compares its
    // offset with this.
    uint64_t total = 0;   // bytes handed out so far
    HANDLE stream = INVALID_HANDLE_VALUE;
    // The piece that the open stream handle belongs to, SIZE_MAX when there is none. It spares
    // reopening the alternate stream for each block read from it.
    size_t streamIndex = SIZE_MAX;

    ~ReadContext()
    {
        if (stream != INVALID_HANDLE_VALUE)
            ::CloseHandle(stream);
    }
};

// Copied out of the open file so that its mutex is released before the backup code calls ReadFile,
// WriteFile or DeviceIoControl on the same handle.
struct OpenFacts {
    std::string host;
    std::wstring path;
    DWORD access = 0;
    DWORD flags = 0;
    winsim::FileKind kind = winsim::FileKind::Disk;
};

// Refuses unknown handles, pipes, character devices and handles without a host path. A handle
// opened on an alternate stream is refused too, because the backup stream describes a whole file
// and starts from its main data.
bool FactsOfHandle(HANDLE file, OpenFacts& facts)
{
    const auto object = winsim::LookupFileHandle(file);
    if (!object)
        return false;
    const winsim::OpenFile& open = *object->open;
    std::lock_guard lock(open.mutex);
    if (!open.streamName.empty() || open.kind == winsim::FileKind::Pipe || open.kind == winsim::FileKind::Char)
        return false;
    facts.host = open.hostPath;
    facts.path = open.windowsPath;
    facts.access = open.access;
    facts.flags = open.flags;
    facts.kind = open.kind;
    return !facts.host.empty();
}

// Lists the alternate streams kept for a file, found by device and inode rather than by path. A
// folder that cannot be opened gives an empty list, which is the ordinary case of a file without
// such streams.
std::vector<std::string> StreamNames(const struct stat& st)
{
    std::vector<std::string> names;
    const std::string folder = winsim::files::StreamFolder(st.st_dev, st.st_ino);
    if (DIR* list = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(list))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        ::closedir(list);
    }
    // readdir promises no order; sorting makes two backups of the same file list their streams
    // alike.
    std::sort(names.begin(), names.end());
    return names;
}

// The streams of the open file. False with the Win32 error.
DWORD BuildPieces(HANDLE file, const OpenFacts& facts, bool processSecurity, std::vector<Piece>& pieces)
{
    struct stat entry {};
    if (::lstat(facts.host.c_str(), &entry) != 0)
        return winsim::FileErrnoToWin32(errno);
    // A symbolic link is saved as a link only if the handle was opened on the link itself.
    // Otherwise the stat below replaces the lstat result, so that size, type and inode are those
    // of the target.
    const bool linkItself = S_ISLNK(entry.st_mode) && (facts.flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
    if (!linkItself && ::stat(facts.host.c_str(), &entry) != 0)
        return winsim::FileErrnoToWin32(errno);

    if (processSecurity) {
        constexpr SECURITY_INFORMATION kParts =
            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
        // The first call passes no buffer and is expected to fail; it is made to learn the size. A
        // size still at 0 means that even this went wrong, and its last error is reported.
        DWORD needed = 0;
        ::GetFileSecurityW(facts.path.c_str(), kParts, nullptr, 0, &needed);
        std::vector<uint8_t> descriptor(needed);
        if (needed == 0 || !::GetFileSecurityW(facts.path.c_str(), kParts, descriptor.data(), needed, &needed))
            return ::GetLastError();
        Piece piece;
        piece.head = Header(BACKUP_SECURITY_DATA, STREAM_CONTAINS_SECURITY, descriptor.size(), {});
        piece.memory = std::move(descriptor);
        pieces.push_back(std::move(piece));
    }

    if (linkItself) {
        std::vector<uint8_t> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
        DWORD returned = 0;
        if (!::DeviceIoControl(file, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                               static_cast<DWORD>(data.size()), &returned, nullptr))
            return ::GetLastError();
        // The buffer was allocated at the largest size allowed; cutting it to what was returned
        // must come before the header is made, which takes its size from it.
        data.resize(returned);
        Piece piece;
        piece.head = Header(BACKUP_REPARSE_DATA, STREAM_NORMAL_ATTRIBUTE, data.size(), {});
        piece.memory = std::move(data);
        pieces.push_back(std::move(piece));
        // A link has no data of its own to list, so neither main data nor alternate streams
        // follow.
        return ERROR_SUCCESS;
    }

    // Directories skip the main data but go on to the alternate streams below, which they can have
    // as well.
    if (!S_ISDIR(entry.st_mode)) {
        const uint64_t size = static_cast<uint64_t>(entry.st_size);
        const DWORD attributes = ::GetFileAttributesW(facts.path.c_str());
        // If the attributes cannot be read, the file is treated as an ordinary one and its full
        // length is listed, holes included.
        const bool sparse = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0;
        if (!sparse) {
            Piece piece;
            piece.head = Header(BACKUP_DATA, STREAM_NORMAL_ATTRIBUTE, size, {});
            piece.fileLength = size;
            pieces.push_back(std::move(piece));
        } else {
            Piece piece;
            // For a sparse file the main data stream holds just the 8-byte file length; the
            // contents follow as one block per allocated range. A 1 MiB file with 64 KiB allocated
            // at offset 524288 gives a stream of size 8 with the value 1048576, then a block of
            // size 65544: 8 bytes of offset and 65536 of data.
            piece.head = Header(BACKUP_DATA, STREAM_SPARSE_ATTRIBUTE, 8, {});
            piece.memory.resize(8);
            Put64(piece.memory.data(), size);
            pieces.push_back(std::move(piece));
            FILE_ALLOCATED_RANGE_BUFFER request{};
            // The request's offset stays 0, so the query covers the file from its start to its
            // end.
            request.Length.QuadPart = static_cast<LONGLONG>(size);
            std::vector<FILE_ALLOCATED_RANGE_BUFFER> ranges(64);
            for (;;) {
                DWORD returned = 0;
                if (::DeviceIoControl(file, FSCTL_QUERY_ALLOCATED_RANGES, &request, sizeof request, ranges.data(),
                                      static_cast<DWORD>(ranges.size() * sizeof ranges[0]), &returned, nullptr)) {
                    ranges.resize(returned / sizeof ranges[0]);
                    break;
                }
                if (::GetLastError() != ERROR_MORE_DATA)
                    return ::GetLastError();
                // Too many ranges for the buffer: the same query is repeated from the start with
                // twice the room (64, 128, 256 and so on), so nothing has to be merged.
                ranges.resize(ranges.size() * 2);
            }
            for (const auto& range : ranges) {
                Piece block;
                const auto length = static_cast<uint64_t>(range.Length.QuadPart);
                // The block's size includes its 8-byte offset, and BackupWrite takes those bytes
                // off again when it works out where the data goes.
                block.head = Header(BACKUP_SPARSE_BLOCK, STREAM_SPARSE_ATTRIBUTE, 8 + length, {});
                block.memory.resize(8);
                Put64(block.memory.data(), static_cast<uint64_t>(range.FileOffset.QuadPart));
                block.fileOffset = static_cast<uint64_t>(range.FileOffset.QuadPart);
                block.fileLength = length;
                pieces.push_back(std::move(block));
            }
        }
    }

    for (const std::string& name : StreamNames(entry)) {
        const std::wstring wide = winsim::Utf8ToWide(name);
        struct stat streamStat {};
        const std::string streamFile = winsim::files::StreamFolder(entry.st_dev, entry.st_ino) + "/" + name;
        // A stream that vanished since the folder was listed is left out instead of failing the
        // backup.
        if (::stat(streamFile.c_str(), &streamStat) != 0)
            continue;
        Piece piece;
        piece.head = Header(BACKUP_ALTERNATE_DATA, STREAM_NORMAL_ATTRIBUTE, static_cast<uint64_t>(streamStat.st_size),
                            winsim::ToUtf16(L":" + wide + L":$DATA"));
        // Only the name is kept here. CopyOut opens the stream when reading gets that far, so at
        // most one extra handle is open at a time, and a sharing conflict shows up at that point
        // and not on the first call.
        piece.file = facts.path + L":" + wide;
        piece.fileLength = static_cast<uint64_t>(streamStat.st_size);
        pieces.push_back(std::move(piece));
    }
    return ERROR_SUCCESS;
}

// Copies `count` bytes of the current piece from `at` on. Win32 error or 0.
DWORD CopyOut(HANDLE file, ReadContext& context, uint8_t* out, uint32_t count)
{
    Piece& piece = context.pieces[context.index];
    uint32_t done = 0;
    while (done < count) {
        // A worked position in a sparse block: with a 20-byte head and 8 bytes of memory, at = 30
        // gives inMemory = 10, which is past the memory, and inFile = 2, so the read starts at
        // fileOffset + 2.
        const uint64_t at = context.at + done;
        if (at < piece.head.size()) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(count - done, piece.head.size() - at));
            std::memcpy(out + done, piece.head.data() + at, n);
            done += n;
            continue;
        }
        const uint64_t inMemory = at - piece.head.size();
        if (inMemory < piece.memory.size()) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(count - done, piece.memory.size() - inMemory));
            std::memcpy(out + done, piece.memory.data() + inMemory, n);
            done += n;
            continue;
        }
        const uint64_t inFile = inMemory - piece.memory.size();
        HANDLE source = file;
        if (!piece.file.empty()) {
            // Reading has entered another piece with its own file; the handle of the previous
            // stream is closed before the new one is opened.
            if (context.streamIndex != context.index) {
                if (context.stream != INVALID_HANDLE_VALUE)
                    ::CloseHandle(context.stream);
                context.stream = ::CreateFileW(piece.file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               nullptr, OPEN_EXISTING, 0, nullptr);
                context.streamIndex = context.index;
                if (context.stream == INVALID_HANDLE_VALUE) {
                    // Forgetting the index makes a repeated read try the open again instead of
                    // using the invalid handle.
                    context.streamIndex = SIZE_MAX;
                    return ::GetLastError();
                }
            }
            source = context.stream;
        }
        // The offset is passed explicitly, so neither the caller's file pointer nor earlier reads
        // on the handle decide what is read.
        OVERLAPPED where{};
        const uint64_t offset = piece.fileOffset + inFile;
        where.Offset = static_cast<DWORD>(offset);
        where.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (!::ReadFile(source, out + done, count - done, &got, &where))
            return ::GetLastError();
        // The file became shorter than its stream said: the data is gone.
        if (got == 0)
            return ERROR_INVALID_DATA;
        // ReadFile may return fewer bytes than asked for; the loop goes on for the rest.
        done += got;
    }
    return ERROR_SUCCESS;
}

// Null both for a context not yet made and for one of the wrong kind. Callers that must tell these
// apart also look at *context itself.
ReadContext* ReadContextOf(LPVOID* context)
{
    auto* read = static_cast<ReadContext*>(*context);
    return read != nullptr && read->magic == kReadMagic ? read : nullptr;
}

// --- writing ---

enum class WriteState { Header, Name, Data };

// The parse position of BackupWrite. Everything a failed call must undo is
// here or in the sizes of the collected buffers.
struct WritePosition {
    WriteState state = WriteState::Header;
    uint32_t headerGot = 0;
    uint8_t header[kHeaderSize] = {};
    uint32_t id = 0;
    uint32_t attributes = 0;
    uint64_t size = 0;
    uint32_t nameSize = 0;
    uint64_t dataGot = 0;
    // The file offset of the current sparse block, known once its first 8 bytes have arrived.
    uint64_t sparseBase = 0;
};

struct WriteContext {
    uint32_t magic = kWriteMagic;
    WritePosition position;
    std::vector<uint8_t> name;
    // Bytes held back until they can be used as a whole: a descriptor, reparse data, the length of
    // a sparse file or the offset of a sparse block.
    std::vector<uint8_t> collected;
    HANDLE stream = INVALID_HANDLE_VALUE;

    ~WriteContext() { CloseStream(); }
    // Resets the handle after closing it, so calling this twice, or destroying the context
    // afterwards, does not close it again.
    void CloseStream()
    {
        if (stream != INVALID_HANDLE_VALUE)
            ::CloseHandle(stream);
        stream = INVALID_HANDLE_VALUE;
    }
};

WriteContext* WriteContextOf(LPVOID* context)
{
    auto* write = static_cast<WriteContext*>(*context);
    return write != nullptr && write->magic == kWriteMagic ? write : nullptr;
}

// Says whether a stream's bytes go through the collected buffer. Security data counts only when
// the caller asked for it, else its bytes are passed over. Sparse blocks count although just their
// 8-byte offset is collected, which is why callers exempt them from the size limit and from
// FinishStream.
bool Collects(uint32_t id, uint32_t attributes, bool processSecurity)
{
    return (id == BACKUP_SECURITY_DATA && processSecurity) || id == BACKUP_REPARSE_DATA ||
           (id == BACKUP_DATA && (attributes & STREAM_SPARSE_ATTRIBUTE) != 0) || id == BACKUP_SPARSE_BLOCK;
}

DWORD PositionalWrite(HANDLE target, uint64_t offset, const uint8_t* bytes, uint32_t count)
{
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD put = 0;
    if (!::WriteFile(target, bytes, count, &put, &where))
        return ::GetLastError();
    // A write that succeeds but falls short is reported as a full disk, so that callers can treat
    // the part as written entirely or not at all.
    return put == count ? ERROR_SUCCESS : ERROR_DISK_FULL;
}

// Applies a security descriptor from the stream to the file.
DWORD ApplySecurity(const OpenFacts& facts, std::vector<uint8_t>& descriptor)
{
    // The header takes 20 bytes and starts with revision 1; the reads of the control word and of
    // the offsets below depend on this length check.
    if (descriptor.size() < 20 || descriptor[0] != 1)
        return ERROR_INVALID_SECURITY_DESCR;
    const uint16_t control = static_cast<uint16_t>(descriptor[2] | (descriptor[3] << 8));
    SECURITY_INFORMATION parts = 0;
    // In the self-relative form these fields are offsets, and 0 means that the owner or group is
    // absent.
    if (Get32(descriptor.data() + 4) != 0)
        parts |= OWNER_SECURITY_INFORMATION;
    if (Get32(descriptor.data() + 8) != 0)
        parts |= GROUP_SECURITY_INFORMATION;
    if ((control & SE_DACL_PRESENT) != 0)
        parts |= DACL_SECURITY_INFORMATION |
                 ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION : 0);
    // A descriptor carrying none of the parts is accepted and changes nothing, whatever rights the
    // handle has.
    if (parts == 0)
        return ERROR_SUCCESS;
    // The rights the handle must carry for each part.
    if ((parts & DACL_SECURITY_INFORMATION) != 0 && (facts.access & WRITE_DAC) == 0)
        return ERROR_ACCESS_DENIED;
    if ((parts & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION)) != 0 && (facts.access & WRITE_OWNER) == 0)
        return ERROR_ACCESS_DENIED;
    if (!::SetFileSecurityW(facts.path.c_str(), parts, descriptor.data()))
        return ::GetLastError();
    return ERROR_SUCCESS;
}

// The end of a stream whose bytes were collected.
DWORD FinishStream(HANDLE file, const OpenFacts& facts, WriteContext& context)
{
    const WritePosition& at = context.position;
    switch (at.id) {
    case BACKUP_SECURITY_DATA:
        return ApplySecurity(facts, context.collected);
    case BACKUP_REPARSE_DATA: {
        DWORD returned = 0;
        if (!::DeviceIoControl(file, FSCTL_SET_REPARSE_POINT, context.collected.data(),
                               static_cast<DWORD>(context.collected.size()), nullptr, 0, &returned, nullptr))
            return ::GetLastError();
        return ERROR_SUCCESS;
    }
    // Only the sparse form of the main data gets here, since Collects turns down the plain one. It
    // must hold exactly the 8-byte file length.
    case BACKUP_DATA: {
        if (context.collected.size() != 8)
            return ERROR_INVALID_DATA;
        DWORD returned = 0;
        // The file is made sparse before it is grown to its full length; the sparse blocks that
        // follow then fill in the allocated ranges.
        if (!::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr))
            return ::GetLastError();
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(Get64(context.collected.data()));
        if (!::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end))
            return ::GetLastError();
        return ERROR_SUCCESS;
    }
    default:
        return ERROR_SUCCESS;
    }
}

// The name of an alternate stream: ":name:$DATA" gives "name".
bool StreamNameOf(const std::vector<uint8_t>& bytes, std::wstring& name)
{
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        units += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    std::wstring text = winsim::FromUtf16(units.data(), units.size());
    if (text.size() < 2 || text[0] != L':')
        return false;
    text.erase(0, 1);
    const size_t colon = text.find(L':');
    if (colon != std::wstring::npos)
        text.erase(colon);
    if (text.empty())
        return false;
    name = text;
    return true;
}

// Consumes the bytes of one call; stops at the first failure (Win32 error).
DWORD Consume(HANDLE file, const OpenFacts& facts, WriteContext& context, const uint8_t* bytes, uint32_t count,
              bool processSecurity)
{
    WritePosition& at = context.position;
    uint32_t used = 0;
    // The second condition runs the loop once more without input when a stream is complete.
    // Otherwise an empty stream, or one ending exactly with the buffer, would be finished only by
    // the next call, which may never come.
    while (used < count || (at.state == WriteState::Data && at.dataGot == at.size)) {
        switch (at.state) {
        case WriteState::Header: {
            // The header may arrive in parts: after 12 bytes in one call, the next takes at most 8
            // and decodes the fields once all 20 are there.
            const uint32_t n = std::min(count - used, kHeaderSize - at.headerGot);
            std::memcpy(at.header + at.headerGot, bytes + used, n);
            at.headerGot += n;
            used += n;
            if (at.headerGot < kHeaderSize)
                break;
            at.id = Get32(at.header);
            at.attributes = Get32(at.header + 4);
            at.size = Get64(at.header + 8);
            at.nameSize = Get32(at.header + 16);
            // The name is UTF-16, so an odd byte count cannot be right. Checking here, before
            // anything is stored, also bounds the memory used for it.
            if (at.nameSize > kMaxName || (at.nameSize & 1) != 0)
                return ERROR_INVALID_DATA;
            // Plain data and alternate streams are written as they arrive and may be of any size.
            // Sparse blocks are exempt because no more than their 8-byte offset is kept.
            if (Collects(at.id, at.attributes, processSecurity) && at.id != BACKUP_SPARSE_BLOCK &&
                at.size > kMaxCollected)
                return ERROR_INVALID_DATA;
            // Left over from the stream before; FinishStream and the sparse offset below count on
            // the buffer holding the current stream alone.
            context.name.clear();
            context.collected.clear();
            at.dataGot = 0;
            at.state = WriteState::Name;
            if (at.nameSize != 0)
                break;
            [[fallthrough]];
        }
        case WriteState::Name: {
            const uint32_t n = std::min<uint32_t>(count - used, at.nameSize - static_cast<uint32_t>(context.name.size()));
            context.name.insert(context.name.end(), bytes + used, bytes + used + n);
            used += n;
            if (context.name.size() < at.nameSize)
                break;
            if (at.id == BACKUP_ALTERNATE_DATA) {
                std::wstring name;
                if (!StreamNameOf(context.name, name))
                    return ERROR_INVALID_DATA;
                // CREATE_ALWAYS replaces a stream of the same name, so older, longer contents do
                // not show past the end of the restored ones. It is opened even if the stream's
                // size is 0, which restores an empty stream.
                context.CloseStream();
                context.stream = ::CreateFileW((facts.path + L":" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                               CREATE_ALWAYS, 0, nullptr);
                if (context.stream == INVALID_HANDLE_VALUE)
                    return ::GetLastError();
            }
            at.state = WriteState::Data;
            break;
        }
        case WriteState::Data: {
            if (at.dataGot == at.size) {
                const DWORD finished = Collects(at.id, at.attributes, processSecurity) && at.id != BACKUP_SPARSE_BLOCK
                                           ? FinishStream(file, facts, context)
                                           : ERROR_SUCCESS;
                if (finished != ERROR_SUCCESS)
                    return finished;
                if (at.id == BACKUP_ALTERNATE_DATA)
                    context.CloseStream();
                // Back to an empty header without consuming input. The loop condition then ends
                // the call if the buffer is used up, or parses the next header from what remains.
                at = WritePosition{};
                break;
            }
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(count - used, at.size - at.dataGot));
            const uint8_t* part = bytes + used;
            DWORD error = ERROR_SUCCESS;
            switch (at.id) {
            case BACKUP_DATA:
                if ((at.attributes & STREAM_SPARSE_ATTRIBUTE) != 0)
                    context.collected.insert(context.collected.end(), part, part + n);
                else if ((facts.access & FILE_WRITE_DATA) == 0)
                    error = ERROR_ACCESS_DENIED;
                else
                    error = PositionalWrite(file, at.dataGot, part, n);
                break;
            case BACKUP_SPARSE_BLOCK: {
                // The first 8 bytes are the block's offset, the rest its data.
                uint32_t skip = 0;
                // The offset may be split between calls. If 3 bytes came before and 20 come now,
                // skip is 5, which completes it, and the other 15 are written at sparseBase + (3 +
                // 5 - 8), the start of the block.
                if (at.dataGot < 8) {
                    skip = std::min<uint32_t>(n, static_cast<uint32_t>(8 - at.dataGot));
                    context.collected.insert(context.collected.end(), part, part + skip);
                    if (context.collected.size() == 8)
                        at.sparseBase = Get64(context.collected.data());
                }
                if (n > skip)
                    error = PositionalWrite(file, at.sparseBase + (at.dataGot + skip - 8), part + skip, n - skip);
                break;
            }
            case BACKUP_ALTERNATE_DATA:
                error = PositionalWrite(context.stream, at.dataGot, part, n);
                break;
            case BACKUP_SECURITY_DATA:
            case BACKUP_REPARSE_DATA:
                if (Collects(at.id, at.attributes, processSecurity))
                    context.collected.insert(context.collected.end(), part, part + n);
                break;
            default:
                break;  // kinds the stand-in does not keep
            }
            if (error != ERROR_SUCCESS)
                return error;
            // Advanced only after the part was written or stored, so these counts never include
            // bytes that failed.
            at.dataGot += n;
            used += n;
            break;
        }
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace

BOOL WINAPI BackupRead(HANDLE file, LPBYTE buffer, DWORD bytesToRead, LPDWORD bytesRead, BOOL abort,
                       BOOL processSecurity, LPVOID* context)
{
    // The context pointer is needed even to abort, so it is checked first. Abort comes before the
    // other checks, which lets a caller end with no buffer, no count and a handle that is already
    // closed.
    if (context == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (abort) {
        delete ReadContextOf(context);
        *context = nullptr;
        return TRUE;
    }
    if (bytesRead == nullptr || (buffer == nullptr && bytesToRead != 0))
        return Fail(ERROR_INVALID_PARAMETER);
    *bytesRead = 0;
    OpenFacts facts;
    if (!FactsOfHandle(file, facts))
        return Fail(ERROR_INVALID_HANDLE);
    // Checked on every call and not just the first. Security data needs READ_CONTROL on the handle
    // besides the right to read data.
    if ((facts.access & kDataAccess) == 0 || (processSecurity && (facts.access & READ_CONTROL) == 0))
        return Fail(ERROR_ACCESS_DENIED);
    ReadContext* read = ReadContextOf(context);
    if (*context != nullptr && read == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (read == nullptr) {
        // Held by a unique_ptr until the pieces are complete, so a failed first call leaves
        // *context null and needs no abort. The layout is fixed from here on: a later change of
        // processSecurity does not add or remove the security stream.
        auto made = std::make_unique<ReadContext>();
        if (const DWORD error = BuildPieces(file, facts, processSecurity != FALSE, made->pieces); error != 0)
            return Fail(error);
        read = made.release();
        *context = read;
    }

    uint32_t want = bytesToRead;
    DWORD injected = 0;
    {
        ReadFault& fault = Fault();
        std::lock_guard lock(fault.lock);
        // Fires when the failure's offset lies inside this request. With offset 30, nothing read
        // yet and 100 bytes wanted, the call hands out 30 bytes and then fails; a request for
        // exactly 30 would succeed and the next one fail with none.
        if (fault.armed && read->total + want > fault.offset && read->total <= fault.offset) {
            want = static_cast<uint32_t>(fault.offset - read->total);
            injected = fault.error;
            fault.armed = false;
        }
    }
    uint32_t done = 0;
    // Running out of pieces is no error: the call succeeds with fewer bytes than wanted, and with
    // 0 once everything has been read, which is how callers see the end.
    while (done < want && read->index < read->pieces.size()) {
        const Piece& piece = read->pieces[read->index];
        if (read->at == piece.Size()) {
            ++read->index;
            read->at = 0;
            continue;
        }
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(want - done, piece.Size() - read->at));
        if (const DWORD error = CopyOut(file, *read, buffer + done, n); error != 0) {
            *bytesRead = done;
            // Pieces finished earlier in this call stay handed out, and the count tells the caller
            // how much of the buffer is valid. The failing part is not counted and is read again
            // next time.
            read->total += done;
            return Fail(error);
        }
        read->at += n;
        done += n;
    }
    *bytesRead = done;
    read->total += done;
    if (injected != 0)
        return Fail(injected);
    ::SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI BackupSeek(HANDLE file, DWORD lowBytesToSeek, DWORD highBytesToSeek, LPDWORD lowBytesSeeked,
                       LPDWORD highBytesSeeked, LPVOID* context)
{
    if (lowBytesSeeked != nullptr)
        *lowBytesSeeked = 0;
    if (highBytesSeeked != nullptr)
        *highBytesSeeked = 0;
    OpenFacts facts;
    if (!FactsOfHandle(file, facts))
        return Fail(ERROR_INVALID_HANDLE);
    // Seeking needs a context that BackupRead has already made; there is no position to move
    // before the first read.
    ReadContext* read = context != nullptr ? ReadContextOf(context) : nullptr;
    if (read == nullptr || lowBytesSeeked == nullptr || highBytesSeeked == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    const uint64_t wanted = static_cast<uint64_t>(highBytesToSeek) << 32 | lowBytesToSeek;
    uint64_t left = 0;
    if (read->index < read->pieces.size())
        left = read->pieces[read->index].Size() - read->at;
    // Cut at the end of the current piece, so a seek never reaches the next stream's header.
    // Asking for too much is the usual way to skip a stream: the position moves to its end, the
    // counts say how far, and the call fails with ERROR_SEEK.
    const uint64_t moved = std::min(wanted, left);
    read->at += moved;
    read->total += moved;
    *lowBytesSeeked = static_cast<DWORD>(moved);
    *highBytesSeeked = static_cast<DWORD>(moved >> 32);
    if (moved < wanted)
        return Fail(ERROR_SEEK);
    return TRUE;
}

BOOL WINAPI BackupWrite(HANDLE file, LPBYTE buffer, DWORD bytesToWrite, LPDWORD bytesWritten, BOOL abort,
                        BOOL processSecurity, LPVOID* context)
{
    if (context == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (abort) {
        delete WriteContextOf(context);
        *context = nullptr;
        return TRUE;
    }
    if (bytesWritten == nullptr || (buffer == nullptr && bytesToWrite != 0))
        return Fail(ERROR_INVALID_PARAMETER);
    *bytesWritten = 0;
    OpenFacts facts;
    if (!FactsOfHandle(file, facts))
        return Fail(ERROR_INVALID_HANDLE);
    WriteContext* write = WriteContextOf(context);
    if (*context != nullptr && write == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (write == nullptr) {
        // Unlike BackupRead, the context is handed to the caller before any work is done and is
        // kept when this call fails, so an abort is needed even after a failed first call.
        write = new WriteContext;
        *context = write;
    }
    // A failed call leaves the context where it was, so the caller can give
    // the same bytes again; writes go to fixed offsets, so repeating them is
    // harmless.
    const WritePosition saved = write->position;
    // Copied on every call, which stays affordable because the name is limited to 64 KiB and the
    // collected bytes to 1 MiB.
    const std::vector<uint8_t> savedName = write->name;
    const std::vector<uint8_t> savedCollected = write->collected;
    const DWORD error = Consume(file, facts, *write, buffer, bytesToWrite, processSecurity != FALSE);
    if (error != ERROR_SUCCESS) {
        write->position = saved;
        write->name = savedName;
        write->collected = savedCollected;
        // The handle may belong to a stream opened during the failed call, which the restored
        // position knows nothing about.
        write->CloseStream();
        // Back inside an alternate stream: its earlier bytes stay, the
        // repeated ones land on the same offsets.
        std::wstring name;
        // OPEN_ALWAYS keeps the bytes written by earlier calls, where the CREATE_ALWAYS used in
        // Consume would drop them. Fail comes after this so that the caller sees the first error
        // and not one left by the reopening.
        if (saved.state == WriteState::Data && saved.id == BACKUP_ALTERNATE_DATA && StreamNameOf(write->name, name))
            write->stream = ::CreateFileW((facts.path + L":" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                          OPEN_ALWAYS, 0, nullptr);
        return Fail(error);
    }
    *bytesWritten = bytesToWrite;
    ::SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The offset counts from the start of a context's backup stream, headers included. Arming again
// replaces a failure that has not fired yet.
void winsim::FailBackupReadAt(uint64_t offset, DWORD error)
{
    ReadFault& fault = Fault();
    std::lock_guard lock(fault.lock);
    fault.armed = true;
    fault.offset = offset;
    fault.error = error;
}

void winsim::ResetBackupFaults()
{
    ReadFault& fault = Fault();
    std::lock_guard lock(fault.lock);
    // Offset and error may stay as they are, since they are not looked at unless the failure is
    // armed.
    fault.armed = false;
}
