// Archives for the resource tests, made at test time by the host's zip tool
// or by Python's zipfile from a map of entry names to contents. The Windows
// build has neither tool at hand: there a small writer of its own makes the
// same kinds of archive (deflated or stored members, no directory entries).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <zlib.h>

#include <cstdint>
#include <vector>
#else
#include <unistd.h>
#endif

#include "files/memory_file.h"
#include "files/zip.h"
#include "xml/resource_file.h"

namespace resource_test {

namespace fs = std::filesystem;

using Entries = std::map<std::string, std::string>;

// Zip and Python deflate the members, the Stored kinds copy them unchanged. The tool itself
// matters only where the host's tools run; the Windows writer gives the same bytes for Zip and
// Python.
enum class Tool { Zip, ZipStored, Python, PythonStored };

// Binary mode keeps line ends and 0x1A bytes intact on Windows. A file that cannot be opened reads
// as an empty string.
inline std::string ReadHostFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates the folders above the file first, so an entry name such as "de/help.txt" works as a
// relative path. Existing content is replaced.
inline void WriteHostFile(const fs::path& path, const std::string& data)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

#ifdef _WIN32

namespace detail {

// ZIP numbers are little-endian whatever the host: 0x1234 is written as 34 12. Bits above the low
// 16 are dropped.
inline void Put16(std::string& out, uint32_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// The low half goes first, so the signature 0x04034b50 comes out as 50 4B 03 04, the "PK" mark
// that starts a member.
inline void Put32(std::string& out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// Raw deflate (no zlib header), as a ZIP member holds it.
inline std::string Deflate(const std::string& data)
{
    z_stream stream{};
    // The negative window size asks zlib for a raw stream; with 15 it would add its own header and
    // checksum, which a ZIP member must not contain.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::string();
    // deflateBound covers the worst case, so the single Z_FINISH call below can end the stream
    // without a loop that enlarges the buffer.
    std::vector<unsigned char> out(deflateBound(&stream, static_cast<uLong>(data.size())) + 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    const std::size_t size = stream.total_out;
    deflateEnd(&stream);
    EXPECT_EQ(rc, Z_STREAM_END);
    return std::string(reinterpret_cast<const char*>(out.data()), size);
}

}  // namespace detail

// The bytes of an archive holding `entries`.
inline std::string MakeArchive(const Entries& entries, Tool tool)
{
    const bool deflated = tool == Tool::Zip || tool == Tool::Python;
    std::string archive;
    std::string central;
    for (const auto& [name, data] : entries) {
        // The checksum covers the uncompressed data, for deflated members too, since a reader
        // checks what it has unpacked.
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        const std::string body = deflated ? detail::Deflate(data) : data;
        const uint32_t method = deflated ? 8 : 0;
        // Taken before the header is appended, because the directory record must point at the
        // header's first byte. The first member is at 0; if it is "a" holding a stored "x", the
        // next starts at 30 + 1 + 1 = 32.
        const uint32_t offset = static_cast<uint32_t>(archive.size());
        // Local header: version 2.0, no flags, 1980-01-01 00:00.
        detail::Put32(archive, 0x04034b50);
        detail::Put16(archive, 20);
        detail::Put16(archive, 0);
        detail::Put16(archive, method);
        detail::Put16(archive, 0);
        // A DOS date packs the years since 1980 above bit 9, the month from bit 5 and the day
        // below: 0x21 is 0, 1 and 1.
        detail::Put16(archive, 0x21);
        detail::Put32(archive, crc);
        detail::Put32(archive, static_cast<uint32_t>(body.size()));
        detail::Put32(archive, static_cast<uint32_t>(data.size()));
        detail::Put16(archive, static_cast<uint32_t>(name.size()));
        detail::Put16(archive, 0);
        archive += name;
        archive += body;

        detail::Put32(central, 0x02014b50);
        detail::Put16(central, 20);
        detail::Put16(central, 20);
        detail::Put16(central, 0);
        detail::Put16(central, method);
        detail::Put16(central, 0);
        detail::Put16(central, 0x21);
        detail::Put32(central, crc);
        detail::Put32(central, static_cast<uint32_t>(body.size()));
        detail::Put32(central, static_cast<uint32_t>(data.size()));
        detail::Put16(central, static_cast<uint32_t>(name.size()));
        detail::Put16(central, 0);  // extra field
        detail::Put16(central, 0);  // comment
        detail::Put16(central, 0);  // disk
        detail::Put16(central, 0);  // internal attributes
        detail::Put32(central, 0);  // external attributes
        detail::Put32(central, offset);
        central += name;
    }
    // Must be read before the directory is appended, or it would give the directory's end instead
    // of its start.
    const uint32_t centralOffset = static_cast<uint32_t>(archive.size());
    archive += central;
    // With an empty comment the end record is exactly 22 bytes, and its two entry counts start at
    // byte 8. The test that zeroes those counts relies on this layout.
    detail::Put32(archive, 0x06054b50);
    detail::Put16(archive, 0);
    detail::Put16(archive, 0);
    detail::Put16(archive, static_cast<uint32_t>(entries.size()));
    detail::Put16(archive, static_cast<uint32_t>(entries.size()));
    detail::Put32(archive, static_cast<uint32_t>(central.size()));
    detail::Put32(archive, centralOffset);
    detail::Put16(archive, 0);
    return archive;
}

#else

// The bytes of an archive holding `entries`; empty (and a test failure) when
// the tool fails.
inline std::string MakeArchive(const Entries& entries, Tool tool)
{
    std::string pattern = (fs::temp_directory_path() / "resource_test.XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the string's writable buffer.
    // Each call gets a folder of its own, and tests running in parallel do not collide.
    const fs::path root = ::mkdtemp(pattern.data());
    // The contents get a subfolder to themselves; the script and the finished archive stay outside
    // it and so cannot end up as members.
    const fs::path tree = root / "tree";
    fs::create_directories(tree);
    for (const auto& [name, data] : entries)
        WriteHostFile(tree / name, data);
    std::string command;
    switch (tool) {
    case Tool::Zip:
    // Changing into the tree first makes the member names relative to it, without the temporary
    // path.
    case Tool::ZipStored:
        // -D: no directory entries, as the build makes them.
        command = "cd '" + tree.string() + "' && zip -q -r -D -X " + (tool == Tool::ZipStored ? "-0 " : "") +
                  "'" + (root / "a.zip").string() + "' .";
        break;
    case Tool::Python:
    case Tool::PythonStored: {
        // The script's arguments are the archive, the tree and then the entry names. Passing the
        // name a second time to write() stores it without the tree's path.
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
        // Names stand in single quotes for the shell, so an entry name must not contain one.
        for (const auto& entry : entries)
            command += " '" + entry.first + "'";
        break;
    }
    }
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command;
    // The bytes are read into memory before the folder is removed below, which happens on failure
    // as well.
    std::string bytes = status == 0 ? ReadHostFile(root / "a.zip") : std::string();
    fs::remove_all(root);
    return bytes;
}

#endif

// An archive over bytes held in memory.
inline std::shared_ptr<Common::ZipResourceArchive> ArchiveOf(const std::string& bytes)
{
    file_ptr<Common::MemoryFile> file(make_memory_file());
    file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Writing leaves the position at the end of the data; the ZIP reader is given the file at its
    // start.
    file->Rewind();
    // Ownership moves from the memory file's pointer to one of the type open_zip_dir takes, and
    // the directory then keeps the bytes available.
    file_ptr<si_dir> dir(open_zip_dir(file_ptr<ri_file>(file.release())));
    if (dir == nullptr)
        return nullptr;
    return std::make_shared<Common::ZipResourceArchive>(std::move(dir));
}

}  // namespace resource_test
