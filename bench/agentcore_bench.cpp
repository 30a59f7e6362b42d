// Requests through the agent-core connection's pool of libcurl handles next
// to a bare libcurl loop, on the same loopback server, and the time the
// connection takes to find the agent core.
//
//   agentcore_bench [--requests N] [--runs R]   (4000 requests, 5 runs)
//
// The server is a small keep-alive HTTP/1.1 server of this program that
// answers every request at once with a short JSON body, so that what is
// measured is the client's side of a request, not a scripted peer's. Both
// sides send the same GET to it:
//   sequential  N requests one after the other: ours through
//               ZolkConnection::Perform, bare on one handle set up once
//   32-way      N requests over 32 threads: ours through one connection of
//               32 handles, bare with a handle per thread
// The sides take turns run by run, so that a busy spell of the shared machine
// falls on both. Prints the median rate of each side, the median of the
// ratios ours / bare of the pairs (goal: >= 0.9), the client thread's CPU
// time a sequential request takes on each side, and the load average, and
// both rates as FIGURE lines.
// Discovery is the median time of DiscoverLocation against the agent-core
// test peer's pipe (a status request, its reply parsed). Answers 1 when a
// figure cannot be had.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agentcore/zolk_connection.h"
#include "agentcore/zolk_error.h"
#include "bench_support.h"
#include "testpeers/agentcore_peer.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::Median;
using BenchSupport::Seconds;

constexpr int kThreads = 32;

// Keep-alive HTTP/1.1 on 127.0.0.1, a thread per connection, every request
// answered 200 with the same body.
class QuickServer {
public:
    QuickServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 128) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~QuickServer()
    {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        if (acceptor_.joinable())
            acceptor_.join();
        std::lock_guard lock(mutex_);
        for (const int client : clients_)
            ::shutdown(client, SHUT_RDWR);
        for (std::thread& worker : workers_)
            worker.join();
    }

    int Port() const { return port_; }

private:
    void Accept()
    {
        while (!stop_) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0)
                return;
            const int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard lock(mutex_);
            clients_.push_back(client);
            workers_.emplace_back([client] { Serve(client); });
        }
    }

    static void Serve(int client)
    {
        static const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n{\"status\":\"ok\"}";
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            pending.append(buffer, static_cast<size_t>(got));
            size_t end;
            while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
                pending.erase(0, end + 4);
                if (::send(client, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()))
                    return;
            }
        }
        ::close(client);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<std::thread> workers_;
};

size_t Collect(char* data, size_t size, size_t count, void* sink)
{
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

// A libcurl handle set up once for `url`, kept across runs as the pool keeps
// its handles (and their open connections).
struct BareHandle {
    explicit BareHandle(const std::string& url) : handle(curl_easy_init())
    {
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    }
    ~BareHandle() { curl_easy_cleanup(handle); }
    BareHandle(const BareHandle&) = delete;
    BareHandle& operator=(const BareHandle&) = delete;

    CURL* handle;
    std::string body;
};

// `count` GETs on one handle; false on any failure.
bool BareLoop(BareHandle& bare, int count)
{
    if (bare.handle == nullptr)
        return false;
    for (int i = 0; i < count; ++i) {
        bare.body.clear();
        long status = 0;
        if (curl_easy_perform(bare.handle) != CURLE_OK ||
            curl_easy_getinfo(bare.handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200 ||
            bare.body.size() != 15)
            return false;
    }
    return true;
}

// `count` GETs through the connection; false on any failure.
bool PoolLoop(ZirnelClient::ZolkConnection& connection, const std::string& base, int count)
{
    zolk_request_t request;
    request.method = "GET";
    request.path = "/api/agent/v1/status";
    try {
        for (int i = 0; i < count; ++i) {
            const zolk_response_t response = connection.Perform(request, base);
            if (response.status != 200 || response.body.size() != 15)
                return false;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pool: %s\n", error.what());
        return false;
    }
    return true;
}

// Requests a second of `work` run on `threads` threads, each doing
// `perThread` requests (`work` gets the thread's number); negative when one
// failed.
template <class Work>
double Rate(int threads, int perThread, Work work)
{
    std::atomic<bool> ok{true};
    const auto start = Clock::now();
    if (threads == 1) {
        ok = work(0, perThread);
    } else {
        std::vector<std::thread> running;
        for (int i = 0; i < threads; ++i)
            running.emplace_back([&, i] {
                if (!work(i, perThread))
                    ok = false;
            });
        for (std::thread& thread : running)
            thread.join();
    }
    const double elapsed = Seconds(start);
    return ok ? threads * perThread / elapsed : -1;
}

struct Side {
    std::vector<double> ours, bare, ratios;
    std::vector<double> oursCpu, bareCpu;  // sequential: microseconds of this thread's CPU a request
};

double ThreadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Requests a second of `work` on this thread, and the CPU microseconds that
// this thread spent on each (the peer's work is not in it): on a busy
// machine the steadier figure of the client's own cost.
template <class Work>
double SequentialRate(int count, Work work, double& cpuMicroseconds)
{
    const double cpuStart = ThreadCpuSeconds();
    const double rate = Rate(1, count, work);
    cpuMicroseconds = (ThreadCpuSeconds() - cpuStart) * 1e6 / count;
    return rate;
}

void Print(const char* name, const Side& side)
{
    std::printf("%-11s ours %9.0f req/s   bare %9.0f req/s   ours/bare %.3f (goal >= 0.9)\n", name,
                Median(side.ours), Median(side.bare), Median(side.ratios));
}

}  // namespace

int main(int argc, char** argv)
{
    int requests = 4000;
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--requests") == 0)
            requests = std::max(kThreads, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    // The pipe lives in the stand-in's machine root: a fresh one.
    char machine[] = "/tmp/agentcore-bench.XXXXXX";
    if (::mkdtemp(machine) == nullptr || ::setenv("WINSIM_ROOT", machine, 1) != 0) {
        std::fprintf(stderr, "no machine root\n");
        return 1;
    }
    int status = 0;
    {
        QuickServer server;
        testpeers::AgentCorePeer peer;
        if (server.Port() == 0 || !peer.Started()) {
            std::fprintf(stderr, "peers did not start: %s\n", peer.Failure().c_str());
            status = 1;
        } else {
            const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
            std::vector<double> discovery;
            try {
                for (int i = 0; i < 20; ++i) {
                    const auto start = Clock::now();
                    ZirnelClient::DiscoverLocation("");
                    discovery.push_back(Seconds(start) * 1000);
                }
            } catch (const std::exception& error) {
                std::fprintf(stderr, "discovery: %s\n", error.what());
                status = 1;
            }
            std::shared_ptr<ZirnelClient::ZolkConnection> connection;
            try {
                connection = ZirnelClient::MakeZolkConnection("", kThreads);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "connection: %s\n", error.what());
                status = 1;
            }
            const std::string url = base + "/api/agent/v1/status";
            std::vector<std::unique_ptr<BareHandle>> bareHandles;
            for (int i = 0; i < kThreads; ++i)
                bareHandles.push_back(std::make_unique<BareHandle>(url));
            const auto ourLoop = [&](int, int n) { return PoolLoop(*connection, base, n); };
            const auto bareLoop = [&](int thread, int n) { return BareLoop(*bareHandles[thread], n); };
            // One untimed round of each, so that both sides start with open
            // connections.
            if (connection && (Rate(kThreads, 1, ourLoop) < 0 || Rate(kThreads, 1, bareLoop) < 0)) {
                std::fprintf(stderr, "the first round failed\n");
                status = 1;
            }
            Side sequential, parallel;
            for (int run = 0; connection && run < runs && status == 0; ++run) {
                double oursCpu = 0;
                double bareCpu = 0;
                const double ours = SequentialRate(requests, ourLoop, oursCpu);
                const double bare = SequentialRate(requests, bareLoop, bareCpu);
                const double ours32 = Rate(kThreads, requests / kThreads, ourLoop);
                const double bare32 = Rate(kThreads, requests / kThreads, bareLoop);
                if (ours < 0 || bare < 0 || ours32 < 0 || bare32 < 0) {
                    std::fprintf(stderr, "a request failed in run %d\n", run + 1);
                    status = 1;
                    break;
                }
                sequential.ours.push_back(ours);
                sequential.bare.push_back(bare);
                sequential.ratios.push_back(ours / bare);
                sequential.oursCpu.push_back(oursCpu);
                sequential.bareCpu.push_back(bareCpu);
                parallel.ours.push_back(ours32);
                parallel.bare.push_back(bare32);
                parallel.ratios.push_back(ours32 / bare32);
            }
            if (status == 0) {
                std::printf("agent-core connection, %d GETs per run, %d runs (median), load %s\n", requests, runs,
                            BenchSupport::LoadAverage().c_str());
                Print("sequential", sequential);
                std::printf("%-11s ours %9.1f us CPU a request   bare %9.1f us CPU a request (client thread only)\n",
                            "", Median(sequential.oursCpu), Median(sequential.bareCpu));
                Print("32-way", parallel);
                std::printf("discovery   %.2f ms (median of %zu, pipe status request to the test peer)\n",
                            Median(discovery), discovery.size());
                using BenchSupport::Figure;
                BenchSupport::PrintFigure({"agentcore.requests_sequential", "bare libcurl handle", "req/s", false,
                                           Figure::Goal::Ratio, 0.9},
                                          sequential.ours, sequential.bare);
                BenchSupport::PrintFigure({"agentcore.requests_32way", "bare libcurl handle per thread", "req/s", false,
                                           Figure::Goal::Ratio, 0.9},
                                          parallel.ours, parallel.bare);
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(machine, ignored);
    return status;
}
