/*
 * Runs CheckFileSignature on packages built and signed on the spot and compares the Common::Error
 * it throws with the expected code, fields and cause. The signed inputs are made once and shared;
 * each test copies what it needs into the cache folder of its simulated or real machine and checks
 * the copy by its drive path. The check keeps its skip decision for the whole process, so the
 * fixture resets it around each test, and a test that changes the debug value or the Windows
 * version must reset it again before the next check. One test also grows a signed executable's
 * certificate table by hand to show that the signature survives it.
 */
#include "packages/file_signature.h"

#include <windows.h>

#include <wintrust.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "foundation/strings.h"
#include "packages/installation_files_error_codes.h"
#include "packages/injection.h"
#include "system/registry.h"
#include "signing_test_kit.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/registry_fixture.h"
#include "testsupport/trusted_certificate.h"

#ifndef _WIN32
#include "winsim/version_control.h"
#endif

namespace {

namespace Code = EnterpriseInstaller::InstallationFilesErrorCode;
using EnterpriseInstaller::CheckFileSignature;
using EnterpriseInstaller::kCheckFilePublisher;
using EnterpriseInstaller::kCheckFileTrust;

using packages_test::Kit;

struct Inputs {
    std::string folder;
    bool executable = false;
};

// The function-local static builds the files at the first call and hands the same object to later
// tests. Tests must therefore work on copies: a change to a file in this folder would reach the
// tests that run afterwards.
const Inputs& MakeInputs()
{
    static const Inputs inputs = [] {
        const auto& kit = Kit();
        Inputs made;
        made.folder = kit.Folder() + "/packages";
        std::filesystem::create_directories(made.folder);
        const std::string f = made.folder + "/";
        // The one unsigned package is the source of the signed ones, so they differ only in the
        // signer and a differing result comes from the certificate.
        kit.BuildMsi(f + "plain.msi");
        kit.Sign(kit.Maker(), f + "plain.msi", f + "maker.msi");
        kit.Sign(kit.OtherPublisher(), f + "plain.msi", f + "other.msi");
        kit.Sign(kit.UntrustedMaker(), f + "plain.msi", f + "untrusted.msi");
        kit.Sign(kit.Nameless(), f + "plain.msi", f + "nameless.msi");
        // Copied after signing and then edited, so the signature is still present but its digest
        // no longer fits the content. Editing before signing would give a validly signed package.
        std::filesystem::copy_file(f + "maker.msi", f + "tampered.msi",
                                   std::filesystem::copy_options::overwrite_existing);
        winsim::test::Run("msibuild '" + winsim::test::ToolPath(f + "tampered.msi") + "' -q \"UPDATE Property SET Value='9.9.9' WHERE Property='ProductVersion'\"");
        made.executable = kit.BuildExecutable(f + "plain.exe");
        if (made.executable)
            kit.Sign(kit.Maker(), f + "plain.exe", f + "maker.exe");
        return made;
    }();
    return inputs;
}

// Gives each test a machine with a cache folder, a trusted test root and no skip decision yet.
class CheckFileSignatureTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        inputs_ = &MakeInputs();
        // An earlier test in the same process may have fixed the decision; without this reset its
        // registry value or Windows version would still rule here.
        EnterpriseInstaller::Detail::ResetFileTrustDecision();
        std::filesystem::create_directories(machine_.Path("drive_c/cache"));
        // Only this root is trusted. The certificate behind untrusted.msi does not chain to it,
        // which is what makes CERT_E_UNTRUSTEDROOT the expected cause there.
        root_.emplace("ROOT", "test-root", Kit().TrustedRootPem());
        ASSERT_TRUE(root_->Added());
    }
    void TearDown() override { EnterpriseInstaller::Detail::ResetFileTrustDecision(); }

    // The input copied into the machine's cache folder under `name`.
    std::wstring Place(const std::string& input, std::string name = "")
    {
        if (name.empty())
            name = input;
        // Replaced by removing first: mingw-w64's copy_file refuses to
        // overwrite an existing file.
        std::filesystem::remove(machine_.Path("drive_c/cache/" + name));
        // The copy goes through the host path, while the returned path is the drive path that the
        // checked code opens; both name the same file.
        std::filesystem::copy_file(inputs_->folder + "/" + input, machine_.Path("drive_c/cache/" + name));
        return machine_.DrivePathW("cache/" + name);
    }

    // Writes four bytes that are neither a package, a cabinet nor a program, so a file that does
    // get checked must fail whatever its extension promises.
    std::wstring PlaceText(const std::string& name)
    {
        winsim::test::WriteBytes(machine_.Path("drive_c/cache/" + name), {'n', 'o', 't', 'e'});
        return machine_.DrivePathW("cache/" + name);
    }

    // A failed assertion here marks the test as failed but leaves only this helper; the calling
    // test runs on.
    static void SetDebugValue(const std::wstring& value)
    {
        const Windows::Registry registry(HKEY_LOCAL_MACHINE, 2);  // the debug values' view: the 64-bit one
        ASSERT_TRUE(registry.SetString(L"SOFTWARE\\Varonel\\Installer\\Debug", L"SkipFileTrustVerification", value,
                                       REG_SZ));
    }

    // The error of the check, or the empty error.
    static Common::Error Check(const std::wstring& path, uint32_t flags)
    {
        // Only Common::Error is caught; another exception type reaches the test framework and
        // fails the test. A passed check returns the empty error, whose code the tests compare
        // with 0.
        try {
            CheckFileSignature(path, flags);
        } catch (const Common::Error& error) {
            return error;
        }
        return Common::Error();
    }

    // The debug value goes into the test's own registry on Windows.
    testsupport::ScopedTestRegistry registry_;
    const Inputs* inputs_ = nullptr;
    // Optional because the certificate is added in SetUp, where a failure can still stop the test
    // before its body runs.
    std::optional<testsupport::ScopedStoreCertificate> root_;
};

struct SignatureCase {
    const char* name;
    const char* input;
    uint32_t flags;
    uint32_t code;     // 0: passes
    HRESULT cause;     // the WinVerifyTrust result carried, for 0x176001E
};

TEST_F(CheckFileSignatureTest, ChecksTrustAndPublisher)
{
    SKIP_UNDER_WINE("its WinVerifyTrust knows no subject interface package for MSI files and answers "
                    "TRUST_E_SUBJECT_FORM_UNKNOWN (0x800B0003) for every package");
    // The two flags are independent: untrusted.msi fails the trust check yet passes with the
    // publisher flag alone, since its signer's name matches. other.msi is the reverse, trusted but
    // carrying another name. With no flags even the unsigned package passes.
    const SignatureCase cases[] = {
        {"MakerFullCheck", "maker.msi", kCheckFileTrust | kCheckFilePublisher, 0, 0},
        {"OtherPublisherTrustOnly", "other.msi", kCheckFileTrust, 0, 0},
        {"OtherPublisherFullCheck", "other.msi", kCheckFileTrust | kCheckFilePublisher, Code::FileCertificateInvalid, 0},
        {"UntrustedRoot", "untrusted.msi", kCheckFileTrust, Code::FileTrustFailed, CERT_E_UNTRUSTEDROOT},
        {"UntrustedRootPublisherOnly", "untrusted.msi", kCheckFilePublisher, 0, 0},
        {"TamperedAfterSigning", "tampered.msi", kCheckFileTrust, Code::FileTrustFailed, TRUST_E_BAD_DIGEST},
        {"Unsigned", "plain.msi", kCheckFileTrust, Code::FileTrustFailed, TRUST_E_NOSIGNATURE},
        {"UnsignedPublisherOnly", "plain.msi", kCheckFilePublisher, Code::FileCertificateInvalid, 0},
        {"EmptySignerName", "nameless.msi", kCheckFileTrust | kCheckFilePublisher, Code::FileCertificateInvalid, 0},
        {"NoFlags", "plain.msi", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = Place(c.input);
        const Common::Error error = Check(path, c.flags);
        EXPECT_EQ(error.GetCode(), c.code) << Common::Error::FormatText(error).c_str();
        if (c.code == Code::FileTrustFailed) {
            EXPECT_EQ(error.GetDescription(), L"Failed to verify the security certificate of the file.");
            EXPECT_STREQ(error.GetWideField("filePath"), path.c_str());
            // HRESULT is signed and failure values are negative, so the cast is needed to compare
            // with the unsigned number kept in the error.
            EXPECT_EQ(error.FindByCode(Common::kSystemErrorCode).GetNumberField("code"), static_cast<uint32_t>(c.cause));
        }
        if (c.code == Code::FileCertificateInvalid) {
            EXPECT_EQ(error.GetDescription(), L"The security certificate of file '" + path + L"' is invalid.");
        }
    }
}

// With both flags the trust failure is the one reported, so trust is tested before the publisher.
// Only the code and path are compared, not the cause.
TEST_F(CheckFileSignatureTest, MissingPackageFailsTheCheck)
{
    const std::wstring path = machine_.DrivePathW("cache/absent.msi");
    const Common::Error error = Check(path, kCheckFileTrust | kCheckFilePublisher);
    EXPECT_EQ(error.GetCode(), Code::FileTrustFailed);
    EXPECT_STREQ(error.GetWideField("filePath"), path.c_str());
    EXPECT_EQ(Check(path, kCheckFilePublisher).GetCode(), Code::FileCertificateInvalid);
}

// An unreadable signer and an empty signer name share one error code; only the cause tells them
// apart.
TEST_F(CheckFileSignatureTest, SignerQueryFailureIsTheCause)
{
    SKIP_UNDER_WINE("its WinVerifyTrust knows no subject interface package for MSI files and answers "
                    "TRUST_E_SUBJECT_FORM_UNKNOWN (0x800B0003) for every package");
    const Common::Error error = Check(Place("plain.msi"), kCheckFilePublisher);
    ASSERT_EQ(error.GetCode(), Code::FileCertificateInvalid);
    EXPECT_EQ(error.FindByCode(Common::kSystemErrorCode).GetNumberField("code"),
              static_cast<uint32_t>(TRUST_E_NOSIGNATURE));
    // An empty name is no failure of the query: no cause.
    const Common::Error nameless = Check(Place("nameless.msi"), kCheckFilePublisher);
    ASSERT_EQ(nameless.GetCode(), Code::FileCertificateInvalid);
    EXPECT_TRUE(nameless.GetCause().IsEmpty());
}

// Only the text after the last dot counts, in any case: "agent.msi.db" has the extension "db" and
// passes, while "agent.MsI" is checked.
TEST_F(CheckFileSignatureTest, OnlySignableExtensionsAreChecked)
{
    struct Case { const char* name; std::string file; bool checked; };
    const Case cases[] = {
        {"UpperCaseExe", "setup.EXE", true},
        {"Cabinet", "data.cab", true},
        {"MixedCaseMsi", "agent.MsI", true},
        {"TableCopy", "agent.msi.db", false},
        {"Text", "readme.txt", false},
        {"NoDot", "agentmsi", false},
        {"DotAtTheEnd", "agent.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Common::Error error = Check(PlaceText(c.file), kCheckFileTrust | kCheckFilePublisher);
        EXPECT_EQ(error.GetCode(), c.checked ? Code::FileTrustFailed : 0u);
        if (c.checked) {
            // This cause shows that the file reached WinVerifyTrust and was refused for its
            // content, not for a missing signature.
            EXPECT_EQ(error.FindByCode(Common::kSystemErrorCode).GetNumberField("code"),
                      static_cast<uint32_t>(TRUST_E_SUBJECT_FORM_UNKNOWN));
        }
    }
}

TEST_F(CheckFileSignatureTest, SkipValueMustBeExactlyOne)
{
    struct Case { const char* name; std::wstring value; bool skipped; };
    const Case cases[] = {
        {"One", L"1", true}, {"Blanks", L" 1 ", false}, {"Zero", L"0", false}, {"True", L"true", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a reset per row the first row's decision to skip would hold for the rest, and
        // the three values that must not skip would seem to.
        EnterpriseInstaller::Detail::ResetFileTrustDecision();
        SetDebugValue(c.value);
        // The package is unsigned, so code 0 can only mean that the check was skipped.
        EXPECT_EQ(Check(Place("plain.msi"), kCheckFileTrust).GetCode(), c.skipped ? 0u : Code::FileTrustFailed);
    }
}

// Each half fixes the decision with one check, then changes the value and expects the same answer.
// The first half relies on the value being absent at the start.
TEST_F(CheckFileSignatureTest, DecisionIsKeptForTheRun)
{
    const std::wstring unsigned_ = Place("plain.msi");
    EXPECT_EQ(Check(unsigned_, kCheckFileTrust).GetCode(), Code::FileTrustFailed);
    SetDebugValue(L"1");
    EXPECT_EQ(Check(unsigned_, kCheckFileTrust).GetCode(), Code::FileTrustFailed);

    EnterpriseInstaller::Detail::ResetFileTrustDecision();
    EXPECT_EQ(Check(unsigned_, kCheckFileTrust).GetCode(), 0u);
    SetDebugValue(L"0");
    EXPECT_EQ(Check(unsigned_, kCheckFileTrust).GetCode(), 0u);
}

TEST_F(CheckFileSignatureTest, NoCheckOnWindowsXpOr2003)
{
    SKIP_ON_REAL_WINDOWS("the machine's Windows version is written through its controls");
#ifndef _WIN32
    struct Case { const char* name; DWORD major, minor; BYTE productType; bool skipped; };
    const Case cases[] = {
        {"Xp", 5, 1, 1, true}, {"Server2003", 5, 2, 3, true}, {"Vista", 6, 0, 1, false}, {"Windows10", 10, 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnterpriseInstaller::Detail::ResetFileTrustDecision();
        winsim::MachineVersion version;
        version.majorVersion = c.major;
        version.minorVersion = c.minor;
        version.productType = c.productType;
        // The version must be written before the check, because the first check after the reset
        // reads it and keeps the outcome.
        winsim::WriteMachineVersion(version);
        EXPECT_EQ(Check(Place("plain.msi"), kCheckFileTrust).GetCode(), c.skipped ? 0u : Code::FileTrustFailed);
    }
#endif
}

TEST_F(CheckFileSignatureTest, SignedExecutableKeepsItsTrustWithAnInjectedBlock)
{
    if (!inputs_->executable)
        GTEST_SKIP() << "x86_64-w64-mingw32-gcc is not installed";
    SKIP_UNDER_WINE("its WinVerifyTrust answers TRUST_E_SUBJECT_FORM_UNKNOWN (0x800B0003) for the signed program in "
                    "a fresh prefix, and where it does verify one it never compares the file's digest (a changed "
                    "signed part passes)");
    const std::wstring path = Place("maker.exe", "installer.exe");
    const Common::Error signedError = Check(path, kCheckFileTrust | kCheckFilePublisher);
    EXPECT_EQ(signedError.GetCode(), 0u) << Common::Error::FormatText(signedError).c_str();

    // The hand-out service's block inside the signature's entry.
    const std::string host = machine_.Path("drive_c/cache/installer.exe");
    auto bytes = winsim::test::ReadBytes(host);
    const std::string payload = "aHR0cHM6Ly9leGFtcGxl~YnJhbmRfaWQ9Nw";
    const uint32_t entry = [&] {
        // The table is the signature's entry alone; its offset is in the
        // security directory.
        const uint32_t pe = bytes[0x3C] | bytes[0x3D] << 8 | bytes[0x3E] << 16 | bytes[0x3F] << 24;
        // Skips the 4-byte PE signature and the 20-byte file header, then 144 bytes of the PE32+
        // optional header: 112 up to the data directories and 4 * 8 to the fifth, the security
        // directory. Its first field is a file offset, not a memory address, and the size follows
        // 4 bytes later.
        const uint32_t directory = pe + 24 + 144;
        return static_cast<uint32_t>(bytes[directory] | bytes[directory + 1] << 8 | bytes[directory + 2] << 16 |
                                     bytes[directory + 3] << 24);
    }();
    // Padding goes before the payload because the trailer must end the file. The payload has 35
    // bytes and the trailer 8, together 43; if the old entry ended on a multiple of 8, five zeros
    // bring the addition to 48.
    while ((bytes.size() + payload.size() + 8 - entry) % 8 != 0)
        bytes.push_back(0);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    // Magic first, then the payload length, each with the low byte first: 0x564B becomes 4B 56 00
    // 00 and 35 becomes 23 00 00 00.
    for (uint32_t v : {0x564Bu, static_cast<uint32_t>(payload.size())})
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    // The table holds a single entry that now runs to the end of the file, so the entry's own
    // length and the directory's size take the same value. Updating only one would leave the table
    // malformed.
    const uint32_t length = static_cast<uint32_t>(bytes.size() - entry);
    const uint32_t pe = bytes[0x3C] | bytes[0x3D] << 8 | bytes[0x3E] << 16 | bytes[0x3F] << 24;
    for (uint32_t offset : {entry, pe + 24 + 144 + 4})
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = static_cast<uint8_t>(length >> (8 * i));
    winsim::test::WriteBytes(host, bytes);

    // The Authenticode digest leaves out the security directory entry and the certificate table,
    // the only places changed so far.
    EXPECT_EQ(Check(path, kCheckFileTrust | kCheckFilePublisher).GetCode(), 0u);
    // A change of the signed part is still found.
    bytes[0x400 + 32] ^= 0x01;
    // One flipped bit leaves the file's size and certificate table as they were, so the signature
    // is still found and the digest is what fails.
    winsim::test::WriteBytes(host, bytes);
    const Common::Error error = Check(path, kCheckFileTrust);
    EXPECT_EQ(error.GetCode(), Code::FileTrustFailed);
    EXPECT_EQ(error.FindByCode(Common::kSystemErrorCode).GetNumberField("code"),
              static_cast<uint32_t>(TRUST_E_BAD_DIGEST));
}

}  // namespace
