// Where the agent core keeps its files: its home folder and the three files
// the client library reads by configuration name.
#pragma once

#include <string>

namespace ZirnelClient {

// ZIRNEL_HOME less one trailing backslash when that leaves text; otherwise
// the machine's common application-data folder followed by "\Varonel\Agent".
// Throws ConfigParserException when neither can be had.
std::wstring GetZirnelHome();

// The folder and the relative path joined by one backslash (an empty folder
// gives the relative path; a relative path with a leading backslash is not
// given a second one).
std::wstring JoinPath(const std::wstring& folder, const std::wstring& relative);

// The file of a configuration name: "zirnel" (etc\zirnel.yaml), "reg"
// (var\zirnel\reg.yml) or "info" (var\run\zirnel\zirnel.info). Only the text
// before the first '/' counts. ConfigParserException "config name is empty"
// or "'<given>' config name is incorrect".
std::wstring ConfigPathForName(const std::string& name);

}  // namespace ZirnelClient
