// Stand-in only: where a named pipe's server listens on this machine. Module
// code never includes this; tests and peers that serve a pipe do.
#pragma once

#include <string>

namespace winsim {

// The Linux path of the Unix stream socket that serves the pipe
// "\\.\pipe\<name>" (names compare without regard to case, as on Windows).
// The socket's folder is created in the machine root. Empty when `pipePath`
// is not a pipe path or the socket path would be longer than a socket
// address holds.
std::string NamedPipeSocketPath(const std::wstring& pipePath);

}  // namespace winsim
