/*
 * Opens, creates, writes, copies and looks up files by path, and finds well-known folders, on top
 * of the directory objects of files/dir.h. A path first goes through Resolve, which opens the
 * parent directory and leaves the last element as the name for the operation on that parent.
 * Directory and file objects store their errors instead of throwing, so the code takes a stored
 * error after the call and throws it. The public file operations wrap most failures in an error
 * that names the path and carries the first error as its cause. Nothing is kept between calls.
 */
#include "files/file_utils.h"

#include "files/file_copy.h"
#include "files/file_error.h"
#include "files/winnt_dir.h"
#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/module_file_name.h"

#include <memory>
#include <new>

namespace {

// 65536 bytes. The copy tests include a source of exactly this length to cover the boundary.
constexpr uint32_t kCopyBufferSize = 0x10000;
// Counted as a missing entry by FileExist, like 0x40011 and 0x40007.
constexpr uint32_t kFileErrorEntryGone = 0x40030;

constexpr Common::FieldType kOneWide[] = {Common::FieldType::Wide};
constexpr Common::FieldType kTwoWide[] = {Common::FieldType::Wide, Common::FieldType::Wide};
// The last number counts the values handed to MakeError after the set: one path here, two in the
// set below. $module stands in the name list but is neither counted nor passed.
constexpr Common::FieldSet kPathFields{"path,$module", kOneWide, 1};
constexpr Common::FieldSet kTwoPathFields{"path1,path2,$module", kTwoWide, 2};

// A path split into its opened parent directory and its leaf. `leaf` points
// into the caller's path text.
struct Resolved {
    // Owned here, so the parent lives as long as the Resolved. The path string must live that long
    // too and stay unchanged, or `leaf` dangles.
    file_ptr<rio_dir> parent;
    const wchar_t* leaf = nullptr;
};

// Starts at the current directory and lets OpenParentDir move `leaf` forward. For
// "C:\dir\file.txt" the parent is "C:\dir\" and the leaf "file.txt"; a bare "file.txt" keeps its
// leaf and gets the current directory as parent. A path that ends with a separator gives an empty
// leaf.
Resolved Resolve(const std::wstring& path)
{
    file_ptr<winnt_dir> current(open_current_dir());
    if (current == nullptr)
        throw make_file_error(COMMON_LOCATION, kFileErrorNoMemory);
    Resolved resolved;
    resolved.leaf = path.c_str();
    resolved.parent.reset(current->OpenParentDir(&resolved.leaf));
    // The stored error is taken before the null test because it holds the real reason;
    // kFileErrorOpen only stands in when a null comes without one.
    if (current->has_error())
        throw current->TakeError();
    if (resolved.parent == nullptr)
        throw make_file_error(COMMON_LOCATION, kFileErrorOpen);
    return resolved;
}

// The parent must exist as a directory before a file in it is opened.
void CheckParent(rio_dir& parent)
{
    // Asking the directory for its own entry brings out a missing or unusable parent. The failure
    // may be stored in the directory or in the iterator, so both are checked.
    file_ptr<i_dir::iterator> self(parent.GetSelfIterator());
    if (parent.has_error())
        throw parent.TakeError();
    if (self != nullptr && self->has_error())
        throw self->TakeError();
}

// Adds no separator: the result is right only because the parent's path ends with one. A parent
// without a path gives the leaf alone.
std::wstring FullPathOf(rio_dir& parent, const wchar_t* leaf)
{
    const wchar_t* directory = parent.GetPath();
    return std::wstring(directory != nullptr ? directory : L"") + leaf;
}

std::wstring Join(const std::wstring& base, const wchar_t* text)
{
    // The empty test must come first, since back() on an empty string is undefined. "C:\a" and
    // "C:\a\" both give "C:\a\text".
    if (!base.empty() && base.back() == L'\\')
        return base + text;
    return base + L'\\' + text;
}

}  // namespace

// Whatever step fails, the caller gets kErrorCannotOpen with the cause attached. `fullPath` starts
// as the given path and becomes the resolved one as soon as the parent is open, so the error names
// the best path known by then.
file_ptr<si_file> FileUtils::OpenFileI(const std::wstring& path, std::wstring& fullPath, bool share)
{
    // `fullPath` may be `path` itself: the leaf is copied before it is replaced.
    if (&fullPath != &path)
        fullPath = path;
    try {
        Resolved resolved = Resolve(path);
        const std::wstring leaf = resolved.leaf;
        fullPath = FullPathOf(*resolved.parent, leaf.c_str());
        CheckParent(*resolved.parent);
        file_ptr<si_file> file(resolved.parent->OpenI(leaf.c_str(), share));
        if (resolved.parent->has_error())
            throw resolved.parent->TakeError();
        // A null result without a stored error still has to fail here, because the next line
        // dereferences the file.
        if (file == nullptr)
            throw make_file_error(COMMON_LOCATION, kFileErrorOpen);
        if (file->has_error())
            throw file->TakeError();
        return file;
    } catch (const Common::Error& error) {
        Common::Error wrapped = Common::MakeError(COMMON_LOCATION, kErrorCannotOpen,
                                                  Common::GetMessageText(Msg::kFileUtilsCannotOpen), kPathFields,
                                                  fullPath);
        throw wrapped.SetCause(error);
    }
}

file_ptr<si_file> FileUtils::OpenFileI(const std::wstring& path, bool share)
{
    std::wstring fullPath;
    return OpenFileI(path, fullPath, share);
}

// Opens an existing file with its content and creates one only when the open reports not found.
// Failures, including a missing parent, come out as kErrorCannotCreate.
file_ptr<rio_file> FileUtils::OpenOrCreateFileIO(const std::wstring& path, std::wstring& fullPath, bool share)
{
    if (&fullPath != &path)
        fullPath = path;
    try {
        Resolved resolved = Resolve(path);
        const std::wstring leaf = resolved.leaf;
        fullPath = FullPathOf(*resolved.parent, leaf.c_str());
        CheckParent(*resolved.parent);
        rio_dir& parent = *resolved.parent;
        file_ptr<rio_file> file(parent.OpenIO(leaf.c_str(), share));
        if (parent.has_error()) {
            Common::Error error = parent.TakeError();
            // Code 0 means that the error holds no kFileErrorNotFound. Other failures, such as a
            // refused share, must not reach CreateIO, because it empties an existing file.
            if (error.FindByCode(kFileErrorNotFound).GetCode() == 0)
                throw error;
            rio_file* created = parent.CreateIO(leaf.c_str(), share, nullptr);
            if (created != file.get())
                file.reset(created);
            if (parent.has_error())
                throw parent.TakeError();
        }
        if (file == nullptr)
            throw make_file_error(COMMON_LOCATION, kFileErrorCreate);
        if (file->has_error())
            throw file->TakeError();
        return file;
    } catch (const Common::Error& error) {
        Common::Error wrapped = Common::MakeError(COMMON_LOCATION, kErrorCannotCreate,
                                                  Common::GetMessageText(Msg::kFileUtilsCannotCreate), kPathFields,
                                                  fullPath);
        throw wrapped.SetCause(error);
    }
}

file_ptr<rio_file> FileUtils::OpenOrCreateFileIO(const std::wstring& path, bool share)
{
    std::wstring fullPath;
    return OpenOrCreateFileIO(path, fullPath, share);
}

// Replaces the whole content, since CreateIO empties an existing file. Resolve runs outside any
// try, so its errors reach the caller unwrapped; failures to create or write carry the path as it
// was given.
void FileUtils::WriteBinaryFile(const std::wstring& path, const void* data, uint32_t size)
{
    Resolved resolved = Resolve(path);
    file_ptr<rio_file> file(resolved.parent->CreateIO(resolved.leaf, false, nullptr));
    if (resolved.parent->has_error() || file == nullptr) {
        Common::Error wrapped = Common::MakeError(COMMON_LOCATION, kErrorCannotCreate,
                                                  Common::GetMessageText(Msg::kFileUtilsCannotCreate), kPathFields,
                                                  path);
        throw wrapped.SetCause(resolved.parent->has_error() ? resolved.parent->TakeError()
                                                            : make_file_error(COMMON_LOCATION, kFileErrorCreate));
    }
    // CreateIO has already left the file empty, so the job is done, and `data` may be null in this
    // case.
    if (size == 0)
        return;
    uint32_t written = 0;
    static_cast<o_file&>(*file).Write(data, size, &written);
    // A short write is a failure even when the file stores no error; the thrown error then has no
    // cause.
    if (file->has_error() || written < size) {
        Common::Error wrapped = Common::MakeError(COMMON_LOCATION, kErrorCannotWrite,
                                                  Common::GetMessageText(Msg::kFileUtilsCannotWrite), kPathFields,
                                                  path);
        if (file->has_error())
            wrapped.SetCause(file->TakeError());
        throw wrapped;
    }
}

// Errors of the two opens pass through with their own codes; only a failed copy or truncation
// becomes kErrorCannotWrite with both paths.
void FileUtils::CopyFile(const std::wstring& source, const std::wstring& destination)
{
    // The source is opened first, so a missing source fails before a destination is created.
    file_ptr<si_file> input = OpenFileI(source, true);
    std::wstring fullDestination;
    // Opened without sharing while the source is still open. Copying a file onto itself is
    // therefore refused here, before anything is written.
    file_ptr<rio_file> output = OpenOrCreateFileIO(destination, fullDestination, false);
    uint64_t copied = 0;
    Common::Error error = SimpleCopyFile(input.get(), output.get(), &copied, kCopyBufferSize);
    if (error.GetCode() == 0) {
        // An existing destination is opened with its content: bytes beyond the
        // copied length would otherwise stay behind the copy.
        output->Truncate(copied);
        if (output->has_error())
            error = output->TakeError();
    }
    if (error.GetCode() != 0) {
        Common::Error wrapped = Common::MakeError(COMMON_LOCATION, kErrorCannotWrite,
                                                  Common::GetMessageText(Msg::kFileUtilsCannotWrite), kTwoPathFields,
                                                  source, fullDestination);
        throw wrapped.SetCause(error);
    }
    output.reset();
    input.reset();
}

// Decides by the error stored in the parent: none means the entry exists, three codes mean it does
// not, and others are thrown as kErrorCannotStat. Folders count as existing too.
bool FileUtils::FileExist(const std::wstring& path)
{
    try {
        Resolved resolved = Resolve(path);
        rio_dir& parent = *resolved.parent;
        file_ptr<i_dir::iterator> self(parent.GetSelfIterator());
        Common::Error outcome;
        // A failing parent settles the outcome, and the entry is then not looked up.
        if (parent.has_error()) {
            outcome = parent.TakeError();
        } else {
            file_ptr<i_dir::iterator> entry(parent.GetIterator(resolved.leaf));
            if (parent.has_error())
                outcome = parent.TakeError();
        }
        switch (outcome.GetCode()) {
        case 0:
            return true;
        case kFileErrorNotFound:
        case kFileErrorOpen:
        case kFileErrorEntryGone:
            return false;
        default:
            // Lands in the catch below, which adds the path and the outer code.
            throw outcome;
        }
    } catch (const Common::Error& error) {
        Common::Error wrapped = Common::MakeError(COMMON_LOCATION, kErrorCannotStat,
                                                  Common::GetMessageText(Msg::kFileUtilsCannotStat), kPathFields,
                                                  path);
        throw wrapped.SetCause(error);
    }
}

// Cuts at the last backslash and drops it: "C:\file" gives "C:", and "C:\dir\" gives "C:\dir". A
// path without a backslash comes back whole, also when it uses forward slashes.
std::wstring FileUtils::GetParentPath(const std::wstring& path)
{
    const std::size_t last = path.rfind(L'\\');
    if (last == std::wstring::npos)
        return path;
    return path.substr(0, last);
}

std::wstring FileUtils::Detail::QuerySpecialDirectoryFullPath(int32_t id)
{
    file_ptr<winnt_dir> current(open_current_dir());
    if (current == nullptr)
        throw make_file_error(COMMON_LOCATION, kFileErrorNoMemory);
    file_ptr<i_dir> special(current->OpenSpecialDir(id));
    if (current->has_error())
        throw current->TakeError();
    if (special == nullptr)
        throw make_file_error(COMMON_LOCATION, kFileErrorOpen);
    const wchar_t* text = special->GetPath();
    if (special->has_error())
        throw special->TakeError();
    std::wstring path = text != nullptr ? text : L"";
    // Only the temp folder goes on to the long-name conversion, because its path may come in the
    // short 8.3 form.
    if (id != kSpecialDirTemp)
        return path;

    std::wstring longPath(MAX_PATH + 1, L'\0');
    DWORD length = ::GetLongPathNameW(path.c_str(), longPath.data(), MAX_PATH + 1);
    // GetLongPathNameW returns the length without the terminator when the text fits, else the size
    // needed with it. A 260-character result fits the 261 places; one of 300 returns 301, and the
    // second call then returns 300.
    if (length > MAX_PATH) {
        longPath.assign(length, L'\0');
        length = ::GetLongPathNameW(path.c_str(), longPath.data(), length);
        // The folder may have grown a longer name between the two calls.
        if (length >= longPath.size())
            length = 0;
    }
    if (length == 0) {
        Common::Error error(COMMON_LOCATION, kErrorInvalidDirectoryId);
        throw error.AddWindowsError(static_cast<int32_t>(::GetLastError()));
    }
    // Cuts off the unused NULs of the buffer, which would otherwise count as part of the string.
    longPath.resize(length);
    return longPath;
}

// The form of the result depends on the id: the module and executable folders come without a
// trailing backslash, while the current folder comes as the directory object reports it. Callers
// that append a name must allow for both.
std::wstring FileUtils::QueryDirectoryFullPathByID(unsigned id)
{
    switch (id) {
    case ModuleDirectory:
        return GetParentPath(Common::GetModuleFileName());
    case CurrentDirectory: {
        file_ptr<winnt_dir> current(open_current_dir());
        if (current == nullptr)
            throw make_file_error(COMMON_LOCATION, kFileErrorNoMemory);
        file_ptr<rio_dir> self(current->OpenDir(L"."));
        if (current->has_error())
            throw current->TakeError();
        if (self == nullptr)
            throw make_file_error(COMMON_LOCATION, kFileErrorOpen);
        const wchar_t* path = self->GetPath();
        // The text is copied into the returned string before `self` is destroyed.
        return path != nullptr ? path : L"";
    }
    case TempDirectory:
        return Detail::QuerySpecialDirectoryFullPath(kSpecialDirTemp);
    case CommonAppDataDirectory:
        return Detail::QuerySpecialDirectoryFullPath(kSpecialDirCommonAppData);
    case CommonCompanyDirectory:
        // Only builds the path; the folder is neither created nor checked.
        return Join(Detail::QuerySpecialDirectoryFullPath(kSpecialDirCommonAppData),
                    Common::GetMessageText(Msg::kMakerName));
    case ExecutableDirectory: {
        wchar_t path[MAX_PATH] = {};
        const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
        // A path that does not fit makes the call return MAX_PATH, so the length is capped at 259
        // to keep the terminator out of the string.
        return GetParentPath(std::wstring(path, length < MAX_PATH ? length : MAX_PATH - 1));
    }
    case UserAppDataDirectory:
        return Detail::QuerySpecialDirectoryFullPath(kSpecialDirUserAppData);
    case UserCompanyDirectory:
        return Join(Detail::QuerySpecialDirectoryFullPath(kSpecialDirUserAppData),
                    Common::GetMessageText(Msg::kMakerName));
    default:
        throw Common::Error(COMMON_LOCATION, kErrorInvalidDirectoryId);
    }
}
