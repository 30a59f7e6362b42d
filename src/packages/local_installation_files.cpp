// The local sources of installation files: a folder, a ZIP archive and the
// archive appended to the program, with their shared copy routine and the
// factories that pick a source for a source text.
#include "packages/installation_files.h"

#include <memory>
#include <string>
#include <vector>

#include "files/file_copy.h"
#include "files/module_path.h"
#include "files/winnt_dir.h"
#include "files/zip.h"
#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/thread.h"
#include "packages/installation_files_error_codes.h"
#include "packages/web_installation_files.h"
#include "xml/resource_file.h"

namespace {

namespace Code = EnterpriseInstaller::InstallationFilesErrorCode;

// One block is also the step at which CopyFileToDirectory reports progress and looks at the cancel
// event, so a larger value makes both coarser.
constexpr uint32_t kCopyBlock = 1048576;
constexpr uint32_t kExtractBlock = 65536;

// Returns the error instead of throwing it, so that callers can chain SetCause first. The location
// is a parameter because COMMON_LOCATION has to be expanded at the place that fails, not in here.
Common::Error Raise(const Common::ErrorLocation& location, uint32_t code, Common::MessageKey key,
                    const std::vector<std::wstring>& arguments)
{
    return Common::Error(location, code, Common::Format(Common::GetMessageText(key), arguments));
}

// The directory's stored error, or the file's when there is a file.
Common::Error TakeFailure(file_object* file, file_object* dir)
{
    // The file's error wins when both objects hold one. A file without an error falls through to
    // the directory, and when neither has one the result is an empty Error, which callers still
    // attach as the cause.
    if (file != nullptr && file->has_error())
        return file->TakeError();
    if (dir != nullptr && dir->has_error())
        return dir->TakeError();
    return Common::Error();
}

// A null path becomes an empty string, because building a std::wstring from a null pointer is
// undefined. Callers have to expect the empty result: AppendToFolder then returns the bare name.
std::wstring DirPath(i_dir& dir)
{
    const wchar_t* path = dir.GetPath();
    return path != nullptr ? std::wstring(path) : std::wstring();
}

// Reports a failure by returning null and filling `failure`, not by throwing, so each caller
// decides what to do with the reason: the folder source wraps it as a cause, the ZIP source throws
// it as it is. On success `failure` is left untouched.
file_ptr<rio_dir> OpenFolder(const std::wstring& path, Common::Error& failure)
{
    file_ptr<winnt_dir> current(open_current_dir());
    if (current == nullptr) {
        failure = Common::Error(COMMON_LOCATION, Code::FolderOpenFailed);
        return nullptr;
    }
    file_ptr<rio_dir> dir(current->OpenDir(path.c_str()));
    if (dir == nullptr || dir->has_error()) {
        failure = TakeFailure(dir.get(), current.get());
        return nullptr;
    }
    // A directory object only names its path: a folder that does not exist
    // shows when the folder's own entry is asked for.
    file_ptr<i_dir::iterator> self(dir->GetSelfIterator());
    // With no entry object to ask, the reason can only come from the directory, which is why `dir`
    // is the fallback here.
    if (self == nullptr || self->has_error()) {
        failure = TakeFailure(self.get(), dir.get());
        return nullptr;
    }
    return dir;
}

// The copy inside Extract: the entry into a new file of that name in
// `target`, through 64 KiB blocks. Returns the file's path.
std::wstring CopyIntoTarget(file_ptr<si_file> entry, const std::wstring& name, rio_dir& target)
{
    file_ptr<rio_file> output(target.CreateIO(name.c_str(), false, nullptr));
    // CreateIO can fail in two ways, with a null result or with an object that carries an error.
    // TakeFailure covers both, since it turns to the target folder when there is no file to ask.
    if (output == nullptr || output->has_error()) {
        throw Raise(COMMON_LOCATION, Code::CreateFileFailed, Msg::kInstallationFilesCreateFileFailed,
                    {name, DirPath(target)})
            .SetCause(TakeFailure(output.get(), &target));
    }
    // The result is an error, not a success flag: it tests true when the copy failed. It is thrown
    // without a wrapping message, unlike the failure to create the file above.
    const Common::Error copied = SimpleCopyFile(entry.get(), output.get(), kExtractBlock);
    if (copied)
        throw copied;
    return EnterpriseInstaller::AppendToFolder(DirPath(target), name);
}

}  // namespace

// The empty test comes first because back() on an empty string is undefined, and because a
// separator before the name would turn a relative name into one at the root. Either slash at the
// end counts as a separator: `C:\x` gives `C:\x\a.msi`, while `C:/x/` gives `C:/x/a.msi`.
std::wstring EnterpriseInstaller::AppendToFolder(const std::wstring& folder, const std::wstring& name)
{
    if (folder.empty() || folder.back() == L'/' || folder.back() == L'\\')
        return folder + name;
    return folder + L'\\' + name;
}

// `copiedBytes` runs on over a whole batch: the caller passes the same counter for each file, with
// `totalBytes` as the sum for all of them. Each read adds to it, and it is not turned back when
// the copy fails or is cancelled. Nor is the partly written destination file removed here, so that
// is left to the caller.
void EnterpriseInstaller::CopyFileToDirectory(ProgressCallback& progress, InstallationFiles& source,
                                              rio_dir& destination, const std::wstring& name,
                                              std::uint64_t totalBytes, std::uint64_t& copiedBytes,
                                              Common::Event& cancel)
{
    auto readFailure = [&](file_object* file) {
        return Raise(COMMON_LOCATION, Code::ReadFileFailed, Msg::kInstallationFilesReadFileFailed,
                     {name, source.GetPath(name)})
            .SetCause(file != nullptr ? file->TakeError() : Common::Error());
    };
    file_ptr<si_file> input;
    try {
        // A source may fail by throwing, as the three in this file do, or by handing back null or
        // a file with an error. Both ways end as ReadFileFailed with the first error as the cause,
        // so callers see one code whatever the source.
        input = source.Open(name);
    } catch (const Common::Error& error) {
        throw Raise(COMMON_LOCATION, Code::ReadFileFailed, Msg::kInstallationFilesReadFileFailed,
                    {name, source.GetPath(name)})
            .SetCause(error);
    }
    if (input == nullptr || input->has_error())
        throw readFailure(input.get());

    // Created only after the input is open, so a name the source lacks leaves no empty file behind
    // in the destination.
    file_ptr<rio_file> output(destination.CreateIO(name.c_str(), false, nullptr));
    if (output == nullptr || output->has_error()) {
        throw Raise(COMMON_LOCATION, Code::CreateFileFailed, Msg::kInstallationFilesCreateFileFailed,
                    {name, DirPath(destination)})
            .SetCause(TakeFailure(output.get(), &destination));
    }

    std::vector<uint8_t> buffer(kCopyBlock, 0);
    for (;;) {
        uint32_t got = 0;
        input->Read(buffer.data(), kCopyBlock, &got);
        if (input->has_error())
            throw readFailure(input.get());
        // Counted and reported before the block is written, so a report says what was read, not
        // what has reached the destination. For a single file of 2500000 bytes the reports are 41,
        // 83 and 100, then 100 again for the empty read that ends the loop.
        copiedBytes += got;
        // A total of 0 (nothing announced) reads as complete.
        const uint64_t percentage = totalBytes == 0 ? 100 : copiedBytes * 100 / totalBytes;
        progress.SetProgress(static_cast<uint32_t>(percentage), name);
        // The end is tested after the report, so an empty file still gives one report and leaves
        // an empty destination file.
        if (got == 0)
            return;
        output->Write(buffer.data(), got);
        if (output->has_error()) {
            throw Raise(COMMON_LOCATION, Code::WriteFileFailed, Msg::kInstallationFilesWriteFileFailed,
                        {name, DirPath(destination)})
                .SetCause(output->TakeError());
        }
        // A wait of 0 only polls the event. Because the poll follows the write, an event that is
        // already set still lets one block through, and an empty file completes, having returned
        // above.
        if (cancel.Wait(0))
            throw Common::Error(COMMON_LOCATION, Code::Canceled,
                                Common::GetMessageText(Msg::kInstallationFilesCanceled));
    }
}

std::shared_ptr<EnterpriseInstaller::InstallationFiles>
EnterpriseInstaller::CreateInstallationFilesForSource(const std::wstring& source, const std::string& caPath,
                                                      std::shared_ptr<QueryRetry> retry)
{
    // Capturing by reference is enough: the other overload calls the function, if at all, before
    // it returns and does not keep it.
    return CreateInstallationFilesForSource(source, [&caPath] { return caPath; }, std::move(retry));
}

std::shared_ptr<EnterpriseInstaller::InstallationFiles>
EnterpriseInstaller::CreateInstallationFilesForSource(const std::wstring& source,
                                                      const std::function<std::string()>& caPath,
                                                      std::shared_ptr<QueryRetry> retry)
{
    if (source.rfind(L"http://", 0) == 0 || source.rfind(L"https://", 0) == 0)
        return CreateWebInstallationFiles(source, caPath(), std::move(retry));
    return CreateInstallationFiles(source);
}

std::shared_ptr<EnterpriseInstaller::InstallationFiles>
EnterpriseInstaller::CreateInstallationFiles(const std::wstring& path)
{
    auto notOpened = [&] {
        return Raise(COMMON_LOCATION, Code::InstallerFilesOpenFailed, Msg::kInstallerFilesOpenFailed, {path});
    };
    file_ptr<winnt_dir> current(open_current_dir());
    if (current == nullptr)
        throw notOpened();
    // The path may name a file here. A directory object can be made for it all the same, and its
    // own entry then tells whether a file or a folder is there.
    file_ptr<i_dir> dir(current->OpenDir(path.c_str()));
    if (dir == nullptr || dir->has_error())
        throw notOpened();
    file_ptr<i_dir::iterator> self(dir->GetSelfIterator());
    if (self == nullptr || self->has_error())
        throw notOpened();
    // The kind of entry decides, not the extension, so a program with an archive appended to it
    // becomes a ZIP source. Whether the file really holds an archive shows in the constructor,
    // which throws its own codes.
    if (self->GetType() == kTypeFile)
        return std::make_shared<ZipInstallationFiles>(path);
    return std::make_shared<DirectoryInstallationFiles>(path);
}

// ---------------------------------------------------------------------------

EnterpriseInstaller::DirectoryInstallationFiles::DirectoryInstallationFiles(const std::wstring& path)
{
    Common::Error failure;
    dir_ = OpenFolder(path, failure);
    if (dir_ == nullptr)
        throw Raise(COMMON_LOCATION, Code::FolderOpenFailed, Msg::kInstallationFilesFolderOpenFailed, {path})
            .SetCause(failure);
    // The path as the directory object gives it is preferred, since GetPath and Extract build
    // their results on it. The caller's text only stands in when the object has none.
    path_ = DirPath(*dir_);
    if (path_.empty())
        path_ = path;
}

EnterpriseInstaller::DirectoryInstallationFiles::~DirectoryInstallationFiles() = default;

file_ptr<si_file> EnterpriseInstaller::DirectoryInstallationFiles::Open(const std::wstring& name)
{
    file_ptr<si_file> file(dir_->OpenI(name.c_str(), false));
    if (file == nullptr || file->has_error()) {
        throw Raise(COMMON_LOCATION, Code::FileInFolderOpenFailed, Msg::kInstallationFilesFileInFolderOpenFailed,
                    {name, path_})
            .SetCause(TakeFailure(file.get(), dir_.get()));
    }
    return file;
}

std::wstring EnterpriseInstaller::DirectoryInstallationFiles::Extract(const std::wstring& name, rio_dir* target)
{
    // Nothing is opened or checked on this way: a name that does not exist still yields a path,
    // and the failure shows when somebody uses it.
    if (target == nullptr)
        return AppendToFolder(path_, name);
    // Open runs before CopyIntoTarget is entered, so a missing file throws before anything is
    // created in the target.
    return CopyIntoTarget(Open(name), name, *target);
}

void EnterpriseInstaller::DirectoryInstallationFiles::CopyTo(ProgressCallback& progress, const std::wstring& name,
                                                             rio_dir& destination, std::uint64_t totalBytes,
                                                             std::uint64_t& copiedBytes, Common::Event& cancel)
{
    CopyFileToDirectory(progress, *this, destination, name, totalBytes, copiedBytes, cancel);
}

std::wstring EnterpriseInstaller::DirectoryInstallationFiles::GetPath(const std::wstring& name)
{
    return name.empty() ? path_ : AppendToFolder(path_, name);
}

// ---------------------------------------------------------------------------

EnterpriseInstaller::ZipInstallationFiles::ZipInstallationFiles(const std::wstring& path)
    : path_(path), temporary_(std::make_unique<TemporaryDirectory>())
{
    auto openFailure = [&](Common::Error cause) {
        return Raise(COMMON_LOCATION, Code::ArchiveOpenFailed, Msg::kInstallationFilesArchiveOpenFailed, {path})
            .SetCause(cause);
    };
    file_ptr<winnt_dir> current(open_current_dir());
    if (current == nullptr)
        throw openFailure(Common::Error());
    file_ptr<si_file> file(current->OpenI(path.c_str(), false));
    if (file == nullptr || file->has_error())
        throw openFailure(TakeFailure(file.get(), current.get()));
    // open_zip_dir needs a ri_file, while OpenI hands out a si_file. `file` keeps ownership until
    // the cast has succeeded, so a failed cast still frees the object; only then is it released
    // and the same object given to a new owner.
    auto* random = dynamic_cast<ri_file*>(file.get());
    if (random == nullptr)
        throw openFailure(Common::Error());
    (void)file.release();
    archive_.reset(open_zip_dir(file_ptr<ri_file>(random)));
    // The file could be read but not as an archive, hence a code of its own, although the message
    // is the one used for the other open failures.
    if (archive_ == nullptr || archive_->has_error()) {
        throw Raise(COMMON_LOCATION, Code::ArchiveNotZip, Msg::kInstallationFilesArchiveOpenFailed, {path})
            .SetCause(archive_ != nullptr ? archive_->TakeError() : Common::Error());
    }
}

EnterpriseInstaller::ZipInstallationFiles::~ZipInstallationFiles()
{
    // The archive goes before its temporary folder.
    archive_.reset();
    temporary_.reset();
}

file_ptr<si_file> EnterpriseInstaller::ZipInstallationFiles::Open(const std::wstring& name)
{
    file_ptr<si_file> file(archive_->OpenI(name.c_str(), false));
    if (file == nullptr || file->has_error()) {
        const std::wstring archivePath = archive_->GetPath() != nullptr ? archive_->GetPath() : path_;
        throw Raise(COMMON_LOCATION, Code::ExtractFailed, Msg::kInstallationFilesExtractFailed, {name, archivePath})
            .SetCause(TakeFailure(file.get(), archive_.get()));
    }
    return file;
}

std::wstring EnterpriseInstaller::ZipInstallationFiles::Extract(const std::wstring& name, rio_dir* target)
{
    if (target != nullptr)
        return CopyIntoTarget(Open(name), name, *target);
    // Without a target the entry goes into the temporary folder of this source. The returned path
    // is therefore good only as long as this object lives, since the destructor drops that folder.
    Common::Error failure;
    file_ptr<rio_dir> own = OpenFolder(temporary_->GetPath(), failure);
    if (own == nullptr)
        throw failure;
    return CopyIntoTarget(Open(name), name, *own);
}

void EnterpriseInstaller::ZipInstallationFiles::CopyTo(ProgressCallback& progress, const std::wstring& name,
                                                       rio_dir& destination, std::uint64_t totalBytes,
                                                       std::uint64_t& copiedBytes, Common::Event& cancel)
{
    CopyFileToDirectory(progress, *this, destination, name, totalBytes, copiedBytes, cancel);
}

// ---------------------------------------------------------------------------

EnterpriseInstaller::EmbeddedInstallationFiles::EmbeddedInstallationFiles() = default;

EnterpriseInstaller::EmbeddedInstallationFiles::~EmbeddedInstallationFiles() = default;

file_ptr<si_file> EnterpriseInstaller::EmbeddedInstallationFiles::Open(const std::wstring& name)
{
    // Entry names are ASCII: each character keeps its low byte.
    std::wstring narrowed;
    // ASCII names pass unchanged, but a character above U+00FF would land on another one: U+0141
    // becomes `A`. The error below still quotes the name as the caller gave it.
    narrowed.reserve(name.size());
    for (wchar_t ch : name)
        narrowed.push_back(static_cast<wchar_t>(static_cast<unsigned char>(ch & 0xFF)));
    file_ptr<si_file> file(Common::OpenResourceFile(narrowed.c_str()));
    if (file == nullptr || file->has_error()) {
        throw Raise(COMMON_LOCATION, Code::ExtractFailed, Msg::kInstallationFilesExtractFailed,
                    {name, GetPath(name)})
            .SetCause(file != nullptr ? file->TakeError() : Common::Error());
    }
    return file;
}

std::wstring EnterpriseInstaller::EmbeddedInstallationFiles::Extract(const std::wstring& name, rio_dir* target)
{
    if (target != nullptr)
        return CopyIntoTarget(Open(name), name, *target);
    // The two ways report a missing entry differently: with a target it is ExtractFailed from
    // Open, here it is FileNotFoundAnywhere with the inner error as its cause.
    try {
        return resources_.Extract(name);
    } catch (const Common::Error& error) {
        throw Raise(COMMON_LOCATION, Code::FileNotFoundAnywhere, Msg::kInstallationFileNotFoundAnywhere, {name})
            .SetCause(error);
    }
}

void EnterpriseInstaller::EmbeddedInstallationFiles::CopyTo(ProgressCallback& progress, const std::wstring& name,
                                                            rio_dir& destination, std::uint64_t totalBytes,
                                                            std::uint64_t& copiedBytes, Common::Event& cancel)
{
    CopyFileToDirectory(progress, *this, destination, name, totalBytes, copiedBytes, cancel);
}

bool EnterpriseInstaller::EmbeddedInstallationFiles::IsTrusted(const std::wstring&)
{
    // The answer holds for the archive as a whole, so the name is ignored. It is looked up on each
    // call and follows a change of the archive; with no archive the answer is false.
    const auto archive = Common::GetResourceArchive();
    return archive != nullptr && archive->IsProgramOwn();
}

std::wstring EnterpriseInstaller::EmbeddedInstallationFiles::GetPath(const std::wstring&)
{
    // Entries have no path of their own, so each name yields the program's file, which is what the
    // error messages then show as the container.
    const wchar_t* program = get_module_file_path();
    return program != nullptr ? std::wstring(program) : std::wstring();
}
