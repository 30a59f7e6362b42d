// Records: the stand-in's own field lists (null, integer, text, stream), so
// parameter records made by callers and rows fetched from libmsi follow the
// same rules.
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "msi/msi_handles.h"
#include "win32/file_paths.h"

namespace {

using winsim::msi::Field;
using winsim::msi::Record;

// Field 0 is not counted, so the largest record holds 65536 entries.
constexpr UINT kMaxFields = 65535;

// Gives null for a missing record or an index past the end, so callers can check both at once.
// Index 0 is valid. The pointer reaches into the record's vector and holds only while the record
// lives and the vector is not resized.
Field* FieldOf(const std::shared_ptr<Record>& record, UINT field)
{
    if (!record || field >= record->fields.size())
        return nullptr;
    return &record->fields[field];
}

// An integer written as text ("-12", "7"), as MsiRecordGetInteger reads it.
bool ParseInteger(const std::wstring& text, int& value)
{
    // "-2147483648" has 11 characters, the longest a valid int needs without leading zeros. The
    // limit also keeps the sum below from overflowing long long.
    if (text.empty() || text.size() > 11)
        return false;
    size_t i = text[0] == L'-' ? 1 : 0;
    // A lone "-" has no digits.
    if (i == text.size())
        return false;
    long long number = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9')
            return false;
        number = number * 10 + (text[i] - L'0');
    }
    if (text[0] == L'-')
        number = -number;
    // Length alone does not bound the value: "2147483648" has 10 digits and is refused here. The
    // output is written only after this check, so a failed parse leaves it unchanged.
    if (number < INT32_MIN || number > INT32_MAX)
        return false;
    value = static_cast<int>(number);
    return true;
}

// A stream gives empty text just as null does, so a caller that must tell them apart checks the
// kind first, as MsiRecordGetStringW does.
std::wstring FieldText(const Field& field)
{
    switch (field.kind) {
    case Field::Kind::Null:
    case Field::Kind::Stream:
        return std::wstring();
    case Field::Kind::Integer:
        return std::to_wstring(field.integer);
    case Field::Kind::Text:
        return field.text;
    }
    return std::wstring();
}

// The template rules of MsiFormatRecordW that need no session.
std::wstring FormatTemplate(const Record& record)
{
    const std::wstring& pattern = record.fields[0].text;
    std::wstring out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != L'[') {
            out += pattern[i];
            continue;
        }
        // "[\c]" is the character c itself, also a bracket.
        if (i + 3 < pattern.size() && pattern[i + 1] == L'\\' && pattern[i + 3] == L']') {
            out += pattern[i + 2];
            // Moves to the closing bracket, and the loop's own step passes it. This form is
            // handled before the search for "]", which would otherwise end "[\]]" one bracket too
            // early.
            i += 3;
            continue;
        }
        const size_t close = pattern.find(L']', i + 1);
        // A bracket that is never closed is plain text, so the rest is copied as it stands.
        if (close == std::wstring::npos) {
            out += pattern.substr(i);
            break;
        }
        const std::wstring inner = pattern.substr(i + 1, close - i - 1);
        if (inner == L"~") {
            // Puts a real null character inside the text, so the result has to be measured by its
            // length and not by its first terminator.
            out += L'\0';
        } else if (!inner.empty() && inner.find_first_not_of(L"0123456789") == std::wstring::npos) {
            const size_t index = std::wcstoul(inner.c_str(), nullptr, 10);
            // An index past the last field adds nothing: with one field "x", "[1]-[5]" becomes
            // "x-". A number too large for wcstoul saturates and ends up here too. Inserted text
            // is not scanned for further references.
            if (index < record.fields.size())
                out += FieldText(record.fields[index]);
        } else if (inner.empty()) {
            out += L"[]";
        }
        // A property reference ("[Name]") needs a session: without one it is empty.
        i = close;
    }
    return out;
}

}  // namespace

MSIHANDLE WINAPI MsiCreateRecord(UINT count)
{
    // Checked before one is added below, as the largest UINT would wrap to 0 there.
    if (count > kMaxFields)
        return 0;
    auto record = std::make_shared<Record>();
    // One extra entry for field 0, so a count of 2 gives fields 0 to 2. Even a count of 0 leaves
    // field 0 in place, which the field count and the formatting code rely on.
    record->fields.resize(count + 1);
    return winsim::msi::AddHandle(std::move(record));
}

// A bad handle gives 0xFFFFFFFF, which cannot be confused with an empty record's 0.
UINT WINAPI MsiRecordGetFieldCount(MSIHANDLE handle)
{
    const auto record = winsim::msi::FindHandle<Record>(handle);
    return record ? static_cast<UINT>(record->fields.size() - 1) : static_cast<UINT>(-1);
}

// A field past the end counts as null, but a bad handle answers FALSE, so FALSE alone does not
// prove that there is a value.
BOOL WINAPI MsiRecordIsNull(MSIHANDLE handle, UINT field)
{
    const auto record = winsim::msi::FindHandle<Record>(handle);
    if (!record)
        return FALSE;
    const Field* value = FieldOf(record, field);
    return value == nullptr || value->kind == Field::Kind::Null ? TRUE : FALSE;
}

// Text is counted in characters without a terminator, streams in bytes. A stream's size is its
// full length, however much has been read. Zero can mean null, a missing field or a bad handle.
UINT WINAPI MsiRecordDataSize(MSIHANDLE handle, UINT field)
{
    const Field* value = FieldOf(winsim::msi::FindHandle<Record>(handle), field);
    if (value == nullptr)
        return 0;
    switch (value->kind) {
    case Field::Kind::Null:
        return 0;
    case Field::Kind::Integer:
        return sizeof(int);
    case Field::Kind::Text:
        return static_cast<UINT>(value->text.size());
    case Field::Kind::Stream:
        return static_cast<UINT>(value->bytes.size());
    }
    return 0;
}

int WINAPI MsiRecordGetInteger(MSIHANDLE handle, UINT field)
{
    const Field* value = FieldOf(winsim::msi::FindHandle<Record>(handle), field);
    if (value == nullptr)
        return MSI_NULL_INTEGER;
    int number = MSI_NULL_INTEGER;
    if (value->kind == Field::Kind::Integer)
        return value->integer;
    // Text "12" reads as 12, while "12a" falls through to the null integer.
    if (value->kind == Field::Kind::Text && ParseInteger(value->text, number))
        return number;
    return MSI_NULL_INTEGER;
}

UINT WINAPI MsiRecordSetInteger(MSIHANDLE handle, UINT field, int number)
{
    const auto record = winsim::msi::FindHandle<Record>(handle);
    if (!record)
        return ERROR_INVALID_HANDLE;
    Field* value = FieldOf(record, field);
    if (value == nullptr)
        return ERROR_INVALID_PARAMETER;
    *value = Field();
    // MSI_NULL_INTEGER is the mark for null, so storing it leaves the field in its freshly reset
    // state.
    if (number != MSI_NULL_INTEGER) {
        value->kind = Field::Kind::Integer;
        value->integer = number;
    }
    return ERROR_SUCCESS;
}

// Reading a field past the end gives empty text, whereas setting one is an error.
UINT WINAPI MsiRecordGetStringW(MSIHANDLE handle, UINT field, LPWSTR buffer, LPDWORD size)
{
    const auto record = winsim::msi::FindHandle<Record>(handle);
    if (!record)
        return ERROR_INVALID_HANDLE;
    const Field* value = FieldOf(record, field);
    if (value != nullptr && value->kind == Field::Kind::Stream)
        return ERROR_INVALID_DATATYPE;
    return winsim::msi::CopyOut(value != nullptr ? FieldText(*value) : std::wstring(), buffer, size);
}

UINT WINAPI MsiRecordSetStringW(MSIHANDLE handle, UINT field, LPCWSTR text)
{
    const auto record = winsim::msi::FindHandle<Record>(handle);
    if (!record)
        return ERROR_INVALID_HANDLE;
    Field* value = FieldOf(record, field);
    if (value == nullptr)
        return ERROR_INVALID_PARAMETER;
    *value = Field();
    // An empty text is the null value.
    if (text != nullptr && text[0] != L'\0') {
        value->kind = Field::Kind::Text;
        value->text = text;
    }
    return ERROR_SUCCESS;
}

UINT WINAPI MsiRecordReadStream(MSIHANDLE handle, UINT field, char* buffer, LPDWORD size)
{
    const auto record = winsim::msi::FindHandle<Record>(handle);
    if (!record)
        return ERROR_INVALID_HANDLE;
    if (size == nullptr)
        return ERROR_INVALID_PARAMETER;
    Field* value = FieldOf(record, field);
    if (value == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (value->kind != Field::Kind::Stream)
        return ERROR_INVALID_DATATYPE;
    // The read position is kept in the field, so successive calls continue where the last one
    // stopped.
    const size_t left = value->bytes.size() - value->readPosition;
    // Without a buffer the call reports the bytes still unread and does not advance.
    if (buffer == nullptr) {
        *size = static_cast<DWORD>(left);
        return ERROR_SUCCESS;
    }
    // Ten bytes read with a size of 4 arrive as 4, 4 and 2; after that the call succeeds with size
    // 0, which is how a caller sees the end.
    const size_t count = std::min<size_t>(left, *size);
    value->bytes.copy(buffer, count, value->readPosition);
    value->readPosition += count;
    *size = static_cast<DWORD>(count);
    return ERROR_SUCCESS;
}

UINT WINAPI MsiRecordSetStreamW(MSIHANDLE handle, UINT field, LPCWSTR path)
{
    const auto record = winsim::msi::FindHandle<Record>(handle);
    if (!record)
        return ERROR_INVALID_HANDLE;
    Field* value = FieldOf(record, field);
    if (value == nullptr || field == 0)
        return ERROR_INVALID_PARAMETER;
    // A null path rewinds the stream already in the field, so it can be read again from the start.
    if (path == nullptr) {
        if (value->kind != Field::Kind::Stream)
            return ERROR_INVALID_PARAMETER;
        value->readPosition = 0;
        return ERROR_SUCCESS;
    }
    std::string hostPath;
    if (!winsim::ToHostPath(path, hostPath))
        return ERROR_BAD_PATHNAME;
    std::ifstream in(hostPath, std::ios::binary);
    if (!in)
        return ERROR_BAD_PATHNAME;
    std::ostringstream content;
    content << in.rdbuf();
    // Tests the input and not content, because inserting an empty file sets content's fail bit
    // although an empty stream is valid. The field is replaced only after this point, so a failed
    // load keeps its old value.
    if (in.bad())
        return ERROR_FUNCTION_FAILED;
    *value = Field();
    value->kind = Field::Kind::Stream;
    value->bytes = content.str();
    return ERROR_SUCCESS;
}

UINT WINAPI MsiFormatRecordW(MSIHANDLE, MSIHANDLE handle, LPWSTR buffer, LPDWORD size)
{
    const auto record = winsim::msi::FindHandle<Record>(handle);
    if (!record)
        return ERROR_INVALID_HANDLE;
    std::wstring text;
    // Without a template in field 0 the fields are listed with their numbers: "a" and 7 give "1: a
    // 2: 7 ", with a space at the end. The session handle is not used in either case.
    if (record->fields[0].kind == Field::Kind::Null) {
        for (size_t i = 1; i < record->fields.size(); ++i)
            text += std::to_wstring(i) + L": " + FieldText(record->fields[i]) + L" ";
    } else {
        text = FormatTemplate(*record);
    }
    return winsim::msi::CopyOut(text, buffer, size);
}
