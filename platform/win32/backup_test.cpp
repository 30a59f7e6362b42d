/*
 * Checks the backup calls from a program's side: files are made with CreateFileW and WriteFile,
 * turned into a backup stream, and the stream's bytes, error codes and restored contents are
 * compared. The fixture's helpers cover the repeated steps, among them reading a whole stream and
 * releasing its context. Injected failures and the process identity outlive a single call, so they
 * are reset after each test. The last test leaves the backup stream aside and moves an encrypted
 * file through the raw export and import calls under several identities.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/machine_fixture.h"
#include "winsim/backup.h"
#include "winsim/backup_control.h"
#include "winsim/drives_control.h"
#include "winsim/machine_security.h"

namespace {

using Bytes = std::vector<uint8_t>;

class BackupApi : public testsupport::MachineTest {
protected:
    void TearDown() override
    {
        // A failure that was armed but never reached would otherwise hit a later test's first long
        // enough read.
        winsim::ResetBackupFaults();
        winsim::ResetIdentities();
    }

    // The path may name an alternate stream, as in "C:\\f:side". A failed assertion in here leaves
    // this helper only; the calling test runs on.
    static void Put(const wchar_t* path, const Bytes& bytes)
    {
        HANDLE file = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD put = 0;
        if (!bytes.empty()) {
            ASSERT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
        }
        ::CloseHandle(file);
    }
    // A file that cannot be opened gives an empty result, the same as an empty file, so tests
    // compare with contents that are not empty.
    static Bytes Get(const wchar_t* path)
    {
        HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        Bytes bytes;
        if (file == INVALID_HANDLE_VALUE)
            return bytes;
        uint8_t block[4096];
        DWORD got = 0;
        while (::ReadFile(file, block, sizeof block, &got, nullptr) && got != 0)
            bytes.insert(bytes.end(), block, block + got);
        ::CloseHandle(file);
        return bytes;
    }
    // FILE_FLAG_BACKUP_SEMANTICS is the flag backup programs open with; it also allows directories
    // to be opened. The handle is returned unchecked, because some tests expect the open to fail.
    static HANDLE Open(const wchar_t* path, DWORD access, DWORD disposition = OPEN_EXISTING)
    {
        return ::CreateFileW(path, access, FILE_SHARE_READ, nullptr, disposition, FILE_FLAG_BACKUP_SEMANTICS,
                             nullptr);
    }
    // Reads until a call hands out nothing, then aborts to free the context. An error ends the
    // loop just as the end of the stream does, so callers notice it by missing bytes.
    static Bytes Stream(HANDLE file, BOOL security, DWORD block = 4096)
    {
        LPVOID context = nullptr;
        Bytes stream(block);
        Bytes all;
        DWORD got = 0;
        while (::BackupRead(file, stream.data(), block, &got, FALSE, security, &context) && got != 0)
            all.insert(all.end(), stream.begin(), stream.begin() + got);
        ::BackupRead(file, nullptr, 0, nullptr, TRUE, FALSE, &context);
        return all;
    }
};

uint32_t At32(const Bytes& bytes, size_t at)
{
    // The top byte is widened to unsigned before the shift, as a value of 0x80 or more would not
    // fit an int there.
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

TEST_F(BackupApi, StreamListsDataThenAlternateStreamsWithTheirHeaders)
{
    Put(L"C:\\f", Bytes(10, 0xAB));
    Put(L"C:\\f:side", Bytes(3, 0xCD));
    HANDLE file = Open(L"C:\\f", GENERIC_READ);
    // The 75 bytes take eleven reads, ten of 7 and one of 5, with cuts inside headers, name and
    // data.
    const Bytes stream = Stream(file, FALSE, 7);  // a small buffer crosses every boundary
    ::CloseHandle(file);
    // Data: header (id 1, size 10, no name) and bytes; then ":side:$DATA".
    ASSERT_EQ(stream.size(), 20u + 10 + 20 + 22 + 3);
    EXPECT_EQ(At32(stream, 0), static_cast<uint32_t>(BACKUP_DATA));
    EXPECT_EQ(At32(stream, 8), 10u);
    EXPECT_EQ(At32(stream, 16), 0u);
    // The second header starts at 20 + 10 = 30, so its name length is at 30 + 16 = 46 and the name
    // itself at 30 + 20 = 50.
    EXPECT_EQ(At32(stream, 30), static_cast<uint32_t>(BACKUP_ALTERNATE_DATA));
    EXPECT_EQ(At32(stream, 46), 22u);
    EXPECT_EQ(stream[50], ':');
    EXPECT_EQ(stream.back(), 0xCD);
}

TEST_F(BackupApi, SeekStaysWithinTheCurrentStream)
{
    // The first stream is 20 bytes of header and 100 of data. Reading the header and seeking 40
    // leaves 60, which is all that the seek of 1000 can move.
    Put(L"C:\\f", Bytes(100, 1));
    Put(L"C:\\f:s", Bytes(5, 2));
    HANDLE file = Open(L"C:\\f", GENERIC_READ);
    LPVOID context = nullptr;
    uint8_t header[20];
    DWORD got = 0;
    ASSERT_TRUE(::BackupRead(file, header, 20, &got, FALSE, FALSE, &context));
    DWORD low = 0;
    DWORD high = 0;
    EXPECT_TRUE(::BackupSeek(file, 40, 0, &low, &high, &context));
    EXPECT_EQ(low, 40u);
    EXPECT_FALSE(::BackupSeek(file, 1000, 0, &low, &high, &context));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SEEK));
    EXPECT_EQ(low, 60u);
    // The next read is the alternate stream's header.
    ASSERT_TRUE(::BackupRead(file, header, 20, &got, FALSE, FALSE, &context));
    EXPECT_EQ(At32(Bytes(header, header + 20), 0), static_cast<uint32_t>(BACKUP_ALTERNATE_DATA));
    ::BackupRead(file, nullptr, 0, nullptr, TRUE, FALSE, &context);
    ::CloseHandle(file);
}

TEST_F(BackupApi, AccessRightsAndPrivilegesAreChecked)
{
    Put(L"C:\\f", Bytes(4, 1));
    struct Case {
        const char* name;
        DWORD access;
        BOOL security;
        DWORD error;
    };
    // Both handles open without trouble; it is BackupRead that compares the rights they were
    // opened with against what it needs.
    const Case cases[] = {
        {"NoReadAccess", FILE_READ_ATTRIBUTES, FALSE, ERROR_ACCESS_DENIED},
        {"SecurityWithoutReadControl", FILE_READ_DATA, TRUE, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE file = Open(L"C:\\f", c.access);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        LPVOID context = nullptr;
        uint8_t buffer[64];
        DWORD got = 0;
        EXPECT_FALSE(::BackupRead(file, buffer, sizeof buffer, &got, FALSE, c.security, &context));
        EXPECT_EQ(::GetLastError(), c.error);
        ::CloseHandle(file);
    }
    // The right to a SACL needs the security privilege enabled.
    EXPECT_EQ(Open(L"C:\\f", GENERIC_READ | ACCESS_SYSTEM_SECURITY), INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    // The same open now succeeds with the privilege enabled, which shows that the refusal above
    // came from the privilege and not from the file.
    winsim::TokenIdentity admin = winsim::MachineAdministrator();
    admin.enabledPrivileges.push_back(L"SeSecurityPrivilege");
    winsim::SetProcessIdentity(admin);
    HANDLE allowed = Open(L"C:\\f", GENERIC_READ | ACCESS_SYSTEM_SECURITY);
    EXPECT_NE(allowed, INVALID_HANDLE_VALUE);
    ::CloseHandle(allowed);
}

TEST_F(BackupApi, FailedWriteConsumesNothingSoTheSameBytesCanFollow)
{
    Put(L"C:\\src", Bytes(3000, 7));
    HANDLE source = Open(L"C:\\src", GENERIC_READ);
    const Bytes stream = Stream(source, FALSE);
    ::CloseHandle(source);
    // A target on a drive with room for part of the data only.
    winsim::DriveSetup drive;
    drive.totalBytes = 1 << 20;
    // Room for 1000 of the 3000 data bytes, so the write fails in the middle of the stream, after
    // its header was parsed.
    drive.freeBytes = 1000;
    winsim::SetDrive(L'E', drive);
    HANDLE target = Open(L"E:\\dst", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(target, INVALID_HANDLE_VALUE);
    LPVOID context = nullptr;
    // A value the call must overwrite: a failed write has to report 0 and not leave the count
    // alone.
    DWORD written = 99;
    Bytes copy = stream;
    EXPECT_FALSE(::BackupWrite(target, copy.data(), static_cast<DWORD>(copy.size()), &written, FALSE, FALSE,
                               &context));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(written, 0u);
    winsim::SetDriveFreeBytes(L'E', 1 << 19);
    // The whole buffer again, starting with the header. It works only if the failed call put the
    // parse position back to where it was; otherwise the header would be taken for file data.
    EXPECT_TRUE(::BackupWrite(target, copy.data(), static_cast<DWORD>(copy.size()), &written, FALSE, FALSE,
                              &context));
    EXPECT_EQ(written, copy.size());
    ::BackupWrite(target, nullptr, 0, nullptr, TRUE, FALSE, &context);
    ::CloseHandle(target);
    EXPECT_EQ(Get(L"E:\\dst"), Bytes(3000, 7));
}

TEST_F(BackupApi, InjectedReadFailureStopsAtItsOffset)
{
    Put(L"C:\\f", Bytes(500, 3));
    // Offset 30 is 20 bytes of header and 10 of data, so the failure falls inside the main data.
    winsim::FailBackupReadAt(30, ERROR_READ_FAULT);
    HANDLE file = Open(L"C:\\f", GENERIC_READ);
    LPVOID context = nullptr;
    uint8_t buffer[100];
    DWORD got = 0;
    EXPECT_FALSE(::BackupRead(file, buffer, sizeof buffer, &got, FALSE, FALSE, &context));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_READ_FAULT));
    EXPECT_EQ(got, 30u);
    // The failure fires once. The same context goes on at offset 30, and with 490 of 520 bytes
    // left the buffer is filled.
    EXPECT_TRUE(::BackupRead(file, buffer, sizeof buffer, &got, FALSE, FALSE, &context));
    EXPECT_EQ(got, 100u);
    ::BackupRead(file, nullptr, 0, nullptr, TRUE, FALSE, &context);
    ::CloseHandle(file);
}

TEST_F(BackupApi, EncryptedFileIsItsUsersAndTravelsRaw)
{
    Put(L"C:\\secret", Bytes(700, 9));
    // The encrypting identity is the one that can read the contents; the steps below switch
    // identities to show who is let in.
    winsim::SetProcessIdentity(winsim::MachineUser(1003));
    ASSERT_TRUE(::EncryptFileW(L"C:\\secret"));
    EXPECT_EQ(Get(L"C:\\secret"), Bytes(700, 9));
    EXPECT_NE(::GetFileAttributesW(L"C:\\secret") & FILE_ATTRIBUTE_ENCRYPTED, 0u);
    winsim::ResetIdentities();
    EXPECT_EQ(::CreateFileW(L"C:\\secret", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // Export needs the backup privilege (or the user), import the restore one.
    PVOID raw = nullptr;
    // The administrator's identity alone does not allow the export; it takes an enabled
    // SeBackupPrivilege.
    EXPECT_EQ(::OpenEncryptedFileRawW(L"C:\\secret", 0, &raw), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    winsim::TokenIdentity admin = winsim::MachineAdministrator();
    admin.enabledPrivileges = {L"SeBackupPrivilege"};
    winsim::SetProcessIdentity(admin);
    ASSERT_EQ(::OpenEncryptedFileRawW(L"C:\\secret", 0, &raw), 0u);
    Bytes form;
    // Called with one chunk after another; the sink is the vector that gathers them, and returning
    // 0 asks for more.
    auto exporter = [](PBYTE data, PVOID sink, ULONG length) -> DWORD {
        auto* bytes = static_cast<Bytes*>(sink);
        bytes->insert(bytes->end(), data, data + length);
        return 0;
    };
    EXPECT_EQ(::ReadEncryptedFileRaw(exporter, &form, raw), 0u);
    ::CloseEncryptedFileRaw(raw);
    ASSERT_FALSE(form.empty());

    // The import callback's source: the exported bytes and how far they have been handed out.
    struct Feed {
        Bytes form;
        size_t at = 0;
    } feed{form};
    // On entry length is the room in the buffer, on return the bytes supplied. Once the form is
    // used up this is 0, which tells the import that the data has ended.
    auto importer = [](PBYTE data, PVOID source, PULONG length) -> DWORD {
        auto* from = static_cast<Feed*>(source);
        const ULONG n = static_cast<ULONG>(std::min<size_t>(*length, from->form.size() - from->at));
        std::copy(from->form.begin() + static_cast<long>(from->at), from->form.begin() + static_cast<long>(from->at + n),
                  data);
        from->at += n;
        *length = n;
        return 0;
    };
    ASSERT_EQ(::OpenEncryptedFileRawW(L"C:\\copy", CREATE_FOR_IMPORT, &raw), 0u);
    // The backup privilege does not serve for importing. The open before it succeeds, so the
    // refusal comes with the write, and the next check shows that no file is left behind.
    EXPECT_EQ(::WriteEncryptedFileRaw(importer, &feed, raw), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ::CloseEncryptedFileRaw(raw);
    EXPECT_EQ(::GetFileAttributesW(L"C:\\copy"), INVALID_FILE_ATTRIBUTES);
    admin.enabledPrivileges = {L"SeRestorePrivilege"};
    winsim::SetProcessIdentity(admin);
    // Rewound, because the refused import may already have taken bytes from the feed.
    feed.at = 0;
    ASSERT_EQ(::OpenEncryptedFileRawW(L"C:\\copy", CREATE_FOR_IMPORT, &raw), 0u);
    EXPECT_EQ(::WriteEncryptedFileRaw(importer, &feed, raw), 0u);
    ::CloseEncryptedFileRaw(raw);
    // The copy was written by the administrator yet opens for the user who encrypted the source:
    // the raw form carries the encryption along, not the plain contents.
    winsim::SetProcessIdentity(winsim::MachineUser(1003));
    EXPECT_EQ(Get(L"C:\\copy"), Bytes(700, 9));
    EXPECT_TRUE(::DecryptFileW(L"C:\\copy", 0));
    winsim::ResetIdentities();
    // Once decrypted, the copy can be read under the default identity, which was refused the
    // encrypted original.
    EXPECT_EQ(Get(L"C:\\copy"), Bytes(700, 9));
}

}  // namespace
