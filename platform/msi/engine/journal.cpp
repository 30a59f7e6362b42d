// The undo journal: files are kept whole before their first change (small
// ones in memory, large ones as a copy on disk); folders are remembered when
// made.
#include "msi/engine/journal.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Above this size a preserved file is copied on disk rather than read.
constexpr std::uintmax_t kInMemoryLimit = 1024 * 1024;

// The name stays in the folder of hostPath, so a later rename between the two does not cross file
// systems. The process id tells processes apart and the counter tells calls apart: for "/m/a.dll",
// kind "new" and process 42, the first call gives "/m/a.dll.winsim-new-42-1".
std::string UniqueSibling(const std::string& hostPath, const char* kind)
{
    static unsigned counter = 0;
    return hostPath + ".winsim-" + kind + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

}  // namespace

std::optional<std::string> winsim::msi::engine::ReadFileBytes(const std::string& hostPath)
{
    std::ifstream in(hostPath, std::ios::binary);
    if (!in)
        return std::nullopt;
    // An empty file gives an empty string, not nullopt. Undo relies on the difference: it writes
    // an empty file back but removes one that was absent.
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void winsim::msi::engine::WriteFileBytes(const std::string& hostPath, const std::string& bytes)
{
    // The bytes go to a sibling first, so hostPath holds either its old content or the complete
    // new one, never a part.
    const std::string temporary = hostPath + ".winsim-" + std::to_string(::getpid()) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush())
            throw std::runtime_error("cannot write " + hostPath);
    }
    std::error_code error;
    // The inner block has closed the stream by now, so the renamed file is complete.
    fs::rename(temporary, hostPath, error);
    if (error) {
        fs::remove(temporary, error);
        throw std::runtime_error("cannot replace " + hostPath);
    }
}

void winsim::msi::engine::PlaceFile(const std::string& hostPath, const std::string& source, bool move)
{
    std::error_code error;
    // A rename fails between file systems; control then falls through to the copy, which leaves
    // the source where it is.
    if (move) {
        fs::rename(source, hostPath, error);
        if (!error)
            return;
    }
    const std::string temporary = UniqueSibling(hostPath, "new");
    if (!fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, error)) {
        fs::remove(temporary, error);
        throw std::runtime_error("cannot write " + hostPath);
    }
    fs::rename(temporary, hostPath, error);
    if (error) {
        fs::remove(temporary, error);
        throw std::runtime_error("cannot replace " + hostPath);
    }
}

void winsim::msi::engine::Journal::PreserveFile(const std::string& hostPath)
{
    // The first entry for a path wins: after two replacements, undo must bring back the content
    // from before the first. Paths are compared as plain text, so callers should spell a file the
    // same way each time.
    for (const auto& entry : entries_)
        if (entry.kind == Entry::Kind::File && entry.path == hostPath)
            return;
    Entry entry;
    entry.path = hostPath;
    std::error_code error;
    const auto size = fs::file_size(hostPath, error);
    // A file of exactly 1048576 bytes is still read into memory; one byte more goes to disk. For a
    // missing file file_size sets the error, and ReadFileBytes then records the absence as
    // nullopt.
    if (!error && size > kInMemoryLimit) {
        entry.backup = UniqueSibling(hostPath, "rollback");
        if (!fs::copy_file(hostPath, entry.backup, fs::copy_options::overwrite_existing, error))
            throw std::runtime_error("cannot keep a copy of " + hostPath);
    } else {
        entry.bytes = ReadFileBytes(hostPath);
    }
    entries_.push_back(std::move(entry));
}

void winsim::msi::engine::Journal::Forget()
{
    for (const auto& entry : entries_) {
        std::error_code error;
        if (!entry.backup.empty())
            fs::remove(entry.backup, error);
    }
    entries_.clear();
}

void winsim::msi::engine::Journal::MakeFolders(const std::string& hostPath)
{
    std::vector<fs::path> missing;
    // Walks up from the deepest folder to the first one that exists. A relative path ends at an
    // empty parent; a root is its own parent and needs the break.
    for (fs::path folder(hostPath); !folder.empty() && !fs::exists(folder); folder = folder.parent_path()) {
        missing.push_back(folder);
        if (folder == folder.parent_path())
            break;
    }
    // Parents are made and recorded first, so the backward walk in Undo removes the children
    // before them.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        fs::create_directory(*it);
        Entry entry;
        entry.path = it->string();
        entry.kind = Entry::Kind::MadeFolder;
        entries_.push_back(std::move(entry));
    }
}

void winsim::msi::engine::Journal::Undo(const std::function<void(const std::string&)>& each)
{
    // Newest first matters: a file placed in a made folder has to go before the folder can be
    // removed as empty.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        std::error_code error;
        if (it->kind == Entry::Kind::MadeFolder) {
            fs::remove(it->path, error);  // only an empty folder goes
        } else if (it->kind == Entry::Kind::RemovedFolder) {
            fs::create_directories(it->path, error);
        } else if (!it->backup.empty()) {
            fs::create_directories(fs::path(it->path).parent_path(), error);
            // Renaming uses up the backup, so no second copy of a large file is needed.
            fs::rename(it->backup, it->path, error);
            if (error)
                fs::remove(it->backup, error);
        } else if (it->bytes) {
            fs::create_directories(fs::path(it->path).parent_path(), error);
            try {
                WriteFileBytes(it->path, *it->bytes);
            } catch (const std::exception&) {
                // Keep undoing the rest: one file that cannot be put back must
                // not leave every other change in place.
            }
        } else {
            fs::remove(it->path, error);
        }
        if (each)
            each(it->path);
    }
    // With no entries left, the Forget call in the destructor has nothing to do.
    entries_.clear();
}

void winsim::msi::engine::Journal::RemoveEmptyFolder(const std::string& hostPath)
{
    std::error_code error;
    if (!fs::is_directory(hostPath, error) || !fs::is_empty(hostPath, error))
        return;
    // The entry is added only after the removal succeeded, so undo does not create a folder that
    // was never taken away.
    if (!fs::remove(hostPath, error))
        return;
    Entry entry;
    entry.path = hostPath;
    entry.kind = Entry::Kind::RemovedFolder;
    entries_.push_back(std::move(entry));
}
