// The loopback vSphere peer (testpeers/vsphere_peer/, a Go program over the
// simulator of Debian's govmomi package), started and stopped by a C++
// object. Test programs that use it depend on the CMake target
// `vsphere_peer`, which builds the program.
//
// The constructor makes a fresh test CA and a server certificate for
// "localhost" and 127.0.0.1 with the openssl tool (unless the options name a
// certificate and key), starts the peer on 127.0.0.1 (a port the kernel
// picks) and waits a bounded time for it to report its address. The
// destructor ends the peer (its standard input closes, then SIGTERM, then
// SIGKILL) and removes the folder. When anything fails, Started() is false
// and Failure() says why.
//
// The peer answers the vim25 SOAP calls at Url() as the simulator does; it
// adds CheckForUpdates (WaitForUpdatesEx without waiting: nothing new gives
// a reply without returnval), and guest operations over a guest per machine
// (a temporary file tree with POSIX paths, an environment, processes that
// run until a control ends them, one guest user) whose transfer addresses it
// serves on its own port. The controls below reach it over plain HTTP on
// another loopback port; each answers false (or an empty id, or -1) when the
// peer refused it, and ControlFailure() then says why. A method named "*"
// stands for every method.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace testpeers {

class LinuxProcess;

// The two kinds of server the peer plays, for tests that run against both
// (a parameter of ::testing::ValuesIn(kVspherePeerModels), named by `name`).
struct VspherePeerModel {
    const char* name;
    bool vcenter;
};
inline constexpr VspherePeerModel kVspherePeerModels[] = {{"Esx", false}, {"VCenter", true}};
inline void PrintTo(const VspherePeerModel& model, std::ostream* out)
{
    *out << model.name;
}

struct VspherePeerOptions {
    // An ESX host (one host, its machines and datastores) or a vCenter server
    // (datacenters, clusters of hosts, standalone hosts).
    bool vcenter = false;
    // Counts; -1 keeps the model's own. `machines` counts per host (ESX) or
    // per resource pool (vCenter); every datastore is mounted on every host.
    int datacenters = -1;   // vCenter only
    // Of the datacenters, how many (the last ones) sit in a folder "F0" under
    // the root folder; vCenter only.
    int folders = -1;
    int clusters = -1;      // per datacenter, vCenter only
    int clusterHosts = -1;  // per cluster, vCenter only
    int hosts = -1;         // standalone hosts per datacenter, vCenter only
    int machines = -1;
    int datastores = -1;
    // vApps per cluster, each holding `machines` machines; vCenter only.
    int vapps = -1;
    // Datastore clusters per datacenter; vCenter only.
    int pods = -1;
    // When `user` is set, Login accepts only this user and password; else any
    // non-empty user name and password.
    std::string user;
    std::string password;
    // The API version the about information reports ("6.5"); the model's
    // own when empty.
    std::string apiVersion;
    // PEM files as the test program sees them; both empty: the peer's own CA
    // issues a certificate (CaFile()).
    std::string certFile;
    std::string keyFile;
};

// `options` for a vCenter server of one datacenter that holds a cluster of
// `clusterHosts` hosts and `hosts` standalone hosts.
inline VspherePeerOptions OneDatacenter(VspherePeerOptions options, int clusterHosts, int hosts)
{
    options.datacenters = 1;
    options.clusters = 1;
    options.clusterHosts = clusterHosts;
    options.hosts = hosts;
    return options;
}

class VspherePeer {
public:
    explicit VspherePeer(const VspherePeerOptions& options = {});
    ~VspherePeer();
    VspherePeer(const VspherePeer&) = delete;
    VspherePeer& operator=(const VspherePeer&) = delete;

    bool Started() const { return port_ != 0; }
    const std::string& Failure() const { return failure_; }

    // "https://127.0.0.1:<port>/sdk" and "127.0.0.1:<port>".
    std::string Url() const;
    std::string Host() const;
    int Port() const { return port_; }
    // The server certificate's SHA-1 digest: upper-case hex pairs joined by ':'.
    const std::string& Thumbprint() const { return thumbprint_; }
    // The CA that issued the server certificate (empty when the options named
    // a certificate).
    const std::string& CaFile() const { return caFile_; }
    // The temporary folder of the certificates and the datastores' files.
    const std::string& Folder() const { return folder_; }

    // The next `count` calls of `method` answer the vim25 fault class `fault`
    // (NotAuthenticated, TaskInProgress, Timedout, InvalidLogin, any fault
    // class the vim25 types know), written as the simulator writes its own;
    // `taskId` is the blocking task of TaskInProgress. NotAuthenticated also
    // ends the caller's session, as an expired login would.
    bool FailNext(const std::string& method, const std::string& fault, int count = 1,
                  const std::string& taskId = std::string());
    // The next `count` calls of `method` get no reply: the connection closes.
    bool CutNext(const std::string& method, int count = 1);
    // The next `count` calls of `method` get this HTTP status and body instead
    // of the simulator's answer (bad XML, a cut envelope, odd faults).
    bool ReplyNext(const std::string& method, int status, const std::string& body, int count = 1);
    // Every later call of `method` waits `milliseconds` first (0 ends it).
    bool Delay(const std::string& method, int milliseconds);
    // A new Task object whose info.progress (0 to 100) and info.state
    // ("queued", "running", "success", "error") are what is given until
    // SetTask changes them; with state "error" and a fault class, info.error
    // carries that fault and `message` as its localized message. Answers the
    // task's id ("task-<n>"), empty on failure.
    std::string HoldTask(int progress, const std::string& state, const std::string& fault = std::string(),
                         const std::string& message = std::string());
    bool SetTask(const std::string& taskId, int progress, const std::string& state,
                 const std::string& fault = std::string(), const std::string& message = std::string());
    // How many calls of `method` arrived so far (those failed, cut or
    // answered by the controls included); -1 on failure.
    int Calls(const std::string& method);
    // How many connections the SOAP port has accepted so far; -1 when the
    // peer cannot be asked.
    int Connections();
    // The SOAP body of the latest call of `method` as the peer received it;
    // empty when none came or the control failed.
    std::string LastRequest(const std::string& method);
    // Forgets every pending fault, cut, reply and delay.
    bool Reset();
    // Sets a host's runtime.connectionState ("connected", "disconnected",
    // "notResponding"; empty keeps it) and runtime.inMaintenanceMode
    // (0 or 1; -1 keeps it).
    bool SetHostRuntime(const std::string& hostId, const std::string& connection, int maintenance = -1);
    // An empty file at `path` in the datastore named `datastore` (a machine's
    // configuration that nothing has registered, say); answers its datastore
    // path "[datastore] path", empty on failure.
    std::string MakeDatastoreFile(const std::string& datastore, const std::string& path);
    // The guest of the machine `vmId`: its tools running (1) or not (0; -1
    // keeps it), and its one user and password (an empty user keeps them).
    // A new guest runs its tools and accepts "guest" / "guest-password".
    bool SetGuest(const std::string& vmId, int tools, const std::string& user = std::string(),
                  const std::string& password = std::string());
    // Guest process `pid` ends with `exitCode`, or the guest forgets it (as
    // it does a process that ended long ago).
    bool EndGuestProcess(const std::string& vmId, long long pid, int exitCode);
    bool ForgetGuestProcess(const std::string& vmId, long long pid);

    // A control of the peer's disk leases and disk areas (leases.go lists
    // them): GET `pathAndQuery` (query values encoded by the caller), POST
    // with `body` when it is not empty. The answer's body, or false.
    bool DiskControl(const std::string& pathAndQuery, std::string& answer, const std::string& body = std::string());
    // The block map of the disk file `disk`: `lines` of "element
    // logicalStart physicalStart length", answered `chunk` bytes of the
    // `size` at a time (or without progress when `stall`).
    bool SetDiskMap(const std::string& disk, uint64_t size, uint64_t chunk, const std::string& lines,
                    bool stall = false);
    // Makes a datastore one of a real kind with its volume on every host
    // that mounts it ("vmfs-iscsi", "vmfs-iscsi-2", "vmfs-iscsi-bare",
    // "vmfs-iscsi-paths", "vmfs-fc", "vmfs-local", "nfs", "nfs41", "vsan",
    // "vvol", "pmem"; storage.go says what each reports); a non-empty
    // `summaryType` replaces the kind's summary type text.
    bool SetDatastoreKind(const std::string& name, const std::string& kind,
                          const std::string& summaryType = std::string());
    // Drops a host from a datastore's mounts.
    bool UnmountDatastore(const std::string& name, const std::string& hostId);

    const std::string& ControlFailure() const { return controlFailure_; }

private:
    bool MakeCertificates();
    bool Launch(const VspherePeerOptions& options);
    // Parses the peer's READY line; false when it is not one.
    bool ReadReady(const std::string& line);
    void Stop();
    // One control request: GET `pathAndQuery` (POST with `body` when
    // `post`); the answer's body, or false with ControlFailure() set.
    bool Control(const std::string& pathAndQuery, std::string& answer, bool post = false,
                 const std::string& body = std::string());

    std::string folder_;
    std::string caFile_;
    std::string certFile_;
    std::string keyFile_;
    std::string failure_;
    std::string controlFailure_;
    std::string thumbprint_;
    int port_ = 0;
    int controlPort_ = 0;
#ifdef _WIN32
    std::unique_ptr<LinuxProcess> process_;
#else
    int pid_ = -1;
    int stdinFd_ = -1;
#endif
};

// The peers of both models that one test suite shares, each started on the
// first use of its model, with that model's options (`vcenter` set by the
// model), and kept until the pair ends: a test process that runs the tests of
// one model only (a filtered run, one test per process, a shard) starts only
// that model's peer. A suite makes the pair in SetUpTestSuite, which starts
// nothing, and ends it in TearDownTestSuite.
class VspherePeerPair {
public:
    explicit VspherePeerPair(const VspherePeerOptions& options) : VspherePeerPair(options, options) {}
    VspherePeerPair(const VspherePeerOptions& esx, const VspherePeerOptions& vcenter) : options_{esx, vcenter} {}
    // The model's peer, started now if it is not yet; one that failed to
    // start stays failed (Started() false) rather than being tried per test.
    VspherePeer& Get(bool vcenter)
    {
        std::unique_ptr<VspherePeer>& peer = peers_[vcenter ? 1 : 0];
        if (!peer) {
            VspherePeerOptions options = options_[vcenter ? 1 : 0];
            options.vcenter = vcenter;
            peer = std::make_unique<VspherePeer>(options);
        }
        return *peer;
    }
    // Whether the model's peer has been started (asked for) so far.
    bool Launched(bool vcenter) const { return peers_[vcenter ? 1 : 0] != nullptr; }

private:
    VspherePeerOptions options_[2];
    std::unique_ptr<VspherePeer> peers_[2];
};

}  // namespace testpeers
