/*
 * Tests the FindFirstFileW family against a real folder tree that the fixture builds for each
 * test. SetUp fills C:\list with a few small files and a subfolder, and List runs a whole search
 * and returns its names together with the error that ended it. A table of patterns drives the bulk
 * of the name matching through List, with the order of names as part of what is compared. Tests
 * that need the find data or a failure code call the API directly.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

class FindFiles : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        fs::create_directories(Drive("list/sub"));
        // Created out of listing order, so the expected order must come from the search itself.
        for (const char* name : {"a.txt", "b.TXT", "abc", "file1.txt", "file.txt", "x.txt.bak", "Readme"})
            Write("list/" + std::string(name), "12345");
    }
    std::string Drive(const std::string& relative) const { return machine_.Path("drive_c/" + relative); }
    void Write(const std::string& relative, const std::string& bytes) const
    {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the caller goes on.
        std::ofstream(Drive(relative), std::ios::binary) << bytes;
    }

    // Every name the search lists, in order; the error that ended it.
    static std::vector<std::string> List(const std::wstring& pattern, DWORD& error)
    {
        std::vector<std::string> names;
        WIN32_FIND_DATAW data;
        HANDLE find = ::FindFirstFileW(pattern.c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) {
            error = ::GetLastError();
            return names;
        }
        do {
            // Narrows each wide character to one char, which keeps ASCII names intact; the
            // accented name is therefore checked on cFileName directly.
            names.emplace_back(data.cFileName, data.cFileName + std::wcslen(data.cFileName));
        } while (::FindNextFileW(find, &data));
        // Read before FindClose, which could change the last error.
        error = ::GetLastError();
        EXPECT_TRUE(::FindClose(find));
        return names;
    }
};

struct PatternCase {
    const char* name;
    const wchar_t* pattern;
    std::vector<std::string> expected;  // empty: no match
};

// Expected names follow upper-case order: "file.txt" precedes "file1.txt" because '.' is below
// '1', and "sub" falls between "Readme" and "x.txt.bak".
const PatternCase kPatternCases[] = {
    {"Star", L"C:\\list\\*",
     {".", "..", "a.txt", "abc", "b.TXT", "file.txt", "file1.txt", "Readme", "sub", "x.txt.bak"}},
    {"StarDotStarIsEverything", L"C:\\list\\*.*",
     {".", "..", "a.txt", "abc", "b.TXT", "file.txt", "file1.txt", "Readme", "sub", "x.txt.bak"}},
    {"ExtensionIgnoresCaseAndStopsAtLastDot", L"C:\\LIST\\*.txt", {"a.txt", "b.TXT", "file.txt", "file1.txt"}},
    {"QuestionMarkMayMatchNothingBeforeDot", L"C:\\list\\file?.txt", {"file.txt", "file1.txt"}},
    {"StarDotMeansNoExtension", L"C:\\list\\*.", {".", "..", "abc", "Readme", "sub"}},
    {"ExactNameWithoutCase", L"C:\\list\\README", {"Readme"}},
    {"QuestionMarksInside", L"C:\\list\\?.t?t", {"a.txt", "b.TXT"}},
    {"StarInside", L"C:\\list\\f*1*", {"file1.txt"}},
    {"SingleQuestionMarkMatchesNoLongerName", L"C:\\list\\?", {}},
    {"NoMatch", L"C:\\list\\nothing*", {}},
};

class FindPatterns : public FindFiles, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(FindPatterns, ListsWhatWindowsLists)
{
    DWORD error = 0;
    const auto names = List(GetParam().pattern, error);
    EXPECT_EQ(names, GetParam().expected);
    // A pattern without matches fails in FindFirstFileW, while one with matches ends in
    // FindNextFileW, hence the two codes.
    EXPECT_EQ(error, GetParam().expected.empty() ? DWORD{ERROR_FILE_NOT_FOUND} : DWORD{ERROR_NO_MORE_FILES});
}

INSTANTIATE_TEST_SUITE_P(All, FindPatterns, ::testing::ValuesIn(kPatternCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FindFiles, DriveRootHasNoDotEntries)
{
    DWORD error = 0;
    const auto names = List(L"C:\\*", error);
    EXPECT_EQ(names, std::vector<std::string>{"list"});
}

TEST_F(FindFiles, MissingFolderAndBadNamesFail)
{
    WIN32_FIND_DATAW data;
    struct Case {
        const char* name;
        const wchar_t* pattern;
        DWORD error;
    } cases[] = {
        {"MissingFolder", L"C:\\missing\\*", ERROR_PATH_NOT_FOUND},
        {"FolderWithSeparator", L"C:\\list\\", ERROR_FILE_NOT_FOUND},
        {"Pipe", L"C:\\list\\a|b", ERROR_INVALID_NAME},
        {"WildcardInFolder", L"C:\\l*st\\a.txt", ERROR_INVALID_NAME},
    };
    // The last error is cleared for each case so that a code left by the one before cannot pass
    // for this one's.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::SetLastError(0);
        EXPECT_EQ(::FindFirstFileW(c.pattern, &data), INVALID_HANDLE_VALUE);
        EXPECT_EQ(::GetLastError(), c.error);
    }
    EXPECT_FALSE(::FindClose(INVALID_HANDLE_VALUE));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_INVALID_HANDLE});
}

TEST_F(FindFiles, ReportsSizesTimesAndAttributes)
{
    Write("list/big.bin", std::string(70000, 'x'));
    fs::last_write_time(Drive("list/big.bin"), fs::file_time_type::clock::now() - std::chrono::hours(48));
    // Filled by another call for the same file, so the write time is compared without fixing a
    // value in the test.
    WIN32_FILE_ATTRIBUTE_DATA expected;
    ASSERT_TRUE(::GetFileAttributesExW(L"C:\\list\\big.bin", GetFileExInfoStandard, &expected));

    WIN32_FIND_DATAW data;
    // Asks in another case than the stored one; cFileName must give the stored spelling.
    HANDLE find = ::FindFirstFileW(L"C:\\list\\BIG.bin", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::wstring(data.cFileName), L"big.bin");
    EXPECT_EQ(data.nFileSizeLow, 70000u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_EQ(data.dwFileAttributes, DWORD{FILE_ATTRIBUTE_ARCHIVE});
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, expected.ftLastWriteTime.dwLowDateTime);
    EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, expected.ftLastWriteTime.dwHighDateTime);
    EXPECT_EQ(data.dwReserved0, 0u);
    EXPECT_FALSE(::FindNextFileW(find, &data));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_NO_MORE_FILES});
    EXPECT_TRUE(::FindClose(find));
    EXPECT_FALSE(::FindClose(find));  // closed once only

    // Without a wildcard the pattern finds the folder itself, not its contents.
    find = ::FindFirstFileW(L"C:\\list\\sub", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, DWORD{FILE_ATTRIBUTE_DIRECTORY});
    ::FindClose(find);
}

TEST_F(FindFiles, LinksAreListedAsReparsePointsWithTheirTag)
{
    ASSERT_TRUE(::CreateSymbolicLinkW(L"C:\\list\\tofile", L"C:\\list\\abc", 0));
    ASSERT_TRUE(::CreateSymbolicLinkW(L"C:\\list\\todir", L"sub", SYMBOLIC_LINK_FLAG_DIRECTORY));
    WIN32_FIND_DATAW data;
    // Both links match; "todir" comes first since 'D' sorts below 'F'.
    HANDLE find = ::FindFirstFileW(L"C:\\list\\to*", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::wstring(data.cFileName), L"todir");
    EXPECT_EQ(data.dwFileAttributes, DWORD{FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY});
    EXPECT_EQ(data.dwReserved0, IO_REPARSE_TAG_SYMLINK);
    ASSERT_TRUE(::FindNextFileW(find, &data));
    EXPECT_EQ(std::wstring(data.cFileName), L"tofile");
    EXPECT_EQ(data.dwFileAttributes, DWORD{FILE_ATTRIBUTE_REPARSE_POINT});
    // The entry describes the link and not its target: "abc" holds 5 bytes, yet the size is 0.
    EXPECT_EQ(data.nFileSizeLow, 0u);
    ::FindClose(find);
}

TEST_F(FindFiles, AccentedNamesMatchWithoutCase)
{
    // The host name is UTF-8 with lower-case accented letters; the pattern below uses their
    // upper-case forms, so plain ASCII folding would not find it.
    Write("list/\xC3\xA9t\xC3\xA9.txt", "");
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW(L"C:\\list\\\u00C9T\u00C9*", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::wstring(data.cFileName), L"\u00e9t\u00e9.txt");
    EXPECT_FALSE(::FindNextFileW(find, &data));
    ::FindClose(find);
}

}  // namespace
