// The text form of an error chain, system messages, the flat byte form in
// which a chain crosses threads and streams, and interned location texts.
#include "foundation/error.h"

#include <windows.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <exception>
#include <new>
#include <string_view>
#include <vector>

#include "dynamic_buffer.h"
#include "error_impl.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/unique_handle.h"

namespace Common {
namespace {

constexpr uint8_t kSerialVersion = 1;
// Code and location identifier open every serialised record.
constexpr uint32_t kRecordPrefix = 12;
// Room that the first block always has, so that the out-of-memory record
// fits even when nothing else does.
constexpr uint32_t kInitialCapacity = 256;

constexpr char kFileEntry[] = "$file";
constexpr char kFunctionEntry[] = "$func";
constexpr char kLineEntry[] = "$line";

// --- text form ---

void AppendHex(std::wstring& out, uint64_t value)
{
    wchar_t digits[16];
    int count = 0;
    do {
        digits[count++] = L"0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    out += L"0x";
    while (count > 0)
        out.push_back(digits[--count]);
}

// ASCII texts (source paths, function and field names): byte by byte.
void AppendBytes(std::wstring& out, const char* text)
{
    for (const auto* byte = reinterpret_cast<const unsigned char*>(text); *byte != 0; ++byte)
        out.push_back(static_cast<wchar_t>(*byte));
}

// Continuation lines of a text carry the bar like every detail line.
void AppendBarred(std::wstring& out, const std::wstring& text)
{
    for (const wchar_t c : text) {
        if (c == L'\n')
            out += L"\n| ";
        else
            out.push_back(c);
    }
}

void AppendRecord(std::wstring& out, const ErrorRecord* record, bool first)
{
    if (first) {
        out += GetMessageText(Msg::kError);
    } else {
        out += L"\n| ";
        out += GetMessageText(Msg::kErrorLower);
    }
    out += L' ';
    AppendHex(out, record->code);
    std::wstring text;
    record->kind->text(record, text);
    if (!text.empty()) {
        out += L": ";
        AppendBarred(out, text);
    }

    out += L"\n| ";
    out += GetMessageText(Msg::kLine);
    out += L": ";
    AppendHex(out, record->id);
    if (record->file != nullptr) {
        out += L"\n| ";
        out += GetMessageText(Msg::kFile);
        out += L": ";
        AppendBytes(out, record->file);
        out += L':';
        out += std::to_wstring(record->line);
    }
    if (record->function != nullptr) {
        out += L"\n| ";
        out += GetMessageText(Msg::kFunction);
        out += L": ";
        AppendBytes(out, record->function);
    }

    const char* names = record->kind->fieldNames(record);
    if (names == nullptr)
        return;
    for (const std::string& name : SplitString(names, ',')) {
        if (name.empty())
            continue;
        out += L"\n| ";
        AppendBytes(out, name.c_str());
        out += L": ";
        if (const wchar_t* wide = record->kind->wideField(record, name.c_str()))
            AppendBarred(out, wide);
        else if (const char* narrow = record->kind->narrowField(record, name.c_str()))
            AppendBarred(out, FromUtf8(narrow));
        else
            AppendHex(out, record->kind->numberField(record, name.c_str()));
    }
}

// --- serialised form ---

bool Put(DynamicBuffer& buffer, const void* bytes, size_t count)
{
    return count <= UINT32_MAX && buffer.Append(bytes, static_cast<uint32_t>(count));
}

bool PutText(DynamicBuffer& buffer, const char* text)
{
    return Put(buffer, text, std::strlen(text) + 1);
}

bool PutByte(DynamicBuffer& buffer, uint8_t value)
{
    return buffer.Append(&value, 1);
}

bool PutNumber(DynamicBuffer& buffer, uint64_t value, int bytes)
{
    uint8_t little[8];
    for (int i = 0; i < bytes; ++i)
        little[i] = static_cast<uint8_t>(value >> (8 * i));
    return buffer.Append(little, static_cast<uint32_t>(bytes));
}

// UTF-8 of a wide text up to its first NUL, then the NUL: the reader takes
// the first NUL as the end, so nothing may follow an embedded one.
bool PutUtf8(DynamicBuffer& buffer, const std::wstring& text)
{
    std::string utf8;
    WideToUtf8(utf8, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    return PutText(buffer, utf8.c_str());
}

bool PutEntry(DynamicBuffer& buffer, const char* name, char kind)
{
    return PutText(buffer, name) && PutByte(buffer, static_cast<uint8_t>(kind));
}

bool PutRecord(DynamicBuffer& buffer, const ErrorRecord* record)
{
    std::wstring text;
    record->kind->text(record, text);
    if (!PutNumber(buffer, record->code, 4) || !PutNumber(buffer, record->id, 8) || !PutUtf8(buffer, text))
        return false;
    if (const char* names = record->kind->fieldNames(record)) {
        for (const std::string& name : SplitString(names, ',')) {
            if (name.empty())
                continue;
            bool written = false;
            if (const char* narrow = record->kind->narrowField(record, name.c_str()))
                written = PutEntry(buffer, name.c_str(), 'A') && PutText(buffer, narrow);
            else if (const wchar_t* wide = record->kind->wideField(record, name.c_str()))
                written = PutEntry(buffer, name.c_str(), 'W') && PutUtf8(buffer, wide);
            else
                written = PutEntry(buffer, name.c_str(), 'N') &&
                          PutNumber(buffer, record->kind->numberField(record, name.c_str()), 8);
            if (!written)
                return false;
        }
    }
    if (record->file != nullptr && !(PutEntry(buffer, kFileEntry, 'A') && PutText(buffer, record->file)))
        return false;
    if (record->function != nullptr && !(PutEntry(buffer, kFunctionEntry, 'A') && PutText(buffer, record->function)))
        return false;
    if (record->line != 0 &&
        !(PutEntry(buffer, kLineEntry, 'N') && PutNumber(buffer, static_cast<uint32_t>(record->line), 8)))
        return false;
    return PutByte(buffer, 0);
}

// The out-of-memory record: code 0xfff2, no location, no text, no fields.
bool PutOutOfMemory(DynamicBuffer& buffer)
{
    return PutNumber(buffer, kOutOfMemoryCode, 4) && PutNumber(buffer, 0, 8) && PutByte(buffer, 0) &&
           PutByte(buffer, 0);
}

uint64_t ReadNumber(const uint8_t* bytes, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// Reads one serialised record from bytes[position, end) after its code and
// identifier. False on damage; `position` then means nothing.
class RecordReader {
public:
    RecordReader(const uint8_t* bytes, size_t end, size_t position) : bytes_(bytes), end_(end), position_(position)
    {
    }

    bool Read(std::wstring& text, ErrorLocation& location, std::string& names, std::vector<ErrorImpl::ParsedField>& fields)
    {
        std::string message;
        if (!ReadText(message) || !Utf8ToWide(text, message.c_str(), static_cast<std::ptrdiff_t>(message.size())))
            return false;
        for (;;) {
            if (position_ >= end_)
                return false;
            if (bytes_[position_] == 0) {
                ++position_;
                return true;
            }
            ErrorImpl::ParsedField field;
            if (!ReadText(field.name) || position_ >= end_)
                return false;
            const uint8_t kind = bytes_[position_++];
            if (kind == 'A') {
                field.type = FieldType::Narrow;
                if (!ReadText(field.narrow))
                    return false;
            } else if (kind == 'W') {
                field.type = FieldType::Wide;
                std::string utf8;
                if (!ReadText(utf8) || !Utf8ToWide(field.wide, utf8.c_str(), static_cast<std::ptrdiff_t>(utf8.size())))
                    return false;
            } else if (kind == 'N') {
                field.type = FieldType::Number;
                if (end_ - position_ < 8)
                    return false;
                field.number = ReadNumber(bytes_ + position_, 8);
                position_ += 8;
            } else {
                return false;
            }

            // The location entries are not fields; each must have the kind
            // that the writer gives it.
            if (field.name == kFileEntry || field.name == kFunctionEntry) {
                if (field.type != FieldType::Narrow)
                    return false;
                const char* interned = InternErrorString(field.narrow.c_str());
                (field.name == kFileEntry ? location.file : location.function) = interned;
            } else if (field.name == kLineEntry) {
                if (field.type != FieldType::Number)
                    return false;
                location.line = static_cast<int32_t>(static_cast<uint32_t>(field.number));
            } else {
                // The record keeps its names as one comma-separated list: a
                // name holding a comma would shift every later name against
                // its value. (A name is never empty: its NUL would read as
                // the end of the fields.)
                if (field.name.find(',') != std::string::npos)
                    return false;
                if (!names.empty())
                    names += ',';
                names += field.name;
                fields.push_back(std::move(field));
            }
        }
    }

    size_t Position() const { return position_; }

private:
    // The bytes up to the next NUL, which must lie inside the input.
    bool ReadText(std::string& out)
    {
        if (position_ >= end_)
            return false;
        const auto* start = bytes_ + position_;
        const auto* nul = static_cast<const uint8_t*>(std::memchr(start, 0, end_ - position_));
        if (nul == nullptr)
            return false;
        out.assign(reinterpret_cast<const char*>(start), static_cast<size_t>(nul - start));
        position_ += static_cast<size_t>(nul - start) + 1;
        return true;
    }

    const uint8_t* bytes_;
    size_t end_;
    size_t position_;
};

struct InternTable {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<char[]>, std::less<>> texts;
};

InternTable& GetInternTable()
{
    // Made on first use, so that interning works from any static initialiser.
    static InternTable table;
    return table;
}

}  // namespace

// --- system messages ---

void ErrorImpl::SystemErrorText(uint32_t value, std::wstring& out)
{
    out.clear();
    constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
    constexpr DWORD kLanguage = LANG_SYSTEM_DEFAULT;
    constexpr uint32_t kNtStatusMark = 0x10000000u;
    if ((::GetVersion() & 0x80000000u) != 0) {
        // The Windows 9x family has only the narrow call; its texts are ASCII.
        LPSTR buffer = nullptr;
        const DWORD length =
            ::FormatMessageA(kFlags, nullptr, value, kLanguage, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
        const Common::UniqueLocal<char> held(buffer);
        if (length != 0 && held)
            for (DWORD i = 0; i < length; ++i)
                out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(buffer[i])));
    } else {
        DWORD flags = kFlags;
        LPCVOID source = nullptr;
        DWORD id = value;
        if ((value & kNtStatusMark) != 0) {
            flags |= FORMAT_MESSAGE_FROM_HMODULE;
            source = ::GetModuleHandleA("NTDLL.DLL");
            id = value & ~kNtStatusMark;
        }
        LPWSTR buffer = nullptr;
        const DWORD length = ::FormatMessageW(flags, source, id, kLanguage, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
        const Common::UniqueLocal<wchar_t> held(buffer);
        if (length != 0 && held)
            out.assign(buffer, length);
    }

    // System texts end with CR LF; a one-line text also loses its final period
    // so that it reads as part of the error line.
    std::erase(out, L'\r');
    if (!out.empty() && out.back() == L'\n')
        out.pop_back();
    if (!out.empty() && out.back() == L'.' && out.find(L'\n') == std::wstring::npos)
        out.pop_back();
}

// --- text form ---

std::wstring Error::FormatText(const Error& error)
{
    const ErrorRecord* record = error.GetRecord();
    if (record == nullptr || record->code == 0)
        return GetMessageText(Msg::kSuccess);
    std::wstring out;
    AppendRecord(out, record, true);
    for (record = record->cause; record != nullptr && record->code != 0; record = record->cause) {
        out += L"\n|";
        AppendRecord(out, record, false);
    }
    return out;
}

std::wstring Error::FormatRecord(const Error& error, bool first)
{
    std::wstring out;
    if (const ErrorRecord* record = error.GetRecord())
        AppendRecord(out, record, first);
    return out;
}

std::string ErrorToUtf8(const Error& error)
{
    const std::wstring text = Error::FormatText(error);
    std::string utf8;
    WideToUtf8(utf8, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    return utf8;
}

// --- serialised form ---

uint8_t* Error::Serialize(const Error& error, uint32_t& length)
{
    length = 0;
    DynamicBuffer buffer;
    if (!buffer.Reserve(kInitialCapacity) || !PutByte(buffer, kSerialVersion))
        return nullptr;
    bool complete = true;
    uint32_t records = 0;
    for (const ErrorRecord* record = error.GetRecord(); record != nullptr; record = record->cause) {
        const uint32_t start = buffer.Size();
        try {
            complete = PutRecord(buffer, record);
        } catch (const std::exception&) {
            // Memory for the record's texts ran out (or a text was too long to hold).
            complete = false;
        }
        if (!complete) {
            buffer.Truncate(start);
            break;
        }
        ++records;
    }
    // Out of memory before the head was written: an empty stream would read
    // back as success, so it carries the out-of-memory record instead (the
    // first block always has room for it).
    if (!complete && records == 0)
        PutOutOfMemory(buffer);
    return buffer.Take(length);
}

Error Error::Deserialize(const uint8_t* bytes, int64_t length)
{
    if (bytes == nullptr || length <= 0 || bytes[0] != kSerialVersion)
        return Error();
    const auto end = static_cast<size_t>(length);
    Error result;
    ErrorRecord* tail = nullptr;
    // Links `record`, whose first reference is handed over, at the end of the chain.
    const auto append = [&result, &tail](ErrorRecord* record) {
        ::InterlockedIncrement(reinterpret_cast<LONG volatile*>(&record->references));
        if (tail == nullptr)
            result = AdoptErrorRecord(record);
        else
            tail->cause = record;
        tail = record;
    };
    try {
        size_t position = 1;
        while (end - position >= kRecordPrefix) {
            const auto code = static_cast<uint32_t>(ReadNumber(bytes + position, 4));
            if (code == 0)
                break;
            ErrorLocation location;
            location.id = ReadNumber(bytes + position + 4, 8);
            RecordReader reader(bytes, end, position + kRecordPrefix);
            std::wstring text;
            std::string names;
            std::vector<ErrorImpl::ParsedField> fields;
            if (!reader.Read(text, location, names, fields))
                break;
            ErrorRecord* const record = ErrorImpl::BuildParsedRecord(code, location, text, names, fields);
            append(record);
            // The shared out-of-memory record never takes a cause.
            if (record == GetOutOfMemoryErrorRecord())
                break;
            position = reader.Position();
        }
    } catch (const std::exception&) {
        // Memory ran out while reading: the chain says so at its end.
        if (tail != GetOutOfMemoryErrorRecord())
            append(GetOutOfMemoryErrorRecord());
    }
    return result;
}

// --- interning ---

const char* InternErrorString(const char* text)
{
    if (text == nullptr)
        return nullptr;
    InternTable& table = GetInternTable();
    std::lock_guard<std::mutex> guard(table.lock);
    if (const auto found = table.texts.find(std::string_view(text)); found != table.texts.end())
        return found->second.get();
    const size_t bytes = std::strlen(text) + 1;
    std::unique_ptr<char[]> copy(new (std::nothrow) char[bytes]);
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy.get(), text, bytes);
    char* const result = copy.get();
    try {
        table.texts.emplace(std::string(text), std::move(copy));
    } catch (const std::bad_alloc&) {
        // Not remembered, but still good until the process ends.
        return copy.release();
    }
    return result;
}

}  // namespace Common
