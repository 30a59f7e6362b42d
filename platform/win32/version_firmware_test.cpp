/*
 * Exercises the version queries and the firmware table against profiles written for each test. A
 * test stores a machine version or a firmware record through the winsim control functions, calls
 * the Windows function, and checks the result and often the last error. The version must be
 * written before the query, since the queries read the stored profile on each call. A table of
 * cases covers the comparison of major, minor and service pack, running each case through both the
 * W and the A function.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testsupport/machine_fixture.h"
#include "winsim/machine.h"
#include "winsim/version_control.h"

namespace {

class VersionStandIn : public testsupport::MachineTest {
protected:
    // The build and product type defaults describe a workstation with build 7601, so a test names
    // only the values it cares about.
    void SetVersion(DWORD major, DWORD minor, WORD spMajor, WORD spMinor = 0, DWORD build = 7601,
                    BYTE productType = VER_NT_WORKSTATION, WORD suite = 0)
    {
        winsim::MachineVersion version;
        version.majorVersion = major;
        version.minorVersion = minor;
        version.servicePackMajor = spMajor;
        version.servicePackMinor = spMinor;
        version.buildNumber = build;
        version.productType = productType;
        version.suiteMask = suite;
        winsim::WriteMachineVersion(version);
    }
};

TEST_F(VersionStandIn, GetVersionExWReportsTheWholeProfile)
{
    SetVersion(6, 1, 1, 0, 7601, VER_NT_SERVER, VER_SUITE_SMALLBUSINESS | VER_SUITE_SMALLBUSINESS_RESTRICTED);
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(::GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)));
    EXPECT_EQ(info.dwMajorVersion, 6u);
    EXPECT_EQ(info.dwMinorVersion, 1u);
    EXPECT_EQ(info.dwBuildNumber, 7601u);
    EXPECT_EQ(info.dwPlatformId, DWORD{VER_PLATFORM_WIN32_NT});
    EXPECT_EQ(info.wServicePackMajor, 1);
    EXPECT_EQ(info.wServicePackMinor, 0);
    EXPECT_EQ(info.wSuiteMask, VER_SUITE_SMALLBUSINESS | VER_SUITE_SMALLBUSINESS_RESTRICTED);
    EXPECT_EQ(info.wProductType, VER_NT_SERVER);
    // The text is not stored in the profile: it is built from the service pack number, and would
    // be empty for number 0.
    EXPECT_EQ(std::wstring(info.szCSDVersion), L"Service Pack 1");

    // The accounts profile sees the same version: one truth for every reader.
    OSVERSIONINFOEXA narrow{};
    narrow.dwOSVersionInfoSize = sizeof(narrow);
    ASSERT_TRUE(::GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&narrow)));
    EXPECT_EQ(narrow.dwMinorVersion, 1u);
    EXPECT_EQ(narrow.wProductType, VER_NT_SERVER);
}

TEST_F(VersionStandIn, GetVersionExWRejectsAnUnknownSize)
{
    OSVERSIONINFOEXW info{};
    // 12 is the size of neither the short nor the extended record.
    info.dwOSVersionInfoSize = 12;
    ::SetLastError(0);
    EXPECT_FALSE(::GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
}

TEST_F(VersionStandIn, DamagedProfileIsReported)
{
    {
        // Written directly, because WriteMachineVersion can only put numbers in these fields.
        std::ofstream out(winsim::MachinePath("version.ini"));
        out << "servicePackMajor=lots\n";
    }
    EXPECT_THROW(winsim::ReadMachineVersion(), std::runtime_error);
}

// The one condition is applied to each field named in typeMask. A field that is not named is
// ignored, as the major version 0 in MinorAlone shows.
struct VerifyCase {
    const char* name;
    DWORD major, minor;
    WORD spMajor;
    DWORD typeMask;
    BYTE condition;
    bool expected;
};

// The machine runs 6.1 SP1 (build 7601).
const VerifyCase kVerifyCases[] = {
    {"EqualMajorMinor", 6, 1, 0, VER_MAJORVERSION | VER_MINORVERSION, VER_EQUAL, true},
    {"EqualOtherMinor", 6, 0, 0, VER_MAJORVERSION | VER_MINORVERSION, VER_EQUAL, false},
    {"AtLeastLowerMinor", 6, 0, 0, VER_MAJORVERSION | VER_MINORVERSION, VER_GREATER_EQUAL, true},
    {"AtLeastHigherMajorLowerMinor", 5, 2, 0, VER_MAJORVERSION | VER_MINORVERSION, VER_GREATER_EQUAL, true},
    {"AtLeastHigherMinor", 6, 3, 0, VER_MAJORVERSION | VER_MINORVERSION, VER_GREATER_EQUAL, false},
    {"AtLeastSameWithSp", 6, 1, 1, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR,
     VER_GREATER_EQUAL, true},
    {"AtLeastSameWithHigherSp", 6, 1, 2, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR,
     VER_GREATER_EQUAL, false},
    {"BelowHigherMajor", 10, 0, 0, VER_MAJORVERSION | VER_MINORVERSION, VER_LESS, true},
    {"BelowSame", 6, 1, 0, VER_MAJORVERSION | VER_MINORVERSION, VER_LESS, false},
    {"GreaterThanLowerSp", 6, 1, 0, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, VER_GREATER,
     true},
    {"LessEqualSame", 6, 1, 1, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, VER_LESS_EQUAL,
     true},
    {"MinorAlone", 0, 1, 0, VER_MINORVERSION, VER_EQUAL, true},
};

TEST_F(VersionStandIn, VerifyComparesTheVersionAsOneNumber)
{
    SetVersion(6, 1, 1);
    for (const VerifyCase& c : kVerifyCases) {
        SCOPED_TRACE(c.name);
        OSVERSIONINFOEXW wide{};
        wide.dwOSVersionInfoSize = sizeof(wide);
        wide.dwMajorVersion = c.major;
        wide.dwMinorVersion = c.minor;
        wide.wServicePackMajor = c.spMajor;
        DWORDLONG mask = 0;
        // These three bits cover every field the table names, so no named field is left without a
        // condition, which would give ERROR_BAD_ARGUMENTS instead.
        for (DWORD bit : {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR}) {
            if ((c.typeMask & bit) != 0)
                VER_SET_CONDITION(mask, bit, c.condition);
        }
        ::SetLastError(0);
        // In AtLeastHigherMajorLowerMinor the machine's 6.1 passes against 5.2 because 6 and 5
        // decide. In GreaterThanLowerSp major and minor are equal, so service pack 1 against 0
        // decides.
        EXPECT_EQ(::VerifyVersionInfoW(&wide, c.typeMask, mask) == TRUE, c.expected);
        if (!c.expected) {
            EXPECT_EQ(::GetLastError(), DWORD{ERROR_OLD_WIN_VERSION});
        }

        OSVERSIONINFOEXA narrow{};
        narrow.dwOSVersionInfoSize = sizeof(narrow);
        narrow.dwMajorVersion = c.major;
        narrow.dwMinorVersion = c.minor;
        narrow.wServicePackMajor = c.spMajor;
        // The same mask and numbers must give the same answer through the narrow record.
        EXPECT_EQ(::VerifyVersionInfoA(&narrow, c.typeMask, mask) == TRUE, c.expected);
    }
}

TEST_F(VersionStandIn, VerifyTestsBuildProductTypeAndSuite)
{
    SetVersion(6, 3, 0, 0, 9600, VER_NT_SERVER, VER_SUITE_ENTERPRISE | VER_SUITE_TERMINAL);
    OSVERSIONINFOEXW wanted{};
    wanted.dwOSVersionInfoSize = sizeof(wanted);
    // One above the machine's 9600, so at least fails and less than holds.
    wanted.dwBuildNumber = 9601;
    EXPECT_FALSE(::VerifyVersionInfoW(&wanted, VER_BUILDNUMBER,
                                      ::VerSetConditionMask(0, VER_BUILDNUMBER, VER_GREATER_EQUAL)));
    EXPECT_TRUE(::VerifyVersionInfoW(&wanted, VER_BUILDNUMBER, ::VerSetConditionMask(0, VER_BUILDNUMBER, VER_LESS)));

    // The build number set above stays in the record but has no effect, as each call names only
    // one field.
    wanted.wProductType = VER_NT_SERVER;
    EXPECT_TRUE(::VerifyVersionInfoW(&wanted, VER_PRODUCT_TYPE, ::VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL)));

    // The machine has enterprise and terminal (0x12) and the request is enterprise and datacenter
    // (0x82). They share only 0x02, which is too little for VER_AND and enough for VER_OR.
    wanted.wSuiteMask = VER_SUITE_ENTERPRISE | VER_SUITE_DATACENTER;
    EXPECT_FALSE(::VerifyVersionInfoW(&wanted, VER_SUITENAME, ::VerSetConditionMask(0, VER_SUITENAME, VER_AND)));
    EXPECT_TRUE(::VerifyVersionInfoW(&wanted, VER_SUITENAME, ::VerSetConditionMask(0, VER_SUITENAME, VER_OR)));
}

TEST_F(VersionStandIn, VerifyRejectsBadArguments)
{
    OSVERSIONINFOEXW wanted{};
    wanted.dwOSVersionInfoSize = sizeof(wanted);
    ::SetLastError(0);
    // The condition mask is valid here; the empty type mask alone causes the refusal.
    EXPECT_FALSE(::VerifyVersionInfoW(&wanted, 0, ::VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL)));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_BAD_ARGUMENTS});
    // A field named without a condition.
    EXPECT_FALSE(::VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION,
                                      ::VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL)));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_BAD_ARGUMENTS});
    // The null record is refused before the masks are looked at.
    EXPECT_FALSE(::VerifyVersionInfoW(nullptr, VER_MAJORVERSION, ::VerSetConditionMask(0, VER_MAJORVERSION, 1)));
}

TEST_F(VersionStandIn, SetConditionMaskKeepsOtherFieldsAndIgnoresZero)
{
    DWORDLONG mask = ::VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER);
    // The mask is now 0x114: 4 for minor in slot 0, 0x10 for major in slot 1 and 0x100 for build
    // in slot 2.
    mask = ::VerSetConditionMask(mask, VER_MINORVERSION | VER_BUILDNUMBER, VER_LESS);
    EXPECT_EQ(::VerSetConditionMask(mask, VER_MAJORVERSION, 0), mask);
    SetVersion(6, 1, 0, 0, 7600);
    OSVERSIONINFOEXW wanted{};
    wanted.dwOSVersionInfoSize = sizeof(wanted);
    wanted.dwMajorVersion = 5;  // major decides with its own condition (greater)
    wanted.dwMinorVersion = 9;
    wanted.dwBuildNumber = 7601;
    // Major 6 is greater than 5, so the minor version's own condition is never used. The build is
    // tested separately by its own condition, and 7600 is less than 7601.
    EXPECT_TRUE(::VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_BUILDNUMBER, mask));
}

class FirmwareStandIn : public testsupport::MachineTest {};

TEST_F(FirmwareStandIn, SizeQueryThenRead)
{
    // Six bytes of structures after the eight-byte header make a record of 14.
    const std::vector<BYTE> record = winsim::MakeFirmwareRecord({1, 4, 0, 0, 0, 0});
    winsim::WriteFirmwareTable(record);
    const UINT size = ::GetSystemFirmwareTable(RSMB_PROVIDER_SIGNATURE, 0, nullptr, 0);
    ASSERT_EQ(size, record.size());
    // One byte too short, and filled with a pattern so that the check below can tell that a
    // refused call wrote nothing.
    std::vector<BYTE> small(size - 1, 0xEE);
    ::SetLastError(0);
    EXPECT_EQ(::GetSystemFirmwareTable(RSMB_PROVIDER_SIGNATURE, 0, small.data(), size - 1), size);
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
    EXPECT_EQ(small, std::vector<BYTE>(size - 1, 0xEE));
    std::vector<BYTE> buffer(size);
    ASSERT_EQ(::GetSystemFirmwareTable(RSMB_PROVIDER_SIGNATURE, 0, buffer.data(), size), size);
    EXPECT_EQ(buffer, record);
    // Index 8 is the first byte after the header, so it holds the first structure byte passed in.
    EXPECT_EQ(buffer[8], 1);
    EXPECT_EQ(buffer[4], 6);  // length field
}

TEST_F(FirmwareStandIn, MissingTableOrProviderFails)
{
    ::SetLastError(0);
    // Nothing has written a table in this test yet, so the file cannot be opened.
    EXPECT_EQ(::GetSystemFirmwareTable(RSMB_PROVIDER_SIGNATURE, 0, nullptr, 0), 0u);
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_NOT_FOUND});
    // An empty list still gives a record with its eight-byte header, so a table exists and the
    // next failure is due to the provider alone.
    winsim::WriteFirmwareTable(winsim::MakeFirmwareRecord({}));
    EXPECT_EQ(::GetSystemFirmwareTable(0x4649524Du /* 'FIRM' */, 0, nullptr, 0), 0u);
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    winsim::RemoveFirmwareTable();
    // The provider is valid again, so the zero comes from the removed file.
    EXPECT_EQ(::GetSystemFirmwareTable(RSMB_PROVIDER_SIGNATURE, 0, nullptr, 0), 0u);
}

}  // namespace
