// Volume names and handles, the change journal of a drive and its file
// records, short names and the renames kept for the next restart (see winsim/volumes.h).
//
// A drive's journal lives in "<root>/volumes/<letter>/": "journal" holds its
// facts as text (id, first USN, maximum size, allocation delta) and
// "records" the records back to back, each at the byte offset that is its
// USN. Both are read and written under a lock on "records", so the
// processes of one machine share one journal.
#include "win32/volume_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "win32/file_handle_helpers.h"
#include "win32/file_metadata.h"
#include "win32/security_model.h"
#include "win32/text.h"
#include "win32/text_case.h"
#include "win32/thread_state.h"
#include "winsim/machine.h"
#include "winsim/machine_security.h"
#include "winsim/volumes.h"

using winsim::files::Fail;

namespace {

// Kept as an extended attribute of the entry itself, so the short name stays with the file when it
// is renamed within its file system.
constexpr const char* kShortNameAttribute = "user.winsim.shortname";
// The name starts right after the fixed fields. sizeof(USN_RECORD) would not do here, since it
// also counts the one-character name array and the padding behind it.
constexpr size_t kRecordHeader = offsetof(USN_RECORD, FileName);  // 60
constexpr USN kMaxUsn = 0x7FFFFFFFFFFF0000LL;
constexpr DWORD kErrorWriteFault = 29;    // ERROR_WRITE_FAULT
constexpr DWORD kErrorFileCorrupt = 1392;  // ERROR_FILE_CORRUPT

// Lets the functions that return a handle set the error and return in one statement.
HANDLE FailHandle(DWORD error)
{
    ::SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// Works on plain ASCII letters, independent of the locale. 0 stands for "no drive" throughout the
// volume code, so callers can test the result directly.
char UpperLetter(wchar_t c)
{
    if (c >= L'a' && c <= L'z')
        return static_cast<char>(c - L'a' + 'A');
    if (c >= L'A' && c <= L'Z')
        return static_cast<char>(c);
    return 0;
}

// --- volume names ---

// Drives with a volume of their own: every drive of the machine but Z:, the
// read-only view of the host folders the program may read.
bool HasVolume(char letter)
{
    return letter != 0 && letter != 'Z' && winsim::DriveExists(letter);
}

// The name is computed and stored nowhere, so it stays the same as long as the drive's serial
// number does. For serial 0x1234abcd and drive C (0x43) it is
// {1234abcd-5753-494d-8000-000000000043}. The letter at the end keeps two drives apart even when
// their serials are equal.
std::wstring VolumeGuidOf(char letter)
{
    wchar_t text[64];
    std::swprintf(text, 64, L"{%08x-5753-494d-8000-0000000000%02x}",
                  static_cast<unsigned>(winsim::DriveSerialNumber(letter)), static_cast<unsigned>(letter));
    return text;
}

// The letter of "Volume{...}" text (after "\\?\"), 0 when no drive has it.
char LetterOfGuid(const std::wstring& guid)
{
    // The name is not taken apart: the name of each existing volume is built again and compared
    // without regard to case. The loop stops at Y because HasVolume refuses Z.
    for (char letter = 'A'; letter <= 'Y'; ++letter) {
        if (!HasVolume(letter))
            continue;
        const std::wstring own = VolumeGuidOf(letter);
        if (guid.size() == own.size() &&
            std::equal(guid.begin(), guid.end(), own.begin(),
                       [](wchar_t a, wchar_t b) { return winsim::UpperChar(a) == winsim::UpperChar(b); }))
            return letter;
    }
    return 0;
}

// The length is tested first, so the loop stays inside the text. A true result also means that the
// text is not empty, which the callers rely on when they go on to use back().
bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix)
{
    const size_t length = std::wcslen(prefix);
    if (text.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (winsim::UpperChar(text[i]) != winsim::UpperChar(prefix[i]))
            return false;
    return true;
}

// The drive of a volume device path, 0 when it names none.
char VolumeDeviceLetter(const std::wstring& path)
{
    // The six characters are the prefix of four, the letter and the colon. This form does not
    // check that the drive exists; OpenVolumeDevice does that afterwards.
    if (path.size() == 6 && (path.compare(0, 4, L"\\\\.\\") == 0 || path.compare(0, 4, L"\\\\?\\") == 0) &&
        path[5] == L':')
        return UpperLetter(path[4]);
    // Ten characters are skipped, the prefix of four and "Volume", so that the braces stay on as
    // in VolumeGuidOf.
    if (StartsWithNoCase(path, L"\\\\?\\Volume{") && path.back() == L'}')
        return LetterOfGuid(path.substr(10));
    return 0;
}

// Expects an upper-case letter, as UpperLetter returns it; the folder on the host has the
// lower-case one, such as drive_c.
std::string DriveHostRoot(char letter)
{
    const char lower = static_cast<char>(letter - 'A' + 'a');
    return winsim::MachinePath(std::string("drive_") + lower);
}

// The drive letter of a host path inside a drive folder (not Z:), 0 else;
// `relative` gets the part after the drive folder ("" or "/a/b").
char DriveOfHost(const std::string& hostPath, std::string& relative)
{
    // With the prefix ".../drive_", the path ".../drive_c/a/b" gives 'C' and "/a/b", and
    // ".../drive_c" gives 'C' and "". A folder such as ".../drive_cx" is refused, because the rest
    // then does not start with a slash.
    const std::string prefix = winsim::MachinePath("drive_");
    if (hostPath.size() < prefix.size() + 1 || hostPath.compare(0, prefix.size(), prefix) != 0)
        return 0;
    const char letter = UpperLetter(static_cast<wchar_t>(hostPath[prefix.size()]));
    relative = hostPath.substr(prefix.size() + 1);
    if (letter == 0 || letter == 'Z' || (!relative.empty() && relative[0] != '/'))
        return 0;
    return letter;
}

// --- the journal's files ---

struct JournalFacts {
    // Made from the creation time. Readers and the deletion must name it, so a caller that still
    // holds the id of a deleted journal is refused.
    DWORDLONG id = 0;
    // Where this journal begins in the records file; bytes before it belong to earlier journals of
    // the drive.
    USN first = 0;
    DWORDLONG maximumSize = 0;
    DWORDLONG allocationDelta = 0;
};

std::string JournalFolder(char letter)
{
    return winsim::MachinePath(std::string("volumes/") + static_cast<char>(letter - 'A' + 'a'));
}

// The facts are changed only when the four numbers were read, so a missing or incomplete file
// counts as no journal and leaves the caller's defaults.
bool ReadFacts(char letter, JournalFacts& facts)
{
    FILE* file = std::fopen((JournalFolder(letter) + "/journal").c_str(), "r");
    if (file == nullptr)
        return false;
    unsigned long long id = 0, maximum = 0, delta = 0;
    long long first = 0;
    const int got = std::fscanf(file, "%llu %lld %llu %llu", &id, &first, &maximum, &delta);
    std::fclose(file);
    if (got != 4)
        return false;
    facts = JournalFacts{id, first, maximum, delta};
    return true;
}

// The new text goes to a second file that then replaces the old one in a single step.
// PrepareJournalChange looks for the file without the lock, and this way it does not find it
// missing during an update.
bool WriteFacts(char letter, const JournalFacts& facts)
{
    const std::string path = JournalFolder(letter) + "/journal";
    const std::string temporary = path + ".new";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr)
        return false;
    std::fprintf(file, "%llu %lld %llu %llu\n", static_cast<unsigned long long>(facts.id),
                 static_cast<long long>(facts.first), static_cast<unsigned long long>(facts.maximumSize),
                 static_cast<unsigned long long>(facts.allocationDelta));
    // Buffered text may reach the disk only at fclose, so its result decides whether the new file
    // may replace the old one.
    const bool ok = std::fclose(file) == 0;
    return ok && ::rename(temporary.c_str(), path.c_str()) == 0;
}

// The records file of a drive's journal, opened and locked; -1 when the
// drive has no journal.
class LockedJournal {
public:
    // Takes an exclusive lock for changes and a shared one for reading. The records file is not
    // created here, so a drive that has had no journal stays without one. After a deletion the
    // records file is still there, but the facts are gone, and the object is inactive as well. The
    // facts are read after locking, so they match the records for as long as the object lives.
    LockedJournal(char letter, bool exclusive)
    {
        fd_ = ::open((JournalFolder(letter) + "/records").c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0)
            return;
        while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
        }
        if (!ReadFacts(letter, facts_)) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~LockedJournal()
    {
        // Closing the descriptor also releases the lock.
        if (fd_ >= 0)
            ::close(fd_);
    }
    LockedJournal(const LockedJournal&) = delete;
    LockedJournal& operator=(const LockedJournal&) = delete;

    bool active() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const JournalFacts& facts() const { return facts_; }
    // The next USN is the size of the records file, because a record's USN is its byte offset. The
    // value holds only while the lock is kept; a writer needs the exclusive one, or two records
    // could get the same offset.
    USN Next() const
    {
        struct stat st;
        return ::fstat(fd_, &st) == 0 ? static_cast<USN>(st.st_size) : 0;
    }

private:
    // Declared first, so it is in place before the constructor body takes the lock, and it is
    // destroyed after the destructor has closed the descriptor.
    winsim::NoSuspendScope noSuspend_;
    int fd_ = -1;
    JournalFacts facts_;
};

// These helpers copy bytes rather than write through a cast pointer, since a position in a byte
// buffer or in the caller's output need not be aligned for the type.
void Put16(uint8_t* at, uint16_t value)
{
    std::memcpy(at, &value, sizeof value);
}
void Put32(uint8_t* at, uint32_t value)
{
    std::memcpy(at, &value, sizeof value);
}
void Put64(uint8_t* at, uint64_t value)
{
    std::memcpy(at, &value, sizeof value);
}
uint32_t Get32(const uint8_t* at)
{
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

uint64_t FileTimeNow()
{
    const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    // Turns nanoseconds since 1970 into units of 100 ns since 1601. The constant is the distance
    // between the two dates, so one second after the start of 1970 gives 116444736010000000.
    return static_cast<uint64_t>(since1970 / 100) + 116444736000000000ULL;
}

// One record in the documented layout (version 2.0), padded to 8 bytes.
std::vector<uint8_t> MakeRecord(uint64_t reference, uint64_t parent, USN usn, uint64_t time, DWORD reason,
                                DWORD attributes, const std::wstring& name)
{
    // The length of a name counts UTF-16 units, while wchar_t may be wider on the host. A
    // character beyond the basic plane therefore takes two units, or 4 bytes.
    const std::u16string units = winsim::ToUtf16(name);
    const size_t nameBytes = units.size() * 2;
    // Rounds up to a multiple of 8, so that records stored back to back start on 8-byte
    // boundaries. "a.txt" takes 10 bytes: 60 + 10 + 7 = 77, which is cut to 72. The padding and
    // the fields not set below stay zero.
    const size_t length = (kRecordHeader + nameBytes + 7) & ~size_t{7};
    std::vector<uint8_t> record(length, 0);
    Put32(record.data() + offsetof(USN_RECORD, RecordLength), static_cast<uint32_t>(length));
    Put16(record.data() + offsetof(USN_RECORD, MajorVersion), 2);
    Put64(record.data() + offsetof(USN_RECORD, FileReferenceNumber), reference);
    Put64(record.data() + offsetof(USN_RECORD, ParentFileReferenceNumber), parent);
    Put64(record.data() + offsetof(USN_RECORD, Usn), static_cast<uint64_t>(usn));
    Put64(record.data() + offsetof(USN_RECORD, TimeStamp), time);
    Put32(record.data() + offsetof(USN_RECORD, Reason), reason);
    Put32(record.data() + offsetof(USN_RECORD, FileAttributes), attributes);
    Put16(record.data() + offsetof(USN_RECORD, FileNameLength), static_cast<uint16_t>(nameBytes));
    Put16(record.data() + offsetof(USN_RECORD, FileNameOffset), static_cast<uint16_t>(kRecordHeader));
    std::memcpy(record.data() + kRecordHeader, units.data(), nameBytes);
    return record;
}

std::string LeafOf(const std::string& hostPath)
{
    const size_t slash = hostPath.find_last_of('/');
    return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

// "/x/y" gives "/x". "/a" gives "/" and not an empty string, and so does a name without a slash.
std::string ParentOf(const std::string& hostPath)
{
    const size_t slash = hostPath.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : hostPath.substr(0, slash);
}

// Fills the whole buffer or fails. A read may return less than asked, so it goes on from where it
// stopped; reaching the end of the file early is a failure. pread takes its own offset and leaves
// the descriptor's position alone.
bool ReadAll(int fd, uint64_t offset, uint8_t* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// --- the controls ---

struct VolumeExtension : winsim::OpenFileExtension {
    // Marks an open file as a volume and keeps its drive. OpenVolumeDevice attaches it, and
    // JournalControl finds it by dynamic_cast to tell volume handles from others.
    explicit VolumeExtension(char letter) : letter(letter) {}
    char letter;
};

BOOL CreateJournal(char letter, const void* input, DWORD inputSize)
{
    if (input == nullptr || inputSize < sizeof(CREATE_USN_JOURNAL_DATA))
        return Fail(ERROR_INVALID_PARAMETER);
    CREATE_USN_JOURNAL_DATA request;
    std::memcpy(&request, input, sizeof request);
    const std::string folder = JournalFolder(letter);
    ::mkdir(winsim::MachinePath("volumes").c_str(), 0777);
    ::mkdir(folder.c_str(), 0777);
    // Existing folders are normal, so the results of mkdir are not looked at; a folder that could
    // not be made shows here as a failed open. Existing records are kept, because the file is
    // opened without truncation.
    const int fd = ::open((folder + "/records").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return Fail(winsim::FileErrnoToWin32(errno));
    winsim::NoSuspendScope noSuspend;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    JournalFacts facts;
    // The facts are read under the exclusive lock, so of two processes creating a journal at once
    // the second finds the first one's facts and keeps its id.
    if (ReadFacts(letter, facts)) {
        // An active journal stays; only its sizes change.
        facts.maximumSize = request.MaximumSize;
        facts.allocationDelta = request.AllocationDelta;
    } else {
        facts.id = FileTimeNow();
        struct stat st;
        // A new journal starts at the end of the records that are already there. With 4096 bytes
        // left from a deleted one, its first USN is 4096, and older records stay out of reach.
        facts.first = ::fstat(fd, &st) == 0 ? static_cast<USN>(st.st_size) : 0;
        facts.maximumSize = request.MaximumSize;
        facts.allocationDelta = request.AllocationDelta;
    }
    // Written before the descriptor is closed, so the lock covers the whole step from reading the
    // old facts to storing the new ones.
    const bool written = WriteFacts(letter, facts);
    ::close(fd);
    return written ? TRUE : Fail(kErrorWriteFault);
}

BOOL DeleteJournal(char letter, const void* input, DWORD inputSize)
{
    if (input == nullptr || inputSize < sizeof(DELETE_USN_JOURNAL_DATA))
        return Fail(ERROR_INVALID_PARAMETER);
    DELETE_USN_JOURNAL_DATA request;
    std::memcpy(&request, input, sizeof request);
    LockedJournal journal(letter, true);
    if (!journal.active())
        return Fail(ERROR_JOURNAL_NOT_ACTIVE);
    // The id must match, so a caller that knows an earlier journal cannot delete its successor.
    if (request.UsnJournalID != journal.facts().id)
        return Fail(ERROR_INVALID_PARAMETER);
    // The records file stays, so USNs keep growing across journals.
    ::unlink((JournalFolder(letter) + "/journal").c_str());
    return TRUE;
}

BOOL QueryJournal(char letter, void* output, DWORD outputSize, DWORD* returned)
{
    // A shared lock is enough, and it makes the first and next USN belong to the same moment.
    LockedJournal journal(letter, false);
    if (!journal.active())
        return Fail(ERROR_JOURNAL_NOT_ACTIVE);
    if (output == nullptr || outputSize < sizeof(USN_JOURNAL_DATA))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    USN_JOURNAL_DATA data{};
    data.UsnJournalID = journal.facts().id;
    data.FirstUsn = journal.facts().first;
    data.NextUsn = journal.Next();
    data.LowestValidUsn = journal.facts().first;
    data.MaxUsn = kMaxUsn;
    data.MaximumSize = journal.facts().maximumSize;
    data.AllocationDelta = journal.facts().allocationDelta;
    std::memcpy(output, &data, sizeof data);
    *returned = sizeof data;
    return TRUE;
}

BOOL ReadJournal(char letter, const void* input, DWORD inputSize, void* output, DWORD outputSize, DWORD* returned)
{
    if (input == nullptr || inputSize < sizeof(READ_USN_JOURNAL_DATA))
        return Fail(ERROR_INVALID_PARAMETER);
    READ_USN_JOURNAL_DATA request;
    std::memcpy(&request, input, sizeof request);
    LockedJournal journal(letter, false);
    if (!journal.active())
        return Fail(ERROR_JOURNAL_NOT_ACTIVE);
    if (request.UsnJournalID != journal.facts().id)
        return Fail(ERROR_INVALID_PARAMETER);
    // The output begins with the USN to continue from, so its 8 bytes are the least a buffer must
    // hold.
    if (output == nullptr || outputSize < sizeof(USN))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    const USN first = journal.facts().first;
    const USN next = journal.Next();
    USN start = request.StartUsn;
    // A start of 0 means the oldest record. Any other start before the first USN asks for records
    // that this journal no longer offers.
    if (start == 0)
        start = first;
    else if (start < first)
        return Fail(ERROR_JOURNAL_ENTRY_DELETED);
    auto* out = static_cast<uint8_t*>(output);
    DWORD used = sizeof(USN);
    // Walk from the first record to the one at or after the start.
    USN at = first;
    uint8_t head[4];
    // A start need not fall on a record, so the walk follows the lengths from the first one. With
    // records of 72 bytes at 0, 72 and 144, a start of 80 leads to 144.
    while (at < next && at < start) {
        if (!ReadAll(journal.fd(), static_cast<uint64_t>(at), head, sizeof head))
            return Fail(kErrorFileCorrupt);
        const uint32_t length = Get32(head);
        // A shorter length cannot belong to a record, and a length of 0 would keep the loop on the
        // same spot for good.
        if (length < kRecordHeader)
            return Fail(kErrorFileCorrupt);
        at += length;
    }
    while (at < next) {
        if (!ReadAll(journal.fd(), static_cast<uint64_t>(at), head, sizeof head))
            return Fail(kErrorFileCorrupt);
        const uint32_t length = Get32(head);
        if (length < kRecordHeader)
            return Fail(kErrorFileCorrupt);
        std::vector<uint8_t> record(length);
        if (!ReadAll(journal.fd(), static_cast<uint64_t>(at), record.data(), length))
            return Fail(kErrorFileCorrupt);
        // A record that the mask leaves out is still passed over below, so the returned USN moves
        // beyond it and the next call does not look at it again.
        if ((Get32(record.data() + offsetof(USN_RECORD, Reason)) & request.ReasonMask) != 0) {
            // Records are handed out whole. With 100 bytes of output and records of 72, the first
            // one brings the use to 80 and the second would need 152. The walk stops with its
            // position on the second, which the next call then reads first.
            if (used + length > outputSize)
                break;
            std::memcpy(out + used, record.data(), length);
            used += length;
        }
        at += length;
    }
    // Filled in last, since the position is known only after the walk. The caller passes it as the
    // next StartUsn.
    Put64(out, static_cast<uint64_t>(at));
    *returned = used;
    return TRUE;
}

struct VolumeEntry {
    uint64_t reference;
    uint64_t parent;
    DWORD attributes;
    std::wstring name;
};

// Goes through the folder tree depth first and adds an entry before its contents, each with the id
// of the folder that holds it. A folder that cannot be opened adds nothing, and its siblings are
// still collected.
void CollectEntries(const std::string& folder, uint64_t folderId, std::vector<VolumeEntry>& entries)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        winsim::EntryFacts facts;
        // An entry may vanish between the listing and this call; it is then left out and the walk
        // goes on.
        if (!winsim::ReadEntryFacts(path, facts))
            continue;
        entries.push_back({facts.fileId, folderId, facts.attributes, winsim::Utf8ToWide(name)});
        struct stat st;
        // lstat does not follow links, so a link to a folder is listed but not entered. A link
        // that points upwards therefore cannot make the recursion endless.
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            CollectEntries(path, facts.fileId, entries);
    }
    ::closedir(dir);
}

BOOL EnumerateFiles(char letter, const void* input, DWORD inputSize, void* output, DWORD outputSize,
                    DWORD* returned)
{
    if (input == nullptr || inputSize < sizeof(MFT_ENUM_DATA))
        return Fail(ERROR_INVALID_PARAMETER);
    MFT_ENUM_DATA request;
    std::memcpy(&request, input, sizeof request);
    {
        // The lock is held just long enough to see that a journal exists. The walk through the
        // drive, which may take long, runs without it and does not hold up writers.
        LockedJournal journal(letter, false);
        if (!journal.active())
            return Fail(ERROR_JOURNAL_NOT_ACTIVE);
    }
    if (output == nullptr || outputSize < sizeof(DWORDLONG))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    const std::string root = DriveHostRoot(letter);
    struct stat rootStat;
    if (::lstat(root.c_str(), &rootStat) != 0)
        return Fail(ERROR_NOT_READY);
    std::vector<VolumeEntry> entries;
    CollectEntries(root, static_cast<uint64_t>(rootStat.st_ino), entries);
    // The caller continues by reference number, so the entries must come in that order; the order
    // of the folder listing would lose entries between two calls.
    std::sort(entries.begin(), entries.end(),
              [](const VolumeEntry& a, const VolumeEntry& b) { return a.reference < b.reference; });
    auto* out = static_cast<uint8_t*>(output);
    DWORD used = sizeof(DWORDLONG);
    uint64_t nextReference = request.StartFileReferenceNumber;
    bool any = false;
    for (const VolumeEntry& entry : entries) {
        if (entry.reference < request.StartFileReferenceNumber)
            continue;
        // The records have the same layout as those of the journal, but they describe the entry as
        // it is now, so USN, time and reason are 0.
        const std::vector<uint8_t> record =
            MakeRecord(entry.reference, entry.parent, 0, 0, 0, entry.attributes, entry.name);
        if (used + record.size() > outputSize)
            break;
        std::memcpy(out + used, record.data(), record.size());
        used += static_cast<DWORD>(record.size());
        // One past the last entry handed out. If that was 500, the next call starts at 501 and
        // does not repeat it. The number goes into the first 8 bytes of the output.
        nextReference = entry.reference + 1;
        any = true;
    }
    // A caller's loop ends on this error, which comes once no entry has a reference at or above
    // the start.
    if (!any)
        return Fail(ERROR_HANDLE_EOF);
    Put64(out, nextReference);
    *returned = used;
    return TRUE;
}

// --- short names ---

bool IsShortNameCharacter(wchar_t c)
{
    if ((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9'))
        return true;
    // The test for 0 is needed because wcschr also finds the terminator of its string and would
    // accept a null character.
    return c != 0 && std::wcschr(L"!#$%&'()-@^_`{}~", c) != nullptr;
}

// Accepts one to eight characters, optionally followed by a dot and one to three more.
// "README.TXT" passes with 6 and 3; ".TXT" and "A." fail on an empty part. A second dot fails in
// the loop, since only the first is exempt and the dot is not among the allowed characters.
bool IsShortName(const std::wstring& name)
{
    const size_t dot = name.find(L'.');
    const size_t base = dot == std::wstring::npos ? name.size() : dot;
    if (base == 0 || base > 8)
        return false;
    if (dot != std::wstring::npos) {
        const size_t extension = name.size() - dot - 1;
        if (extension == 0 || extension > 3)
            return false;
    }
    for (size_t i = 0; i < name.size(); ++i)
        if (i != dot && !IsShortNameCharacter(name[i]))
            return false;
    return true;
}

bool SameNoCase(const std::wstring& a, const std::wstring& b)
{
    return winsim::EqualsNoCase(a, b);
}

// --- pending renames ---

const wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kPendingValue[] = L"PendingFileRenameOperations";

// "\??\" and the full path of a name.
bool NtFormOf(LPCWSTR name, std::wstring& form)
{
    wchar_t full[MAX_PATH * 4];
    const DWORD length = ::GetFullPathNameW(name, MAX_PATH * 4, full, nullptr);
    // When the buffer is too small, the call returns the size it needs instead of a length, so a
    // value at or above the capacity means there is no usable path.
    if (length == 0 || length >= MAX_PATH * 4)
        return false;
    std::wstring path(full, length);
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        path.erase(0, 4);
    form = L"\\??\\" + path;
    return true;
}

}  // namespace

// ---- journal records of the other file calls ----

winsim::PendingJournalRecord winsim::PrepareJournalChange(const std::string& hostPath, DWORD reason) noexcept
{
    PendingJournalRecord pending;
    try {
        std::string relative;
        const char letter = DriveOfHost(hostPath, relative);
        // The drive's own root has no name within the drive, so a change to it is not recorded.
        if (letter == 0 || relative.empty())
            return pending;
        // Cheap test first: most drives have no journal.
        struct stat folder;
        if (::stat((JournalFolder(letter) + "/journal").c_str(), &folder) != 0)
            return pending;
        winsim::EntryFacts facts;
        struct stat parent;
        if (!ReadEntryFacts(hostPath, facts) || ::lstat(ParentOf(hostPath).c_str(), &parent) != 0)
            return pending;
        pending.reference = facts.fileId;
        pending.parent = static_cast<uint64_t>(parent.st_ino);
        pending.attributes = facts.attributes;
        pending.reason = reason;
        pending.name = Utf8ToWide(LeafOf(hostPath));
        // Set last: until then the record counts as empty, so leaving early at any point above
        // gives a record that CommitJournalChange ignores.
        pending.letter = letter;
    } catch (...) {
        // The function is noexcept, so an exception, for example from an allocation, must end
        // here. The journal loses a record, but the caller's operation goes on.
        pending.letter = 0;
    }
    return pending;
}

void winsim::CommitJournalChange(const PendingJournalRecord& pending) noexcept
{
    if (pending.letter == 0)
        return;
    // The caller's operation has already succeeded or set its error by now, and the journal calls
    // below must not change what it reports.
    const DWORD saved = ::GetLastError();
    try {
        LockedJournal journal(pending.letter, true);
        // Checked again under the lock, since the journal may have been deleted after the record
        // was prepared.
        if (journal.active()) {
            // USN and time are given here and not during preparation: the USN must be the end of
            // the file at the moment of writing, which the exclusive lock keeps fixed until the
            // record is complete.
            const USN usn = journal.Next();
            const std::vector<uint8_t> record = MakeRecord(pending.reference, pending.parent, usn, FileTimeNow(),
                                                           pending.reason, pending.attributes, pending.name);
            size_t done = 0;
            while (done < record.size()) {
                const ssize_t put = ::pwrite(journal.fd(), record.data() + done, record.size() - done,
                                             static_cast<off_t>(usn) + static_cast<off_t>(done));
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0) {
                    // A torn record would break every later read: cut it off.
                    if (::ftruncate(journal.fd(), static_cast<off_t>(usn)) != 0) {
                    }
                    break;
                }
                done += static_cast<size_t>(put);
            }
        }
    } catch (...) {
    }
    ::SetLastError(saved);
}

// Suits changes after which the entry still exists. For one that removes it, the two steps must be
// called separately, with the change between them.
void winsim::JournalChange(const std::string& hostPath, DWORD reason) noexcept
{
    CommitJournalChange(PrepareJournalChange(hostPath, reason));
}

// ---- volume handles ----

bool winsim::IsVolumeDevicePath(LPCWSTR path)
{
    if (path == nullptr)
        return false;
    const std::wstring text(path);
    return (text.size() == 6 && text.compare(0, 4, L"\\\\.\\") == 0 && text[5] == L':') ||
           (StartsWithNoCase(text, L"\\\\?\\Volume{") && text.back() == L'}');
}

HANDLE winsim::OpenVolumeDevice(LPCWSTR path, DWORD access, DWORD shareMode, DWORD disposition, bool inheritable)
{
    const char letter = VolumeDeviceLetter(path);
    // Needed for the form with a drive letter, which is parsed without asking the machine; a
    // volume name was already matched against the existing drives.
    if (letter == 0 || !HasVolume(letter))
        return FailHandle(ERROR_FILE_NOT_FOUND);
    // A volume can be opened but not created or replaced.
    if (disposition != OPEN_EXISTING)
        return FailHandle(ERROR_ACCESS_DENIED);
    // The volume is opened as its root folder, marked as the volume.
    HANDLE handle = OpenHostFile(DriveHostRoot(letter), path, access, shareMode, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, inheritable);
    if (handle == INVALID_HANDLE_VALUE)
        return handle;
    const auto file = LookupFileHandle(handle);
    {
        std::lock_guard lock(file->open->mutex);
        // Attached under the lock of the open file, the same one under which JournalControl reads
        // it. From here on the handle accepts the journal controls.
        file->open->extension = std::make_unique<VolumeExtension>(letter);
    }
    ::SetLastError(NO_ERROR);
    return handle;
}

BOOL winsim::JournalControl(OpenFile& open, DWORD controlCode, const void* input, DWORD inputSize, void* output,
                            DWORD outputSize, DWORD* returned)
{
    char letter = 0;
    {
        // Just the letter is taken out under the lock. The control then runs without it, so
        // waiting for the journal's file lock does not block other uses of this handle.
        std::lock_guard lock(open.mutex);
        if (const auto* volume = dynamic_cast<const VolumeExtension*>(open.extension.get()))
            letter = volume->letter;
    }
    if (letter == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    DWORD ignored = 0;
    // Points a missing counter to a local variable, so the controls can store their size without
    // testing for null.
    if (returned == nullptr)
        returned = &ignored;
    switch (controlCode) {
    case FSCTL_CREATE_USN_JOURNAL:
        return CreateJournal(letter, input, inputSize);
    case FSCTL_DELETE_USN_JOURNAL:
        return DeleteJournal(letter, input, inputSize);
    case FSCTL_QUERY_USN_JOURNAL:
        return QueryJournal(letter, output, outputSize, returned);
    case FSCTL_READ_USN_JOURNAL:
        return ReadJournal(letter, input, inputSize, output, outputSize, returned);
    case FSCTL_ENUM_USN_DATA:
        return EnumerateFiles(letter, input, inputSize, output, outputSize, returned);
    default:
        return Fail(ERROR_INVALID_FUNCTION);
    }
}

BOOL WINAPI GetVolumeNameForVolumeMountPointW(LPCWSTR volumeMountPoint, LPWSTR volumeName, DWORD bufferLength)
{
    if (volumeMountPoint == nullptr || volumeName == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    std::wstring point(volumeMountPoint);
    // The name must end in a backslash, unlike the paths for volume handles, which have none.
    if (point.empty() || point.back() != L'\\')
        return Fail(ERROR_INVALID_PARAMETER);
    if (point.compare(0, 4, L"\\\\?\\") == 0)
        point.erase(0, 4);
    char letter = 0;
    if (StartsWithNoCase(point, L"Volume{")) {
        // Leaves out "Volume" in front and the backslash at the end. A name of 45 characters thus
        // gives the 38 of the part in braces. The two checks before ensure at least 8 characters,
        // so the length cannot go below zero.
        letter = LetterOfGuid(point.substr(6, point.size() - 7));
        if (letter == 0)
            return Fail(ERROR_FILE_NOT_FOUND);
    } else {
        if (point.size() < 3 || point[1] != L':' || UpperLetter(point[0]) == 0)
            return Fail(ERROR_INVALID_NAME);
        letter = UpperLetter(point[0]);
        if (!HasVolume(letter))
            return Fail(ERROR_FILE_NOT_FOUND);
        // Three characters are a drive root such as "C:\". Anything longer names a folder, which
        // is not a mount point here: a missing one gets its path error, an existing one the answer
        // that it is no reparse point.
        if (point.size() != 3) {
            std::string host;
            if (!winsim::ResolveCallPath(volumeMountPoint, host))
                return FALSE;
            struct stat st;
            if (::lstat(host.c_str(), &st) != 0)
                return Fail(winsim::PathErrorOf(errno, host));
            return Fail(ERROR_NOT_A_REPARSE_POINT);
        }
    }
    const std::wstring name = L"\\\\?\\Volume" + VolumeGuidOf(letter) + L"\\";
    // The name has 10 + 38 + 1 = 49 characters, so a buffer of 50, counted in characters and not
    // bytes, is the smallest that works.
    if (bufferLength < name.size() + 1)
        return Fail(ERROR_FILENAME_EXCED_RANGE);
    std::copy(name.begin(), name.end(), volumeName);
    volumeName[name.size()] = 0;
    return TRUE;
}

// ---- short names ----

std::wstring winsim::StoredShortName(const std::string& hostPath)
{
    char text[64] = {};
    const ssize_t got = ::lgetxattr(hostPath.c_str(), kShortNameAttribute, text, sizeof(text) - 1);
    // The buffer is ample for what SetFileShortNameW stores, at most 8 + 1 + 3 = 12 ASCII
    // characters. A missing attribute, an error and a longer value all give the empty name.
    return got > 0 ? Utf8ToWide(std::string(text, static_cast<size_t>(got))) : std::wstring();
}

BOOL WINAPI SetFileShortNameW(HANDLE file, LPCWSTR shortName)
{
    const auto object = winsim::LookupFileHandle(file);
    if (object == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    if (shortName == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    winsim::OpenFile& open = *object->open;
    std::string host;
    {
        std::lock_guard lock(open.mutex);
        // Both rights are required together; a handle with just one of them is refused.
        if ((open.access & (FILE_WRITE_DATA | DELETE)) != (FILE_WRITE_DATA | DELETE))
            return Fail(ERROR_ACCESS_DENIED);
        // The path is copied so that the folder search below runs without holding the lock.
        host = open.hostPath;
    }
    if (!winsim::sec::PrivilegeEnabled(winsim::CallerIdentity(), L"SeRestorePrivilege"))
        return Fail(ERROR_PRIVILEGE_NOT_HELD);
    const std::wstring name(shortName);
    if (name.empty()) {
        // An empty name removes the short name. ENODATA means there was none, which is the wanted
        // state and so counts as success.
        if (::lremovexattr(host.c_str(), kShortNameAttribute) != 0 && errno != ENODATA)
            return Fail(winsim::FileErrnoToWin32(errno));
        return TRUE;
    }
    if (!IsShortName(name))
        return Fail(ERROR_INVALID_PARAMETER);
    // No other entry of the folder may answer to the name.
    const std::string folder = ParentOf(host);
    const std::string own = LeafOf(host);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return Fail(winsim::FileErrnoToWin32(errno));
    bool taken = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string other = entry->d_name;
        // The entry itself is skipped, so setting the same short name again, or one equal to its
        // own long name, is no conflict.
        if (other == "." || other == ".." || other == own)
            continue;
        // Both names of the other entry count, the long and the short one, since either would make
        // the new name ambiguous. Case is ignored.
        if (SameNoCase(winsim::Utf8ToWide(other), name) || SameNoCase(winsim::StoredShortName(folder + "/" + other), name)) {
            taken = true;
            break;
        }
    }
    ::closedir(dir);
    if (taken)
        return Fail(ERROR_ALREADY_EXISTS);
    const std::string text = winsim::WideToUtf8(name);
    if (::lsetxattr(host.c_str(), kShortNameAttribute, text.data(), text.size(), 0) != 0)
        return Fail(winsim::FileErrnoToWin32(errno));
    winsim::JournalChange(host, USN_REASON_RENAME_NEW_NAME);
    return TRUE;
}

// ---- renames at the next restart ----

BOOL winsim::SchedulePendingRename(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags)
{
    // The source must be there now, although the rename happens later, and copying to another
    // volume cannot be put off to the restart.
    if (existingFileName == nullptr || (flags & MOVEFILE_COPY_ALLOWED) != 0)
        return Fail(ERROR_INVALID_PARAMETER);
    std::string host;
    if (!winsim::ResolveCallPath(existingFileName, host))
        return FALSE;
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0)
        return Fail(winsim::PathErrorOf(errno, host));
    std::wstring from;
    std::wstring to;
    if (!NtFormOf(existingFileName, from))
        return Fail(ERROR_INVALID_NAME);
    // Without a new name `to` stays empty, which marks a deletion in the list.
    if (newFileName != nullptr && *newFileName != 0) {
        if (!NtFormOf(newFileName, to))
            return Fail(ERROR_INVALID_NAME);
        if ((flags & MOVEFILE_REPLACE_EXISTING) != 0)
            to.insert(0, 1, L'!');
    }
    HKEY key = nullptr;
    LSTATUS status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, nullptr, 0,
                                       KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(status));
    // The value is a list of pairs: the old name, then the new one (empty
    // for a deletion, "!" in front to replace an existing file).
    std::vector<BYTE> data;
    DWORD type = 0;
    DWORD size = 0;
    status = ::RegQueryValueExW(key, kPendingValue, nullptr, &type, nullptr, &size);
    // A missing value, or one of another type, leaves the data empty, so a new list is started in
    // that case.
    if (status == ERROR_SUCCESS && type == REG_MULTI_SZ && size > 0) {
        data.resize(size);
        status = ::RegQueryValueExW(key, kPendingValue, nullptr, &type, data.data(), &size);
        if (status != ERROR_SUCCESS) {
            ::RegCloseKey(key);
            return Fail(static_cast<DWORD>(status));
        }
        // The second call reports the size it really stored, so leftover bytes of the buffer do
        // not become part of the list.
        data.resize(size);
    }
    // The strings of the list come in pairs, so an empty new name (a
    // deletion) is told from the list's closing empty string by counting.
    std::vector<std::u16string> strings;
    std::u16string current;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        // Two bytes make a unit, the low byte first. An odd byte at the end is ignored by the loop
        // condition.
        const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) {
            strings.push_back(current);
            current.clear();
        } else {
            current.push_back(unit);
        }
    }
    // Stored whole pairs plus the closing empty string give an odd count. A deletion of A is
    // stored as "A", "" and the closing "": three strings, of which one is dropped, and the pair
    // stays intact. With an even count nothing is removed, since the last empty string is then a
    // new name.
    if (strings.size() % 2 == 1 && strings.back().empty())
        strings.pop_back();
    // The new pair goes to the end, so earlier requests keep their place in the order.
    strings.push_back(winsim::ToUtf16(from));
    strings.push_back(winsim::ToUtf16(to));
    data.clear();
    for (const std::u16string& text : strings) {
        for (char16_t unit : text) {
            data.push_back(static_cast<BYTE>(unit & 0xFF));
            data.push_back(static_cast<BYTE>(unit >> 8));
        }
        data.push_back(0);
        data.push_back(0);
    }
    // Closes the list with the empty string that was taken off above. Without it the next call
    // could take the empty name of a final deletion for the end.
    data.push_back(0);
    data.push_back(0);
    status = ::RegSetValueExW(key, kPendingValue, 0, REG_MULTI_SZ, data.data(), static_cast<DWORD>(data.size()));
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(status));
    ::SetLastError(NO_ERROR);
    return TRUE;
}
