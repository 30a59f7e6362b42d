// A short description of a host's CPU from its CPUID records (the host
// property "hardware.cpuFeature").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "soapStub.h"

namespace VirtualWareRaw {

namespace ErrorCode {
// A register text of a CPUID record that is no binary number of 32 bits
// (field "register": the text).
inline constexpr uint32_t CpuIdRegister = 0x530221;
}  // namespace ErrorCode

struct CpuInfo {
    std::string Vendor;  // 12 bytes of leaf 0 (ebx, edx, ecx), NULs kept
    std::string Brand;   // 48 bytes of leaves 0x80000002..4, empty without them
    uint32_t Family = 0;
    uint32_t Model = 0;
    bool LongMode = false;
};

// A register text ("0000:0000:...:1010", highest bit first): the ":" are
// dropped and the leading binary digits read; what follows them is ignored.
// Throws Common::Error 0x530221 when the text starts with no binary digit or
// its value needs more than 32 bits.
uint32_t DecodeCpuInfo(const std::string& registerText);

// Vendor, family, model, long mode and brand from the records. A leaf the
// records lack, or a register they leave out, reads as zero. Throws what
// DecodeCpuInfo throws.
CpuInfo MakeCpuInfo(const std::vector<ns1__HostCpuIdInfo*>& cpuFeature);

}  // namespace VirtualWareRaw
