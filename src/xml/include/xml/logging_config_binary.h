// The binary XML form for the logging configuration files. The logging
// module's reader sits below this module, so it takes the binary form's
// decoder through Logging::SetBinaryConfigDecoder; the program installs it at
// start with UseBinaryLoggingConfig.
#pragma once

#include <string>

#include "logging/config_files.h"

namespace Common {

// Reads a document of the binary form (`bytes` from the "BXML" signature on,
// version 1 or 2) through its decoders into the sink. False with `reason`
// (the load error's text and where reading stopped) for another version or
// malformed input.
bool DecodeBinaryLoggingConfig(const std::string& bytes, Logging::ConfigXmlSink& sink, std::string& reason);

// Installs DecodeBinaryLoggingConfig as the logging module's decoder.
void UseBinaryLoggingConfig();

}  // namespace Common
