/*
 * Checks the verdicts of WinVerifyTrust and MsiGetFileSignatureInformationW on packages, cabinets
 * and executables that are signed with known certificates and, in some cases, altered afterwards.
 * MakeInputs builds these files once in the signing kit's folder; Place copies them into the test
 * machine, and TrustRoot adds the test CA to a store where a test needs it. Verify wraps the
 * verify and close pair of calls. Trust depends on the machine's stores, so the same package gives
 * different answers before and after TrustRoot.
 */
#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>
#include <string>

#include "winsim/cert_store_control.h"
#include "winsim/msi_file_signature.h"
#include "winsim/signing_kit.h"
#include "testsupport/machine_fixture.h"

namespace {

using winsim::test::SigningKit;

// The file-signature test repeats this name as a wide literal, so the two must change together.
constexpr char kMaker[] = "Varonel GmbH";

// The signed inputs, made once for all tests of this file.
struct Inputs {
    std::string folder;
    bool executable = false;
};

// The static is filled on the first call; an exception from a tool leaves it unset, so the next
// call tries again. The order of steps matters: signed files are made from the plain ones, and
// tampered files from the signed ones.
const Inputs& MakeInputs()
{
    static const Inputs inputs = [] {
        const auto& kit = SigningKit::Get(kMaker);
        Inputs made;
        made.folder = kit.Folder() + "/wintrust";
        std::filesystem::create_directories(made.folder);
        const std::string f = made.folder + "/";
        kit.BuildMsi(f + "plain.msi");
        kit.Sign(kit.Maker(), f + "plain.msi", f + "maker.msi");
        kit.Sign(kit.OtherPublisher(), f + "plain.msi", f + "other.msi");
        kit.Sign(kit.UntrustedMaker(), f + "plain.msi", f + "untrusted.msi");
        kit.Sign(kit.Expired(), f + "plain.msi", f + "expired.msi");
        kit.Sign(kit.ServerOnly(), f + "plain.msi", f + "server.msi");
        // The property is changed in a copy that already holds the signature, so the signature
        // stays present while the digest of the contents no longer matches it.
        std::filesystem::copy_file(f + "maker.msi", f + "tampered.msi",
                                   std::filesystem::copy_options::overwrite_existing);
        winsim::test::Run("msibuild " + f + "tampered.msi -q \"UPDATE Property SET Value='9.9.9' WHERE Property='ProductVersion'\"");
        // The package's embedded cabinet, signed on its own.
        winsim::test::Run("msiinfo extract " + f + "plain.msi data.cab > " + f + "plain.cab");
        kit.Sign(kit.Maker(), f + "plain.cab", f + "maker.cab");
        auto cabinet = winsim::test::ReadBytes(f + "maker.cab");
        cabinet[70] ^= 0x01;  // a byte of the folder and file records
        winsim::test::WriteBytes(f + "tampered.cab", cabinet);
        made.executable = kit.BuildExecutable(f + "plain.exe");
        if (made.executable) {
            kit.Sign(kit.Maker(), f + "plain.exe", f + "maker.exe");
            auto bytes = winsim::test::ReadBytes(f + "maker.exe");
            // A byte of the code section, far from the headers and the table.
            bytes[0x400 + 16] ^= 0x55;
            winsim::test::WriteBytes(f + "tampered.exe", bytes);
        }
        winsim::test::WriteBytes(f + "notes.txt", {'h', 'e', 'l', 'l', 'o'});
        return made;
    }();
    return inputs;
}

class WinVerifyTrustTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        inputs_ = &MakeInputs();
        std::filesystem::create_directories(machine_.Path("drive_c/cache"));
    }

    // The input copied into the machine; its Windows path.
    std::wstring Place(const std::string& name)
    {
        std::filesystem::copy_file(inputs_->folder + "/" + name, machine_.Path("drive_c/cache/" + name),
                                   std::filesystem::copy_options::overwrite_existing);
        return machine_.DrivePathW("cache/" + name);
    }

    // ASSERT_TRUE returns only from this helper; a failure marks the test as failed, but the
    // caller runs on.
    void TrustRoot(const char* store = "ROOT")
    {
        ASSERT_TRUE(winsim::AddStoreCertificate(store, "test-root", SigningKit::Get(kMaker).TrustedRootPem()));
    }

    // Each call is a full verify and close round trip, checking that a state is handed out
    // whatever the verdict and that closing clears it. The verdict is saved before the closing
    // call, which has an answer of its own.
    static LONG Verify(const std::wstring& path)
    {
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        WINTRUST_FILE_INFO file{};
        file.cbStruct = sizeof file;
        file.pcwszFilePath = path.c_str();
        WINTRUST_DATA data{};
        data.cbStruct = sizeof data;
        data.dwUIChoice = WTD_UI_NONE;
        data.fdwRevocationChecks = WTD_REVOKE_NONE;
        data.dwUnionChoice = WTD_CHOICE_FILE;
        data.pFile = &file;
        data.dwStateAction = WTD_STATEACTION_VERIFY;
        const LONG result = WinVerifyTrust(nullptr, &action, &data);
        EXPECT_NE(data.hWVTStateData, nullptr);
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        EXPECT_EQ(WinVerifyTrust(nullptr, &action, &data), 0);
        EXPECT_EQ(data.hWVTStateData, nullptr);
        return result;
    }

    const Inputs* inputs_ = nullptr;
};

struct TrustCase {
    const char* name;
    const char* file;
    LONG expected;
};

TEST_F(WinVerifyTrustTest, JudgesSignedPackages)
{
    TrustRoot();
    // The untrusted, expired and server signers carry the maker's name, so these rows turn on the
    // certificate and not on the name. The untrusted one brings its root in the signature, which
    // is why it ends in CERT_E_UNTRUSTEDROOT and not CERT_E_CHAINING.
    const TrustCase cases[] = {
        {"Maker", "maker.msi", 0},
        {"OtherPublisher", "other.msi", 0},
        {"UntrustedRoot", "untrusted.msi", CERT_E_UNTRUSTEDROOT},
        {"ExpiredSigner", "expired.msi", CERT_E_EXPIRED},
        {"SignerNotForCode", "server.msi", CERT_E_WRONG_USAGE},
        {"TamperedAfterSigning", "tampered.msi", TRUST_E_BAD_DIGEST},
        {"Unsigned", "plain.msi", TRUST_E_NOSIGNATURE},
        {"NoSignableKind", "notes.txt", TRUST_E_SUBJECT_FORM_UNKNOWN},
        {"SignedCabinet", "maker.cab", 0},
        {"TamperedCabinet", "tampered.cab", TRUST_E_BAD_DIGEST},
        {"UnsignedCabinet", "plain.cab", TRUST_E_NOSIGNATURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Verify(Place(c.file)), c.expected);
    }
}

TEST_F(WinVerifyTrustTest, JudgesSignedExecutables)
{
    // The executables exist only when the cross compiler was found, so without it the test is
    // skipped, not failed.
    if (!inputs_->executable)
        GTEST_SKIP() << "x86_64-w64-mingw32-gcc is not installed";
    TrustRoot();
    const TrustCase cases[] = {
        {"Maker", "maker.exe", 0},
        {"Tampered", "tampered.exe", TRUST_E_BAD_DIGEST},
        {"Unsigned", "plain.exe", TRUST_E_NOSIGNATURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Verify(Place(c.file)), c.expected);
    }
}

// osslsigncode's own verification, with the same CA as the only anchor,
// gives the same verdicts.
TEST_F(WinVerifyTrustTest, VerdictsAgreeWithTheSigningTool)
{
    TrustRoot();
    const std::string ca = SigningKit::Get(kMaker).Folder() + "/root.pem";
    for (const char* file : {"maker.msi", "other.msi", "untrusted.msi", "tampered.msi", "maker.cab", "tampered.cab"}) {
        SCOPED_TRACE(file);
        const std::string command = "osslsigncode verify -in '" + inputs_->folder + "/" + file + "' -CAfile '" + ca +
                                    "' >/dev/null 2>&1";
        const bool toolAccepts = std::system(command.c_str()) == 0;
        // Only acceptance is compared, because the tool's exit status does not carry the HRESULT
        // reason.
        EXPECT_EQ(Verify(Place(file)) == 0, toolAccepts);
    }
}

// The steps build on each other, as a certificate added to a store stays there for the next check.
// The maker signs with its leaf certificate alone, so finding the CA depends on the stores.
TEST_F(WinVerifyTrustTest, TrustComesFromTheRootStoreOnly)
{
    const std::wstring package = Place("maker.msi");
    // No store knows the CA: the chain cannot be built.
    EXPECT_EQ(Verify(package), CERT_E_CHAINING);
    // In the intermediate store the CA completes the chain but is no anchor.
    TrustRoot("CA");
    EXPECT_EQ(Verify(package), CERT_E_UNTRUSTEDROOT);
    TrustRoot("ROOT");
    EXPECT_EQ(Verify(package), 0);
}

TEST_F(WinVerifyTrustTest, MissingFileAndBadCalls)
{
    // Verify also expects a state here, since one is made after a failed read too.
    EXPECT_EQ(Verify(machine_.DrivePathW("cache/none.msi")), CRYPT_E_FILE_ERROR);

    GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // The data starts zeroed apart from its size, and each call gets one check further: the
    // unknown action is refused before the data is looked at, then null data, then a file choice
    // with a null pFile, and last the close of a handle that was not handed out.
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    EXPECT_EQ(WinVerifyTrust(nullptr, &unknown, &data), TRUST_E_ACTION_UNKNOWN);
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    EXPECT_EQ(WinVerifyTrust(nullptr, &action, nullptr), E_INVALIDARG);
    data.dwUnionChoice = WTD_CHOICE_FILE;
    EXPECT_EQ(WinVerifyTrust(nullptr, &action, &data), E_INVALIDARG);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    EXPECT_EQ(WinVerifyTrust(nullptr, &action, &data), E_INVALIDARG);
}

TEST_F(WinVerifyTrustTest, DamagedPackagesAreRefusedNotRead)
{
    TrustRoot();
    const auto original = winsim::test::ReadBytes(inputs_->folder + "/maker.msi");
    const std::string host = machine_.Path("drive_c/cache/damaged.msi");
    const std::wstring path = machine_.DrivePathW("cache/damaged.msi");
    struct Case { const char* name; size_t offset; uint8_t value; size_t cut; };
    // Cut 0 means one byte is replaced; any other cut shortens the file. Offset 47 is the top byte
    // of the little-endian FAT sector count at 44 in the compound file header, so 0x7F claims at
    // least 0x7F000000 sectors; offset 51 does the same to the first directory sector at 48.
    const Case cases[] = {
        {"BadSectorShift", 30, 0x0F, 0},
        {"HugeFatCount", 47, 0x7F, 0},
        {"DirectoryPastTheEnd", 51, 0x7F, 0},
        {"TruncatedToTheHeader", 0, 0, 512},
        {"TruncatedHalfWay", 0, 0, original.size() / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = original;
        if (c.cut != 0)
            bytes.resize(c.cut);
        else
            bytes[c.offset] = c.value;
        winsim::test::WriteBytes(host, bytes);
        EXPECT_NE(Verify(path), 0);
    }
    // Damage anywhere gives one of the documented answers, never a crash;
    // bytes that no stream uses are not signed, so they may pass.
    const std::vector<LONG> answers = {0, TRUST_E_BAD_DIGEST, TRUST_E_NOSIGNATURE, TRUST_E_SUBJECT_FORM_UNKNOWN,
                                       CERT_E_CHAINING, CERT_E_UNTRUSTEDROOT, TRUST_E_CERT_SIGNATURE,
                                       CRYPT_E_FILE_ERROR, E_NOTIMPL};
    int refused = 0;
    // Samples offsets 0, 97, 194 and so on, which keeps the number of full verifications to about
    // a 97th of the file size. XOR with a non-zero value changes the byte whatever it held.
    for (size_t offset = 0; offset < original.size(); offset += 97) {
        auto bytes = original;
        bytes[offset] ^= 0xA5;
        winsim::test::WriteBytes(host, bytes);
        const LONG result = Verify(path);
        EXPECT_NE(std::find(answers.begin(), answers.end(), result), answers.end())
            << "damage at " << offset << ": " << std::hex << static_cast<uint32_t>(result);
        refused += result != 0 ? 1 : 0;
    }
    // Without this the loop would also pass if no damage were ever noticed.
    EXPECT_GT(refused, 0);
}

std::wstring SignerName(PCCERT_CONTEXT certificate)
{
    // The first call asks for the length, which counts the closing NUL, so the text is read with
    // it and the last character dropped. Even an empty name gives 1, so pop_back has something to
    // remove.
    const DWORD needed = CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    std::wstring name(needed, L'\0');
    CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), needed);
    name.pop_back();
    return name;
}

TEST_F(WinVerifyTrustTest, FileSignatureInformationGivesTheSigner)
{
    struct Case {
        const char* name;
        const char* file;
        DWORD flags;
        HRESULT expected;
        const wchar_t* signer;
    };
    const Case cases[] = {
        {"Maker", "maker.msi", 0, S_OK, L"Varonel GmbH"},
        {"OtherPublisher", "other.msi", 0, S_OK, L"Other Publisher"},
        // The chain is not judged here.
        {"UntrustedRoot", "untrusted.msi", 0, S_OK, L"Varonel GmbH"},
        {"TamperedNotFatal", "tampered.msi", 0, S_OK, L"Varonel GmbH"},
        {"TamperedFatal", "tampered.msi", MSI_INVALID_HASH_IS_FATAL, TRUST_E_BAD_DIGEST, nullptr},
        {"Unsigned", "plain.msi", 0, TRUST_E_NOSIGNATURE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The non-null start value shows that the function itself clears the pointer on failure; a
        // null one would hide a missing reset.
        PCCERT_CONTEXT certificate = reinterpret_cast<PCCERT_CONTEXT>(1);
        EXPECT_EQ(MsiGetFileSignatureInformationW(Place(c.file).c_str(), c.flags, &certificate, nullptr, nullptr),
                  c.expected);
        if (c.signer != nullptr) {
            ASSERT_NE(certificate, nullptr);
            EXPECT_EQ(SignerName(certificate), c.signer);
            EXPECT_TRUE(CertFreeCertificateContext(certificate));
        } else {
            EXPECT_EQ(certificate, nullptr);
        }
    }
    PCCERT_CONTEXT certificate = nullptr;
    EXPECT_EQ(MsiGetFileSignatureInformationW(machine_.DrivePathW("cache/none.msi").c_str(), 0, &certificate, nullptr,
                                              nullptr),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(MsiGetFileSignatureInformationW(nullptr, 0, &certificate, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(WinVerifyTrustTest, FileSignatureInformationHashBuffer)
{
    const std::wstring package = Place("maker.msi");
    PCCERT_CONTEXT certificate = nullptr;
    // The kit signs with SHA-256, so the digest takes 256 / 8 = 32 bytes. The first call fails
    // with 4 and writes 32 back, which is the exact size the second call passes in.
    DWORD size = 4;
    BYTE small[4];
    EXPECT_EQ(MsiGetFileSignatureInformationW(package.c_str(), 0, &certificate, small, &size),
              HRESULT_FROM_WIN32(ERROR_MORE_DATA));
    EXPECT_EQ(size, 32u);
    BYTE hash[32];
    EXPECT_EQ(MsiGetFileSignatureInformationW(package.c_str(), 0, &certificate, hash, &size), S_OK);
    EXPECT_EQ(size, 32u);
    CertFreeCertificateContext(certificate);
}

}  // namespace
