// Disk file names and the CPU description from CPUID records: tables of
// names and register texts.
// The binding's headers bring winsock2.h, which must come before windows.h.
#include "vsphere/host_cpu.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/guid.h"
#include "vsphere/disk_file_name.h"

#include "soapH.h"

namespace {

struct NameCase {
    std::string name;
    std::string expected;
};

// Covers names short enough to be kept. The cut is at the last lower-case ".vmdk" and drops what
// follows, so "a.vmdk.old" loses ".old", while ".VMDK" is not recognised and its dot becomes an
// underscore.
TEST(DiskFileName, KeepsLettersAndDigitsAndCutsAtTheLastExtension)
{
    // The longest stem that is kept whole; with ".vmdk" it makes 80 characters.
    const std::string letters75(75, 'x');
    const NameCase cases[] = {
        {"My Disk.vmdk", "My_Disk.vmdk"},
        {"disk.VMDK", "disk_VMDK.vmdk"},
        {"", ".vmdk"},
        {"a.vmdk.old", "a.vmdk"},
        {"a.vmdk.b.vmdk", "a_vmdk_b.vmdk"},
        {"Disk09-z", "Disk09_z.vmdk"},
        {"\xC3\xBC", "__.vmdk"},  // each byte of a UTF-8 character
        {letters75, letters75 + ".vmdk"},
        {letters75 + ".vmdk", letters75 + ".vmdk"},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(VirtualWareRaw::MakeDiskFileName(c.name), c.expected) << c.name;
}

// The result is made of 38 bytes of the name, an underscore, 36 characters of GUID text and
// ".vmdk": 38 + 1 + 36 + 5 = 80, the same length as the longest name that is not shortened.
TEST(DiskFileName, LongNameKeeps38BytesAndARandomGuid)
{
    const std::string name(76, 'a');
    const std::string first = VirtualWareRaw::MakeDiskFileName(name);
    ASSERT_EQ(first.size(), 80u) << first;
    EXPECT_EQ(first.substr(0, 39), std::string(38, 'a') + "_");
    EXPECT_EQ(first.substr(75), ".vmdk");
    const std::string guidText = first.substr(39, 36);
    GUID guid{};
    ASSERT_TRUE(Common::GuidFromString(guid, guidText.c_str())) << guidText;
    EXPECT_EQ(guidText, Common::GuidToString(guid));  // upper case
    EXPECT_EQ(guid.Data3 >> 12, 4);                   // version 4
    // A second call with the same name gives another GUID, so a caller that needs the file name
    // again must keep the first result.
    EXPECT_NE(VirtualWareRaw::MakeDiskFileName(name), first);
    // The bytes beyond what is kept do not matter.
    EXPECT_EQ(VirtualWareRaw::MakeDiskFileName(std::string(38, 'b') + std::string(200, '.')).substr(0, 39),
              std::string(38, 'b') + "_");
}

// The register text of a value: 32 binary digits in groups of four.
std::string RegisterText(uint32_t value)
{
    std::string text;
    for (int bit = 31; bit >= 0; --bit) {
        text += ((value >> bit) & 1u) != 0 ? '1' : '0';
        if (bit % 4 == 0 && bit != 0)
            text += ':';
    }
    return text;
}

// Packs four characters with the first in the lowest byte, so Bytes("Genu") is 0x756E6547.
// MakeCpuInfo takes the bytes out in the same order. The argument must have at least four
// characters.
uint32_t Bytes(const char* four)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(four[i]);
    return value;
}

TEST(CpuRegister, ReadsBinaryTexts)
{
    EXPECT_EQ(VirtualWareRaw::DecodeCpuInfo("0000:0000:0000:0110:0101:0110:1010:0011"), 0x000656A3u);
    // These include the lowest and highest register values and one with only the top bit set.
    for (uint32_t value : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x756E6547u})
        EXPECT_EQ(VirtualWareRaw::DecodeCpuInfo(RegisterText(value)), value) << RegisterText(value);
    EXPECT_EQ(VirtualWareRaw::DecodeCpuInfo("101xyz"), 5u);  // the leading digits count
    EXPECT_EQ(VirtualWareRaw::DecodeCpuInfo("1:0:1"), 5u);
}

TEST(CpuRegister, TextThatIsNoRegisterIsAClearError)
{
    // The first two hold no digit. The next three stop at their first character, as a leading
    // space is not skipped. The last two need 33 bits: a one followed by 32 zeros is 2^32.
    const std::vector<std::string> texts = {"", ":", "x101", "2", " 1", std::string(33, '1'), "1" + RegisterText(0)};
    for (const std::string& text : texts) {
        try {
            VirtualWareRaw::DecodeCpuInfo(text);
            ADD_FAILURE() << "no error for '" << text << "'";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::CpuIdRegister) << text;
            EXPECT_STREQ(error.GetNarrowField("register"), text.c_str());
        } catch (...) {
            ADD_FAILURE() << "another exception for '" << text << "'";
        }
    }
}

// CPUID records as a host sends them.
class Records {
public:
    // Adds one record with all four registers set. The returned reference lets a test change the
    // record afterwards and stays valid as more are added, because the vector holds pointers to
    // separately allocated records.
    ns1__HostCpuIdInfo& Leaf(uint32_t level, uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx)
    {
        auto record = std::make_unique<ns1__HostCpuIdInfo>();
        // Extended levels such as 0x80000000 become negative here and are converted back to
        // unsigned when MakeCpuInfo looks for them.
        record->level = static_cast<int>(level);
        record->eax = Text(eax);
        record->ebx = Text(ebx);
        record->ecx = Text(ecx);
        record->edx = Text(edx);
        records_.push_back(std::move(record));
        list_.push_back(records_.back().get());
        return *records_.back();
    }
    // The records belong to this object, so the pointers are usable only while it lives.
    const std::vector<ns1__HostCpuIdInfo*>& List() const { return list_; }

private:
    std::string* Text(uint32_t value)
    {
        texts_.push_back(std::make_unique<std::string>(RegisterText(value)));
        return texts_.back().get();
    }

    std::vector<std::unique_ptr<std::string>> texts_;
    std::vector<std::unique_ptr<ns1__HostCpuIdInfo>> records_;
    std::vector<ns1__HostCpuIdInfo*> list_;
};

TEST(CpuInfo, VendorFamilyModelBrandAndLongMode)
{
    Records records;
    // The arguments run EBX, ECX, EDX, but the vendor text is read EBX, EDX, ECX; hence "ntel"
    // stands before "ineI".
    records.Leaf(0, 0x16, Bytes("Genu"), Bytes("ntel"), Bytes("ineI"));
    records.Leaf(1, 0x000656A3, 0, 0, 0);
    records.Leaf(0x80000000u, 0x80000008u, 0, 0, 0);
    records.Leaf(0x80000001u, 0, 0, 0, 1u << 29);
    records.Leaf(0x80000002u, Bytes("Some"), Bytes(" CPU"), Bytes(" at "), Bytes("3GHz"));
    // 0x80000003 missing: zero bytes
    records.Leaf(0x80000004u, Bytes("end!"), 0, 0, Bytes("last"));
    const VirtualWareRaw::CpuInfo info = VirtualWareRaw::MakeCpuInfo(records.List());
    EXPECT_EQ(info.Vendor, "GenuineIntel");
    EXPECT_EQ(info.Family, 6u);
    EXPECT_EQ(info.Model, 0x6Au);
    EXPECT_TRUE(info.LongMode);
    // Three leaves of 16 bytes give 48. The missing middle one still adds 16 zero bytes, so the
    // last part keeps its place.
    EXPECT_EQ(info.Brand, std::string("Some CPU at 3GHz") + std::string(16, '\0') + "end!" + std::string(8, '\0') +
                              "last");
}

struct SignatureCase {
    uint32_t eax;
    uint32_t family;
    uint32_t model;
};

TEST(CpuInfo, FamilyAndModelFromTheSignature)
{
    // In 0x00A50F00, for example, the extended family is 0xA and the base family 15, giving 25;
    // the extended model 5 is shifted to 0x50 and the base model adds 0.
    const SignatureCase cases[] = {
        {0x00000F41, 15, 4},         // family 15, no extended family
        {0x00100F42, 16, 4},         // extended family 1 on 15; extended model 0
        {0x00A50F00, 25, 0x50},      // family 15 takes the extended model
        {0x00050540, 5, 4},          // family 5 ignores the extended model
        {0x000306A9, 6, 0x3A},
    };
    for (const SignatureCase& c : cases) {
        Records records;
        records.Leaf(1, c.eax, 0, 0, 0);
        const VirtualWareRaw::CpuInfo info = VirtualWareRaw::MakeCpuInfo(records.List());
        EXPECT_EQ(info.Family, c.family) << std::hex << c.eax;
        EXPECT_EQ(info.Model, c.model) << std::hex << c.eax;
    }
}

// The records for 0x80000001 and 0x80000002 carry data but must be ignored, since leaf 0x80000000
// names itself as the highest.
TEST(CpuInfo, NoExtendedLeavesAndMissingRegisters)
{
    Records records;
    records.Leaf(0x80000000u, 0x80000000u, 0, 0, 0);
    records.Leaf(0x80000001u, 0, 0, 0, 0xFFFFFFFFu);
    records.Leaf(0x80000002u, Bytes("none"), 0, 0, 0);
    ns1__HostCpuIdInfo& first = records.Leaf(1, 0x000306A9, 0, 0, 0);
    first.eax = nullptr;  // a register left out reads as zero
    const VirtualWareRaw::CpuInfo info = VirtualWareRaw::MakeCpuInfo(records.List());
    // Without a record for leaf 0 the vendor is 12 zero bytes, not an empty text.
    EXPECT_EQ(info.Vendor, std::string(12, '\0'));
    EXPECT_EQ(info.Family, 0u);
    EXPECT_FALSE(info.LongMode);
    EXPECT_TRUE(info.Brand.empty());
}

TEST(CpuInfo, BadRegisterTextIsAClearError)
{
    Records records;
    ns1__HostCpuIdInfo& leaf = records.Leaf(1, 0, 0, 0, 0);
    std::string bad = "zz";
    // The record only points at bad, which must therefore live until MakeCpuInfo has read it.
    leaf.eax = &bad;
    try {
        VirtualWareRaw::MakeCpuInfo(records.List());
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::CpuIdRegister);
    }
}

}  // namespace
