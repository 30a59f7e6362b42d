// What the vSphere benchmarks share: their command-line counts, the peer
// they start and the session they log in with, the SOAP request our binding
// would send, the session's cookie, the curl tool's command line posting the
// same requests, the CPU time of the calling thread, and the side-by-side
// figures of the timed runs.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "testpeers/vsphere_peer.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace VsphereBench {

// The SOAP message our binding sends for one call (the steps of its send
// function, without the connection), written to memory: `serialize` and
// `put` are the generated functions of the call's type, `tag` its element.
template <class Call>
std::string MessageBytes(Call& call, void (*serialize)(struct soap*, const Call*),
                         int (*put)(struct soap*, const Call*, const char*, const char*), const char* tag)
{
    VirtualWareRaw::VimBinding probe(SOAP_C_UTFSTRING, SOAP_C_UTFSTRING);
    struct soap* soap = probe.soap;
    std::ostringstream out;
    soap_begin(soap);
    soap_set_version(soap, 1);
    soap->encodingStyle = nullptr;
    soap_serializeheader(soap);
    serialize(soap, &call);
    soap->os = &out;
    const bool written = soap_begin_send(soap) == SOAP_OK && soap_envelope_begin_out(soap) == SOAP_OK &&
                         soap_putheader(soap) == SOAP_OK && soap_body_begin_out(soap) == SOAP_OK &&
                         put(soap, &call, tag, "") == SOAP_OK && soap_body_end_out(soap) == SOAP_OK &&
                         soap_envelope_end_out(soap) == SOAP_OK && soap_end_send(soap) == SOAP_OK;
    soap->os = nullptr;
    soap_end(soap);
    return written ? out.str() : std::string();
}

// The SOAP message our binding sends for `request`.
inline std::string RequestBytes(ns1__RetrievePropertiesRequestType& request)
{
    __ns1__RetrieveProperties call;
    call.ns1__RetrieveProperties = &request;
    return MessageBytes(call, soap_serialize___ns1__RetrieveProperties, soap_put___ns1__RetrieveProperties,
                        "-ns1:RetrieveProperties");
}

inline std::string SessionCookie(VirtualWareRaw::VixSupp& session)
{
    for (const struct soap_cookie* cookie = session.GetBinding().soap->cookies; cookie != nullptr; cookie = cookie->next) {
        if (cookie->name != nullptr && cookie->value != nullptr && std::strcmp(cookie->name, "vmware_soap_session") == 0)
            return std::string(cookie->name) + "=" + cookie->value;
    }
    return std::string();
}

// The curl tool posting each request file in turn on one connection, the
// replies written to the given files.
inline std::vector<std::string> CurlPosts(const testpeers::VspherePeer& peer, const std::string& cookie,
                                          const std::vector<std::pair<std::string, std::string>>& requestsAndReplies)
{
    std::vector<std::string> arguments{"curl"};
    bool first = true;
    for (const auto& [request, reply] : requestsAndReplies) {
        if (!first)
            arguments.push_back("--next");
        first = false;
        for (const std::string& argument :
             {std::string("-s"), std::string("--fail"), std::string("--cacert"), peer.CaFile(), std::string("-H"),
              std::string("Content-Type: text/xml; charset=utf-8"), std::string("-H"),
              std::string("SOAPAction: \"urn:vim25/8.0.0.1\""), std::string("-H"), "Cookie: " + cookie,
              std::string("--data-binary"), "@" + request, std::string("-o"), reply, peer.Url()})
            arguments.push_back(argument);
    }
    return arguments;
}

inline std::vector<std::string> CurlArguments(const testpeers::VspherePeer& peer, const std::string& cookie,
                                              const std::string& requestFile, const std::string& output)
{
    return CurlPosts(peer, cookie, {{requestFile, output}});
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

// The number after `name` on the command line ("--runs 7"), at least 1;
// `absent` when it is not given.
inline int CountOption(int argc, char** argv, const char* name, int absent)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], name) == 0)
            return std::max(1, std::atoi(argv[i + 1]));
    }
    return absent;
}

// The bytes after "--size" on the command line; `absent` when it is not
// given, 0 when it is no positive number.
inline size_t SizeOption(int argc, char** argv, size_t absent)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0)
            return static_cast<size_t>(std::strtoull(argv[i + 1], nullptr, 10));
    }
    return absent;
}

// `size` bytes of a pattern no transport can squeeze, kept in `content` and
// written to `path`; false (said on stderr) when the file cannot be written.
inline bool WritePatternFile(const std::string& path, size_t size, std::vector<uint8_t>& content)
{
    content.resize(size);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// The peer of `options` with the benchmarks' user "bench", started and
// announced with `what` it holds; null (said on stderr) when it did not
// start.
inline std::unique_ptr<testpeers::VspherePeer> StartPeer(testpeers::VspherePeerOptions options, const std::string& what)
{
    options.user = "bench";
    options.password = "bench";
    const auto start = BenchSupport::Clock::now();
    auto peer = std::make_unique<testpeers::VspherePeer>(options);
    if (!peer->Started()) {
        std::fprintf(stderr, "the vSphere peer did not start: %s\n", peer->Failure().c_str());
        return nullptr;
    }
    std::printf("peer with %s started in %.1f s\n", what.c_str(), BenchSupport::Seconds(start));
    return peer;
}

// A session of the benchmarks' user, trusting the peer's certificate by its
// thumbprint; throws what logging in throws.
inline std::shared_ptr<VirtualWareRaw::VixSupp> OpenSession(const testpeers::VspherePeer& peer)
{
    VirtualWareRaw::SessionOptions options;
    options.confirmedThumbprint = peer.Thumbprint();
    return VirtualWareRaw::CreateVixSupp(peer.Host(), "bench", "bench", 600, options);
}

// The figures of the timed runs, the curl tool's and ours side by side.
struct SideBySide {
    std::vector<double> curlTimes, ourTimes, ratios, curlCpu, ourCpu;

    void Add(const BenchSupport::ProcessRun& curl, double ours, double oursCpu)
    {
        curlTimes.push_back(curl.seconds);
        ourTimes.push_back(ours);
        ratios.push_back(ours / curl.seconds);
        curlCpu.push_back(curl.cpuSeconds);
        ourCpu.push_back(oursCpu);
    }
    // The medians of the runs; `ours` names our side, `work` what its CPU
    // time covers.
    void Print(const char* ours, const char* work) const
    {
        std::printf("curl tool %8.1f ms   %s %8.1f ms   median ratio ours/curl %.3f   (%zu runs)\n",
                    1000 * BenchSupport::Median(curlTimes), ours, 1000 * BenchSupport::Median(ourTimes),
                    BenchSupport::Median(ratios), ratios.size());
        std::printf("client CPU: curl tool %8.1f ms   %s %8.1f ms (%s)\n", 1000 * BenchSupport::Median(curlCpu), ours,
                    1000 * BenchSupport::Median(ourCpu), work);
    }
    // The FIGURE line of the runs, in milliseconds, curl's time the anchor.
    void PrintFigure(const std::string& name, BenchSupport::Figure::Goal goal = BenchSupport::Figure::Goal::None,
                     double bound = 0) const
    {
        BenchSupport::PrintFigure({name, "curl tool posting the same request", "ms", true, goal, bound},
                                  BenchSupport::Scaled(ourTimes, 1000), BenchSupport::Scaled(curlTimes, 1000));
    }
};

// User and system time of this thread so far, in seconds.
inline double ThreadCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

}  // namespace VsphereBench
