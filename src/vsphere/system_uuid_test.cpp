// This machine's BIOS UUID from the SMBIOS table of the stand-in machine, and
// from its WMI when there is no table; on Windows (Wine), the machine's own.
#include "vsphere/system_uuid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/guid.h"
#include "foundation/trace.h"
#include "system/smbios.h"
#include "testsupport/machine_fixture.h"
#ifndef _WIN32
#include "winsim/version_control.h"
#include "winsim/wmi_control.h"
#endif

namespace {

// A function-local static, because the trace hook is a plain function and has no fixture to store
// into. It outlives each test, so SetUp clears it.
std::vector<Common::Error>& Traced()
{
    static std::vector<Common::Error> traced;
    return traced;
}

void RecordTrace(int level, const Common::Error& error)
{
    // Level 4 is the one GetSystemUuid traces at; errors of other levels would upset the counts.
    if (level == 4)
        Traced().push_back(error);
}

// Records traced errors and, off Windows, starts each test with no firmware table and no WMI
// instances, so a test sets up just the sources it needs.
class SystemUuid : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        Traced().clear();
        // Kept unchanged for TearDown; the copy below is what gets altered.
        previous_ = Common::GetTraceHooks();
        Common::TraceHooks hooks = previous_;
        hooks.error = &RecordTrace;
        hooks.sink = nullptr;
        Common::SetTraceHooks(hooks);
#ifndef _WIN32
        winsim::ResetComControls();
        winsim::RemoveFirmwareTable();
        winsim::WriteWmiInstances({});
#endif
    }
    void TearDown() override { Common::SetTraceHooks(previous_); }

    Common::TraceHooks previous_{};
};

#ifndef _WIN32
// A System Information structure (SMBIOS 2.4 layout) holding the 16 bytes
// 00 11 22 .. FF as its UUID, and a structure of another type before it.
std::vector<BYTE> TableWithUuid()
{
    std::vector<BYTE> structures = {0, 4, 0, 0, 0, 0};  // BIOS information, no strings
    // Type 1, length 27, handle 1, then four string numbers, 0 meaning no string. The length
    // covers these 8 bytes, the 16 of the UUID and 3 of the tail below.
    const std::vector<BYTE> system = {1, 27, 1, 0, 0, 0, 0, 0};
    structures.insert(structures.end(), system.begin(), system.end());
    // i * 0x11 repeats the hex digit: 1 gives 11, 10 gives AA, 15 gives FF.
    for (int i = 0; i < 16; ++i)
        structures.push_back(static_cast<BYTE>(i * 0x11));
    // The first three bytes complete the 27; the last two zeros end the empty string set.
    structures.insert(structures.end(), {6, 0, 0, 0, 0});
    return structures;
}

void WriteProductUuid(const std::wstring& text)
{
    winsim::WriteWmiInstances({{L"Win32_ComputerSystemProduct", {{L"UUID", winsim::WmiValue::String(text)}}}});
}
#endif

TEST_F(SystemUuid, FirmwareTableBytesInTheirStoredOrder)
{
#ifdef _WIN32
    // The machine's own: whatever source gives it, the table agrees when it
    // can be read.
    SMBIOS::Table table;
    GUID fromTable{};
    const GUID uuid = VirtualWareRaw::GetSystemUuid();
    // An Error tests true on failure, so the comparison runs only when the table was both loaded
    // and read.
    if (!SMBIOS::LoadTable(table) && !SMBIOS::GetBiosGuid(table, fromTable)) {
        EXPECT_EQ(Common::GuidToString(uuid), Common::GuidToString(fromTable));
    }
#else
    winsim::WriteFirmwareTable(winsim::MakeFirmwareRecord(TableWithUuid()));
    // Differs from the table's UUID, so an answer taken from WMI would fail the comparison.
    WriteProductUuid(L"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF");  // not asked
    EXPECT_EQ(Common::GuidToString(VirtualWareRaw::GetSystemUuid()), "00112233-4455-6677-8899-AABBCCDDEEFF");
    EXPECT_TRUE(Traced().empty());
#endif
}

#ifndef _WIN32
// With no table the answer must come from WMI. The second text is the first in lower case, and the
// empty trace shows that a firmware failure alone is not reported.
TEST_F(SystemUuid, WmiTextGivesTheSameRecordAsTheTable)
{
    // Windows reports the canonical text: the first three groups reversed.
    for (const wchar_t* text : {L"33221100-5544-7766-8899-AABBCCDDEEFF", L"33221100-5544-7766-8899-aabbccddeeff"}) {
        WriteProductUuid(text);
        EXPECT_EQ(Common::GuidToString(VirtualWareRaw::GetSystemUuid()), "00112233-4455-6677-8899-AABBCCDDEEFF");
    }
    EXPECT_TRUE(Traced().empty());
}

// The first call meets no instance at all; the loop then tries texts the parser turns down, the
// braced form among them. EXPECT_FALSE on the returned Error means success.
TEST_F(SystemUuid, NoInstanceOrUnparsableTextIsZeroWithoutError)
{
    const std::string zero = "00000000-0000-0000-0000-000000000000";
    EXPECT_EQ(Common::GuidToString(VirtualWareRaw::GetSystemUuid()), zero);
    for (const wchar_t* text : {L"", L"not a uuid", L"{33221100-5544-7766-8899-AABBCCDDEEFF}"}) {
        WriteProductUuid(text);
        GUID uuid{};
        EXPECT_FALSE(VirtualWareRaw::GetBiosUuidFromWmi(uuid));
        EXPECT_EQ(Common::GuidToString(uuid), zero);
        EXPECT_EQ(Common::GuidToString(VirtualWareRaw::GetSystemUuid()), zero);
    }
    EXPECT_TRUE(Traced().empty());
}

TEST_F(SystemUuid, BothSourcesFailingAreTracedAndGiveZero)
{
    // A valid UUID is in place, so the zero result can only come from the failed connection.
    WriteProductUuid(L"33221100-5544-7766-8899-AABBCCDDEEFF");
    winsim::FailNextComCall("ConnectServer", static_cast<HRESULT>(0x80041003));
    EXPECT_EQ(Common::GuidToString(VirtualWareRaw::GetSystemUuid()), "00000000-0000-0000-0000-000000000000");
    // WMI's error is traced first, although the firmware table was tried first.
    ASSERT_EQ(Traced().size(), 2u);
    EXPECT_EQ(Traced()[0].GetCode(), VirtualWareRaw::ErrorCode::BiosUuidFromWmi);
    // Each outer error must keep what went wrong beneath it.
    EXPECT_NE(Traced()[0].GetCause().GetCode(), 0u);
    EXPECT_EQ(Traced()[1].GetCode(), VirtualWareRaw::ErrorCode::BiosUuidFromFirmware);
    EXPECT_EQ(Traced()[1].GetCause().GetCode(), SMBIOS::kFirmwareCallFailed);
}

// The table loads but holds only a type 0 structure, so the cause is kNoSystemInformation and not
// the kFirmwareCallFailed of a missing table. Either failure leads on to WMI.
TEST_F(SystemUuid, TableWithoutSystemInformationFallsBackToWmi)
{
    winsim::WriteFirmwareTable(winsim::MakeFirmwareRecord({0, 4, 0, 0, 0, 0}));
    GUID uuid{};
    const Common::Error error = VirtualWareRaw::GetBiosUuidFromFirmwareTable(uuid);
    EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::BiosUuidFromFirmware);
    EXPECT_EQ(error.GetCause().GetCode(), SMBIOS::kNoSystemInformation);
    WriteProductUuid(L"33221100-5544-7766-8899-AABBCCDDEEFF");
    EXPECT_EQ(Common::GuidToString(VirtualWareRaw::GetSystemUuid()), "00112233-4455-6677-8899-AABBCCDDEEFF");
}
#endif

}  // namespace
