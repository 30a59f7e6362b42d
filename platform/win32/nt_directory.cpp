// NtQueryDirectoryFile: batches of directory records from a folder handle.
#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "directory_extension.h"
#include "file_handle.h"
#include "file_metadata.h"
#include "text.h"
#include "volume_journal.h"

// The byte layout callers read the records by.
static_assert(offsetof(FILE_DIRECTORY_INFORMATION, FileName) == 64);
// Every class but the names-only one opens with the same 64 bytes, which is why one set of offsets
// can fill them all. The 4-byte EA size follows at 64, so the full class has its name at 68.
static_assert(offsetof(FILE_FULL_DIR_INFORMATION, FileName) == 68);
static_assert(offsetof(FILE_ID_FULL_DIR_INFORMATION, FileId) == 72);
static_assert(offsetof(FILE_ID_FULL_DIR_INFORMATION, FileName) == 80);
static_assert(offsetof(FILE_BOTH_DIR_INFORMATION, ShortNameLength) == 68);
// Twelve UTF-16 units take 24 bytes, and 70 + 24 = 94, exactly where the long name of this class
// begins.
static_assert(offsetof(FILE_BOTH_DIR_INFORMATION, ShortName) == 70);
static_assert(offsetof(FILE_BOTH_DIR_INFORMATION, FileName) == 94);
static_assert(offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileId) == 96);
static_assert(offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName) == 104);
static_assert(offsetof(FILE_NAMES_INFORMATION, FileName) == 12);

namespace winsim {

// The listing a folder handle is walking: taken on the first query and on a
// restart, so entries made later are not seen until then.
struct DirectoryScan {
    std::vector<std::string> names;  // matching names, in listing order
    // Index of the entry to hand out next. It moves on only when a full record was written or the
    // entry turned out to be gone, so an entry that did not fit is offered again.
    size_t next = 0;
    // Set once a listing has been taken, even an empty one; this tells a folder with no matches
    // from one not yet queried.
    bool started = false;
};

}  // namespace winsim

namespace {

// Where the name starts in a record of the class; 0 for a class not served.
size_t NameOffset(FILE_INFORMATION_CLASS infoClass)
{
    switch (infoClass) {
    case FileDirectoryInformation:
        return offsetof(FILE_DIRECTORY_INFORMATION, FileName);
    case FileFullDirectoryInformation:
        return offsetof(FILE_FULL_DIR_INFORMATION, FileName);
    case FileIdFullDirectoryInformation:
        return offsetof(FILE_ID_FULL_DIR_INFORMATION, FileName);
    case FileBothDirectoryInformation:
        return offsetof(FILE_BOTH_DIR_INFORMATION, FileName);
    case FileIdBothDirectoryInformation:
        return offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName);
    case FileNamesInformation:
        return offsetof(FILE_NAMES_INFORMATION, FileName);
    // 0 cannot clash with a real offset, since the smallest one is 12.
    default:
        return 0;
    }
}

// Copies bytes instead of storing through a typed pointer, because the caller's buffer may have
// any alignment.
void Put32(uint8_t* at, uint32_t value)
{
    std::memcpy(at, &value, sizeof(value));
}

void Put64(uint8_t* at, uint64_t value)
{
    std::memcpy(at, &value, sizeof(value));
}

// Writes the fixed part of one record (all fields but NextEntryOffset and
// the name) at `record`, whose room is already zeroed.
void WriteFixedPart(uint8_t* record, FILE_INFORMATION_CLASS infoClass, const winsim::EntryFacts& facts,
                    uint32_t nameBytes)
{
    // The names-only record has its length field at 8 and no times or sizes, so it must leave
    // before the shared offsets are used.
    if (infoClass == FileNamesInformation) {
        Put32(record + offsetof(FILE_NAMES_INFORMATION, FileNameLength), nameBytes);
        return;
    }
    Put64(record + offsetof(FILE_DIRECTORY_INFORMATION, CreationTime), facts.creationTime);
    Put64(record + offsetof(FILE_DIRECTORY_INFORMATION, LastAccessTime), facts.lastAccessTime);
    Put64(record + offsetof(FILE_DIRECTORY_INFORMATION, LastWriteTime), facts.lastWriteTime);
    Put64(record + offsetof(FILE_DIRECTORY_INFORMATION, ChangeTime), facts.changeTime);
    Put64(record + offsetof(FILE_DIRECTORY_INFORMATION, EndOfFile), facts.size);
    Put64(record + offsetof(FILE_DIRECTORY_INFORMATION, AllocationSize), facts.allocationSize);
    Put32(record + offsetof(FILE_DIRECTORY_INFORMATION, FileAttributes), facts.attributes);
    Put32(record + offsetof(FILE_DIRECTORY_INFORMATION, FileNameLength), nameBytes);
    if (infoClass == FileDirectoryInformation)
        return;
    // The EA size field carries the reparse tag of a reparse point.
    const uint32_t eaSize = (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? facts.reparseTag : 0;
    Put32(record + offsetof(FILE_FULL_DIR_INFORMATION, EaSize), eaSize);
    // The two id classes hold FileId at different places, 72 and 96, so each needs its own offset.
    if (infoClass == FileIdFullDirectoryInformation)
        Put64(record + offsetof(FILE_ID_FULL_DIR_INFORMATION, FileId), facts.fileId);
    if (infoClass == FileIdBothDirectoryInformation)
        Put64(record + offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileId), facts.fileId);
}

// The 8.3 name given to the entry (SetFileShortNameW), in the classes that
// carry one.
void WriteShortName(uint8_t* record, FILE_INFORMATION_CLASS infoClass, const std::string& hostPath)
{
    // Record and path must belong to the same entry. The length field is left at the zero it was
    // cleared to when there is no short name to report.
    size_t lengthAt = 0;
    size_t nameAt = 0;
    if (infoClass == FileBothDirectoryInformation) {
        lengthAt = offsetof(FILE_BOTH_DIR_INFORMATION, ShortNameLength);
        nameAt = offsetof(FILE_BOTH_DIR_INFORMATION, ShortName);
    } else if (infoClass == FileIdBothDirectoryInformation) {
        lengthAt = offsetof(FILE_ID_BOTH_DIR_INFORMATION, ShortNameLength);
        nameAt = offsetof(FILE_ID_BOTH_DIR_INFORMATION, ShortName);
    } else {
        return;
    }
    const std::u16string units = winsim::ToUtf16(winsim::StoredShortName(hostPath));
    // A longer name would run past the 24-byte field into what follows it.
    if (units.empty() || units.size() > 12)
        return;
    record[lengthAt] = static_cast<uint8_t>(2 * units.size());
    std::memcpy(record + nameAt, units.data(), 2 * units.size());
}

// Common exit once the arguments are accepted: fills the status block before signalling the event,
// so a waiter finds the result in place. Calls refused earlier return directly and touch neither.
NTSTATUS Finish(PIO_STATUS_BLOCK status, NTSTATUS result, ULONG_PTR information, HANDLE event)
{
    status->Status = result;
    status->Information = information;
    if (event != nullptr)
        ::SetEvent(event);
    return result;
}

}  // namespace

NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE, PVOID,
                                    PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation, ULONG length,
                                    FILE_INFORMATION_CLASS fileInformationClass, BOOLEAN returnSingleEntry,
                                    PUNICODE_STRING fileName, BOOLEAN restartScan)
{
    if (ioStatusBlock == nullptr || fileInformation == nullptr)
        return STATUS_INVALID_PARAMETER;
    const auto file = winsim::LookupFileHandle(fileHandle);
    if (file == nullptr)
        return STATUS_INVALID_HANDLE;
    if (file->open->kind != winsim::FileKind::Directory)
        return STATUS_INVALID_PARAMETER;
    if ((file->open->access & FILE_LIST_DIRECTORY) == 0)
        return STATUS_ACCESS_DENIED;
    const size_t nameOffset = NameOffset(fileInformationClass);
    // The class is checked before the length because the minimum length depends on it.
    if (nameOffset == 0)
        return STATUS_INVALID_INFO_CLASS;
    // Guarantees room for the fixed part, and keeps length - nameOffset below from wrapping
    // around.
    if (length < nameOffset)
        return STATUS_INFO_LENGTH_MISMATCH;
    // Length counts bytes, so an odd value cannot be whole characters. An empty string is accepted
    // and means the same as no filter.
    if (fileName != nullptr && (fileName->Length % sizeof(WCHAR) != 0 || (fileName->Length != 0 && fileName->Buffer == nullptr)))
        return STATUS_INVALID_PARAMETER;

    // The scan belongs to the open object, so calls that reach the same one take turns. The lock
    // is held to the end, which keeps a batch and its position together.
    std::lock_guard lock(file->open->mutex);
    auto& extension = winsim::DirectoryExtensionOf(*file->open);
    if (extension.scan == nullptr)
        extension.scan = std::make_shared<winsim::DirectoryScan>();
    winsim::DirectoryScan& scan = *extension.scan;
    const std::string folder = file->open->hostPath;

    // The filter is read only in this branch; later calls go on with the names already chosen,
    // whatever fileName they pass.
    const bool first = !scan.started || restartScan != FALSE;
    if (first) {
        std::wstring expression = L"*";
        if (fileName != nullptr && fileName->Length != 0)
            expression.assign(fileName->Buffer, fileName->Length / sizeof(WCHAR));
        // Read into a local list first: if the folder cannot be read, the scan keeps its earlier
        // names and position.
        std::vector<std::string> names;
        if (!winsim::ReadFolderListing(folder, names))
            return Finish(ioStatusBlock, errno == ENOENT ? STATUS_DELETE_PENDING : STATUS_ACCESS_DENIED, 0, event);
        scan.names.clear();
        for (auto& name : names)
            if (expression == L"*" || winsim::NameMatches(expression, winsim::Utf8ToWide(name), false))
                scan.names.push_back(std::move(name));
        scan.next = 0;
        scan.started = true;
    }

    auto* out = static_cast<uint8_t*>(fileInformation);
    size_t used = 0;          // bytes up to the end of the last record written
    size_t lastRecord = 0;    // where the last record written starts
    bool wrote = false;
    while (scan.next < scan.names.size()) {
        const std::string& name = scan.names[scan.next];
        winsim::EntryFacts facts;
        // The two dot entries are not children to be joined like the others; "." takes its facts
        // from the folder itself.
        const std::string path = name == "." ? folder : name == ".." ? folder + "/.." : folder + "/" + name;
        if (!winsim::ReadEntryFacts(path, facts)) {
            ++scan.next;  // gone since the listing was taken
            continue;
        }
        const std::u16string units = winsim::ToUtf16(winsim::Utf8ToWide(name));
        const size_t nameBytes = 2 * units.size();
        // Records start on 8-byte boundaries: if the last one ended at 124, the next starts at
        // 128. The first is always at 0.
        const size_t start = wrote ? (used + 7) & ~size_t{7} : 0;
        if (start + nameOffset + nameBytes > length) {
            if (wrote)
                break;
            // Not even one record fits: the fixed part and what fits of the
            // name; the entry stays next for a larger buffer.
            std::memset(out, 0, length);
            WriteFixedPart(out, fileInformationClass, facts, static_cast<uint32_t>(nameBytes));
            std::memcpy(out + nameOffset, units.data(), (length - nameOffset) & ~size_t{1});
            return Finish(ioStatusBlock, STATUS_BUFFER_OVERFLOW, length, event);
        }
        // The previous record is linked only now that this one is known to fit, so the last record
        // of a batch keeps the 0 that ends the chain.
        if (wrote)
            Put32(out + lastRecord, static_cast<uint32_t>(start - lastRecord));
        // Clears the fixed part only; the name is copied over the bytes after it, and it gets no
        // terminator.
        std::memset(out + start, 0, nameOffset);
        WriteFixedPart(out + start, fileInformationClass, facts, static_cast<uint32_t>(nameBytes));
        WriteShortName(out + start, fileInformationClass, path);
        std::memcpy(out + start + nameOffset, units.data(), nameBytes);
        lastRecord = start;
        used = start + nameOffset + nameBytes;
        wrote = true;
        ++scan.next;
        if (returnSingleEntry != FALSE)
            break;
    }
    // Nothing left to return: a first or restarted query reports that no file matched, a later one
    // that the listing is used up.
    if (!wrote)
        return Finish(ioStatusBlock, first ? STATUS_NO_SUCH_FILE : STATUS_NO_MORE_FILES, 0, event);
    // The byte count ends with the last name, without padding to the next boundary.
    return Finish(ioStatusBlock, STATUS_SUCCESS, used, event);
}
