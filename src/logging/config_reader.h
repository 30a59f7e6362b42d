// The element readers of the configuration files, open to this module's
// tests: one `channel` element to the configuration it describes.
#pragma once

#include <memory>
#include <string>

#include "config_document.h"
#include "logging/channel_config.h"

namespace Logging {

class LoggingManager;

// The configuration a `channel` element describes, its common attributes
// applied; bad values are reported on the manager's "logging-trace" and
// replaced by their defaults. Null, with `problem` set, for a type that
// cannot be built from a file (custom, or a name that is no type).
std::unique_ptr<ChannelConfig> BuildChannelConfig(LoggingManager& manager, const ConfigXml::Element& channel,
                                                  std::string& problem);

}  // namespace Logging
