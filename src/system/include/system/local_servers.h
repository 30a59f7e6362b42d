// Who serves a local endpoint: the process behind the server end of a named
// pipe or a TCP port of this machine, and whether it runs as the machine's
// own account. Any user may create a pipe of a free name or listen on a free
// port first, so a secret (credentials, a password's hash) goes, and an
// answer that decides what the installer trusts comes, only from a process
// that passes IsSystemProcess.
//
// Windows' DWORD and HANDLE appear as uint32_t and void*: the header stays
// free of windows.h, which must come after winsock2.h where both are used.
#pragma once

#include <cstdint>
#include <vector>

namespace Windows {

// Whether the process runs as LocalSystem (S-1-5-18), the account of the
// suite's services, or is this very process. False when it runs as another
// account (`error` 0) or its account cannot be read (`error` the Windows
// error of OpenProcess, OpenProcessToken or GetTokenInformation).
bool IsSystemProcess(uint32_t processId, uint32_t& error);

// The ids of the processes listening on the TCP port at a loopback or an
// unspecified address, IPv4 and IPv6 (where a client of "localhost" may
// connect). False with the Windows error when a table cannot be read.
bool FindLocalTcpListeners(uint16_t port, std::vector<uint32_t>& processIds, uint32_t& error);

// The process serving the pipe of a client handle; 0 with the Windows error
// when it cannot be asked.
uint32_t GetPipeServerProcessId(void* pipe, uint32_t& error);

}  // namespace Windows
