// The loopback HTTP and HTTPS test peer (testpeers/http_peer.py), started
// and stopped by a C++ object.
//
// The constructor makes a fresh test CA and server certificates with the
// openssl tool in a temporary folder, starts the peer with python3 on
// 127.0.0.1 (ports picked by the kernel), and waits a bounded time for it to
// report its ports. The destructor ends the peer (its standard input closes,
// then SIGTERM, then SIGKILL) and removes the folder. When anything fails,
// Started() is false and Failure() says why.
//
// Three listeners:
//   HttpPort        plain HTTP
//   HttpsPort       HTTPS with a certificate for "localhost" and 127.0.0.1,
//                   issued by CaFile()
//   HttpsOtherPort  HTTPS with a certificate for "wrong.invalid" only, issued
//                   by the same CA (for host-name checks)
// OtherCaFile() is an unrelated CA (for a wrong trust anchor), and
// PinnedPublicKey() the libcurl pin ("sha256//<base64>") of the server key
// of HttpsPort.
//
// Routes (see the script): /echo, /bytes?n=, /status/<code>, /redirect/<code>?to=,
// /slow?delay=&n=, /cut?n=, /auth?user=&pass=, /cookies?c=, the cloud service
// /cloud/<scenario>/... (registration and account servers), and the download
// server /serve/<opts>/<name> (files of FilesFolder() or pattern bytes, with
// faults chosen by <opts>) with its request counts at /count?path=.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace testpeers {

class LinuxProcess;

class HttpPeer {
public:
    HttpPeer();
    ~HttpPeer();
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    bool Started() const { return pid_ > 0; }
    const std::string& Failure() const { return failure_; }
    // The peer's process, which listens on its ports (a Linux process, also
    // beside Wine).
    pid_t Pid() const { return pid_; }

    int HttpPort() const { return httpPort_; }
    int HttpsPort() const { return httpsPort_; }
    int HttpsOtherPort() const { return httpsOtherPort_; }

    // "http://<host>:<port>" and the like, without a trailing slash.
    std::string HttpUrl(const std::string& host = "127.0.0.1") const;
    std::string HttpsUrl(const std::string& host = "localhost") const;
    std::string HttpsOtherUrl(const std::string& host = "127.0.0.1") const;

    const std::string& CaFile() const { return caFile_; }
    const std::string& OtherCaFile() const { return otherCaFile_; }
    const std::string& PinnedPublicKey() const { return pinnedPublicKey_; }
    // The temporary folder holding the certificates.
    const std::string& Folder() const { return folder_; }
    // The folder whose files /serve hands out (created on demand by the
    // test).
    std::string FilesFolder() const { return folder_ + "/files"; }

    // The byte at `offset` of the /bytes pattern.
    static unsigned char PatternByte(unsigned long long offset) { return static_cast<unsigned char>(offset % 251); }

private:
    bool MakeCertificates();
    bool Launch();
    void Stop();

    std::string folder_;
    std::string caFile_;
    std::string otherCaFile_;
    std::string pinnedPublicKey_;
    std::string failure_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
#ifdef _WIN32
    std::unique_ptr<LinuxProcess> process_;
#endif
    int httpPort_ = 0;
    int httpsPort_ = 0;
    int httpsOtherPort_ = 0;
};

}  // namespace testpeers
