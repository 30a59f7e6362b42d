// The version resources of real PE images made by the build (see
// testsupport's version probes), read as Windows reads them. The Windows
// build runs the same tests against the system's version.dll.
#include <windows.h>
#include <winver.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/host_path.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

namespace {

// The build passes the probe folder in as VERSION_PROBES. The plain path suits the standard
// streams, and ProbePath turns the same path into the wide form that the Windows calls take.
std::string Probe(const std::string& name)
{
    return std::string(VERSION_PROBES) + "/" + name;
}

std::wstring ProbePath(const std::string& name)
{
    return testsupport::HostPathW(Probe(name));
}

// The whole version information of a file, as the callers read it.
std::vector<DWORD> ReadInfo(const std::wstring& path)
{
    // Starts at a nonzero value so that the check for 0 below proves that the call wrote the
    // handle.
    DWORD handle = 7;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &handle);
    // EXPECT and not ASSERT, because a fatal assertion cannot stand in a function that returns a
    // value. After a failure the block still has one element, so the test goes on with valid
    // memory.
    EXPECT_NE(size, 0u) << "error " << ::GetLastError();
    EXPECT_EQ(handle, 0u);
    // DWORDs keep the block aligned as the values inside it need.
    std::vector<DWORD> block((size + 3) / 4 + 1);
    // The size is passed in bytes while the block is counted in DWORDs. A size of 401 gives (401 +
    // 3) / 4 + 1 = 102 DWORDs, or 408 bytes, which covers it.
    EXPECT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) << "error " << ::GetLastError();
    return block;
}

bool Query(const std::vector<DWORD>& block, const wchar_t* subBlock, void*& value, UINT& length)
{
    // Both outputs are cleared first, so a result left from an earlier query cannot pass for a new
    // one. On success the value points into the block, which must therefore outlive it.
    value = nullptr;
    length = 0;
    return ::VerQueryValueW(block.data(), subBlock, &value, &length) != FALSE;
}

struct VersionCase {
    const char* name;
    const char* file;
    // Major version in the high word, minor in the low one; fileLs holds build and revision the
    // same way. Build 10240 is 0x2800, so 10.0.10240.0 becomes 0x000A0000 and 0x28000000.
    DWORD fileMs;
    DWORD fileLs;
};

// The cases sit around the boundary at build 10240. 10239.65535 is 0x27FFFFFF, exactly one below
// 0x28000000, and 6.3 carries the largest low half, so that mixing up the halves would show. The
// last case reads the same version from a 32-bit image.
const VersionCase kVersions[] = {
    {"Build10240", "version_10_0_10240_0.dll", 0x000A0000, 0x28000000},
    {"JustBefore", "version_10_0_10239_65535.dll", 0x000A0000, 0x27FFFFFF},
    {"Revision1", "version_10_0_10240_1.dll", 0x000A0000, 0x28000001},
    {"Minor1", "version_10_1_0_0.dll", 0x000A0001, 0x00000000},
    {"OlderMajor", "version_6_3_65535_65535.dll", 0x00060003, 0xFFFFFFFF},
    {"Image32", "version_10_0_10240_0_pe32.dll", 0x000A0000, 0x28000000},
};

class FixedFileInfo : public testsupport::MachineTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(FixedFileInfo, RootBlockIsTheFixedInformation)
{
    const auto block = ReadInfo(ProbePath(GetParam().file));
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(Query(block, L"\\", value, length));
    // The size of VS_FIXEDFILEINFO: 13 DWORDs of 4 bytes.
    ASSERT_EQ(length, 52u);
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, value, sizeof info);
    EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(info.dwFileVersionMS, GetParam().fileMs);
    EXPECT_EQ(info.dwFileVersionLS, GetParam().fileLs);
    EXPECT_EQ(info.dwProductVersionMS, 0x00070001u);
    EXPECT_EQ(info.dwProductVersionLS, 0x00000003u);
    EXPECT_EQ(info.dwFileOS, 0x40004u);
    EXPECT_EQ(info.dwFileType, 2u);
    // An empty path is the root too.
    void* again = nullptr;
    ASSERT_TRUE(Query(block, L"", again, length));
    EXPECT_EQ(again, value);
}

// The case name becomes the end of the test's name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(All, FixedFileInfo, ::testing::ValuesIn(kVersions),
                         [](const auto& info) { return std::string(info.param.name); });

struct StringCase {
    const char* name;
    const wchar_t* subBlock;
    const wchar_t* text;  // null: no such value
};

// The language keys are hexadecimal language and code page: 040904b0 is language 0x0409 with code
// page 0x04b0, which is 1200. Besides plain hits, the table covers case folding, a path without
// its leading separator, an empty text, and misses at the language level and at the name level.
const StringCase kStrings[] = {
    {"CompanyName", L"\\StringFileInfo\\040904b0\\CompanyName", L"Vexa test probes"},
    {"FileVersionText", L"\\StringFileInfo\\040904b0\\FileVersion", L"10.0.10240.0"},
    {"KeysWithoutCase", L"\\stringfileinfo\\040904B0\\COMPANYNAME", L"Vexa test probes"},
    {"NoLeadingSeparator", L"StringFileInfo\\040904b0\\FileDescription", L"Version probe"},
    {"OtherLanguage", L"\\StringFileInfo\\040704b0\\CompanyName", L"Vexa Pr\u00fcfmuster"},
    {"BeyondLatin1", L"\\StringFileInfo\\040704b0\\FileDescription", L"Versionsprobe \u20ac \u2713"},
    {"Empty", L"\\StringFileInfo\\040904b0\\Comments", L""},
    {"MissingName", L"\\StringFileInfo\\040904b0\\LegalCopyright", nullptr},
    {"MissingLanguage", L"\\StringFileInfo\\041904b0\\CompanyName", nullptr},
    {"NameInOtherLanguageOnly", L"\\StringFileInfo\\040704b0\\FileVersion", nullptr},
    {"KeyPrefixIsNoMatch", L"\\StringFileInfo\\040904b0\\Company", nullptr},
};

class StringValues : public testsupport::MachineTest, public ::testing::WithParamInterface<StringCase> {};

TEST_P(StringValues, AnswerTheResourcesTexts)
{
    const auto block = ReadInfo(ProbePath("version_10_0_10240_0.dll"));
    void* value = nullptr;
    UINT length = 0;
    const bool found = Query(block, GetParam().subBlock, value, length);
    if (GetParam().text == nullptr) {
        // For a missing value just the result counts; the test ends before value and length are
        // looked at.
        EXPECT_FALSE(found);
        return;
    }
    ASSERT_TRUE(found);
    // Holds for the empty text too: a value that is present but empty is found and has an address,
    // unlike a missing one.
    ASSERT_NE(value, nullptr);
    // The length counts characters with the terminator the resource holds.
    const std::wstring expected = GetParam().text;
    // "Vexa test probes" has 16 characters and must report 17; the empty text must report 1.
    EXPECT_EQ(length, expected.size() + 1);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(value)), expected);
}

INSTANTIATE_TEST_SUITE_P(All, StringValues, ::testing::ValuesIn(kStrings),
                         [](const auto& info) { return std::string(info.param.name); });

class VersionInfo : public testsupport::MachineTest {};

TEST_F(VersionInfo, TranslationIsTheLanguageAndCodePageArray)
{
    const auto block = ReadInfo(ProbePath("version_10_0_10240_0.dll"));
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(Query(block, L"\\VarFileInfo\\Translation", value, length));
    // Here the length counts bytes, unlike for texts: two pairs of two WORDs make 8.
    ASSERT_EQ(length, 8u);
    WORD pairs[4];
    std::memcpy(pairs, value, sizeof pairs);
    EXPECT_EQ(pairs[0], 0x0409);
    EXPECT_EQ(pairs[1], 1200);
    EXPECT_EQ(pairs[2], 0x0407);
    EXPECT_EQ(pairs[3], 1200);
    // One letter too many must miss, the counterpart of the KeyPrefixIsNoMatch case, where the
    // name asked for is too short.
    EXPECT_FALSE(Query(block, L"\\VarFileInfo\\Translations", value, length));
}

TEST_F(VersionInfo, TextsOfSeveralQueriesStayValid)
{
    const auto block = ReadInfo(ProbePath("version_10_0_10240_0.dll"));
    void* english = nullptr;
    void* german = nullptr;
    void* description = nullptr;
    UINT length = 0;
    // The three queries run before the first text is read. If the answers shared one buffer, the
    // later ones would overwrite the earlier and the comparisons below would fail.
    ASSERT_TRUE(Query(block, L"\\StringFileInfo\\040904b0\\CompanyName", english, length));
    ASSERT_TRUE(Query(block, L"\\StringFileInfo\\040704b0\\CompanyName", german, length));
    ASSERT_TRUE(Query(block, L"\\StringFileInfo\\040904b0\\FileDescription", description, length));
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(english)), L"Vexa test probes");
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(german)), L"Vexa Pr\u00fcfmuster");
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(description)), L"Version probe");
}

TEST_F(VersionInfo, FilesWithoutVersionInformation)
{
    testsupport::TempDir dir;
    {
        // The inner scopes close the streams, so the contents are on disk before the version calls
        // open the files.
        std::ofstream text(dir.File("notes.txt"), std::ios::binary);
        // The text begins with the two letters that open a real image, so a check of these alone
        // would take it for one.
        text << "MZ is not enough: this is a text file.\r\n";
    }
    {
        // A real image cut short inside its headers.
        std::ifstream in(Probe("version_10_0_10240_0.dll"), std::ios::binary);
        std::string head(200, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream cut(dir.File("cut.dll"), std::ios::binary);
        cut.write(head.data(), static_cast<std::streamsize>(head.size()));
    }
    // The paths are kept as std::wstring, so they stay alive while the loop passes their c_str()
    // on. A missing file and a missing folder must give different errors, whereas the files that
    // exist share one.
    const struct {
        const char* name;
        std::wstring path;
        DWORD error;
    } cases[] = {
        {"MissingFile", testsupport::HostPathW(dir.File("absent.dll")), ERROR_FILE_NOT_FOUND},
        {"MissingFolder", testsupport::HostPathW(dir.File("absent/x.dll")), ERROR_PATH_NOT_FOUND},
        {"NoResources", ProbePath("no_resources.dll"), ERROR_RESOURCE_DATA_NOT_FOUND},
        {"OtherResourcesOnly", ProbePath("data_only.dll"), ERROR_RESOURCE_DATA_NOT_FOUND},
        {"TextFile", testsupport::HostPathW(dir.File("notes.txt")), ERROR_RESOURCE_DATA_NOT_FOUND},
        {"CutImage", testsupport::HostPathW(dir.File("cut.dll")), ERROR_RESOURCE_DATA_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::SetLastError(0);
        DWORD handle = 7;
        EXPECT_EQ(::GetFileVersionInfoSizeW(c.path.c_str(), &handle), 0u);
        EXPECT_EQ(::GetLastError(), c.error);
        // 256 DWORDs are the 1024 bytes announced below, so the failure cannot come from a buffer
        // that is too small. The last error is cleared before both calls, so each has to set it
        // itself.
        std::vector<DWORD> block(256);
        ::SetLastError(0);
        EXPECT_FALSE(::GetFileVersionInfoW(c.path.c_str(), 0, 1024, block.data()));
        EXPECT_EQ(::GetLastError(), c.error);
    }
}

TEST_F(VersionInfo, AShortBufferKeepsWhatFits)
{
    SKIP_ON_REAL_WINDOWS("how much of a cut block Windows still answers is not documented");
    const std::wstring path = ProbePath("version_10_0_10240_0.dll");
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), nullptr);
    // The whole block must be clearly longer than the 300 bytes offered below, or nothing would be
    // cut.
    ASSERT_GT(size, 400u);
    // Room for the root and its fixed information only.
    const DWORD length = 3 * 100;
    // The fill pattern marks bytes that the call did not touch. The vector spans the full size, so
    // the loop below can inspect bytes 300 to size - 1 without leaving it.
    std::vector<DWORD> block(size / 4 + 1, 0xCCCCCCCCu);
    ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, length, block.data()));
    const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());
    for (DWORD i = length; i < size; ++i)
        ASSERT_EQ(bytes[i], 0xCC) << "written beyond the buffer at " << i;
    void* value = nullptr;
    UINT valueLength = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", &value, &valueLength));
    EXPECT_EQ(valueLength, 52u);
    // What lies past the cut must be reported as missing; the lookup must not take the fill bytes
    // for a node.
    EXPECT_FALSE(::VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\CompanyName", &value, &valueLength));
    EXPECT_FALSE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &valueLength));
}

}  // namespace
