// What the option checks share: building and reporting one issue.
#pragma once

#include <string>
#include <vector>

#include "foundation/message_catalogue.h"
#include "logic/option_checks.h"

namespace VexaInstaller::OptionChecks {

// Reports severity 2 with the catalogue text of `key` filled with `arguments`.
void Report(EnterpriseInstaller::IssueConsumer& consumer, Common::MessageKey key,
            const std::vector<std::wstring>& arguments);
std::wstring Wide(const std::string& name);
std::string Utf8Of(const std::wstring& text);

}  // namespace VexaInstaller::OptionChecks
