// The enhanced-security client's password rating as the page's worker calls
// it, once per keystroke (the page's UI thread never waits for it: see
// registration_pages_bench for keystroke to key handled and to verdict),
// next to a bare libcurl POST of the same body to the same loopback agent
// core; and the first call of a new client, which also finds the agent core
// and signs on.
//
//   enhanced_security_bench [--keystrokes N] [--clients R]   (300, 20)
//
// Both sides talk to the agent-core test peer, which rates the password
// itself. Keystrokes: one client rates the prefixes of a typed password, N
// calls; the bare side sends the same N bodies on one libcurl handle. First
// call: R new clients, each timed from its creation to its first answer.
// Prints p50 and p99 in milliseconds (goal: well under 16 ms a keystroke)
// and the load average. Answers 1 when a figure cannot be had.
#include <curl/curl.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "registration/enhanced_security.h"
#include "testpeers/agentcore_peer.h"
#include "winsim/processes.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::Seconds;

double Percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(share * (values.size() - 1) + 0.5));
    return values[index];
}

size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

std::wstring Typed(int keystroke)
{
    static const std::wstring password = L"Str0ng!Passw0rd#2026-local-encryption";
    return password.substr(0, 1 + static_cast<size_t>(keystroke) % password.size());
}

}  // namespace

int main(int argc, char** argv)
{
    int keystrokes = 300;
    int clients = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--keystrokes") == 0)
            keystrokes = std::max(2, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--clients") == 0)
            clients = std::max(2, std::atoi(argv[i + 1]));
    }
    // The pipe lives in the stand-in's machine root: a fresh one.
    char machine[] = "/tmp/enhanced-security-bench.XXXXXX";
    if (::mkdtemp(machine) == nullptr || ::setenv("WINSIM_ROOT", machine, 1) != 0) {
        std::fprintf(stderr, "no machine root\n");
        return 1;
    }
    int status = 0;
    {
        winsim::SetLogonPassword(L"Administrator", L"Adm1n:pass");
        testpeers::AgentCorePeerOptions options;
        options.user = "Administrator";
        options.domain = "WINSIM-PC";
        options.password = "Adm1n:pass";
        testpeers::AgentCorePeer peer(options);
        if (!peer.Started() || !peer.EnableIdentity() || !peer.RequireNtlm("/idp/clients")) {
            std::fprintf(stderr, "the peer did not start: %s %s\n", peer.Failure().c_str(),
                         peer.ControlFailure().c_str());
            status = 1;
        }
        std::vector<double> first;
        std::vector<double> ours;
        std::vector<double> bare;
        try {
            for (int i = 0; status == 0 && i < clients; ++i) {
                const auto start = Clock::now();
                auto client = EnhancedSecurity::CreateEnhancedSecurityApi();
                client->ValidatePassword(Typed(i));
                first.push_back(Seconds(start) * 1000);
            }
            // Each keystroke through the client, then the same body posted
            // bare, in turns, so that a busy spell falls on both sides.
            auto client = EnhancedSecurity::CreateEnhancedSecurityApi();
            client->ValidatePassword(L"warm-up");
            CURL* handle = curl_easy_init();
            const std::string url = "http://127.0.0.1:" + std::to_string(peer.HttpPort()) +
                                    "/api/mms/local_encryption/validate_password";
            curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Discard);
            const auto postBare = [&](int i) {
                const std::string body = EnhancedSecurity::MakePasswordBody(Typed(i));
                curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
                const auto begin = Clock::now();
                long code = 0;
                if (curl_easy_perform(handle) != CURLE_OK ||
                    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code != 200)
                    return -1.0;
                return Seconds(begin) * 1000;
            };
            // The first opens the connection, as the client's warm-up did.
            if (postBare(0) < 0)
                status = 1;
            for (int i = 0; status == 0 && i < keystrokes; ++i) {
                const auto begin = Clock::now();
                client->ValidatePassword(Typed(i));
                ours.push_back(Seconds(begin) * 1000);
                const double bareTime = postBare(i + 1);
                if (bareTime < 0)
                    status = 1;
                else
                    bare.push_back(bareTime);
            }
            curl_easy_cleanup(handle);
            if (status != 0)
                std::fprintf(stderr, "a bare request failed\n");
        } catch (const Common::Error& error) {
            std::fprintf(stderr, "the client failed: 0x%X\n", error.GetCode());
            status = 1;
        }
        if (status == 0) {
            std::printf("enhanced-security password rating against the loopback agent core, load %s\n",
                        BenchSupport::LoadAverage().c_str());
            std::printf("keystroke   ours p50 %7.2f ms  p99 %7.2f ms   bare libcurl p50 %7.2f ms  p99 %7.2f ms"
                        "   (%d calls; goal well under 16 ms)\n",
                        Percentile(ours, 0.5), Percentile(ours, 0.99), Percentile(bare, 0.5),
                        Percentile(bare, 0.99), keystrokes);
            BenchSupport::PrintFigure({"enhanced_security.keystroke", "bare libcurl POST of the same body", "ms", true,
                                       BenchSupport::Figure::Goal::None, 0},
                                      ours, bare);
            std::printf("first call p50 %7.2f ms  p99 %7.2f ms   (%d new clients: find, sign on, rate)\n",
                        Percentile(first, 0.5), Percentile(first, 0.99), clients);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(machine, ignored);
    return status;
}
