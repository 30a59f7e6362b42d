// Transforms are checked the way they are used: applied to the reference
// package, whose tables must then equal the changed database's, row for row
// and byte for byte (every table is read back through libmsi; the replayer
// is testsupport's).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>

#include <msidefs.h>
#include <msiquery.h>

#include "msi/msi_test_util.h"
#include "win32/text.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/msi_transform_replay.h"
#include "testsupport/host_path.h"

namespace {

using msitest::Handle;
using msitest::Package;
using msitest::Wide;
using testsupport::msi::Apply;
using testsupport::msi::Dump;
using testsupport::msi::Streams;
using msitest::kOk;

// Runs one statement that returns no rows. The ASSERT macros return from this helper only, so a
// caller carries on after a failed statement although the test is already marked as failed. The
// SQL is narrowed character by character for the failure message, which suits the ASCII statements
// used here.
void Execute(MSIHANDLE database, const std::wstring& sql)
{
    Handle view;
    ASSERT_EQ(MsiDatabaseOpenViewW(database, sql.c_str(), view.Out()), kOk) << std::string(sql.begin(), sql.end());
    ASSERT_EQ(MsiViewExecute(view.Get(), 0), kOk) << std::string(sql.begin(), sql.end());
    MsiViewClose(view.Get());
}

// One parameterised case. The name becomes part of the test's name, so it has to be unique and
// made of letters, digits or underscores. The statements run in order, since a later one may need
// an earlier one: the Settings rows need their CREATE TABLE.
struct Change {
    const char* name;
    std::vector<std::wstring> statements;
};

class MsiTransform : public testsupport::MachineTest {
protected:
    // Gives the test its own copy under dir_, so the package itself is not modified. Using the
    // same target name twice in a test replaces the earlier copy.
    std::string Copy(const std::string& name, const std::string& as)
    {
        const std::string target = dir_.File(as);
        std::filesystem::copy_file(Package(name), target, std::filesystem::copy_options::overwrite_existing);
        return target;
    }

    // Changes a copy of the package with the statements and returns its path.
    std::string Changed(const std::string& package, const std::vector<std::wstring>& statements)
    {
        // The target name is fixed, so a second call within one test overwrites the database that
        // the first call returned.
        const std::string path = Copy(package, "changed.msi");
        Handle database;
        EXPECT_EQ(MsiOpenDatabaseW(testsupport::HostPathW(path).c_str(), MSIDBOPEN_TRANSACT, database.Out()), kOk);
        for (const auto& sql : statements)
            Execute(database.Get(), sql);
        // In transact mode the statements reach the file only through this commit. Without it the
        // changed copy would still equal the reference.
        EXPECT_EQ(MsiDatabaseCommit(database.Get()), kOk);
        return path;
    }

    // Writes the transform that turns the reference into the changed database, then its summary
    // information. The result is the first error of the two steps. The opens use EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    UINT Generate(const std::string& changed, const std::string& reference, const std::string& transform,
                  int errors = 0, int validation = 0)
    {
        Handle after;
        Handle before;
        EXPECT_EQ(MsiOpenDatabaseW(testsupport::HostPathW(changed).c_str(), MSIDBOPEN_READONLY, after.Out()), kOk);
        EXPECT_EQ(MsiOpenDatabaseW(testsupport::HostPathW(reference).c_str(), MSIDBOPEN_READONLY, before.Out()), kOk);
        // The database with the changes comes first and the reference second; swapping them would
        // describe the way back from changed to reference.
        const UINT result = MsiDatabaseGenerateTransformW(after.Get(), before.Get(), testsupport::HostPathW(transform).c_str(), 0, 0);
        if (result != kOk)
            return result;
        // This step needs the transform file to exist already, so it runs only after the
        // generation has succeeded.
        return MsiCreateTransformSummaryInfoW(after.Get(), before.Get(), testsupport::HostPathW(transform).c_str(), errors, validation);
    }

    testsupport::TempDir dir_;
};

// Each case exercises a different kind of difference: rows changed, added and deleted in one
// table, a table that only the changed database has, edits to integer columns, and a table that
// only the reference has. In Settings, 70000 does not fit 16 bits and so needs the LONG column, -2
// and -5 cover negative values, and the columns left out of the second and third INSERT stay null.
const Change kChanges[] = {
    {"PropertyChangedAddedDeleted",
     {L"UPDATE `Property` SET `Value` = 'tuned' WHERE `Property` = 'AGENT_MODE'",
      L"INSERT INTO `Property` (`Property`, `Value`) VALUES ('SERVER_URL', 'https://backup.example/agent')",
      L"DELETE FROM `Property` WHERE `Property` = 'ProductArchitecture'"}},
    {"NewTableWithIntegersAndNulls",
     {L"CREATE TABLE `Settings` (`Name` CHAR(72) NOT NULL, `Level` SHORT, `Size` LONG, `Note` CHAR(0) "
      L"PRIMARY KEY `Name`)",
      L"INSERT INTO `Settings` (`Name`, `Level`, `Size`, `Note`) VALUES ('first', 3, 70000, 'one')",
      L"INSERT INTO `Settings` (`Name`, `Level`) VALUES ('second', -2)",
      L"INSERT INTO `Settings` (`Name`, `Size`, `Note`) VALUES ('third', -5, 'third note')"}},
    {"IntegerColumnsChanged",
     {L"UPDATE `InstallExecuteSequence` SET `Sequence` = 1234 WHERE `Action` = 'CostFinalize'",
      L"DELETE FROM `InstallExecuteSequence` WHERE `Action` = 'FindRelatedProducts'",
      L"UPDATE `Feature` SET `Level` = 200 WHERE `Feature` = 'Core'"}},
    {"TableDropped", {L"DROP TABLE `ServiceControl`"}},
};

class MsiTransformChanges : public MsiTransform, public ::testing::WithParamInterface<Change> {};

TEST_P(MsiTransformChanges, AppliedGivesTheChangedTables)
{
    // Both copies come from the same package, so the statements are the only source of
    // differences.
    const std::string reference = Copy("agent_v1.msi", "reference.msi");
    const std::string changed = Changed("agent_v1.msi", GetParam().statements);
    const std::string transform = dir_.File("changed.mst");
    ASSERT_EQ(Generate(changed, reference, transform), kOk);
    const auto expected = Dump(changed);
    // Guards against a case whose statements change nothing; the comparisons below would then pass
    // without a transform having done any work.
    ASSERT_NE(expected, Dump(reference));
    const auto applied = Dump(Apply(reference, transform, dir_.File("applied.msi")));
    // Comparing table by table names the table that differs. The loop visits only the tables of
    // the changed database, so a table that should have been dropped but is still there is caught
    // by the whole comparison after it.
    for (const auto& [table, rows] : expected)
        EXPECT_EQ(applied.count(table) ? applied.at(table) : std::multiset<std::string>{}, rows) << table;
    EXPECT_EQ(applied, expected);
}

// The generator replaces the default numeric suffix with the case's name, so a failure shows which
// change broke.
INSTANTIATE_TEST_SUITE_P(All, MsiTransformChanges, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MsiTransform, NonAsciiTextInThePool)
{
    // A neutral package holds text of the ANSI code page. (libmsi 0.101
    // cannot parse non-ASCII literals in SQL, so the text is a parameter.)
    const std::wstring greeting = L"Grüße, €";
    const std::string reference = Copy("agent_v1.msi", "reference.msi");
    const std::string changed = Copy("agent_v1.msi", "changed.msi");
    {
        // The inner block ends the scope of these handles before Generate opens the same file
        // read-only.
        Handle database;
        ASSERT_EQ(MsiOpenDatabaseW(testsupport::HostPathW(changed).c_str(), MSIDBOPEN_TRANSACT, database.Out()), kOk);
        Handle view;
        ASSERT_EQ(MsiDatabaseOpenViewW(database.Get(), L"INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)",
                                       view.Out()),
                  kOk);
        // The record's fields fill the question marks by position, counted from 1: field 1 is the
        // property name and field 2 its value.
        Handle record(MsiCreateRecord(2));
        MsiRecordSetStringW(record.Get(), 1, L"GREETING");
        MsiRecordSetStringW(record.Get(), 2, greeting.c_str());
        ASSERT_EQ(MsiViewExecute(view.Get(), record.Get()), kOk);
        ASSERT_EQ(MsiDatabaseCommit(database.Get()), kOk);
    }
    const std::string transform = dir_.File("text.mst");
    ASSERT_EQ(Generate(changed, reference, transform), kOk);
    const auto expected = Dump(changed);
    // Makes sure the text really reached the changed database intact. If it had been lost or
    // altered on insertion, both dumps could still agree with each other. A dumped row ends each
    // column with a bar.
    ASSERT_EQ(expected.at("Property").count("GREETING|" + winsim::WideToUtf8(greeting) + "|"), 1u);
    EXPECT_EQ(Dump(Apply(reference, transform, dir_.File("applied.msi"))), expected);
}

TEST_F(MsiTransform, StringsBeyond64KiBInThePool)
{
    // A pool entry counts 16 bits; longer strings take two entries under one
    // id, so the strings after them must keep their ids.
    const std::string reference = Copy("agent_v1.msi", "reference.msi");
    const std::string changed = Copy("agent_v1.msi", "changed.msi");
    // With the prefix added below, the value has 100005 characters, which is 1 * 65536 + 34469 and
    // so more than 16 bits can count.
    const std::wstring longest(100000, L'y');
    // Exactly 65536 characters is the boundary case: the low 16 bits of the length are all zero.
    const std::wstring exact(0x10000, L'z');
    {
        Handle database;
        ASSERT_EQ(MsiOpenDatabaseW(testsupport::HostPathW(changed).c_str(), MSIDBOPEN_TRANSACT, database.Out()), kOk);
        // A short value follows each long one, so a shift of the string ids after a long entry
        // would show up as wrong text in AFTER_LONG or LAST.
        const std::pair<const wchar_t*, std::wstring> rows[] = {
            {L"LONG_VALUE", L"start" + longest}, {L"AFTER_LONG", L"short"}, {L"EXACTLY_64K", exact},
            {L"LAST", L"tail"}};
        for (const auto& [name, value] : rows) {
            Handle view;
            ASSERT_EQ(MsiDatabaseOpenViewW(database.Get(), L"INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)",
                                           view.Out()),
                      kOk);
            Handle record(MsiCreateRecord(2));
            MsiRecordSetStringW(record.Get(), 1, name);
            MsiRecordSetStringW(record.Get(), 2, value.c_str());
            ASSERT_EQ(MsiViewExecute(view.Get(), record.Get()), kOk);
        }
        // Changes a row the reference already has, so the transform mixes an update with the added
        // long strings.
        Execute(database.Get(), L"UPDATE `Property` SET `Value` = 'tuned' WHERE `Property` = 'AGENT_MODE'");
        ASSERT_EQ(MsiDatabaseCommit(database.Get()), kOk);
    }
    const std::string transform = dir_.File("long.mst");
    ASSERT_EQ(Generate(changed, reference, transform), kOk);
    const auto expected = Dump(changed);
    // Checks that the long value was stored whole before it serves as the expected result.
    ASSERT_EQ(expected.at("Property").count("LONG_VALUE|start" + std::string(100000, 'y') + "|"), 1u);
    const auto applied = Dump(Apply(reference, transform, dir_.File("applied.msi")));
    // Property is compared on its own first, so that a failure there is reported apart from the
    // other tables.
    EXPECT_EQ(applied.at("Property"), expected.at("Property"));
    EXPECT_EQ(applied, expected);
}

TEST_F(MsiTransform, CarriesBinaryRowsAsStreams)
{
    const std::string reference = Copy("agent_v1.msi", "reference.msi");
    const std::string script = dir_.File("script.cmd");
    {
        // Binary mode keeps the line ending as written. The block closes the stream, so all 3018
        // bytes (18 for the command line and 3000 of filler) are in the file before the record
        // loads it.
        std::ofstream out(script, std::ios::binary);
        out << "echo registering\r\n" << std::string(3000, 'x');
    }
    const std::string changed = Copy("agent_v1.msi", "changed.msi");
    {
        Handle database;
        ASSERT_EQ(MsiOpenDatabaseW(testsupport::HostPathW(changed).c_str(), MSIDBOPEN_TRANSACT, database.Out()), kOk);
        Handle view;
        ASSERT_EQ(MsiDatabaseOpenViewW(database.Get(), L"INSERT INTO `Binary` (`Name`, `Data`) VALUES (?, ?)",
                                       view.Out()),
                  kOk);
        Handle record(MsiCreateRecord(2));
        MsiRecordSetStringW(record.Get(), 1, L"RegistrationScript");
        // The stream column is filled from a file named by path, so the script must still exist at
        // this point.
        ASSERT_EQ(MsiRecordSetStreamW(record.Get(), 2, testsupport::HostPathW(script).c_str()), kOk);
        ASSERT_EQ(MsiViewExecute(view.Get(), record.Get()), kOk);
        ASSERT_EQ(MsiDatabaseCommit(database.Get()), kOk);
    }
    const std::string transform = dir_.File("binary.mst");
    ASSERT_EQ(Generate(changed, reference, transform), kOk);
    const auto expected = Dump(changed);
    const auto applied = Dump(Apply(reference, transform, dir_.File("applied.msi")));
    EXPECT_EQ(applied.at("Binary"), expected.at("Binary"));
    EXPECT_EQ(applied, expected);
}

// Here the differences come from two separately built packages instead of from chosen SQL
// statements. The second build is passed as the changed database, so applying the transform to the
// first must give the second.
TEST_F(MsiTransform, BetweenTwoBuildsOfAProduct)
{
    const std::string v1 = Copy("agent_v1.msi", "v1.msi");
    const std::string v2 = Copy("agent_v2.msi", "v2.msi");
    const std::string transform = dir_.File("upgrade.mst");
    ASSERT_EQ(Generate(v2, v1, transform), kOk);
    EXPECT_EQ(Dump(Apply(v1, transform, dir_.File("applied.msi"))), Dump(v2));
}

TEST_F(MsiTransform, IdenticalDatabasesGiveNoTransform)
{
    const std::string reference = Copy("agent_v1.msi", "reference.msi");
    const std::string same = Copy("agent_v1.msi", "same.msi");
    Handle after;
    Handle before;
    ASSERT_EQ(MsiOpenDatabaseW(testsupport::HostPathW(same).c_str(), MSIDBOPEN_READONLY, after.Out()), kOk);
    ASSERT_EQ(MsiOpenDatabaseW(testsupport::HostPathW(reference).c_str(), MSIDBOPEN_READONLY, before.Out()), kOk);
    const std::string transform = dir_.File("none.mst");
    // Two databases without differences are reported through a result code of their own, and the
    // next check requires that no empty transform file is left behind.
    EXPECT_EQ(MsiDatabaseGenerateTransformW(after.Get(), before.Get(), testsupport::HostPathW(transform).c_str(), 0, 0),
              static_cast<UINT>(ERROR_NO_DATA));
    EXPECT_FALSE(std::filesystem::exists(transform));
    // The first handle is valid, so the error has to come from the number passed as the reference.
    EXPECT_EQ(MsiDatabaseGenerateTransformW(after.Get(), 4242, testsupport::HostPathW(transform).c_str(), 0, 0),
              static_cast<UINT>(ERROR_INVALID_HANDLE));
    // Summary information can only be added to an existing transform. None was written above, so
    // opening it fails.
    EXPECT_EQ(MsiCreateTransformSummaryInfoW(after.Get(), before.Get(), testsupport::HostPathW(transform).c_str(), 0, 0),
              static_cast<UINT>(ERROR_OPEN_FAILED));
}

// The summary information: little-endian property set, read back field by field.
std::map<uint32_t, std::string> SummaryValues(const std::string& stream)
{
    // Builds the number from the highest byte down to the lowest, so C8 00 00 00 reads as 200.
    // Access through at() throws on a truncated stream, which fails the test instead of reading
    // past the end.
    auto u32 = [&stream](size_t at) {
        uint32_t v = 0;
        for (int b = 3; b >= 0; --b)
            v = (v << 8) | static_cast<unsigned char>(stream.at(at + b));
        return v;
    };
    std::map<uint32_t, std::string> values;
    // A property set starts with a 28-byte header and the 16-byte format id of its first section;
    // that section's offset follows at 28 + 16 = 44.
    const size_t section = u32(44);
    const uint32_t count = u32(section + 4);
    for (uint32_t i = 0; i < count; ++i) {
        // The section opens with its size and its property count, 4 bytes each, followed by 8-byte
        // pairs of id and offset. Pair 2 therefore starts at section + 24. The offsets count from
        // the start of the section, not of the stream.
        const uint32_t id = u32(section + 8 + 8 * i);
        const size_t at = section + u32(section + 12 + 8 * i);
        const uint32_t type = u32(at);
        // The stored length includes the terminating null, hence the minus one: "Transform" is
        // stored with length 10 and gives 9 characters. Properties of types not handled here are
        // left out of the map.
        if (type == VT_LPSTR)
            values[id] = stream.substr(at + 8, u32(at + 4) - 1);
        else if (type == VT_I4)
            values[id] = std::to_string(u32(at + 4));
        else if (type == VT_I2)
            values[id] = std::to_string(u32(at + 4) & 0xFFFF);
    }
    return values;
}

TEST_F(MsiTransform, SummaryCarriesValidationAndProducts)
{
    const std::string reference = Copy("agent_v1.msi", "reference.msi");
    // Only the version changes, so the two product entries expected in the revision number share a
    // product code and differ in 1.0.0 against 1.0.1.
    const std::string changed =
        Changed("agent_v1.msi", {L"UPDATE `Property` SET `Value` = '1.0.1' WHERE `Property` = 'ProductVersion'"});
    const std::string transform = dir_.File("validated.mst");
    const int errors = MSITRANSFORM_ERROR_ADDEXISTINGROW | MSITRANSFORM_ERROR_DELMISSINGROW;
    const int validation = MSITRANSFORM_VALIDATE_PRODUCT | MSITRANSFORM_VALIDATE_UPGRADECODE;
    ASSERT_EQ(Generate(changed, reference, transform, errors, validation), kOk);

    const auto streams = Streams(transform);
    ASSERT_EQ(streams.count("\005SummaryInformation"), 1u);
    const auto values = SummaryValues(streams.at("\005SummaryInformation"));
    // One integer holds both sets of flags, validation in the upper 16 bits and suppressed errors
    // in the lower. Here that is 0x802 and 0x3, giving 0x08020003.
    EXPECT_EQ(values.at(PID_CHARCOUNT), std::to_string((validation << 16) | errors));
    EXPECT_EQ(values.at(PID_TITLE), "Transform");
    // The order is fixed: product code and version of the reference, then those of the changed
    // database, then the upgrade code.
    EXPECT_EQ(values.at(PID_REVNUMBER),
              "{1D7C8A51-6E0B-4C3E-9E44-1A0B2C3D4E01}1.0.0;{1D7C8A51-6E0B-4C3E-9E44-1A0B2C3D4E01}1.0.1;"
              "{6B2E1F40-0A9D-4F7B-8C11-2D3E4F5A6B70}");
    EXPECT_EQ(values.at(PID_PAGECOUNT), "200");
    // The summary does not disturb the tables.
    EXPECT_EQ(Dump(Apply(reference, transform, dir_.File("applied.msi"))), Dump(changed));
}

}  // namespace
