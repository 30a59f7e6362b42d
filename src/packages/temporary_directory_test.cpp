/*
 * Checks the unique temporary folder and the extraction of archive entries into one, on a scratch
 * machine given by the fixture. The same folder is seen from two sides: machine_.DrivePathW gives
 * the Windows path handed to the code under test, and machine_.Path gives the host path for
 * looking at the result with std::filesystem. LastName links the two, as the unique name is known
 * only after construction.
 */
#include "packages/temporary_directory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "files/file_utils.h"
#include "foundation/installer_error_codes.h"
#include "foundation/strings.h"
#include "packages_test_util.h"
#include "resource_archive_test_util.h"
#include "testsupport/file_owner.h"
#include "testsupport/machine_fixture.h"

namespace {

using packagestest::Utf8;
using EnterpriseInstaller::TemporaryDirectory;
using EnterpriseInstaller::TemporaryResources;

// The folder name: the last component of a path that ends with '\'.
std::wstring LastName(const std::wstring& path)
{
    const std::wstring trimmed = path.substr(0, path.size() - 1);
    return trimmed.substr(trimmed.find_last_of(L'\\') + 1);
}

class TemporaryDirectoryTest : public testsupport::MachineTest {};

TEST_F(TemporaryDirectoryTest, MakesAPrivateUniqueFolderWithItsParents)
{
    // Nothing in this test creates data, deep or er, so the constructor has to make the missing
    // parents.
    const std::wstring base = machine_.DrivePathW("data/deep/er");
    TemporaryDirectory first(base);
    TemporaryDirectory second(base);
    const std::wstring path = first.GetPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), L'\\');
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(path.rfind(base + L"\\", 0), 0u) << Utf8(path);
    // A version 4 UUID in upper case: the third group starts with 4 and the fourth with 8, 9, A or
    // B.
    EXPECT_TRUE(std::regex_match(Utf8(LastName(path)),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << Utf8(path);
    EXPECT_NE(first.GetPath(), second.GetPath());
    EXPECT_TRUE(std::filesystem::is_directory(machine_.Path("drive_c/data/deep/er/" + Utf8(LastName(path)))));

    // Protected, the user and SYSTEM only: nothing inherited from the
    // parent, no group, no everyone.
    const std::wstring dacl = testsupport::FileDaclText(path.substr(0, path.size() - 1));
    EXPECT_EQ(dacl, testsupport::PrivateFolderDaclText(testsupport::CurrentUserSid()));
}

TEST_F(TemporaryDirectoryTest, DefaultBaseIsTheUsersTemporaryFolder)
{
    // GetTempPathW returns the length without the closing null, so wstring(temp, length) is
    // exactly the path.
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH, temp);
    ASSERT_GT(length, 0u);
    TemporaryDirectory directory;
    EXPECT_EQ(directory.GetPath().rfind(std::wstring(temp, length), 0), 0u) << Utf8(directory.GetPath());
}

TEST_F(TemporaryDirectoryTest, DestructorRemovesEverythingInside)
{
    // Declared outside the block, since the folder's name is needed after the object is gone.
    std::string host;
    {
        TemporaryDirectory directory(machine_.DrivePathW("work"));
        host = machine_.Path("drive_c/work/" + Utf8(LastName(directory.GetPath())));
        std::filesystem::create_directories(host + "/sub/inner");
        packages_test::WriteHost(host + "/sub/inner/file.bin", "data");
        packages_test::WriteHost(host + "/top.txt", "text");
    }
    EXPECT_FALSE(std::filesystem::exists(host));
    // The base folder stays: the destructor takes away just the unique folder below it.
    EXPECT_TRUE(std::filesystem::is_directory(machine_.Path("drive_c/work")));
}

TEST_F(TemporaryDirectoryTest, OpenFileInsideIsNoError)
{
    auto directory = std::make_unique<TemporaryDirectory>(machine_.DrivePathW("work"));
    const std::wstring file = directory->GetPath() + L"held.txt";
    // Share mode 0 refuses other opens, one for deletion included, so held.txt can't be deleted
    // while the destructor runs.
    HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_NO_THROW(directory.reset());
    ::CloseHandle(handle);
}

TEST_F(TemporaryDirectoryTest, BaseThatIsAFileFails)
{
    std::filesystem::create_directories(machine_.Path("drive_c"));
    packages_test::WriteHost(machine_.Path("drive_c/afile"), "x");
    try {
        TemporaryDirectory directory(machine_.DrivePathW("afile"));
        ADD_FAILURE() << "made " << Utf8(directory.GetPath());
    } catch (const Common::Error& error) {
        EXPECT_NE(error.GetCode(), 0u);
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(machine_.Path("drive_c/afile")));
}

class TemporaryResourcesTest : public testsupport::MachineTest {};

TEST_F(TemporaryResourcesTest, ExtractsEntriesByteForByte)
{
    std::string large(200000, '\0');
    // Gives 0, 138, 25 and so on, repeating after 251 bytes. The values run from 0 to 250, so
    // nulls and line ends are among them and a text-mode conversion would show.
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 7919) % 251);
    packages_test::ScopedArchive archive({{"logo.png", large}, {"empty.txt", ""}});
    TemporaryResources resources(machine_.DrivePathW("res"));
    const std::wstring path = resources.Extract(L"logo.png");
    EXPECT_EQ(path, resources.GetPath() + L"logo.png");
    const std::string host = machine_.Path("drive_c/res/" + Utf8(LastName(resources.GetPath())));
    EXPECT_EQ(packages_test::ReadHost(host + "/logo.png"), large);

    std::vector<uint8_t> digest;
    // Extracts the entry under another name and asks for the digest, which must equal a fresh
    // SHA-256 of the file on disk.
    resources.ExtractZipFile(L"logo.png", L"copy.bin", &digest);
    EXPECT_EQ(packages_test::ReadHost(host + "/copy.bin"), large);
    EXPECT_EQ(digest, EnterpriseInstaller::FileSha256(resources.GetPath() + L"copy.bin"));
    EXPECT_EQ(digest.size(), 32u);

    resources.Extract(L"empty.txt");
    EXPECT_EQ(packages_test::ReadHost(host + "/empty.txt"), "");
}

TEST_F(TemporaryResourcesTest, MissingEntryIsAnInternalError)
{
    packages_test::ScopedArchive archive({{"present.txt", "x"}});
    TemporaryResources resources(machine_.DrivePathW("res"));
    try {
        resources.Extract(L"absent.txt");
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), EnterpriseInstaller::ErrorCode::Internal);
        EXPECT_EQ(error.GetDescription(), L"An internal error.");
        // The call was to Extract, but the record names ExtractZipFile, where the error is raised.
        EXPECT_STREQ(error.GetRecord()->function, "EnterpriseInstaller::TemporaryResources::ExtractZipFile");
    }
}

}  // namespace
