// Archives for the resource tests, made at test time by the host's zip tool
// or by Python's zipfile from a map of entry names to contents.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include "files/memory_file.h"
#include "files/zip.h"
#include "foundation/resource_file.h"

namespace resource_test {

namespace fs = std::filesystem;

using Entries = std::map<std::string, std::string>;

enum class Tool { Zip, ZipStored, Python, PythonStored };

inline std::string ReadHostFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteHostFile(const fs::path& path, const std::string& data)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The bytes of an archive holding `entries`; empty (and a test failure) when
// the tool fails.
inline std::string MakeArchive(const Entries& entries, Tool tool)
{
    std::string pattern = (fs::temp_directory_path() / "resource_test.XXXXXX").string();
    const fs::path root = ::mkdtemp(pattern.data());
    const fs::path tree = root / "tree";
    fs::create_directories(tree);
    for (const auto& [name, data] : entries)
        WriteHostFile(tree / name, data);
    std::string command;
    switch (tool) {
    case Tool::Zip:
    case Tool::ZipStored:
        // -D: no directory entries, as the build makes them.
        command = "cd '" + tree.string() + "' && zip -q -r -D -X " + (tool == Tool::ZipStored ? "-0 " : "") +
                  "'" + (root / "a.zip").string() + "' .";
        break;
    case Tool::Python:
    case Tool::PythonStored: {
        std::string script = "import sys, zipfile\n"
                             "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_" +
                             std::string(tool == Tool::Python ? "DEFLATED" : "STORED") +
                             ")\n"
                             "for name in sys.argv[3:]:\n"
                             "    z.write(sys.argv[2] + '/' + name, name)\n"
                             "z.close()\n";
        WriteHostFile(root / "make.py", script);
        command = "python3 '" + (root / "make.py").string() + "' '" + (root / "a.zip").string() + "' '" +
                  tree.string() + "'";
        for (const auto& entry : entries)
            command += " '" + entry.first + "'";
        break;
    }
    }
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command;
    std::string bytes = status == 0 ? ReadHostFile(root / "a.zip") : std::string();
    fs::remove_all(root);
    return bytes;
}

// An archive over bytes held in memory.
inline std::shared_ptr<Common::ZipResourceArchive> ArchiveOf(const std::string& bytes)
{
    file_ptr<Common::MemoryFile> file(make_memory_file());
    file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    file->Rewind();
    file_ptr<si_dir> dir(open_zip_dir(file_ptr<ri_file>(file.release())));
    if (dir == nullptr)
        return nullptr;
    return std::make_shared<Common::ZipResourceArchive>(std::move(dir));
}

}  // namespace resource_test
