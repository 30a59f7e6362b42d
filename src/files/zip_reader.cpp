/*
 * Opens a ZIP archive as a flat, read-only directory and reads its stored or deflated members.
 * Opening searches backwards from the end of the file for the end record, then loads the central
 * directory into one memory block and checks that its entries fit. Iterators and identifiers are
 * pointers into that block plus a count of entries left, so listing and lookup need no file
 * access. Directories and opened members share the archive, the block and a lock through one
 * reference-counted state, and a member may outlive the directory that opened it. Members seek
 * before reading under the lock, because they share one file position. Failures are stored in the
 * object concerned, so callers must check an opened member for an error too.
 */
#include "files/zip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace {

// Signatures are written as Le32 returns them: the file holds the bytes 50 4B 05 06 for this one.
constexpr uint32_t kEndRecordSignature = 0x06054B50;
constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kEndRecordSize = 22;
constexpr uint32_t kCentralEntrySize = 46;
constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint32_t kSearchWindow = 1024;
constexpr uint64_t kSearchLimit = 0xFFED;  // end records start at most 65535 bytes before the end
constexpr uint32_t kInputBufferSize = 0x8000;

// Assembles the value byte by byte, so it works at unaligned positions and does not depend on the
// byte order of the machine.
uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Le32(const uint8_t* p)
{
    // The casts come before the shifts: a top byte of 0x80 or more, shifted by 24 as a signed int,
    // would run into the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Fields of a central directory entry.
uint16_t EntryMethod(const uint8_t* e) { return Le16(e + 10); }
uint32_t EntryCrc(const uint8_t* e) { return Le32(e + 16); }
uint32_t EntryCompressedSize(const uint8_t* e) { return Le32(e + 20); }
uint32_t EntrySize(const uint8_t* e) { return Le32(e + 24); }
uint16_t EntryNameLength(const uint8_t* e) { return Le16(e + 28); }
// The offset is as the archive states it; the bias must be added to get a position in the file.
uint32_t EntryLocalOffset(const uint8_t* e) { return Le32(e + 42); }
const uint8_t* EntryName(const uint8_t* e) { return e + kCentralEntrySize; }

// Distance from this entry to the next: the fixed part plus name, extra field and comment. A
// 5-byte name with neither of the others gives 46 + 5 = 51. The 46 fixed bytes must be readable
// before this is called.
uint64_t EntryLength(const uint8_t* e)
{
    return uint64_t{kCentralEntrySize} + Le16(e + 28) + Le16(e + 30) + Le16(e + 32);
}

// Keeps the archive's own error as the cause of this layer's read error, so the underlying reason
// is not lost.
Common::Error ReadError(const Common::ErrorLocation& location, ri_file& archive)
{
    return make_file_error(location, kFileErrorRead).SetCause(archive.TakeError());
}

// Everything the objects over one archive share.
struct zip_file_state {
    file_ptr<ri_file> archive;
    // Bytes by which the archive's contents lie further into the file than its offsets say, as
    // when other data was put in front of it. Never negative, since opening refuses an end record
    // that lies before the stated end of the central directory.
    int64_t bias = 0;
    uint32_t entryCount = 0;
    uint32_t centralSize = 0;
    std::unique_ptr<uint8_t[]> central;  // null when it could not be read
    // Serialises every positioning and reading of the archive file.
    std::mutex lock;

    // Tells whether a position handed in by a caller points into this archive's block, which turns
    // away identifiers and iterators of other archives. The addresses are compared as integers
    // because ordering pointers into unrelated blocks has no defined result.
    bool HoldsEntry(const uint8_t* entry, uint32_t left) const
    {
        if (central == nullptr || entry == nullptr || left == 0 || left > entryCount)
            return false;
        const auto begin = reinterpret_cast<uintptr_t>(central.get());
        const auto at = reinterpret_cast<uintptr_t>(entry);
        return at >= begin && at < begin + centralSize;
    }
};

// Position of an entry, enough to rebuild an iterator there. The pointer is borrowed from the
// shared block and does not keep it alive, so some directory or member of the archive must still
// exist when it is used.
class zip_identifier final : public file_identifier {
public:
    zip_identifier(const uint8_t* entry, uint32_t left) : entry_(entry), left_(left) {}
    file_identifier* Clone() const override { return new (std::nothrow) zip_identifier(entry_, left_); }
    const uint8_t* Entry() const { return entry_; }
    uint32_t Left() const { return left_; }

private:
    const uint8_t* entry_;
    uint32_t left_;  // entries from this one to the end, counting itself
};

// Walks the central directory in stored order. An error also marks the end, and from then on the
// getters give null or 0. Like the identifier it borrows its pointer, so it must not outlive the
// shared state.
class zip_iterator final : public i_dir::iterator {
public:
    zip_iterator(const uint8_t* entry, uint32_t left) : entry_(entry), left_(left) { LoadName(); }

    void Next() override;
    file_identifier* GetIdentifier() override;
    // The pointer refers to the iterator's own string, which Next replaces; a caller who needs the
    // name longer must copy it.
    const wchar_t* GetName() override { return has_error() ? nullptr : name_.c_str(); }
    uint64_t GetSize() override { return has_error() ? 0 : EntrySize(entry_); }
    uint64_t GetAllocatedSize() override { return has_error() ? 0 : EntryCompressedSize(entry_); }
    uint32_t GetType() override { return kTypeFile; }

    const uint8_t* Entry() const { return entry_; }
    uint32_t Left() const { return left_; }

private:
    void LoadName();

    const uint8_t* entry_;
    uint32_t left_;
    std::wstring name_;
};

// The name has no terminator in the archive, so its length comes from the entry. Bytes from 0x80
// up become the characters of the same number: C3 A9 yields two characters, not one. Running out
// of memory becomes the iterator's error instead of an exception.
void zip_iterator::LoadName()
{
    const uint8_t* name = EntryName(entry_);
    try {
        name_.assign(name, name + EntryNameLength(entry_));  // each byte widened, no code page
    } catch (const std::bad_alloc&) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
    }
}

void zip_iterator::Next()
{
    if (has_error())
        return;
    // The count includes the current entry, so 1 means there is no next one. With three entries it
    // goes 3, 2, 1 and the following call sets the end-of-file error, leaving the pointer on the
    // last entry.
    if (left_ < 2) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorEndOfFile));
        return;
    }
    // The central directory was checked when the archive was opened: every
    // counted entry lies whole inside it.
    entry_ += EntryLength(entry_);
    --left_;
    LoadName();
}

// The caller owns the result. A failed allocation is stored in the iterator and so ends the walk
// as well.
file_identifier* zip_iterator::GetIdentifier()
{
    if (has_error())
        return nullptr;
    auto* id = new (std::nothrow) zip_identifier(entry_, left_);
    if (id == nullptr)
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
    return id;
}

// One member, read once from start to end.
class file_in_zip final : public si_file {
public:
    using i_file::Read;

    file_in_zip(std::shared_ptr<zip_file_state> state, const uint8_t* entry);
    ~file_in_zip() override;

    void Read(void* buffer, uint32_t size, uint32_t* got) override;
    void Rewind() override;
    uint64_t Size() override { return size_; }

private:
    void ReadLocalHeader();
    uint32_t ReadStored(uint8_t* buffer, uint32_t size);
    uint32_t ReadDeflated(uint8_t* buffer, uint32_t size);

    // Must stay declared before the header position, whose initialiser reads the bias through this
    // member after the constructor's argument has been moved from.
    std::shared_ptr<zip_file_state> state_;
    const uint8_t* entry_;
    // Zeroed because inflateInit2 reads the allocator and input fields; null allocators select
    // zlib's own.
    z_stream stream_{};
    // Set only after inflateInit2 succeeded, so the destructor never ends a stream that was not
    // set up.
    bool streamReady_ = false;
    std::unique_ptr<uint8_t[]> input_;
    uint64_t headerPosition_;
    // File position of the next byte to fetch. It is kept per member because other members move
    // the shared archive's position between two reads.
    uint64_t dataPosition_ = 0;
    uint32_t crc_ = 0;
    // Compressed bytes not yet fetched from the archive. For a deflated member, fetched bytes may
    // still be waiting in the input buffer when this reaches 0.
    uint32_t compressedLeft_;
    // Bytes still owed to the caller by the stated size; reaching 0 is what ends the member,
    // whatever the compressed stream still holds.
    uint32_t uncompressedLeft_;
    uint64_t size_;
};

file_in_zip::file_in_zip(std::shared_ptr<zip_file_state> state, const uint8_t* entry)
    : state_(std::move(state)),
      entry_(entry),
      // Both terms are below 2^32 each and the bias is never negative, so
      // the sum cannot wrap.
      headerPosition_(uint64_t{EntryLocalOffset(entry)} + static_cast<uint64_t>(state_->bias)),
      compressedLeft_(EntryCompressedSize(entry)),
      uncompressedLeft_(EntrySize(entry)),
      size_(EntrySize(entry))
{
    // The header is checked first, so a damaged or stored member costs neither an input buffer nor
    // a zlib stream.
    ReadLocalHeader();
    if (has_error() || EntryMethod(entry_) != kMethodDeflated)
        return;
    input_.reset(new (std::nothrow) uint8_t[kInputBufferSize]);
    // Negative window bits select raw deflate: ZIP members carry no zlib header or trailer, and
    // their CRC is checked in Read instead.
    if (input_ == nullptr || inflateInit2(&stream_, -MAX_WBITS) != Z_OK) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return;
    }
    streamReady_ = true;
}

file_in_zip::~file_in_zip()
{
    if (streamReady_)
        inflateEnd(&stream_);
}

// Cross-checks the local header against the central entry and finds where the data begin. An
// unsupported method is refused before the archive is touched.
void file_in_zip::ReadLocalHeader()
{
    const uint16_t method = EntryMethod(entry_);
    if (method != kMethodStored && method != kMethodDeflated) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
        return;
    }
    uint8_t header[kLocalHeaderSize];
    {
        // Seek and read must happen under one lock, or another member could move the position
        // between them. Read takes the same non-recursive mutex, so it must not be called from
        // here.
        std::lock_guard<std::mutex> guard(state_->lock);
        ri_file& archive = *state_->archive;
        archive.Seek(static_cast<int64_t>(headerPosition_));
        archive.Read(header, kLocalHeaderSize);
        if (archive.has_error()) {
            SetError(ReadError(COMMON_LOCATION, archive));
            return;
        }
    }
    bool sound = Le32(header) == kLocalHeaderSignature && Le16(header + 8) == method;
    // With a data descriptor the sizes and the CRC follow the data instead.
    if (sound && (Le16(header + 6) & kFlagDataDescriptor) == 0)
        sound = Le32(header + 14) == EntryCrc(entry_) && Le32(header + 18) == EntryCompressedSize(entry_) &&
                Le32(header + 22) == EntrySize(entry_);
    if (!sound) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorCorrupted));
        return;
    }
    // The name and extra lengths are taken from the local header, since its extra field may differ
    // in length from the central one. A header at 100 with a 5-byte name and 28 extra bytes puts
    // the data at 100 + 30 + 5 + 28 = 163.
    dataPosition_ = headerPosition_ + kLocalHeaderSize + Le16(header + 26) + Le16(header + 28);
}

// Copies the next bytes straight into the caller's buffer. The caller must hold the lock. It may
// return fewer bytes than asked; 0 without an error means no data were left, which Read reports as
// damage.
uint32_t file_in_zip::ReadStored(uint8_t* buffer, uint32_t size)
{
    ri_file& archive = *state_->archive;
    archive.Seek(static_cast<int64_t>(dataPosition_));
    uint32_t got = 0;
    archive.Read(buffer, std::min(size, compressedLeft_), &got);
    if (archive.has_error()) {
        SetError(ReadError(COMMON_LOCATION, archive));
        return 0;
    }
    // Clamped to what was asked for, so the subtraction below cannot wrap whatever count the
    // archive reports.
    got = std::min({got, size, compressedLeft_});
    dataPosition_ += got;
    compressedLeft_ -= got;
    return got;
}

// Inflates until the buffer is full or zlib stops, refilling the input on the way. The caller must
// hold the lock. The zlib result is not passed on: bytes made before a stop are still returned,
// and a call that makes none returns 0, which Read treats as damage.
uint32_t file_in_zip::ReadDeflated(uint8_t* buffer, uint32_t size)
{
    ri_file& archive = *state_->archive;
    stream_.next_out = buffer;
    stream_.avail_out = size;
    int rc = Z_OK;
    do {
        // Refills only when zlib has used up its input, since unread bytes would be overwritten
        // otherwise. With 40000 compressed bytes the first fill takes 32768 and the second 7232.
        if (stream_.avail_in == 0 && compressedLeft_ > 0) {
            archive.Seek(static_cast<int64_t>(dataPosition_));
            uint32_t got = 0;
            archive.Read(input_.get(), std::min(compressedLeft_, kInputBufferSize), &got);
            // On a failed read the bytes already inflated are dropped: Read sees the error and
            // reports a count of 0.
            if (archive.has_error()) {
                SetError(ReadError(COMMON_LOCATION, archive));
                break;
            }
            got = std::min({got, compressedLeft_, kInputBufferSize});
            compressedLeft_ -= got;
            dataPosition_ += got;
            stream_.next_in = input_.get();
            stream_.avail_in = got;
        }
        // With no input left and nothing to write, inflate returns Z_BUF_ERROR, which ends the
        // loop; a truncated member therefore cannot spin here.
        rc = inflate(&stream_, Z_SYNC_FLUSH);
    } while (rc == Z_OK && stream_.avail_out > 0);
    return size - stream_.avail_out;
}

// Delivers the next bytes, possibly fewer than asked, so callers loop until the count is 0 or an
// error is set. At the end of a sound member the count is 0 with no error.
void file_in_zip::Read(void* buffer, uint32_t size, uint32_t* got)
{
    if (got != nullptr)
        *got = 0;
    if (size == 0 || has_error())
        return;
    std::lock_guard<std::mutex> guard(state_->lock);
    // The running CRC of no data is 0, so an empty member passes only if its entry states 0.
    if (uncompressedLeft_ == 0) {
        // After the last byte the CRC was checked already; this catches an
        // empty member that states a CRC of data it does not have.
        if (crc_ != EntryCrc(entry_))
            SetError(make_file_error(COMMON_LOCATION, kFileErrorCorrupted));
        return;
    }
    // Bounds output by the stated size: a stream that inflates to more is cut off there, and the
    // subtraction below cannot wrap.
    size = std::min(size, uncompressedLeft_);
    auto* bytes = static_cast<uint8_t*>(buffer);
    const uint32_t count = EntryMethod(entry_) == kMethodStored ? ReadStored(bytes, size) : ReadDeflated(bytes, size);
    if (has_error())
        return;
    if (count == 0) {
        // The data ended before the stated size, or they are damaged.
        SetError(make_file_error(COMMON_LOCATION, kFileErrorCorrupted));
        return;
    }
    uncompressedLeft_ -= count;
    // Each call continues from the previous value; the initial 0 is the starting value crc32
    // expects. Data must therefore be delivered once and in order.
    crc_ = static_cast<uint32_t>(crc32(crc_, bytes, count));
    // The count is stored before the final check, so the last call may return both bytes and a
    // corruption error; callers must look at both.
    if (got != nullptr)
        *got = count;
    // Checked with the last byte, so that a caller who stops at the stated
    // size still learns that the member is damaged.
    if (uncompressedLeft_ == 0 && crc_ != EntryCrc(entry_))
        SetError(make_file_error(COMMON_LOCATION, kFileErrorCorrupted));
}

// Reading is forward only. The error set here also makes later reads return nothing, so starting
// over means opening the member again. An earlier error is kept.
void file_in_zip::Rewind()
{
    if (!has_error())
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
}

// Answers whether an entry name is the requested one: ASCII letters compare
// without case and a '\' asked for stands for the '/' of archive names.
bool SameName(const wchar_t* wanted, const std::wstring& entry)
{
    // For example, a request for DIR\A.txt matches the entry dir/a.TXT. Letters outside ASCII must
    // match exactly.
    size_t i = 0;
    for (; wanted[i] != L'\0'; ++i) {
        if (i >= entry.size())
            return false;
        wchar_t a = wanted[i];
        const wchar_t b = entry[i];
        if (a == L'\\')
            a = L'/';
        if (b == L'\\')
            return false;
        const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
        if (lower(a) != lower(b))
            return false;
    }
    // The entry must end where the request does; otherwise a request for "read" would match
    // "readme".
    return i == entry.size();
}

// A directory is a thin handle on the shared state with an error of its own. One constructor
// parses an archive, the other joins a state that is already parsed.
class zip_file_impl final : public si_dir {
public:
    explicit zip_file_impl(file_ptr<ri_file> archive);
    explicit zip_file_impl(std::shared_ptr<zip_file_state> state) : state_(std::move(state)) {}

    si_file* OpenI(const file_identifier* id, bool share_all) override;
    si_file* OpenI(iterator* it, bool share_all) override;
    si_file* OpenI(const wchar_t* name, bool share_all) override;
    i_dir* OpenDir(const file_identifier* id) override;
    i_dir* OpenDir(iterator* it) override;
    i_dir* OpenDir(const wchar_t* name) override;
    i_dir* OpenParentDir(const wchar_t** path) override;
    iterator* GetIterator(const file_identifier* id) override;
    iterator* GetIterator(const wchar_t* name) override;
    iterator* GetIterator() override;
    iterator* GetSelfIterator() override;
    // Compares object identity, so a second directory over the same archive also gives 2.
    int32_t CompareLocation(i_dir* other) override { return other == this ? 0 : 2; }
    int32_t CompareEntries(const file_identifier* a, const file_identifier* b) override;

private:
    uint64_t SearchCentralDir(Common::Error& error);
    bool CentralDirIsSound() const;
    si_file* OpenEntry(const uint8_t* entry);

    std::shared_ptr<zip_file_state> state_;
};

// Returns the file position of the end record found nearest the end of the file. Success is told
// by the error's code, not by the returned position.
uint64_t zip_file_impl::SearchCentralDir(Common::Error& error)
{
    ri_file& archive = *state_->archive;
    const uint64_t size = archive.Size();
    if (archive.has_error()) {
        error = ReadError(COMMON_LOCATION, archive);
        return 0;
    }
    // `end` is just past the last four bytes that can start an end record.
    const uint64_t end = size > kEndRecordSize - 4 ? size - (kEndRecordSize - 4) : 0;
    // Distances are counted back from `end`. For a file of 1000 bytes `end` is 982 and the limit
    // 981, so a single window starts at 1; a record without a comment is found at index 977,
    // position 978 = 1000 - 22.
    const uint64_t limit = end == 0 ? 0 : std::min(end - 1, kSearchLimit);
    if (limit <= 4) {
        error = make_file_error(COMMON_LOCATION, kFileErrorCorrupted);
        return 0;
    }
    uint8_t window[kSearchWindow];
    // Starting at 4 makes the first step reach back a full 1024 bytes; the next ones reach 2044,
    // 3064 and so on, until the limit cuts the last.
    uint64_t back = 4;
    for (;;) {
        // Windows overlap by four bytes, so a signature split between two
        // reads is still found.
        back = std::min(back + kSearchWindow - 4, limit);
        const auto length = static_cast<uint32_t>(std::min<uint64_t>(back, kSearchWindow));
        const uint64_t start = end - back;
        archive.Seek(static_cast<int64_t>(start));
        archive.Read(window, length);
        if (archive.has_error()) {
            error = ReadError(COMMON_LOCATION, archive);
            return 0;
        }
        // Tests before decrementing, so the unsigned index runs from length - 4 down to 0 without
        // wrapping and each Le32 stays inside the window.
        for (uint32_t i = length - 4 + 1; i-- > 0;) {
            if (Le32(window + i) == kEndRecordSignature) {
                error = Common::NoError();
                return start + i;
            }
        }
        if (back >= limit) {
            error = make_file_error(COMMON_LOCATION, kFileErrorCorrupted);
            return 0;
        }
    }
}

bool zip_file_impl::CentralDirIsSound() const
{
    // Every counted entry, with its name, extra field and comment, must lie
    // inside the central directory, so that walking never leaves it.
    uint64_t at = 0;
    for (uint32_t i = 0; i < state_->entryCount; ++i) {
        // The fixed part must fit before EntryLength may read the lengths in it. The offset never
        // passes the directory's size, so the subtraction cannot wrap. Two entries of 51 and 49
        // bytes exactly fill a directory of 100; bytes left over are accepted.
        if (state_->centralSize - at < kCentralEntrySize)
            return false;
        const uint64_t length = EntryLength(state_->central.get() + at);
        if (state_->centralSize - at < length)
            return false;
        at += length;
    }
    return true;
}

// Parses the archive and leaves any failure as the object's error. The block is published only
// after a complete read.
zip_file_impl::zip_file_impl(file_ptr<ri_file> archive)
{
    state_ = std::make_shared<zip_file_state>();
    state_->archive = std::move(archive);
    if (state_->archive == nullptr) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
        return;
    }
    Common::Error error;
    const uint64_t endPosition = SearchCentralDir(error);
    if (error.GetCode() != 0) {
        SetError(std::move(error));
        return;
    }
    // No lock is needed while opening, as no other object can reach the new state yet.
    ri_file& file = *state_->archive;
    uint8_t record[kEndRecordSize];
    file.Seek(static_cast<int64_t>(endPosition));
    file.Read(record, kEndRecordSize);
    if (file.has_error()) {
        SetError(ReadError(COMMON_LOCATION, file));
        return;
    }
    const uint16_t thisDisk = Le16(record + 4);
    const uint16_t centralDisk = Le16(record + 6);
    const uint16_t entriesHere = Le16(record + 8);
    const uint16_t entriesTotal = Le16(record + 10);
    const uint32_t centralSize = Le32(record + 12);
    const uint32_t centralOffset = Le32(record + 16);
    // Added in 64 bits: a sum that wrapped in 32 would let a directory that
    // lies past the end record through.
    const uint64_t centralEnd = uint64_t{centralOffset} + centralSize;
    // Accepts only an archive on a single disk with at least one entry. The last condition also
    // keeps the subtraction for the bias from wrapping.
    if (entriesHere != entriesTotal || thisDisk != 0 || centralDisk != 0 || entriesHere == 0 ||
        endPosition < centralEnd) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorCorrupted));
        return;
    }
    // With the end record at 5000, a stated offset of 3000 and a size of 1500, the directory
    // should end at 4500, so the bias is 500. A local header stated at 0 is then read at 500.
    state_->bias = static_cast<int64_t>(endPosition - centralEnd);
    state_->entryCount = entriesHere;
    state_->centralSize = centralSize;
    // The size is bounded by the end record's position, so by the file.
    std::unique_ptr<uint8_t[]> central(new (std::nothrow) uint8_t[centralSize == 0 ? 1 : centralSize]);
    if (central == nullptr) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return;
    }
    // Located backwards from the end record, which already includes the bias: 5000 - 1500 = 3500
    // in the same example, the stated 3000 plus 500.
    file.Seek(static_cast<int64_t>(endPosition - centralSize));
    file.Read(central.get(), centralSize);
    if (file.has_error()) {
        SetError(ReadError(COMMON_LOCATION, file));
        return;
    }
    state_->central = std::move(central);
    if (!CentralDirIsSound()) {
        // A null block marks the directory as unusable: HoldsEntry and GetIterator both test for
        // it before any entry is read.
        state_->central.reset();
        SetError(make_file_error(COMMON_LOCATION, kFileErrorCorrupted));
    }
}

si_file* zip_file_impl::OpenEntry(const uint8_t* entry)
{
    auto* member = new (std::nothrow) file_in_zip(state_, entry);
    if (member == nullptr) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return nullptr;
    }
    // Clears only the directory's error. A bad header or unsupported method is stored in the
    // member, which is returned all the same.
    SetError(Common::NoError());
    return member;
}

si_file* zip_file_impl::OpenI(const file_identifier* id, bool)
{
    const auto* zipId = dynamic_cast<const zip_identifier*>(id);
    // The cast gives null for a null identifier as well as for one of another kind, so one test
    // covers both.
    if (zipId == nullptr || !state_->HoldsEntry(zipId->Entry(), zipId->Left())) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
        return nullptr;
    }
    return OpenEntry(zipId->Entry());
}

si_file* zip_file_impl::OpenI(iterator* it, bool)
{
    auto* zipIt = dynamic_cast<zip_iterator*>(it);
    if (zipIt == nullptr || zipIt->has_error() || !state_->HoldsEntry(zipIt->Entry(), zipIt->Left())) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
        return nullptr;
    }
    return OpenEntry(zipIt->Entry());
}

si_file* zip_file_impl::OpenI(const wchar_t* name, bool share_all)
{
    file_ptr<iterator> it(GetIterator(name));
    // The lookup has already stored its error in this directory.
    if (it == nullptr)
        return nullptr;
    return OpenI(it.get(), share_all);
}

i_dir* zip_file_impl::OpenDir(const file_identifier*)
{
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
    return nullptr;
}

i_dir* zip_file_impl::OpenDir(iterator*)
{
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
    return nullptr;
}

i_dir* zip_file_impl::OpenDir(const wchar_t* name)
{
    // Archives are presented without subfolders, so "." is the only name that opens; the result
    // shares the parsed state instead of reading the archive again.
    if (name == nullptr || std::wcscmp(name, L".") != 0) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
        return nullptr;
    }
    auto* dir = new (std::nothrow) zip_file_impl(state_);
    if (dir == nullptr) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return nullptr;
    }
    dir->SetError(TakeError());
    return dir;
}

// Yields another handle on the same state, which stays usable after this one is deleted.
i_dir* zip_file_impl::OpenParentDir(const wchar_t**)
{
    auto* dir = new (std::nothrow) zip_file_impl(state_);
    if (dir == nullptr) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return nullptr;
    }
    SetError(Common::NoError());
    return dir;
}

i_dir::iterator* zip_file_impl::GetIterator(const file_identifier* id)
{
    const auto* zipId = dynamic_cast<const zip_identifier*>(id);
    if (zipId == nullptr || !state_->HoldsEntry(zipId->Entry(), zipId->Left())) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNotFound));
        return nullptr;
    }
    // The count travels with the position, so the new iterator continues to the end of the
    // directory from there.
    auto* it = new (std::nothrow) zip_iterator(zipId->Entry(), zipId->Left());
    if (it == nullptr) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return nullptr;
    }
    SetError(Common::NoError());
    return it;
}

// Walks from the first entry, so the first of several matching names wins and the cost grows with
// the number of entries. A name that is not found leaves the iterator's end-of-file error in the
// directory.
i_dir::iterator* zip_file_impl::GetIterator(const wchar_t* name)
{
    if (name == nullptr) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNotFound));
        return nullptr;
    }
    file_ptr<iterator> it(GetIterator());
    if (it == nullptr)
        return nullptr;
    // The overload without arguments creates nothing but zip_iterator objects, which makes the
    // unchecked cast valid.
    auto* zipIt = static_cast<zip_iterator*>(it.get());
    while (!zipIt->has_error()) {
        if (SameName(name, std::wstring(zipIt->GetName())))
            return it.release();
        zipIt->Next();
    }
    SetError(zipIt->TakeError());
    return nullptr;
}

i_dir::iterator* zip_file_impl::GetIterator()
{
    if (state_->central == nullptr) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorCorrupted));
        return nullptr;
    }
    // There is at least one entry here, because opening refuses a count of 0; the iterator reads
    // its first name at once.
    auto* it = new (std::nothrow) zip_iterator(state_->central.get(), state_->entryCount);
    if (it == nullptr) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return nullptr;
    }
    SetError(Common::NoError());
    return it;
}

i_dir::iterator* zip_file_impl::GetSelfIterator()
{
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
    return nullptr;
}

// Tests equality only: 1 means different or not from this kind of directory, and gives no order to
// sort by.
int32_t zip_file_impl::CompareEntries(const file_identifier* a, const file_identifier* b)
{
    const auto* za = dynamic_cast<const zip_identifier*>(a);
    const auto* zb = dynamic_cast<const zip_identifier*>(b);
    if (za == nullptr || zb == nullptr)
        return 1;
    return za->Entry() == zb->Entry() && za->Left() == zb->Left() ? 0 : 1;
}

}  // namespace

// Takes ownership of the archive in every case. Failure gives null and the detailed error is
// discarded with the object; on success the caller owns the directory.
si_dir* open_zip_dir(file_ptr<ri_file> archive)
{
    auto* dir = new (std::nothrow) zip_file_impl(std::move(archive));
    if (dir == nullptr)
        return nullptr;  // the archive is deleted with the argument
    if (dir->has_error()) {
        delete dir;
        return nullptr;
    }
    return dir;
}
