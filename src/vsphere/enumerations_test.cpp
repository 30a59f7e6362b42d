/*
 * Pins the enumeration name tables: their numbers, names, row order and fallbacks. The smaller
 * tables are rendered into one line of text and compared with an expected line, while the guest
 * system table is checked by size, numbering, distinct names and a sample of spellings. Further
 * tests send listed and unlisted numbers through EnumToName and tie enumerators to their names. A
 * wanted change to a table therefore usually needs the expected text here changed with it.
 */
#include "vsphere/enumerations.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <set>
#include <string>

namespace {

using VirtualWareRaw::EnumNameTable;
using VirtualWareRaw::EnumToName;

// 4 has a row of its own called Unknown, whereas 5, -1 and the two int limits have none and reach
// the same text through the fallback.
TEST(DiskBusTypeToName, DisplayNameElseUnknown)
{
    using VirtualWareRaw::DiskBusType;
    struct Case {
        int32_t value;
        const wchar_t* name;
    };
    const Case cases[] = {
        {0, L"IDE"},      {1, L"SCSI"},     {2, L"SATA"},     {3, L"NVME"},
        {4, L"Unknown"},  {5, L"Unknown"},  {-1, L"Unknown"}, {INT_MIN, L"Unknown"},
        {INT_MAX, L"Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The left side is a std::wstring, so this compares the texts and not the pointers.
        EXPECT_EQ(VirtualWareRaw::DiskBusTypeToName(static_cast<DiskBusType>(c.value)), c.name);
    }
}

// "value name; value name; ... | default value name"
std::wstring Render(const EnumNameTable& table)
{
    std::wstring text;
    for (const auto& entry : table.entries) {
        // The separator goes before each entry but the first, so none is left over before the bar.
        // The fault tolerance roles become "0 None; 1 Primary; 2 Secondary | 0 None".
        if (!text.empty())
            text += L"; ";
        text += std::to_wstring(entry.value) + L" " + entry.name;
    }
    // The fallback's number is rendered too. EnumToName returns only its name, so a wrong number
    // there would not show in the lookup tests.
    return text + L" | " + std::to_wstring(table.fallback.value) + L" " + table.fallback.name;
}

// One case of the parameterised test. The getter is stored as a function pointer and called only
// when the test runs; the name ends up in the test's name, and the rendered text is what Render
// must return for the whole table.
struct TableCase {
    const char* name;
    const EnumNameTable& (*table)();
    const wchar_t* rendered;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// TableCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const TableCase& c, std::ostream* out)
{
    *out << c.name;
}

// Rows are expected in the order they are declared, not by number: NetworkAdapter has 6 right
// after 1, and SharesLevel ends with 1. The guest systems are not listed here; the
// GuestOsTypeNames tests cover them.
const TableCase kTableCases[] = {
    {"DiskBusDisplay", VirtualWareRaw::GetDiskBusTypeDisplayNames,
     L"0 IDE; 1 SCSI; 2 SATA; 3 NVME; 4 Unknown | 4 Unknown"},
    {"DiskBus", VirtualWareRaw::GetDiskBusTypeNames,
     L"0 BusIDE; 1 BusSCSI; 2 BusSATA; 3 BusNVME; 4 BusUnknown | 1 BusSCSI"},
    {"Controller", VirtualWareRaw::GetControllerTypeNames,
     L"0 Unknown; 1 LSILogic; 2 LSILogicSAS; 3 BusLogic; 4 Paravirtual; 5 IDE; 6 SATA; 7 NVME; 8 AutoScsi; "
     L"9 IbmVScsi; 10 LsiSas1078; 11 Virtio-Scsi | 0 Unknown"},
    {"NetworkAdapter", VirtualWareRaw::GetNetworkAdapterTypeNames,
     L"1 E1000; 6 E1000E; 2 VMXNet; 3 VMXNet2; 4 VMXNet3; 5 PCNet32; 7 VRDMA | 0 Unknown"},
    {"PowerState", VirtualWareRaw::GetPowerStateNames,
     L"1 Running; 2 Stopped; 3 Suspended; 4 WaitInput; 5 Unknown | 5 Unknown"},
    {"Firmware", VirtualWareRaw::GetFirmwareTypeNames,
     L"0 I440fxSeaBios; 1 Q35Ovmf; 2 Q35SeaBios; 3 Q35SecureBoot | 1 Q35Ovmf"},
    {"SharesLevel", VirtualWareRaw::GetSharesLevelNames, L"0 Low; 2 High; 3 Custom; 1 Normal | 1 Normal"},
    {"Storage", VirtualWareRaw::GetStorageTypeNames, L"0 Local; 1 Nas; 2 Vmfs; 4 Vsan | 0 Local"},
    {"Disk", VirtualWareRaw::GetDiskTypeNames,
     L"0 DiskDynamic; 1 DiskFixed; 2 DiskFixedEagerZeroed; 3 DiskUnknown | 1 DiskFixed"},
    {"FaultToleranceRole", VirtualWareRaw::GetFaultToleranceRoleNames, L"0 None; 1 Primary; 2 Secondary | 0 None"},
    {"FaultToleranceType", VirtualWareRaw::GetFaultToleranceTypeNames,
     L"0 Unset; 1 Checkpointing; 2 RecordReplay | 0 Unset"},
    {"Drive", VirtualWareRaw::GetDriveTypeNames, L"0 CDRom; 1 HD; 2 Network | 1 HD"},
};

class NameTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(NameTable, EntriesInOrderAndDefault)
{
    EXPECT_EQ(Render(GetParam().table()), GetParam().rendered);
}

// These run as All/NameTable, apart from the plain NameTable tests below. GoogleTest wants the
// generated names unique and made of letters, digits or underscores, so a new case needs a name of
// that form.
INSTANTIATE_TEST_SUITE_P(All, NameTable, ::testing::ValuesIn(kTableCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NameTable, ValuesWithoutAnEntryGetTheDefaultName)
{
    // Four ways to have no row: 0 lies before the first adapter number, 3 is the gap between Vmfs
    // (2) and Vsan (4), -1 is negative, and the count, 197, is one past the last guest system,
    // 196.
    EXPECT_EQ(EnumToName(VirtualWareRaw::GetNetworkAdapterTypeNames(), 0), L"Unknown");
    EXPECT_EQ(EnumToName(VirtualWareRaw::GetStorageTypeNames(), 3), L"Local");
    EXPECT_EQ(EnumToName(VirtualWareRaw::GetSharesLevelNames(), -1), L"Normal");
    EXPECT_EQ(EnumToName(VirtualWareRaw::GetGuestOsTypeNames(), VirtualWareRaw::kGuestOsTypeCount), L"Unknown");
}

// The members' numbers are those the name tables give.
TEST(NameTable, MembersCarryTheNumbersOfTheirNames)
{
    using namespace VirtualWareRaw;
    struct Case {
        // A reference is enough, since the getters return constants that outlive the test.
        const EnumNameTable& table;
        int32_t value;
        const wchar_t* name;
    };
    const auto v = [](auto member) { return static_cast<int32_t>(member); };
    // Each member's own number is looked up, so if BusSATA moved from 2 to 3 the answer would be
    // BusNVME and the row would fail. NetworkAdapterType::Unknown has no entry and gets its name
    // from the fallback. Of the guest systems just five members are tied to their names here,
    // among them Linux (3) and Linux64bit (59).
    const Case cases[] = {
        {GetDiskBusTypeNames(), v(DiskBusType::BusIDE), L"BusIDE"},
        {GetDiskBusTypeNames(), v(DiskBusType::BusSCSI), L"BusSCSI"},
        {GetDiskBusTypeNames(), v(DiskBusType::BusSATA), L"BusSATA"},
        {GetDiskBusTypeNames(), v(DiskBusType::BusNVME), L"BusNVME"},
        {GetDiskBusTypeNames(), v(DiskBusType::BusUnknown), L"BusUnknown"},
        {GetControllerTypeNames(), v(ControllerType::Unknown), L"Unknown"},
        {GetControllerTypeNames(), v(ControllerType::LSILogic), L"LSILogic"},
        {GetControllerTypeNames(), v(ControllerType::LSILogicSAS), L"LSILogicSAS"},
        {GetControllerTypeNames(), v(ControllerType::BusLogic), L"BusLogic"},
        {GetControllerTypeNames(), v(ControllerType::Paravirtual), L"Paravirtual"},
        {GetControllerTypeNames(), v(ControllerType::IDE), L"IDE"},
        {GetControllerTypeNames(), v(ControllerType::SATA), L"SATA"},
        {GetControllerTypeNames(), v(ControllerType::NVME), L"NVME"},
        {GetControllerTypeNames(), v(ControllerType::AutoScsi), L"AutoScsi"},
        {GetControllerTypeNames(), v(ControllerType::IbmVScsi), L"IbmVScsi"},
        {GetControllerTypeNames(), v(ControllerType::LsiSas1078), L"LsiSas1078"},
        {GetControllerTypeNames(), v(ControllerType::VirtioScsi), L"Virtio-Scsi"},
        {GetNetworkAdapterTypeNames(), v(NetworkAdapterType::Unknown), L"Unknown"},
        {GetNetworkAdapterTypeNames(), v(NetworkAdapterType::E1000), L"E1000"},
        {GetNetworkAdapterTypeNames(), v(NetworkAdapterType::E1000E), L"E1000E"},
        {GetNetworkAdapterTypeNames(), v(NetworkAdapterType::VMXNet), L"VMXNet"},
        {GetNetworkAdapterTypeNames(), v(NetworkAdapterType::VMXNet2), L"VMXNet2"},
        {GetNetworkAdapterTypeNames(), v(NetworkAdapterType::VMXNet3), L"VMXNet3"},
        {GetNetworkAdapterTypeNames(), v(NetworkAdapterType::PCNet32), L"PCNet32"},
        {GetNetworkAdapterTypeNames(), v(NetworkAdapterType::VRDMA), L"VRDMA"},
        {GetPowerStateNames(), v(PowerState::Running), L"Running"},
        {GetPowerStateNames(), v(PowerState::Stopped), L"Stopped"},
        {GetPowerStateNames(), v(PowerState::Suspended), L"Suspended"},
        {GetPowerStateNames(), v(PowerState::WaitInput), L"WaitInput"},
        {GetPowerStateNames(), v(PowerState::Unknown), L"Unknown"},
        {GetFirmwareTypeNames(), v(FirmwareType::I440fxSeaBios), L"I440fxSeaBios"},
        {GetFirmwareTypeNames(), v(FirmwareType::Q35Ovmf), L"Q35Ovmf"},
        {GetFirmwareTypeNames(), v(FirmwareType::Q35SeaBios), L"Q35SeaBios"},
        {GetFirmwareTypeNames(), v(FirmwareType::Q35SecureBoot), L"Q35SecureBoot"},
        {GetSharesLevelNames(), v(SharesLevel::Low), L"Low"},
        {GetSharesLevelNames(), v(SharesLevel::Normal), L"Normal"},
        {GetSharesLevelNames(), v(SharesLevel::High), L"High"},
        {GetSharesLevelNames(), v(SharesLevel::Custom), L"Custom"},
        {GetStorageTypeNames(), v(StorageType::Local), L"Local"},
        {GetStorageTypeNames(), v(StorageType::Nas), L"Nas"},
        {GetStorageTypeNames(), v(StorageType::Vmfs), L"Vmfs"},
        {GetStorageTypeNames(), v(StorageType::Vsan), L"Vsan"},
        {GetDiskTypeNames(), v(DiskType::DiskDynamic), L"DiskDynamic"},
        {GetDiskTypeNames(), v(DiskType::DiskFixed), L"DiskFixed"},
        {GetDiskTypeNames(), v(DiskType::DiskFixedEagerZeroed), L"DiskFixedEagerZeroed"},
        {GetDiskTypeNames(), v(DiskType::DiskUnknown), L"DiskUnknown"},
        {GetFaultToleranceRoleNames(), v(FaultToleranceRole::None), L"None"},
        {GetFaultToleranceRoleNames(), v(FaultToleranceRole::Primary), L"Primary"},
        {GetFaultToleranceRoleNames(), v(FaultToleranceRole::Secondary), L"Secondary"},
        {GetFaultToleranceTypeNames(), v(FaultToleranceType::Unset), L"Unset"},
        {GetFaultToleranceTypeNames(), v(FaultToleranceType::Checkpointing), L"Checkpointing"},
        {GetFaultToleranceTypeNames(), v(FaultToleranceType::RecordReplay), L"RecordReplay"},
        {GetDriveTypeNames(), v(DriveType::CDRom), L"CDRom"},
        {GetDriveTypeNames(), v(DriveType::HD), L"HD"},
        {GetDriveTypeNames(), v(DriveType::Network), L"Network"},
        {GetGuestOsTypeNames(), v(GuestOsType::Unknown), L"Unknown"},
        {GetGuestOsTypeNames(), v(GuestOsType::Windows), L"Windows"},
        {GetGuestOsTypeNames(), v(GuestOsType::Windows64bit), L"Windows64bit"},
        {GetGuestOsTypeNames(), v(GuestOsType::Linux), L"Linux"},
        {GetGuestOsTypeNames(), v(GuestOsType::Linux64bit), L"Linux64bit"},
    };
    for (const Case& c : cases) {
        // PrintToString turns the wide name into narrow text for the trace.
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        EXPECT_EQ(EnumToName(c.table, c.value), c.name);
    }
}

TEST(GuestOsTypeNames, OneDistinctNamePerNumberInOrder)
{
    const EnumNameTable& table = VirtualWareRaw::GetGuestOsTypeNames();
    // A wrong size ends the test here. Together with the loop, the size shows that the numbers 0
    // to 196 each occur exactly once.
    ASSERT_EQ(table.entries.size(), static_cast<size_t>(VirtualWareRaw::kGuestOsTypeCount));
    std::set<std::wstring> names;
    for (size_t i = 0; i < table.entries.size(); ++i) {
        EXPECT_EQ(table.entries[i].value, static_cast<int32_t>(i));
        // insert gives false in second when the text is already in the set. The set holds
        // std::wstring, so equal texts count as duplicates even at different addresses.
        EXPECT_TRUE(names.insert(table.entries[i].name).second) << i;
    }
    EXPECT_EQ(table.fallback.value, 0);
    // Both sides are plain wide pointers, so EXPECT_EQ would compare addresses; EXPECT_STREQ
    // compares the text.
    EXPECT_STREQ(table.fallback.name, L"Unknown");
}

// The sample includes irregular spellings: Windows3.1 has no blank, BusinessServer2003 is run
// together, and 187 has SUSE in capitals where 146 in the table has Suse. The comparison is exact,
// case and blanks included, so tidying one of these names makes the test fail.
TEST(GuestOsTypeNames, NamesAsWrittenWithTheirPunctuation)
{
    struct Case {
        int32_t value;
        const wchar_t* name;
    };
    const Case cases[] = {
        {9, L"Windows3.1"},
        {14, L"Windows Server 2003, Enterprise Edition"},
        {16, L"Windows Small BusinessServer2003"},
        {28, L"OS/2"},
        {31, L"Windows Server 2003, Datacenter Edition (64bit) (Experimental)"},
        {35, L"Ubuntu Linux(64bit) (experimental)"},
        {61, L"Windows7_64"},
        {80, L"Debian GNU/Linux 7 (32-bit)"},
        {90, L"Other 4.x Linux"},
        {147, L"Linux VMWare Photon"},
        {148, L"macOS 10.6"},
        {186, L"Microsoft Windows Server 2025 (64-bit)"},
        {187, L"SUSE Linux Enterprise Server 16 (64-bit)"},
        {196, L"Linux Mint"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(EnumToName(VirtualWareRaw::GetGuestOsTypeNames(), c.value), c.name);
    }
}

}  // namespace
