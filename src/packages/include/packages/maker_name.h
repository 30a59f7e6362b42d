// The maker's registered name, a constant of the build (VEXA_MAKER_NAME,
// cmake/code_signing.cmake): the publisher that the suite's own packages,
// their cabinets and programs must name in their signatures, unless the
// installer database names another publisher for a unit. It is brand data
// of the build, never a translatable text.
#pragma once

namespace EnterpriseInstaller {

// UTF-8 and wide forms of the same name.
extern const char kMakerNameUtf8[];
extern const wchar_t kMakerName[];

}  // namespace EnterpriseInstaller
