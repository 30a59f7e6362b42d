// Stand-in internal: certificate contexts that belong to no store (the
// signer certificate of a signed file), freed with CertFreeCertificateContext.
#pragma once

#include <windows.h>

namespace winsim {

// A new context over a copy of the DER certificate; null without memory.
PCCERT_CONTEXT NewCertificateContext(const BYTE* der, DWORD size);

}  // namespace winsim
