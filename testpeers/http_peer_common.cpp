/*
 * Joins the caller's host, taken as it is (an IPv6 literal needs its own brackets), with the ports
 * Launch stored, 0 until then.
 */
#include "testpeers/http_peer.h"

std::string testpeers::HttpPeer::HttpUrl(const std::string& host) const
{
    return "http://" + host + ":" + std::to_string(httpPort_);
}

std::string testpeers::HttpPeer::HttpsUrl(const std::string& host) const
{
    return "https://" + host + ":" + std::to_string(httpsPort_);
}

std::string testpeers::HttpPeer::HttpsOtherUrl(const std::string& host) const
{
    return "https://" + host + ":" + std::to_string(httpsOtherPort_);
}
