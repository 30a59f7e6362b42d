/*
 * Puts Windows Installer's msi.dll behind two layers. The raw layer forwards a call and hands back
 * its status unchanged; the typed layer sits on it and turns statuses into return values or a
 * thrown Common::Error with a code, a catalogue message and the Windows status. Text of unknown
 * length is fetched in two calls, one for the size and one for the content. Streams of the Binary
 * table are copied out through a partial file beside the target. CreateWinApi joins the layers,
 * and a test can pass its own raw layer to WinApiImpl to force a failure.
 */
#include "packages/msi_api.h"

#include <atomic>
#include <mutex>

#include <windows.h>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "packages/error_codes.h"
#include "packages/msi_handle.h"

namespace {

// Text buffers of the enumerations: a GUID or a feature name and its terminator.
constexpr DWORD kCodeBuffer = 40;
// First guess for a component path, 260 characters and the terminator; a longer path costs a
// second call but is not cut.
constexpr DWORD kPathBuffer = 261;
// The extraction loop takes a read shorter than this as the end of the stream, so the buffer size
// and the loop condition must use the same value.
constexpr size_t kStreamChunk = 4096;

using MsiHandle = MsiApi::UniqueMsiHandle;
using KernelHandle = Common::UniqueFileHandle;

std::wstring Number(uint64_t value)
{
    return std::to_wstring(value);
}

// Builds an error without a Windows cause, for failures where the system call itself succeeded: a
// property of the wrong type or a short write.
Common::Error Failure(const Common::ErrorLocation& location, uint32_t code, Common::MessageKey key,
                      const std::vector<std::wstring>& arguments)
{
    return Common::Error(location, code, Common::Format(Common::GetMessageText(key), arguments));
}

// The [[noreturn]] lets bool functions end in this call without a return statement. The location
// comes from the caller, so the error points at the failing call and not at this helper.
[[noreturn]] void Throw(const Common::ErrorLocation& location, uint32_t code, Common::MessageKey key,
                        const std::vector<std::wstring>& arguments, UINT status)
{
    Common::Error error = Failure(location, code, key, arguments);
    error.AddWindowsError(static_cast<int32_t>(status));
    throw error;
}

// Stops at the first null, so spare zeros at the end of an oversized buffer are dropped. The
// buffer must hold a terminator; callers ensure it by allocating one zeroed character more than
// the reported length.
std::wstring TextOf(const std::vector<wchar_t>& buffer)
{
    return std::wstring(buffer.data());
}

// A name for the partly written copy of `path`, beside it, unique in the process.
std::wstring PartialName(const std::wstring& path)
{
    // The increment is atomic, so two threads extracting to the same path at once still get
    // different names; the process id separates processes.
    static std::atomic<unsigned> counter{0};
    // For example, the first extraction to C:\out\logo.bin in process 1234 writes to
    // C:\out\logo.bin.1234-1.part.
    return path + L"." + Number(::GetCurrentProcessId()) + L"-" + Number(++counter) + L".part";
}

}  // namespace

// --- the raw layer: one msi.dll call each ---

UINT MsiApi::RawWinApiImpl::EnumProducts(DWORD index, std::wstring& product)
{
    // Zeroed, so a call that fails without writing gives an empty string instead of stack garbage.
    wchar_t buffer[kCodeBuffer] = {};
    const UINT status = ::MsiEnumProductsW(index, buffer);
    // Assigned whatever the status is: the caller's string is overwritten even when the
    // enumeration has ended or failed.
    product = buffer;
    return status;
}

UINT MsiApi::RawWinApiImpl::EnumRelatedProducts(const std::wstring& upgradeCode, DWORD index, std::wstring& product)
{
    wchar_t buffer[kCodeBuffer] = {};
    // The 0 fills a parameter that Windows Installer reserves.
    const UINT status = ::MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, index, buffer);
    product = buffer;
    return status;
}

UINT MsiApi::RawWinApiImpl::EnumFeatures(const std::wstring& product, DWORD index, std::wstring& feature,
                                         std::wstring& parent)
{
    wchar_t featureBuffer[kCodeBuffer] = {};
    wchar_t parentBuffer[kCodeBuffer] = {};
    const UINT status = ::MsiEnumFeaturesW(product.c_str(), index, featureBuffer, parentBuffer);
    feature = featureBuffer;
    parent = parentBuffer;
    return status;
}

INSTALLSTATE MsiApi::RawWinApiImpl::QueryProductState(const std::wstring& product)
{
    return ::MsiQueryProductStateW(product.c_str());
}

INSTALLSTATE MsiApi::RawWinApiImpl::QueryFeatureState(const std::wstring& product, const std::wstring& feature)
{
    return ::MsiQueryFeatureStateW(product.c_str(), feature.c_str());
}

// On entry size is the buffer's capacity in characters, terminator included; on return it is the
// path's length without the terminator. The typed layer's arithmetic rests on this difference.
INSTALLSTATE MsiApi::RawWinApiImpl::GetComponentPath(const std::wstring& product, const std::wstring& component,
                                                     wchar_t* buffer, DWORD& size)
{
    return ::MsiGetComponentPathW(product.c_str(), component.c_str(), buffer, &size);
}

// Follows the same size convention as GetComponentPath, and a null buffer asks for the length
// alone.
UINT MsiApi::RawWinApiImpl::GetProductInfo(const std::wstring& product, const std::wstring& attribute,
                                           wchar_t* buffer, DWORD& size)
{
    return ::MsiGetProductInfoW(product.c_str(), attribute.c_str(), buffer, &size);
}

MSICONDITION MsiApi::RawWinApiImpl::EvaluateCondition(MSIHANDLE session, const std::wstring& condition)
{
    return ::MsiEvaluateConditionW(session, condition.c_str());
}

UINT MsiApi::RawWinApiImpl::GetFeatureState(MSIHANDLE session, const std::wstring& feature,
                                            INSTALLSTATE& installed, INSTALLSTATE& action)
{
    return ::MsiGetFeatureStateW(session, feature.c_str(), &installed, &action);
}

UINT MsiApi::RawWinApiImpl::SetFeatureState(MSIHANDLE session, const std::wstring& feature, INSTALLSTATE state)
{
    return ::MsiSetFeatureStateW(session, feature.c_str(), state);
}

UINT MsiApi::RawWinApiImpl::GetComponentState(MSIHANDLE session, const std::wstring& component,
                                              INSTALLSTATE& installed, INSTALLSTATE& action)
{
    return ::MsiGetComponentStateW(session, component.c_str(), &installed, &action);
}

BOOL MsiApi::RawWinApiImpl::GetMode(MSIHANDLE session, MSIRUNMODE mode)
{
    return ::MsiGetMode(session, mode);
}

UINT MsiApi::RawWinApiImpl::GetProperty(MSIHANDLE session, const std::wstring& name, wchar_t* buffer, DWORD& size)
{
    return ::MsiGetPropertyW(session, name.c_str(), buffer, &size);
}

UINT MsiApi::RawWinApiImpl::SetProperty(MSIHANDLE session, const std::wstring& name, const std::wstring& value)
{
    return ::MsiSetPropertyW(session, name.c_str(), value.c_str());
}

MSIHANDLE MsiApi::RawWinApiImpl::GetActiveDatabase(MSIHANDLE session)
{
    return ::MsiGetActiveDatabase(session);
}

UINT MsiApi::RawWinApiImpl::GetSummaryInformation(MSIHANDLE database, const wchar_t* path, MSIHANDLE& summary)
{
    // The package is named either by an open database handle or by a path, with the other argument
    // 0 or null. The literal 0 is the number of properties that may be changed, so the summary is
    // opened for reading.
    return ::MsiGetSummaryInformationW(database, path, 0, &summary);
}

// The type that comes back tells which of number, time and buffer was filled, so callers must look
// at it before using any of them.
UINT MsiApi::RawWinApiImpl::SummaryInfoGetProperty(MSIHANDLE summary, UINT property, UINT& type, INT& number,
                                                   FILETIME& time, wchar_t* buffer, DWORD& size)
{
    return ::MsiSummaryInfoGetPropertyW(summary, property, &type, &number, &time, buffer, &size);
}

UINT MsiApi::RawWinApiImpl::DatabaseOpenView(MSIHANDLE database, const std::wstring& query, MSIHANDLE& view)
{
    return ::MsiDatabaseOpenViewW(database, query.c_str(), &view);
}

UINT MsiApi::RawWinApiImpl::ViewExecute(MSIHANDLE view, MSIHANDLE parameters)
{
    return ::MsiViewExecute(view, parameters);
}

UINT MsiApi::RawWinApiImpl::ViewFetch(MSIHANDLE view, MSIHANDLE& record)
{
    return ::MsiViewFetch(view, &record);
}

UINT MsiApi::RawWinApiImpl::ViewClose(MSIHANDLE view)
{
    return ::MsiViewClose(view);
}

UINT MsiApi::RawWinApiImpl::RecordReadStream(MSIHANDLE record, UINT field, std::vector<char>& buffer, DWORD& read)
{
    // The count is capacity on the way in and bytes delivered on the way out, so it is set again
    // before each read. At the end of the stream it comes back as 0 with a success status.
    read = static_cast<DWORD>(buffer.size());
    return ::MsiRecordReadStream(record, field, buffer.data(), &read);
}

UINT MsiApi::RawWinApiImpl::RecordSetStream(MSIHANDLE record, UINT field, const std::wstring& path)
{
    return ::MsiRecordSetStreamW(record, field, path.c_str());
}

// --- the typed layer ---

MsiApi::WinApiImpl::WinApiImpl(std::shared_ptr<RawWinApi> raw) : raw_(std::move(raw)) {}

// Callers count the index up from 0 until this returns false. False means the list has ended; a
// real failure throws, so a broken enumeration cannot pass for a short one.
bool MsiApi::WinApiImpl::EnumProducts(DWORD index, std::wstring& product)
{
    const UINT status = raw_->EnumProducts(index, product);
    if (status == ERROR_SUCCESS)
        return true;
    if (status == ERROR_NO_MORE_ITEMS)
        return false;
    Throw(COMMON_LOCATION, ErrorCode::EnumProducts, Msg::kMsiApiEnumProductsFailed, {Number(index)}, status);
}

// An upgrade code with no installed products gives false at index 0, while a malformed one throws.
bool MsiApi::WinApiImpl::EnumRelatedProducts(const std::wstring& upgradeCode, DWORD index, std::wstring& product)
{
    const UINT status = raw_->EnumRelatedProducts(upgradeCode, index, product);
    if (status == ERROR_SUCCESS)
        return true;
    if (status == ERROR_NO_MORE_ITEMS)
        return false;
    Throw(COMMON_LOCATION, ErrorCode::EnumRelatedProducts, Msg::kMsiApiEnumRelatedProductsFailed,
          {upgradeCode, Number(index)}, status);
}

// The state is itself the answer, so INSTALLSTATE_UNKNOWN and the other special values are
// returned to the caller and do not throw.
INSTALLSTATE MsiApi::WinApiImpl::QueryFeatureState(const std::wstring& product, const std::wstring& feature)
{
    return raw_->QueryFeatureState(product, feature);
}

// Both states are to be read after a normal return alone; when this throws they may hold nothing
// useful.
void MsiApi::WinApiImpl::GetFeatureState(MSIHANDLE session, const std::wstring& feature, INSTALLSTATE& installed,
                                         INSTALLSTATE& action)
{
    const UINT status = raw_->GetFeatureState(session, feature, installed, action);
    if (status != ERROR_SUCCESS)
        Throw(COMMON_LOCATION, ErrorCode::GetFeatureState, Msg::kMsiApiGetFeatureStateFailed, {feature}, status);
}

// The error message shows the state as its number, so INSTALLSTATE_LOCAL appears as '3'.
void MsiApi::WinApiImpl::SetFeatureState(MSIHANDLE session, const std::wstring& feature, INSTALLSTATE state)
{
    const UINT status = raw_->SetFeatureState(session, feature, state);
    if (status != ERROR_SUCCESS)
        Throw(COMMON_LOCATION, ErrorCode::SetFeatureState, Msg::kMsiApiSetFeatureStateFailed,
              {feature, std::to_wstring(static_cast<int>(state))}, status);
}

void MsiApi::WinApiImpl::GetComponentState(MSIHANDLE session, const std::wstring& component,
                                           INSTALLSTATE& installed, INSTALLSTATE& action)
{
    const UINT status = raw_->GetComponentState(session, component, installed, action);
    if (status != ERROR_SUCCESS)
        Throw(COMMON_LOCATION, ErrorCode::GetComponentState, Msg::kMsiApiGetComponentStateFailed, {component},
              status);
}

// An invalid session also gives false, so false does not prove that the mode was really asked of a
// running installation.
bool MsiApi::WinApiImpl::GetMode(MSIHANDLE session, MSIRUNMODE mode)
{
    return raw_->GetMode(session, mode) != FALSE;
}

// Walks the feature list by index and asks for the state of each name. The loop has no condition
// of its own: it leaves by returning the map at the end of the list or by throwing. A product that
// lists no features gives an empty map, an unknown product an error at index 0.
std::unique_ptr<MsiApi::FeatureStates> MsiApi::WinApiImpl::GetFeatureStates(const std::wstring& product)
{
    auto states = std::make_unique<FeatureStates>();
    for (DWORD index = 0;; ++index) {
        std::wstring feature;
        std::wstring parent;
        const UINT status = raw_->EnumFeatures(product, index, feature, parent);
        if (status == ERROR_NO_MORE_ITEMS)
            return states;
        if (status != ERROR_SUCCESS)
            Throw(COMMON_LOCATION, ErrorCode::GetFeature, Msg::kMsiApiGetFeatureFailed, {product, Number(index)},
                  status);
        // The parent name is needed by the enumeration call but not kept, so the result is flat.
        states->emplace(feature, raw_->QueryFeatureState(product, feature));
    }
}

std::wstring MsiApi::WinApiImpl::GetProductInfo(const std::wstring& product, const std::wstring& attribute)
{
    DWORD size = 0;
    // The size query. ERROR_MORE_DATA is an expected answer here and not a failure.
    UINT status = raw_->GetProductInfo(product, attribute, nullptr, size);
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
        Throw(COMMON_LOCATION, ErrorCode::GetProductInfo, Msg::kMsiApiGetProductInfoFailed, {product, attribute},
              status);
    // The reported length leaves out the terminator: "1.0.0" reports 5 and needs 6 characters. An
    // empty value still gets a buffer of one.
    std::vector<wchar_t> buffer(size + 1, L'\0');
    // size held a length and must now hold the capacity, or the second call would take the buffer
    // for one character too small.
    size = static_cast<DWORD>(buffer.size());
    status = raw_->GetProductInfo(product, attribute, buffer.data(), size);
    // More data is a failure this time: a value that grew between the two calls throws and is not
    // returned cut short.
    if (status != ERROR_SUCCESS)
        Throw(COMMON_LOCATION, ErrorCode::GetProductInfo, Msg::kMsiApiGetProductInfoFailed, {product, attribute},
              status);
    return TextOf(buffer);
}

INSTALLSTATE MsiApi::WinApiImpl::GetProductState(const std::wstring& product)
{
    return raw_->QueryProductState(product);
}

// Tries a fixed buffer first and repeats the call when the path did not fit. The component's state
// is the return value; no state makes this throw.
INSTALLSTATE MsiApi::WinApiImpl::GetComponentPath(const std::wstring& product, const std::wstring& component,
                                                  std::wstring& path)
{
    std::vector<wchar_t> buffer(kPathBuffer, L'\0');
    DWORD size = kPathBuffer;
    INSTALLSTATE state = raw_->GetComponentPath(product, component, buffer.data(), size);
    if (state == INSTALLSTATE_UNKNOWN) {
        // Clears what an earlier call may have left in the caller's string, so an unknown
        // component does not seem to have a path.
        path.clear();
        return state;
    }
    // A path of 260 characters gives 261 and fits the first buffer. One of 312 gives 313, so the
    // buffer grows to 313 and the call is made again.
    if (size + 1 > buffer.size()) {
        buffer.assign(size + 1, L'\0');
        size = static_cast<DWORD>(buffer.size());
        const INSTALLSTATE second = raw_->GetComponentPath(product, component, buffer.data(), size);
        // A path longer than the first buffer answers "more data" at first:
        // the component's state is the one that came with the whole path.
        if (state == INSTALLSTATE_MOREDATA)
            state = second;
    }
    path = TextOf(buffer);
    return state;
}

std::wstring MsiApi::WinApiImpl::GetProperty(MSIHANDLE session, const std::wstring& name)
{
    // Windows Installer expects an empty string and not a null pointer in this size query, unlike
    // the one for product information.
    wchar_t empty[1] = {L'\0'};
    DWORD size = 0;
    UINT status = raw_->GetProperty(session, name, empty, size);
    // Nothing to fetch. An empty value may also answer "more data" with length 0; the code below
    // then reads it into one character, and the result is the same empty string.
    if (status == ERROR_SUCCESS)
        return std::wstring();
    if (status != ERROR_MORE_DATA)
        Throw(COMMON_LOCATION, ErrorCode::GetProperty, Msg::kMsiApiGetPropertyFailed, {name}, status);
    // One more than the length for the terminator, as in GetProductInfo.
    std::vector<wchar_t> buffer(size + 1, L'\0');
    size = static_cast<DWORD>(buffer.size());
    status = raw_->GetProperty(session, name, buffer.data(), size);
    if (status != ERROR_SUCCESS)
        Throw(COMMON_LOCATION, ErrorCode::GetProperty, Msg::kMsiApiGetPropertyFailed, {name}, status);
    return TextOf(buffer);
}

void MsiApi::WinApiImpl::SetProperty(MSIHANDLE session, const std::wstring& name, const std::wstring& value)
{
    const UINT status = raw_->SetProperty(session, name, value);
    if (status != ERROR_SUCCESS)
        Throw(COMMON_LOCATION, ErrorCode::SetProperty, Msg::kMsiApiSetPropertyFailed, {name, value}, status);
}

// Returns 0 instead of throwing when the session has no database or is invalid, so the caller must
// test the result. A valid handle is the caller's to close.
MSIHANDLE MsiApi::WinApiImpl::GetActiveDatabase(MSIHANDLE session)
{
    return raw_->GetActiveDatabase(session);
}

// Opens the summary from a package file, with no database handle. The caller owns the returned
// handle and must close it with MsiCloseHandle.
MSIHANDLE MsiApi::WinApiImpl::GetSummaryInformation(const std::wstring& packagePath)
{
    MSIHANDLE summary = 0;
    const UINT status = raw_->GetSummaryInformation(0, packagePath.c_str(), summary);
    if (status != ERROR_SUCCESS)
        Throw(COMMON_LOCATION, ErrorCode::PathSummary, Msg::kMsiApiPathSummaryFailed, {packagePath}, status);
    return summary;
}

// The same for a database that is already open, which stays open; the summary handle is a separate
// one that the caller closes.
MSIHANDLE MsiApi::WinApiImpl::GetSummaryInformation(MSIHANDLE database)
{
    MSIHANDLE summary = 0;
    const UINT status = raw_->GetSummaryInformation(database, nullptr, summary);
    if (status != ERROR_SUCCESS)
        Throw(COMMON_LOCATION, ErrorCode::PackageSummary, Msg::kMsiApiPackageSummaryFailed, {}, status);
    return summary;
}

// Fetches text in two calls like GetProperty, but checks the type in between, because an integer
// or a date would leave the buffer without meaning.
std::wstring MsiApi::WinApiImpl::GetStringSummaryInfoProperty(MSIHANDLE summary, UINT property)
{
    UINT type = 0;
    INT number = 0;
    FILETIME time{};
    wchar_t empty[1] = {L'\0'};
    DWORD size = 0;
    UINT status = raw_->SummaryInfoGetProperty(summary, property, type, number, time, empty, size);
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
        Throw(COMMON_LOCATION, ErrorCode::SummaryProperty, Msg::kMsiApiSummaryPropertyFailed, {Number(property)},
              status);
    // An unset property or a number, such as the page count, is refused here. The call succeeded,
    // so there is no Windows status to attach, and the error is thrown without a cause.
    if (type != VT_LPSTR)
        throw Failure(COMMON_LOCATION, ErrorCode::SummaryProperty, Msg::kMsiApiSummaryPropertyFailed,
                      {Number(property)});
    std::vector<wchar_t> buffer(size + 1, L'\0');
    size = static_cast<DWORD>(buffer.size());
    status = raw_->SummaryInfoGetProperty(summary, property, type, number, time, buffer.data(), size);
    if (status != ERROR_SUCCESS)
        Throw(COMMON_LOCATION, ErrorCode::SummaryProperty, Msg::kMsiApiSummaryPropertyFailed, {Number(property)},
              status);
    return TextOf(buffer);
}

// Finds the row by name, then copies its stream in chunks to a partial file and renames that to
// the target. The query runs before the file is created, so a missing row touches nothing on disk.
// Once the partial file exists, the failure branches below delete it before throwing.
void MsiApi::WinApiImpl::ExtractDataFromBinaryTableToFile(MSIHANDLE database, const std::wstring& name,
                                                          const std::wstring& path)
{
    const std::vector<std::wstring> arguments = {name, path};
    // Ends by throwing, and the code after each use relies on that: no branch that calls it needs
    // a return.
    const auto fail = [&](const Common::ErrorLocation& location, UINT status) {
        Throw(location, ErrorCode::ExtractStream, Msg::kMsiApiExtractStreamFailed, arguments, status);
    };
    // The row name is a parameter of the query, never part of its text.
    MsiHandle nameRecord(::MsiCreateRecord(1));
    // A failed MsiCreateRecord gives just a zero handle and no status, so a fitting code is
    // supplied.
    if (nameRecord.Get() == 0)
        fail(COMMON_LOCATION, ERROR_NOT_ENOUGH_MEMORY);
    UINT status = ::MsiRecordSetStringW(nameRecord.Get(), 1, name.c_str());
    if (status != ERROR_SUCCESS)
        fail(COMMON_LOCATION, status);
    MsiHandle view;
    // The question mark is filled from field 1 of nameRecord at execution, so quotes in a name
    // need no escaping.
    status = raw_->DatabaseOpenView(database, L"SELECT `Data` FROM `Binary` WHERE `Name`=?", *view.Put());
    if (status != ERROR_SUCCESS)
        fail(COMMON_LOCATION, status);
    status = raw_->ViewExecute(view.Get(), nameRecord.Get());
    if (status != ERROR_SUCCESS)
        fail(COMMON_LOCATION, status);
    MsiHandle record;
    status = raw_->ViewFetch(view.Get(), *record.Put());
    // A name that matches no row arrives here as ERROR_NO_MORE_ITEMS and counts as a failure,
    // unlike in the enumerations.
    if (status != ERROR_SUCCESS)
        fail(COMMON_LOCATION, status);

    // Written under another name and moved into place only when complete, so
    // a failure never leaves part of a stream at `path`.
    const std::wstring partial = PartialName(path);
    {
        // The share mode 0 keeps other openers out while the file is incomplete. CREATE_ALWAYS
        // overwrites a leftover of the same name, possible when a process id is used again.
        KernelHandle file(::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            fail(COMMON_LOCATION, ::GetLastError());
        std::vector<char> buffer(kStreamChunk);
        DWORD read = 0;
        // A full chunk may be the last one, so the loop reads once more after it. A stream of 8192
        // bytes takes reads of 4096, 4096 and 0; one of 10000 takes 4096, 4096 and 1808.
        do {
            // Field 1 is `Data`, the single column selected. Each call continues where the last
            // one stopped.
            status = raw_->RecordReadStream(record.Get(), 1, buffer, read);
            if (status != ERROR_SUCCESS) {
                // The file was opened without sharing, so it has to be closed before it can be
                // deleted.
                file.Reset();
                ::DeleteFileW(partial.c_str());
                fail(COMMON_LOCATION, status);
            }
            // Starts at 0 so that an empty last read, which skips WriteFile, passes the comparison
            // of written and read below.
            DWORD written = 0;
            if (read > 0 && !::WriteFile(file.Get(), buffer.data(), read, &written, nullptr)) {
                // Saved first, because closing and deleting can replace the thread's last error.
                const DWORD error = ::GetLastError();
                file.Reset();
                ::DeleteFileW(partial.c_str());
                fail(COMMON_LOCATION, error);
            }
            // WriteFile reported success but took fewer bytes than given. There is no system error
            // to pass on, so the error carries no cause.
            if (written != read) {
                file.Reset();
                ::DeleteFileW(partial.c_str());
                throw Failure(COMMON_LOCATION, ErrorCode::ExtractStream, Msg::kMsiApiExtractStreamFailed, arguments);
            }
        } while (read == kStreamChunk);
        // The close is the file's last write: its failure is the extraction's.
        if (!::CloseHandle(file.Release())) {
            // Release gave the handle up, so it is not closed a second time. The code is saved
            // before DeleteFileW can change it.
            const DWORD error = ::GetLastError();
            ::DeleteFileW(partial.c_str());
            fail(COMMON_LOCATION, error);
        }
    }
    // Both names are in one directory, so this is a rename and not a copy. It replaces an earlier
    // file at the target, and that file stays as it was if any step before this one failed.
    if (!::MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(partial.c_str());
        fail(COMMON_LOCATION, error);
    }
}

// Inserts a new row whose stream is read from the file. The change is not committed here: the
// caller commits the database when it wants the row kept.
void MsiApi::WinApiImpl::LoadFileToBinaryTable(MSIHANDLE database, const std::wstring& path, const std::wstring& name)
{
    // The message names the file alone, even when the step that failed concerns the row's name.
    const auto fail = [&](const Common::ErrorLocation& location, UINT status) {
        Throw(location, ErrorCode::LoadFile, Msg::kMsiApiLoadFileFailed, {path}, status);
    };
    MsiHandle view;
    // The markers are filled by position: field 1 of the record gives `Name`, field 2 gives
    // `Data`.
    UINT status = raw_->DatabaseOpenView(database, L"INSERT INTO `Binary` (`Name`, `Data`) VALUES (?, ?)", *view.Put());
    if (status != ERROR_SUCCESS)
        fail(COMMON_LOCATION, status);
    MsiHandle record(::MsiCreateRecord(2));
    if (record.Get() == 0)
        fail(COMMON_LOCATION, ERROR_NOT_ENOUGH_MEMORY);
    status = ::MsiRecordSetStringW(record.Get(), 1, name.c_str());
    if (status != ERROR_SUCCESS)
        fail(COMMON_LOCATION, status);
    status = raw_->RecordSetStream(record.Get(), 2, path);
    if (status != ERROR_SUCCESS)
        fail(COMMON_LOCATION, status);
    // This is where the row is inserted. Name is the key of the Binary table, so an INSERT for a
    // name already there fails and does not replace it.
    status = raw_->ViewExecute(view.Get(), record.Get());
    if (status != ERROR_SUCCESS)
        fail(COMMON_LOCATION, status);
    // Closed explicitly so that a failure in finishing the view is reported too.
    status = raw_->ViewClose(view.Get());
    if (status != ERROR_SUCCESS)
        fail(COMMON_LOCATION, status);
}

std::shared_ptr<MsiApi::WinApi> MsiApi::CreateWinApi()
{
    // Made once, whichever thread asks first; released at process exit.
    static const std::shared_ptr<RawWinApi> raw = std::make_shared<RawWinApiImpl>();
    // Callers get their own typed object but share the one raw layer, which stays alive as long as
    // any of them holds it.
    return std::make_shared<WinApiImpl>(raw);
}
