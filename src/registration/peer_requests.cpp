/*
 * Asks the peer's /count route over HTTP and picks the total out of its two-number reply.
 */
#include "peer_requests.h"

#include <string>

#include "net/curl_transport.h"
#include "net/http_request.h"

int registration_test::PeerRequests(const std::string& httpUrl, const std::string& path)
{
    Http::Curl::TransportFactory factory(nullptr);
    auto transport = factory.CreateTransport(Http::Endpoint{httpUrl, 0}, Http::AuthorizationValue{});
    Http::Request request;
    request.path = "/count";
    request.query = {{"path", path}};
    const Http::TransportResult result = transport->Get(request);
    const std::string text(result.body.begin(), result.body.end());
    // "<HEADs> <others>"
    const size_t blank = text.find(' ');
    // "1 3" gives 3; a reply without a blank gives -1, and non-numeric text after the blank makes
    // stoi throw.
    return blank == std::string::npos ? -1 : std::stoi(text.substr(blank + 1));
}
