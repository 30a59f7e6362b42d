// Stand-in only: filling the local machine's certificate stores in tests.
// Module code never includes this.
#pragma once

#include <string>
#include <vector>

namespace winsim {

// Writes `pem` (one or more PEM certificates) as "<fileName>.pem" into the
// local machine store `storeName` ("CA", "ROOT", ...), creating the store.
// False when it cannot be written.
bool AddStoreCertificate(const std::string& storeName, const std::string& fileName, const std::string& pem);

// Gives the certificates of "<fileName>.pem" an enhanced-key-usage property
// with these object identifiers (an empty list is a property that allows
// nothing). Stored as "<fileName>.eku", one identifier per line.
bool SetStoreCertificateUsageProperty(const std::string& storeName, const std::string& fileName,
                                      const std::vector<std::string>& usages);

// While set, opening the store fails with ERROR_ACCESS_DENIED (as for a
// store whose registry key the user may not read).
bool SetStoreOpenFails(const std::string& storeName, bool fails);

}  // namespace winsim
