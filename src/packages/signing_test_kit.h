// The signing kit of this module's tests: its maker leaf carries the
// publisher name of the message catalogue.
#pragma once

#include <string>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "winsim/signing_kit.h"

namespace packages_test {

inline std::string MakerName()
{
    std::string name;
    Common::WideToUtf8(name, Common::GetMessageText(Msg::kPackagePublisherName));
    return name;
}

inline const winsim::test::SigningKit& Kit()
{
    return winsim::test::SigningKit::Get(MakerName());
}

}  // namespace packages_test
