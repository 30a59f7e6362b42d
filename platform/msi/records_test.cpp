/*
 * Exercises the record calls of the Windows Installer API on records held in memory, with no
 * database or installation session behind them. Each test builds its own record, fills fields by
 * number and reads them back as text, integer, formatted text or stream, checking both the
 * returned code and the size written back. Sizes follow one pattern throughout: the caller passes
 * the room it has and gets back the length without the terminator. Steps within a test build on
 * each other, since later checks use the fields, sizes and stream position left by earlier ones.
 */
#include <gtest/gtest.h>

#include <msiquery.h>

#include "msi/msi_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/host_path.h"

namespace {

using msitest::Handle;
using msitest::RecordText;

TEST(MsiRecord, TextFieldsFollowTheBufferProtocol)
{
    Handle record(MsiCreateRecord(2));
    ASSERT_NE(record.Get(), 0u);
    EXPECT_EQ(MsiRecordGetFieldCount(record.Get()), 2u);
    ASSERT_EQ(MsiRecordSetStringW(record.Get(), 1, L"abcdef"), static_cast<UINT>(ERROR_SUCCESS));

    // A null buffer only asks for the length: the call succeeds and reports 6 for "abcdef", the
    // terminator not counted.
    DWORD size = 0;
    EXPECT_EQ(MsiRecordGetStringW(record.Get(), 1, nullptr, &size), static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_EQ(size, 6u);
    wchar_t small[4] = {L'x', L'x', L'x', L'x'};
    // The size passed in counts the terminator, so room for 4 yields "abc" and a null, while the
    // size still comes back as the full 6.
    size = 4;
    EXPECT_EQ(MsiRecordGetStringW(record.Get(), 1, small, &size), static_cast<UINT>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::wstring(small), L"abc");
    // Seven is the smallest room that succeeds: six characters and the terminator.
    wchar_t exact[7];
    size = 7;
    EXPECT_EQ(MsiRecordGetStringW(record.Get(), 1, exact, &size), static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::wstring(exact), L"abcdef");
    EXPECT_EQ(MsiRecordDataSize(record.Get(), 1), 6u);
    EXPECT_EQ(MsiRecordSetStringW(record.Get(), 3, L"x"), static_cast<UINT>(ERROR_INVALID_PARAMETER));
}

TEST(MsiRecord, NullAndIntegerRules)
{
    Handle record(MsiCreateRecord(4));
    MsiRecordSetStringW(record.Get(), 1, L"");  // the empty text is null
    MsiRecordSetStringW(record.Get(), 2, L"42");
    // Text converts to an integer only as a whole, so "4x" reads as null and not as 4.
    MsiRecordSetStringW(record.Get(), 3, L"4x");
    MsiRecordSetInteger(record.Get(), 4, -7);

    EXPECT_TRUE(MsiRecordIsNull(record.Get(), 1));
    EXPECT_TRUE(MsiRecordIsNull(record.Get(), 9));  // beyond the count
    EXPECT_FALSE(MsiRecordIsNull(record.Get(), 4));
    EXPECT_EQ(MsiRecordGetInteger(record.Get(), 1), MSI_NULL_INTEGER);
    EXPECT_EQ(MsiRecordGetInteger(record.Get(), 2), 42);
    EXPECT_EQ(MsiRecordGetInteger(record.Get(), 3), MSI_NULL_INTEGER);
    EXPECT_EQ(MsiRecordGetInteger(record.Get(), 4), -7);
    EXPECT_EQ(RecordText(record.Get(), 4), L"-7");
    EXPECT_EQ(MsiRecordDataSize(record.Get(), 4), sizeof(int));
    EXPECT_EQ(MsiRecordDataSize(record.Get(), 1), 0u);
    // The null integer is a marker rather than a number: storing it empties the field.
    MsiRecordSetInteger(record.Get(), 4, MSI_NULL_INTEGER);
    EXPECT_TRUE(MsiRecordIsNull(record.Get(), 4));
}

TEST(MsiRecord, FormatsItsTemplateOrItsFields)
{
    Handle record(MsiCreateRecord(2));
    MsiRecordSetStringW(record.Get(), 1, L"one");
    MsiRecordSetInteger(record.Get(), 2, 2);

    // Without a template in field 0, every field is listed as "number: value ". The first call
    // learns the length, 12 here, and the second passes 13 to leave room for the terminator.
    DWORD size = 0;
    wchar_t empty[1] = {L'\0'};
    EXPECT_EQ(MsiFormatRecordW(0, record.Get(), empty, &size), static_cast<UINT>(ERROR_MORE_DATA));
    std::wstring text(size + 1, L'\0');
    ++size;
    ASSERT_EQ(MsiFormatRecordW(0, record.Get(), text.data(), &size), static_cast<UINT>(ERROR_SUCCESS));
    text.resize(size);
    EXPECT_EQ(text, L"1: one 2: 2 ");

    // Field 0 is the template. The escapes [\[] and [\]] yield plain brackets, while the unknown
    // name and field 3, beyond the count of 2, yield nothing, so just the space before them
    // remains.
    MsiRecordSetStringW(record.Get(), 0, L"[1] and [2], [\\[]x[\\]] [Missing][3]");
    wchar_t buffer[64];
    size = 64;
    ASSERT_EQ(MsiFormatRecordW(0, record.Get(), buffer, &size), static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_EQ(std::wstring(buffer), L"one and 2, [x] ");
}

TEST(MsiRecord, StreamsComeFromFilesAndReadInPieces)
{
    testsupport::TempDir dir;
    {
        // The inner scope closes the file, so that its ten bytes are on disk before the record
        // opens it.
        std::ofstream out(dir.File("data.bin"), std::ios::binary);
        out << "0123456789";
    }
    Handle record(MsiCreateRecord(1));
    const std::wstring path = testsupport::HostPathW(dir.File("data.bin"));
    char buffer[8];
    DWORD size = sizeof buffer;
    EXPECT_EQ(MsiRecordReadStream(record.Get(), 1, buffer, &size), static_cast<UINT>(ERROR_INVALID_DATATYPE));
    EXPECT_EQ(MsiRecordSetStreamW(record.Get(), 1, testsupport::HostPathW(dir.File("missing.bin")).c_str()),
              static_cast<UINT>(ERROR_BAD_PATHNAME));
    ASSERT_EQ(MsiRecordSetStreamW(record.Get(), 1, path.c_str()), static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_EQ(MsiRecordDataSize(record.Get(), 1), 10u);

    std::string read;
    // Ten bytes read four at a time arrive as 4, 4 and 2; the end is a successful read of size 0,
    // not an error.
    for (;;) {
        size = 4;
        ASSERT_EQ(MsiRecordReadStream(record.Get(), 1, buffer, &size), static_cast<UINT>(ERROR_SUCCESS));
        if (size == 0)
            break;
        read.append(buffer, size);
    }
    EXPECT_EQ(read, "0123456789");
    ASSERT_EQ(MsiRecordSetStreamW(record.Get(), 1, nullptr), static_cast<UINT>(ERROR_SUCCESS));  // rewind
    size = 0;
    EXPECT_EQ(MsiRecordReadStream(record.Get(), 1, nullptr, &size), static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_EQ(size, 10u);
    DWORD textSize = 0;
    EXPECT_EQ(MsiRecordGetStringW(record.Get(), 1, nullptr, &textSize), static_cast<UINT>(ERROR_INVALID_DATATYPE));
}

TEST(MsiRecord, HandlesAreCheckedAndClosedOnce)
{
    const MSIHANDLE record = MsiCreateRecord(1);
    ASSERT_NE(record, 0u);
    EXPECT_EQ(MsiCloseHandle(record), static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_EQ(MsiCloseHandle(record), static_cast<UINT>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(MsiCloseHandle(0), static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_EQ(MsiRecordSetStringW(record, 1, L"x"), static_cast<UINT>(ERROR_INVALID_HANDLE));
    // This call has no way to return an error code, so a closed handle reads as the null integer.
    EXPECT_EQ(MsiRecordGetInteger(record, 1), MSI_NULL_INTEGER);
    EXPECT_EQ(MsiCreateRecord(70000), 0u);
}

}  // namespace
