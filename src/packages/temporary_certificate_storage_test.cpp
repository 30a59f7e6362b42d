/*
 * Checks both modes of TemporaryCertificateStorage against a resource archive made for each test,
 * and that the folder disappears with the object. SetUp points TMP at a folder of the simulated
 * machine, and Host turns the Windows paths that GetPath returns into host paths so that the
 * extracted files can be read. The archive has to exist before the storage, whose constructor does
 * the extracting.
 */
#include "packages/temporary_certificate_storage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/file_utils.h"
#include "foundation/strings.h"
#include "resource_archive_test_util.h"
#include "testsupport/machine_fixture.h"

namespace {

using EnterpriseInstaller::TemporaryCertificateStorage;

constexpr char kPem[] = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

class TemporaryCertificateStorageTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        // The folder must exist before TMP names it. TearDown removes the variable again so that
        // it does not leak into later tests.
        std::filesystem::create_directories(machine_.Path("drive_c/Temp"));
        ::SetEnvironmentVariableW(L"TMP", machine_.DrivePathW("Temp").c_str());
    }
    void TearDown() override { ::SetEnvironmentVariableW(L"TMP", nullptr); }

    // The host path of a Windows path under the machine's temporary folder.
    std::string Host(const std::string& windowsPath)
    {
        const std::string temp = machine_.DrivePath("Temp");
        // Searching from position 0 only makes this a prefix test. What follows the prefix has its
        // separators turned, so "\x\first.pem" becomes "/x/first.pem".
        EXPECT_EQ(windowsPath.rfind(temp, 0), 0u) << windowsPath;
        std::string rest = windowsPath.substr(temp.size());
        for (char& c : rest)
            if (c == '\\')
                c = '/';
        return machine_.Path("drive_c/Temp") + rest;
    }
};

TEST_F(TemporaryCertificateStorageTest, BundleModeGivesTheBundlesPath)
{
    packages_test::ScopedArchive archive({{"cert_bundle.pem", kPem}});
    TemporaryCertificateStorage storage(false);
    const std::string path = storage.GetPath();
    // "\cert_bundle.pem" has 16 characters; a shorter path would make the subtraction below wrap
    // around.
    ASSERT_GT(path.size(), 16u);
    EXPECT_EQ(path.substr(path.size() - 16), "\\cert_bundle.pem");
    EXPECT_EQ(packages_test::ReadHost(Host(path)), kPem);
}

TEST_F(TemporaryCertificateStorageTest, SeparateFilesModeExtractsTheNamedEntries)
{
    const std::string resource =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<resource>\r\n"
        "\t<string name=\"number_of_certificates\">2</string>\r\n"
        "\t<string name=\"certificate_1_name\">first.pem</string>\r\n"
        "\t<string name=\"certificate_2_name\">second.pem</string>\r\n"
        "</resource>\r\n";
    // third.pem is in the archive but not listed in the resource, so it must stay unextracted.
    packages_test::ScopedArchive archive(
        {{"resource.xml", resource}, {"first.pem", "one"}, {"second.pem", "two"}, {"third.pem", "three"}});
    TemporaryCertificateStorage storage(true);
    const std::string path = storage.GetPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), '\\');
    const std::string host = Host(path);
    EXPECT_EQ(packages_test::ReadHost(host + "first.pem"), "one");
    EXPECT_EQ(packages_test::ReadHost(host + "second.pem"), "two");
    EXPECT_FALSE(std::filesystem::exists(host + "third.pem"));
}

TEST_F(TemporaryCertificateStorageTest, SeparateFilesModeWithoutCountExtractsNothing)
{
    // Without number_of_certificates the count is zero: the folder is still created, but first.pem
    // is not put there.
    packages_test::ScopedArchive archive(
        {{"resource.xml", "<resource><string name=\"other\">x</string></resource>"}, {"first.pem", "one"}});
    TemporaryCertificateStorage storage(true);
    const std::string path = storage.GetPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), '\\');
    EXPECT_TRUE(std::filesystem::is_empty(Host(path)));
}

TEST_F(TemporaryCertificateStorageTest, FolderGoesWithTheStorage)
{
    packages_test::ScopedArchive archive({{"cert_bundle.pem", kPem}});
    std::string host;
    {
        TemporaryCertificateStorage storage(false);
        host = Host(storage.GetPath());
        ASSERT_TRUE(std::filesystem::exists(host));
    }
    EXPECT_FALSE(std::filesystem::exists(host));
    // The randomly named folder itself must be gone, not just the bundle in it.
    EXPECT_TRUE(std::filesystem::is_empty(machine_.Path("drive_c/Temp")));
}

}  // namespace
