/*
 * Runs the folder, ZIP and embedded sources against real files and compares the bytes that arrive,
 * the progress reports and the error codes. The fixture lays out a small source folder and an
 * empty output folder; each test builds its source from there, or from an archive made out of the
 * same files. Paths come in two views: machine_.Path for the host side, where the tests prepare
 * and inspect files, and DrivePathW for the text handed to the code under test. The embedded test
 * works on the process-wide resource archive, so it has to set and clear that itself.
 */
#include "packages/installation_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "files/file_error.h"
#include "files/winnt_dir.h"
#include "foundation/error.h"
#include "foundation/thread.h"
#include "packages/installation_files_error_codes.h"
#include "packages_test_util.h"
#include "resource_archive_test_util.h"
#include "testsupport/machine_fixture.h"
#include "winsim/signing_kit.h"

namespace {

using packagestest::RecordingProgress;
namespace Code = EnterpriseInstaller::InstallationFilesErrorCode;
using packagestest::Thrown;
using packages_test::ReadHost;
using packages_test::WriteHost;

// The bytes are fixed by count and seed, so a test can build the expected content again instead of
// keeping it. The pattern repeats every 253 bytes, which does not divide the 1 MiB copy block: the
// second block starts 144 bytes into the pattern, so blocks written in the wrong order would show.
std::string RandomBytes(size_t count, unsigned seed)
{
    std::string data(count, '\0');
    for (size_t i = 0; i < count; ++i)
        data[i] = static_cast<char>((i * 31 + seed) % 253);
    return data;
}

class LocalInstallationFilesTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(machine_.Path("drive_c/src/en"));
        std::filesystem::create_directories(machine_.Path("drive_c/out"));
        // The size is chosen by its effect on the copy loop: 2500000 bytes are two full blocks of
        // 1048576 and a rest of 402848. The empty file and the one in a subfolder cover the other
        // two shapes a source has to serve.
        WriteHost(machine_.Path("drive_c/src/agent.msi"), RandomBytes(2500000, 1));
        WriteHost(machine_.Path("drive_c/src/empty.bin"), "");
        WriteHost(machine_.Path("drive_c/src/en/resource.xml"), "<resource/>");
    }

    file_ptr<rio_dir> OpenOut()
    {
        file_ptr<winnt_dir> current(open_current_dir());
        file_ptr<rio_dir> out(current->OpenDir(machine_.DrivePathW("out").c_str()));
        // An EXPECT is used because gtest's fatal assertions return without a value and so do not
        // compile in a function that returns one. The pointer is returned even after a failure.
        EXPECT_TRUE(out != nullptr && !out->has_error());
        return out;
    }

    // A ZIP archive of the source folder's files, after `prefix` bytes.
    void MakeZip(const std::string& path, const std::string& prefix)
    {
        // The prefix is written first because Python's zipfile, in mode 'a', appends a new archive
        // to a file that is not one yet. An empty prefix thus gives an ordinary archive. The `cd`
        // keeps the entry names relative, such as `en/resource.xml`, and the host needs python3.
        WriteHost(path, prefix);
        const std::string command = "cd '" + winsim::test::ToolPath(machine_.Path("drive_c/src")) +
                                    "' && python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'a',"
                                    "zipfile.ZIP_DEFLATED); [z.write(n) for n in sys.argv[2:]]; z.close()\" '" +
                                    winsim::test::ToolPath(path) + "' agent.msi empty.bin en/resource.xml";
        ASSERT_NO_THROW(winsim::test::Run(command));
    }
};

TEST_F(LocalInstallationFilesTest, FolderSourceAnswersPathsAndExtractsInPlace)
{
    auto files = EnterpriseInstaller::CreateInstallationFiles(machine_.DrivePathW("src"));
    ASSERT_EQ(files->GetSourceType(L"x"), EnterpriseInstaller::SourceDirectory);
    EXPECT_FALSE(files->IsTrusted(L"agent.msi"));
    // The expected paths are built on the folder as the source itself reports it, so the checks do
    // not depend on how the file layer spells that path.
    const std::wstring folder = files->GetPath(L"");
    EXPECT_EQ(files->GetPath(L"agent.msi"), EnterpriseInstaller::AppendToFolder(folder, L"agent.msi"));
    // Without a target nothing is copied, even for a file that does not exist.
    EXPECT_EQ(files->Extract(L"missing.msi", nullptr), EnterpriseInstaller::AppendToFolder(folder, L"missing.msi"));

    auto out = OpenOut();
    const std::wstring copied = files->Extract(L"agent.msi", out.get());
    EXPECT_EQ(copied, machine_.DrivePathW("out\\agent.msi"));
    EXPECT_EQ(ReadHost(machine_.Path("drive_c/out/agent.msi")), RandomBytes(2500000, 1));

    // A name with a forward slash reaches into a subfolder; the 11 bytes are the length of
    // `<resource/>`.
    file_ptr<si_file> language = files->Open(L"en/resource.xml");
    EXPECT_EQ(language->Size(), 11u);

    const Common::Error missing = Thrown([&] { files->Open(L"missing.msi"); });
    EXPECT_EQ(missing.GetCode(), Code::FileInFolderOpenFailed);
    EXPECT_NE(missing.GetDescription().find(L"missing.msi"), std::wstring::npos);
}

TEST_F(LocalInstallationFilesTest, AppendToFolderInsertsOneSeparator)
{
    struct Case {
        const wchar_t* folder;
        const wchar_t* expected;
    };
    // One case for each branch: no folder, so no separator; a missing separator, which is added;
    // and either kind of slash at the end, which is kept as it is.
    const Case cases[] = {{L"", L"a.msi"}, {L"C:\\x", L"C:\\x\\a.msi"}, {L"C:\\x\\", L"C:\\x\\a.msi"},
                          {L"C:/x/", L"C:/x/a.msi"}};
    for (const Case& c : cases)
        EXPECT_EQ(EnterpriseInstaller::AppendToFolder(c.folder, L"a.msi"), c.expected);
}

TEST_F(LocalInstallationFilesTest, CopyReportsProgressOverTheBatchAndCopiesExactly)
{
    auto files = EnterpriseInstaller::CreateInstallationFiles(machine_.DrivePathW("src"));
    auto out = OpenOut();
    RecordingProgress progress;
    Common::Event cancel(true, false);
    // Starts as if an earlier file of 1000000 bytes had already been copied, to show that the
    // percentage covers the batch and not the single file.
    uint64_t copied = 1000000;
    const uint64_t total = 1000000 + 2500000;
    files->CopyTo(progress, L"agent.msi", *out, total, copied, cancel);
    EXPECT_EQ(copied, total);
    EXPECT_EQ(ReadHost(machine_.Path("drive_c/out/agent.msi")), RandomBytes(2500000, 1));
    // 1 MiB blocks: three reads with data, then the empty read.
    ASSERT_EQ(progress.reports.size(), 4u);
    // 2048576 * 100 / 3500000 gives 58 after rounding down. The next reports are 88 and 100, and
    // the empty read repeats the 100.
    EXPECT_EQ(progress.reports[0].first, (1000000u + 1048576u) * 100u / total);
    EXPECT_EQ(progress.reports.back().first, 100u);
    EXPECT_EQ(progress.reports.back().second, L"agent.msi");

    // An empty file: one report, an empty destination.
    progress.reports.clear();
    // With a total of 10 and nothing copied, the single report comes from the empty read that also
    // ends the loop.
    uint64_t none = 0;
    files->CopyTo(progress, L"empty.bin", *out, 10, none, cancel);
    EXPECT_EQ(progress.reports.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(machine_.Path("drive_c/out/empty.bin")));
    EXPECT_EQ(std::filesystem::file_size(machine_.Path("drive_c/out/empty.bin")), 0u);
}

TEST_F(LocalInstallationFilesTest, CancelStopsAfterTheFirstBlock)
{
    auto files = EnterpriseInstaller::CreateInstallationFiles(machine_.DrivePathW("src"));
    auto out = OpenOut();
    RecordingProgress progress;
    // The second argument makes the event start out set, so the copy is cancelled at the first
    // poll.
    Common::Event cancel(true, true);
    uint64_t copied = 0;
    const Common::Error error =
        Thrown([&] { files->CopyTo(progress, L"agent.msi", *out, 2500000, copied, cancel); });
    EXPECT_EQ(error.GetCode(), Code::Canceled);
    // The poll comes after the write, so exactly one block is counted, reported and left in the
    // destination; the partial file is not removed.
    EXPECT_EQ(copied, 1048576u);
    EXPECT_EQ(progress.reports.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(machine_.Path("drive_c/out/agent.msi")), 1048576u);
}

TEST_F(LocalInstallationFilesTest, CopyOfAMissingFileNamesTheSource)
{
    auto files = EnterpriseInstaller::CreateInstallationFiles(machine_.DrivePathW("src"));
    auto out = OpenOut();
    RecordingProgress progress;
    Common::Event cancel(true, false);
    uint64_t copied = 0;
    // The total of 1 plays no part, because the source fails to open the file before any
    // percentage is worked out.
    const Common::Error error = Thrown([&] { files->CopyTo(progress, L"nope.msi", *out, 1, copied, cancel); });
    EXPECT_EQ(error.GetCode(), Code::ReadFileFailed);
    EXPECT_NE(error.GetDescription().find(files->GetPath(L"nope.msi")), std::wstring::npos);
    // The folder source's own error has to survive as the cause beneath the copy routine's
    // ReadFileFailed.
    EXPECT_EQ(error.GetCause().GetCode(), Code::FileInFolderOpenFailed);
}

TEST_F(LocalInstallationFilesTest, ZipSourceOpensExtractsAndCopies)
{
    // The archive sits behind other bytes, as in a program that carries it.
    MakeZip(machine_.Path("drive_c/setup.exe"), std::string(4096, 'M'));
    const std::wstring archive = machine_.DrivePathW("setup.exe");
    auto files = EnterpriseInstaller::CreateInstallationFiles(archive);
    ASSERT_EQ(files->GetSourceType(L""), EnterpriseInstaller::SourceZip);
    EXPECT_EQ(files->GetPath(L""), archive);
    // Entries have no path of their own, so the archive's path is the answer with or without a
    // name.
    EXPECT_EQ(files->GetPath(L"agent.msi"), archive);

    const std::wstring extracted = files->Extract(L"agent.msi", nullptr);
    std::string host;
    ASSERT_NE(extracted.find(L"agent.msi"), std::wstring::npos);
    file_ptr<si_file> again = files->Open(L"en/resource.xml");
    // The buffer is zeroed and larger than the 11 bytes read, which leaves the terminator that the
    // std::string below relies on.
    char text[16] = {};
    again->Read(text, 11);
    EXPECT_FALSE(again->has_error());
    EXPECT_EQ(std::string(text), "<resource/>");

    auto out = OpenOut();
    RecordingProgress progress;
    Common::Event cancel(true, false);
    uint64_t copied = 0;
    // `again` is still open at this point, so the copy also shows that one archive can serve a
    // second entry meanwhile.
    files->CopyTo(progress, L"agent.msi", *out, 2500000, copied, cancel);
    EXPECT_EQ(ReadHost(machine_.Path("drive_c/out/agent.msi")), RandomBytes(2500000, 1));

    EXPECT_EQ(Thrown([&] { files->Open(L"other.msi"); }).GetCode(), Code::ExtractFailed);
}

TEST_F(LocalInstallationFilesTest, ZipTemporaryFolderGoesWithTheSource)
{
    MakeZip(machine_.Path("drive_c/files.zip"), "");
    std::wstring extracted;
    {
        // The inner scope ends the life of the source. `probe` and `current` are declared after it
        // and so are destroyed first, which closes the extracted file before its folder is
        // removed.
        auto files = EnterpriseInstaller::CreateInstallationFiles(machine_.DrivePathW("files.zip"));
        extracted = files->Extract(L"agent.msi", nullptr);
        file_ptr<winnt_dir> current(open_current_dir());
        file_ptr<si_file> probe(current->OpenI(extracted.c_str(), false));
        ASSERT_TRUE(probe != nullptr && !probe->has_error());
        EXPECT_EQ(probe->Size(), 2500000u);
    }
    file_ptr<winnt_dir> current(open_current_dir());
    file_ptr<si_file> gone(current->OpenI(extracted.c_str(), false));
    // The file layer may answer for a missing file with null or with an object that holds an
    // error; either counts as gone.
    EXPECT_TRUE(gone == nullptr || gone->has_error());
}

TEST_F(LocalInstallationFilesTest, SourcesThatCannotBeOpened)
{
    WriteHost(machine_.Path("drive_c/notzip.bin"), "plain bytes, no archive");
    struct Case {
        const char* name;
        std::wstring source;
        uint32_t code;
    };
    // The plain file passes the factory's test for a file and only fails when the ZIP source reads
    // it, hence its different code. The last two texts do not match the lower-case web prefixes
    // and are looked up as local paths, which do not exist.
    const Case cases[] = {
        {"missing path", machine_.DrivePathW("nowhere"), Code::InstallerFilesOpenFailed},
        {"file that is no archive", machine_.DrivePathW("notzip.bin"), Code::ArchiveNotZip},
        {"upper-case scheme goes local", L"HTTPS://example.invalid/x", Code::InstallerFilesOpenFailed},
        {"other scheme goes local", L"ftp://example.invalid/x", Code::InstallerFilesOpenFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty CA path and a null retry are enough, since none of the cases gets as far as a
        // web source.
        EXPECT_EQ(Thrown([&] { EnterpriseInstaller::CreateInstallationFilesForSource(c.source, "", nullptr); })
                      .GetCode(),
                  c.code);
    }
}

// Building a folder source opens the folder: one that is not there fails
// at once, with the file layer's reason, instead of at the first file.
TEST_F(LocalInstallationFilesTest, AFolderSourceOnAFolderThatDoesNotExistFails)
{
    const struct {
        const char* name;
        std::wstring path;
    } cases[] = {
        {"missing folder", machine_.DrivePathW("nowhere")},
        {"missing parent", machine_.DrivePathW("nowhere\\deeper")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The class is built directly because CreateInstallationFiles would stop earlier, with
        // InstallerFilesOpenFailed and no cause.
        const Common::Error error = Thrown([&] { EnterpriseInstaller::DirectoryInstallationFiles files(c.path); });
        EXPECT_EQ(error.GetCode(), Code::FolderOpenFailed);
        EXPECT_EQ(error.GetDescription(), L"Failed to open folder '" + c.path + L"'.");
        const uint32_t cause = error.GetCause().GetCode();
        // A missing last part and a missing parent may be reported with different codes, so either
        // one is accepted for both cases.
        EXPECT_TRUE(cause == kFileErrorNotFound || cause == kFileErrorPathNotFound) << std::hex << cause;
    }
}

TEST_F(LocalInstallationFilesTest, EmbeddedSourceReadsTheProgramArchive)
{
    {
        // A ".dat" file beside a program without an archive of its own gives
        // the files, but is no part of the signed program: nothing of it is
        // trusted.
        auto dat = std::make_shared<testsupport::MemoryArchive>(
            std::map<std::string, std::string>{{"agent.msi.db", "tables"}});
        dat->programOwn = false;
        // The archive is shared by the whole process. It is cleared again at the end of this
        // block, so that the ScopedArchive below starts from none.
        Common::SetResourceArchive(dat);
        EnterpriseInstaller::EmbeddedInstallationFiles files;
        EXPECT_FALSE(files.IsTrusted(L"agent.msi.db"));
        EXPECT_EQ(files.Open(L"agent.msi.db")->Size(), 6u);
        Common::SetResourceArchive(nullptr);
    }
    packages_test::ScopedArchive archive({{"agent.msi", RandomBytes(3000, 7)}, {"en/resource.xml", "<r/>"}});
    EnterpriseInstaller::EmbeddedInstallationFiles files;
    EXPECT_TRUE(files.IsTrusted(L"agent.msi"));
    EXPECT_EQ(files.GetSourceType(L""), EnterpriseInstaller::SourceEmbedded);
    file_ptr<si_file> entry = files.Open(L"agent.msi");
    EXPECT_EQ(entry->Size(), 3000u);

    auto out = OpenOut();
    files.Extract(L"agent.msi", out.get());
    EXPECT_EQ(ReadHost(machine_.Path("drive_c/out/agent.msi")), RandomBytes(3000, 7));

    // Without a target the file goes through the resource extractor instead of Open, to a place
    // the source picks; only the name in the path is checked.
    const std::wstring own = files.Extract(L"agent.msi", nullptr);
    EXPECT_NE(own.find(L"agent.msi"), std::wstring::npos);

    // The same missing name gives two codes: Open reports ExtractFailed, while Extract without a
    // target reports FileNotFoundAnywhere and keeps the extractor's error as its cause.
    EXPECT_EQ(Thrown([&] { files.Open(L"missing.msi"); }).GetCode(), Code::ExtractFailed);
    const Common::Error notFound = Thrown([&] { files.Extract(L"missing.msi", nullptr); });
    EXPECT_EQ(notFound.GetCode(), Code::FileNotFoundAnywhere);
    EXPECT_FALSE(notFound.GetCause().IsEmpty());
}

}  // namespace
