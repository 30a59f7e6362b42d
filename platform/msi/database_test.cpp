/*
 * Runs the MSI database functions against real package files and checks both the data and the
 * Windows result codes. Tests that only read open the prebuilt packages in place, while those that
 * write work on a copy in a temporary directory and reopen it to see what reached the file. The
 * usual path is open, prepare a view, execute it with an optional parameter record, then fetch
 * until the rows end. Handles sit in scoped holders, and the write tests use inner scopes to
 * finish with one database before opening the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <msidefs.h>
#include <msiquery.h>

#include "testsupport/host_path.h"
#include "msi/msi_test_util.h"
#include "testsupport/machine_fixture.h"

namespace {

using msitest::Handle;
using msitest::Package;
using msitest::RecordText;
using msitest::Wide;
using msitest::kOk;

// All rows of a query, each field as text.
std::vector<std::vector<std::wstring>> Rows(MSIHANDLE database, const wchar_t* sql, MSIHANDLE parameters = 0)
{
    // A failed open or execute is reported with its SQL text but does not stop the helper; the
    // fetch below then fails as well and ends the loop.
    std::vector<std::vector<std::wstring>> rows;
    Handle view;
    EXPECT_EQ(MsiDatabaseOpenViewW(database, sql, view.Out()), kOk) << sql;
    EXPECT_EQ(MsiViewExecute(view.Get(), parameters), kOk) << sql;
    for (;;) {
        Handle record;
        const UINT result = MsiViewFetch(view.Get(), record.Out());
        // Any result but success ends the loop, and only ERROR_NO_MORE_ITEMS passes, so a fetch
        // that breaks off halfway is not taken for the end of the rows.
        if (result != kOk) {
            EXPECT_EQ(result, static_cast<UINT>(ERROR_NO_MORE_ITEMS));
            break;
        }
        std::vector<std::wstring> row;
        // Record fields count from 1, while the row built here counts from 0: field 1 becomes
        // row[0].
        for (UINT i = 1; i <= MsiRecordGetFieldCount(record.Get()); ++i)
            row.push_back(RecordText(record.Get(), i));
        rows.push_back(row);
    }
    MsiViewClose(view.Get());
    return rows;
}

// Gives each test a temporary directory for the files it writes, so the packages it shares with
// other tests stay unchanged.
class MsiDatabase : public testsupport::MachineTest {
protected:
    // A writable copy of a test package.
    std::wstring Copy(const std::string& name)
    {
        const std::string target = dir_.File(name);
        std::filesystem::copy_file(Package(name), target, std::filesystem::copy_options::overwrite_existing);
        return testsupport::HostPathW(target);
    }
    testsupport::TempDir dir_;
};

// Goes through the refusals one by one: a missing file, a file that is no package, an unknown
// mode, a null out pointer and a handle that names no database.
TEST_F(MsiDatabase, OpeningReportsWindowsResults)
{
    Handle database;
    EXPECT_EQ(MsiOpenDatabaseW(testsupport::HostPathW(dir_.File("missing.msi")).c_str(), MSIDBOPEN_READONLY, database.Out()),
              static_cast<UINT>(ERROR_OPEN_FAILED));
    {
        // The inner scope closes the stream, so the text is in the file before the package is
        // opened. As a regular file it gets past the existence check and is turned down by libmsi
        // itself.
        std::ofstream out(dir_.File("damaged.msi"), std::ios::binary);
        out << "not a compound file";
    }
    EXPECT_EQ(MsiOpenDatabaseW(testsupport::HostPathW(dir_.File("damaged.msi")).c_str(), MSIDBOPEN_READONLY, database.Out()),
              static_cast<UINT>(ERROR_OPEN_FAILED));
    // The number 9 is no mode this code knows and is too small to be taken for a path, so the call
    // must refuse it without reading it as a string.
    EXPECT_EQ(MsiOpenDatabaseW(testsupport::HostPathW(Package("agent_v1.msi")).c_str(), reinterpret_cast<LPCWSTR>(9),
                               database.Out()),
              static_cast<UINT>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MsiOpenDatabaseW(testsupport::HostPathW(Package("agent_v1.msi")).c_str(), MSIDBOPEN_READONLY, nullptr),
              static_cast<UINT>(ERROR_INVALID_PARAMETER));
    // The query and the out pointer are valid here, which leaves the handle as the one reason to
    // fail.
    EXPECT_EQ(MsiDatabaseOpenViewW(12345, L"SELECT * FROM `Property`", database.Out()),
              static_cast<UINT>(ERROR_INVALID_HANDLE));
}

TEST_F(MsiDatabase, ReadsTheTablesOfAWixlPackage)
{
    Handle database;
    ASSERT_EQ(MsiOpenDatabaseW(testsupport::HostPathW(Package("agent_v1.msi")).c_str(), MSIDBOPEN_READONLY, database.Out()), kOk);

    // A record of one field supplies the single question mark of the query below; parameters are
    // matched by position, starting at field 1.
    Handle name(MsiCreateRecord(1));
    MsiRecordSetStringW(name.Get(), 1, L"ProductCode");
    auto rows = Rows(database.Get(), L"SELECT `Value` FROM `Property` WHERE `Property` = ?", name.Get());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], L"{1D7C8A51-6E0B-4C3E-9E44-1A0B2C3D4E01}");

    rows = Rows(database.Get(), L"SELECT `Feature`, `Feature_Parent`, `Title`, `Display` FROM `Feature`");
    ASSERT_EQ(rows.size(), 2u);
    // Display is an integer column, read here through the text helper, hence "2" as a string.
    EXPECT_EQ(rows[1], (std::vector<std::wstring>{L"Tools", L"Core", L"Tools", L"2"}));

    // The Upgrade rows of the MajorUpgrade, with their null versions.
    Handle view;
    ASSERT_EQ(MsiDatabaseOpenViewW(database.Get(), L"SELECT * FROM `Upgrade`", view.Out()), kOk);
    ASSERT_EQ(MsiViewExecute(view.Get(), 0), kOk);
    int rowsSeen = 0;
    for (;;) {
        Handle record;
        if (MsiViewFetch(view.Get(), record.Out()) != kOk)
            break;
        ++rowsSeen;
        EXPECT_EQ(RecordText(record.Get(), 1), L"{6B2E1F40-0A9D-4F7B-8C11-2D3E4F5A6B70}");
        // Each row has exactly one of the two version bounds: the two null flags must differ.
        EXPECT_NE(MsiRecordIsNull(record.Get(), 2), MsiRecordIsNull(record.Get(), 3));
        EXPECT_TRUE(MsiRecordIsNull(record.Get(), 4));
        // A null field shows itself in three ways: the null test, MSI_NULL_INTEGER when read as a
        // number, and empty text when read as a string.
        EXPECT_EQ(MsiRecordGetInteger(record.Get(), 4), MSI_NULL_INTEGER);
        EXPECT_EQ(RecordText(record.Get(), 4), L"");
        EXPECT_GT(MsiRecordGetInteger(record.Get(), 5), 0);
        EXPECT_EQ(MsiRecordDataSize(record.Get(), 5), sizeof(int));
    }
    // Guards the loop above, whose checks would all pass unseen if no row came back.
    EXPECT_EQ(rowsSeen, 2);
    Handle after;
    // Fetching again past the end repeats the same answer, since the view still counts as
    // executed. After the close below the same call fails instead, because the view is no longer
    // running.
    EXPECT_EQ(MsiViewFetch(view.Get(), after.Out()), static_cast<UINT>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(MsiViewClose(view.Get()), kOk);
    EXPECT_EQ(MsiViewFetch(view.Get(), after.Out()), static_cast<UINT>(ERROR_FUNCTION_FAILED));
}

TEST_F(MsiDatabase, BoundValuesMayHoldQuotes)
{
    Handle database;
    ASSERT_EQ(MsiOpenDatabaseW(testsupport::HostPathW(Package("agent_v2.msi")).c_str(), MSIDBOPEN_READONLY, database.Out()), kOk);
    Handle value(MsiCreateRecord(1));
    // The value holds both kinds of quote. Bound through the record it never becomes part of the
    // SQL text, so it needs no escaping.
    MsiRecordSetStringW(value.Get(), 1, L"it's \"quoted\"");
    const auto rows = Rows(database.Get(), L"SELECT `Property` FROM `Property` WHERE `Value` = ?", value.Get());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], L"AGENT_MODE");
}

TEST_F(MsiDatabase, ABadQueryLeavesAnErrorRecord)
{
    Handle database;
    ASSERT_EQ(MsiOpenDatabaseW(testsupport::HostPathW(Package("agent_v1.msi")).c_str(), MSIDBOPEN_READONLY, database.Out()), kOk);
    // Makes sure no record is left from before, so that the one found below must come from the
    // failing query.
    EXPECT_EQ(MsiGetLastErrorRecord(), 0u);
    Handle view;
    // The apostrophe in "it's" ends the literal early, and the rest of the text no longer parses.
    const wchar_t* sql = L"SELECT Value FROM Property WHERE Property = 'it's'";
    EXPECT_EQ(MsiDatabaseOpenViewW(database.Get(), sql, view.Out()), static_cast<UINT>(ERROR_BAD_QUERY_SYNTAX));
    Handle error(MsiGetLastErrorRecord());
    ASSERT_NE(error.Get(), 0u);
    EXPECT_EQ(MsiRecordGetInteger(error.Get(), 1), 2227);
    // The first call has no room, so it answers ERROR_MORE_DATA and sets size to the length
    // without the terminator. The second passes that length plus one as the capacity, and on
    // return size is again the bare length, to which the text is cut.
    DWORD size = 0;
    wchar_t empty[1] = {L'\0'};
    ASSERT_EQ(MsiFormatRecordW(0, error.Get(), empty, &size), static_cast<UINT>(ERROR_MORE_DATA));
    std::wstring text(size + 1, L'\0');
    ++size;
    ASSERT_EQ(MsiFormatRecordW(0, error.Get(), text.data(), &size), kOk);
    text.resize(size);
    EXPECT_EQ(text.rfind(L"1: 2227 2: ", 0), 0u) << text;
    // The SQL text is part of the record, so the formatted message must contain the query as it
    // was passed in.
    EXPECT_NE(text.find(sql), std::wstring::npos) << text;
    EXPECT_EQ(MsiGetLastErrorRecord(), 0u);  // fetching it cleared it
}

TEST_F(MsiDatabase, BinaryStreamsReadInPiecesToTheLastByte)
{
    Handle database;
    ASSERT_EQ(MsiOpenDatabaseW(testsupport::HostPathW(Package("agent_v1.msi")).c_str(), MSIDBOPEN_READONLY, database.Out()), kOk);
    Handle name(MsiCreateRecord(1));
    MsiRecordSetStringW(name.Get(), 1, L"Logo");
    Handle view;
    ASSERT_EQ(MsiDatabaseOpenViewW(database.Get(), L"SELECT `Data` FROM `Binary` WHERE `Name` = ?", view.Out()), kOk);
    ASSERT_EQ(MsiViewExecute(view.Get(), name.Get()), kOk);
    Handle record;
    ASSERT_EQ(MsiViewFetch(view.Get(), record.Out()), kOk);
    const std::string expected = msitest::FileBytes(std::string(MSI_TESTDATA) + "/logo.bin");
    // At 4096 bytes a read, 8192 bytes come as two full reads. Neither is short, so a third read
    // that returns 0 bytes is needed to see the end, which makes the count of three below.
    ASSERT_EQ(expected.size(), 8192u);  // an exact multiple of the reads below
    EXPECT_EQ(MsiRecordDataSize(record.Get(), 1), expected.size());
    std::string read;
    int reads = 0;
    for (;;) {
        char buffer[4096];
        DWORD size = sizeof buffer;
        ASSERT_EQ(MsiRecordReadStream(record.Get(), 1, buffer, &size), kOk);
        ++reads;
        read.append(buffer, size);
        if (size < sizeof buffer)
            break;
    }
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(read, expected);
}

TEST_F(MsiDatabase, ChangesLastOnlyWhenCommitted)
{
    const std::wstring path = Copy("plain.msi");
    // An ASSERT that fails in here returns from the lambda only; the test itself goes on to its
    // later checks.
    const auto insert = [&](MSIHANDLE database, const wchar_t* property, const wchar_t* value) {
        Handle record(MsiCreateRecord(2));
        MsiRecordSetStringW(record.Get(), 1, property);
        MsiRecordSetStringW(record.Get(), 2, value);
        Handle view;
        ASSERT_EQ(MsiDatabaseOpenViewW(database, L"INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)",
                                       view.Out()),
                  kOk);
        ASSERT_EQ(MsiViewExecute(view.Get(), record.Get()), kOk);
    };
    {
        // The handle leaves scope with no commit, so the LOST row must be missing when the file is
        // reopened.
        Handle database;
        ASSERT_EQ(MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_DIRECT, database.Out()), kOk);
        insert(database.Get(), L"LOST", L"never committed");
    }
    {
        Handle database;
        ASSERT_EQ(MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_TRANSACT, database.Out()), kOk);
        insert(database.Get(), L"KEPT", L"it's \"kept\"");
        ASSERT_EQ(MsiDatabaseCommit(database.Get()), kOk);
    }
    Handle database;
    ASSERT_EQ(MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, database.Out()), kOk);
    auto rows = Rows(database.Get(), L"SELECT `Property`, `Value` FROM `Property`");
    // Sorting frees the checks from the order in which rows come back. Three rows, KEPT, MODE and
    // ProductCode, mean that the package's own two survived and LOST did not.
    std::sort(rows.begin(), rows.end());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<std::wstring>{L"KEPT", L"it's \"kept\""}));
    EXPECT_EQ(rows[1][0], L"MODE");
    EXPECT_EQ(rows[2][0], L"ProductCode");
    // A read-only database commits nothing and says so quietly.
    EXPECT_EQ(MsiDatabaseCommit(database.Get()), kOk);
}

TEST_F(MsiDatabase, StreamsWrittenReadBackAfterCommit)
{
    const std::wstring path = Copy("plain.msi");
    // 5000 bytes is not a round buffer size, so a copy cut or padded to a block would differ.
    const std::string content(5000, '\x5a');
    {
        std::ofstream out(dir_.File("stream.bin"), std::ios::binary);
        out << content;
    }
    {
        Handle database;
        ASSERT_EQ(MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_DIRECT, database.Out()), kOk);
        Handle create;
        // The table must exist before the insert below can be prepared. Neither statement is a
        // select, so their views carry no column kinds.
        ASSERT_EQ(MsiDatabaseOpenViewW(database.Get(),
                                       L"CREATE TABLE `Binary` (`Name` CHAR(72) NOT NULL, `Data` OBJECT NOT NULL "
                                       L"PRIMARY KEY `Name`)",
                                       create.Out()),
                  kOk);
        ASSERT_EQ(MsiViewExecute(create.Get(), 0), kOk);
        Handle record(MsiCreateRecord(2));
        MsiRecordSetStringW(record.Get(), 1, L"Blob");
        // The record takes the stream's content from a file; executing the insert then passes it
        // on to libmsi.
        ASSERT_EQ(MsiRecordSetStreamW(record.Get(), 2, testsupport::HostPathW(dir_.File("stream.bin")).c_str()), kOk);
        Handle view;
        ASSERT_EQ(MsiDatabaseOpenViewW(database.Get(), L"INSERT INTO `Binary` (`Name`, `Data`) VALUES (?, ?)",
                                       view.Out()),
                  kOk);
        ASSERT_EQ(MsiViewExecute(view.Get(), record.Get()), kOk);
        ASSERT_EQ(MsiDatabaseCommit(database.Get()), kOk);
    }
    Handle database;
    ASSERT_EQ(MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, database.Out()), kOk);
    Handle view;
    ASSERT_EQ(MsiDatabaseOpenViewW(database.Get(), L"SELECT `Data` FROM `Binary`", view.Out()), kOk);
    ASSERT_EQ(MsiViewExecute(view.Get(), 0), kOk);
    Handle record;
    ASSERT_EQ(MsiViewFetch(view.Get(), record.Out()), kOk);
    // Ten bytes more than expected are asked for, so one read can take in the whole stream and any
    // surplus would show: size must come back as 5000, not 5010.
    std::string read(content.size() + 10, '\0');
    DWORD size = static_cast<DWORD>(read.size());
    ASSERT_EQ(MsiRecordReadStream(record.Get(), 1, read.data(), &size), kOk);
    read.resize(size);
    EXPECT_EQ(read, content);
}

TEST_F(MsiDatabase, SummaryInformationByPathAndByHandle)
{
    Handle byPath;
    ASSERT_EQ(MsiGetSummaryInformationW(0, testsupport::HostPathW(Package("agent_v1.msi")).c_str(), 0, byPath.Out()), kOk);
    Handle database;
    ASSERT_EQ(MsiOpenDatabaseW(testsupport::HostPathW(Package("agent_v1.msi")).c_str(), MSIDBOPEN_READONLY, database.Out()), kOk);
    Handle byHandle;
    ASSERT_EQ(MsiGetSummaryInformationW(database.Get(), nullptr, 0, byHandle.Out()), kOk);

    // Both ways of asking must give the same values, so the same checks run on each summary.
    for (MSIHANDLE summary : {byPath.Get(), byHandle.Get()}) {
        UINT type = 0;
        INT number = 0;
        FILETIME time{};
        DWORD size = 0;
        wchar_t empty[1] = {L'\0'};
        ASSERT_EQ(MsiSummaryInfoGetPropertyW(summary, PID_SUBJECT, &type, &number, &time, empty, &size),
                  static_cast<UINT>(ERROR_MORE_DATA));
        EXPECT_EQ(type, static_cast<UINT>(VT_LPSTR));
        // "Test Agent package" has 18 characters; the terminator is not counted here, but the
        // buffer for the second call must have room for it, hence 19.
        EXPECT_EQ(size, 18u);
        wchar_t subject[19];
        size = 19;
        ASSERT_EQ(MsiSummaryInfoGetPropertyW(summary, PID_SUBJECT, &type, &number, &time, subject, &size), kOk);
        EXPECT_EQ(std::wstring(subject), L"Test Agent package");

        // The text buffer and its size may be null for a number or a time, as only string
        // properties use them.
        ASSERT_EQ(MsiSummaryInfoGetPropertyW(summary, PID_PAGECOUNT, &type, &number, &time, nullptr, nullptr), kOk);
        EXPECT_EQ(type, static_cast<UINT>(VT_I4));
        EXPECT_EQ(number, 200);
        ASSERT_EQ(MsiSummaryInfoGetPropertyW(summary, PID_CREATE_DTM, &type, &number, &time, nullptr, nullptr), kOk);
        EXPECT_EQ(type, static_cast<UINT>(VT_FILETIME));
        // The high half is zero only for the first seven minutes or so of 1601, where FILETIME
        // starts, so any real creation time passes.
        EXPECT_NE(time.dwHighDateTime, 0u);
        EXPECT_EQ(MsiSummaryInfoGetPropertyW(summary, 99, &type, &number, &time, nullptr, nullptr),
                  static_cast<UINT>(ERROR_UNKNOWN_PROPERTY));
    }
    Handle missing;
    // The failure to open the package is passed on as it is, instead of becoming an error about
    // the summary.
    EXPECT_EQ(MsiGetSummaryInformationW(0, testsupport::HostPathW(dir_.File("missing.msi")).c_str(), 0, missing.Out()),
              static_cast<UINT>(ERROR_OPEN_FAILED));
}

}  // namespace
