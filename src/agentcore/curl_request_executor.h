// Turns one request record into a libcurl transfer on a borrowed handle.
#pragma once

#include <string>

#include "agentcore/curl_handle_pool.h"
#include "agentcore/transfer_limits.h"
#include "agentcore/zolk_records.h"

namespace ZirnelClient {

// The libcurl options that select `method`; throws ZolkErrorException code 6
// for any method but GET, POST, PUT, HEAD, DELETE and PATCH (exact case).
void CurlOptionForMethod(CURL* handle, const std::string& method);

// Performs `request` against `base` (empty: `location`) on `handle`, which
// starts from libcurl's defaults. Throws ZolkErrorException: 6 for an unknown
// method, 3 for a transfer failure (13 for an unsupported protocol), 4 for a
// reply body or header block above the ceiling (announced or received); the
// text of these three is "<method> <path>: <cause>" (the query left out: it
// may carry secrets), e.g. "GET /api/agent/v1/status: the reply is larger
// than 256 MiB"; 12 when a
// reset of `pool` forgot the handle and the transfer failed (the handle is
// then accounted for and must not be given back).
zolk_response_t ExecuteCurlRequest(CurlHandlePool& pool, const CurlHandle& handle, const zolk_request_t& request,
                                   const std::string& base, const std::string& location,
                                   const TransferLimits& limits);

}  // namespace ZirnelClient
