// What CreateFileW asks of the named-pipe code. Internal to the stand-in.
#pragma once

#include <windows.h>

#include <string>

namespace winsim {

// Whether a CreateFileW path names a pipe ("\\.\pipe\..." in any case).
bool IsNamedPipePath(const std::wstring& path);

// Connects to the pipe's server; a handle, or INVALID_HANDLE_VALUE with the
// last error set (see winsim/named_pipes.h).
HANDLE OpenNamedPipeClient(const std::wstring& path, DWORD access, bool inheritable);

}  // namespace winsim
