/*
 * Splits a URI text into scheme, host, port, path and query by searching for separators; nothing
 * is decoded or rejected.
 */
#include "net/simple_uri.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

Http::SimpleUri::SimpleUri(const std::string& text)
{
    if (text.empty())
        return;
    size_t start = 0;
    const size_t colon = text.find(':');
    if (colon != std::string::npos && text.compare(colon, 3, "://") == 0) {
        scheme_ = text.substr(0, colon);
        start = colon + 3;
    }
    const size_t query = text.find('?', start);
    if (query != std::string::npos)
        query_ = text.substr(query + 1);
    size_t end = text.find('/', start);
    if (end != std::string::npos && query != std::string::npos && end > query)
        end = std::string::npos;  // a "/" inside the query does not end the authority
    const size_t authorityEnd = end != std::string::npos ? end : (query != std::string::npos ? query : text.size());
    if (end != std::string::npos)
        path_ = text.substr(end, (query != std::string::npos ? query : text.size()) - end);
    const std::string authority = text.substr(start, authorityEnd - start);
    const size_t portColon = authority.find(':');
    // Without a colon portColon is npos, and substr then takes the whole authority.
    authority_.host = authority.substr(0, portColon);
    if (portColon != std::string::npos) {
        // atoi's reading (leading blanks, a sign, the leading digits), but a
        // number beyond 32 bits is clamped instead of being undefined.
        const long long value = std::strtoll(authority.substr(portColon + 1).c_str(), nullptr, 10);
        // strtoll saturates at the limits of long long, so even longer digit strings still end up
        // clamped here.
        constexpr long long kMax = std::numeric_limits<int32_t>::max();
        constexpr long long kMin = std::numeric_limits<int32_t>::min();
        authority_.port = static_cast<int32_t>(value > kMax ? kMax : (value < kMin ? kMin : value));
    }
}
