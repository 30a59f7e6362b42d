// Installation files on the download server: each file is fetched over
// HTTP(S) on demand, read with byte ranges or downloaded whole into a local
// file, and every failed request is sent again as often as a retry policy
// allows.
//
// Trust: the server is always verified. With a CA path its certificates and
// those of the machine's "CA" and "ROOT" stores are the anchors; with an
// empty CA path the stores alone are. A failure while the stores'
// certificates are added to a TLS context fails that request.
//
// Completion: a transfer counts as successful only when libcurl completed it
// with a status from 200 to 399 that is not 0, and a whole-file download only
// when it delivered as many bytes as the server announced.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include "files/dir.h"
#include "files/file_object.h"
#include "foundation/error.h"
#include "foundation/non_copyable.h"
#include "foundation/progress_callback.h"
#include "foundation/thread.h"
#include "net/curl_handle.h"
#include "packages/installation_files.h"
#include "packages/temporary_directory.h"

namespace EnterpriseInstaller {

// Asked whether a failed request is sent again. `url` is the effective URL
// of the failed request (after redirects).
class QueryRetry : public Common::NonCopyable {
public:
    virtual ~QueryRetry() = default;
    virtual bool RetryOnError(const std::string& url, const Common::Error& error) = 0;
};

// A fixed number of retries per URL with a delay before each. The count
// starts again only when a failure names another URL; a success does not
// reset it. Used by one thread at a time.
class UnattendedRetry : public QueryRetry {
public:
    UnattendedRetry(uint32_t maxRetries, int32_t delayMs) : maxRetries_(maxRetries), delayMs_(delayMs) {}
    bool RetryOnError(const std::string& url, const Common::Error& error) override;

private:
    uint32_t maxRetries_;
    int32_t delayMs_;
    std::string url_;
    uint32_t count_ = 0;
};

// The object behind libcurl's progress callback: answers true to abort.
class ProgressReporter : public Common::NonCopyable {
public:
    virtual ~ProgressReporter() = default;
    virtual bool Report(double downloadTotal, double downloaded, double uploadTotal, double uploaded) = 0;
};

// Aborts when its event is set.
class CancellableProgressReporter : public ProgressReporter {
public:
    explicit CancellableProgressReporter(Common::Event& event) : event_(event) {}
    bool Report(double, double, double, double) override { return event_.Wait(0); }

private:
    Common::Event& event_;
};

// Reports (counter + received) * 100 / total with the file's name; aborts
// when the cancel event is set. A total of 0 reports 100.
class InternalProgressReporter : public ProgressReporter {
public:
    InternalProgressReporter(ProgressCallback& callback, const std::wstring& name, uint64_t total,
                             uint64_t& counter, Common::Event& cancel)
        : callback_(callback), name_(name), total_(total), counter_(counter), cancel_(cancel)
    {
    }
    bool Report(double downloadTotal, double downloaded, double uploadTotal, double uploaded) override;

private:
    ProgressCallback& callback_;
    std::wstring name_;
    uint64_t total_;
    uint64_t& counter_;
    Common::Event& cancel_;
};

// What a download takes from the header lines of an answer.
struct ResponseHeaderFacts {
    bool identity = true;        // until a "content-encoding" other than "identity"
    int64_t contentLength = -1;  // "content-length" of the latest answer; -1 without one
    int64_t totalLength = 0;     // the number after the last '/' of "content-range"
};

// Takes one header line, as libcurl hands it over (line end included), into
// `facts`: names compare without regard to case, values are trimmed, a
// status line starts a new answer (its length unknown again), other headers
// and lines without ':' change nothing. Throws std::invalid_argument or
// std::out_of_range for a number that does not read as a signed 64-bit one.
void ReadResponseHeaderLine(const std::string& line, ResponseHeaderFacts& facts);

// One file on the server. Construction and reads never throw: a failure the
// policy gave up on is stored as the file's error (0x40001 with the chain of
// the last request as cause). Used by one thread at a time; its easy handle
// keeps connections and TLS sessions for its later requests.
class WebFile : public si_file {
public:
    // Sends a header-only request and resolves the size.
    WebFile(const std::string& url, const std::string& caPath, std::shared_ptr<QueryRetry> retry);
    ~WebFile() override;

    using i_file::Read;
    // A ranged GET of [position, min(position + size, file size)); a server
    // that ignores the range leaves the whole file in memory, and later
    // reads are served from there.
    void Read(void* buffer, uint32_t size, uint32_t* got) override;
    void Rewind() override { position_ = 0; }
    uint64_t Size() override { return size_; }
    // The HTTP status of the latest answer; 0 when no answer arrived.
    long LastStatus() const { return lastStatus_; }

    // GET of the whole file, streamed into `output` from its start: every
    // attempt rewinds the output and writes it again from byte 0 (nothing is
    // resumed), and cuts it to what the attempt wrote. A cancel throws
    // 0x1760006; any other failure is stored. On success the resolved size
    // is added to `counter`.
    void Download(ProgressCallback& progress, const std::wstring& name, ro_file& output, uint64_t total,
                  uint64_t& counter, Common::Event& cancel);

    // libcurl's TLS-context callback with the file as data.
    static CURLcode SslCtxCallback(CURL* curl, void* sslContext, void* data);

private:
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static size_t OnDownload(char* data, size_t size, size_t count, void* self);
    static int OnProgress(void* reporter, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                          curl_off_t uploaded);

    // One request. Throws only 0x1760006 (aborted by a progress reporter);
    // other failures are returned as 0x176001C with the effective URL.
    Common::Error Perform();
    // The request until it succeeds or the policy refuses; `beforeAttempt`
    // runs before each attempt. False when the policy refused (the failure
    // is then stored).
    template <class Prepare>
    bool PerformWithRetries(Prepare&& beforeAttempt);
    void ApplyProxySettings();
    void ResolveSize();
    // Whole-file downloads: libcurl hands the body over in blocks of at most
    // 16 KiB; they are gathered and written to the output in large pieces.
    // False when the output reports an error.
    bool WriteToOutput(const char* data, size_t length);
    bool FlushGathered();

    std::unique_ptr<CurlFile::CurlEasy> curl_;
    std::shared_ptr<QueryRetry> retry_;
    std::string url_;
    std::string caPath_;
    uint64_t position_ = 0;
    uint64_t size_ = 0;
    Common::Event event_{true, false};
    std::vector<uint8_t> buffer_;
    ResponseHeaderFacts headers_;
    // Set when the TLS callback could not add the stores' certificates.
    Common::Error tlsFailure_;
    long lastStatus_ = 0;
    // Whole-file download state.
    ro_file* output_ = nullptr;
    uint64_t written_ = 0;
    std::vector<char> gathered_;
    size_t gatheredBytes_ = 0;
};

class WebInstallationFiles : public InstallationFiles {
public:
    // `baseUrl` is used as given (already expanded).
    WebInstallationFiles(const std::wstring& baseUrl, const std::string& caPath, std::shared_ptr<QueryRetry> retry);
    ~WebInstallationFiles() override;

    // Throws 0x176001B naming the file when the server cannot give it.
    file_ptr<si_file> Open(const std::wstring& name) override;
    // One request for the header and one for each read, none sent again;
    // null when the server answers 404 or 410 (it has no such file).
    file_ptr<si_file> OpenOptional(const std::wstring& name) override;
    std::wstring Extract(const std::wstring& name, rio_dir* target) override;
    void CopyTo(ProgressCallback& progress, const std::wstring& name, rio_dir& destination, std::uint64_t totalBytes,
                std::uint64_t& copiedBytes, Common::Event& cancel) override;
    bool IsTrusted(const std::wstring&) override { return false; }
    std::int32_t GetSourceType(const std::wstring&) override { return SourceWeb; }
    // The base URL, or the base URL, one '/' and the name.
    std::wstring GetPath(const std::wstring& name) override;
    // Downloads the named file into `output`; the file's error, empty on
    // success.
    virtual Common::Error DownloadTo(const std::wstring& name, ro_file& output);

private:
    std::wstring baseUrl_;
    std::unique_ptr<TemporaryDirectory> temporary_;
    std::string caPath_;
    std::shared_ptr<QueryRetry> retry_;
};

// The debug value "WebInstallationFiles" when it is not empty, else the
// resource string "WebInstallationFiles".
std::wstring GetWebInstallationFilesUrl();

// The first "{version}" replaced by `version`, then the first "{bitness}" by
// `bitness`; a missing placeholder is no error.
std::wstring ExpandUrlTemplate(const std::wstring& urlTemplate, const std::wstring& version,
                               const std::wstring& bitness);

// base + '/' + name, without the '/' when the base is empty or ends with '/'
// or '\'.
std::wstring AppendUrlPath(const std::wstring& base, const std::wstring& name);

// The template expanded with this installer's version and the system's
// bitness ("x64" or "x86").
std::shared_ptr<InstallationFiles> CreateWebInstallationFiles(const std::wstring& urlTemplate,
                                                              const std::string& caPath,
                                                              std::shared_ptr<QueryRetry> retry);

}  // namespace EnterpriseInstaller

namespace VexaInstaller {

// The URL up to, not including, the first '/' at or after the position just
// behind its first "://" (from the start when it has none); the whole text
// when there is no such '/'. Scheme, host and port of a full URL.
std::string UrlWithoutPath(const std::string& url);

}  // namespace VexaInstaller
