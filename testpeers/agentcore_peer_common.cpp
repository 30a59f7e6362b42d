// What the Linux and the Windows halves of the agent-core peer fixture
// share: the controls and the records' format.
#include "testpeers/agentcore_peer.h"

#include <cctype>
#include <cstdlib>

#include "loopback_control.h"

namespace {

// Turns calls on the fixture into HTTP requests to the peer's /peer/ control paths, and the
// answers back into values. The requests go through Control, which needs the started_ flag and the
// port from the launch and leaves the reason for a failure in controlFailure_. ParseRecords reads
// the answers that list recorded requests, and ControlLines reads those that are plain lines.
// QueryEscape prepares free text for a query, and header names are looked up without regard to
// case.
bool EqualsNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Records: "REQUEST <method> <target> <body length> <auth>\n", header lines
// "name: value\n", "\n", the body, "\n".
bool ParseRecords(const std::string& text, std::vector<testpeers::AgentCoreRequest>& requests)
{
    size_t at = 0;
    while (at < text.size()) {
        const size_t lineEnd = text.find('\n', at);
        // A record cut off within its first word simply compares unequal, and the whole parse
        // fails.
        if (lineEnd == std::string::npos || text.compare(at, 8, "REQUEST ") != 0)
            return false;
        testpeers::AgentCoreRequest request;
        std::string fields[4];
        size_t field = at + 8;
        for (int i = 0; i < 4; ++i) {
            // The first three fields end at a space, while the last runs to the end of the line,
            // so auth may itself hold spaces. "REQUEST PUT /a?x=1 7 -" gives PUT, /a?x=1, 7 and -.
            const size_t end = i == 3 ? lineEnd : text.find(' ', field);
            // A space found beyond lineEnd belongs to later text, so this line has too few fields.
            if (end == std::string::npos || end > lineEnd)
                return false;
            fields[i] = text.substr(field, end - field);
            field = end + 1;
        }
        request.method = fields[0];
        request.target = fields[1];
        request.auth = fields[3];
        const size_t bodyLength = std::strtoul(fields[2].c_str(), nullptr, 10);
        at = lineEnd + 1;
        for (;;) {
            const size_t end = text.find('\n', at);
            if (end == std::string::npos)
                return false;
            if (end == at) {
                at = end + 1;
                break;
            }
            const std::string line = text.substr(at, end - at);
            const size_t colon = line.find(": ");
            if (colon == std::string::npos)
                return false;
            // The split is at the first ": ", so a value may contain another. Repeated headers are
            // kept in the order they came.
            request.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
            at = end + 1;
        }
        // The extra 1 is the newline after the body. A 7-byte body at 50 needs a text of at least
        // 58 bytes.
        if (at + bodyLength + 1 > text.size())
            return false;
        // The body is cut by its count and not searched, so it may hold newlines or text that
        // looks like a record.
        request.body = text.substr(at, bodyLength);
        at += bodyLength + 1;
        requests.push_back(std::move(request));
    }
    return true;
}

}  // namespace

// Returns the first match when a header is repeated. An empty result means either a missing header
// or an empty value.
std::string testpeers::AgentCoreRequest::Header(const std::string& name) const
{
    for (const auto& [key, value] : headers) {
        if (EqualsNoCase(key, name))
            return value;
    }
    return std::string();
}

std::string testpeers::AgentCorePeer::Location() const
{
    return "http://127.0.0.1:" + std::to_string(httpPort_);
}

// The old reason is cleared first, so controlFailure_ speaks of the latest call only. Arguments
// travel in the query; the request body is empty.
bool testpeers::AgentCorePeer::Control(const std::string& pathAndQuery, std::string& answer, bool post)
{
    controlFailure_.clear();
    if (!started_) {
        controlFailure_ = "the peer did not start: " + failure_;
        return false;
    }
    return detail::ControlRequest(httpPort_, pathAndQuery, post, std::string(), answer, controlFailure_);
}

// The prefix enters the query as it stands, so it must hold no character with a meaning there,
// such as & or %.
bool testpeers::AgentCorePeer::RequireNtlm(const std::string& prefix)
{
    std::string answer;
    return Control("/peer/ntlm?prefix=" + prefix, answer, true);
}

std::vector<testpeers::AgentCoreRequest> testpeers::AgentCorePeer::HttpRequests()
{
    std::string answer;
    std::vector<AgentCoreRequest> requests;
    if (Control("/peer/requests", answer) && !ParseRecords(answer, requests)) {
        controlFailure_ = "the peer's records do not parse";
        // Records read before the bad one are dropped too. An empty list can thus mean no requests
        // or a failure, and controlFailure_ tells which.
        requests.clear();
    }
    return requests;
}

#ifndef _WIN32
bool testpeers::AgentCorePeer::SetPipeScenario(const std::string& name)
{
    std::string answer;
    return Control("/peer/pipe?scenario=" + name, answer, true);
}

std::vector<testpeers::AgentCoreRequest> testpeers::AgentCorePeer::PipeRequests()
{
    std::string answer;
    std::vector<AgentCoreRequest> requests;
    if (Control("/peer/pipe-requests", answer) && !ParseRecords(answer, requests)) {
        controlFailure_ = "the peer's records do not parse";
        requests.clear();
    }
    return requests;
}

bool testpeers::AgentCorePeer::Reset()
{
    std::string answer;
    return Control("/peer/reset", answer, true);
}
#endif

namespace {

std::string QueryEscape(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        // The loop takes bytes as unsigned, so both table indexes stay within 0 to 15: byte 0xC3
        // becomes %C3, and "/" (0x2F) becomes %2F.
        if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

}  // namespace

bool testpeers::AgentCorePeer::EnableIdentity(const std::string& sharedFolder, const std::string& keys)
{
    std::string answer;
    return Control("/peer/identity?shared=" + QueryEscape(sharedFolder) + "&keys=" + QueryEscape(keys), answer, true);
}

bool testpeers::AgentCorePeer::SetEnhancedSecurity(const std::string& jsonText)
{
    std::string answer;
    return Control("/peer/mms?enabled=" + QueryEscape(jsonText), answer, true);
}

bool testpeers::AgentCorePeer::StoredEncryptionPassword(std::string& password)
{
    return Control("/peer/mms-password", password);
}

// Status 0 is a special case: a matching request is taken but gets no reply until ReleaseHeld.
// With a count of 1, the request after it is served again.
bool testpeers::AgentCorePeer::AddFault(const std::string& pathPrefix, int status, const std::string& body, int count)
{
    std::string answer;
    return Control("/peer/fault?path=" + QueryEscape(pathPrefix) + "&status=" + std::to_string(status) +
                       "&body=" + QueryEscape(body) + "&count=" + std::to_string(count),
                   answer, true);
}

bool testpeers::AgentCorePeer::ReleaseHeld()
{
    std::string answer;
    return Control("/peer/release", answer, true);
}

std::vector<std::string> testpeers::AgentCorePeer::ControlLines(const std::string& path)
{
    std::string answer;
    std::vector<std::string> lines;
    if (!Control(path, answer))
        return lines;
    size_t start = 0;
    // Only text ended by a newline counts as a line: "a\nb" gives just "a", while "a\n\n" gives
    // "a" and an empty line.
    for (size_t end = answer.find('\n'); end != std::string::npos; end = answer.find('\n', start)) {
        lines.push_back(answer.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> testpeers::AgentCorePeer::Assertions()
{
    return ControlLines("/peer/assertions");
}

std::vector<std::string> testpeers::AgentCorePeer::NtlmNames()
{
    return ControlLines("/peer/ntlm-names");
}

bool testpeers::AgentCorePeer::EnableAgent(const std::string& tempDirectory, const std::string& serverToken)
{
    std::string answer;
    return Control("/peer/agent?temp=" + QueryEscape(tempDirectory) + "&server_token=" + QueryEscape(serverToken),
                   answer, true);
}

std::string testpeers::AgentCorePeer::AgentState()
{
    std::string answer;
    return Control("/peer/agent-state", answer) ? answer : std::string();
}

bool testpeers::AgentCorePeer::MakeSharedKeys(std::string& privatePem, std::string& publicPem)
{
    std::string answer;
    if (!Control("/peer/shared-keys", answer, true))
        return false;
    // The private key comes first in the answer, so the public key's opening marker is the cut;
    // the marker itself stays with publicPem. Both outputs are left untouched on failure.
    const size_t split = answer.find("-----BEGIN PUBLIC KEY-----");
    if (split == std::string::npos) {
        controlFailure_ = "no public key in the answer";
        return false;
    }
    privatePem = answer.substr(0, split);
    publicPem = answer.substr(split);
    return true;
}

bool testpeers::AgentCorePeer::RevokeTokens()
{
    std::string answer;
    return Control("/peer/revoke-tokens", answer, true);
}

bool testpeers::AgentCorePeer::ForgetClients()
{
    std::string answer;
    return Control("/peer/forget-clients", answer, true);
}

// A result of 0 stands for failure, which includes an answer that does not begin with a number.
// httpPort_ is not changed, so Location and later controls keep using the port from the launch.
int testpeers::AgentCorePeer::Relocate()
{
    std::string answer;
    if (!Control("/peer/relocate", answer, true))
        return 0;
    return std::atoi(answer.c_str());
}

bool testpeers::AgentCorePeer::RefuseExchanges()
{
    std::string answer;
    return Control("/peer/refuse-exchanges", answer, true);
}
