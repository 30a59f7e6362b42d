/*
 * Checks how a lost cached Windows Installer package is put back, from the suite's own copy if
 * there is one and otherwise from a download server run by the test. SetUp serves the packages,
 * registers a product and deletes its cached file. Ready then builds a logic that points at that
 * server, and the tests query or execute the operation on it, or call DownloadPackage directly.
 * SizeWatch polls the cached path from a second thread during a run, so that a partly written file
 * under that name can show. The lost file's Windows path and host path are shared through cached_
 * and cachedHost_.
 */
#include "logic/installation_files_operations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "domain/machine.h"
#include "installation_files_test_util.h"
#include "logic/error_codes.h"
#include "packages/web_installation_files.h"
#include "testpeers/http_peer_fixture.h"
#include "testsupport/host_path.h"
#include "testsupport/platform_skip.h"
#ifndef _WIN32
#include "winsim/msi_control.h"
#endif

namespace {

using files_test::Narrow;
using files_test::ReadBytes;
using files_test::Wide;
using VexaInstaller::RestoreCachedPackagesOperation;

// One handler without collaborators serves every Execute call here, both for resolving the
// installation files and for restoring.
EnterpriseInstaller::OperationHandlerImpl g_restoreHandler(nullptr, nullptr, nullptr);

// An upgrade: the machine has the agent 15.0.30000.0 installed, whose cached
// package the Windows Installer has lost; the installation files hold the
// agent of this installer's version. The download server has the installed
// version's package under "<tag>/<options>/15.0.30000.0/x64/agent.msi".
class RestoreCachedPackages : public testpeers::HttpPeerTest<files_test::SuiteTest> {
protected:
    void SetUp() override
    {
        SKIP_ON_REAL_WINDOWS("the installed product whose cached package is lost is recorded in the Windows "
                             "Installer stand-in's product store");
        // The base class goes first, because the steps below work on its peer_ and machine_. A
        // fatal failure there ends this SetUp as well.
        ASSERT_NO_FATAL_FAILURE(HttpPeerTest::SetUp());
        // The running test's name becomes a folder on the server and a part of its URLs, so files
        // served for one test do not mix with those of another.
        tag_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::string served = peer_->FilesFolder() + "/" + tag_ + "/15.0.30000.0/x64";
        std::filesystem::create_directories(served);
        std::filesystem::copy_file(files_test::SignedPackage("agent_installed"), served + "/agent.msi",
                                   std::filesystem::copy_options::overwrite_existing);
        // Built from the same package but taken before signing, and served beside agent.msi, so
        // that a test can ask for either one by changing only the file name.
        std::filesystem::copy_file(files_test::BuiltPackage("agent_installed.msi"), served + "/unsigned.msi",
                                   std::filesystem::copy_options::overwrite_existing);

#ifndef _WIN32
        const auto product = winsim::RegisterProductFromPackage(testsupport::HostPathW(files_test::BuiltPackage("agent_installed.msi")));
        cached_ = product.localPackage;
        // Turns the recorded Windows path into one on the host: substr(3) drops the drive, colon
        // and backslash, so C:\a\b.msi becomes a\b.msi, then a/b.msi, and is looked up under
        // drive_c.
        std::wstring relative = cached_.substr(3);
        for (auto& c : relative)
            if (c == L'\\')
                c = L'/';
        cachedHost_ = machine_.Path("drive_c/" + Narrow(relative));
        // Proves that the translated path is the right one. Without this check a wrong path would
        // go unnoticed, since remove() does not fail on a missing file.
        ASSERT_TRUE(std::filesystem::exists(cachedHost_));
        std::filesystem::remove(cachedHost_);
#endif

        // The files are written before the digest list is made, because the list is computed from
        // this folder.
        files_test::WriteSuiteFiles(machine_.Path("drive_c/files"));
        SetArchive(files_test::DigestList(machine_.Path("drive_c/files")));
        Trust("peer-ca", ReadBytes(peer_->CaFile()));
    }

    // The server URL with its placeholders still open. For version 15.0.30000.0 and bitness x64
    // the operation fills them in and appends the package name, which gives the path SetUp copied
    // the package to. The options part selects how the server behaves: "-" for a plain answer,
    // "cut99" for cut bodies, "nolength" for no announced length.
    std::wstring Template(const std::string& options) const
    {
        return Wide(peer_->HttpsUrl() + "/serve/" + options + "/" + tag_ + "/{version}/{bitness}");
    }

    // A logic over the folder source, resolved and set up as the Tune stage
    // finds it.
    std::shared_ptr<VexaInstaller::InstallerLogic> Ready(const std::string& options)
    {
        // The template is set before the logic is made and resolved, so that it is in place
        // whenever they read it.
        SetDebugValue(L"WebInstallationFiles", Template(options));
        auto logic = MakeLogic(L"--installation-files=" + machine_.DrivePathW("files"));
        VexaInstaller::ResolveInstallationFilesOperation(logic, nullptr, nullptr).Execute(g_restoreHandler);
        logic->SetUpLocalContext();
        return logic;
    }

    // The neighbouring name a download is staged under: for b.msi it is b.msi.restoring.msi. The
    // tests expect it to be gone after success and after failure alike.
    std::string StagedHost() const { return cachedHost_ + ".restoring.msi"; }

    std::string tag_;
    std::wstring cached_;
    std::string cachedHost_;
};

// Every size a file had while the watch ran (none when it never existed):
// what another program would have found at that path meanwhile.
class SizeWatch {
public:
    explicit SizeWatch(std::string path) : path_(std::move(path)), thread_([this] { Poll(); }) {}
    ~SizeWatch() { Stop(); }
    // Ends the watch before reading. Once the thread is joined nothing else touches sizes_, so no
    // lock is needed here, and later changes to the file are not recorded.
    std::set<std::uintmax_t> Sizes()
    {
        Stop();
        return sizes_;
    }

private:
    void Poll()
    {
        while (!stop_.load()) {
            // A missing file is the normal state during a watch. The overload with an error code
            // lets the poll pass over it, where the other one would throw inside the thread and
            // end the process.
            std::error_code error;
            const std::uintmax_t size = std::filesystem::file_size(path_, error);
            if (!error) {
                const std::lock_guard<std::mutex> lock(mutex_);
                sizes_.insert(size);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Runs twice when Sizes() was called before the destructor; joinable() is false after the
    // first join, which makes the second call harmless. The join cannot be left out, since
    // destroying a joinable std::thread terminates the process.
    void Stop()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }

    std::string path_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::set<std::uintmax_t> sizes_;
    // Declared last on purpose: members are initialised in this order, and Poll() uses all the
    // others as soon as the thread starts.
    std::thread thread_;
};

TEST_F(RestoreCachedPackages, FindsTheInstalledProductOfEachPackage)
{
    auto logic = Ready("-");
    RestoreCachedPackagesOperation operation(logic);
    EXPECT_EQ(operation.GetName(), "RestoreCachedPackagesOperation");
    const auto installed = operation.CollectInstalledPackages();
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed.begin()->first, L"agent.msi");
    // The product still records the path although SetUp deleted the file, and that is how the
    // operation knows where the package belongs.
    EXPECT_EQ(installed.begin()->second->GetLocalPackage(), cached_);
    EXPECT_EQ(operation.GetLocalCopyPath(L"agent.msi"), L"C:\\ProgramData\\Varonel\\Installer\\agent.msi");
    EXPECT_EQ(operation.GetPackageUrl(L"15.0.30000.0", L"agent.msi"),
              Wide(peer_->HttpsUrl() + "/serve/-/" + tag_ + "/15.0.30000.0/x64/agent.msi"));
}

TEST_F(RestoreCachedPackages, MissingCachedPackageIsDownloadedVerifiedAndPutInPlace)
{
    logic_test::LogCapture log(machine_);
    auto logic = Ready("-");
    // Started before Execute, so that the whole download falls within the watch.
    SizeWatch watch(cachedHost_);
    RestoreCachedPackagesOperation(logic).Execute(g_restoreHandler);
    // The comparison of bytes shows that the file arrived; the loop over the sizes alone would
    // also pass if the watch had seen nothing.
    const std::string whole = ReadBytes(files_test::SignedPackage("agent_installed"));
    EXPECT_EQ(ReadBytes(cachedHost_), whole);
    // The cached package's name shows the whole package only.
    for (const std::uintmax_t size : watch.Sizes())
        EXPECT_EQ(size, whole.size());
    EXPECT_FALSE(std::filesystem::exists(StagedHost()));
    EXPECT_TRUE(log.Contains("Package successfully downloaded from download server.")) << log.Text();

    // Present now: a second run leaves it alone.
    RestoreCachedPackagesOperation(logic).Execute(g_restoreHandler);
    EXPECT_TRUE(log.Contains("Cached package exists. Nothing to do. Skipped.")) << log.Text();
}

TEST_F(RestoreCachedPackages, TheSuitesOwnCopyComesBeforeTheServer)
{
    // The same place GetLocalCopyPath names for agent.msi, seen from the host. Since "cut99" would
    // make a download fail, a restored file can only have come from here.
    files_test::WriteBytes(machine_.Path("drive_c/ProgramData/Varonel/Installer/agent.msi"),
                           ReadBytes(files_test::SignedPackage("agent_installed")));
    // The server would break every download: it is not asked.
    auto logic = Ready("cut99");
    RestoreCachedPackagesOperation(logic).Execute(g_restoreHandler);
    EXPECT_EQ(ReadBytes(cachedHost_), ReadBytes(files_test::SignedPackage("agent_installed")));
    EXPECT_FALSE(std::filesystem::exists(StagedHost()));
}

struct FailureCase {
    const char* name;
    const char* options;
    const char* logged;
};

TEST_F(RestoreCachedPackages, NoLengthOrAShortBodyFailsAndLeavesNoFile)
{
    const FailureCase cases[] = {
        // HEAD and GET without Content-Length: the size cannot be known.
        {"NoLength", "nolength", "did not announce the size of the package"},
        // Every GET sends half of the announced body (after the retries).
        {"ShortBody", "cut99", "Failed to download package from download server with error:"},
    };
    // Both cases can share one fixture because each leaves the cached package missing, which is
    // the state the next one starts from.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logic_test::LogCapture log(machine_);
        auto logic = Ready(c.options);
        std::wstring text;
        // Stays 0 if nothing is thrown, so a run that wrongly succeeds fails the comparison of
        // codes below.
        uint32_t code = 0;
        SizeWatch watch(cachedHost_);
        try {
            RestoreCachedPackagesOperation(logic).Execute(g_restoreHandler);
        } catch (const Common::Error& error) {
            code = error.GetCode();
            text = Common::Error::FormatText(error);
        }
        // Not even while the download ran and was tried again did a part of
        // the package stand under the cached package's name.
        EXPECT_EQ(watch.Sizes(), std::set<std::uintmax_t>{});
        EXPECT_EQ(code, VexaInstaller::ErrorCode::RequiredFileNotRestored);
        // Splits the cached path at its last backslash, as the message is built from a folder and
        // a file name.
        const std::wstring folder = cached_.substr(0, cached_.rfind(L'\\'));
        const std::wstring file = cached_.substr(cached_.rfind(L'\\') + 1);
        EXPECT_NE(text.find(L"The file '" + folder + L"\\" + file + L"' that is required for agent installation"),
                  std::wstring::npos)
            << Narrow(text);
        // The message must also offer the download link, with version and bitness already filled
        // in, so that the user can fetch the package by hand.
        EXPECT_NE(text.find(L"<url href=\"" + Wide(peer_->HttpsUrl() + "/serve/" + c.options + "/" + tag_ +
                                                    "/15.0.30000.0/x64/agent.msi") +
                            L"\">installation file</url>"),
                  std::wstring::npos)
            << Narrow(text);
        EXPECT_FALSE(std::filesystem::exists(cachedHost_));
        EXPECT_FALSE(std::filesystem::exists(StagedHost()));
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
    }
}

struct DownloadCase {
    const char* name;
    std::string url;
    bool restored;
};

TEST_F(RestoreCachedPackages, OnlyAVerifiedServerAndASignedPackageAreRestored)
{
    const std::string path = "/serve/-/" + tag_ + "/15.0.30000.0/x64/";
    // The program reads the CA file by its Windows path, on the machine's drive.
    std::filesystem::copy_file(peer_->CaFile(), machine_.Path("drive_c/peer-ca.pem"),
                               std::filesystem::copy_options::overwrite_existing);
    const std::string ca = machine_.DrivePath("peer-ca.pem");
    // Each failing case departs from the first in one respect: the file, the host part of the URL,
    // or the server's behaviour.
    const DownloadCase cases[] = {
        {"Verified", peer_->HttpsUrl() + path + "agent.msi", true},
        {"UnsignedPackage", peer_->HttpsUrl() + path + "unsigned.msi", false},
        {"ServerNamedOtherwise", peer_->HttpsOtherUrl() + path + "agent.msi", false},
        {"ShortBodyWithoutRepetition", peer_->HttpsUrl() + "/serve/cut99/" + tag_ + "/15.0.30000.0/x64/agent.msi",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves a restored file behind, which would make the next existence check
        // meaningless. On the first round there is nothing to remove, and that is no error.
        std::filesystem::remove(cachedHost_);
        // Called without the operation around it, so a failure comes back as false and not as a
        // thrown Common::Error.
        EXPECT_EQ(VexaInstaller::DownloadPackage(Wide(c.url), cached_, ca, nullptr), c.restored);
        EXPECT_EQ(std::filesystem::exists(cachedHost_), c.restored);
        EXPECT_FALSE(std::filesystem::exists(StagedHost()));
    }
}

TEST_F(RestoreCachedPackages, ProductWithoutACachedPackagePathIsSkipped)
{
#ifndef _WIN32
    auto recorded = winsim::InstalledProducts();
    ASSERT_EQ(recorded.size(), 1u);
    // This edits a copy of the record; the store changes only when the record is put back.
    recorded[0].localPackage.clear();
    winsim::PutInstalledProduct(recorded[0]);
#endif
    logic_test::LogCapture log(machine_);
    // With "cut99" a download attempt would make Execute throw and the test fail, so passing also
    // shows that the server was not needed.
    auto logic = Ready("cut99");
    RestoreCachedPackagesOperation(logic).Execute(g_restoreHandler);
    EXPECT_TRUE(log.Contains("Local package is empty. Skipped.")) << log.Text();
    EXPECT_FALSE(log.Contains("Restoring cached package.")) << log.Text();
}

}  // namespace
