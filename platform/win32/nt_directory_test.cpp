/*
 * These tests create files on the host side of the simulated C: drive, then list them through
 * folder handles and read the raw record bytes at fixed offsets. Reading by number instead of
 * through the Windows structs checks the layout itself. They cover a listing spread over many
 * buffers, the name position in each served class, short buffers, filters and restarts, and
 * reparse tags. A folder handle remembers its filter and position between queries, so the order of
 * calls within a test matters.
 */
#include <windows.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

uint32_t U32(const uint8_t* at)
{
    uint32_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

uint64_t U64(const uint8_t* at)
{
    uint64_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

// The length field counts bytes, so the loop steps by two and keeps the low byte of each unit: 18
// bytes give the nine characters of "alpha.txt".
std::string NameOf(const uint8_t* record, size_t nameOffset, size_t lengthOffset)
{
    const uint32_t bytes = U32(record + lengthOffset);
    std::string name;
    for (uint32_t i = 0; i < bytes; i += 2)
        name += static_cast<char>(record[nameOffset + i]);  // the tests use ASCII names
    return name;
}

class NtDirectory : public testsupport::MachineTest {
protected:
    // Host path of something on C:, so that Drive("few") and C:\few are the same folder.
    std::string Drive(const std::string& relative) const { return machine_.Path("drive_c/" + relative); }
    static HANDLE OpenFolder(const wchar_t* path)
    {
        // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS, and the query
        // refuses a handle that lacks FILE_LIST_DIRECTORY.
        return ::CreateFileW(path, FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }
    // Asks for one batch, with the vector's size as the buffer length. Without a filter a null
    // pointer is passed, not an empty string.
    static NTSTATUS Query(HANDLE folder, std::vector<uint8_t>& buffer, FILE_INFORMATION_CLASS infoClass,
                          IO_STATUS_BLOCK& status, bool single = false, const wchar_t* filter = nullptr,
                          bool restart = false)
    {
        UNICODE_STRING name{};
        if (filter != nullptr) {
            name.Buffer = const_cast<PWSTR>(filter);
            // The length is in bytes and leaves out the terminator, so "a*" gives 4.
            name.Length = name.MaximumLength = static_cast<USHORT>(std::wcslen(filter) * sizeof(WCHAR));
        }
        return ::NtQueryDirectoryFile(folder, nullptr, nullptr, nullptr, &status, buffer.data(),
                                      static_cast<ULONG>(buffer.size()), infoClass, single, filter ? &name : nullptr,
                                      restart);
    }
};

// Walks a large folder to the end, following the chain inside each buffer, and checks that no
// entry is lost, repeated or out of order where one batch meets the next.
TEST_F(NtDirectory, TenThousandEntriesListFullyWithExactOffsets)
{
    fs::create_directories(Drive("big"));
    constexpr int kCount = 10000;
    for (int i = 0; i < kCount; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "f%05d.dat", i);
        // Sizes run from 0 to 6 bytes by index, so a record paired with another file's facts is
        // likely to show.
        std::ofstream(Drive(std::string("big/") + name), std::ios::binary) << std::string(i % 7, 'x');
    }
    HANDLE folder = OpenFolder(L"C:\\big");
    ASSERT_NE(folder, INVALID_HANDLE_VALUE) << ::GetLastError();

    constexpr size_t kName = 104, kNameLength = 60;
    std::vector<std::string> names;
    std::vector<uint8_t> buffer(8192);
    IO_STATUS_BLOCK status{};
    NTSTATUS result;
    int batches = 0;
    while ((result = Query(folder, buffer, FileIdBothDirectoryInformation, status)) == STATUS_SUCCESS) {
        ++batches;
        size_t at = 0;
        for (;;) {
            // Stops at once on a misplaced record, since every later read would start from a wrong
            // offset.
            ASSERT_EQ(at % 8, 0u);
            const uint8_t* record = buffer.data() + at;
            const uint32_t nameBytes = U32(record + kNameLength);
            const std::string name = NameOf(record, kName, kNameLength);
            if (name != "." && name != "..") {
                // Takes the five digits after the "f": "f00012.dat" gives 12, whose size must be
                // 12 % 7 = 5.
                const int index = std::stoi(name.substr(1, 5));
                struct stat st;
                ASSERT_EQ(::stat(Drive("big/" + name).c_str(), &st), 0);
                EXPECT_EQ(U64(record + 40), static_cast<uint64_t>(index % 7)) << name;  // EndOfFile
                EXPECT_EQ(U64(record + 96), static_cast<uint64_t>(st.st_ino)) << name;  // FileId
                EXPECT_EQ(U32(record + 56), DWORD{FILE_ATTRIBUTE_ARCHIVE}) << name;
            } else {
                EXPECT_EQ(U32(record + 56), DWORD{FILE_ATTRIBUTE_DIRECTORY});
            }
            EXPECT_EQ(U32(record + 64), 0u);  // no reparse tag
            EXPECT_EQ(record[68], 0u);        // no short name
            names.push_back(name);
            const uint32_t next = U32(record);
            // A zero link marks the last record, and the reported byte count must end exactly at
            // its name.
            if (next == 0) {
                EXPECT_EQ(status.Information, at + kName + nameBytes);
                break;
            }
            // For a ten-character name this is 104 + 20 = 124, rounded up to 128.
            EXPECT_EQ(next, (kName + nameBytes + 7) & ~size_t{7});
            at += next;
            ASSERT_LT(at, status.Information);
        }
    }
    EXPECT_EQ(result, STATUS_NO_MORE_FILES);
    EXPECT_EQ(status.Status, STATUS_NO_MORE_FILES);
    // 64 such records fit in a buffer, as the last starts at 8064 and ends at 8188, so 10002
    // entries take 157 batches.
    EXPECT_GT(batches, 100);  // 8192-byte batches of 128-byte records
    // The two extra entries are "." and "..".
    ASSERT_EQ(names.size(), kCount + 2u);
    EXPECT_EQ(names[0], ".");
    EXPECT_EQ(names[1], "..");
    for (int i = 0; i < kCount; ++i) {
        char expected[32];
        std::snprintf(expected, sizeof(expected), "f%05d.dat", i);
        ASSERT_EQ(names[i + 2], expected);
    }
    // A finished scan stays finished; asking again does not start it over.
    EXPECT_EQ(Query(folder, buffer, FileIdBothDirectoryInformation, status), STATUS_NO_MORE_FILES);
    ::CloseHandle(folder);
}

// Runs the same one-file query for each class, with a new handle each time so that no scan carries
// over from the case before.
TEST_F(NtDirectory, EveryClassPutsTheNameWhereItBelongs)
{
    fs::create_directories(Drive("few"));
    std::ofstream(Drive("few/alpha.txt")) << "12345";
    struct Case {
        const char* name;
        FILE_INFORMATION_CLASS infoClass;
        size_t nameOffset;
        size_t lengthOffset;
        bool hasSize;
    } cases[] = {
        {"Directory", FileDirectoryInformation, 64, 60, true},
        {"Full", FileFullDirectoryInformation, 68, 60, true},
        {"IdFull", FileIdFullDirectoryInformation, 80, 60, true},
        {"Both", FileBothDirectoryInformation, 94, 60, true},
        {"IdBoth", FileIdBothDirectoryInformation, 104, 60, true},
        {"Names", FileNamesInformation, 12, 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE folder = OpenFolder(L"C:\\few");
        ASSERT_NE(folder, INVALID_HANDLE_VALUE);
        // The non-zero fill makes any fixed field that the query fails to clear visible, such as
        // the link checked below.
        std::vector<uint8_t> buffer(512, 0xCC);
        IO_STATUS_BLOCK status{};
        // The upper-case pattern must find the lower-case name, so this also checks that matching
        // ignores case.
        ASSERT_EQ(Query(folder, buffer, c.infoClass, status, true, L"ALPHA.*"), STATUS_SUCCESS);
        EXPECT_EQ(NameOf(buffer.data(), c.nameOffset, c.lengthOffset), "alpha.txt");
        EXPECT_EQ(U32(buffer.data()), 0u);
        // Nine characters take 18 bytes, and no padding is counted after the only record.
        EXPECT_EQ(status.Information, c.nameOffset + 18);
        if (c.hasSize) {
            EXPECT_EQ(U64(buffer.data() + 40), 5u);
        }
        // No filter is passed here, yet "." and ".." must not appear, because the first call's
        // filter still holds.
        EXPECT_EQ(Query(folder, buffer, c.infoClass, status), STATUS_NO_MORE_FILES);
        ::CloseHandle(folder);
    }
}

// One handle serves nearly all these steps, so each expectation depends on the position and filter
// left by the calls before it.
TEST_F(NtDirectory, SmallBuffersSingleEntriesAndRestart)
{
    fs::create_directories(Drive("few"));
    for (const char* name : {"b1.txt", "a2.txt", "c3.log"})
        std::ofstream(Drive(std::string("few/") + name)) << "x";
    HANDLE folder = OpenFolder(L"C:\\few");
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    IO_STATUS_BLOCK status{};

    std::vector<uint8_t> tooSmall(60);
    // 60 bytes is less than the 104-byte fixed part, so the call is refused before a listing is
    // taken, and the next call still counts as the first.
    EXPECT_EQ(Query(folder, tooSmall, FileIdBothDirectoryInformation, status), STATUS_INFO_LENGTH_MISMATCH);

    // Room for the fixed part and one name unit: the entry stays next.
    std::vector<uint8_t> partial(106);
    // The record needs 104 + 12 = 116 bytes, so only 2 of the 12 name bytes fit in 106.
    ASSERT_EQ(Query(folder, partial, FileIdBothDirectoryInformation, status, false, L"a*"), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(status.Information, 106u);
    EXPECT_EQ(U32(partial.data() + 60), 12u);  // the whole name's length
    EXPECT_EQ(partial[104], 'a');

    std::vector<uint8_t> buffer(4096);
    // Gets the same entry again, now whole, since the overflow did not move the position.
    ASSERT_EQ(Query(folder, buffer, FileIdBothDirectoryInformation, status), STATUS_SUCCESS);
    EXPECT_EQ(NameOf(buffer.data(), 104, 60), "a2.txt");
    EXPECT_EQ(U32(buffer.data()), 0u);  // the filter of the first call stays
    EXPECT_EQ(Query(folder, buffer, FileIdBothDirectoryInformation, status), STATUS_NO_MORE_FILES);

    // A restart takes a new filter and starts from the top.
    ASSERT_EQ(Query(folder, buffer, FileNamesInformation, status, true, L"*.txt", true), STATUS_SUCCESS);
    // "b1.txt" was created first, so this also checks that the listing is sorted by name.
    EXPECT_EQ(NameOf(buffer.data(), 12, 8), "a2.txt");
    ASSERT_EQ(Query(folder, buffer, FileNamesInformation, status, true), STATUS_SUCCESS);
    EXPECT_EQ(NameOf(buffer.data(), 12, 8), "b1.txt");
    EXPECT_EQ(Query(folder, buffer, FileNamesInformation, status, true), STATUS_NO_MORE_FILES);
    // A restart without a filter drops "*.txt" and lists everything, beginning with the folder
    // itself.
    ASSERT_EQ(Query(folder, buffer, FileNamesInformation, status, true, nullptr, true), STATUS_SUCCESS);
    EXPECT_EQ(NameOf(buffer.data(), 12, 8), ".");

    // No match on a restarted scan has its own status; the next call, no longer a first one, gets
    // the ordinary end of listing.
    EXPECT_EQ(Query(folder, buffer, FileNamesInformation, status, false, L"zz*", true), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(Query(folder, buffer, FileNamesInformation, status), STATUS_NO_MORE_FILES);
    // An unserved class is refused even though the scan is already at its end, because arguments
    // are checked first.
    EXPECT_EQ(Query(folder, buffer, FileBasicInformation, status), STATUS_INVALID_INFO_CLASS);
    ::CloseHandle(folder);

    HANDLE file = ::CreateFileW(L"C:\\few\\b1.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // A handle to a plain file is refused by its kind, before the class or buffer is looked at.
    EXPECT_EQ(Query(file, buffer, FileNamesInformation, status), STATUS_INVALID_PARAMETER);
    ::CloseHandle(file);
}

// Calls the function through the address found in ntdll.dll, not the linked symbol, so the export
// is tested too. The local Query type hides the fixture's helper of that name.
TEST_F(NtDirectory, ReparsePointsCarryTheirTagAndTheEntryPointIsExported)
{
    fs::create_directories(Drive("few/target"));
    ASSERT_TRUE(::CreateSymbolicLinkW(L"C:\\few\\link", L"target", SYMBOLIC_LINK_FLAG_DIRECTORY));
    using Query = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                   FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);
    auto query = reinterpret_cast<Query>(
        reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryDirectoryFile")));
    ASSERT_NE(query, nullptr);
    HANDLE folder = OpenFolder(L"C:\\few");
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> buffer(1024);
    IO_STATUS_BLOCK status{};
    wchar_t pattern[] = L"link";
    // Both lengths are 8 bytes: four characters, terminator not counted.
    UNICODE_STRING name{static_cast<USHORT>(4 * sizeof(WCHAR)), static_cast<USHORT>(4 * sizeof(WCHAR)), pattern};
    ASSERT_EQ(query(folder, nullptr, nullptr, nullptr, &status, buffer.data(), 1024, FileBothDirectoryInformation,
                    FALSE, &name, FALSE),
              STATUS_SUCCESS);
    EXPECT_EQ(NameOf(buffer.data(), 94, 60), "link");
    // The link must be described as itself, with both attributes, and not as the plain folder it
    // leads to.
    EXPECT_EQ(U32(buffer.data() + 56), DWORD{FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT});
    // Offset 64 is the EA size field, which is 0 for entries that are not reparse points.
    EXPECT_EQ(U32(buffer.data() + 64), IO_REPARSE_TAG_SYMLINK);
    ::CloseHandle(folder);
}

}  // namespace
