// A loopback peer that accepts connections and never says a word: what a
// hung server looks like to a client. Each connection is closed after
// `holdSeconds` (or when the peer goes), so a client without a time-out of
// its own still ends, late, instead of hanging the test program.
//
// Kept apart from libcurl's headers, which clash with the socket stand-in's.
#pragma once

#include <cstdint>
#include <memory>

namespace agentcore_test {

class SilentPeer {
public:
    explicit SilentPeer(int holdSeconds);
    ~SilentPeer();
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    uint16_t Port() const;
    int Accepted() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A port on 127.0.0.1 where nothing listens.
uint16_t ClosedPort();

}  // namespace agentcore_test
