/*
 * Turns the CPUID records of a host, whose registers are texts of binary digits, into vendor,
 * family, model, brand and long mode. MakeCpuInfo finds a record by its level through Leaf, which
 * decodes the registers with DecodeCpuInfo, and then cuts out bit fields or bytes. Missing records
 * and registers read as zero, but a text that cannot be read throws.
 */
#include "vsphere/host_cpu.h"

#include "foundation/error.h"
#include "foundation/strings.h"

#include "soapH.h"

namespace {

struct Registers {
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
};

uint32_t Register(const std::string* text)
{
    return text != nullptr ? VirtualWareRaw::DecodeCpuInfo(*text) : 0;
}

// The first record of a level wins. The comparison is unsigned because extended levels, from
// 0x80000000 up, are negative as a signed 32-bit number.
Registers Leaf(const std::vector<ns1__HostCpuIdInfo*>& records, uint32_t level)
{
    for (const ns1__HostCpuIdInfo* record : records) {
        if (record == nullptr || static_cast<uint32_t>(record->level) != level)
            continue;
        return {Register(record->eax), Register(record->ebx), Register(record->ecx), Register(record->edx)};
    }
    return {};
}

// The lowest byte goes first: 0x756E6547 gives "Genu".
void AppendBytes(std::string& text, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        text += static_cast<char>((value >> shift) & 0xFFu);
}

uint32_t Bits(uint32_t value, int low, int count)
{
    return (value >> low) & ((1u << count) - 1u);
}

}  // namespace

uint32_t VirtualWareRaw::DecodeCpuInfo(const std::string& registerText)
{
    uint64_t value = 0;
    size_t digits = 0;
    for (char c : registerText) {
        if (c == ':')
            continue;
        if (c != '0' && c != '1')
            break;
        value = (value << 1) | static_cast<uint64_t>(c - '0');
        // Tests the value, not the digit count, so extra leading zeros pass. Stopping here also
        // keeps the 64 bits from overflowing.
        if (value > 0xFFFFFFFFu)
            break;
        ++digits;
    }
    if (digits == 0 || value > 0xFFFFFFFFu) {
        static constexpr Common::FieldType kText[] = {Common::FieldType::Narrow};
        static constexpr Common::FieldSet kRegister{"register,$module", kText, 1};
        const std::wstring text =
            L"The CPUID register text '" + Common::FromUtf8String(registerText) + L"' of the host cannot be read.";
        throw Common::MakeError(COMMON_LOCATION, ErrorCode::CpuIdRegister, text, kRegister, registerText);
    }
    return static_cast<uint32_t>(value);
}

VirtualWareRaw::CpuInfo VirtualWareRaw::MakeCpuInfo(const std::vector<ns1__HostCpuIdInfo*>& cpuFeature)
{
    CpuInfo info;
    const Registers vendor = Leaf(cpuFeature, 0);
    // CPUID spreads the vendor text over EBX, EDX and ECX, in that order.
    AppendBytes(info.Vendor, vendor.ebx);
    AppendBytes(info.Vendor, vendor.edx);
    AppendBytes(info.Vendor, vendor.ecx);

    const uint32_t signature = Leaf(cpuFeature, 1).eax;
    const uint32_t family = Bits(signature, 8, 4);
    info.Model = Bits(signature, 4, 4);
    // For 0x000306A9 the family is 6, so the model is 0xA + (3 << 4) = 0x3A.
    if (family == 6 || family == 15)
        info.Model += Bits(signature, 16, 4) << 4;
    info.Family = family == 15 ? Bits(signature, 20, 8) + 15 : family;

    const uint32_t highestExtended = Leaf(cpuFeature, 0x80000000u).eax;
    // Leaves above the highest one reported are not read, even if records for them exist.
    if (highestExtended >= 0x80000001u) {
        info.LongMode = Bits(Leaf(cpuFeature, 0x80000001u).edx, 29, 1) != 0;
        for (uint32_t level = 0x80000002u; level <= 0x80000004u; ++level) {
            const Registers brand = Leaf(cpuFeature, level);
            for (uint32_t value : {brand.eax, brand.ebx, brand.ecx, brand.edx})
                AppendBytes(info.Brand, value);
        }
    }
    return info;
}
