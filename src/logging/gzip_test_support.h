// Test helpers for gzip logs: reading and writing host files, members made
// and read with zlib, and the system's gzip tools on the same files.
#pragma once

#include <zlib.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <gtest/gtest.h>

#include "host_file_test_support.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Logging::Testing {

// One gzip member of `text` as the log writer makes them (deflate level 5,
// no name, time 0).
inline std::string MakeMember(const std::string& text)
{
    z_stream stream = {};
    EXPECT_EQ(deflateInit2(&stream, 5, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

struct GzMember {
    size_t offset = 0;
    size_t size = 0;  // compressed, header and trailer included
    std::string text;
};

// Reads a whole file of gzip members with zlib. `complete` is false when any
// member fails its checks, is cut short, or bytes follow that are no member.
inline std::vector<GzMember> ReadMembers(const std::string& bytes, bool& complete)
{
    std::vector<GzMember> members;
    complete = true;
    size_t at = 0;
    while (at < bytes.size()) {
        z_stream stream = {};
        inflateInit2(&stream, 16 + MAX_WBITS);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at));
        stream.avail_in = static_cast<uInt>(bytes.size() - at);
        GzMember member;
        member.offset = at;
        char out[65536];
        int rc = Z_OK;
        for (;;) {
            stream.next_out = reinterpret_cast<Bytef*>(out);
            stream.avail_out = sizeof out;
            rc = inflate(&stream, Z_NO_FLUSH);
            member.text.append(out, sizeof out - stream.avail_out);
            if (rc != Z_OK || (stream.avail_in == 0 && stream.avail_out != 0))
                break;
        }
        member.size = stream.total_in;
        inflateEnd(&stream);
        members.push_back(member);
        if (rc != Z_STREAM_END) {
            complete = false;
            break;
        }
        at += member.size;
    }
    return members;
}

inline std::string JoinText(const std::vector<GzMember>& members)
{
    std::string text;
    for (const GzMember& member : members)
        text += member.text;
    return text;
}

#ifndef _WIN32
// The exit status of a shell command and its standard output.
inline int RunCommand(const std::string& command, std::string& output)
{
    output.clear();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

// The system's gzip must find the file whole and read `expected` from it.
// The Windows build has no gzip tools beside it: zlib's reading stands alone
// there.
inline void ExpectGzipToolsRead(const std::string& hostPath, const std::string& expected)
{
#ifndef _WIN32
    std::string output;
    EXPECT_EQ(RunCommand("gzip -t '" + hostPath + "' 2>&1", output), 0) << output;
    EXPECT_EQ(output, "");
    ASSERT_EQ(RunCommand("zcat '" + hostPath + "'", output), 0);
    EXPECT_EQ(output, expected);
#else
    (void)hostPath;
    (void)expected;
#endif
}

}  // namespace Logging::Testing
