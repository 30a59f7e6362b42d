// What a caller may add to a vSphere session beyond host, user, password and
// time-out: a server certificate the user confirmed, a way to cancel, and
// the sleeper behind the session's waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace VirtualWareRaw {

// A request to stop, made on any thread and seen by the session's blocking
// steps (connect, TLS handshake, send, receive, its waits between retries)
// within a fraction of a second. Once cancelled it stays cancelled.
class CancelSignal {
public:
    void Cancel();
    bool IsCancelled() const;
    // Waits up to `milliseconds`; true when cancelled before or during the wait.
    bool Wait(uint32_t milliseconds) const;

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool cancelled_ = false;
};

// Waits `milliseconds` between two attempts (the log-in retries, the task
// polls). Tests give one that only records the wait.
using Sleeper = std::function<void(uint32_t milliseconds)>;

struct SessionOptions {
    // The SHA-1 thumbprint of a server certificate that the user confirmed,
    // in the form GetServerThumbprint gives ("AB:01:..."): that certificate
    // is accepted even when this machine does not trust it. Empty: none.
    std::string confirmedThumbprint;
    // Null: the session cannot be cancelled.
    std::shared_ptr<CancelSignal> cancel;
    // Null: real waits, which end early when `cancel` is cancelled.
    Sleeper sleep;
};

}  // namespace VirtualWareRaw
