// Test helpers for the files of the host that the logging tests read and
// prepare: whole contents in and out, folders made as needed.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace Logging::Testing {

// The whole content of a host file; empty when it cannot be read.
inline std::string ReadHost(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces a host file by `bytes`, making its folder first.
inline void WriteHost(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace Logging::Testing
