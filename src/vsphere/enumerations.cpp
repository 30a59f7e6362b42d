/*
 * Turns the numbers of the vSphere enumerations into fixed wide-character names. Each enumeration
 * has an array of number and name pairs, which a constexpr table joins with a fallback pair; the
 * getters hand out references to these tables, and EnumToName searches whichever table it is
 * given. A number without a row gets the fallback's name, so a lookup has no failure result, and
 * the name alone doesn't tell a caller that the number was unlisted. The tables are constants, so
 * no call has to come before another.
 */
#include "vsphere/enumerations.h"

#include <iterator>

namespace {

using VirtualWareRaw::EnumName;
using VirtualWareRaw::EnumNameTable;

// The bus numbers stand in two arrays: this one has the short names that DiskBusTypeToName
// returns, the next one the names with a Bus prefix. A new bus type needs a row in both, or one of
// the two lookups answers with its fallback.
constexpr EnumName kDiskBusDisplayNames[] = {
    {0, L"IDE"}, {1, L"SCSI"}, {2, L"SATA"}, {3, L"NVME"}, {4, L"Unknown"},
};

constexpr EnumName kDiskBusNames[] = {
    {0, L"BusIDE"}, {1, L"BusSCSI"}, {2, L"BusSATA"}, {3, L"BusNVME"}, {4, L"BusUnknown"},
};

// The text is not always the enumerator's spelling: 11 reads Virtio-Scsi, with a hyphen, while the
// member is VirtioScsi.
constexpr EnumName kControllerNames[] = {
    {0, L"Unknown"},     {1, L"LSILogic"}, {2, L"LSILogicSAS"}, {3, L"BusLogic"},
    {4, L"Paravirtual"}, {5, L"IDE"},      {6, L"SATA"},        {7, L"NVME"},
    {8, L"AutoScsi"},    {9, L"IbmVScsi"}, {10, L"LsiSas1078"}, {11, L"Virtio-Scsi"},
};

// 0 has no entry: it is answered by the default.
constexpr EnumName kNetworkAdapterNames[] = {
    {1, L"E1000"}, {6, L"E1000E"}, {2, L"VMXNet"}, {3, L"VMXNet2"}, {4, L"VMXNet3"}, {5, L"PCNet32"}, {7, L"VRDMA"},
};

// Numbering starts at 1, so a zero-initialised state has no row here and is named by the fallback.
constexpr EnumName kPowerStateNames[] = {
    {1, L"Running"}, {2, L"Stopped"}, {3, L"Suspended"}, {4, L"WaitInput"}, {5, L"Unknown"},
};

constexpr EnumName kFirmwareNames[] = {
    {0, L"I440fxSeaBios"}, {1, L"Q35Ovmf"}, {2, L"Q35SeaBios"}, {3, L"Q35SecureBoot"},
};

// The rows are not in numeric order. A lookup compares numbers and ignores positions, but whoever
// walks the entries sees Low, High, Custom, Normal, and the tests expect that order.
constexpr EnumName kSharesLevelNames[] = {
    {0, L"Low"}, {2, L"High"}, {3, L"Custom"}, {1, L"Normal"},
};

// 3 has no row, so it is named Local by the fallback, the same as 0.
constexpr EnumName kStorageNames[] = {
    {0, L"Local"}, {1, L"Nas"}, {2, L"Vmfs"}, {4, L"Vsan"},
};

// DiskUnknown is an ordinary row and not the fallback: 3 gives DiskUnknown, whereas 4 or -1 gives
// DiskFixed.
constexpr EnumName kDiskNames[] = {
    {0, L"DiskDynamic"}, {1, L"DiskFixed"}, {2, L"DiskFixedEagerZeroed"}, {3, L"DiskUnknown"},
};

constexpr EnumName kFaultToleranceRoleNames[] = {
    {0, L"None"}, {1, L"Primary"}, {2, L"Secondary"},
};

constexpr EnumName kFaultToleranceTypeNames[] = {
    {0, L"Unset"}, {1, L"Checkpointing"}, {2, L"RecordReplay"},
};

constexpr EnumName kDriveNames[] = {
    {0, L"CDRom"}, {1, L"HD"}, {2, L"Network"},
};

// Number and position agree here, from 0 to 196, and no name occurs twice; the tests rely on both.
// A new row therefore goes at the end with the next number, and kGuestOsTypeCount grows with it.
// Similar names are separate rows, such as 107 (RED-OS 7) and 179 (RED-OS 7 (64-bit)). The
// spelling is irregular in places, and changing it changes the text that callers receive.
constexpr EnumName kGuestOsNames[] = {
    {0, L"Unknown"},
    {1, L"Windows"},
    {2, L"Windows64bit"},
    {3, L"Linux"},
    {4, L"Windows2000"},
    {5, L"Windows2000Professional"},
    {6, L"Windows2000AdvancedServer"},
    {7, L"Windows2000Server"},
    {8, L"WindowsServer2003"},
    {9, L"Windows3.1"},
    {10, L"Windows95"},
    {11, L"Windows98"},
    {12, L"WindowsME"},
    {13, L"WindowsNT"},
    {14, L"Windows Server 2003, Enterprise Edition"},
    {15, L"Windows Server 2003, Enterprise Edition (64bit)"},
    {16, L"Windows Small BusinessServer2003"},
    {17, L"Windows Server 2003, Standard Edition"},
    {18, L"Windows Server 2003, Standard Edition (64bit)"},
    {19, L"Windows Server 2003, Web Edition"},
    {20, L"WindowsXP"},
    {21, L"WindowsXPHome"},
    {22, L"WindowsXPProfessional"},
    {23, L"WindowsXPProfessional64bit"},
    {24, L"WindowsVista"},
    {25, L"WindowsVista64bit"},
    {26, L"LinuxRedhat"},
    {27, L"FreeBSD"},
    {28, L"OS/2"},
    {29, L"DOS"},
    {30, L"Windows Server 2003, Datacenter Edition"},
    {31, L"Windows Server 2003, Datacenter Edition (64bit) (Experimental)"},
    {32, L"Windows Server 2008"},
    {33, L"Windows Server 2008 (64bit)"},
    {34, L"Ubuntu Linux"},
    {35, L"Ubuntu Linux(64bit) (experimental)"},
    {36, L"Suse Linux Enterprise Server9"},
    {37, L"Suse Linux Enterprise Server10"},
    {38, L"Suse Linux Enterprise Server9(64bit) (experimental)"},
    {39, L"Suse Linux Enterprise Server10(64bit) (experimental)"},
    {40, L"Red Hat Enterprise Linux 2"},
    {41, L"Red Hat Enterprise Linux 3"},
    {42, L"Red Hat Enterprise Linux 3(64bit) (experimental)"},
    {43, L"Red Hat Enterprise Linux 4"},
    {44, L"Red Hat Enterprise Linux 4(64bit) (experimental)"},
    {45, L"Red Hat Enterprise Linux 5"},
    {46, L"Red Hat Enterprise Linux 5(64bit) (experimental)"},
    {47, L"Red Hat Enterprise Linux 6"},
    {48, L"Red Hat Enterprise Linux 6(64bit) (experimental)"},
    {49, L"Red Hat Enterprise Linux 7 (32-bit)"},
    {50, L"Red Hat Enterprise Linux 7 (64-bit)"},
    {51, L"Red Hat Enterprise Linux 8 (64-bit)"},
    {52, L"CentOS (32bit)"},
    {53, L"CentOS (64bit)"},
    {54, L"Open Enterprise Server"},
    {55, L"Novell NetWare 5.1"},
    {56, L"Novell NetWare 6.x"},
    {57, L"Solaris 10(32bit) (experimental)"},
    {58, L"Solaris 10(64bit) (experimental)"},
    {59, L"Linux64bit"},
    {60, L"Windows7"},
    {61, L"Windows7_64"},
    {62, L"Microsoft Windows 8 (32-bit)"},
    {63, L"Microsoft Windows 8 (64-bit)"},
    {64, L"Microsoft Windows 8.1 (32-bit)"},
    {65, L"Microsoft Windows 8.1 (64-bit)"},
    {66, L"Windows Server 2008 R2 (64bit)"},
    {67, L"Microsoft Windows Server 2012 (64-bit)"},
    {68, L"Microsoft Windows Server 2012 R2 (64-bit)"},
    {69, L"Microsoft Windows 10 (32-bit)"},
    {70, L"Microsoft Windows 10 (64-bit)"},
    {71, L"Microsoft Windows Server 2016 (64-bit)"},
    {72, L"Other 2.6.x Linux (32-bit)"},
    {73, L"Other 2.6.x Linux (64-bit)"},
    {74, L"Other 3.x Linux (64-bit)"},
    {75, L"CentOS 6 (32bit)"},
    {76, L"CentOS 6 (64bit)"},
    {77, L"CentOS 7 (32bit)"},
    {78, L"CentOS 7 (64bit)"},
    {79, L"CentOS 8 (64bit)"},
    {80, L"Debian GNU/Linux 7 (32-bit)"},
    {81, L"Debian GNU/Linux 7 (64-bit)"},
    {82, L"Debian GNU/Linux 8 (32-bit)"},
    {83, L"Debian GNU/Linux 8 (64-bit)"},
    {84, L"Debian GNU/Linux 9 (32-bit)"},
    {85, L"Debian GNU/Linux 9 (64-bit)"},
    {86, L"Debian GNU/Linux 10 (32-bit)"},
    {87, L"Debian GNU/Linux 10 (64-bit)"},
    {88, L"Microsoft Windows Server 2019 (64-bit)"},
    {89, L"FreeBSD (64-bit)"},
    {90, L"Other 4.x Linux"},
    {91, L"Red Hat Enterprise Linux CoreOS (64-bit)"},
    {92, L"Red Hat Atomic 7.x (64-bit)"},
    {93, L"ROSA Desktop (32-bit)"},
    {94, L"ROSA Desktop (64-bit)"},
    {95, L"ROSA Server (64-bit)"},
    {96, L"Suse Linux Enterprise Server 11"},
    {97, L"Ubuntu Linux 12.04"},
    {98, L"Ubuntu Linux 12.10"},
    {99, L"Ubuntu Linux 13.04"},
    {100, L"Ubuntu Linux 13.10"},
    {101, L"Ubuntu Linux 14.04"},
    {102, L"Ubuntu Linux 18.04"},
    {103, L"Windows Server 2003 (64-bit)"},
    {104, L"ALT Linux"},
    {105, L"Astra Linux"},
    {106, L"Debian GNU/Linux"},
    {107, L"RED-OS 7"},
    {108, L"Virtuozzo Linux"},
    {109, L"Virtuozzo Linux 7"},
    {110, L"Virtuozzo Linux 8"},
    {111, L"CloudLinux"},
    {112, L"CloudLinux 7"},
    {113, L"Other 2.4.x Linux (32-bit)"},
    {114, L"Other 2.4.x Linux (64-bit)"},
    {115, L"Other 3.x Linux (32-bit)"},
    {116, L"Other 4.x Linux (64-bit)"},
    {117, L"Linux Chrome OS (64-bit)"},
    {118, L"Linux Oracle 4 or later (32-bit)"},
    {119, L"Linux Oracle 4 or later (64-bit)"},
    {120, L"Linux Oracle 6 (32-bit)"},
    {121, L"Linux Oracle 6 (64-bit)"},
    {122, L"Linux Oracle 7 (64-bit)"},
    {123, L"Linux Oracle 8 (64-bit)"},
    {124, L"Linux Fedora (32-bit)"},
    {125, L"Linux Fedora (64-bit)"},
    {126, L"Debian GNU/Linux 4 (32-bit)"},
    {127, L"Debian GNU/Linux 4 (64-bit)"},
    {128, L"Debian GNU/Linux 5 (32-bit)"},
    {129, L"Debian GNU/Linux 5 (64-bit)"},
    {130, L"Debian GNU/Linux 6 (32-bit)"},
    {131, L"Debian GNU/Linux 6 (64-bit)"},
    {132, L"Debian GNU/Linux 11 (32-bit)"},
    {133, L"Debian GNU/Linux 11 (64-bit)"},
    {134, L"Linux ECP VeiL (64-bit)"},
    {135, L"ALT Linux 9 (64-bit)"},
    {136, L"Astra Linux Orel (64-bit)"},
    {137, L"Astra Linux Smolensk (64-bit)"},
    {138, L"Elbrus Linux (64-bit)"},
    {139, L"CentOS 4 or later (32-bit)"},
    {140, L"CentOS 4 or later (64-bit)"},
    {141, L"CentOS Stream (64-bit)"},
    {142, L"Suse Linux Enterprise Server 8 or later"},
    {143, L"Suse Linux Enterprise Server 8 or later (64-bit)"},
    {144, L"Suse Linux Enterprise Server 11 (64-bit)"},
    {145, L"Suse Linux Enterprise Server 12 (64-bit)"},
    {146, L"Suse Linux Enterprise Server 15 (64-bit)"},
    {147, L"Linux VMWare Photon"},
    {148, L"macOS 10.6"},
    {149, L"macOS 10.6 (64-bit)"},
    {150, L"macOS 10.7"},
    {151, L"macOS 10.7 (64-bit)"},
    {152, L"macOS 10.8 (64-bit)"},
    {153, L"macOS 10.9 (64-bit)"},
    {154, L"macOS 10.10 (64-bit)"},
    {155, L"macOS 10.11 (64-bit)"},
    {156, L"macOS 10.12 (64-bit)"},
    {157, L"macOS 10.13 (64-bit)"},
    {158, L"macOS 10.14 (64-bit)"},
    {159, L"macOS 10.15 (64-bit)"},
    {160, L"macOS 11 (64-bit)"},
    {161, L"macOS 12 (64-bit)"},
    {162, L"FreeBSD 11 (64-bit)"},
    {163, L"FreeBSD 12 (64-bit)"},
    {164, L"FreeBSD 13 (64-bit)"},
    {165, L"Solaris 8"},
    {166, L"Solaris 9"},
    {167, L"Solaris 11 (64-bit)"},
    {168, L"VMWare ESXi 4.x"},
    {169, L"VMWare ESXi 5.x"},
    {170, L"VMWare ESXi 6.x"},
    {171, L"VMWare ESXi 7.x"},
    {172, L"eCOM Station 1"},
    {173, L"eCOM Station 2"},
    {174, L"SCO UnixWare 7"},
    {175, L"SCO OpenServer 5"},
    {176, L"SCO OpenServer 6"},
    {177, L"Red Hat Enterprise Linux 9 (64-bit)"},
    {178, L"Microsoft Windows 11 (64-bit)"},
    {179, L"RED-OS 7 (64-bit)"},
    {180, L"Microsoft Windows Server 2022 (64-bit)"},
    {181, L"Rocky Linux 8 (64-bit)"},
    {182, L"Alma Linux 8 (64-bit)"},
    {183, L"Other 5.x Linux"},
    {184, L"Other 5.x Linux (64-bit)"},
    {185, L"Microsoft Windows 12 (64-bit)"},
    {186, L"Microsoft Windows Server 2025 (64-bit)"},
    {187, L"SUSE Linux Enterprise Server 16 (64-bit)"},
    {188, L"CentOS 9 (64-bit)"},
    {189, L"Linux Oracle 9 (64-bit)"},
    {190, L"openSUSE Linux (32-bit)"},
    {191, L"openSUSE Linux (64-bit)"},
    {192, L"Mandriva Linux"},
    {193, L"Xandros Linux"},
    {194, L"Red Hat Enterprise Linux"},
    {195, L"Mageia Linux"},
    {196, L"Linux Mint"},
};
// Stops the build when a row is added or removed without changing the count: rows 0 to 196 make
// 197. It counts rows only, so a repeated or skipped number still compiles and is left to the
// tests.
static_assert(std::size(kGuestOsNames) == VirtualWareRaw::kGuestOsTypeCount);

// Constant initialisation only: these are readable before main and from any thread.
constexpr EnumNameTable kDiskBusDisplayTable{kDiskBusDisplayNames, {4, L"Unknown"}};
// The fallback differs from that of the display table although the numbers are the same: 9 becomes
// Unknown there and BusSCSI here.
constexpr EnumNameTable kDiskBusTable{kDiskBusNames, {1, L"BusSCSI"}};
// The fallback repeats row 0, so 12, one past the last row, reads the same as a controller listed
// as Unknown.
constexpr EnumNameTable kControllerTable{kControllerNames, {0, L"Unknown"}};
// The fallback pair is the one place where 0 has a name, so code that walks only the entries
// doesn't meet it.
constexpr EnumNameTable kNetworkAdapterTable{kNetworkAdapterNames, {0, L"Unknown"}};
constexpr EnumNameTable kPowerStateTable{kPowerStateNames, {5, L"Unknown"}};
// The fallback is row 1, not the first row: 4 or -1 gives Q35Ovmf, while 0 still gives
// I440fxSeaBios.
constexpr EnumNameTable kFirmwareTable{kFirmwareNames, {1, L"Q35Ovmf"}};
constexpr EnumNameTable kSharesLevelTable{kSharesLevelNames, {1, L"Normal"}};
constexpr EnumNameTable kStorageTable{kStorageNames, {0, L"Local"}};
constexpr EnumNameTable kDiskTable{kDiskNames, {1, L"DiskFixed"}};
constexpr EnumNameTable kFaultToleranceRoleTable{kFaultToleranceRoleNames, {0, L"None"}};
constexpr EnumNameTable kFaultToleranceTypeTable{kFaultToleranceTypeNames, {0, L"Unset"}};
// An unlisted number reads as HD, but a zero-initialised one is listed and reads as CDRom.
constexpr EnumNameTable kDriveTable{kDriveNames, {1, L"HD"}};
constexpr EnumNameTable kGuestOsTable{kGuestOsNames, {0, L"Unknown"}};

}  // namespace

// Scans the rows from the front and returns the first whose number matches, so a table needs
// neither sorted nor gapless numbers; if a number stood twice, the later row would never be
// reached. The cost grows with the table, up to 197 comparisons for guest systems. The result is a
// new string that belongs to the caller.
std::wstring VirtualWareRaw::EnumToName(const EnumNameTable& table, int32_t value)
{
    for (const EnumName& entry : table.entries) {
        if (entry.value == value)
            return entry.name;
    }
    // Reached for a number without a row, negative ones included. The fallback's own number is not
    // used here; it matters only to code that reads the table directly.
    return table.fallback.name;
}

// Looks in the display table, not in the one with the Bus prefix, so BusSCSI, number 1, becomes
// SCSI. The search goes by number, which lets a value cast from outside the enumeration, such as
// 5, come back as Unknown.
std::wstring VirtualWareRaw::DiskBusTypeToName(DiskBusType type)
{
    return EnumToName(kDiskBusDisplayTable, static_cast<int32_t>(type));
}

// Like the getters below, this returns a reference to a constant of static storage: it stays valid
// for the whole run, and the caller must not free it.
const VirtualWareRaw::EnumNameTable& VirtualWareRaw::GetDiskBusTypeDisplayNames()
{
    return kDiskBusDisplayTable;
}

const VirtualWareRaw::EnumNameTable& VirtualWareRaw::GetDiskBusTypeNames()
{
    return kDiskBusTable;
}

const VirtualWareRaw::EnumNameTable& VirtualWareRaw::GetControllerTypeNames()
{
    return kControllerTable;
}

// An index into the entries is not the adapter's number: entries[1] is E1000E, whose number is 6.
// Go through EnumToName to find a row by number.
const VirtualWareRaw::EnumNameTable& VirtualWareRaw::GetNetworkAdapterTypeNames()
{
    return kNetworkAdapterTable;
}

const VirtualWareRaw::EnumNameTable& VirtualWareRaw::GetPowerStateNames()
{
    return kPowerStateTable;
}

const VirtualWareRaw::EnumNameTable& VirtualWareRaw::GetFirmwareTypeNames()
{
    return kFirmwareTable;
}

const VirtualWareRaw::EnumNameTable& VirtualWareRaw::GetSharesLevelNames()
{
    return kSharesLevelTable;
}

// There are four rows, for 0, 1, 2 and 4, so entries[3] is Vsan and not a row for the number 3.
const VirtualWareRaw::EnumNameTable& VirtualWareRaw::GetStorageTypeNames()
{
    return kStorageTable;
}

const VirtualWareRaw::EnumNameTable& VirtualWareRaw::GetDiskTypeNames()
{
    return kDiskTable;
}

const VirtualWareRaw::EnumNameTable& VirtualWareRaw::GetFaultToleranceRoleNames()
{
    return kFaultToleranceRoleTable;
}

const VirtualWareRaw::EnumNameTable& VirtualWareRaw::GetFaultToleranceTypeNames()
{
    return kFaultToleranceTypeTable;
}

const VirtualWareRaw::EnumNameTable& VirtualWareRaw::GetDriveTypeNames()
{
    return kDriveTable;
}

// In this table entries[n] is the row of number n, for n from 0 to 196, but an index has to be
// checked against that range first; EnumToName takes any number.
const VirtualWareRaw::EnumNameTable& VirtualWareRaw::GetGuestOsTypeNames()
{
    return kGuestOsTable;
}
