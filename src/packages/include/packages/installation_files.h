// One source of installation files: the packages of the suite, their table
// copies ("<package>.db"), prerequisite executables and the per-language
// "resource.xml". The source is chosen once per run; every kind (the archive
// appended to the program, a ZIP archive, a folder, the download server)
// answers through this interface. Names inside a source are relative: a file
// name, or a language folder, '/' and a file name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "files/dir.h"
#include "files/file_object.h"
#include "foundation/non_copyable.h"
#include "foundation/progress_callback.h"
#include "packages/temporary_directory.h"

namespace Common {
class Event;
}

namespace EnterpriseInstaller {

// Kinds answered by GetSourceType.
enum InstallationFilesSourceType : std::int32_t {
    SourceEmbedded = 1,
    SourceZip = 2,
    SourceDirectory = 3,
    SourceWeb = 4,
};

class InstallationFiles : public Common::NonCopyable {
public:
    virtual ~InstallationFiles() = default;

    // The named file opened for reading, positioned at its start; it also
    // answers its size. Throws Common::Error when the file is missing.
    virtual file_ptr<si_file> Open(const std::wstring& name) = 0;

    // For a file the caller can do without (a language's own resource file):
    // opened as Open does, but nobody is asked whether to retry a failed
    // request, and null when the source answers that it has no such file.
    // Any other failure throws. A local source asks no one anyway and does
    // not tell a missing file from an unreadable one: it throws as Open.
    virtual file_ptr<si_file> OpenOptional(const std::wstring& name) { return Open(name); }

    // The full path of a local file holding the named file: extracted into
    // `target` when given, else wherever the source keeps its copies.
    virtual std::wstring Extract(const std::wstring& name, rio_dir* target) = 0;

    // Copies the named file into `destination`, reporting progress against
    // `totalBytes` of the whole batch through `copiedBytes`; `cancel` set stops
    // the copy with an error.
    virtual void CopyTo(ProgressCallback& progress, const std::wstring& name, rio_dir& destination,
                        std::uint64_t totalBytes, std::uint64_t& copiedBytes, Common::Event& cancel) = 0;

    // True when the preparation of the installation files may skip the
    // signature check of the named file.
    virtual bool IsTrusted(const std::wstring& name) = 0;

    virtual std::int32_t GetSourceType(const std::wstring& name) = 0;

    // Text naming the source, or the named file inside it.
    virtual std::wstring GetPath(const std::wstring& name) = 0;
};

class QueryRetry;

// `folder` joined with `name`: a backslash between them unless the folder is
// empty or already ends with '/' or '\'.
std::wstring AppendToFolder(const std::wstring& folder, const std::wstring& name);

// The body of CopyTo for the local sources: copies `name` from `source` into
// `destination` in blocks of 1 MiB, adding each block to `copiedBytes` and
// reporting copied * 100 / total (0 when the total is 0) with the name after
// each block; a set `cancel` is tested after each written block. Throws
// 0x1760023 (read), 0x1760022 (create), 0x1760024 (write), 0x1760006 (cancel).
void CopyFileToDirectory(ProgressCallback& progress, InstallationFiles& source, rio_dir& destination,
                         const std::wstring& name, std::uint64_t totalBytes, std::uint64_t& copiedBytes,
                         Common::Event& cancel);

// A source of installation files for a source text: "http://" or "https://"
// at its start (exact case) gives the download server with `caPath` and
// `retry`; anything else goes to CreateInstallationFiles.
std::shared_ptr<InstallationFiles> CreateInstallationFilesForSource(const std::wstring& source,
                                                                    const std::string& caPath,
                                                                    std::shared_ptr<QueryRetry> retry);
// The same, asking for the CA path only when the source is a download
// server (the bundle costs an extraction that a folder source never needs).
std::shared_ptr<InstallationFiles> CreateInstallationFilesForSource(const std::wstring& source,
                                                                    const std::function<std::string()>& caPath,
                                                                    std::shared_ptr<QueryRetry> retry);

// A ZIP source for a path that names a file, a folder source for anything
// else that exists. Throws 0x176000F when the path cannot be opened.
std::shared_ptr<InstallationFiles> CreateInstallationFiles(const std::wstring& path);

// The folder as a source: files are used where they lie.
class DirectoryInstallationFiles : public InstallationFiles {
public:
    // Throws 0x1760002 with the file layer's error when the folder cannot be
    // opened.
    explicit DirectoryInstallationFiles(const std::wstring& path);
    ~DirectoryInstallationFiles() override;

    // Throws 0x1760003.
    file_ptr<si_file> Open(const std::wstring& name) override;
    // Without a target: the folder's path joined with the name; nothing is
    // copied and the file need not exist.
    std::wstring Extract(const std::wstring& name, rio_dir* target) override;
    void CopyTo(ProgressCallback& progress, const std::wstring& name, rio_dir& destination, std::uint64_t totalBytes,
                std::uint64_t& copiedBytes, Common::Event& cancel) override;
    bool IsTrusted(const std::wstring&) override { return false; }
    std::int32_t GetSourceType(const std::wstring&) override { return SourceDirectory; }
    std::wstring GetPath(const std::wstring& name) override;

private:
    file_ptr<rio_dir> dir_;
    std::wstring path_;
};

// A ZIP archive as a source; the archive may sit at the end of another file
// (a program that carries its archive).
class ZipInstallationFiles : public InstallationFiles {
public:
    // Throws 0x176000C when the file cannot be opened, 0x176000D when it is no
    // readable ZIP archive, or the temporary folder's error.
    explicit ZipInstallationFiles(const std::wstring& path);
    ~ZipInstallationFiles() override;

    // Throws 0x176000E.
    file_ptr<si_file> Open(const std::wstring& name) override;
    // Without a target: into the source's own temporary folder, which goes
    // with the object.
    std::wstring Extract(const std::wstring& name, rio_dir* target) override;
    void CopyTo(ProgressCallback& progress, const std::wstring& name, rio_dir& destination, std::uint64_t totalBytes,
                std::uint64_t& copiedBytes, Common::Event& cancel) override;
    bool IsTrusted(const std::wstring&) override { return false; }
    std::int32_t GetSourceType(const std::wstring&) override { return SourceZip; }
    std::wstring GetPath(const std::wstring&) override { return path_; }

private:
    std::wstring path_;
    std::unique_ptr<TemporaryDirectory> temporary_;
    file_ptr<si_dir> archive_;
};

// The archive appended to the program's own file (its resource archive).
class EmbeddedInstallationFiles : public InstallationFiles {
public:
    EmbeddedInstallationFiles();
    ~EmbeddedInstallationFiles() override;

    // Throws 0x176000E.
    file_ptr<si_file> Open(const std::wstring& name) override;
    // Without a target: extracted into the object's temporary folder; any
    // failure then becomes 0x1760004.
    std::wstring Extract(const std::wstring& name, rio_dir* target) override;
    void CopyTo(ProgressCallback& progress, const std::wstring& name, rio_dir& destination, std::uint64_t totalBytes,
                std::uint64_t& copiedBytes, Common::Event& cancel) override;
    // True only for the archive inside the program's own file: a ".dat"
    // file beside an archive-less program is not covered by its signature.
    bool IsTrusted(const std::wstring&) override;
    std::int32_t GetSourceType(const std::wstring&) override { return SourceEmbedded; }
    std::wstring GetPath(const std::wstring& name) override;

private:
    TemporaryResources resources_;
};

}  // namespace EnterpriseInstaller
