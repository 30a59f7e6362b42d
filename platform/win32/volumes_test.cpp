/*
 * Checks volume names, the USN change journal, file record enumeration and renames delayed until
 * restart, by calling the Win32 API on a simulated machine and comparing its answers. Each test
 * runs on a fixture that first lays out C:\dir\a.txt through the host file system. The journal
 * tests open C: as a device, create a journal, make changes or start an enumeration, and decode
 * the returned bytes into plain structs. File IDs read through ordinary handles then tie those
 * records back to paths. The restart test reads the queued operations from the registry instead.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/machine_fixture.h"
#include "winsim/drives_control.h"
#include "winsim/volumes.h"

namespace {

namespace fs = std::filesystem;

class Volumes : public testsupport::MachineTest {
protected:
    // Writing through the host rather than the Win32 API puts the file in place before a test
    // creates its journal. Binary mode keeps the content at exactly five bytes.
    void SetUp() override
    {
        fs::create_directories(Host("dir"));
        std::ofstream(Host("dir/a.txt"), std::ios::binary) << "alpha";
    }
    // Maps a path below C: to its place on the host: "dir/a.txt" becomes "drive_c/dir/a.txt" under
    // the machine's root, which the API calls see as C:\dir\a.txt.
    std::string Host(const std::string& relative) const { return machine_.Path("drive_c/" + relative); }

    static std::wstring VolumeName(const wchar_t* root)
    {
        // A volume GUID path is 49 characters plus the terminator, so 64 is enough, while the 20
        // used in a failure case below is not.
        wchar_t name[64] = {};
        if (!::GetVolumeNameForVolumeMountPointW(root, name, 64))
            return L"";
        return name;
    }
    // The volume of C: opened as a device, for the journal controls.
    static HANDLE OpenVolume()
    {
        std::wstring name = VolumeName(L"C:\\");
        // The trailing backslash has to go: with it the name means the root directory of the
        // volume, without it the volume device that the journal controls need.
        name.pop_back();
        return ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             0, nullptr);
    }
    static bool CreateJournal(HANDLE volume)
    {
        // Maximum size 1 MiB (1 << 20) and allocation step 64 KiB (1 << 16), far more than the few
        // records made here, so old records are not trimmed during a test.
        CREATE_USN_JOURNAL_DATA create{1 << 20, 1 << 16};
        // The call is synchronous (null OVERLAPPED), so DeviceIoControl requires a place for the
        // byte count even though no output is expected.
        DWORD returned = 0;
        return ::DeviceIoControl(volume, FSCTL_CREATE_USN_JOURNAL, &create, sizeof create, nullptr, 0, &returned,
                                 nullptr) != FALSE;
    }
    static USN_JOURNAL_DATA Query(HANDLE volume)
    {
        USN_JOURNAL_DATA data{};
        DWORD returned = 0;
        // A failed query marks the test as failed but does not stop it; the caller then gets the
        // zeroed struct.
        EXPECT_TRUE(::DeviceIoControl(volume, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, &data, sizeof data, &returned,
                                      nullptr));
        return data;
    }
};

// The part of a USN record that the tests compare. Both reference fields are 64-bit file IDs in
// the same form as FileIdOf returns.
struct Change {
    DWORD reason;
    std::wstring name;
    DWORDLONG reference;
    DWORDLONG parent;
    USN usn;
};

// Reads the name that follows the fixed part of a record. The length is in bytes and there is no
// terminator, so "a.txt" has length 10 and gives five units. Units are copied as two bytes each
// and then widened, which also works where wchar_t is larger than two bytes.
std::wstring VolumeNameOf(const uint8_t* record)
{
    USN_RECORD head;
    std::memcpy(&head, record, offsetof(USN_RECORD, FileName));
    std::wstring name;
    for (size_t i = 0; i < head.FileNameLength / 2u; ++i) {
        char16_t unit;
        std::memcpy(&unit, record + head.FileNameOffset + 2 * i, 2);
        name += static_cast<wchar_t>(unit);
    }
    return name;
}

// The records of an answer of FSCTL_READ_USN_JOURNAL or FSCTL_ENUM_USN_DATA.
std::vector<Change> Records(const std::vector<uint8_t>& answer, DWORD returned)
{
    std::vector<Change> changes;
    // The first 8 bytes of either answer hold the position to continue from, not a record. An
    // answer of exactly 8 bytes therefore gives an empty list. Stopping at the returned count
    // matters because callers reuse the buffer, and bytes of an earlier, longer answer may lie
    // behind it.
    for (DWORD at = 8; at < returned;) {
        USN_RECORD head;
        std::memcpy(&head, answer.data() + at, offsetof(USN_RECORD, FileName));
        EXPECT_EQ(head.MajorVersion, 2);
        EXPECT_EQ(head.RecordLength % 8, 0u);
        changes.push_back({head.Reason, VolumeNameOf(answer.data() + at), head.FileReferenceNumber,
                           head.ParentFileReferenceNumber, head.Usn});
        // The record length includes the name and its padding to a multiple of 8, so it leads
        // straight to the next record.
        at += head.RecordLength;
    }
    return changes;
}

// Builds the ID from its two halves: high 0x00010000 and low 0x2A give 0x000100000000002A. Desired
// access 0 is enough to read file information, and backup semantics are needed for CreateFileW to
// open a directory.
uint64_t FileIdOf(const wchar_t* path)
{
    HANDLE handle = ::CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    ::GetFileInformationByHandle(handle, &info);
    ::CloseHandle(handle);
    return (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

TEST_F(Volumes, MountPointsHaveOneVolumeName)
{
    const std::wstring name = VolumeName(L"C:\\");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It is an assertion so that back() below never sees an empty string.
    ASSERT_EQ(name.rfind(L"\\\\?\\Volume{", 0), 0u);
    EXPECT_EQ(name.back(), L'\\');
    EXPECT_EQ(VolumeName(L"\\\\?\\C:\\"), name);
    EXPECT_EQ(VolumeName(name.c_str()), name);
    winsim::DriveSetup setup;
    ASSERT_TRUE(winsim::SetDrive(L'D', setup));
    EXPECT_NE(VolumeName(L"D:\\"), name);

    struct Case {
        const char* name;
        const wchar_t* point;
        DWORD capacity;
        DWORD error;
    };
    // Each case breaks one condition: the path is a plain folder, the drive does not exist, the
    // final backslash is missing, or the buffer is too small for the name.
    const Case cases[] = {
        {"folder", L"C:\\dir\\", 64, ERROR_NOT_A_REPARSE_POINT},
        {"missing drive", L"Q:\\", 64, ERROR_FILE_NOT_FOUND},
        {"no separator", L"C:", 64, ERROR_INVALID_PARAMETER},
        {"short buffer", L"C:\\", 20, ERROR_FILENAME_EXCED_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wchar_t buffer[64] = {};
        EXPECT_FALSE(::GetVolumeNameForVolumeMountPointW(c.point, buffer, c.capacity));
        EXPECT_EQ(::GetLastError(), c.error);
    }
}

TEST_F(Volumes, JournalRecordsTheMachinesOwnChanges)
{
    HANDLE volume = OpenVolume();
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    USN_JOURNAL_DATA data{};
    DWORD returned = 0;
    // Until a journal has been created, a query has to fail with its own error rather than return
    // an empty journal.
    EXPECT_FALSE(::DeviceIoControl(volume, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, &data, sizeof data, &returned,
                                   nullptr));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_JOURNAL_NOT_ACTIVE});
    ASSERT_TRUE(CreateJournal(volume));
    const USN_JOURNAL_DATA before = Query(volume);
    EXPECT_NE(before.UsnJournalID, 0u);
    EXPECT_EQ(before.NextUsn, before.FirstUsn);

    HANDLE file = ::CreateFileW(L"C:\\dir\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file, "12345", 5, &written, nullptr));
    ASSERT_TRUE(::WriteFile(file, "67", 2, &written, nullptr));  // one record per open
    ::CloseHandle(file);
    // Both IDs are taken now because the path new.txt is gone after the rename. The ID stays with
    // the file, so it identifies the records under both names.
    const uint64_t newId = FileIdOf(L"C:\\dir\\new.txt");
    const uint64_t dirId = FileIdOf(L"C:\\dir");
    ASSERT_TRUE(::MoveFileExW(L"C:\\dir\\new.txt", L"C:\\dir\\renamed.txt", 0));
    ASSERT_TRUE(::SetFileAttributesW(L"C:\\dir\\renamed.txt", FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\dir\\sub", nullptr));
    ASSERT_TRUE(::DeleteFileW(L"C:\\dir\\renamed.txt"));
    EXPECT_FALSE(::DeleteFileW(L"C:\\dir\\renamed.txt"));  // a failed change adds nothing

    // Starts at USN 0 with all reasons, not limited to close records. Zero timeout and zero bytes
    // to wait for make the read return at once with what is there. The journal ID must match the
    // current journal.
    READ_USN_JOURNAL_DATA read{0, 0xFFFFFFFF, 0, 0, 0, before.UsnJournalID};
    std::vector<uint8_t> answer(4096);
    ASSERT_TRUE(::DeviceIoControl(volume, FSCTL_READ_USN_JOURNAL, &read, sizeof read, answer.data(),
                                  static_cast<DWORD>(answer.size()), &returned, nullptr));
    const std::vector<Change> changes = Records(answer, returned);
    struct Expected {
        DWORD reason;
        const wchar_t* name;
    };
    // Seven records from six successful calls after the open: the two writes share one record, and
    // the single move gives two, old name first.
    const Expected expected[] = {
        {USN_REASON_FILE_CREATE, L"new.txt"},         {USN_REASON_DATA_OVERWRITE, L"new.txt"},
        {USN_REASON_RENAME_OLD_NAME, L"new.txt"},     {USN_REASON_RENAME_NEW_NAME, L"renamed.txt"},
        {USN_REASON_BASIC_INFO_CHANGE, L"renamed.txt"}, {USN_REASON_FILE_CREATE, L"sub"},
        {USN_REASON_FILE_DELETE, L"renamed.txt"},
    };
    std::string seen;
    for (const Change& change : changes)
        seen += std::to_string(change.reason) + " ";
    // Must stop the test on a mismatch, because the loop below indexes the expected table by the
    // record number. The reasons seen are printed to show which record is extra or absent.
    ASSERT_EQ(changes.size(), std::size(expected)) << seen;
    // Starts below zero so that a first record at USN 0 still counts as increasing.
    USN previous = -1;
    for (size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(changes[i].reason, expected[i].reason);
        EXPECT_EQ(changes[i].name, expected[i].name);
        EXPECT_EQ(changes[i].parent, dirId);
        EXPECT_GT(changes[i].usn, previous);
        previous = changes[i].usn;
        // The new directory has an ID of its own; every other record belongs to the one file.
        if (changes[i].name != L"sub") {
            EXPECT_EQ(changes[i].reference, newId);
        }
    }
    // The whole journal fitted in the buffer, so the position to continue from equals the
    // journal's next USN.
    USN next = 0;
    std::memcpy(&next, answer.data(), sizeof next);
    EXPECT_EQ(next, Query(volume).NextUsn);

    // A mask keeps only the reasons asked for; a start inside a record
    // begins at the next one.
    read.ReasonMask = USN_REASON_FILE_DELETE;
    ASSERT_TRUE(::DeviceIoControl(volume, FSCTL_READ_USN_JOURNAL, &read, sizeof read, answer.data(),
                                  static_cast<DWORD>(answer.size()), &returned, nullptr));
    ASSERT_EQ(Records(answer, returned).size(), 1u);
    read.ReasonMask = 0xFFFFFFFF;
    // USNs are byte positions, and a record has 60 bytes before its name, so 8 past the start of
    // record 1 is still inside it and the read has to begin with record 2.
    read.StartUsn = changes[1].usn + 8;
    ASSERT_TRUE(::DeviceIoControl(volume, FSCTL_READ_USN_JOURNAL, &read, sizeof read, answer.data(),
                                  static_cast<DWORD>(answer.size()), &returned, nullptr));
    ASSERT_FALSE(Records(answer, returned).empty());
    EXPECT_EQ(Records(answer, returned).front().usn, changes[2].usn);

    // A new journal starts after the old records: reading those fails.
    DELETE_USN_JOURNAL_DATA drop{before.UsnJournalID, USN_DELETE_FLAG_DELETE};
    ASSERT_TRUE(::DeviceIoControl(volume, FSCTL_DELETE_USN_JOURNAL, &drop, sizeof drop, nullptr, 0, &returned,
                                  nullptr));
    ASSERT_TRUE(CreateJournal(volume));
    const USN_JOURNAL_DATA renewed = Query(volume);
    EXPECT_NE(renewed.UsnJournalID, before.UsnJournalID);
    // Numbering continues across journals although the ID changes, which leaves each old USN below
    // the first valid one.
    EXPECT_EQ(renewed.FirstUsn, next);
    read.StartUsn = changes[1].usn;
    read.UsnJournalID = renewed.UsnJournalID;
    EXPECT_FALSE(::DeviceIoControl(volume, FSCTL_READ_USN_JOURNAL, &read, sizeof read, answer.data(),
                                   static_cast<DWORD>(answer.size()), &returned, nullptr));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_JOURNAL_ENTRY_DELETED});
    // Now the stale part is the ID. Start 0 was accepted in the first read, so the error comes
    // from the journal ID alone.
    read.UsnJournalID = before.UsnJournalID;
    read.StartUsn = 0;
    EXPECT_FALSE(::DeviceIoControl(volume, FSCTL_READ_USN_JOURNAL, &read, sizeof read, answer.data(),
                                   static_cast<DWORD>(answer.size()), &returned, nullptr));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    ::CloseHandle(volume);
}

TEST_F(Volumes, FileRecordsNameTheirParent)
{
    HANDLE volume = OpenVolume();
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CreateJournal(volume));
    const uint64_t fileId = FileIdOf(L"C:\\dir\\a.txt");
    const uint64_t dirId = FileIdOf(L"C:\\dir");
    // Enumeration starts at the ID of a.txt and accepts the full USN range from 0. The file was
    // made before the journal, so its record comes from the volume's file table and not from a
    // logged change.
    MFT_ENUM_DATA enumerate{fileId, 0, 0x7FFFFFFFFFFFFFFFLL};
    std::vector<uint8_t> answer(4096);
    DWORD returned = 0;
    ASSERT_TRUE(::DeviceIoControl(volume, FSCTL_ENUM_USN_DATA, &enumerate, sizeof enumerate, answer.data(),
                                  static_cast<DWORD>(answer.size()), &returned, nullptr));
    const std::vector<Change> records = Records(answer, returned);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().reference, fileId);
    EXPECT_EQ(records.front().parent, dirId);
    EXPECT_EQ(records.front().name, L"a.txt");
    for (const Change& record : records)
        EXPECT_GE(record.reference, fileId);

    // A start beyond the last file ends the enumeration, which is reported as a failure with the
    // end-of-file error.
    enumerate.StartFileReferenceNumber = 0xFFFFFFFFFFFF0000ULL;
    EXPECT_FALSE(::DeviceIoControl(volume, FSCTL_ENUM_USN_DATA, &enumerate, sizeof enumerate, answer.data(),
                                   static_cast<DWORD>(answer.size()), &returned, nullptr));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_HANDLE_EOF});
    // The journal controls belong to volume handles.
    HANDLE file = ::CreateFileW(L"C:\\dir\\a.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // The request is the same one that just gave ERROR_HANDLE_EOF, so the different error shows
    // that the kind of handle is judged first.
    EXPECT_FALSE(::DeviceIoControl(file, FSCTL_ENUM_USN_DATA, &enumerate, sizeof enumerate, answer.data(),
                                   static_cast<DWORD>(answer.size()), &returned, nullptr));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    ::CloseHandle(file);
    ::CloseHandle(volume);
}

// The pending renames as the machine keeps them: pairs of NT names.
std::vector<std::wstring> PendingRenames()
{
    HKEY key = nullptr;
    std::vector<std::wstring> names;
    // A key that cannot be opened, or a value that is absent or of another type, yields an empty
    // list, the same as no pending renames.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ,
                        &key) != ERROR_SUCCESS)
        return names;
    DWORD type = 0;
    DWORD size = 0;
    std::vector<BYTE> data(4096);
    size = static_cast<DWORD>(data.size());
    if (::RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, data.data(), &size) ==
            ERROR_SUCCESS &&
        type == REG_MULTI_SZ) {
        std::wstring current;
        // Decodes little-endian units by hand, so bytes 5C 00 give a backslash. The usual rule
        // that an empty string ends a REG_MULTI_SZ cannot be used, because here an empty second
        // name means deletion. Each zero unit therefore closes a string, even an empty one.
        for (DWORD i = 0; i + 1 < size; i += 2) {
            const wchar_t unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
            if (unit == 0) {
                names.push_back(current);
                current.clear();
            } else {
                current += unit;
            }
        }
    }
    ::RegCloseKey(key);
    // The list's closing zero shows up as one extra empty string and makes the count odd. A
    // deletion stored as A, 0, 0, 0 decodes to "A", "", "" and is cut back to the pair "A", "".
    // With an even count a final empty string is a real deletion target and stays.
    if (names.size() % 2 == 1 && names.back().empty())
        names.pop_back();
    return names;
}

TEST_F(Volumes, RenamesAtRestartAreKeptInOrder)
{
    std::ofstream(Host("dir/b.txt"), std::ios::binary) << "bravo";
    ASSERT_TRUE(::MoveFileExW(L"C:\\dir\\a.txt", L"C:\\dir\\later.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(::MoveFileExW(L"C:\\dir\\b.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(::MoveFileExW(L"C:\\dir\\a.txt", L"C:\\dir\\b.txt",
                              MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    // Three pairs in the order of the calls: a move, a deletion with an empty target, and a move
    // whose target carries "!" because replacing was allowed. Using a.txt as source twice is
    // accepted, since the queue is not resolved yet.
    const std::vector<std::wstring> expected = {
        L"\\??\\C:\\dir\\a.txt", L"\\??\\C:\\dir\\later.txt", L"\\??\\C:\\dir\\b.txt", L"",
        L"\\??\\C:\\dir\\a.txt", L"!\\??\\C:\\dir\\b.txt",
    };
    EXPECT_EQ(PendingRenames(), expected);
    // Nothing moves before the restart.
    EXPECT_TRUE(fs::exists(Host("dir/a.txt")));
    EXPECT_TRUE(fs::exists(Host("dir/b.txt")));

    // A missing source is refused when the call is made, not at restart. So is a move to another
    // drive with copying allowed, and the unchanged size at the end shows that neither call left a
    // partial pair.
    EXPECT_FALSE(::MoveFileExW(L"C:\\dir\\none.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
    EXPECT_FALSE(::MoveFileExW(L"C:\\dir\\a.txt", L"D:\\x", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    EXPECT_EQ(PendingRenames().size(), expected.size());
}

}  // namespace
