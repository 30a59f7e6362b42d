// The gate back end: every record of its channel goes as one UDP datagram
// ("NpSg") to a log server at an IPv4 address and port, sent from a socket
// bound to 127.0.0.1 on the first free port of the manager's range. With the
// filter option the back end announces itself ("GpSg") and the server answers
// with a list of channel configurations ("CpSg" datagrams, the last one
// "LpSg"); that list then decides which records are sent, and the manager
// answers level checks of channels that this process lacks from it.
//
// Only datagrams that come from the configured server's address and port are
// read as configurations. Nothing ever waits for the server: the list is
// taken from the socket, without blocking, whenever it is consulted during
// the five seconds after Open; until it is complete (or when it never comes)
// the list holds what has arrived so far, and an empty list lets every record
// through. A datagram from the server that is no configuration ends the wait
// as well.
//
// Threads: Write, FindConfig and FindDefaultConfig run under the back end's
// lock (kOwnFlagSerialised; the manager takes it). Nothing here throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logging/backend.h"
#include "logging/channel_config.h"

namespace Logging {

// The datagram layout shared with log servers.
inline constexpr uint32_t kGateDatagramSize = 16384;
inline constexpr uint32_t kGateRecordHeaderSize = 68;
inline constexpr uint32_t kGateTimestampOffset = 40;
// How long after Open the server's configuration is looked for.
inline constexpr uint32_t kGateConfigurationWindowMs = 5000;

// One entry of the server's channel list.
struct GateFilterEntry {
    std::string name;
    uint32_t flags = 0;  // bit 0: the default entry
    std::unique_ptr<ChannelConfig> config;
};

class GateBackend : public BaseBackend<GateConfig, 0> {
public:
    // Local ports from `lowestPort` up to, not including, `highestPort`.
    GateBackend(uint32_t lowestPort, uint32_t highestPort);
    ~GateBackend() override;

    // The datagram's byte count, or -1 when it could not be sent (traced on
    // "logging-trace"); 0 when the server's list keeps the record back.
    int Write(LogRecord& record) override;
    void RegisterProperties() override;
    // A disabled channel sends nothing. With the filter option the server's
    // list decides in Write; otherwise the level does.
    bool IsFiltered(LogRecord& record) override;
    // 2 for an empty server or port 0; 1 when no socket can be made or bound
    // (every port of the range taken); 0 otherwise, also for a disabled
    // channel, which gets no socket. Keeps only OF_DUMPERROR of the configured
    // output flags and adds OF_NOLF.
    int Open(const char* channelName) override;

    // The configuration the server's list gives for that exact channel name,
    // or for its default entry; null when it gives none. The pointer stays
    // valid while the caller holds the back end's lock.
    const ChannelConfig* FindConfig(const std::string& channelName);
    const ChannelConfig* FindDefaultConfig();

    // The local port the socket is bound to; 0 when there is none.
    uint16_t GetLocalPort() const { return localPort_; }
    // Whether the server's configuration is still looked for.
    bool IsAwaitingConfiguration() const { return awaiting_; }
    size_t GetFilterEntryCount() const { return filterList_.size(); }

private:
    using FilterEntry = GateFilterEntry;

    void CloseSocket();
    bool Accepts(LogRecord& record);
    void RefreshFilterList();
    // The next datagram of the server, without waiting; -1 when none is there.
    int ReceiveDatagram(std::vector<char>& buffer);
    bool SendTo(const char* bytes, int length);

    uint32_t serial_ = 0;
    uint32_t lowestPort_;
    uint32_t highestPort_;
    uintptr_t socket_;  // a SOCKET
    uint16_t localPort_ = 0;
    bool started_ = false;  // Winsock started by the constructor
    bool awaiting_ = false;
    uint32_t openedAt_ = 0;  // tick count of the announcement
    std::vector<FilterEntry> filterList_;
    std::vector<char> datagram_;
};

}  // namespace Logging
