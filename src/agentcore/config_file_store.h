// Whole-file reads and replacing writes of the agent core's YAML files
// through the Windows file calls.
#pragma once

#include "agentcore/config_parser.h"

#include <string>

namespace ZirnelClient {

// The file's bytes; false when it cannot be opened (missing, a folder, no
// access). ConfigParserException when it opens but cannot be read whole.
bool ReadConfigFile(const std::wstring& path, std::string& bytes);

// Makes the missing folders, writes the bytes to a temporary file beside the
// target and moves it over the target. Throws ConfigParserException with the
// step and the Windows error; the target is then as it was.
void ReplaceConfigFile(const std::wstring& path, const std::string& bytes, ConfigFileAccess access);

}  // namespace ZirnelClient
