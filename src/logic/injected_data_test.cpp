/*
 * Tests the two base64 decoders, the splitting of a payload into fields, and the reading of a
 * payload from executables on disk. The parsing tests build their payloads in memory with a small
 * encoder. The file tests build and sign a real program, add a block to its certificate table,
 * either with the helper here or with the release script, and read it back. They skip themselves
 * when the cross compiler is absent.
 */
#include "logic/injected_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "logic/error_codes.h"
#include "packages/file_signature.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/trusted_certificate.h"
#include "winsim/signing_kit.h"

namespace {

using VexaInstaller::DecodeBase64Url;
using VexaInstaller::InjectedData;

// base64url without padding, as the hand-out service writes the pieces.
std::string Encode(const std::string& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size() because size() - 2 would wrap round for texts shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to uint8_t keep bytes from 0x80 up from being sign-extended into the
        // neighbouring bits.
        const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                           static_cast<uint8_t>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0})
            out.push_back(alphabet[(n >> shift) & 63]);
    }
    // One leftover byte becomes two symbols and two become three, the missing low bits being zero:
    // "A" is 0x410000 here, which gives 16 and 16, so "QQ".
    if (bytes.size() - i == 1) {
        const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
    } else if (bytes.size() - i == 2) {
        const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8;
        for (int shift : {18, 12, 6})
            out.push_back(alphabet[(n >> shift) & 63]);
    }
    return out;
}

TEST(DecodeBase64, BothFormsFollowTheirPaddingRules)
{
    struct Case {
        const char* name;
        std::string text;
        bool urlOk;
        std::string url;
        bool strictOk;
        std::string strict;
    };
    // Each text goes through both decoders. The loose form takes a remainder bare or with one '=',
    // while the strict form wants the exact padding, so "QQ=" passes only the first and "QQ=="
    // only the second. "-_-_" and "+/+/" both stand for 62, 63, 62, 63 and hence the same three
    // bytes, but each decoder refuses the other's alphabet.
    const Case cases[] = {
        {"whole groups", "QUJD", true, "ABC", true, "ABC"},
        {"two-symbol remainder bare", "QUI", true, "AB", false, ""},
        {"one byte with one pad", "QQ=", true, "A", false, ""},
        {"one byte with two pads", "QQ==", false, "", true, "A"},
        {"two bytes with one pad", "QUI=", true, "AB", true, "AB"},
        {"blanks anywhere", " QU\tJD\r\n", true, "ABC", true, "ABC"},
        {"blanks between the pads", "QQ= =", false, "", true, "A"},
        {"data after padding", "QQ==QUJD", false, "", false, ""},
        {"single leftover symbol", "QUJDR", false, "", false, ""},
        {"padding first", "=QUJD", false, "", false, ""},
        {"url alphabet", "-_-_", true, "\xfb\xff\xbf", false, ""},
        {"standard alphabet", "+/+/", false, "", true, "\xfb\xff\xbf"},
        {"byte above ASCII", "QU\xc3\xa9", false, "", false, ""},
        {"empty", "", true, "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This decoder has no success flag, so a refused text shows as an empty string.
        EXPECT_EQ(DecodeBase64Url(c.text), c.urlOk ? c.url : std::string());
        // The old content proves that the output is replaced on success and emptied on failure.
        std::string decoded = "stale";
        EXPECT_EQ(VexaInstaller::Base64Decode(c.text, decoded), c.strictOk);
        EXPECT_EQ(decoded, c.strictOk ? c.strict : std::string());
    }
}

TEST(InjectedDataParse, PiecesGiveTheFields)
{
    const std::string address = Encode("https://cloud.example.invalid/");
    // Every entry of `fields` must be present with that value, and every key in `missing` must be
    // absent and make GetField throw. Fields named in neither list are not checked.
    struct Case {
        const char* name;
        std::string payload;
        std::vector<std::pair<std::string, std::string>> fields;
        std::vector<std::string> missing;
    };
    // The cases separate what skips a piece from what ends the parsing. A pair without a name or
    // without '=' is passed over and the next one still counts; an empty or undecodable piece
    // stops everything after it. In the double padding case "YT0=" decodes to "a=" and is kept,
    // while "YQ==" is refused, so brand_id is never reached.
    const Case cases[] = {
        {"address and brand", address + "~" + Encode("brand_id=42"),
         {{"registration_address", "https://cloud.example.invalid/"}, {"brand_id", "42"}}, {}},
        {"address only", address, {{"registration_address", "https://cloud.example.invalid/"}}, {"brand_id"}},
        {"pair without equals is skipped", address + "~" + Encode("noequals") + "~" + Encode("brand_id=7"),
         {{"brand_id", "7"}}, {}},
        {"pair starting with equals is skipped", address + "~" + Encode("=x") + "~" + Encode("a=b=c"),
         {{"a", "b=c"}}, {""}},
        {"empty value is kept", address + "~" + Encode("k="), {{"k", ""}}, {}},
        {"two tildes end the parsing", address + "~~" + Encode("brand_id=1"), {}, {"brand_id"}},
        {"invalid piece ends the parsing", address + "~" + Encode("a=1") + "~*~" + Encode("brand_id=1"),
         {{"a", "1"}}, {"brand_id"}},
        {"double padding is invalid here", address + "~" + "YT0=" + "~" + "YQ==" + "~" + Encode("brand_id=1"),
         {{"a", ""}}, {"brand_id"}},
        {"later address replaces the first", address + "~" + Encode("registration_address=https://other/"),
         {{"registration_address", "https://other/"}}, {}},
        {"invalid first piece, pairs still read", "*~" + Encode("brand_id=5"), {{"brand_id", "5"}},
         {"registration_address"}},
        {"nothing", "", {}, {"registration_address", "brand_id"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InjectedData data(c.payload);
        for (const auto& [key, value] : c.fields) {
            // ASSERT, because GetField would throw for an absent field and hide which key was
            // wrong.
            ASSERT_TRUE(data.HasField(key)) << key;
            EXPECT_EQ(data.GetField(key), value);
        }
        for (const std::string& key : c.missing) {
            EXPECT_FALSE(data.HasField(key)) << key;
            try {
                data.GetField(key);
                // Reached only when GetField returned without throwing.
                ADD_FAILURE() << "no error for " << key;
            } catch (const Common::Error& error) {
                EXPECT_EQ(error.GetCode(), VexaInstaller::ErrorCode::Internal);
            }
        }
    }
}

// Stores the lowest byte first, as PE files do, whatever the host's byte order. The four bytes
// must already exist in the vector.
void Put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get32(const std::vector<uint8_t>& bytes, size_t offset)
{
    // Starts at the highest byte, so each shift makes room for the next lower one.
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | bytes[offset + i];
    return value;
}

// Writes a block into the certificate table of an executable signed once, as
// the hand-out service does: padding, payload and trailer at the end of the
// last entry; the entry and the directory grow with it.
std::vector<uint8_t> Inject(std::vector<uint8_t> image, const std::string& payload, uint32_t magic,
                            int64_t lengthOverride = -1)
{
    // The file offset of the PE header is stored at 0x3C.
    const uint32_t peOffset = Get32(image, 0x3C);
    // The optional header begins 24 bytes on, after the 4-byte signature and the 20-byte file
    // header. Its magic 0x020B, low byte first, marks the 64-bit layout.
    const bool pe32Plus = image[peOffset + 24] == 0x0B && image[peOffset + 25] == 0x02;
    // The data directories start 112 bytes into the 64-bit optional header and 96 into the 32-bit
    // one. The certificate table is entry 4 of 8 bytes each, so a 64-bit image has it at peOffset
    // + 168.
    const size_t securityDirectory = peOffset + 24 + (pe32Plus ? 112 : 96) + 4 * 8;
    // Unlike the other directories, this one holds a plain file offset, so it can index the image
    // directly.
    const uint32_t tableOffset = Get32(image, securityDirectory);
    // Certificate entries are aligned to 8 bytes. The zeros go before the payload, so that payload
    // and trailer stay adjacent at the very end: a table of 1000 bytes and a payload of 52 make
    // 1060 with the trailer, so 4 zeros bring it to 1064.
    while ((image.size() + payload.size() + 8 - tableOffset) % 8 != 0)
        image.push_back(0);
    image.insert(image.end(), payload.begin(), payload.end());
    const size_t trailer = image.size();
    image.resize(trailer + 8);
    Put32(image, trailer, magic);
    // A negative override means the true length; 0 is a real override, used for the zero length
    // case.
    Put32(image, trailer + 4,
          lengthOverride >= 0 ? static_cast<uint32_t>(lengthOverride) : static_cast<uint32_t>(payload.size()));
    // With a single entry that reaches the end of the file, the entry's own length and the
    // directory's size are the same number, and both must be updated.
    const uint32_t entryLength = static_cast<uint32_t>(image.size() - tableOffset);
    Put32(image, tableOffset, entryLength);
    Put32(image, securityDirectory + 4, entryLength);
    return image;
}

class InjectedDataOfFile : public testsupport::MachineTest {};

TEST_F(InjectedDataOfFile, BlockOfASignedExecutable)
{
    const auto& kit = winsim::test::SigningKit::Get("Injected Data Test Maker");
    std::filesystem::create_directories(machine_.Path("drive_c"));
    const std::string plain = machine_.Path("drive_c/plain.exe");
    if (!kit.BuildExecutable(plain))
        GTEST_SKIP() << "x86_64-w64-mingw32-gcc is not installed";
    const std::string signedPath = machine_.Path("drive_c/signed.exe");
    kit.Sign(kit.Maker(), plain, signedPath);
    const std::vector<uint8_t> image = winsim::test::ReadBytes(signedPath);
    const std::string payload = Encode("https://cloud.example.invalid/") + "~" + Encode("brand_id=42");

    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        std::string expected;
    };
    // Inject takes the image by value, so each case starts from the same signed bytes. Apart from
    // the first, the cases each spoil one thing, and the reader must answer with an empty string,
    // not an error. The last two have no block at all.
    const Case cases[] = {
        {"valid block", Inject(image, payload, 0x564B), payload},
        {"placeholder", Inject(image, "incipiens" + std::string(40, 'x'), 0x564B), ""},
        {"length past the file", Inject(image, payload, 0x564B, 0x7FFFFFF0), ""},
        {"zero length", Inject(image, payload, 0x564B, 0), ""},
        {"bad magic", Inject(image, payload, 0x564C), ""},
        {"signed without block", image, ""},
        {"unsigned", winsim::test::ReadBytes(plain), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::test::WriteBytes(machine_.Path("drive_c/case.exe"), c.image);
        // Compares the raw payload, still encoded; decoding is checked further down.
        EXPECT_EQ(VexaInstaller::ReadInjectedDataOfFile(machine_.DrivePathW("case.exe")), c.expected);
    }
    // A valid block really is a signed file still: the fields come through.
    winsim::test::WriteBytes(machine_.Path("drive_c/case.exe"), cases[0].image);
    const InjectedData data(VexaInstaller::ReadInjectedDataOfFile(machine_.DrivePathW("case.exe")));
    EXPECT_EQ(data.GetField("brand_id"), "42");
    // A file that does not exist gives an empty string too.
    EXPECT_EQ(VexaInstaller::ReadInjectedDataOfFile(machine_.DrivePathW("nowhere.exe")), "");
}

TEST_F(InjectedDataOfFile, TheReleaseStepsBlockReachesTheFieldsAndKeepsTheSignature)
{
    const auto& kit = winsim::test::SigningKit::Get("Injected Data Test Maker");
    std::filesystem::create_directories(machine_.Path("drive_c"));
    const std::string plain = machine_.Path("drive_c/plain.exe");
    if (!kit.BuildExecutable(plain))
        GTEST_SKIP() << "x86_64-w64-mingw32-gcc is not installed";
    const std::string program = machine_.Path("drive_c/setup.exe");
    kit.Sign(kit.Maker(), plain, program);
    // The script has to change the program in place, since the same path is read back below.
    winsim::test::Run("python3 '" + winsim::test::ToolPath(std::string(RELEASE_TOOLS) + "/inject_block.py") + "' '" +
                      winsim::test::ToolPath(program) + "' 'https://cloud.example.invalid/' 42");

    const InjectedData data(VexaInstaller::ReadInjectedDataOfFile(machine_.DrivePathW("setup.exe")));
    EXPECT_EQ(data.GetField("registration_address"), "https://cloud.example.invalid/");
    EXPECT_EQ(data.GetField("brand_id"), "42");
    // The signing tool still verifies the program it signed ...
    winsim::test::Run("osslsigncode verify -CAfile '" + winsim::test::ToolPath(kit.Folder() + "/root.pem") +
                      "' -in '" + winsim::test::ToolPath(program) + "' >/dev/null");
#ifndef _WIN32
    // ... and so does the stand-in's Authenticode, the maker's name included.
    testsupport::ScopedStoreCertificate root("ROOT", "kit-root", kit.TrustedRootPem());
    // The kit's root must be in the store before the trust check, and it stays there while `root`
    // lives.
    ASSERT_TRUE(root.Added());
    EnterpriseInstaller::Detail::ResetFileTrustDecision();
    // Nothing is returned to compare: the check passes by returning, and an exception fails the
    // test.
    EnterpriseInstaller::CheckFileSignature(machine_.DrivePathW("setup.exe"),
                                            EnterpriseInstaller::kCheckFileTrust |
                                                EnterpriseInstaller::kCheckFilePublisher,
                                            L"Injected Data Test Maker");
#endif
}

TEST_F(InjectedDataOfFile, ProgramWithoutBlockHasNoFields)
{
    // The test program itself carries no block.
    const InjectedData data;
    // The default constructor reads the running executable; without a block the fields are absent,
    // not present and empty.
    EXPECT_FALSE(data.HasField("registration_address"));
    EXPECT_FALSE(data.HasField("brand_id"));
}

}  // namespace
