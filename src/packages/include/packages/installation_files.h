// One source of installation files: the packages of the suite, their table
// copies ("<package>.db"), prerequisite executables and the per-language
// "resource.xml". The source is chosen once per run; every kind (the archive
// appended to the program, a ZIP archive, a folder, the download server)
// answers through this interface. Names inside a source are relative: a file
// name, or a language folder, '/' and a file name.
#pragma once

#include <cstdint>
#include <string>

#include "files/dir.h"
#include "files/file_object.h"
#include "foundation/non_copyable.h"
#include "foundation/progress_callback.h"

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

}  // namespace EnterpriseInstaller
