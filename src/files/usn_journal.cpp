// The change journal and the file records of a volume, read with the
// journal's device controls on a handle to the volume itself.
#include "files/winnt_dir_commands.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "files/file_error.h"
#include "foundation/unique_handle.h"

namespace {

inline constexpr Common::FieldType kFunctionTypes[] = {Common::FieldType::Narrow};
// Errors of the volume readers name the call; they carry no path.
inline constexpr Common::FieldSet kFunctionFields{"function,$module", kFunctionTypes, 1};

constexpr size_t kAnswerRecords = 32768;
constexpr size_t kEnumAnswer = 4096;
// Byte offsets within a version 2 USN_RECORD, which has 64-bit file references; the fixed part
// ends at 60, where the name can begin.
constexpr size_t kRecordLengthOffset = 0;
constexpr size_t kUsnOffset = 24;
constexpr size_t kReferenceOffset = 8;
constexpr size_t kParentOffset = 16;
constexpr size_t kNameLengthOffset = 56;
constexpr size_t kNameOffsetOffset = 58;
constexpr size_t kRecordHeader = 60;

Common::Error JournalCallError(const Common::ErrorLocation& location, uint32_t code, const char* function)
{
    // Taken first, because building the error may itself change the last error; for the same
    // reason callers must come here straight after the failed call.
    const DWORD windowsError = ::GetLastError();
    Common::Error error = Common::MakeError(location, code, file_error_text(code), kFunctionFields, function);
    error.AddWindowsError(static_cast<int32_t>(windowsError));
    return error;
}

uint32_t Read32(const uint8_t* at)
{
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

uint16_t Read16(const uint8_t* at)
{
    uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

uint64_t Read64(const uint8_t* at)
{
    uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// A record's name; false when its name lies outside `length` bytes.
bool NameOf(const uint8_t* record, size_t length, std::wstring& name)
{
    // The caller must vouch for kRecordHeader readable bytes, since both fields are read before
    // any check. A name at offset 60 with 10 bytes needs a length of at least 70; a name of 0
    // bytes is accepted and gives an empty string. On false `name` is left unchanged.
    const size_t nameLength = Read16(record + kNameLengthOffset);
    const size_t nameOffset = Read16(record + kNameOffsetOffset);
    if (nameOffset < kRecordHeader || nameOffset + nameLength > length || nameLength % 2 != 0)
        return false;
    name.clear();
    for (size_t i = 0; i < nameLength; i += 2)
        name.push_back(static_cast<wchar_t>(Read16(record + nameOffset + i)));
    return true;
}

// The open volume of a volume root.
class UsnFile {
public:
    explicit UsnFile(const std::wstring& volumeRoot)
    {
        wchar_t name[MAX_PATH] = {};
        if (!::GetVolumeNameForVolumeMountPointW(volumeRoot.c_str(), name, MAX_PATH))
            throw JournalCallError(COMMON_LOCATION, kFileErrorOpen, "GetVolumeNameForVolumeMountPointW");
        std::wstring device(name);
        if (!device.empty() && device.back() == L'\\')
            device.pop_back();
        handle_.Reset(::CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
        if (!handle_)
            throw JournalCallError(COMMON_LOCATION, kFileErrorOpen, "CreateFileW");
    }
    UsnFile(const UsnFile&) = delete;
    UsnFile& operator=(const UsnFile&) = delete;

protected:
    Common::UniqueFileHandle handle_;
};

class UsnJournalReaderImpl : public UsnJournalReader {
public:
    // A start of 0 means the oldest position still usable. With FirstUsn 4096 and LowestValidUsn
    // 0, start 0 becomes 4096, while start 1000 throws because those records are gone.
    UsnJournalReaderImpl(HANDLE volume, const USN_JOURNAL_DATA& data, int64_t start) : volume_(volume)
    {
        const int64_t minimum = std::max<int64_t>(data.FirstUsn, data.LowestValidUsn);
        if (start == 0)
            start = minimum;
        else if (start < minimum)
            throw make_file_error(COMMON_LOCATION, kFileErrorUsnNoData);
        std::memset(&request_, 0, sizeof request_);
        request_.StartUsn = start;
        request_.ReasonMask = 0xFFFFFFFFu;
        // Ties the reads to the journal that was queried: if it is deleted and created anew, the
        // ID differs and Windows refuses the read instead of returning unrelated records.
        request_.UsnJournalID = data.UsnJournalID;
    }
    UsnJournalReaderImpl(const UsnJournalReaderImpl&) = delete;
    UsnJournalReaderImpl& operator=(const UsnJournalReaderImpl&) = delete;

    // Hands out the records of one answer one after another and asks for the next answer when they
    // are used up. The pointer leads into buffer_ and holds only until a later call refills it.
    // Null means no more records at present; another call asks the journal again from the same
    // place.
    const usn_record* Read() override
    {
        if (remaining_ == 0) {
            DWORD returned = 0;
            if (!::DeviceIoControl(volume_, FSCTL_READ_USN_JOURNAL, &request_, sizeof request_, buffer_,
                                   sizeof buffer_, &returned, nullptr))
                throw JournalCallError(COMMON_LOCATION, kFileErrorRead, "DeviceIoControl(FSCTL_READ_USN_JOURNAL)");
            if (returned < sizeof(USN))
                throw make_file_error(COMMON_LOCATION, kFileErrorUsnEntryNotFound);
            const int64_t oldStart = request_.StartUsn;
            const auto next = static_cast<int64_t>(Read64(buffer_));
            remaining_ = returned - static_cast<DWORD>(sizeof(USN));
            current_ = buffer_ + sizeof(USN);
            // Each answer must begin where the last one ended: anything else
            // means records were lost in between.
            const bool continues = remaining_ == 0
                                       ? oldStart == next
                                       : remaining_ >= kRecordHeader &&
                                             static_cast<int64_t>(Read64(current_ + kUsnOffset)) == oldStart;
            // The request moves on even if records were lost: with StartUsn 4096 and a first
            // record at 8192 this answer is dropped, and the next Read goes on behind it.
            request_.StartUsn = next;
            if (!continues) {
                remaining_ = 0;
                throw make_file_error(COMMON_LOCATION, kFileErrorUsnEntryNotFound);
            }
        }
        if (remaining_ == 0)
            return nullptr;
        const uint32_t length = Read32(current_ + kRecordLengthOffset);
        // A record that claims more than the answer holds is not handed out.
        if (length < kRecordHeader || length > remaining_) {
            // A length of 0 would hand out the same record for ever, so the rest of the answer is
            // given up.
            remaining_ = 0;
            throw make_file_error(COMMON_LOCATION, kFileErrorCorrupted);
        }
        const auto* record = reinterpret_cast<const usn_record*>(current_);
        current_ += length;
        remaining_ -= length;
        return record;
    }

private:
    // Borrowed from the UsnJournalImpl that made the reader, which must therefore live longer.
    HANDLE volume_;
    READ_USN_JOURNAL_DATA request_{};
    // An answer is an 8-byte USN, where the next read starts, followed by the records; the
    // alignment lets Read hand them out as usn_record in place.
    alignas(8) uint8_t buffer_[sizeof(USN) + kAnswerRecords];
    DWORD remaining_ = 0;
    const uint8_t* current_ = nullptr;
};

// data_ is filled once, when the journal is opened; GetJournalData and new readers work from that
// state, not from the journal's current one.
class UsnJournalImpl : public UsnJournal, private UsnFile {
public:
    explicit UsnJournalImpl(const std::wstring& volumeRoot) : UsnFile(volumeRoot)
    {
        DWORD returned = 0;
        if (!::DeviceIoControl(handle_.Get(), FSCTL_QUERY_USN_JOURNAL, nullptr, 0, &data_, sizeof data_, &returned,
                               nullptr))
            throw JournalCallError(COMMON_LOCATION, kFileErrorRead, "DeviceIoControl(FSCTL_QUERY_USN_JOURNAL)");
    }

    const USN_JOURNAL_DATA* GetJournalData() override { return &data_; }

    Common::Error CreateReader(int64_t start, std::unique_ptr<UsnJournalReader>& reader) override
    {
        try {
            reader = std::make_unique<UsnJournalReaderImpl>(handle_.Get(), data_, start);
        } catch (const Common::Error& error) {
            return error;
        } catch (const std::bad_alloc&) {
            return make_file_error(COMMON_LOCATION, kFileErrorNoMemory);
        }
        return Common::Error();
    }

private:
    USN_JOURNAL_DATA data_{};
};

class FileRecordInfoReaderImpl : public FileRecordInfoReader, private UsnFile {
public:
    explicit FileRecordInfoReaderImpl(const std::wstring& volumeRoot) : UsnFile(volumeRoot) {}

    Common::Error GetFileRecordInfo(uint64_t number, FileRecordInfo& info) override
    {
        MFT_ENUM_DATA request{};
        request.StartFileReferenceNumber = number;
        request.LowUsn = 0;
        request.HighUsn = 0x7FFFFFFFFFFFFFFFLL;
        alignas(8) uint8_t answer[kEnumAnswer];
        DWORD returned = 0;
        if (!::DeviceIoControl(handle_.Get(), FSCTL_ENUM_USN_DATA, &request, sizeof request, answer, sizeof answer,
                               &returned, nullptr)) {
            // No file at or after the number: the number names none.
            if (::GetLastError() == ERROR_HANDLE_EOF)
                return make_file_error(COMMON_LOCATION, kFileErrorUsnEntryNotFound);
            return JournalCallError(COMMON_LOCATION, kFileErrorRead, "DeviceIoControl(FSCTL_ENUM_USN_DATA)");
        }
        const uint8_t* record = answer + sizeof(uint64_t);
        const size_t available = returned > sizeof(uint64_t) ? returned - sizeof(uint64_t) : 0;
        // The call answers with the first record at or after the number, so asking for 50 may
        // bring 57; only an exact match of all 64 bits counts.
        if (available < kRecordHeader || Read64(record + kReferenceOffset) != number)
            return make_file_error(COMMON_LOCATION, kFileErrorUsnEntryNotFound);
        // Cut to the bytes returned, so that NameOf cannot read past the answer.
        const size_t length = std::min<size_t>(Read32(record + kRecordLengthOffset), available);
        FileRecordInfo found;
        found.parent = Read64(record + kParentOffset);
        if (!NameOf(record, length, found.name))
            return make_file_error(COMMON_LOCATION, kFileErrorCorrupted);
        info = std::move(found);
        return Common::Error();
    }
};

}  // namespace

std::wstring usn_record_name(const usn_record* record)
{
    std::wstring name;
    if (record != nullptr) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(record);
        // Bounded by the length the record itself states, so it needs a record as Read hands it
        // out. A null record or a misplaced name gives an empty string.
        NameOf(bytes, Read32(bytes + kRecordLengthOffset), name);
    }
    return name;
}

std::unique_ptr<UsnJournal> open_usn_journal(const std::wstring& volume_root)
{
    // Throws Common::Error when the volume or its journal cannot be opened, unlike CreateReader,
    // which returns the error.
    return std::make_unique<UsnJournalImpl>(volume_root);
}

std::unique_ptr<FileRecordInfoReader> open_file_record_reader(const std::wstring& volume_root)
{
    return std::make_unique<FileRecordInfoReaderImpl>(volume_root);
}
