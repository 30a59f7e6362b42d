/*
 * Exercises the NT file calls against files set up and checked through the Win32 calls, so each
 * result is seen from both sides. NtName builds the counted name and attributes, and NtCreate
 * wraps NtCreateFile and hands back the handle and the Information value. A parameterised suite
 * runs each create disposition on a present or missing file. The other tests cover folders and
 * relative names, deletion, file and volume information, status translation and lookup of the
 * entries by name.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "testsupport/machine_fixture.h"
#include "winsim/drives_control.h"

namespace {

using NtFiles = testsupport::MachineTest;

// An NT name and the attributes that carry it.
struct NtName {
    // The attributes point to name_, and name_ points into text_, so the object has to stay in
    // place while a call uses it. A default copy would still point into its source, which is why
    // NtCreate takes it by reference. The root handle is borrowed and not closed here.
    explicit NtName(std::wstring text, HANDLE root = nullptr) : text_(std::move(text))
    {
        name_.Length = static_cast<USHORT>(text_.size() * sizeof(WCHAR));
        name_.MaximumLength = name_.Length;
        name_.Buffer = text_.data();
        attributes_ = {sizeof(OBJECT_ATTRIBUTES), root, &name_, OBJ_CASE_INSENSITIVE, nullptr, nullptr};
    }
    POBJECT_ATTRIBUTES Get() { return &attributes_; }

private:
    std::wstring text_;
    UNICODE_STRING name_{};
    OBJECT_ATTRIBUTES attributes_{};
};

// Adds the synchronous option to each open, so the handles are not overlapped and the tests can
// call ReadFile without an OVERLAPPED structure. The caller closes the handle after a success.
NTSTATUS NtCreate(NtName& name, ULONG disposition, ULONG options, HANDLE& handle, ULONG_PTR& information,
                ULONG access = GENERIC_READ | GENERIC_WRITE)
{
    IO_STATUS_BLOCK status{};
    // A marker that is not one of the expected FILE_* results, so a call that succeeds without
    // filling in Information fails the later comparison.
    status.Information = 0xDEAD;
    const NTSTATUS result = ::NtCreateFile(&handle, access, name.Get(), &status, nullptr, 0,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, disposition,
                                           options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    information = status.Information;
    if (NT_SUCCESS(result)) {
        EXPECT_EQ(status.Status, result);
    }
    return result;
}

// Creates or replaces the file with exactly this text. The assertions end only this helper when
// they fail, not the test that called it. The handle shares nothing, so it has to be closed before
// the test opens the file.
void NtWriteText(const std::wstring& path, const std::string& text)
{
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    ::CloseHandle(file);
}

// Returns the low 32 bits of the size, enough for the few bytes written here, and 0xFFFFFFFF when
// the attributes cannot be read.
DWORD NtSizeOf(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0xFFFFFFFF;
    return data.nFileSizeLow;
}

// One row: whether the file exists beforehand, the disposition to try and the outcome. The
// information value is compared only for successful statuses, so the 0 in the failing rows is a
// filler.
struct NtDispositionCase {
    const char* name;
    bool exists;
    ULONG disposition;
    NTSTATUS status;
    ULONG_PTR information;
    DWORD sizeAfter;  // 0xFFFFFFFF: no file
};

// An existing file holds the 3 bytes "old", so a size of 3 afterwards means that it was left alone
// and 0 that it was emptied or newly made. Disposition 6 is one past FILE_OVERWRITE_IF, the
// highest valid value.
const NtDispositionCase kNtDispositions[] = {
    {"OpenExisting", true, FILE_OPEN, STATUS_SUCCESS, FILE_OPENED, 3},
    {"OpenMissing", false, FILE_OPEN, STATUS_OBJECT_NAME_NOT_FOUND, 0, 0xFFFFFFFF},
    {"CreateMissing", false, FILE_CREATE, STATUS_SUCCESS, FILE_CREATED, 0},
    {"CreateExisting", true, FILE_CREATE, STATUS_OBJECT_NAME_COLLISION, 0, 3},
    {"OpenIfExisting", true, FILE_OPEN_IF, STATUS_SUCCESS, FILE_OPENED, 3},
    {"OpenIfMissing", false, FILE_OPEN_IF, STATUS_SUCCESS, FILE_CREATED, 0},
    {"OverwriteExisting", true, FILE_OVERWRITE, STATUS_SUCCESS, FILE_OVERWRITTEN, 0},
    {"OverwriteMissing", false, FILE_OVERWRITE, STATUS_OBJECT_NAME_NOT_FOUND, 0, 0xFFFFFFFF},
    {"OverwriteIfExisting", true, FILE_OVERWRITE_IF, STATUS_SUCCESS, FILE_OVERWRITTEN, 0},
    {"OverwriteIfMissing", false, FILE_OVERWRITE_IF, STATUS_SUCCESS, FILE_CREATED, 0},
    {"SupersedeExisting", true, FILE_SUPERSEDE, STATUS_SUCCESS, FILE_SUPERSEDED, 0},
    {"SupersedeMissing", false, FILE_SUPERSEDE, STATUS_SUCCESS, FILE_CREATED, 0},
    {"UnknownDisposition", true, 6, STATUS_INVALID_PARAMETER, 0, 3},
};

class NtDispositions : public testsupport::MachineTest, public ::testing::WithParamInterface<NtDispositionCase> {};

// The same file is named in Win32 form for setup and checking and in NT form for the call. The
// size is read last, after the handle is closed, and also for failed opens, to show that a refused
// call did not touch the file.
TEST_P(NtDispositions, ReportWhatHappened)
{
    const NtDispositionCase& c = GetParam();
    if (c.exists)
        NtWriteText(L"C:\\nt.txt", "old");
    NtName name(L"\\??\\C:\\nt.txt");
    HANDLE handle = nullptr;
    ULONG_PTR information = 0;
    ::SetLastError(4242);
    // The last error is compared straight after this call, before another Win32 call can change
    // it. The marker was set after the setup for the same reason.
    EXPECT_EQ(NtCreate(name, c.disposition, FILE_NON_DIRECTORY_FILE, handle, information), c.status);
    EXPECT_EQ(::GetLastError(), 4242u);  // NT calls leave the Win32 error alone
    if (NT_SUCCESS(c.status)) {
        EXPECT_EQ(information, c.information);
        EXPECT_EQ(::NtClose(handle), STATUS_SUCCESS);
    }
    EXPECT_EQ(NtSizeOf(L"C:\\nt.txt"), c.sizeAfter);
}

// Uses the row's name as the test's suffix, so the names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(All, NtDispositions, ::testing::ValuesIn(kNtDispositions),
                         [](const auto& info) { return std::string(info.param.name); });

// Builds C:\made and C:\file.txt first, then uses them in a table of kinds and malformed names.
// The rows depend on both entries still being there.
TEST_F(NtFiles, DirectoryOptions)
{
    NtWriteText(L"C:\\file.txt", "f");
    HANDLE handle = nullptr;
    ULONG_PTR information = 0;
    NtName newFolder(L"\\??\\C:\\made");
    // The folder is missing, so this goes through CreateDirectoryW and a second open; FILE_CREATED
    // shows that the second step did not turn the result into FILE_OPENED.
    ASSERT_EQ(NtCreate(newFolder, FILE_CREATE, FILE_DIRECTORY_FILE, handle, information, FILE_LIST_DIRECTORY),
              STATUS_SUCCESS);
    EXPECT_EQ(information, static_cast<ULONG_PTR>(FILE_CREATED));
    EXPECT_NE(::GetFileAttributesW(L"C:\\made") & FILE_ATTRIBUTE_DIRECTORY, 0u);

    // A name relative to the folder handle.
    NtName child(L"inner.txt", handle);
    HANDLE inner = nullptr;
    // The folder handle supplies the base, so "inner.txt" is created as C:\made\inner.txt, which
    // the next check confirms by full path.
    ASSERT_EQ(NtCreate(child, FILE_CREATE, FILE_NON_DIRECTORY_FILE, inner, information), STATUS_SUCCESS);
    EXPECT_NE(::GetFileAttributesW(L"C:\\made\\inner.txt"), INVALID_FILE_ATTRIBUTES);
    // With a root folder, a leading separator makes the name invalid even though the file exists.
    NtName rooted(L"\\inner.txt", handle);
    HANDLE unused = nullptr;
    EXPECT_EQ(NtCreate(rooted, FILE_OPEN, 0, unused, information), STATUS_OBJECT_PATH_SYNTAX_BAD);
    // Here the root is the handle of a file, which is refused before the name "x" is used.
    NtName notAFolder(L"x", inner);
    EXPECT_EQ(NtCreate(notAFolder, FILE_OPEN, 0, unused, information), STATUS_OBJECT_TYPE_MISMATCH);
    ::NtClose(inner);
    ::NtClose(handle);

    struct Case {
        const char* name;
        const wchar_t* path;
        ULONG disposition;
        ULONG options;
        NTSTATUS status;
    };
    // FolderWithOverwrite and BothKinds fail on their options alone, before the path is looked at.
    // FolderOpensPlainly names no kind and still opens a folder. The rows ending in a separator
    // show that it is accepted for folders, that a missing entry is still told from a missing
    // parent, and that a file name may not end in one.
    const Case cases[] = {
        {"FolderAsFile", L"\\??\\C:\\made", FILE_OPEN, FILE_NON_DIRECTORY_FILE, STATUS_FILE_IS_A_DIRECTORY},
        {"FileAsFolder", L"\\??\\C:\\file.txt", FILE_OPEN, FILE_DIRECTORY_FILE, STATUS_NOT_A_DIRECTORY},
        {"FolderWithOverwrite", L"\\??\\C:\\new", FILE_OVERWRITE_IF, FILE_DIRECTORY_FILE, STATUS_INVALID_PARAMETER},
        {"BothKinds", L"\\??\\C:\\made", FILE_OPEN, FILE_DIRECTORY_FILE | FILE_NON_DIRECTORY_FILE,
         STATUS_INVALID_PARAMETER},
        {"FolderOpensPlainly", L"\\??\\C:\\made", FILE_OPEN, FILE_OPEN_FOR_BACKUP_INTENT, STATUS_SUCCESS},
        {"MissingParent", L"\\??\\C:\\no\\such", FILE_CREATE, 0, STATUS_OBJECT_PATH_NOT_FOUND},
        {"NotAnNtPath", L"C:\\file.txt", FILE_OPEN, 0, STATUS_OBJECT_PATH_SYNTAX_BAD},
        {"DeviceName", L"\\Device\\HarddiskVolume1\\x", FILE_OPEN, 0, STATUS_OBJECT_PATH_NOT_FOUND},
        {"UnknownShare", L"\\??\\UNC\\srv\\s\\f", FILE_OPEN, 0, STATUS_BAD_NETWORK_PATH},
        {"InvalidName", L"\\??\\C:\\a<b", FILE_CREATE, 0, STATUS_OBJECT_NAME_INVALID},
        {"MissingFolderWithSeparator", L"\\??\\C:\\nothere\\", FILE_OPEN, FILE_DIRECTORY_FILE,
         STATUS_OBJECT_NAME_NOT_FOUND},
        {"MissingParentWithSeparator", L"\\??\\C:\\no\\such\\", FILE_OPEN, FILE_DIRECTORY_FILE,
         STATUS_OBJECT_PATH_NOT_FOUND},
        {"MissingEntryWithSeparator", L"\\??\\C:\\nothere\\", FILE_OPEN, 0, STATUS_OBJECT_NAME_NOT_FOUND},
        {"FileWithSeparator", L"\\??\\C:\\file.txt\\", FILE_OPEN, FILE_NON_DIRECTORY_FILE,
         STATUS_OBJECT_NAME_INVALID},
        {"NewFolderWithSeparator", L"\\??\\C:\\fresh\\", FILE_CREATE, FILE_DIRECTORY_FILE, STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NtName name(c.path);
        HANDLE opened = nullptr;
        // Asks only to read attributes, a right that suits files and folders alike.
        EXPECT_EQ(NtCreate(name, c.disposition, c.options, opened, information, FILE_READ_ATTRIBUTES), c.status);
        if (NT_SUCCESS(c.status))
            ::NtClose(opened);
    }
}

// The file must stay visible while the handle is open and vanish when it is closed.
TEST_F(NtFiles, DeleteOnCloseOption)
{
    NtWriteText(L"C:\\gone.txt", "g");
    NtName name(L"\\??\\C:\\gone.txt");
    HANDLE handle = nullptr;
    ULONG_PTR information = 0;
    // NT expects the DELETE right together with the delete-on-close option.
    ASSERT_EQ(NtCreate(name, FILE_OPEN, FILE_DELETE_ON_CLOSE, handle, information, DELETE | FILE_READ_DATA),
              STATUS_SUCCESS);
    EXPECT_NE(::GetFileAttributesW(L"C:\\gone.txt"), INVALID_FILE_ATTRIBUTES);
    ::NtClose(handle);
    EXPECT_EQ(::GetFileAttributesW(L"C:\\gone.txt"), INVALID_FILE_ATTRIBUTES);
    // The handle is dead after the first close, so a second one has to report that instead of
    // succeeding.
    EXPECT_EQ(::NtClose(handle), STATUS_INVALID_HANDLE);
}

// The steps build on each other through a single handle: the file is measured at 10 bytes, cut to
// 4, read from offset 2 and finally marked for deletion.
TEST_F(NtFiles, QueryAndSetInformation)
{
    NtWriteText(L"C:\\info.bin", "0123456789");
    NtName name(L"\\??\\C:\\info.bin");
    HANDLE handle = nullptr;
    ULONG_PTR information = 0;
    // DELETE is requested on top of read and write because the disposition step at the end needs
    // it.
    ASSERT_EQ(NtCreate(name, FILE_OPEN, 0, handle, information, GENERIC_READ | GENERIC_WRITE | DELETE),
              STATUS_SUCCESS);
    IO_STATUS_BLOCK status{};
    FILE_STANDARD_INFORMATION standard{};
    ASSERT_EQ(::NtQueryInformationFile(handle, &status, &standard, sizeof standard, FileStandardInformation),
              STATUS_SUCCESS);
    EXPECT_EQ(status.Information, sizeof standard);
    EXPECT_EQ(standard.EndOfFile.QuadPart, 10);
    EXPECT_FALSE(standard.Directory);
    FILE_BASIC_INFORMATION basic{};
    ASSERT_EQ(::NtQueryInformationFile(handle, &status, &basic, sizeof basic, FileBasicInformation), STATUS_SUCCESS);
    EXPECT_EQ(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_GT(basic.LastWriteTime.QuadPart, 0);
    // A length of 8 is shorter than the structure, so the call must refuse it although the buffer
    // itself is large enough.
    EXPECT_EQ(::NtQueryInformationFile(handle, &status, &basic, 8, FileBasicInformation), STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_EQ(::NtQueryInformationFile(handle, &status, &basic, sizeof basic, static_cast<FILE_INFORMATION_CLASS>(99)),
              STATUS_INVALID_INFO_CLASS);

    FILE_END_OF_FILE_INFORMATION end{};
    // Leaves "0123". With the position then set to 2, a read of up to 8 bytes returns just "23",
    // which proves both changes at once.
    end.EndOfFile.QuadPart = 4;
    ASSERT_EQ(::NtSetInformationFile(handle, &status, &end, sizeof end, FileEndOfFileInformation), STATUS_SUCCESS);
    FILE_POSITION_INFORMATION position{};
    position.CurrentByteOffset.QuadPart = 2;
    ASSERT_EQ(::NtSetInformationFile(handle, &status, &position, sizeof position, FilePositionInformation),
              STATUS_SUCCESS);
    char buffer[8] = {};
    DWORD got = 0;
    ASSERT_TRUE(::ReadFile(handle, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "23");
    FILE_IO_PRIORITY_HINT_INFORMATION hint{IoPriorityLow};
    EXPECT_EQ(::NtSetInformationFile(handle, &status, &hint, sizeof hint, FileIoPriorityHintInformation),
              STATUS_SUCCESS);
    // Only marks the file; it disappears when the handle is closed, so the check for absence comes
    // after NtClose.
    FILE_DISPOSITION_INFORMATION remove{TRUE};
    ASSERT_EQ(::NtSetInformationFile(handle, &status, &remove, sizeof remove, FileDispositionInformation),
              STATUS_SUCCESS);
    ::NtClose(handle);
    EXPECT_EQ(::GetFileAttributesW(L"C:\\info.bin"), INVALID_FILE_ATTRIBUTES);
}

// Sets up drive V: with known sizes and reads them back through a folder handle on it.
TEST_F(NtFiles, VolumeSizeMatchesTheWin32View)
{
    winsim::DriveSetup setup;
    // The total is 1 GiB and the free space 16 MiB, both powers of two, so dividing by a
    // power-of-two cluster size leaves no remainder and the products below match exactly.
    setup.totalBytes = 1ull << 30;
    setup.freeBytes = 1ull << 24;
    ASSERT_TRUE(winsim::SetDrive(L'V', setup));
    ASSERT_TRUE(::CreateDirectoryW(L"V:\\d", nullptr));
    NtName name(L"\\??\\V:\\d");
    HANDLE handle = nullptr;
    ULONG_PTR information = 0;
    ASSERT_EQ(NtCreate(name, FILE_OPEN, FILE_DIRECTORY_FILE, handle, information, FILE_LIST_DIRECTORY), STATUS_SUCCESS);
    IO_STATUS_BLOCK status{};
    FILE_FS_SIZE_INFORMATION size{};
    ASSERT_EQ(::NtQueryVolumeInformationFile(handle, &status, &size, sizeof size, FileFsSizeInformation),
              STATUS_SUCCESS);
    // Units are turned back into bytes, so the test fixes the sector size but not the number of
    // sectors in a cluster.
    const uint64_t unit = static_cast<uint64_t>(size.SectorsPerAllocationUnit) * size.BytesPerSector;
    EXPECT_EQ(size.BytesPerSector, 512u);
    EXPECT_EQ(static_cast<uint64_t>(size.TotalAllocationUnits.QuadPart) * unit, 1ull << 30);
    EXPECT_EQ(static_cast<uint64_t>(size.AvailableAllocationUnits.QuadPart) * unit, 1ull << 24);
    // Raw bytes, because the name runs past the end of the declared structure; the alignment makes
    // the cast below valid. "NTFS" needs 12 bytes of header and 8 of name, so 64 are plenty and
    // the status is plain success.
    alignas(8) BYTE buffer[64];
    ASSERT_EQ(::NtQueryVolumeInformationFile(handle, &status, buffer, sizeof buffer, FileFsAttributeInformation),
              STATUS_SUCCESS);
    const auto* attributes = reinterpret_cast<const FILE_FS_ATTRIBUTE_INFORMATION*>(buffer);
    // The name carries no terminator and its length is in bytes, hence the division.
    EXPECT_EQ(std::wstring(attributes->FileSystemName, attributes->FileSystemNameLength / sizeof(WCHAR)), L"NTFS");
    EXPECT_EQ(attributes->MaximumComponentNameLength, 255);
    ::NtClose(handle);
}

// Checks the direction from status to error. Several statuses share an error, such as NameNotFound
// and NoSuchFile, and the last row uses a value outside the table to reach the fallback.
TEST_F(NtFiles, StatusesTranslateToWin32Errors)
{
    struct Case {
        const char* name;
        NTSTATUS status;
        ULONG error;
    };
    const Case cases[] = {
        {"Success", STATUS_SUCCESS, NO_ERROR},
        {"NameNotFound", STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {"PathNotFound", STATUS_OBJECT_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
        {"NoSuchFile", STATUS_NO_SUCH_FILE, ERROR_FILE_NOT_FOUND},
        {"Collision", STATUS_OBJECT_NAME_COLLISION, ERROR_ALREADY_EXISTS},
        {"Sharing", STATUS_SHARING_VIOLATION, ERROR_SHARING_VIOLATION},
        {"AccessDenied", STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {"IsADirectory", STATUS_FILE_IS_A_DIRECTORY, ERROR_ACCESS_DENIED},
        {"NotADirectory", STATUS_NOT_A_DIRECTORY, ERROR_DIRECTORY},
        {"NameInvalid", STATUS_OBJECT_NAME_INVALID, ERROR_INVALID_NAME},
        {"InvalidParameter", STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
        {"DiskFull", STATUS_DISK_FULL, ERROR_DISK_FULL},
        {"NoMoreFiles", STATUS_NO_MORE_FILES, ERROR_NO_MORE_FILES},
        {"BufferOverflow", STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA},
        {"NotSupported", STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
        {"InvalidLevel", STATUS_INVALID_LEVEL, ERROR_INVALID_LEVEL},
        {"BadNetworkPath", STATUS_BAD_NETWORK_PATH, ERROR_BAD_NETPATH},
        {"LockConflict", STATUS_FILE_LOCK_CONFLICT, ERROR_LOCK_VIOLATION},
        {"DirectoryNotEmpty", STATUS_DIRECTORY_NOT_EMPTY, ERROR_DIR_NOT_EMPTY},
        {"Unknown", static_cast<NTSTATUS>(0xC0FFEE01), ERROR_MR_MID_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(::RtlNtStatusToDosError(c.status), c.error);
    }
}

// Programs may look these functions up by name at run time instead of linking to them, so each
// must be exported by the module known as ntdll.dll.
TEST_F(NtFiles, CallersFindTheEntriesInNtdll)
{
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    ASSERT_NE(ntdll, nullptr);
    for (const char* name : {"NtCreateFile", "NtClose", "NtQueryInformationFile", "NtSetInformationFile",
                             "NtQueryVolumeInformationFile", "RtlNtStatusToDosError"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(::GetProcAddress(ntdll, name), nullptr);
    }
    using Convert = ULONG(NTAPI*)(NTSTATUS);
    // The step through void (*)() is the usual way to convert between unrelated function pointer
    // types without a compiler warning.
    auto convert = reinterpret_cast<Convert>(reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    ASSERT_NE(convert, nullptr);
    // Calls through the pointer, to show that the name leads to the working function and not
    // merely to some address.
    EXPECT_EQ(convert(STATUS_SHARING_VIOLATION), static_cast<ULONG>(ERROR_SHARING_VIOLATION));
}

}  // namespace
