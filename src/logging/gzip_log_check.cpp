// The check of an existing gzip-chunk log when the writer opens it.
//
// It looks at the members in the last 128 KiB of the file (further back when
// that part holds no member header), inflates each one by itself and tests
// its CRC-32 and length. Members that pass stay as they are. From the first
// member that fails on, the file is cut off: the text that could still be
// inflated from there to the end is written back into the log between two
// marker lines, and unless the tail was simply cut short (the writer stopped
// in the middle of a member) the original bytes of that tail are also copied
// to a file beside the log first, so nothing that could not be verified is
// destroyed. Members of any size are verified.
#include "gzip_chunk_writer.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "file_report.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "logging/file_io.h"
#include "logging/self_diagnostics.h"

namespace {

using Logging::Detail::FileReportScope;

// The part of the file searched for member headers at first.
constexpr int64_t kWindow = 0x20000;
constexpr unsigned kBlock = 0x10000;
constexpr size_t kHeaderSize = 10;
constexpr size_t kTrailerSize = 8;
// The smallest whole member: header, an empty deflate block, trailer.
constexpr int64_t kSmallestMember = 19;

constexpr const char* kRestoredBegin = "\n------ begin of restored log ------\n";
constexpr const char* kRestoredEnd = "\n------ end of restored log ------\n";

// The member header the writer produces: ID1 ID2, deflate, no flags, and no
// extra flags at byte 8. The time and the system byte are not looked at.
bool IsHeader(const unsigned char* p)
{
    return p[0] == 0x1F && p[1] == 0x8B && p[2] == 8 && p[3] == 0 && p[8] == 0;
}

uint32_t LittleEndian(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Reads up to `count` bytes at `offset`; false on a failed seek or read.
bool ReadAt(int fd, int64_t offset, size_t count, std::vector<unsigned char>& out)
{
    out.resize(count);
    if (_lseeki64(fd, offset, SEEK_SET) != offset)
        return false;
    size_t got = 0;
    while (got < count) {
        const unsigned part = static_cast<unsigned>(std::min<size_t>(count - got, kBlock));
        const int n = _read(fd, out.data() + got, part);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return true;
}

enum class MemberState {
    Valid,       // CRC-32 and length match
    BadLength,   // complete, but ISIZE differs from the inflated length
    BadCrc,      // complete, but the CRC-32 differs
    Cut,         // the file ends inside the member
    DataError,   // the compressed data cannot be inflated past some point
    ReadError,
};

struct Member {
    MemberState state = MemberState::ReadError;
    int64_t end = 0;       // just after the trailer; where reading stopped otherwise
    uint64_t length = 0;   // bytes inflated
    uint32_t footerLength = 0;
    std::string text;      // the inflated text, when asked for
};

// Inflates the member whose header is at `offset`, reading up to `size`.
Member InflateMember(int fd, int64_t offset, int64_t size, bool keepText)
{
    Member member;
    z_stream stream = {};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return member;
    std::vector<unsigned char> input;
    std::vector<unsigned char> output(kBlock);
    int64_t next = offset + static_cast<int64_t>(kHeaderSize);
    uint32_t crc = crc32(0L, Z_NULL, 0);
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            if (next >= size) {
                member.state = MemberState::Cut;
                member.end = size;
                break;
            }
            if (!ReadAt(fd, next, static_cast<size_t>(std::min<int64_t>(size - next, kBlock)), input) ||
                input.empty()) {
                member.state = MemberState::ReadError;
                break;
            }
            next += static_cast<int64_t>(input.size());
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(input.size());
        }
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
        rc = inflate(&stream, Z_NO_FLUSH);
        const size_t produced = output.size() - stream.avail_out;
        if (produced > 0) {
            crc = crc32(crc, output.data(), static_cast<uInt>(produced));
            member.length += produced;
            if (keepText)
                member.text.append(reinterpret_cast<const char*>(output.data()), produced);
        }
        if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
            member.state = rc == Z_MEM_ERROR ? MemberState::ReadError : MemberState::DataError;
            member.end = next - static_cast<int64_t>(stream.avail_in);
            break;
        }
    }
    if (rc == Z_STREAM_END) {
        // The trailer follows the compressed data at once.
        const int64_t trailer = next - static_cast<int64_t>(stream.avail_in);
        std::vector<unsigned char> footer;
        if (trailer + static_cast<int64_t>(kTrailerSize) > size) {
            member.state = MemberState::Cut;
            member.end = size;
        } else if (!ReadAt(fd, trailer, kTrailerSize, footer) || footer.size() != kTrailerSize) {
            member.state = MemberState::ReadError;
        } else {
            member.end = trailer + static_cast<int64_t>(kTrailerSize);
            member.footerLength = LittleEndian(footer.data() + 4);
            if (member.footerLength != static_cast<uint32_t>(member.length))
                member.state = MemberState::BadLength;
            else if (LittleEndian(footer.data()) != crc)
                member.state = MemberState::BadCrc;
            else
                member.state = MemberState::Valid;
        }
    }
    inflateEnd(&stream);
    return member;
}

// The offset of the first member header in the last part of the file that
// holds one; -1 when the file holds none, -2 when it cannot be read.
int64_t FindTailStart(int fd, int64_t size)
{
    std::vector<unsigned char> bytes;
    for (int64_t windowEnd = size; windowEnd > 0;) {
        const int64_t windowStart = std::max<int64_t>(0, windowEnd - kWindow);
        // Reach a few bytes past the window so that a header across its end
        // is seen whole.
        const int64_t readEnd = std::min<int64_t>(size, windowEnd + 9);
        if (!ReadAt(fd, windowStart, static_cast<size_t>(readEnd - windowStart), bytes))
            return -2;
        for (size_t p = 0; p + 9 <= bytes.size() && static_cast<int64_t>(p) + windowStart < windowEnd; ++p) {
            if (IsHeader(bytes.data() + p))
                return windowStart + static_cast<int64_t>(p);
        }
        windowEnd = windowStart;
    }
    return -1;
}

// The offset of the next member header after `from`, or `size`.
int64_t NextHeader(int fd, int64_t from, int64_t size)
{
    std::vector<unsigned char> bytes;
    for (int64_t start = from; start + 9 <= size; start += kWindow) {
        const int64_t readEnd = std::min<int64_t>(size, start + kWindow + 9);
        if (!ReadAt(fd, start, static_cast<size_t>(readEnd - start), bytes))
            return size;
        for (size_t p = 0; p + 9 <= bytes.size() && p < static_cast<size_t>(kWindow); ++p) {
            if (IsHeader(bytes.data() + p))
                return start + static_cast<int64_t>(p);
        }
    }
    return size;
}

}  // namespace

std::string Logging::GzWriter::KeepAside(int64_t from, int64_t to)
{
    std::string base;
    GetFileName(base, 0, true);
    base += ".damaged";
    int out = -1;
    std::string name;
    for (int n = 0; n < 1000 && out == -1; ++n) {
        name = n == 0 ? base : base + "." + std::to_string(n);
        out = FileIo::OpenChecked(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (out == -1 && errno != EEXIST)
            break;
    }
    if (out == -1) {
        if (FileReportScope scope; scope.Active())
            ReportPanic("gzWriter(%s): unable to keep damaged bytes in %s: %s", fileName_.c_str(), name.c_str(),
                        std::strerror(errno));
        return std::string();
    }
    std::vector<unsigned char> block;
    bool ok = true;
    for (int64_t at = from; at < to && ok;) {
        const size_t part = static_cast<size_t>(std::min<int64_t>(to - at, kBlock));
        ok = ReadAt(fd_, at, part, block) && block.size() == part;
        for (size_t done = 0; ok && done < block.size();) {
            const int n = _write(out, block.data() + done, static_cast<unsigned>(block.size() - done));
            ok = n > 0;
            if (ok)
                done += static_cast<size_t>(n);
        }
        at += static_cast<int64_t>(part);
    }
    const int error = errno;
    if (_close(out) != 0)
        ok = false;
    if (!ok) {
        _wunlink(Common::FromUtf8String(name).c_str());
        if (FileReportScope scope; scope.Active())
            ReportPanic("gzWriter(%s): unable to keep damaged bytes in %s: %s", fileName_.c_str(), name.c_str(),
                        std::strerror(error));
        return std::string();
    }
    return name;
}

int Logging::GzWriter::CheckIntegrity()
{
    if (fd_ == -1) {
        Common::AssertionFailed("Handle != -1", "logging/static/gz_integrity", 14);
        return 1;
    }
    if (member_.IsOpen()) {
        Common::AssertionFailed("!GZFile", "logging/static/gz_integrity", 15);
        return 1;
    }
    const int64_t size = FileSize();
    if (size < 0) {
        // Nothing can be checked and nothing is changed; the next Flush tries
        // to open the file again.
        CloseFile();
        return 1;
    }
    TraceDirect("gzWriter(%s): Verifying size=%u", fileName_.c_str(), static_cast<unsigned>(size));
    owner_.WriteDiagnosticLine("@@ size of file %08X", static_cast<unsigned>(size));
    if (size == 0)
        return BeginMember(-1);
    if (size < kSmallestMember)
        TraceDirect("gzWriter(%s): size is too small", fileName_.c_str());

    const int64_t start = FindTailStart(fd_, size);
    if (start == -2) {
        TraceDirect("gzWriter(%s): can't read tail of log - %s", fileName_.c_str(), std::strerror(errno));
        CloseFile();
        return 1;
    }
    bool damaged = false;
    bool keepBytes = false;       // the damaged tail is more than a member cut short
    int64_t cut = 0;              // everything before stays
    int64_t lastOffset = 0;       // the last intact member with text
    uint64_t lastLength = 0;
    std::string restored;
    if (start < 0) {
        // Not one member header anywhere: nothing here can be verified.
        damaged = true;
        keepBytes = true;
    } else {
        owner_.WriteDiagnosticLine("@@ verifying chunks in last %08X bytes", static_cast<unsigned>(size - start));
        cut = start;
        for (int64_t pos = start; pos < size;) {
            owner_.WriteDiagnosticLine("@@ analyzing chunk at %08X", static_cast<unsigned>(pos));
            std::vector<unsigned char> header;
            if (!ReadAt(fd_, pos, 9, header)) {
                TraceDirect("gzWriter(%s): _lseek error %i", fileName_.c_str(), errno);
                CloseFile();
                return 1;
            }
            if (header.size() < 9 || !IsHeader(header.data())) {
                // Bytes that belong to no member.
                damaged = true;
                keepBytes = true;
                pos = NextHeader(fd_, pos + 1, size);
                continue;
            }
            Member member = InflateMember(fd_, pos, size, damaged);
            owner_.WriteDiagnosticLine("@@ InflateLastChunk returned %li", static_cast<long>(member.length));
            switch (member.state) {
            case MemberState::ReadError:
                TraceDirect("gzWriter(%s): can't read tail of log - %s", fileName_.c_str(), std::strerror(errno));
                CloseFile();
                return 1;
            case MemberState::Valid:
                if (member.length == 0) {
                    owner_.WriteDiagnosticLine("@@ drop empty chunk");
                } else {
                    owner_.WriteDiagnosticLine("@@ chunk is valid");
                    if (!damaged) {
                        cut = member.end;
                        lastOffset = pos;
                        lastLength = member.length;
                    }
                }
                restored += member.text;
                pos = member.end;
                break;
            case MemberState::BadLength:
            case MemberState::BadCrc:
                if (member.state == MemberState::BadLength)
                    owner_.WriteDiagnosticLine("@@ length is not equal to specified in footer: %li",
                                               static_cast<long>(member.footerLength));
                else
                    owner_.WriteDiagnosticLine("@@ crc32 mismatch");
                if (!damaged)
                    member = InflateMember(fd_, pos, size, true);
                damaged = true;
                keepBytes = true;
                restored += member.text;
                pos = member.end;
                break;
            case MemberState::Cut:
                if (!damaged)
                    member = InflateMember(fd_, pos, size, true);
                damaged = true;
                restored += member.text;
                pos = size;
                break;
            case MemberState::DataError:
                if (!damaged)
                    member = InflateMember(fd_, pos, size, true);
                damaged = true;
                keepBytes = true;
                restored += member.text;
                pos = NextHeader(fd_, std::max(pos + 1, member.end), size);
                break;
            }
        }
    }

    if (!damaged) {
        TraceDirect("gzWriter(%s): last chunk is correct. offset=%li length=%u %s", fileName_.c_str(),
                    static_cast<long>(lastOffset), static_cast<unsigned>(lastLength),
                    cut < size ? "(will be dropped)" : "");
        if (cut < size) {
            // Only empty members follow the last one with text.
            owner_.WriteDiagnosticLine("@@ truncate file to size %08X", static_cast<unsigned>(cut));
            if (!Truncate(cut))
                return BeginMember(-1);  // empty members do no harm
        }
        return BeginMember(-1);
    }

    std::string keptIn;
    if (keepBytes) {
        keptIn = KeepAside(cut, size);
        if (keptIn.empty()) {
            // The damaged bytes stay where they are rather than be lost; the
            // file is not written until they can be kept.
            CloseFile();
            return 1;
        }
        TraceDirect("gzWriter(%s): %lld bytes that could not be verified are kept in %s", fileName_.c_str(),
                    static_cast<long long>(size - cut), keptIn.c_str());
    }
    owner_.WriteDiagnosticLine("@@ truncate file to size %08X", static_cast<unsigned>(cut));
    if (!Truncate(cut)) {
        CloseFile();
        return 1;
    }
    const int rc = BeginMember(cut);
    if (rc != 0)
        return rc;
    std::string block;
    if (!restored.empty()) {
        TraceDirect("gzWriter(%s): restored %u bytes of damaged chunk", fileName_.c_str(),
                    static_cast<unsigned>(restored.size()));
        block = kRestoredBegin + restored + kRestoredEnd;
    }
    if (!keptIn.empty()) {
        block += "\n------ ";
        block += std::to_string(size - cut);
        block += " bytes that could not be verified are kept in ";
        block += keptIn;
        block += " ------\n";
    }
    WriteIntoMember(block);
    return 0;
}
