/*
 * Checks the path functions against literal strings, with no files involved. The functions that
 * take one path and return one string share a table and a single parameterised test body;
 * AppendPath, JoinWithSeparator and GuidToWideString have other signatures and get tests of their
 * own.
 */
#include "domain/path_functions.h"

#include <gtest/gtest.h>

#include "foundation/guid.h"

namespace {

using namespace EnterpriseInstaller;

// One row of the table. The function pointer lets GetParentPath, GetFileName and GetFileExtension
// run through the same test.
struct PathCase {
    const char* name;
    std::wstring (*function)(const std::wstring&);
    const wchar_t* path;
    const wchar_t* expected;
};

// To cover another edge case, add a row; the suite below picks it up from the array.
const PathCase kPathCases[] = {
    {"ParentForwardSlashes", GetParentPath, L"C:/dir/file.msi", L"C:\\dir"},
    {"ParentTrailingSeparator", GetParentPath, L"C:\\dir\\", L"C:\\dir"},
    {"ParentNoSeparator", GetParentPath, L"file.msi", L""},
    {"ParentOnlyLeadingSeparator", GetParentPath, L"\\file.msi", L""},
    {"ParentUnc", GetParentPath, L"\\\\server\\share\\a.msi", L"\\\\server\\share"},
    {"ParentEmpty", GetParentPath, L"", L""},
    {"NameTrailingSeparators", GetFileName, L"C:\\dir\\sub\\\\", L"sub"},
    {"NamePlain", GetFileName, L"file.msi", L"file.msi"},
    {"NameForwardSlashes", GetFileName, L"C:/dir/file.msi", L"file.msi"},
    {"NameOnlySeparator", GetFileName, L"\\", L""},
    {"NameEmpty", GetFileName, L"", L""},
    {"ExtensionCaseKept", GetFileExtension, L"setup.MSI", L"MSI"},
    {"ExtensionLastDot", GetFileExtension, L"archive.tar.gz", L"gz"},
    {"ExtensionEndsInDot", GetFileExtension, L"name.", L""},
    {"ExtensionNoDot", GetFileExtension, L"name", L""},
    // A dot in a folder name is no extension of the file.
    {"ExtensionDotInFolderOnly", GetFileExtension, L"dir.old\\file", L""},
    {"ExtensionDotInFolderForwardSlash", GetFileExtension, L"dir.old/file", L""},
    {"ExtensionAfterFolderWithDot", GetFileExtension, L"C:\\dir.old\\file.msi", L"msi"},
    {"ExtensionHiddenFile", GetFileExtension, L"C:\\dir\\.config", L"config"},
};

class PathFunctions : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathFunctions, Answer)
{
    // The left side is a std::wstring, so this compares the text and not the pointers.
    EXPECT_EQ(GetParam().function(GetParam().path), GetParam().expected);
}

// The row's name becomes part of the test's name, so GoogleTest needs it to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(All, PathFunctions, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AppendPath, NeverDoublesASeparator)
{
    EXPECT_EQ(AppendPath(L"C:\\Logs", L"a.log"), L"C:\\Logs\\a.log");
    // A separator already at the end is kept as it is, a forward slash included, and an empty part
    // on either side adds none.
    EXPECT_EQ(AppendPath(L"C:\\Logs\\", L"a.log"), L"C:\\Logs\\a.log");
    EXPECT_EQ(AppendPath(L"C:/Logs/", L"a.log"), L"C:/Logs/a.log");
    EXPECT_EQ(AppendPath(L"", L"a.log"), L"a.log");
    EXPECT_EQ(AppendPath(L"C:\\Logs", L""), L"C:\\Logs");
}

TEST(JoinWithSeparator, KeepsEmptyItems)
{
    const std::vector<std::wstring> none, one{L"a"}, three{L"a", L"", L"b"};
    EXPECT_EQ(JoinWithSeparator(none.begin(), none.end(), L'\\'), L"");
    EXPECT_EQ(JoinWithSeparator(one.begin(), one.end(), L'\\'), L"a");
    // Three items always give two separators, even when the middle one is empty; GetParentPath
    // needs this for UNC paths.
    EXPECT_EQ(JoinWithSeparator(three.begin(), three.end(), L'\\'), L"a\\\\b");
}

TEST(GuidToWideString, UpperCaseGroupsWithoutBraces)
{
    // 0xABC is padded to eight digits, and the eight trailing bytes are split two and six: "0001"
    // and "0203040506FF".
    const GUID guid = {0xABC, 1, 0x2F, {0, 1, 2, 3, 4, 5, 6, 0xFF}};
    EXPECT_EQ(GuidToWideString(guid), L"00000ABC-0001-002F-0001-0203040506FF");
    EXPECT_EQ(GuidToWideString(GUID{}), L"00000000-0000-0000-0000-000000000000");
}

}  // namespace
