// What the Linux and the Windows halves of the vSphere peer fixture share:
// the peer's arguments, its READY line and the control requests.
#include "vsphere_peer_common.h"

#include "loopback_control.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Percent-encodes a query value.
std::string Encode(const std::string& value)
{
    std::string encoded;
    // Unsigned, because a negative char would be widened for the format and print as eight hex
    // digits instead of two.
    for (const unsigned char c : value) {
        // These characters pass unchanged and every other byte is encoded, so UTF-8 letters take
        // one escape for each byte: "a b&c" becomes "a%20b%26c" and U+00E9 becomes "%C3%A9".
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || c == '*') {
            encoded += static_cast<char>(c);
        } else {
            // Room for the percent sign, two digits and the terminator.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += hex;
        }
    }
    return encoded;
}

// The value of "<name>=" in a line of space-separated fields; empty when
// absent.
std::string Field(const std::string& line, const std::string& name)
{
    const std::string key = name + "=";
    for (size_t at = 0; (at = line.find(key, at)) != std::string::npos; at += key.size()) {
        // A match counts only at the start of a field. Looking for "url" in "READY curl=1 url=x"
        // first hits inside "curl", at position 7 after a "c", and goes on to the real field.
        if (at == 0 || line[at - 1] == ' ') {
            const size_t begin = at + key.size();
            // The line end stops a value as well as a space does, so the last field of the READY
            // line carries no newline.
            const size_t end = line.find_first_of(" \r\n", begin);
            return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        }
    }
    return std::string();
}

// The port of "127.0.0.1:<port>" at the start of `text`; 0 when it is not
// that.
int LoopbackPort(const std::string& text)
{
    const std::string prefix = "127.0.0.1:";
    if (text.compare(0, prefix.size(), prefix) != 0)
        return 0;
    // atoi stops at the first character that is not a digit, so "8443/sdk" gives 8443 and the path
    // behind the port does no harm. Text without a number gives 0, which the range check turns
    // down.
    const int port = std::atoi(text.c_str() + prefix.size());
    return port > 0 && port < 65536 ? port : 0;
}

}  // namespace

std::vector<std::string> testpeers::detail::VspherePeerArguments(const VspherePeerOptions& options,
                                                                 const std::string& certFile,
                                                                 const std::string& keyFile,
                                                                 const std::string& folder)
{
    // The same arguments serve both builds, so the certificate, key and folder paths must already
    // be in the form the peer itself can open.
    std::vector<std::string> args = {"-model", options.vcenter ? "vcenter" : "esx", "-cert", certFile, "-key",
                                     keyFile, "-tmpdir", folder};
    const struct {
        const char* flag;
        int value;
    } counts[] = {{"-datacenters", options.datacenters}, {"-clusters", options.clusters},
                  {"-cluster-hosts", options.clusterHosts}, {"-hosts", options.hosts},
                  {"-machines", options.machines}, {"-datastores", options.datastores},
                  {"-folders", options.folders}, {"-pods", options.pods}};
    // A negative count leaves its flag out and so leaves the choice to the peer, while 0 is passed
    // on as a real value: machines 0 gives "-machines 0", and -1 gives nothing.
    for (const auto& count : counts) {
        if (count.value >= 0) {
            args.push_back(count.flag);
            args.push_back(std::to_string(count.value));
        }
    }
    if (options.vapps >= 0) {
        args.push_back("-vapps");
        args.push_back(std::to_string(options.vapps));
    }
    // The password goes along only with a user name; a password set alone is not passed on.
    if (!options.user.empty()) {
        args.push_back("-user");
        args.push_back(options.user);
        args.push_back("-password");
        args.push_back(options.password);
    }
    if (!options.apiVersion.empty())
        args.insert(args.end(), {"-api-version", options.apiVersion});
    return args;
}

std::string testpeers::VspherePeer::Url() const
{
    return "https://" + Host() + "/sdk";
}

std::string testpeers::VspherePeer::Host() const
{
    return "127.0.0.1:" + std::to_string(port_);
}

// Takes the line the peer prints once it is up: the word READY, then the fields url, control and
// thumbprint in any order. Everything is parsed into locals first, so a line that lacks one of
// them leaves the members unchanged.
bool testpeers::VspherePeer::ReadReady(const std::string& line)
{
    if (line.compare(0, 6, "READY ") != 0)
        return false;
    const std::string url = Field(line, "url");
    const std::string scheme = "https://";
    // An address with another scheme gives port 0, the same as an unusable port, and is refused by
    // the check below.
    const int port = url.compare(0, scheme.size(), scheme) == 0 ? LoopbackPort(url.substr(scheme.size())) : 0;
    const int controlPort = LoopbackPort(Field(line, "control"));
    const std::string thumbprint = Field(line, "thumbprint");
    if (port == 0 || controlPort == 0 || thumbprint.empty())
        return false;
    port_ = port;
    controlPort_ = controlPort;
    thumbprint_ = thumbprint;
    return true;
}

// The way to the peer for all the requests below. It clears controlFailure_ first, so that text
// always belongs to the latest call, and it keeps a failed start apart from a failed request by
// quoting failure_ in the message.
bool testpeers::VspherePeer::Control(const std::string& pathAndQuery, std::string& answer, bool post,
                                     const std::string& body)
{
    controlFailure_.clear();
    if (!Started()) {
        controlFailure_ = "the peer did not start: " + failure_;
        return false;
    }
    return testpeers::detail::ControlRequest(controlPort_, pathAndQuery, post, body, answer, controlFailure_);
}

bool testpeers::VspherePeer::FailNext(const std::string& method, const std::string& fault, int count,
                                      const std::string& taskId)
{
    std::string answer;
    // The values are encoded because an "&" or "=" inside one would otherwise start a new
    // parameter. A method "Login" with fault "Busy" and count 2 gives
    // "/fail?method=Login&fault=Busy&count=2".
    std::string query =
        "/fail?method=" + Encode(method) + "&fault=" + Encode(fault) + "&count=" + std::to_string(count);
    // Without a task id the parameter is left out altogether, not sent empty.
    if (!taskId.empty())
        query += "&task=" + Encode(taskId);
    return Control(query, answer);
}

bool testpeers::VspherePeer::CutNext(const std::string& method, int count)
{
    std::string answer;
    // The answer's text is dropped; the result says only whether the request went through.
    return Control("/cut?method=" + Encode(method) + "&count=" + std::to_string(count), answer);
}

bool testpeers::VspherePeer::ReplyNext(const std::string& method, int status, const std::string& body, int count)
{
    std::string answer;
    // The reply's text travels as the POST body and so needs no encoding, unlike the method name
    // in the query.
    return Control("/reply?method=" + Encode(method) + "&status=" + std::to_string(status) +
                       "&count=" + std::to_string(count),
                   answer, true, body);
}

bool testpeers::VspherePeer::Delay(const std::string& method, int milliseconds)
{
    std::string answer;
    return Control("/delay?method=" + Encode(method) + "&ms=" + std::to_string(milliseconds), answer);
}

namespace {

// Shared by HoldTask and SetTask. It starts without a separator because one puts it after "?" and
// the other after "&": progress 40 and state "running" give "progress=40&state=running".
std::string TaskQuery(int progress, const std::string& state, const std::string& fault, const std::string& message)
{
    std::string query = "progress=" + std::to_string(progress) + "&state=" + Encode(state);
    // The message belongs to the fault, so a message given without a fault is not sent.
    if (!fault.empty())
        query += "&fault=" + Encode(fault) + "&message=" + Encode(message);
    return query;
}

}  // namespace

std::string testpeers::VspherePeer::HoldTask(int progress, const std::string& state, const std::string& fault,
                                             const std::string& message)
{
    std::string id;
    // The answer's text is the new task's id, which SetTask takes later to move the task on; an
    // empty id means the request failed.
    if (!Control("/task/hold?" + TaskQuery(progress, state, fault, message), id))
        return std::string();
    return id;
}

bool testpeers::VspherePeer::SetTask(const std::string& taskId, int progress, const std::string& state,
                                     const std::string& fault, const std::string& message)
{
    std::string answer;
    return Control("/task/set?id=" + Encode(taskId) + "&" + TaskQuery(progress, state, fault, message), answer);
}

bool testpeers::VspherePeer::DiskControl(const std::string& pathAndQuery, std::string& answer, const std::string& body)
{
    // A body turns the request into a POST and an empty one leaves it a GET. The path and query go
    // out as given, so the caller has to encode the values in them.
    return Control(pathAndQuery, answer, !body.empty(), body);
}

bool testpeers::VspherePeer::SetDiskMap(const std::string& disk, uint64_t size, uint64_t chunk,
                                        const std::string& lines, bool stall)
{
    std::string answer;
    // Posted even when lines is empty, so an empty map is still sent as a POST, unlike an empty
    // body in DiskControl. The stall parameter appears only when asked for.
    return Control("/lease/map?disk=" + Encode(disk) + "&size=" + std::to_string(size) +
                       "&chunk=" + std::to_string(chunk) + (stall ? "&stall=1" : ""),
                   answer, true, lines);
}

int testpeers::VspherePeer::Calls(const std::string& method)
{
    std::string answer;
    // -1 keeps a failed request apart from a true count of 0.
    if (!Control("/calls?method=" + Encode(method), answer))
        return -1;
    return std::atoi(answer.c_str());
}

int testpeers::VspherePeer::Connections()
{
    std::string answer;
    // As in Calls, -1 means that no answer came, not that there are no connections.
    if (!Control("/connections", answer))
        return -1;
    return std::atoi(answer.c_str());
}

std::string testpeers::VspherePeer::LastRequest(const std::string& method)
{
    std::string answer;
    // An empty result can be a failed request or an empty answer; controlFailure_ is where a
    // failed request leaves its reason.
    if (!Control("/last?method=" + Encode(method), answer))
        return std::string();
    return answer;
}

bool testpeers::VspherePeer::Reset()
{
    std::string answer;
    return Control("/reset", answer);
}

// Changes only what is given: an empty connection or a negative maintenance is left out of the
// query. Maintenance 0 sends "false" and any positive number sends "true", so -1 with a connection
// touches the connection alone.
bool testpeers::VspherePeer::SetHostRuntime(const std::string& hostId, const std::string& connection,
                                            int maintenance)
{
    std::string query = "/host/runtime?id=" + Encode(hostId);
    if (!connection.empty())
        query += "&connection=" + Encode(connection);
    if (maintenance >= 0)
        query += std::string("&maintenance=") + (maintenance != 0 ? "true" : "false");
    std::string answer;
    return Control(query, answer);
}

std::string testpeers::VspherePeer::MakeDatastoreFile(const std::string& datastore, const std::string& path)
{
    std::string answer;
    // The answer's text is handed back unchanged, and an empty string stands for a failed request.
    if (!Control("/datastore/file?ds=" + Encode(datastore) + "&path=" + Encode(path), answer))
        return std::string();
    return answer;
}

bool testpeers::VspherePeer::SetGuest(const std::string& vmId, int tools, const std::string& user,
                                      const std::string& password)
{
    std::string query = "/guest/state?vm=" + Encode(vmId);
    // Three states in one number: negative sends nothing about the tools, 0 sends "false" and a
    // positive value "true".
    if (tools >= 0)
        query += std::string("&tools=") + (tools != 0 ? "true" : "false");
    // The login goes out as a pair, and only with a user name; a password alone is ignored.
    if (!user.empty())
        query += "&user=" + Encode(user) + "&password=" + Encode(password);
    std::string answer;
    return Control(query, answer);
}

bool testpeers::VspherePeer::EndGuestProcess(const std::string& vmId, long long pid, int exitCode)
{
    std::string answer;
    // Uses the same path as ForgetGuestProcess; the "exit" parameter here against "gone" there
    // makes the difference. The pid and exit code are plain numbers and need no encoding.
    return Control("/guest/process?vm=" + Encode(vmId) + "&pid=" + std::to_string(pid) +
                       "&exit=" + std::to_string(exitCode),
                   answer);
}

bool testpeers::VspherePeer::ForgetGuestProcess(const std::string& vmId, long long pid)
{
    std::string answer;
    return Control("/guest/process?vm=" + Encode(vmId) + "&pid=" + std::to_string(pid) + "&gone=true", answer);
}

bool testpeers::VspherePeer::SetDatastoreKind(const std::string& name, const std::string& kind,
                                              const std::string& summaryType)
{
    std::string query = "/datastore/kind?name=" + Encode(name) + "&kind=" + Encode(kind);
    // Sent only when the caller wants to name a summary type besides the kind.
    if (!summaryType.empty())
        query += "&type=" + Encode(summaryType);
    std::string answer;
    return Control(query, answer);
}

bool testpeers::VspherePeer::UnmountDatastore(const std::string& name, const std::string& hostId)
{
    std::string answer;
    // The datastore goes by its name but the host by its id, so the two arguments are not
    // interchangeable.
    return Control("/datastore/unmount?name=" + Encode(name) + "&host=" + Encode(hostId), answer);
}
