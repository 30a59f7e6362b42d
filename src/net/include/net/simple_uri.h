// A small URI reader for the agent core's addresses: scheme, authority, path
// and query, without any decoding. User name and password are not split off
// (an "@" stays in the host) and a fragment is not recognised.
#pragma once

#include <cstdint>
#include <string>

namespace Http {

class SimpleUri {
public:
    struct Authority {
        std::string user;
        std::string password;
        std::string host;
        int32_t port = 0;  // 0 when the authority has no ":"
    };

    // The scheme is the text before a "://" that starts at the first ":";
    // the authority follows it (or starts the text) and ends at the next "/",
    // else at the first "?"; the port is read after the authority's first ":"
    // as C atoi reads a number. An empty text gives empty parts.
    explicit SimpleUri(const std::string& text);

    const std::string& GetScheme() const { return scheme_; }
    const Authority& GetAuthority() const { return authority_; }
    const std::string& GetPath() const { return path_; }
    const std::string& GetQuery() const { return query_; }

private:
    std::string scheme_;
    Authority authority_;
    std::string path_;
    std::string query_;
};

}  // namespace Http
