#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

// The documented reparse layout, built byte by byte: tag, data length,
// reserved, the four name fields, (symbolic links: flags), then the names.
std::vector<uint8_t> ReparseBytes(uint32_t tag, const std::u16string& substitute, const std::u16string& print,
                                  uint32_t flags = 0)
{
    const bool symlink = tag == IO_REPARSE_TAG_SYMLINK;
    std::vector<uint8_t> out;
    auto u16 = [&](uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    };
    const size_t names = 2 * (substitute.size() + print.size() + 2);
    u32(tag);
    u16(static_cast<uint16_t>(names + (symlink ? 12 : 8)));
    u16(0);
    u16(0);
    u16(static_cast<uint16_t>(2 * substitute.size()));
    u16(static_cast<uint16_t>(2 * substitute.size() + 2));
    u16(static_cast<uint16_t>(2 * print.size()));
    if (symlink)
        u32(flags);
    for (char16_t c : substitute)
        u16(c);
    u16(0);
    for (char16_t c : print)
        u16(c);
    u16(0);
    return out;
}

// A name of reparse data read back through the structure's fields.
std::u16string NameAt(const REPARSE_DATA_BUFFER* data, bool substitute)
{
    const bool symlink = data->ReparseTag == IO_REPARSE_TAG_SYMLINK;
    const auto& s = data->SymbolicLinkReparseBuffer;
    const auto& m = data->MountPointReparseBuffer;
    const USHORT offset = symlink ? (substitute ? s.SubstituteNameOffset : s.PrintNameOffset)
                                  : (substitute ? m.SubstituteNameOffset : m.PrintNameOffset);
    const USHORT length = symlink ? (substitute ? s.SubstituteNameLength : s.PrintNameLength)
                                  : (substitute ? m.SubstituteNameLength : m.PrintNameLength);
    const WCHAR16* base = symlink ? s.PathBuffer : m.PathBuffer;
    return std::u16string(base + offset / 2, base + (offset + length) / 2);
}

class Links : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        fs::create_directories(Drive("target/inner"));
        WriteHost(Drive("target/f.txt"), "payload");
    }
    std::string Drive(const std::string& relative) const { return machine_.Path("drive_c/" + relative); }
    static void WriteHost(const std::string& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string ReadHost(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static HANDLE OpenLink(const wchar_t* path, DWORD access)
    {
        return ::CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    }
    static BOOL Control(const wchar_t* path, DWORD code, std::vector<uint8_t> input, std::vector<uint8_t>* output,
                        DWORD& error)
    {
        HANDLE h = OpenLink(path, code == FSCTL_GET_REPARSE_POINT ? GENERIC_READ : GENERIC_WRITE);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
        DWORD returned = 0;
        std::vector<uint8_t> buffer(output != nullptr ? output->size() : 0);
        const BOOL ok = ::DeviceIoControl(h, code, input.empty() ? nullptr : input.data(),
                                          static_cast<DWORD>(input.size()), buffer.empty() ? nullptr : buffer.data(),
                                          static_cast<DWORD>(buffer.size()), &returned, nullptr);
        error = ok ? 0 : ::GetLastError();
        if (output != nullptr)
            output->assign(buffer.begin(), buffer.begin() + returned);
        ::CloseHandle(h);
        return ok;
    }
    static std::vector<uint8_t> ReadReparse(const wchar_t* path, DWORD& error)
    {
        std::vector<uint8_t> out(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
        Control(path, FSCTL_GET_REPARSE_POINT, {}, &out, error);
        return out;
    }
    static std::vector<uint8_t> Junction()
    {
        return ReparseBytes(IO_REPARSE_TAG_MOUNT_POINT, u"\\??\\C:\\target", u"C:\\target");
    }
};

TEST_F(Links, JunctionReadsBackByteForByteAndLeadsToItsTarget)
{
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\junction", nullptr));
    DWORD error = 0;
    ASSERT_TRUE(Control(L"C:\\junction", FSCTL_SET_REPARSE_POINT, Junction(), nullptr, error)) << error;

    EXPECT_EQ(ReadReparse(L"C:\\Junction", error), Junction());
    EXPECT_EQ(error, 0u);
    const auto set = Junction();
    const auto* data = reinterpret_cast<const REPARSE_DATA_BUFFER*>(set.data());
    EXPECT_EQ(data->ReparseDataLength, set.size() - 8);
    EXPECT_EQ(NameAt(data, true), u"\\??\\C:\\target");
    EXPECT_EQ(NameAt(data, false), u"C:\\target");

    EXPECT_EQ(::GetFileAttributesW(L"C:\\junction"), DWORD{FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT});
    WIN32_FILE_ATTRIBUTE_DATA through;
    ASSERT_TRUE(::GetFileAttributesExW(L"C:\\junction\\f.txt", GetFileExInfoStandard, &through));
    EXPECT_EQ(through.nFileSizeLow, 7u);

    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileW(L"C:\\junction", &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(found.dwReserved0, IO_REPARSE_TAG_MOUNT_POINT);
    ::FindClose(find);

    // Removing the junction leaves the target and what it holds.
    ASSERT_TRUE(::RemoveDirectoryW(L"C:\\junction"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Drive("junction"))));
    EXPECT_EQ(ReadHost(Drive("target/f.txt")), "payload");
}

TEST_F(Links, JunctionRecordFollowsARename)
{
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\j1", nullptr));
    DWORD error = 0;
    ASSERT_TRUE(Control(L"C:\\j1", FSCTL_SET_REPARSE_POINT, Junction(), nullptr, error));
    ASSERT_TRUE(::MoveFileExW(L"C:\\j1", L"C:\\j2", 0));
    EXPECT_EQ(ReadReparse(L"C:\\j2", error), Junction());
}

TEST_F(Links, ReparseControlsRefuseWhatWindowsRefuses)
{
    fs::create_directories(Drive("full/x"));
    fs::create_directories(Drive("plain"));
    WriteHost(Drive("file.bin"), "");
    const auto junction = Junction();
    auto badLength = junction;
    badLength[4] ^= 2;
    auto noPrefix = ReparseBytes(IO_REPARSE_TAG_MOUNT_POINT, u"C:\\target", u"C:\\target");
    struct Case {
        const char* name;
        const wchar_t* path;
        std::vector<uint8_t> input;
        DWORD error;
    } cases[] = {
        {"NotEmpty", L"C:\\full", Junction(), ERROR_DIR_NOT_EMPTY},
        {"OnAFile", L"C:\\file.bin", Junction(), ERROR_DIRECTORY},
        {"LengthMismatch", L"C:\\plain", badLength, ERROR_INVALID_REPARSE_DATA},
        {"NotAnNtPath", L"C:\\plain", noPrefix, ERROR_INVALID_REPARSE_DATA},
        {"HeaderOnly", L"C:\\plain", std::vector<uint8_t>(junction.begin(), junction.begin() + 6),
         ERROR_INVALID_REPARSE_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD error = 0;
        EXPECT_FALSE(Control(c.path, FSCTL_SET_REPARSE_POINT, c.input, nullptr, error));
        EXPECT_EQ(error, c.error);
    }
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(Drive("full"))));
    DWORD error = 0;
    ReadReparse(L"C:\\plain", error);
    EXPECT_EQ(error, DWORD{ERROR_NOT_A_REPARSE_POINT});
}

TEST_F(Links, SmallOutputAndDeletingTheReparsePoint)
{
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\j", nullptr));
    DWORD error = 0;
    ASSERT_TRUE(Control(L"C:\\j", FSCTL_SET_REPARSE_POINT, Junction(), nullptr, error));

    const auto junction = Junction();
    std::vector<uint8_t> small(12);
    EXPECT_FALSE(Control(L"C:\\j", FSCTL_GET_REPARSE_POINT, {}, &small, error));
    EXPECT_EQ(error, DWORD{ERROR_MORE_DATA});
    EXPECT_EQ(small, std::vector<uint8_t>(junction.begin(), junction.begin() + 12));
    std::vector<uint8_t> tiny(4);
    EXPECT_FALSE(Control(L"C:\\j", FSCTL_GET_REPARSE_POINT, {}, &tiny, error));
    EXPECT_EQ(error, DWORD{ERROR_INSUFFICIENT_BUFFER});

    std::vector<uint8_t> header(junction.begin(), junction.begin() + 8);
    header[4] = header[5] = 0;
    auto wrongTag = header;
    wrongTag[0] = 0x0C;  // IO_REPARSE_TAG_SYMLINK
    EXPECT_FALSE(Control(L"C:\\j", FSCTL_DELETE_REPARSE_POINT, wrongTag, nullptr, error));
    EXPECT_EQ(error, DWORD{ERROR_REPARSE_TAG_MISMATCH});
    ASSERT_TRUE(Control(L"C:\\j", FSCTL_DELETE_REPARSE_POINT, header, nullptr, error)) << error;
    EXPECT_EQ(::GetFileAttributesW(L"C:\\j"), DWORD{FILE_ATTRIBUTE_DIRECTORY});
    EXPECT_TRUE(fs::is_empty(Drive("j")));
    EXPECT_EQ(ReadHost(Drive("target/f.txt")), "payload");
}

TEST_F(Links, SymbolicLinksKeepTheirTargetForms)
{
    ASSERT_TRUE(::CreateSymbolicLinkW(L"C:\\abs", L"C:\\target\\f.txt", 0));
    ASSERT_TRUE(::CreateSymbolicLinkW(L"C:\\target\\inner\\rel", L"..\\f.txt", 0));
    ASSERT_TRUE(::CreateSymbolicLinkW(L"C:\\dirlink", L"C:\\target", SYMBOLIC_LINK_FLAG_DIRECTORY));

    struct Case {
        const char* name;
        const wchar_t* link;
        std::u16string substitute;
        std::u16string print;
        ULONG flags;
    } cases[] = {
        {"Absolute", L"C:\\abs", u"\\??\\C:\\target\\f.txt", u"C:\\target\\f.txt", 0},
        {"Relative", L"C:\\target\\inner\\rel", u"..\\f.txt", u"..\\f.txt", SYMLINK_FLAG_RELATIVE},
        {"Folder", L"C:\\dirlink", u"\\??\\C:\\target", u"C:\\target", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD error = 0;
        const auto bytes = ReadReparse(c.link, error);
        ASSERT_EQ(error, 0u);
        const auto* data = reinterpret_cast<const REPARSE_DATA_BUFFER*>(bytes.data());
        EXPECT_EQ(data->ReparseTag, IO_REPARSE_TAG_SYMLINK);
        EXPECT_EQ(data->ReparseDataLength + 8u, bytes.size());
        EXPECT_EQ(data->SymbolicLinkReparseBuffer.Flags, c.flags);
        EXPECT_EQ(NameAt(data, true), c.substitute);
        EXPECT_EQ(NameAt(data, false), c.print);
    }
    EXPECT_EQ(ReadHost(Drive("abs")), "payload");
    EXPECT_EQ(ReadHost(Drive("target/inner/rel")), "payload");

    // Deleting a link never touches its target; a folder link is not a file.
    EXPECT_FALSE(::DeleteFileW(L"C:\\dirlink"));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_FALSE(::RemoveDirectoryW(L"C:\\abs"));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_DIRECTORY});
    EXPECT_TRUE(::DeleteFileW(L"C:\\abs"));
    EXPECT_TRUE(::RemoveDirectoryW(L"C:\\dirlink"));
    EXPECT_EQ(ReadHost(Drive("target/f.txt")), "payload");
    EXPECT_TRUE(fs::exists(Drive("target/inner")));

    EXPECT_FALSE(::CreateSymbolicLinkW(L"C:\\target\\f.txt", L"C:\\x", 0));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_ALREADY_EXISTS});
    EXPECT_FALSE(::CreateSymbolicLinkW(L"C:\\missing\\l", L"C:\\x", 0));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_PATH_NOT_FOUND});
}

TEST_F(Links, HardLinksShareTheData)
{
    ASSERT_TRUE(::CreateHardLinkW(L"C:\\second.txt", L"C:\\target\\F.TXT", nullptr));
    WriteHost(Drive("second.txt"), "changed");
    EXPECT_EQ(ReadHost(Drive("target/f.txt")), "changed");
    EXPECT_TRUE(::DeleteFileW(L"C:\\target\\f.txt"));
    EXPECT_EQ(ReadHost(Drive("second.txt")), "changed");

    struct Case {
        const char* name;
        const wchar_t* link;
        const wchar_t* existing;
        DWORD error;
    } cases[] = {
        {"NameTaken", L"C:\\second.txt", L"C:\\second.txt", ERROR_ALREADY_EXISTS},
        {"Folder", L"C:\\d", L"C:\\target", ERROR_ACCESS_DENIED},
        {"MissingSource", L"C:\\n", L"C:\\nothing.txt", ERROR_FILE_NOT_FOUND},
        {"MissingFolder", L"C:\\no\\n", L"C:\\second.txt", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(::CreateHardLinkW(c.link, c.existing, nullptr));
        EXPECT_EQ(::GetLastError(), c.error);
    }
}

}  // namespace
