// Fuzzes the stand-in's SDDL and SID text readers: a descriptor that reads
// writes back, all four parts asked for, to SDDL that reads to the same
// descriptor and writes the same text again, and its self-relative binary
// form reads back to it too; written with the default parts it is the same
// descriptor without its audit list; a SID text that reads prints as a text
// that reads to the same SID.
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

// The default parts (owner, group, DACL) leave the audit list out.
constexpr SECURITY_INFORMATION kAllParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // SDDL is ASCII: each byte is one character.
    const std::wstring text(data, data + size);
    using namespace winsim::sec;

    if (const auto sd = ParseSddl(text)) {
        const std::wstring written = sd->Sddl(kAllParts);
        const auto again = ParseSddl(written);
        Check(again.has_value() && *again == *sd);
        Check(again->Sddl(kAllParts) == written);

        const std::vector<BYTE> binary = sd->SelfRelative(kAllParts);
        const auto fromBinary = ReadSecurityDescriptor(binary.data());
        Check(fromBinary.has_value() && *fromBinary == *sd);
        Check(fromBinary->SelfRelative(kAllParts) == binary);

        SecurityDescriptor withoutAudit = *sd;
        withoutAudit.saclState = DaclState::Absent;
        withoutAudit.sacl = Acl();
        withoutAudit.control &= ~(SE_SACL_DEFAULTED | SE_SACL_PROTECTED | SE_SACL_AUTO_INHERITED | SE_SACL_AUTO_INHERIT_REQ);
        const auto withoutAuditAgain = ParseSddl(sd->Sddl());
        Check(withoutAuditAgain.has_value() && *withoutAuditAgain == withoutAudit);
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
