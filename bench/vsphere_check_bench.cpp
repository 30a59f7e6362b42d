// The ESX credentials check through the vSphere library next to the curl
// tool sending the same three SOAP requests, against the loopback vSphere
// peer: connect, RetrieveServiceContent, Login, Logout, each side over its
// own new TLS connection per check.
//
//   vsphere_check_bench [--runs N] [--vcenter]   (15 runs of an ESX host by default)
//
// Our side is timed around CreateVixConnection and the connection's end (the
// check's whole work, the reading of this machine's trusted CAs included);
// the curl tool as a whole process that sends the three requests one after
// the other on one connection, with its cookie engine carrying the session
// (`curl ... --next ...`). The two sides take turns run by run. Prints the
// median of each side, the median of the ratios curl / ours of the pairs,
// the calls the peer counted per check of each side, and the load average.
// Answers 1 when a figure cannot be had.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "foundation/error.h"
#include "foundation/strings.h"
#include "testpeers/vsphere_peer.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/trusted_certificate.h"
#include "vsphere/vix_connection.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::Seconds;

constexpr char kUser[] = "bench";
constexpr char kPassword[] = "b3nch";
constexpr const char* kMethods[] = {"RetrieveServiceContent", "Login", "Logout", "RetrieveProperties"};

std::string Envelope(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:ns1=\"urn:vim25\"><SOAP-ENV:Body>" +
           body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

bool WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

// Seconds of one check through the library; negative on failure.
double TimeCheck(const testpeers::VspherePeer& peer)
{
    try {
        const auto start = Clock::now();
        auto connection = VirtualWareRaw::CreateVixConnection(peer.Host(), Common::FromUtf8String(kUser),
                                                              Common::FromUtf8String(kPassword), 30);
        connection.reset();
        return Seconds(start);
    } catch (const Common::Error& error) {
        std::fprintf(stderr, "check: %s\n", Common::ErrorToUtf8(error).c_str());
        return -1;
    }
}

// The curl tool's arguments for the three requests, each from its file.
std::vector<std::string> CurlArguments(const testpeers::VspherePeer& peer, const std::vector<std::string>& bodies)
{
    std::vector<std::string> arguments = {"curl"};
    for (size_t i = 0; i < bodies.size(); ++i) {
        if (i != 0)
            arguments.push_back("--next");
        for (const char* argument : {"-s", "--fail", "-o", "/dev/null", "--cookie", ""})
            arguments.emplace_back(argument);
        arguments.insert(arguments.end(), {"--cacert", peer.CaFile(), "-H", "Content-Type: text/xml; charset=utf-8",
                                           "-H", "SOAPAction: \"urn:vim25/8.0.0.1\"", "--data-binary",
                                           "@" + bodies[i], peer.Url()});
    }
    return arguments;
}

// Seconds of one curl process; negative when it is missing or fails.
double TimeCurl(const std::vector<std::string>& arguments)
{
    const BenchSupport::ProcessRun run = BenchSupport::RunProcess(arguments, true);
    if (!run.started || run.status != 0) {
        std::fprintf(stderr, "curl tool: failed (exit %d)\n", run.status);
        return -1;
    }
    return run.seconds;
}

// "RetrieveServiceContent 1.00, Login 1.00, ...": the calls per check.
std::string PerCheck(const std::vector<int>& calls, int checks)
{
    std::string text;
    for (size_t i = 0; i < calls.size(); ++i) {
        char figure[64];
        std::snprintf(figure, sizeof figure, "%s%s %.2f", i == 0 ? "" : ", ", kMethods[i],
                      static_cast<double>(calls[i]) / checks);
        text += figure;
    }
    return text;
}

std::vector<int> Counts(testpeers::VspherePeer& peer)
{
    std::vector<int> counts;
    for (const char* method : kMethods)
        counts.push_back(peer.Calls(method));
    return counts;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 15;
    bool vcenter = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--vcenter") == 0)
            vcenter = true;
    }
    testsupport::ScopedMachine machine;
    testpeers::VspherePeerOptions options;
    options.vcenter = vcenter;
    options.user = kUser;
    options.password = kPassword;
    testpeers::VspherePeer peer(options);
    if (!peer.Started()) {
        std::fprintf(stderr, "the vSphere peer did not start: %s\n", peer.Failure().c_str());
        return 1;
    }
    testsupport::ScopedStoreCertificate trust("ROOT", "vsphere-peer-ca.pem", testsupport::ReadFileText(peer.CaFile()));
    if (!trust.Added()) {
        std::fprintf(stderr, "the peer's CA could not be trusted\n");
        return 1;
    }

    // The requests curl sends name the server's own session manager.
    std::string sessionManager;
    try {
        auto session = VirtualWareRaw::CreateVixSupp(peer.Host(), kUser, kPassword, 30);
        sessionManager = session->GetServiceContent().sessionManager->__item;
    } catch (const Common::Error& error) {
        std::fprintf(stderr, "session: %s\n", Common::ErrorToUtf8(error).c_str());
        return 1;
    }
    const std::string manager = "<ns1:_this type=\"SessionManager\">" + sessionManager + "</ns1:_this>";
    const std::vector<std::string> bodies = {peer.Folder() + "/content.xml", peer.Folder() + "/login.xml",
                                             peer.Folder() + "/logout.xml"};
    if (!WriteFile(bodies[0], Envelope("<ns1:RetrieveServiceContent><ns1:_this type=\"ServiceInstance\">"
                                       "ServiceInstance</ns1:_this></ns1:RetrieveServiceContent>")) ||
        !WriteFile(bodies[1], Envelope("<ns1:Login>" + manager + "<ns1:userName>" + kUser +
                                       "</ns1:userName><ns1:password>" + kPassword +
                                       "</ns1:password></ns1:Login>")) ||
        !WriteFile(bodies[2], Envelope("<ns1:Logout>" + manager + "</ns1:Logout>"))) {
        std::fprintf(stderr, "the request files could not be written in %s\n", peer.Folder().c_str());
        return 1;
    }
    const std::vector<std::string> curl = CurlArguments(peer, bodies);

    std::printf("credentials check against the loopback peer (%s), medians of %d runs of each side in turns\n",
                vcenter ? "vCenter" : "ESX host", runs);
    std::printf("load average before: %s\n", BenchSupport::LoadAverage().c_str());
    std::vector<double> ours, tool, ratios;
    std::vector<int> oursCalls(std::size(kMethods), 0), toolCalls(std::size(kMethods), 0);
    for (int run = 0; run < runs; ++run) {
        std::vector<int> before = Counts(peer);
        const double check = TimeCheck(peer);
        std::vector<int> after = Counts(peer);
        for (size_t i = 0; i < after.size(); ++i)
            oursCalls[i] += after[i] - before[i];
        before = after;
        const double process = TimeCurl(curl);
        after = Counts(peer);
        for (size_t i = 0; i < after.size(); ++i)
            toolCalls[i] += after[i] - before[i];
        if (check <= 0 || process <= 0) {
            std::printf("could not be measured\n");
            return 1;
        }
        ours.push_back(check);
        tool.push_back(process);
        ratios.push_back(process / check);
    }
    std::printf("check (library) %8.2f ms   curl tool, 3 requests %8.2f ms   median ratio curl/check %.2f\n",
                BenchSupport::Median(ours) * 1e3, BenchSupport::Median(tool) * 1e3, BenchSupport::Median(ratios));
    BenchSupport::PrintFigure({"vsphere_check.credentials", "curl tool, the same 3 requests", "ms", true,
                               BenchSupport::Figure::Goal::None, 0},
                              BenchSupport::Scaled(ours, 1e3), BenchSupport::Scaled(tool, 1e3));
    std::printf("calls per check: library %s\n", PerCheck(oursCalls, runs).c_str());
    std::printf("                 curl tool %s\n", PerCheck(toolCalls, runs).c_str());
    std::printf("load average after: %s\n", BenchSupport::LoadAverage().c_str());
    return 0;
}
