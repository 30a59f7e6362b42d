// The CA certificates of the program's resource archive, extracted for the
// HTTPS layer.
#pragma once

#include <memory>
#include <string>

#include "packages/temporary_directory.h"

namespace EnterpriseInstaller {

class TemporaryCertificateStorage {
public:
    // Bundle mode (false): extracts "cert_bundle.pem". Separate-files mode
    // (true): extracts the entries named by the resource strings
    // "certificate_1_name" ... up to "number_of_certificates" (none when that
    // string is missing). The folder lies under the user's temporary folder,
    // or under the system folder when the temporary folder's path does not
    // survive a round trip through UTF-8. Throws what the extraction throws.
    explicit TemporaryCertificateStorage(bool separateFiles);

    // UTF-8: the bundle's full path, or in separate-files mode the folder's
    // path with its trailing separator.
    std::string GetPath() const;

private:
    bool separateFiles_;
    std::unique_ptr<TemporaryResources> folder_;
};

}  // namespace EnterpriseInstaller
