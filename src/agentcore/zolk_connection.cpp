/*
 * Finds the agent core's HTTP location through a named pipe and sends requests there over a
 * bounded pool of curl handles. Constructing a connection runs discovery once, so a connection
 * exists only with a location that passed the local-address check. A refresh runs the same
 * discovery and then replaces the stored location. A request borrows a handle, takes a copy of the
 * current location and settles the handle on its way out; the text-returning form also turns error
 * statuses into exceptions. The location has a mutex of its own, so requests and refreshes may
 * overlap.
 */
#include "agentcore/zolk_connection.h"

#include <picojson.h>

#include <mutex>

#include "agentcore/curl_handle_pool.h"
#include "agentcore/named_pipe_http_client.h"
#include "agentcore/zirnel_config.h"
#include "agentcore/error_reply.h"
#include "agentcore/zolk_error.h"
#include "agentcore/zolk_log.h"
#include "curl_request_executor.h"
#include "foundation/secret_masking.h"
#include "json_text.h"

namespace {

ZirnelClient::ZolkErrorException BadReply(const std::string& body)
{
    return ZirnelClient::ZolkErrorException(ZirnelClient::kZolkBadResponse, Common::MaskBodyText(body), "", "", 0, "");
}

class ZolkConnectionImpl final : public ZirnelClient::ZolkConnection {
public:
    ZolkConnectionImpl(std::string pipePath, uint16_t maxBorrowed, ZirnelClient::TransferLimits limits)
        : pipePath_(std::move(pipePath)), pool_(maxBorrowed), limits_(limits)
    {
        location_ = ZirnelClient::DiscoverLocation(pipePath_);
        // The location's user part may hold a password, which the requests use.
        ZirnelClient::ZolkLog(ZirnelClient::kZolkLogInformation, "Zirnel location: " + Common::MaskUrl(location_));
    }

    // Builds on Perform: a status that maps to 0 gives the body, and other statuses throw. Only
    // the message is masked; ParseErrorReply reads the raw body, so masking can't disturb the
    // domain, reason and debug text.
    std::string Request(const zolk_request_t& request, const std::string& base) override
    {
        zolk_response_t response = Perform(request, base);
        const int code = ZirnelClient::StatusToZolkCode(static_cast<unsigned>(response.status));
        if (code == 0)
            return std::move(response.body);
        const ZirnelClient::ErrorReply reply = ZirnelClient::ParseErrorReply(response.body);
        throw ZirnelClient::ZolkErrorException(code, Common::MaskBodyText(response.body), reply.domain, reply.code,
                                               response.status, reply.debugMessage);
    }

    zolk_response_t Perform(const zolk_request_t& request, const std::string& base) override
    {
        // Borrowed before the try block, so a failing Borrow never gives back a handle that was
        // not lent. After this line each exit must settle the handle once, or the pool's count
        // goes wrong.
        const ZirnelClient::CurlHandle handle = pool_.Borrow();
        try {
            zolk_response_t response =
                ZirnelClient::ExecuteCurlRequest(pool_, handle, request, base, GetLocation(), limits_);
            pool_.GiveBack(handle);
            return response;
        } catch (const ZirnelClient::ZolkErrorException& error) {
            // Code 12: the reset has already accounted for the handle.
            if (error.Code() != ZirnelClient::kZolkAborted)
                pool_.GiveBack(handle);
            throw;
        } catch (...) {
            pool_.GiveBack(handle);
            throw;
        }
    }

    std::string GetLocation() override
    {
        std::lock_guard lock(locationMutex_);
        return location_;
    }

    void RefreshLocation() override
    {
        // The pipe exchange runs before the lock is taken, so requests reading the location don't
        // wait for it. A throw here leaves the old location in place.
        std::string location = ZirnelClient::DiscoverLocation(pipePath_);
        ZirnelClient::ZolkLog(ZirnelClient::kZolkLogInformation,
                              "Refreshed zirnel location: " + Common::MaskUrl(location));
        std::lock_guard lock(locationMutex_);
        location_ = std::move(location);
    }

    void ResetPool() override { pool_.Reset(); }

private:
    const std::string pipePath_;
    ZirnelClient::CurlHandlePool pool_;
    const ZirnelClient::TransferLimits limits_;
    std::mutex locationMutex_;
    std::string location_;
};

}  // namespace

std::string ZirnelClient::LocationFromStatusReply(const std::string& body)
{
    picojson::value root;
    const std::string parseError = ZirnelClient::ParseJsonText(root, body);
    // Valid JSON that is not an object, such as [1], is refused too; the logged parse error is
    // then empty.
    if (!parseError.empty() || !root.is<picojson::object>()) {
        ZirnelClient::ZolkLog(ZirnelClient::kZolkLogError,
                              "can't parse json '" + Common::MaskBodyText(body) + "': " + parseError);
        throw BadReply(body);
    }
    const picojson::object& members = root.get<picojson::object>();
    const auto location = members.find("location");
    if (location == members.end() || !location->second.is<std::string>()) {
        ZirnelClient::ZolkLog(ZirnelClient::kZolkLogError,
                              "can't find 'location' field in json '" + Common::MaskBodyText(body) + "'");
        throw BadReply(body);
    }
    return location->second.get<std::string>();
}

// An empty pipePath selects kZirnelPipePath.
std::string ZirnelClient::DiscoverLocation(const std::string& pipePath)
{
    const std::string path = pipePath.empty() ? kZirnelPipePath : pipePath;
    std::string location;
    try {
        NamedPipeHttpClient client(path);
        const unsigned status = client.GetExplained(kZirnelStatusPath);
        const int code = StatusToZolkCode(status);
        if (code != 0)
            throw ZolkErrorException(code, "", "", "", 0, "");
        location = LocationFromStatusReply(client.Body());
    } catch (const PipeNotSupported&) {
        // Only PipeNotSupported leads to the info file; other pipe failures go straight to the
        // caller. With no location there either, the original exception is rethrown.
        location = ReadZirnelInfoLocation();
        if (location.empty())
            throw;
    }
    // Checked after both sources join, so a location from the info file gets the same test as one
    // from the pipe.
    if (!IsLocalAgentLocation(location)) {
        ZolkLog(kZolkLogError,
                "zirnel location '" + Common::MaskUrl(location) + "' is not an http(s) address on this machine");
        throw ZolkErrorException(kZolkBadResponse, Common::MaskUrl(location), "", "", 0, "");
    }
    return location;
}

std::shared_ptr<ZirnelClient::ZolkConnection> ZirnelClient::MakeZolkConnection(const std::string& pipePath,
                                                                               uint16_t maxBorrowed,
                                                                               TransferLimits limits)
{
    return std::make_shared<ZolkConnectionImpl>(pipePath, maxBorrowed, limits);
}
