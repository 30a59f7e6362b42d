// The files of a package's cabinet, read with libgcab.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

namespace winsim::msi::engine {

// Files extracted into a private temporary folder, which goes with the
// object.
class ExtractedFiles {
public:
    explicit ExtractedFiles(std::string folder) : folder_(std::move(folder)) {}
    ExtractedFiles(const ExtractedFiles&) = delete;
    ExtractedFiles& operator=(const ExtractedFiles&) = delete;
    ~ExtractedFiles();

    const std::string& Folder() const { return folder_; }
    // The File-table key (as the cabinet names it) -> host path of the file.
    std::map<std::wstring, std::string> files;

private:
    std::string folder_;
};

// Extracts the named files (the File-table keys, as the cabinet names them)
// of the cabinet file at a host path; an empty set extracts every file.
// The cabinet is read as a stream, never whole into memory. Throws
// std::runtime_error for a damaged cabinet.
std::unique_ptr<ExtractedFiles> ExtractCabinet(const std::string& cabinetPath, const std::set<std::wstring>& wanted);

}  // namespace winsim::msi::engine
