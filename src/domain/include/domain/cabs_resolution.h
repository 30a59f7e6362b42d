// Which external cabinet files of a package hold files of the chosen
// components, so that only those are fetched.
#pragma once

#include <memory>
#include <string>

#include "domain/specification.h"
#include "foundation/inst_supp.h"
#include "foundation/non_copyable.h"
#include "packages/package.h"

namespace EnterpriseInstaller {

class CabsResolutionService {
public:
    virtual ~CabsResolutionService() = default;
    // The names of the package's external cabinets (Media rows whose cabinet
    // does not begin with '#') that hold a file of a feature of an accepted
    // component; each once, in ascending order of UTF-16 code units. An empty
    // cabinet text (files beside the package) is kept as an empty name.
    // Errors of the filter and of the package's tables pass to the caller.
    virtual std::unique_ptr<InstSupp::Iterator<std::wstring>> ResolveCabs(Msi::Package& package) = 0;
};

// The components counted are the units of this package ("msi.package" equal
// to the package's name, with an "msi.feature") that the unit filter accepts.
class FilterBasedCabsResolutionService : public CabsResolutionService, public Common::NonCopyable {
public:
    // Throws Common::Error 0x624E20 "An internal error." when either pointer
    // is empty.
    FilterBasedCabsResolutionService(SpecificationPtr specification, UnitFilterPtr unitFilter);

    std::unique_ptr<InstSupp::Iterator<std::wstring>> ResolveCabs(Msi::Package& package) override;

private:
    SpecificationPtr specification_;
    UnitFilterPtr unitFilter_;
};

}  // namespace EnterpriseInstaller
