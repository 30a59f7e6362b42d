// Fuzzes the stand-in's SDDL and SID text readers: a descriptor that reads
// writes back to SDDL that reads to the same descriptor and writes the same
// text again, and its self-relative binary form reads back to it too; a SID
// text that reads prints as a text that reads to the same SID.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "win32/security_model.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // SDDL is ASCII: each byte is one character.
    const std::wstring text(data, data + size);
    using namespace winsim::sec;

    if (const auto sd = ParseSddl(text)) {
        const std::wstring written = sd->Sddl();
        const auto again = ParseSddl(written);
        Check(again.has_value() && *again == *sd);
        Check(again->Sddl() == written);

        const std::vector<BYTE> binary = sd->SelfRelative();
        const auto fromBinary = ReadSecurityDescriptor(binary.data());
        Check(fromBinary.has_value() && *fromBinary == *sd);
        Check(fromBinary->SelfRelative() == binary);
    }

    if (const auto sid = ParseSidText(text)) {
        const auto again = ParseSidText(sid->Text());
        Check(again.has_value() && *again == *sid);
        const std::vector<BYTE> binary = sid->Binary();
        const auto fromBinary = ReadSid(binary.data(), binary.size());
        Check(fromBinary.has_value() && *fromBinary == *sid);
        Check(!ReadSid(binary.data(), binary.size() - 1).has_value());
    }
    return 0;
}
