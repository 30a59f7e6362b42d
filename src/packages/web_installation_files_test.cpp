/*
 * Exercises downloads of installation files over HTTP and HTTPS against a local test server, whose
 * behaviour is chosen by option words in the URL path. A test builds a WebInstallationFiles or a
 * single WebFile on such an address, reads, extracts or copies from it, and then compares the
 * bytes with a computed pattern, the codes of the error chain, and the HEAD and GET requests the
 * server counted. The server is shared by the whole suite and counts by path, so tests use paths
 * of their own. The last tests need no server: they check the retry policy and how addresses are
 * built and looked up.
 */
#include "packages/web_installation_files.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "download_test_util.h"
#include "files/file_error.h"
#include "files/memory_file.h"
#include "files/winnt_dir.h"
#include "foundation/error.h"
#include "foundation/thread.h"
#include "packages/file_signature.h"
#include "packages/installation_files_error_codes.h"
#include "packages_test_util.h"
#include "resource_archive_test_util.h"
#include "signing_test_kit.h"
#include "system/registry.h"
#include "testpeers/http_peer.h"
#include "testpeers/http_peer_fixture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/trusted_certificate.h"

#ifndef _WIN32
#include "winsim/cert_store_control.h"
#endif

namespace {

using packagestest::FileBytes;
using packagestest::RecordingProgress;
using packagestest::Wide;
namespace Code = EnterpriseInstaller::InstallationFilesErrorCode;
using EnterpriseInstaller::UnattendedRetry;
using EnterpriseInstaller::WebFile;
using EnterpriseInstaller::WebInstallationFiles;
using packagestest::Thrown;
using testpeers::HttpPeer;

// Gives the bytes expected at offsets start to start + count - 1 of a served pattern file. Each
// byte depends on its absolute offset, so data fetched from a wrong position can be told from the
// right data. A count of 0 gives an empty string.
std::string Pattern(uint64_t start, uint64_t count)
{
    std::string data(count, '\0');
    for (uint64_t i = 0; i < count; ++i)
        data[i] = static_cast<char>(HttpPeer::PatternByte(start + i));
    return data;
}

// The codes of the error's chain, outermost first.
std::vector<uint32_t> Chain(Common::Error error)
{
    std::vector<uint32_t> codes;
    // The error is taken by value, so the walk can overwrite it with its own cause. An empty error
    // gives an empty list, which is why a caller that uses front() or back() needs a real error
    // first.
    for (; !error.IsEmpty(); error = error.GetCause())
        codes.push_back(error.GetCode());
    return codes;
}

// An output file in memory that records the size of every write, to show
// that a download reaches it in pieces while the transfer runs.
class RecordingOutput : public ro_file {
public:
    RecordingOutput() : inner_(make_memory_file()) {}
    using o_file::Write;
    // Notes the size before passing the block on, so a write counts even if the inner file fails
    // it. Only this overload is replaced; the using declaration keeps the other Write overloads
    // visible.
    void Write(const void* buffer, uint32_t size, uint32_t* written) override
    {
        largestWrite = std::max(largestWrite, size);
        ++writes;
        inner_->Write(buffer, size, written);
    }
    void Truncate(uint64_t size) override { inner_->Truncate(size); }
    uint64_t Seek(int64_t position) override { return inner_->Seek(position); }
    uint64_t SeekRel(int64_t distance) override { return inner_->SeekRel(distance); }
    uint64_t SeekEnd(int64_t distance) override { return inner_->SeekEnd(distance); }
    // An empty file is answered without touching GetData, so no pointer is needed for a file that
    // has no bytes yet.
    std::string Contents()
    {
        const uint64_t size = inner_->Size();
        return size == 0 ? std::string() : std::string(reinterpret_cast<char*>(inner_->GetData()), size);
    }
    uint32_t largestWrite = 0;
    uint32_t writes = 0;

private:
    file_ptr<Common::MemoryFile> inner_;
};

// An output that takes `room` bytes and then reports a full disk.
class FullOutput : public RecordingOutput {
public:
    explicit FullOutput(uint64_t room) : room_(room) {}
    using o_file::Write;
    void Write(const void* buffer, uint32_t size, uint32_t* written) override
    {
        *written = 0;
        // A stored error is final: later writes take nothing and report 0 bytes written, even if
        // they would still fit.
        if (has_error())
            return;
        // A piece is taken whole or not at all. With a room of 50000, one write of 100000 bytes is
        // refused entirely and leaves the output empty, while pieces that add up to exactly the
        // room still fit. The sum is formed in 64 bits, so it does not wrap for sizes near the
        // 32-bit limit.
        if (taken_ + size > room_) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorDiskFull));
            return;
        }
        taken_ += size;
        RecordingOutput::Write(buffer, size, written);
    }

private:
    uint64_t room_;
    // Bytes accepted so far; refused pieces are not added, so it stays at or below room_.
    uint64_t taken_ = 0;
};

// Combines the suite's shared HTTP peer with a machine of its own for each test. Downloads go to
// the machine's "out" folder, and certificates a test adds to the ROOT store are held by the
// fixture.
class WebInstallationFilesTest : public testpeers::HttpPeerTest<testsupport::MachineTest> {
protected:
    static void SetUpTestSuite()
    {
        HttpPeerTest::SetUpTestSuite();
        // The base class has to run first because it sets up the peer. If the peer did not start,
        // no package is prepared here.
        if (peer_->Started()) {
            std::filesystem::create_directories(peer_->FilesFolder());
            std::filesystem::copy_file(packagestest::Package("agent_v1.msi"), peer_->FilesFolder() + "/agent.msi",
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
    void SetUp() override
    {
        // A fatal assertion in the base SetUp only returns from that function. The wrapper makes
        // this one stop too, so no folder is created after a failed setup.
        ASSERT_NO_FATAL_FAILURE(HttpPeerTest::SetUp());
        std::filesystem::create_directories(machine_.Path("drive_c/out"));
    }

    // The download server's base address for these options.
    static std::string Base(const std::string& options, bool tls = false)
    {
        // Base("cut2") + "/pattern-3000000" asks for the path /serve/cut2/pattern-3000000. The
        // same path, without scheme and host, is what Count expects.
        return (tls ? peer_->HttpsUrl() : peer_->HttpUrl()) + "/serve/" + options;
    }

    // {HEADs, GETs} the peer received for a path below /serve.
    static std::pair<int, int> Count(const std::string& path) { return packagestest::RequestCounts(*peer_, path); }

    // Opens the output folder by its drive path, as the code under test sees it. OutFile reads the
    // same folder by its host path, so the check does not depend on the directory object that
    // wrote the file.
    file_ptr<rio_dir> OpenOut()
    {
        file_ptr<winnt_dir> current(open_current_dir());
        return file_ptr<rio_dir>(current->OpenDir(machine_.DrivePathW("out").c_str()));
    }

    std::string OutFile(const std::string& name) { return FileBytes(machine_.Path("drive_c/out/" + name)); }

    void TrustPeerCa() { Trust("peer-ca", FileBytes(peer_->CaFile())); }
    void Trust(const char* name, const std::string& pem)
    {
        // A failed assertion leaves only this helper, and the calling test runs on without the
        // certificate. The entry is built inside the list and kept there for as long as the trust
        // is needed.
        ASSERT_TRUE(stored_.emplace_back("ROOT", name, pem).Added());
    }

    // Owns the store entries added by the test. A list builds its elements in place and never
    // moves them, so the entries need be neither copyable nor movable. Clearing it ends their
    // scope before the test does.
    std::list<testsupport::ScopedStoreCertificate> stored_;
};

TEST_F(WebInstallationFilesTest, PlainCopyOfARealPackage)
{
    // A retry count of 0 makes the policy refuse at the first failure, so a passing test means
    // that the first attempt worked.
    WebInstallationFiles files(Wide(Base("plain")), "", std::make_shared<UnattendedRetry>(0, 0));
    EXPECT_EQ(files.GetSourceType(L""), EnterpriseInstaller::SourceWeb);
    EXPECT_FALSE(files.IsTrusted(L"agent.msi"));
    auto out = OpenOut();
    RecordingProgress progress;
    Common::Event cancel(true, false);
    const std::string expected = FileBytes(peer_->FilesFolder() + "/agent.msi");
    uint64_t copied = 0;
    files.CopyTo(progress, L"agent.msi", *out, expected.size(), copied, cancel);
    EXPECT_EQ(copied, expected.size());
    EXPECT_EQ(OutFile("agent.msi"), expected);
    // Fatal on purpose: back() on an empty list in the next check would be undefined.
    ASSERT_FALSE(progress.Percentages().empty());
    EXPECT_LE(progress.Percentages().back(), 100u);
    // One HEAD opens the file and one GET brings the body. This has to be checked before Extract
    // below, which asks for the same path again and would raise the counts.
    EXPECT_EQ(Count("/serve/plain/agent.msi"), std::make_pair(1, 1));

    // The copy is a real, readable package.
    const std::wstring extracted = files.Extract(L"agent.msi", nullptr);
    // Extract was given no output folder and chose the place itself; the path it returned is
    // opened here to show that it can be used as it stands.
    file_ptr<winnt_dir> current(open_current_dir());
    file_ptr<si_file> local(current->OpenI(extracted.c_str(), false));
    ASSERT_TRUE(local != nullptr && !local->has_error());
    EXPECT_EQ(local->Size(), expected.size());
}

TEST_F(WebInstallationFilesTest, SignedPackageFromTheServerPassesTheSignatureCheck)
{
    const auto& kit = packages_test::Kit();
    const std::string unsignedMsi = peer_->FilesFolder() + "/plain.msi";
    // The package is built once and signed into a second file, so signed.msi and plain.msi come
    // from the same build and the unsigned one stays available for the counter-check.
    kit.BuildMsi(unsignedMsi);
    kit.Sign(kit.Maker(), unsignedMsi, peer_->FilesFolder() + "/signed.msi");
    // The signature can only pass the trust check if the kit's root is in the machine's ROOT
    // store, so it is added before anything is verified.
    Trust("test-root", kit.TrustedRootPem());

    WebInstallationFiles files(Wide(Base("signed")), "", std::make_shared<UnattendedRetry>(0, 0));
    auto out = OpenOut();
    const std::wstring path = files.Extract(L"signed.msi", out.get());
    EXPECT_NO_THROW(EnterpriseInstaller::CheckFileSignature(
        path, EnterpriseInstaller::kCheckFileTrust | EnterpriseInstaller::kCheckFilePublisher));
    // The unsigned package takes the same route through the server and must be refused. Without
    // this, a check that accepts everything would pass the test too.
    const std::wstring plain = files.Extract(L"plain.msi", out.get());
    EXPECT_EQ(Thrown([&] { EnterpriseInstaller::CheckFileSignature(plain, EnterpriseInstaller::kCheckFileTrust); })
                  .GetCode(),
              Code::FileTrustFailed);
}

TEST_F(WebInstallationFilesTest, RangedReadsFetchExactlyTheRange)
{
    // WebFile already contacts the server in its constructor and stores a failure in itself
    // instead of throwing, hence the has_error check before the file is used.
    WebFile file(Base("ranged") + "/pattern-100000", "", nullptr);
    ASSERT_FALSE(file.has_error()) << Common::ErrorToUtf8(file.GetError());
    EXPECT_EQ(file.Size(), 100000u);
    std::string data;
    // The reads follow each other without a seek, so each has to begin where the last one ended:
    // offsets 0, 1000 and 31000, together 31001 bytes.
    for (uint32_t size : {1000u, 30000u, 1u}) {
        std::string piece(size, '\0');
        uint32_t got = 0;
        file.Read(piece.data(), size, &got);
        EXPECT_EQ(got, size);
        data += piece.substr(0, got);
    }
    EXPECT_EQ(data, Pattern(0, 31001));
    // A read across the end returns what is left; at the end nothing, and
    // without a request.
    file.Rewind();
    std::string head(10, '\0');
    file.Read(head.data(), 10);
    EXPECT_EQ(head, Pattern(0, 10));
    // The constructor sent the HEAD. The GETs are the three reads in a row and the one after
    // Rewind, so each read costs one request and Rewind itself costs none.
    EXPECT_EQ(Count("/serve/ranged/pattern-100000"), std::make_pair(1, 4));
}

TEST_F(WebInstallationFilesTest, IgnoredRangesLeaveTheWholeFileInMemory)
{
    WebFile file(Base("norange") + "/pattern-50000", "", nullptr);
    ASSERT_FALSE(file.has_error());
    std::string data(50000, '\0');
    uint32_t total = 0;
    // Eight reads, at offsets 0 to 49000. The last one asks only for the remaining 1000 bytes,
    // which keeps it inside the buffer.
    for (uint32_t offset = 0; offset < 50000; offset += 7000) {
        uint32_t got = 0;
        file.Read(data.data() + offset, std::min<uint32_t>(7000, 50000 - offset), &got);
        total += got;
    }
    EXPECT_EQ(total, 50000u);
    EXPECT_EQ(data, Pattern(0, 50000));
    // The first read brought the whole file; the others were served from it.
    EXPECT_EQ(Count("/serve/norange/pattern-50000"), std::make_pair(1, 1));
}

TEST_F(WebInstallationFilesTest, SizeWithoutLengthOrWithAnEncoding)
{
    // Encoded content: the size comes from a one-byte ranged probe.
    WebFile encoded(Base("enc") + "/pattern-4321", "", nullptr);
    ASSERT_FALSE(encoded.has_error());
    EXPECT_EQ(encoded.Size(), 4321u);
    // The HEAD alone did not settle the size, so one GET followed while the file was being opened
    // or sized. No content has been read at this point.
    EXPECT_EQ(Count("/serve/enc/pattern-4321"), std::make_pair(1, 1));

    // No length at all: size 0, reads give nothing without a request, and a
    // download still writes everything the server sends.
    WebFile unknown(Base("nolength") + "/pattern-6000", "", nullptr);
    ASSERT_FALSE(unknown.has_error());
    EXPECT_EQ(unknown.Size(), 0u);
    char byte = 0;
    // Set to 1 beforehand, so the check fails if Read returns without writing the count.
    uint32_t got = 1;
    unknown.Read(&byte, 1, &got);
    EXPECT_EQ(got, 0u);
    RecordingOutput output;
    EnterpriseInstaller::NullProgressCallback progress;
    Common::Event cancel(true, false);
    // Starts at 5 to show that the caller's value is kept: with an expected size of 0, the 6000
    // received bytes do not move the counter.
    uint64_t counter = 5;
    unknown.Download(progress, L"x", output, 0, counter, cancel);
    EXPECT_FALSE(unknown.has_error());
    EXPECT_EQ(output.Contents(), Pattern(0, 6000));
    EXPECT_EQ(counter, 5u);
}

TEST_F(WebInstallationFilesTest, RedirectIsFollowed)
{
    WebInstallationFiles files(Wide(Base("redir,r1")), "", nullptr);
    auto out = OpenOut();
    files.Extract(L"pattern-20000", out.get());
    EXPECT_EQ(OutFile("pattern-20000"), Pattern(0, 20000));
    // Both the HEAD and the GET start at the original address and are led on to /serve/r1. The
    // target found by the HEAD is thus not reused for the GET.
    EXPECT_EQ(Count("/serve/redir,r1/pattern-20000"), std::make_pair(1, 1));
    EXPECT_EQ(Count("/serve/r1/pattern-20000"), std::make_pair(1, 1));
}

TEST_F(WebInstallationFilesTest, DownloadStreamsIntoTheOutput)
{
    WebFile file(Base("stream") + "/pattern-8388608", "", nullptr);
    ASSERT_FALSE(file.has_error());
    RecordingOutput output;
    RecordingProgress progress;
    Common::Event cancel(true, false);
    uint64_t counter = 0;
    file.Download(progress, L"big", output, file.Size(), counter, cancel);
    ASSERT_FALSE(file.has_error()) << Common::ErrorToUtf8(file.GetError());
    EXPECT_EQ(counter, 8388608u);
    EXPECT_EQ(output.Contents(), Pattern(0, 8388608));
    // Received blocks go to the file as they come, never the whole body at once.
    EXPECT_GE(output.writes, 32u);
    // The two limits belong together: 8388608 bytes in pieces of at most 262144 need at least 32
    // writes.
    EXPECT_LE(output.largestWrite, 262144u);
}

// Received blocks are gathered before they reach the output: an output that
// refuses them fails the download whether it refuses half-way or only the
// last piece, once the transfer has ended, and the body is not fetched again.
TEST_F(WebInstallationFilesTest, OutputThatRefusesTheBodyFailsTheDownload)
{
    // The first body is small enough to be gathered completely before it is written, so the
    // refusal comes after the transfer. The second is much larger than one write, so the output
    // fills up while data is still arriving.
    struct Case {
        const char* name;
        uint64_t size;
        uint64_t room;
    } cases[] = {{"whole body in the last piece", 100000, 50000}, {"half-way", 8388608, 4194304}};
    for (const Case& c : cases) {
        // The size is part of the option word too, giving each case a path and therefore a request
        // count of its own.
        const std::string path = "/serve/full" + std::to_string(c.size) + "/pattern-" + std::to_string(c.size);
        // This policy notes each URL it is asked about. The single GET checked below shows that it
        // allowed no second attempt.
        auto policy = std::make_shared<packagestest::RecordingRetry>();
        WebFile file(peer_->HttpUrl() + path, "", policy);
        ASSERT_FALSE(file.has_error()) << c.name;
        FullOutput output(c.room);
        RecordingProgress progress;
        Common::Event cancel(true, false);
        uint64_t counter = 0;
        file.Download(progress, L"full", output, file.Size(), counter, cancel);
        ASSERT_TRUE(file.has_error()) << c.name;
        EXPECT_EQ(Chain(file.GetError()), (std::vector<uint32_t>{0x40001, Code::RequestFailed, Code::TransferFailed}))
            << c.name;
        // libcurl reports CURLE_WRITE_ERROR when its write callback takes less than it was
        // offered. Its text in the message shows that the output stopped the download and not the
        // network.
        EXPECT_NE(Common::ErrorToUtf8(file.GetError()).find(curl_easy_strerror(CURLE_WRITE_ERROR)), std::string::npos)
            << c.name << ": " << Common::ErrorToUtf8(file.GetError());
        // A failed download adds nothing to the caller's counter, even when part of the body had
        // already been written.
        EXPECT_EQ(counter, 0u) << c.name;
        EXPECT_EQ(policy->urls.size(), 1u) << c.name;
        EXPECT_EQ(Count(path), std::make_pair(1, 1)) << c.name;
        // What fitted is the start of the body.
        const std::string kept = output.Contents();
        // The kept part may be shorter than the room, or empty, because FullOutput refuses a piece
        // that does not fit as a whole.
        EXPECT_LE(kept.size(), c.room) << c.name;
        EXPECT_EQ(kept, Pattern(0, kept.size())) << c.name;
    }
}

TEST_F(WebInstallationFilesTest, BrokenDownloadStartsAgainFromTheFirstByte)
{
    // The first two GETs break half-way; the third delivers the file.
    WebInstallationFiles files(Wide(Base("cut2")), "", std::make_shared<UnattendedRetry>(5, 0));
    auto out = OpenOut();
    // A longer file of the same name is already there: it must not survive.
    {
        std::ofstream old(machine_.Path("drive_c/out/pattern-3000000"), std::ios::binary);
        // The old file is 1000000 bytes longer than the new one, so merely overwriting it from the
        // start would leave a tail of 'x' that the comparison finds.
        old << std::string(4000000, 'x');
    }
    RecordingProgress progress;
    Common::Event cancel(true, false);
    uint64_t copied = 0;
    files.CopyTo(progress, L"pattern-3000000", *out, 3000000, copied, cancel);
    EXPECT_EQ(OutFile("pattern-3000000"), Pattern(0, 3000000));
    // The counter holds the file's size once, although three attempts delivered data: what the two
    // broken ones had added was taken back.
    EXPECT_EQ(copied, 3000000u);
    // Only the GET is repeated. The HEAD from opening the file stays valid for all three attempts.
    EXPECT_EQ(Count("/serve/cut2/pattern-3000000"), std::make_pair(1, 3));
    // The percentage fell back when an attempt started again.
    bool fellBack = false;
    // Compares neighbouring values from the second one on, so an empty or one-element list simply
    // runs no iteration and leaves fellBack false.
    for (size_t i = 1; i < progress.Percentages().size(); ++i)
        fellBack = fellBack || progress.Percentages()[i] < progress.Percentages()[i - 1];
    EXPECT_TRUE(fellBack);
}

TEST_F(WebInstallationFilesTest, BodyEndingEarlyWithoutALengthIsABrokenTransfer)
{
    // The answer announces no length and the connection closes cleanly after
    // half the file: libcurl sees a complete transfer, but the file is not.
    auto policy = std::make_shared<packagestest::RecordingRetry>();
    WebInstallationFiles files(Wide(Base("getnolength,cut1")), "", policy);
    auto out = OpenOut();
    RecordingProgress progress;
    Common::Event cancel(true, false);
    uint64_t copied = 0;
    // CopyTo is told a size of 1 and not 400000. Half the file is far more than that, so a check
    // against this number alone could not notice the missing half.
    const Common::Error error = Thrown([&] { files.CopyTo(progress, L"pattern-400000", *out, 1, copied, cancel); });
    EXPECT_EQ(Chain(error), (std::vector<uint32_t>{Code::DownloadFailed, 0x40001, Code::RequestFailed,
                                                   Code::TransferFailed}));
    EXPECT_EQ(copied, 0u);
    EXPECT_EQ(policy->urls.size(), 1u);
    // With one more attempt the whole file arrives.
    WebInstallationFiles again(Wide(Base("getnolength,cut1,second")), "", std::make_shared<UnattendedRetry>(1, 0));
    // The added word "second" makes a path that has not been requested yet, so the request history
    // of the first part plays no role. One retry is enough because only the first GET is cut.
    again.CopyTo(progress, L"pattern-400000", *out, 1, copied, cancel);
    EXPECT_EQ(OutFile("pattern-400000"), Pattern(0, 400000));
}

TEST_F(WebInstallationFilesTest, RetriesAreCountedPerAddress)
{
    auto policy = std::make_shared<UnattendedRetry>(2, 0);
    WebInstallationFiles files(Wide(Base("cut9")), "", policy);
    auto out = OpenOut();
    RecordingProgress progress;
    Common::Event cancel(true, false);
    uint64_t copied = 0;
    const Common::Error error = Thrown([&] { files.CopyTo(progress, L"pattern-100000", *out, 1, copied, cancel); });
    EXPECT_EQ(Chain(error), (std::vector<uint32_t>{Code::DownloadFailed, 0x40001, Code::RequestFailed,
                                                   Code::TransferFailed}));
    // The address sits in the third error of the chain: DownloadFailed, then 0x40001, then
    // RequestFailed, which carries the field.
    EXPECT_EQ(std::string(error.GetCause().GetCause().GetNarrowField("Url")),
              Base("cut9") + "/pattern-100000");
    // Two retries mean three GETs: the first attempt and two more.
    EXPECT_EQ(Count("/serve/cut9/pattern-100000"), std::make_pair(1, 3));
    // The same address has used up its retries: refused at its first failure.
    Thrown([&] { files.CopyTo(progress, L"pattern-100000", *out, 1, copied, cancel); });
    // The second copy opens the file anew, which adds one HEAD, and sends one GET. The policy
    // object is shared by both copies and still remembers the address, so no retry follows.
    EXPECT_EQ(Count("/serve/cut9/pattern-100000"), std::make_pair(2, 4));
    // Another address starts its own count.
    Thrown([&] { files.CopyTo(progress, L"pattern-200000", *out, 1, copied, cancel); });
    EXPECT_EQ(Count("/serve/cut9/pattern-200000"), std::make_pair(1, 3));
}

TEST_F(WebInstallationFilesTest, MissingFileIsRetriedThenNamed)
{
    auto policy = std::make_shared<UnattendedRetry>(2, 0);
    WebInstallationFiles files(Wide(Base("nf")), "", policy);
    const Common::Error error = Thrown([&] { files.Open(L"missing.msi"); });
    EXPECT_EQ(Chain(error),
              (std::vector<uint32_t>{Code::DownloadFailed, 0x40001, Code::RequestFailed, Code::ResponseCode}));
    EXPECT_NE(error.GetDescription().find(L"missing.msi"), std::wstring::npos);
    EXPECT_NE(error.GetCause().GetCause().GetCause().GetDescription().find(L"404"), std::wstring::npos);
    // The failure already happens on the HEAD, so that is what gets repeated: one attempt plus two
    // retries, and never a GET.
    EXPECT_EQ(Count("/serve/nf/missing.msi"), std::make_pair(3, 0));
}

// A loopback port where nothing listens (the first one: no test peer and no
// service of the machine takes it).
constexpr int kClosedPort = 1;

// A file the caller can do without: one request and no question to the
// policy, null for a file the server does not have, a failure (here a body
// cut short) stored in the file as with Open but never sent again.
TEST_F(WebInstallationFilesTest, AnOptionalFileIsAskedForOnceWithoutQuestions)
{
    auto policy = std::make_shared<packagestest::RecordingRetry>();
    WebInstallationFiles files(Wide(Base("optional,cut1")), "", policy);

    EXPECT_EQ(files.OpenOptional(L"missing.xml"), nullptr);
    EXPECT_EQ(Count("/serve/optional,cut1/missing.xml"), std::make_pair(1, 0));

    file_ptr<si_file> cut = files.OpenOptional(L"pattern-5000");
    // The HEAD is not cut, so the file opens and knows its size. The failure only appears in the
    // Read below, when the body is fetched.
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->Size(), 5000u);
    std::string bytes(5000, '\0');
    uint32_t got = 0;
    cut->Read(bytes.data(), 5000, &got);
    EXPECT_TRUE(cut->has_error()) << "the first GET is cut short";
    EXPECT_EQ(Count("/serve/optional,cut1/pattern-5000"), std::make_pair(1, 1)) << "nothing sent again";
    EXPECT_TRUE(policy->urls.empty());

    // The same file opened as one the caller needs asks the policy.
    file_ptr<si_file> needed = files.Open(L"pattern-6000");
    // Another file name is needed here, as the first GET of pattern-5000 has been used up. The
    // buffer holds 5000 bytes, so only that much of the 6000 is read.
    needed->Read(bytes.data(), 5000, &got);
    EXPECT_TRUE(needed->has_error());
    EXPECT_EQ(policy->urls, std::vector<std::string>{Base("optional,cut1") + "/pattern-6000"});

    // A server that does not answer is no missing file: it throws, still
    // unasked.
    WebInstallationFiles down(
        Wide("http://127.0.0.1:" + std::to_string(kClosedPort) + "/files"), "", policy);
    // Null stands only for a file the server says it lacks. A refused connection says nothing
    // about the file and has to reach the caller as an error.
    EXPECT_EQ(Chain(Thrown([&] { down.OpenOptional(L"resource.xml"); })).front(), Code::DownloadFailed);
    // Still the one entry from pattern-6000: neither the missing file nor the dead server led to a
    // question.
    EXPECT_EQ(policy->urls.size(), 1u);

    WebInstallationFiles whole(Wide(Base("optional")), "", policy);
    file_ptr<si_file> present = whole.OpenOptional(L"pattern-300");
    ASSERT_NE(present, nullptr);
    std::string small(300, '\0');
    present->Read(small.data(), 300, &got);
    EXPECT_FALSE(present->has_error());
    EXPECT_EQ(got, 300u);
    EXPECT_EQ(small, Pattern(0, 300));
    EXPECT_EQ(policy->urls.size(), 1u);
}

TEST_F(WebInstallationFilesTest, OnlyACompletedAnswerCountsAsSuccess)
{
    struct Case {
        const char* name;
        std::string url;
        bool ok;
    };
    const Case cases[] = {
        {"redirect without a place to go", peer_->HttpUrl() + "/status/302", false},
        {"not modified", peer_->HttpUrl() + "/status/304", false},
        {"client error", peer_->HttpUrl() + "/status/410", false},
        {"any success status", peer_->HttpUrl() + "/status/203", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto policy = std::make_shared<packagestest::RecordingRetry>();
        // The request is made in the constructor, so the status decides at once whether the file
        // holds an error.
        WebFile file(c.url, "", policy);
        EXPECT_EQ(file.has_error(), !c.ok);
        if (c.ok)
            continue;
        EXPECT_EQ(Chain(file.GetError()).back(), Code::ResponseCode);
        // One question per case: a bad status goes through the retry policy like a broken
        // transfer.
        EXPECT_EQ(policy->urls.size(), 1u);
    }
}

TEST_F(WebInstallationFilesTest, ServerCertificateIsAlwaysChecked)
{
    // The CA file is named by a path of the machine and read through its
    // file layer; "missing" names one that does not exist.
    struct Case {
        const char* name;
        std::string base;
        std::string caFile;
        // Whether the peer's CA is put into the machine's ROOT store for this case.
        bool trustStore;
        bool ok;
    };
    // Each failing case is set up so that only one thing can be the cause. "wrong host" has the
    // right CA in both places, so only the host name can fail it. "CA file missing" has the CA in
    // the store, which shows that the store does not stand in for a file that was named but cannot
    // be read.
    const Case cases[] = {
        {"own CA file", Base("tls", true), peer_->CaFile(), false, true},
        {"empty CA path, CA in the machine store", Base("tls", true), "", true, true},
        {"empty CA path, CA nowhere", Base("tls", true), "", false, false},
        {"wrong CA", Base("tls", true), peer_->OtherCaFile(), false, false},
        {"wrong host", peer_->HttpsOtherUrl() + "/serve/tls", peer_->CaFile(), true, false},
        {"CA file missing", Base("tls", true), "missing", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A real machine's store outlives the case's machine.
        stored_.clear();
        // The order matters: the old entries go first, then the case gets its own machine, and
        // only then is the CA added, so that it lands in the store this case uses.
        testsupport::ScopedMachine machine;
        if (c.trustStore)
            TrustPeerCa();
        std::string caPath;
        if (c.caFile == "missing") {
            caPath = machine.DrivePath("certificates\\missing.pem");
        } else if (!c.caFile.empty()) {
            std::filesystem::create_directories(machine.Path("drive_c/certificates"));
            // The peer's certificate lies outside the simulated drive, so it is copied in and then
            // named by its drive path.
            std::filesystem::copy_file(c.caFile, machine.Path("drive_c/certificates/ca.pem"));
            caPath = machine.DrivePath("certificates\\ca.pem");
        }
        auto policy = std::make_shared<packagestest::RecordingRetry>();
        WebInstallationFiles files(Wide(c.base), caPath, policy);
        // Thrown yields an empty error if nothing is thrown, which is how the success cases are
        // recognised below. The checks inside the lambda are non-fatal, since a fatal one would
        // need a void return and would leave only the lambda.
        const Common::Error error = Thrown([&] {
            file_ptr<si_file> file = files.Open(L"pattern-1000");
            std::string data(1000, '\0');
            file->Read(data.data(), 1000);
            EXPECT_FALSE(file->has_error());
            EXPECT_EQ(data, Pattern(0, 1000));
        });
        if (c.ok) {
            EXPECT_TRUE(error.IsEmpty()) << Common::ErrorToUtf8(error);
        } else if (c.caFile == "missing") {
            // Nothing is fetched without the anchors the caller named.
            ASSERT_FALSE(error.IsEmpty());
            EXPECT_EQ(Chain(error).front(), Code::DownloadFailed);
        } else {
            // A refused certificate ends the connection before there is an answer, so the chain
            // ends in TransferFailed and not in ResponseCode.
            EXPECT_EQ(Chain(error), (std::vector<uint32_t>{Code::DownloadFailed, 0x40001, Code::RequestFailed,
                                                           Code::TransferFailed}));
        }
    }
}

TEST_F(WebInstallationFilesTest, StoreFailureInTheTlsCallbackFailsTheRequest)
{
    SKIP_ON_REAL_WINDOWS("a store that cannot be opened is made through its store controls");
#ifndef _WIN32
    // The peer's CA is present in the store and also passed as a file. The connection would be
    // trusted either way, so only the failing store can explain the error. It also shows that
    // naming a CA file does not make the store optional.
    TrustPeerCa();
    ASSERT_TRUE(winsim::SetStoreOpenFails("ROOT", true));
    auto policy = std::make_shared<packagestest::RecordingRetry>();
    std::filesystem::copy_file(peer_->CaFile(), machine_.Path("drive_c/ca.pem"));
    WebFile file(Base("tlsfail", true) + "/pattern-10", machine_.DrivePath("ca.pem"), policy);
    ASSERT_TRUE(file.has_error());
    const std::vector<uint32_t> chain = Chain(file.GetError());
    // Searched for anywhere in the chain, so the test does not depend on how many errors are
    // wrapped around it.
    EXPECT_NE(std::find(chain.begin(), chain.end(), Code::SystemCertificatesFailed), chain.end());
    EXPECT_EQ(policy->urls.size(), 1u);
    winsim::SetStoreOpenFails("ROOT", false);
#endif
}

TEST_F(WebInstallationFilesTest, CancelIsRaisedAsCancelNotAsFailure)
{
    WebInstallationFiles files(Wide(Base("slow300")), "", std::make_shared<UnattendedRetry>(5, 0));
    auto out = OpenOut();
    RecordingProgress progress;
    // The second argument creates the event already set, so the cancel is pending before the copy
    // begins and the test needs no second thread.
    Common::Event cancel(true, true);
    uint64_t copied = 0;
    const Common::Error error = Thrown([&] { files.CopyTo(progress, L"pattern-100000", *out, 1, copied, cancel); });
    // Canceled is the outermost code here. Other failures of CopyTo arrive wrapped in
    // DownloadFailed.
    EXPECT_EQ(error.GetCode(), Code::Canceled);
    // Never retried (the abort may even come before the request is sent).
    EXPECT_LE(Count("/serve/slow300/pattern-100000").second, 1);
}

TEST_F(WebInstallationFilesTest, SlowBodyStillArrives)
{
    WebInstallationFiles files(Wide(Base("slow700")), "", nullptr);
    auto out = OpenOut();
    files.Extract(L"pattern-5000", out.get());
    EXPECT_EQ(OutFile("pattern-5000"), Pattern(0, 5000));
}

TEST(UnattendedRetryTest, CountsPerUrlAndOnlyAnotherUrlStartsAgain)
{
    UnattendedRetry policy(2, 0);
    const Common::Error error(COMMON_LOCATION, 1);
    // The order of these calls is the test: the answers depend on what the policy was asked
    // before. With a limit of 2, "a" gets yes, yes, no, and stays refused when asked again.
    EXPECT_TRUE(policy.RetryOnError("a", error));
    EXPECT_TRUE(policy.RetryOnError("a", error));
    EXPECT_FALSE(policy.RetryOnError("a", error));
    EXPECT_FALSE(policy.RetryOnError("a", error));
    EXPECT_TRUE(policy.RetryOnError("b", error));
    // "a" was used up, yet it is allowed again because "b" came in between. The policy remembers
    // only the latest address and its count, not a count for every address seen.
    EXPECT_TRUE(policy.RetryOnError("a", error));
}

TEST(WebAddressTest, TemplatesAndPaths)
{
    using EnterpriseInstaller::ExpandUrlTemplate;
    EXPECT_EQ(ExpandUrlTemplate(L"https://h/u/{version}/multi/{bitness}/w", L"1.2", L"x64"),
              L"https://h/u/1.2/multi/x64/w");
    // Only the first occurrence of a placeholder is replaced; a second {version} stays in the
    // address as text.
    EXPECT_EQ(ExpandUrlTemplate(L"https://h/{version}/{version}", L"1", L"x86"), L"https://h/1/{version}");
    EXPECT_EQ(ExpandUrlTemplate(L"https://h/plain", L"1", L"x86"), L"https://h/plain");

    EXPECT_EQ(EnterpriseInstaller::AppendUrlPath(L"https://h/base/", L"a.msi"), L"https://h/base/a.msi");
    EXPECT_EQ(EnterpriseInstaller::AppendUrlPath(L"https://h/base", L"a.msi"), L"https://h/base/a.msi");
    // An empty base gives the bare name, without a leading slash.
    EXPECT_EQ(EnterpriseInstaller::AppendUrlPath(L"", L"a.msi"), L"a.msi");

    testsupport::ScopedMachine machine;
    WebInstallationFiles files(L"https://h/base/", "", nullptr);
    EXPECT_EQ(files.GetPath(L""), L"https://h/base/");
    // Unlike AppendUrlPath, GetPath puts its slash after the base without looking for one already
    // there, so a base ending in a slash yields two. An empty name returns the base unchanged.
    EXPECT_EQ(files.GetPath(L"a.msi"), L"https://h/base//a.msi");
}

TEST(WebAddressTest, UrlWithoutPathKeepsSchemeHostAndPort)
{
    struct Case {
        const char* url;
        const char* expected;
    };
    const Case cases[] = {
        {"https://dl.example.invalid:8443/u/vexa/x.msi", "https://dl.example.invalid:8443"},
        {"https://dl.example.invalid", "https://dl.example.invalid"},
        {"host/path/file", "host"},
        {"", ""},
        {"http:///x", "http://"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VexaInstaller::UrlWithoutPath(c.url), c.expected) << c.url;
}

TEST(WebAddressTest, EmptyDebugValueFallsBackToTheResourceString)
{
    testsupport::ScopedMachine machine;
    const std::wstring build = L"https://dl.example.invalid/u/vexa/4.0/{version}/multi/{bitness}/windows";
    packages_test::ScopedArchive archive(
        {{"resource.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource><string name=\"WebInstallationFiles\">"
                          "https://dl.example.invalid/u/vexa/4.0/{version}/multi/{bitness}/windows</string></resource>"}});
    const Windows::Registry registry(HKEY_LOCAL_MACHINE, 2);  // the debug values' view: the 64-bit one
    // The value exists but is empty, which is a different case from a value that is absent. Both
    // archive and machine have to stay in scope until the address has been looked up.
    ASSERT_TRUE(registry.SetString(L"SOFTWARE\\Varonel\\Installer\\Debug", L"WebInstallationFiles", L"", REG_SZ));
    // The address comes back with its placeholders still in it; filling them in is a later step.
    EXPECT_EQ(EnterpriseInstaller::GetWebInstallationFilesUrl(), build);
}

TEST(WebAddressTest, DebugValueReplacesTheAddress)
{
    testsupport::ScopedMachine machine;
    const Windows::Registry registry(HKEY_LOCAL_MACHINE, 2);  // the debug values' view: the 64-bit one
    ASSERT_TRUE(registry.SetString(L"SOFTWARE\\Varonel\\Installer\\Debug", L"WebInstallationFiles",
                                   L"http://127.0.0.1:1/{version}/{bitness}", REG_SZ));
    EXPECT_EQ(EnterpriseInstaller::GetWebInstallationFilesUrl(), L"http://127.0.0.1:1/{version}/{bitness}");
    // The http address makes this function choose the web source, and the placeholders are filled
    // in on the way.
    auto files = EnterpriseInstaller::CreateInstallationFilesForSource(
        EnterpriseInstaller::GetWebInstallationFilesUrl(), "", nullptr);
    EXPECT_EQ(files->GetSourceType(L""), EnterpriseInstaller::SourceWeb);
    // The version is written out literally, so this expectation has to change together with the
    // version the installer fills in.
    EXPECT_EQ(files->GetPath(L""), L"http://127.0.0.1:1/15.0.35887/x64");
}

}  // namespace
