// SHA-256 of a block of bytes, for the digest list of unsigned installation
// files.
#pragma once

#include <string>

namespace EnterpriseInstaller::Detail {

// The 32 raw digest bytes. Throws Common::Error 0x624E20 when the platform's
// digest cannot be computed.
std::string Sha256(const std::string& bytes);

}  // namespace EnterpriseInstaller::Detail
