// CA certificates of the machine's system certificate stores, for a
// GlobalOptions CA-data provider.
#pragma once

#include <vector>

#include <windows.h>

#include "foundation/sized_buffer.h"

namespace Http {

// The server-authentication certificates of the local machine's "CA" store
// followed by those of "ROOT", DER-encoded. Throws Common::Error when a store
// cannot be opened or a certificate's usage cannot be read.
std::vector<Core::SizedBuffer> EnumSystemCACertificates();

// Appends the server-authentication certificates of one store.
void EnumSystemCACertificatesInStore(const char* storeName, std::vector<Core::SizedBuffer>& certificates);

// True when the certificate may authenticate a server: its enhanced key
// usage (the property first, then the extension) lists server
// authentication, or it has no usage restriction at all. `mode` is
// CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG or CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG.
// Throws Common::Error when the usage cannot be read.
bool CertUsageIsServerAuth(PCCERT_CONTEXT certificate, DWORD mode);

}  // namespace Http
