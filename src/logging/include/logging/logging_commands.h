// The logging command language: one command per text, each naming an
// operation of the logging manager and its arguments, each answered by a
// reply text. Commands act through the manager's public operations only.
//
//   config ch | default [ch] | delete ch | disable ch | enable ch
//   flags ch [f1 f2 ...] | level ch [lv] | link ch1 ch2 | unlink ch1 ch2
//   list | prop ch name[=value] | redirect ch target | stat
//   trace [id [on]] | tune ch type [key=value,...]
//
// Tokens are separated by blanks; the command name is read in any case. A
// channel token "<default>" stands for the default channel where the command
// allows it. Every failure is told in the reply ("Error: ..."); nothing
// throws and nothing stops a list of commands.
//
// Threads: a command runs on the caller's thread; the manager's operations
// take its lock themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "logging/channel_config.h"

namespace Logging {

class LoggingManager;

// Where replies go: one operation that writes bytes within a time limit.
class ReplySink {
public:
    virtual ~ReplySink() = default;
    // True when all `count` bytes were written within `timeoutMs`.
    virtual bool Write(const void* bytes, uint32_t count, uint32_t timeoutMs) = 0;
};

// A sink over a connected stream socket (a SOCKET), which it does not own.
// A write waits at most its time limit for room, then fails.
class SocketReplySink : public ReplySink {
public:
    explicit SocketReplySink(uintptr_t socket) : socket_(socket) {}
    bool Write(const void* bytes, uint32_t count, uint32_t timeoutMs) override;

private:
    uintptr_t socket_;
};

// The frame of one reply: "Log-mcsg", the text's length plus one (unsigned
// 32-bit little-endian), the text and a NUL byte.
inline constexpr char kReplyMagic[] = "Log-mcsg";
inline constexpr uint32_t kReplyWriteTimeoutMs = 3000;

// Sends one reply frame as three writes, stopping at the first that fails.
// False without a sink.
bool SendReply(ReplySink* sink, const std::string& text);

// The configuration of "tune <channel> <type> <parameters>": the type in any
// case, the parameters "key=value" pieces separated by ','. Null, with the
// reply text set, for an empty file or folder name and for a type that
// cannot be tuned (gate, custom, unknown).
std::unique_ptr<ChannelConfig> BuildTuneConfig(const std::string& type, const std::string& parameters,
                                               std::string& reply);

// Runs one command with `reply` as its reply buffer and sends the reply.
// Answers the result of sending (0 without a sink, 1 when sent).
int RunLoggingCommand(LoggingManager& manager, ReplySink* sink, std::string& reply, const std::string& command);

// The commands of LOGGING_POST_INIT_CMD (postInit true) or LOGGING_INIT_CMD,
// separated by ';' (empty pieces skipped), run in order without a sink; an
// unset variable does nothing.
void RunEnvironmentCommands(LoggingManager& manager, bool postInit);

}  // namespace Logging
