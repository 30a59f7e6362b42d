// Folders of the installer's own that vanish with their holder, and the
// extraction of entries of the program's resource archive into them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/dir.h"
#include "foundation/non_copyable.h"

namespace EnterpriseInstaller {

// A new folder with a unique name (a random GUID, upper-case hexadecimal
// digits 8-4-4-4-12 without braces) under a base folder, private to the
// user: its protected DACL grants full control to the user and to SYSTEM
// only. The base folder and its missing parents are created first. The
// destructor deletes the folder with everything in it; a removal that fails
// (a file still open inside) is dropped, never reported. Used by one thread
// at a time.
class TemporaryDirectory : public Common::NonCopyable {
public:
    // `base` empty: the user's temporary folder. Throws Common::Error: the
    // file layer's error of opening or creating a folder, or 0x624E20 "An
    // internal error." when the current directory cannot be had.
    explicit TemporaryDirectory(const std::wstring& base = std::wstring());
    virtual ~TemporaryDirectory();

    // The folder's full path with a trailing separator.
    std::wstring GetPath() const { return path_; }

protected:
    rio_dir& Directory() { return *dir_; }

private:
    file_ptr<rio_dir> dir_;
    std::wstring path_;
};

// A temporary folder into which entries of the program's resource archive
// are extracted.
class TemporaryResources : public TemporaryDirectory {
public:
    TemporaryResources() = default;
    explicit TemporaryResources(const std::wstring& base) : TemporaryDirectory(base) {}

    // Extracts the archive entry `entry` (found for the current languages)
    // into the folder as `target`, replacing a file of that name. Throws
    // 0x624E20 "An internal error." when the entry cannot be opened, the file
    // layer's error when the file cannot be created or the copy fails.
    // With `sha256`, the SHA-256 digest of the bytes written is stored there.
    void ExtractZipFile(const std::wstring& entry, const std::wstring& target,
                        std::vector<uint8_t>* sha256 = nullptr);
    // Extracts the entry under its own name; its full path.
    std::wstring Extract(const std::wstring& entry);
};

// The SHA-256 digest of a file's content; throws the file layer's error.
std::vector<uint8_t> FileSha256(const std::wstring& path);

}  // namespace EnterpriseInstaller
