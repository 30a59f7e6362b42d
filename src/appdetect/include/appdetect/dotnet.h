// .NET Framework detection and its validator.
#pragma once

#include <memory>

#include "appdetect/data_enumerator.h"
#include "appdetect/validation.h"
#include "appdetect/version.h"
#include "foundation/optional.h"

namespace AppBackup {

using DotNetVersionGenerator = ValueGenerator<Core::Optional<Version>>;

// The first installed .NET Framework version (in the registry's order of the
// "NDP" subkeys, not the highest) that is at least `required`; null when none
// is, or when the "NDP" key is missing. Registry failures other than a
// missing key or value are thrown, as is a "v" subkey whose name is not a
// version.
Core::Optional<Version> FindDotNetVersion(const Version& required);

namespace Diagnostics {

// Searches once (on first validation) and answers the same for its lifetime.
std::unique_ptr<Validator> CreateDotNetVersionValidator(const Version& required);
// No error when the generator yields a version; otherwise 0x15D0777 marked as
// a return code, naming the required version.
Common::Error ValidateDotNetVersion(const Version& required, DotNetVersionGenerator& generator);

}  // namespace Diagnostics

}  // namespace AppBackup
