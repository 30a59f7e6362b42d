// Helpers of the tests that download through the package layer from the
// loopback download server (testpeers/http_peer.h): what the server counted,
// and a retry policy that notes what it was asked. Shared by the tests of
// the layers above that download through it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/error.h"
#include "packages/web_installation_files.h"
#include "testpeers/http_peer.h"

namespace packagestest {

// {HEADs, GETs} the server received for `path` (below its /serve route, as
// "/serve/<options>/<name>"), read back through the download layer;
// {-1, -1} when the server gave no count.
inline std::pair<int, int> RequestCounts(const testpeers::HttpPeer& server, const std::string& path)
{
    EnterpriseInstaller::WebFile file(server.HttpUrl() + "/count?path=" + path, "", nullptr);
    std::string text(64, '\0');
    uint32_t got = 0;
    file.Read(text.data(), 64, &got);
    text.resize(got);
    const size_t space = text.find(' ');
    if (space == std::string::npos)
        return {-1, -1};
    return {std::stoi(text.substr(0, space)), std::stoi(text.substr(space + 1))};
}

// A retry policy that notes every address it is asked about and never
// retries.
class RecordingRetry : public EnterpriseInstaller::QueryRetry {
public:
    bool RetryOnError(const std::string& url, const Common::Error&) override
    {
        urls.push_back(url);
        return false;
    }
    std::vector<std::string> urls;
};

}  // namespace packagestest
