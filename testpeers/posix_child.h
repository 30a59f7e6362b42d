// Linux build only: the child processes of the peer fixtures (started with
// pipes for their standard input and output, ended a bounded time later).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testpeers::detail {

// Runs `args` (args[0] found on the path) with its standard input from
// `inFd` (/dev/null when -1) and its standard output to `outFd` (inherited
// when -1); `closeInChild` (when not -1) is closed in the child. -1 when it
// cannot start.
pid_t Spawn(const std::vector<std::string>& args, int inFd, int outFd, int closeInChild);
// Reads from `fd` until `until` is in `text`, or (with nullptr) until EOF;
// false when the time ran out first.
bool ReadUntil(int fd, std::string& text, const char* until, int timeoutMs);
// Reaps the child; false when it is still running after `timeoutMs`.
bool WaitExit(pid_t pid, int timeoutMs, int* status);
// Runs `args` to its end with standard input from /dev/null and collects
// its standard output; false unless it exits with 0 within `timeoutMs`
// (a program still running then is killed).
bool RunToEnd(const std::vector<std::string>& args, std::string& output, int timeoutMs);
// Waits `graceMs` for the child to end by itself (its input closed, say),
// then sends SIGTERM and at last SIGKILL, a few seconds apart.
void EndChild(pid_t pid, int graceMs);

}  // namespace testpeers::detail
