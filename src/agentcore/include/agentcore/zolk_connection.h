// The connection to the local agent core: where it listens (its location,
// learned from the agent core itself), a pool of libcurl handles, and the
// request executor that turns a request record into a transfer.
//
// The location comes from the agent core's named pipe (a status request), or
// on a Windows without usable named pipes from its info file. Requests carry
// bearer tokens, client secrets and passwords, so a location is accepted only
// as an http or https address on this machine (127.0.0.1, [::1] or
// localhost); anything else fails with code 4.
//
// Any number of threads may share one connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "agentcore/transfer_limits.h"
#include "agentcore/zolk_records.h"

namespace ZirnelClient {

inline constexpr const char* kZirnelPipePath = "\\\\.\\pipe\\zirnel.sock";
inline constexpr const char* kZirnelStatusPath = "/api/agent/v1/status";

class ZolkConnection {
public:
    virtual ~ZolkConnection() = default;
    // The reply body; an error status throws ZolkErrorException with the
    // mapped code, the body as message and the reply's error members.
    // An empty base means the location.
    virtual std::string Request(const zolk_request_t& request, const std::string& base) = 0;
    // The whole reply, whatever its status. Throws ZolkErrorException: code 6
    // for a method not in the list, 3 for a transfer failure (13 for an
    // unsupported protocol), 12 when a reset aborted the request.
    virtual zolk_response_t Perform(const zolk_request_t& request, const std::string& base) = 0;
    virtual std::string GetLocation() = 0;
    // Discovers the location again; a failure keeps the old one and throws.
    virtual void RefreshLocation() = 0;
    // Forgets the handles in use; no request starts until each has ended.
    virtual void ResetPool() = 0;
};

// A connection with at most `maxBorrowed` transfers at once; an empty pipe
// path means kZirnelPipePath. Discovers the location; a discovery failure
// throws what DiscoverLocation throws.
std::shared_ptr<ZolkConnection> MakeZolkConnection(const std::string& pipePath, uint16_t maxBorrowed,
                                                   TransferLimits limits = {});

// The agent core's location: its pipe's answer to GET kZirnelStatusPath, or,
// where named pipes are not supported, the info file's "location".
// Throws ZolkErrorException (the mapped code for an error status; code 4 for a
// reply without a string "location", or a location that is not local),
// PipeNotSupported (no pipes, no location in the info file), or what the
// pipe client and the info-file reader throw (a failure once the pipe is open
// names the pipe, the request and the cause: NamedPipeHttpClient::GetExplained).
std::string DiscoverLocation(const std::string& pipePath);

// The "location" of the status reply; code 4 when the reply is not a JSON
// object with a string "location" (with an error line, the body masked).
std::string LocationFromStatusReply(const std::string& body);

// True for an http or https URL whose host is 127.0.0.1, [::1] or localhost.
bool IsLocalAgentLocation(std::string_view location);

// The unit name sent as "X-Unit-Name" (empty: none), for all connections; the
// environment variable ZIRNEL_CONNECT_UNIT_NAME, when set, wins.
void SetUnitName(const std::string& name);
std::string GetUnitName();

}  // namespace ZirnelClient
