/*
 * Checks the SMBIOS reader at two levels. The fixture tests store a raw firmware record on the
 * simulated machine, load it with LoadTable and look at the bytes or the GUID that comes out. The
 * plain tests skip the firmware and hand byte vectors straight to FindStructure and GetBiosGuid,
 * so they run on every platform. Both levels build their input from the same two hand-made
 * structures, whose sizes the expected offsets depend on.
 */
#include "system/smbios.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#ifndef _WIN32
#include "winsim/version_control.h"
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// A type-0 (BIOS Information) structure with two strings.
const Bytes kBiosInformation = {0, 0x12, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                'V', 'e', 'n', 0, '1', '.', '0', 0, 0};

// A type-1 (System Information) structure of 27 bytes with the UUID 00 11 .. FF
// stored at offset 8, and one string.
Bytes SystemInformation()
{
    // The length byte 0x1B is 27: these 8 bytes, the 16 UUID bytes and the 3 bytes after them.
    // Strings lie outside that length, so a field added here must raise it too.
    Bytes s = {1, 0x1B, 1, 0, 1, 0, 0, 0};
    for (int i = 0; i < 16; ++i)
        s.push_back(static_cast<uint8_t>(i * 0x11));
    s.insert(s.end(), {6, 0, 0});  // wake-up type, SKU, family
    // One zero ends the string and the second ends the set. FindStructure looks for that pair to
    // reach the next structure.
    s.insert(s.end(), {'P', 'C', 0, 0});
    return s;
}

Bytes Concat(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

#ifndef _WIN32
std::string GuidText(const GUID& g)
{
    // The text form is 36 characters, so 40 leaves room for the closing zero.
    char text[40];
    std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(g.Data1), g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}
#endif

constexpr const char* kFirmwareTable = "a firmware table written by the test";

class Smbios : public testsupport::MachineTest {};

TEST_F(Smbios, BiosUuidFromTheFirmwareTable)
{
#ifdef _WIN32
    // The machine's own table: it loads, and holds a BIOS UUID.
    SMBIOS::Table own;
    const Common::Error loaded = SMBIOS::LoadTable(own);
    ASSERT_FALSE(loaded) << Common::ErrorToUtf8(loaded);
    EXPECT_FALSE(own.data.empty());
    GUID ownGuid{};
    EXPECT_FALSE(SMBIOS::GetBiosGuid(own, ownGuid));
#endif
    SKIP_ON_REAL_WINDOWS(kFirmwareTable);
#ifndef _WIN32
    // The type-1 structure comes second, so the lookup has to step over the BIOS strings first.
    // The last part has type 127, length 4 and an empty string set.
    const Bytes structures = Concat({kBiosInformation, SystemInformation(), {127, 4, 0, 0, 0, 0}});
    winsim::WriteFirmwareTable(winsim::MakeFirmwareRecord(structures));
    SMBIOS::Table table;
    // A leftover count would limit the walk in FindStructure; LoadTable must set it back to 0,
    // which means no limit.
    table.count = 7;
    ASSERT_FALSE(SMBIOS::LoadTable(table));
    EXPECT_EQ(table.count, 0);
    EXPECT_EQ(table.data, structures);
    GUID guid{};
    ASSERT_FALSE(SMBIOS::GetBiosGuid(table, guid));
    // The stored bytes 00 11 22 33 become Data1 0x00112233, so the text repeats the stored order.
    // A plain little-endian copy would print 33221100.
    EXPECT_EQ(GuidText(guid), "00112233-4455-6677-8899-AABBCCDDEEFF");
#endif
}

TEST_F(Smbios, LoadTableReportsTheFirmwareError)
{
    SKIP_ON_REAL_WINDOWS(kFirmwareTable);
#ifndef _WIN32
    SMBIOS::Table table;
    // A marker byte: LoadTable must return its error before it touches the caller's table.
    table.data = {9};
    const Common::Error error = SMBIOS::LoadTable(table);
    EXPECT_EQ(error.GetCode(), SMBIOS::kFirmwareCallFailed);
    EXPECT_EQ(error.GetNumberField("LastError"), uint64_t{ERROR_NOT_FOUND});
    EXPECT_STREQ(error.GetFieldNames(), "LastError,$module");
    EXPECT_EQ(table.data, Bytes{9});
#endif
}

TEST_F(Smbios, LengthFieldBeyondTheRecordIsCut)
{
    SKIP_ON_REAL_WINDOWS(kFirmwareTable);
#ifndef _WIN32
    Bytes record = winsim::MakeFirmwareRecord(SystemInformation());
    // Byte 4 is the low byte of the length field. LoadTable takes the smaller of that field and
    // the bytes after the 8-byte header, here 31.
    record[4] = 0xFF;  // claims 255 more bytes than there are
    winsim::WriteFirmwareTable(record);
    SMBIOS::Table table;
    ASSERT_FALSE(SMBIOS::LoadTable(table));
    EXPECT_EQ(table.data, SystemInformation());
#endif
}

struct FindCase {
    const char* name;
    Bytes data;
    uint16_t count;
    int expectedOffset;  // -1: none
};

TEST(SmbiosFind, WalksStructuresWithinTheData)
{
    const Bytes sys = SystemInformation();
    Bytes cutStrings = Concat({kBiosInformation, sys});
    // This leaves 25 bytes: the second structure and both closing zeros are gone, so the search
    // for the zero pair runs into the end.
    cutStrings.resize(kBiosInformation.size() - 2);  // the BIOS strings lose their end
    Bytes overlong = sys;
    // A length of 240 exceeds the 31 bytes present. The type does match, so this shows that the
    // length is checked before the type.
    overlong[1] = 0xF0;
    // A count of 0 walks until the data ends. With a count of 1 the walk sees just the BIOS
    // structure and misses the type-1 structure at offset 27; a count of 2 reaches it.
    const FindCase cases[] = {
        {"First", Concat({sys, kBiosInformation}), 0, 0},
        {"AfterStrings", Concat({kBiosInformation, sys}), 0, static_cast<int>(kBiosInformation.size())},
        {"CountStopsEarly", Concat({kBiosInformation, sys}), 1, -1},
        {"CountReaches", Concat({kBiosInformation, sys}), 2, static_cast<int>(kBiosInformation.size())},
        {"FormattedPastEnd", overlong, 0, -1},
        {"StringsPastEnd", cutStrings, 0, -1},
        {"Tiny", {1, 4, 0}, 0, -1},
        {"Empty", {}, 0, -1},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of exactly the data's size, so a read past its end is caught
        // by the sanitizers.
        std::vector<uint8_t> exact(c.data);
        const uint8_t* found = SMBIOS::FindStructure(exact.data(), exact.size(), c.count, 1);
        EXPECT_EQ(found == nullptr ? -1 : static_cast<int>(found - exact.data()), c.expectedOffset);
    }
}

TEST(SmbiosGuid, MissingOrShortSystemInformationLeavesTheGuidAlone)
{
    Bytes shortSystem = {1, 8, 1, 0, 0, 0, 0, 0, 0, 0};  // SMBIOS 2.0: no UUID
    // The first table has no type-1 structure, the second has one of 8 bytes where the UUID needs
    // 24, and the third is empty. All three give the same error code.
    const std::vector<Bytes> tables = {kBiosInformation, shortSystem, {}};
    for (const Bytes& data : tables) {
        SMBIOS::Table table;
        table.data = data;
        GUID guid{};
        guid.Data1 = 0x12345678;
        const Common::Error error = SMBIOS::GetBiosGuid(table, guid);
        EXPECT_EQ(error.GetCode(), SMBIOS::kNoSystemInformation);
        EXPECT_EQ(guid.Data1, 0x12345678u);
    }
}

}  // namespace
