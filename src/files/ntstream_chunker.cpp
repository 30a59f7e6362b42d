// The backup-stream chunker: reads the BackupRead stream of a file stream by
// stream and passes headers, names and data on to a chunk sink, or reads past
// the streams that have no sink, resuming exactly after the bytes that an
// earlier attempt delivered.
#include "nt_backup_support.h"

#include <algorithm>
#include <memory>

#include "foundation/safe_assert.h"

namespace {

// A stream header as BackupRead delivers it: a 4-byte id, 4 bytes of attributes, an 8-byte size
// and a 4-byte name size, together 20 bytes. sizeof(WIN32_STREAM_ID) is larger because it also
// counts the start of the name.
constexpr uint32_t kHeaderSize = 20;
constexpr uint32_t kBlockSize = 65536;
constexpr uint32_t kStackName = 1024;
constexpr uint32_t kBackupData = 1;
constexpr uint32_t kBackupSparseBlock = 9;

uint32_t Get32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

uint64_t Get64(const uint8_t* at)
{
    return static_cast<uint64_t>(Get32(at)) | static_cast<uint64_t>(Get32(at + 4)) << 32;
}

Common::Error Failure(const Common::ErrorLocation& location, uint32_t code, file_object* object)
{
    Common::Error error = make_file_error(location, code);
    if (object != nullptr && object->has_error())
        error.SetCause(object->TakeError());
    return error;
}

struct BufferDeleter {
    void operator()(raw_data* buffer) const noexcept { delete buffer; }
};
using BufferPtr = std::unique_ptr<raw_data, BufferDeleter>;

// Walks the stream from its first byte, which is where `stream` must stand. pos_ is the place in
// the source, resume_ the place where sending starts. delivered_ begins at resume_ and only grows,
// so a run that fails before it gets that far still reports the old offset. The pointers are
// borrowed and must outlive the object.
class Chunker {
public:
    Chunker(NTBackupStream* stream, ChunkNTBackupStreamCallback* callback, uint64_t resume)
        : stream_(stream), callback_(callback), resume_(resume), delivered_(resume)
    {
    }

    Common::Error Run(file_backup_stream* dataTarget, file_backup_stream* otherTarget);
    uint64_t Delivered() const noexcept { return delivered_; }

private:
    // Reads the next header; false at the clean end of the stream.
    Common::Error ReadHeader(uint8_t* header, bool& more);
    // Reads `count` bytes and forgets them, through a bounded buffer (a name
    // may claim any size up to 4 GiB).
    Common::Error Drop(uint64_t count);
    Common::Error Skip(uint64_t count);
    Common::Error Send(file_backup_stream* target, const uint8_t* bytes, uint32_t count);
    Common::Error PassOn(file_backup_stream* target, const uint8_t* header, uint64_t start, uint32_t nameBytes,
                         uint64_t total);
    // pos_ is still below delivered_ while the run passes the bytes of an earlier attempt; max
    // keeps the offset from moving back.
    void Done() noexcept { delivered_ = std::max(delivered_, pos_); }

    NTBackupStream* stream_;
    ChunkNTBackupStreamCallback* callback_;
    uint64_t resume_;
    uint64_t delivered_;
    uint64_t pos_ = 0;
};

Common::Error Chunker::ReadHeader(uint8_t* header, bool& more)
{
    // A read may bring fewer bytes than asked, so the header is gathered until it is whole or a
    // read brings none. With 0 bytes the stream has ended cleanly; with 1 to 19 it was cut inside
    // a header and counts as corrupted.
    uint32_t got = 0;
    for (;;) {
        uint32_t n = 0;
        stream_->Read(header + got, kHeaderSize - got, &n);
        if (stream_->has_error())
            return Failure(COMMON_LOCATION, kFileErrorRead, stream_);
        got += n;
        if (n == 0 || got == kHeaderSize)
            break;
    }
    more = got != 0;
    if (got != 0 && got != kHeaderSize)
        return make_file_error(COMMON_LOCATION, kFileErrorCorrupted);
    pos_ += got;
    return {};
}

Common::Error Chunker::Drop(uint64_t count)
{
    uint8_t small[kStackName];
    std::unique_ptr<uint8_t[]> large;
    uint8_t* buffer = small;
    uint32_t capacity = kStackName;
    // Counts up to 1024 bytes use the stack; a larger one gets a heap buffer of at most 64 KiB, so
    // 200000 bytes are read in three blocks of 65536 and one of 3392.
    if (count > kStackName) {
        capacity = static_cast<uint32_t>(std::min<uint64_t>(count, kBlockSize));
        large.reset(new (std::nothrow) uint8_t[capacity]);
        if (!large)
            return make_file_error(COMMON_LOCATION, kFileErrorNoMemory);
        buffer = large.get();
    }
    while (count != 0) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, capacity));
        stream_->Read(buffer, n);
        if (stream_->has_error())
            return Failure(COMMON_LOCATION, kFileErrorRead, stream_);
        count -= n;
        pos_ += n;
    }
    return {};
}

Common::Error Chunker::Skip(uint64_t count)
{
    if (count == 0)
        return {};
    const uint64_t before = stream_->Position();
    const uint64_t after = stream_->SeekRel(static_cast<int64_t>(count));
    if (stream_->has_error())
        return Failure(COMMON_LOCATION, kFileErrorSeek, stream_);
    // A seek may stop early without an error, so the distance really moved is compared with the
    // one asked for; otherwise pos_ would run ahead of the source and the next header would be
    // read from the wrong place.
    if (after - before != count)
        return make_file_error(COMMON_LOCATION, kFileErrorSeek);
    pos_ += count;
    return {};
}

Common::Error Chunker::Send(file_backup_stream* target, const uint8_t* bytes, uint32_t count)
{
    BufferPtr buffer(target->CreateWithCopy(count, bytes));
    if (!buffer || target->has_error())
        return Failure(COMMON_LOCATION, kFileErrorNoMemory, target);
    buffer->length = count;
    target->Write(buffer.release());
    if (target->has_error())
        return Failure(COMMON_LOCATION, kFileErrorWrite, target);
    if (callback_ != nullptr && !callback_->Progress(count))
        return make_file_error(COMMON_LOCATION, kFileErrorCanceled);
    return {};
}

Common::Error Chunker::PassOn(file_backup_stream* target, const uint8_t* header, uint64_t start, uint32_t nameBytes,
                              uint64_t total)
{
    // The header, or what of it lies beyond the bytes already delivered.
    if (pos_ > resume_) {
        // With start 90 and resume_ 100 the header spans 90 to 110, so its first 10 bytes are left
        // out and the other 10 are sent. A header that starts at or after resume_ goes out whole.
        const auto skip = static_cast<uint32_t>(resume_ > start ? resume_ - start : 0);
        if (Common::Error error = Send(target, header + skip, kHeaderSize - skip))
            return error;
        Done();
    }
    uint64_t remaining = total;
    // Bytes an earlier attempt delivered: the name (with a sparse block's
    // offset) is read and dropped up to the resume offset exactly, the data
    // is skipped.
    const uint64_t nameEnd = pos_ + nameBytes;
    while (remaining != 0 && pos_ < resume_) {
        const uint64_t n = std::min(resume_ - pos_, remaining);
        if (pos_ < nameEnd) {
            // Drop stops at the end of the name so that the rest can be skipped. With pos_ 20, 8
            // name bytes and resume_ 1000, the loop drops 8 bytes, skips 972 and leaves pos_ at
            // exactly 1000.
            const uint64_t k = std::min(n, nameEnd - pos_);
            if (Common::Error error = Drop(k))
                return error;
            remaining -= k;
        } else {
            if (Common::Error error = Skip(n))
                return error;
            remaining -= n;
        }
    }
    while (remaining != 0) {
        BufferPtr buffer(target->Create(kBlockSize));
        if (!buffer || target->has_error())
            return Failure(COMMON_LOCATION, kFileErrorNoMemory, target);
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(buffer->length, remaining));
        stream_->Read(buffer->data + buffer->offset, n);
        if (stream_->has_error())
            return Failure(COMMON_LOCATION, kFileErrorRead, stream_);
        buffer->length = n;
        target->Write(buffer.release());
        if (target->has_error())
            return Failure(COMMON_LOCATION, kFileErrorWrite, target);
        remaining -= n;
        pos_ += n;
        // The block is counted before Progress may cancel, since the target already has it and a
        // resumed run must not send it twice.
        Done();
        if (callback_ != nullptr && !callback_->Progress(n))
            return make_file_error(COMMON_LOCATION, kFileErrorCanceled);
    }
    return {};
}

Common::Error Chunker::Run(file_backup_stream* dataTarget, file_backup_stream* otherTarget)
{
    for (;;) {
        uint8_t header[kHeaderSize];
        bool more = false;
        const uint64_t start = pos_;
        if (Common::Error error = ReadHeader(header, more))
            return error;
        if (!more)
            return {};
        const uint32_t id = Get32(header);
        const uint64_t size = Get64(header + 8);
        const uint32_t nameSize = Get32(header + 16);
        if (!(id >= kBackupData && id <= kBackupSparseBlock))
            Common::AssertionFailed("header.StreamId >= BACKUP_DATA && header.StreamId <= BACKUP_SPARSE_BLOCK",
                                    __FILE__, __LINE__);
        const bool sparse = id == kBackupSparseBlock;
        // A sparse block's data starts with its 8-byte offset.
        if (sparse && size < 8)
            return make_file_error(COMMON_LOCATION, kFileErrorCorrupted);
        // The 8 offset bytes belong to size but are treated like a name, read and not skipped. A
        // sparse block without a name and with size 4104 has nameBytes 8 and 4096 bytes of data
        // after it.
        const uint32_t nameBytes = nameSize + (sparse ? 8u : 0u);
        file_backup_stream* target = (id == kBackupData || sparse) ? dataTarget : otherTarget;
        if (target != nullptr) {
            // nameSize + size is formed in 64 bits and must not wrap round, or PassOn would stop
            // too early.
            if (size > UINT64_MAX - nameSize)
                return make_file_error(COMMON_LOCATION, kFileErrorCorrupted);
            if (Common::Error error = PassOn(target, header, start, nameBytes, nameSize + size))
                return error;
            continue;
        }
        // Without a target the stream is only passed over, with no Progress call; Done still
        // counts it, so a later run resumes behind it.
        if (Common::Error error = Drop(static_cast<uint64_t>(nameSize) + (sparse ? 8 : 0)))
            return error;
        if (Common::Error error = Skip(size - (sparse ? 8 : 0)))
            return error;
        Done();
    }
}

}  // namespace

Common::Error ChunkNTBackupStream(file_backup_stream* data_target, file_backup_stream* other_target,
                                  NTBackupStream* stream, ChunkNTBackupStreamCallback* callback, uint64_t resume,
                                  uint64_t* delivered)
{
    Chunker chunker(stream, callback, resume);
    Common::Error error = chunker.Run(data_target, other_target);
    // Written on failure as well, because that is when the caller needs the offset for the next
    // attempt.
    if (delivered != nullptr)
        *delivered = chunker.Delivered();
    if (!error)
        return {};
    return make_file_error(COMMON_LOCATION, kFileErrorRead).SetCause(error);
}

Common::Error ChunkNTBackupStream(file_backup_stream* target, NTBackupStream* stream, uint32_t flags,
                                  ChunkNTBackupStreamCallback* callback, uint64_t resume, uint64_t* delivered)
{
    // A null target makes Run pass over that kind of stream; sparse blocks go with the data
    // streams. With both flags set nothing is sent and the stream is just read to its end.
    return ChunkNTBackupStream((flags & kBackupNoDataStreams) != 0 ? nullptr : target,
                               (flags & kBackupOnlyDataStreams) != 0 ? nullptr : target, stream, callback, resume,
                               delivered);
}
