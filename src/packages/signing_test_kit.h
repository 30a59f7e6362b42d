// The signing kit of this module's tests: its maker leaf carries the maker's
// name of the build.
#pragma once

#include <string>

#include "packages/maker_name.h"
#include "winsim/signing_kit.h"

namespace packages_test {

inline std::string MakerName()
{
    return EnterpriseInstaller::kMakerNameUtf8;
}

inline const winsim::test::SigningKit& Kit()
{
    return winsim::test::SigningKit::Get(MakerName());
}

}  // namespace packages_test
