/*
 * Holds accepted connections open in silence for a set time. One thread accepts and records each
 * socket with its arrival time, a second closes those whose time is up, and both work on the list
 * in State under its mutex. The destructor stops and joins both before it closes what is left.
 */
#include "silent_peer_test.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "testpeers/loopback_listener.h"

struct agentcore_test::SilentPeer::State {
    explicit State(int holdSeconds) : hold(std::chrono::seconds(holdSeconds)) {}

    testpeers::LoopbackListener listener;
    const std::chrono::steady_clock::duration hold;
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::mutex mutex;
    std::vector<std::pair<SOCKET, std::chrono::steady_clock::time_point>> held;
    std::thread acceptor;
    std::thread closer;

    void Accept()
    {
        for (;;) {
            const SOCKET client = listener.Accept();
            // The flag is read after Accept returns, so the connection that only wakes the thread
            // is closed and not counted.
            if (stop || client == INVALID_SOCKET) {
                if (client != INVALID_SOCKET)
                    ::closesocket(client);
                return;
            }
            std::lock_guard lock(mutex);
            held.emplace_back(client, std::chrono::steady_clock::now());
            ++accepted;
        }
    }

    void CloseExpired()
    {
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Locked after the sleep, so the acceptor is not held up meanwhile.
            std::lock_guard lock(mutex);
            const auto now = std::chrono::steady_clock::now();
            for (auto it = held.begin(); it != held.end();) {
                if (now - it->second >= hold) {
                    ::closesocket(it->first);
                    it = held.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
};

agentcore_test::SilentPeer::SilentPeer(int holdSeconds) : state_(std::make_unique<State>(holdSeconds))
{
    state_->acceptor = std::thread([this] { state_->Accept(); });
    state_->closer = std::thread([this] { state_->CloseExpired(); });
}

agentcore_test::SilentPeer::~SilentPeer()
{
    // Set before the knock; otherwise the acceptor could take the knock for a client and block
    // again.
    state_->stop = true;
    state_->listener.Knock();
    state_->acceptor.join();
    state_->closer.join();
    // No lock is needed once both threads have been joined.
    for (auto& [socket, since] : state_->held)
        ::closesocket(socket);
}

uint16_t agentcore_test::SilentPeer::Port() const
{
    return state_->listener.Port();
}

int agentcore_test::SilentPeer::Accepted() const
{
    return state_->accepted;
}

uint16_t agentcore_test::ClosedPort()
{
    return testpeers::ClosedLoopbackPort();
}
