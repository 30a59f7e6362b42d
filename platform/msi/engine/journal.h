// The undo journal of one installation: every change to the machine is
// preceded by an entry that can take it back, so a cancelled or failed run
// leaves the machine as it found it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace winsim::msi::engine {

class Journal {
public:
    Journal() = default;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    // Drops the backups of a journal that was neither undone nor forgotten.
    ~Journal() { Forget(); }

    // Keeps the file's present content (or its absence) once: undo puts it
    // back (or removes the file). A small file is kept in memory, a large one
    // as a copy beside it, so that replacing a large file costs no memory.
    // Host paths.
    void PreserveFile(const std::string& hostPath);
    // Makes the folder and its missing parents; undo removes those it made.
    void MakeFolders(const std::string& hostPath);
    // Removes an empty folder; undo makes it again.
    void RemoveEmptyFolder(const std::string& hostPath);
    // The number of changes kept.
    size_t Size() const { return entries_.size(); }
    // Undoes every change, newest first; `each` hears what is undone.
    void Undo(const std::function<void(const std::string&)>& each);
    // Commits: the changes stay and the backups go.
    void Forget();

private:
    struct Entry {
        std::string path;
        enum class Kind { File, MadeFolder, RemovedFolder };
        Kind kind = Kind::File;
        std::optional<std::string> bytes;  // absent: the file did not exist (or is in `backup`)
        std::string backup;                // host path of the copy of a large file
    };
    std::vector<Entry> entries_;
};

// Whole-file helpers of the engine (host paths).
std::optional<std::string> ReadFileBytes(const std::string& hostPath);
// Written beside the file and renamed into place; throws std::runtime_error.
void WriteFileBytes(const std::string& hostPath, const std::string& bytes);
// Puts the file at `source` into place at `hostPath` (replacing it at once):
// moved when `move` and both lie on one file system, copied otherwise;
// throws std::runtime_error.
void PlaceFile(const std::string& hostPath, const std::string& source, bool move);

}  // namespace winsim::msi::engine
