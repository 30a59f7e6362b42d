/*
 * Fetches installation files over HTTP or HTTPS with libcurl, either as a readable file object or
 * straight into an output file. The WebFile constructor already talks to the server to learn the
 * size; afterwards Read asks for ranges and Download streams the whole body. Requests go through
 * PerformWithRetries, which repeats Perform until it succeeds or the retry policy gives up. The
 * libcurl callbacks share buffer_, headers_, written_ and output_ with these methods through the
 * object pointer. Failed transfers are kept in the WebFile's error state, and WebInstallationFiles
 * wraps them in errors that name the file.
 */
#include "packages/web_installation_files.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/file_utils.h"
#include "files/winnt_dir.h"
#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/text_case.h"
#include "net/proxy_settings.h"
#include "packages/debug_setting.h"
#include "packages/file_signature.h"
#include "packages/installation_files_error_codes.h"
#include "system/system_utils.h"
#include "xml/xml_resource.h"

namespace {

namespace Code = EnterpriseInstaller::InstallationFilesErrorCode;

// The error of a file whose request the policy gave up on.
constexpr uint32_t kFileReadErrorCode = 0x40001;

// libcurl's receive buffer during whole-file downloads.
constexpr int64_t kDownloadBuffer = 262144;
// The body of a whole-file download gathered before each write to the file.
constexpr size_t kGatherBytes = size_t{256} << 10;

// This build's version text, as the download server's paths name it.
constexpr const wchar_t* kInstallerVersion = L"15.0.35887";

constexpr Common::FieldType kNarrowType[] = {Common::FieldType::Narrow};
// Perform stores the address under Url and PerformWithRetries reads it back by that name for the
// retry policy, so the spellings must agree.
constexpr Common::FieldSet kUrlFields{"Url,$module", kNarrowType, 1};

Common::Error Canceled(const Common::ErrorLocation& location)
{
    return Common::Error(location, Code::Canceled, Common::GetMessageText(Msg::kInstallationFilesCanceled));
}

Common::Error TransferFailure(const Common::ErrorLocation& location, CURLcode result)
{
    return Common::Error(location, Code::TransferFailed, curl_easy_strerror(result));
}

std::string ToUtf8(const std::wstring& text)
{
    std::string out;
    Common::WideToUtf8(out, text.c_str());
    return out;
}

// Header values come with their line end: " 42\r\n" has its first kept character at 1 and its last
// at 2, which gives 42. Blank text gives an empty string.
std::string TrimNarrow(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Retry policy and progress

bool EnterpriseInstaller::UnattendedRetry::RetryOnError(const std::string& url, const Common::Error&)
{
    // The count belongs to one address and starts again when another fails. With maxRetries_ 2 the
    // first two failures return true and the third false. The wait blocks the calling thread.
    if (url != url_) {
        url_ = url;
        count_ = 0;
    }
    ++count_;
    if (count_ > maxRetries_)
        return false;
    if (delayMs_ > 0)
        ::Sleep(static_cast<DWORD>(delayMs_));
    return true;
}

// Returning true stops the transfer. The percentage covers the whole set of files: with total_
// 1000, counter_ 300 and 200 bytes downloaded it is 50. A total of 0 can't be divided by and is
// shown as 100, and the clamp holds the value in range when more arrives than was expected.
bool EnterpriseInstaller::InternalProgressReporter::Report(double, double downloaded, double, double)
{
    if (cancel_.Wait(0))
        return true;
    uint32_t percentage = 100;
    if (total_ != 0) {
        const double value = (static_cast<double>(counter_) + downloaded) * 100.0 / static_cast<double>(total_);
        percentage = static_cast<uint32_t>(std::clamp(value, 0.0, 100.0));
    }
    callback_.SetProgress(percentage, name_);
    return false;
}

// ---------------------------------------------------------------------------
// WebFile

EnterpriseInstaller::WebFile::WebFile(const std::string& url, const std::string& caPath,
                                      std::shared_ptr<QueryRetry> retry)
    : retry_(std::move(retry)), url_(url), caPath_(caPath)
{
    // A failure to set up libcurl is kept as the file's error and not thrown, so callers must test
    // has_error() before they use the object.
    try {
        curl_ = std::make_unique<CurlFile::CurlEasyImpl>();
    } catch (const Common::Error& error) {
        SetError(Common::Error(COMMON_LOCATION, kFileReadErrorCode, Common::GetMessageText(Msg::kFileReadFailed))
                     .SetCause(error));
        return;
    }
    curl_->SetOption(CURLOPT_URL, url_.c_str());
    // The server is always verified: the CA file (when given) and the
    // machine's stores are the anchors; without a CA file the stores alone,
    // never libcurl's own bundle.
    curl_->SetOption(CURLOPT_SSL_VERIFYPEER, int64_t{1});
    curl_->SetOption(CURLOPT_SSL_VERIFYHOST, int64_t{2});
    if (!caPath_.empty()) {
        // The CA file is named by a Windows path: it is read through the file
        // layer and handed over as bytes, so libcurl never opens a path itself.
        std::string bundle;
        try {
            file_ptr<si_file> file = FileUtils::OpenFileI(Common::FromUtf8String(caPath_), true);
            if (file != nullptr) {
                std::vector<char> chunk(64 * 1024);
                for (;;) {
                    uint32_t got = 0;
                    file->Read(chunk.data(), static_cast<uint32_t>(chunk.size()), &got);
                    if (file->has_error())
                        throw file->TakeError();
                    if (got == 0)
                        break;
                    bundle.append(chunk.data(), got);
                }
            }
        } catch (const Common::Error& error) {
            SetError(Common::Error(COMMON_LOCATION, kFileReadErrorCode, Common::GetMessageText(Msg::kFileReadFailed))
                         .SetCause(error));
            return;
        }
        // CURL_BLOB_COPY makes libcurl keep its own copy, needed because bundle ends with this
        // block while the handle lives on.
        curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
        curl_->SetOption(CURLOPT_CAINFO_BLOB, static_cast<void*>(&blob));
    } else {
        curl_->SetOption(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        curl_->SetOption(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    curl_->SetOption(CURLOPT_CERTINFO, int64_t{1});
    // libcurl calls this while it sets up a TLS connection, and the machine's certificates are
    // added there. The object's address is handed over here and below, so a WebFile must stay
    // where it was built.
    curl_->SetOption(CURLOPT_SSL_CTX_FUNCTION, reinterpret_cast<void*>(&WebFile::SslCtxCallback));
    curl_->SetOption(CURLOPT_SSL_CTX_DATA, static_cast<void*>(this));
    curl_->SetOption(CURLOPT_PROTOCOLS_STR, "http,https");
    curl_->SetOption(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_->SetOption(CURLOPT_FOLLOWLOCATION, int64_t{1});
    // Asks for the bytes unencoded, so that lengths and range offsets count the bytes of the file
    // itself.
    curl_->SetOption(CURLOPT_ACCEPT_ENCODING, "identity");
    // With the next line: less than 1 byte per second for 20 seconds ends the attempt, which turns
    // a stalled connection into a failure that can be retried.
    curl_->SetOption(CURLOPT_LOW_SPEED_LIMIT, int64_t{1});
    curl_->SetOption(CURLOPT_LOW_SPEED_TIME, int64_t{20});
    curl_->SetOption(CURLOPT_NOPROGRESS, int64_t{1});
    curl_->SetOption(CURLOPT_HEADERFUNCTION, reinterpret_cast<void*>(&WebFile::OnHeader));
    curl_->SetOption(CURLOPT_HEADERDATA, static_cast<void*>(this));
    // Bodies (of the size probe too) never reach libcurl's default output.
    curl_->SetOption(CURLOPT_WRITEFUNCTION, reinterpret_cast<void*>(&WebFile::OnBody));
    curl_->SetOption(CURLOPT_WRITEDATA, static_cast<void*>(this));
    // The first request is a HEAD: ResolveSize may find the length in its answer without fetching
    // a body.
    curl_->SetOption(CURLOPT_NOBODY, int64_t{1});

    try {
        if (!PerformWithRetries([] {}))
            return;
        ResolveSize();
    } catch (const Common::Error& error) {
        SetError(error);
        return;
    }
    if (has_error())
        return;
    // From here on the handle makes plain GET requests. The header callback is taken off, so that
    // the answers to Read's ranges don't change headers_.
    curl_->SetOption(CURLOPT_NOBODY, int64_t{0});
    curl_->SetOption(CURLOPT_HTTPGET, int64_t{1});
    curl_->SetOption(CURLOPT_RANGE, static_cast<const char*>(nullptr));
    curl_->SetOption(CURLOPT_HEADERFUNCTION, static_cast<void*>(nullptr));
    curl_->SetOption(CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
    // Bytes left by the probe must not count as file content, since Read serves from buffer_ when
    // its length equals size_.
    buffer_.clear();
}

EnterpriseInstaller::WebFile::~WebFile() = default;

// Content-Length is taken only from an answer that names the identity encoding. Otherwise one byte
// is requested and the total is read from Content-Range, as in bytes 0-0/12345. A size of 0 stands
// for unknown as well as for empty: Read then gives nothing and Perform leaves out its comparison
// with size_.
void EnterpriseInstaller::WebFile::ResolveSize()
{
    if (headers_.identity) {
        size_ = headers_.contentLength > 0 ? static_cast<uint64_t>(headers_.contentLength) : 0;
        return;
    }
    curl_->SetOption(CURLOPT_NOBODY, int64_t{0});
    curl_->SetOption(CURLOPT_HTTPGET, int64_t{1});
    curl_->SetOption(CURLOPT_RANGE, "0-0");
    if (!PerformWithRetries([this] { buffer_.clear(); }))
        return;
    size_ = headers_.totalLength > 0 ? static_cast<uint64_t>(headers_.totalLength) : 0;
}

// Handles one header line at a time. Lower-casing the whole line makes names and values compare
// without case. A length that isn't a number makes std::stoll throw, which OnHeader turns into a
// failed transfer.
void EnterpriseInstaller::ReadResponseHeaderLine(const std::string& raw, ResponseHeaderFacts& facts)
{
    const std::string line = Common::LowerAscii(raw);
    // Each answer (a redirect's too) starts with its status line: only the
    // last answer's length counts.
    if (line.rfind("http/", 0) == 0) {
        facts.contentLength = -1;
        return;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return;
    const std::string name = line.substr(0, colon);
    const std::string value = TrimNarrow(line.substr(colon + 1));
    if (name == "content-encoding") {
        facts.identity = value == "identity";
    } else if (name == "content-length") {
        facts.contentLength = std::stoll(value);
    } else if (name == "content-range") {
        // For bytes 0-0/12345 the part after the slash is 12345. An asterisk there means that the
        // server doesn't give the total, and totalLength is left as it was.
        const size_t slash = value.rfind('/');
        if (slash != std::string::npos && slash + 1 < value.size() && value[slash + 1] != '*')
            facts.totalLength = std::stoll(value.substr(slash + 1));
    }
}

// libcurl takes a return value other than the given length as an error and ends the transfer.
// Exceptions are caught because they must not pass through its C code. The data has no closing
// null, hence the explicit length.
size_t EnterpriseInstaller::WebFile::OnHeader(char* data, size_t size, size_t count, void* self)
{
    const size_t length = size * count;
    try {
        ReadResponseHeaderLine(std::string(data, length), static_cast<WebFile*>(self)->headers_);
    } catch (...) {
        // A value that is not a number fails the transfer.
        return 0;
    }
    return length;
}

size_t EnterpriseInstaller::WebFile::OnBody(char* data, size_t size, size_t count, void* self)
{
    const size_t length = size * count;
    try {
        auto& buffer = static_cast<WebFile*>(self)->buffer_;
        buffer.insert(buffer.end(), reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + length);
    } catch (...) {
        return 0;
    }
    return length;
}

// written_ counts what was accepted, bytes still waiting in gathered_ included; Perform flushes
// before it compares the count.
size_t EnterpriseInstaller::WebFile::OnDownload(char* data, size_t size, size_t count, void* self)
{
    auto* file = static_cast<WebFile*>(self);
    const size_t length = size * count;
    if (!file->WriteToOutput(data, length))
        return 0;
    file->written_ += length;
    return length;
}

// gathered_.size() is the capacity and gatheredBytes_ the part in use. With 250000 bytes waiting
// and 16384 arriving, the sum 266384 is above 262144, so the waiting bytes are written first and
// the new ones start the buffer again. A block that fills the capacity by itself goes straight to
// the file, after the flush, which keeps the order.
bool EnterpriseInstaller::WebFile::WriteToOutput(const char* data, size_t length)
{
    // Each write of the file layer costs a few system calls whatever its
    // size: one per 16 KiB block made a download a fraction slower than the
    // network. The body is still streamed: at most kGatherBytes wait here.
    if (gatheredBytes_ + length > gathered_.size() && !FlushGathered())
        return false;
    if (length < gathered_.size()) {
        std::memcpy(gathered_.data() + gatheredBytes_, data, length);
        gatheredBytes_ += length;
        return true;
    }
    size_t done = 0;
    while (done < length) {
        // Write takes a 32-bit size, so a longer block goes in pieces of at most 1 GiB.
        const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(length - done, 0x40000000));
        output_->Write(data + done, piece);
        if (output_->has_error())
            return false;
        done += piece;
    }
    return true;
}

bool EnterpriseInstaller::WebFile::FlushGathered()
{
    if (gatheredBytes_ == 0 || output_ == nullptr)
        return output_ == nullptr || !output_->has_error();
    const size_t count = gatheredBytes_;
    // Emptied before the write, so that a failed write isn't repeated by the next flush.
    gatheredBytes_ = 0;
    output_->Write(gathered_.data(), static_cast<uint32_t>(count));
    return !output_->has_error();
}

// A nonzero result makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which Perform throws as a
// cancellation.
int EnterpriseInstaller::WebFile::OnProgress(void* reporter, curl_off_t downloadTotal, curl_off_t downloaded,
                                             curl_off_t uploadTotal, curl_off_t uploaded)
{
    return static_cast<ProgressReporter*>(reporter)->Report(
               static_cast<double>(downloadTotal), static_cast<double>(downloaded), static_cast<double>(uploadTotal),
               static_cast<double>(uploaded))
               ? 1
               : 0;
}

// The callback can return just a CURLcode, so the full error waits in tlsFailure_ for Perform to
// attach it as the cause.
CURLcode EnterpriseInstaller::WebFile::SslCtxCallback(CURL*, void* sslContext, void* data)
{
    auto* file = static_cast<WebFile*>(data);
    Common::Error failure = AddSystemCertificatesChecked(static_cast<SSL_CTX*>(sslContext));
    if (!failure)
        return CURLE_OK;
    // The request fails instead of going on with a partial set of anchors.
    if (file != nullptr)
        file->tlsFailure_ = std::move(failure);
    return CURLE_SSL_CERTPROBLEM;
}

// Runs before every attempt, so a retry uses the proxy settings of that moment. A login without a
// password, or the reverse, is not sent.
void EnterpriseInstaller::WebFile::ApplyProxySettings()
{
    Http::ProxyServer proxy;
    Network::ResolveHttpProxySettings(proxy);
    if (proxy.host.empty()) {
        // No proxy at all, the proxy environment variables of libcurl
        // included: the resolution above already read them.
        curl_->SetOption(CURLOPT_PROXY, "");
        return;
    }
    curl_->SetOption(CURLOPT_PROXY, proxy.host.c_str());
    curl_->SetOption(CURLOPT_PROXYPORT, static_cast<int64_t>(proxy.port));
    if (!proxy.login.empty() && !proxy.password.empty()) {
        const std::string credentials = proxy.login + ":" + proxy.password;
        curl_->SetOption(CURLOPT_PROXYUSERPWD, credentials.c_str());
    }
}

// Makes one attempt. An empty error means success; a failure comes back wrapped with the address,
// ready for the retry policy. A cancellation is thrown instead, so that it leaves the retry loop
// at once.
Common::Error EnterpriseInstaller::WebFile::Perform()
{
    tlsFailure_ = Common::Error();
    CURLcode result = curl_->Perform();
    lastStatus_ = 0;
    curl_->GetInfo(CURLINFO_RESPONSE_CODE, &lastStatus_);
    // What arrived is in the file, whatever the outcome: a failed download
    // keeps what its last attempt received.
    if (output_ != nullptr && !FlushGathered() && result == CURLE_OK)
        result = CURLE_WRITE_ERROR;
    Common::Error inner;
    if (tlsFailure_) {
        inner = TransferFailure(COMMON_LOCATION, result).SetCause(tlsFailure_);
    } else if (result == CURLE_ABORTED_BY_CALLBACK) {
        throw Canceled(COMMON_LOCATION);
    } else if (result != CURLE_OK) {
        inner = TransferFailure(COMMON_LOCATION, result);
    } else {
        const long status = lastStatus_;
        // Only a final answer with content counts: no status at all (0), an
        // unfollowed redirect or an error status is a transfer that did not
        // complete.
        if (status < 200 || status >= 300) {
            inner = Common::Error(COMMON_LOCATION, Code::ResponseCode,
                                  Common::Format(Common::GetMessageText(Msg::kServerResponseCode),
                                                 {std::to_wstring(status)}));
        } else if (output_ != nullptr) {
            // -1 here means no length was announced, and size_ 0 that none is known. With 1000
            // announced and 900 written the attempt counts as CURLE_PARTIAL_FILE.
            const int64_t announced = headers_.contentLength;
            // A body shorter than announced, or than the size the server gave
            // before, is a broken transfer even when the connection closed
            // cleanly.
            if ((announced >= 0 && written_ != static_cast<uint64_t>(announced)) ||
                (size_ != 0 && written_ != size_))
                inner = TransferFailure(COMMON_LOCATION, CURLE_PARTIAL_FILE);
        }
    }
    if (!inner)
        return Common::Error();
    char* effective = nullptr;
    curl_->GetInfo(CURLINFO_EFFECTIVE_URL, &effective);
    const std::string url = effective != nullptr ? effective : "";
    const Common::FieldValue values[] = {url};
    return Common::Error(COMMON_LOCATION, Code::RequestFailed, Common::GetMessageText(Msg::kFileDownloadFailed),
                         kUrlFields, values, 1)
        .SetCause(inner);
}

// beforeAttempt runs ahead of every attempt, the first included, and has to undo what a broken one
// left behind. The result is true on success, or false with the error set once the policy
// declines; with no policy there is a single attempt. A cancellation thrown by Perform passes
// through to the caller.
template <class Prepare>
bool EnterpriseInstaller::WebFile::PerformWithRetries(Prepare&& beforeAttempt)
{
    for (;;) {
        ApplyProxySettings();
        beforeAttempt();
        const Common::Error failure = Perform();
        if (!failure)
            return true;
        const char* url = failure.GetNarrowField("Url");
        if (retry_ != nullptr && retry_->RetryOnError(url != nullptr ? url : "", failure))
            continue;
        SetError(Common::Error(COMMON_LOCATION, kFileReadErrorCode, Common::GetMessageText(Msg::kFileReadFailed))
                     .SetCause(failure));
        return false;
    }
}

// Serves the bytes from position_ on and moves it by what was delivered. *got is zeroed first, so
// that the early exits report nothing read.
void EnterpriseInstaller::WebFile::Read(void* buffer, uint32_t size, uint32_t* got)
{
    if (got != nullptr)
        *got = 0;
    if (has_error() || size == 0)
        return;
    // At position 900 of 1000 a request for 200 bytes ends at 1000; at position 1000 no request is
    // made.
    const uint64_t end = std::min<uint64_t>(position_ + size, size_);
    if (end <= position_)
        return;
    // buffer_ holds the whole file when the server ignored a range or a single range covered
    // everything, and no further request is needed.
    if (buffer_.size() == size_) {
        std::memcpy(buffer, buffer_.data() + position_, static_cast<size_t>(end - position_));
        if (got != nullptr)
            *got = static_cast<uint32_t>(end - position_);
        position_ = end;
        return;
    }
    // HTTP ranges include their last byte: 50 bytes from position 100 are 100-149.
    const std::string range = std::to_string(position_) + "-" + std::to_string(end - 1);
    CancellableProgressReporter reporter(event_);
    curl_->SetOption(CURLOPT_NOPROGRESS, int64_t{0});
    curl_->SetOption(CURLOPT_XFERINFOFUNCTION, reinterpret_cast<void*>(&WebFile::OnProgress));
    curl_->SetOption(CURLOPT_XFERINFODATA, static_cast<void*>(&reporter));
    curl_->SetOption(CURLOPT_WRITEFUNCTION, reinterpret_cast<void*>(&WebFile::OnBody));
    curl_->SetOption(CURLOPT_WRITEDATA, static_cast<void*>(this));
    curl_->SetOption(CURLOPT_RANGE, range.c_str());
    bool done = false;
    try {
        done = PerformWithRetries([this] { buffer_.clear(); });
    } catch (const Common::Error& error) {
        SetError(error);
    }
    curl_->SetOption(CURLOPT_NOPROGRESS, int64_t{1});
    curl_->SetOption(CURLOPT_RANGE, static_cast<const char*>(nullptr));
    if (!done)
        return;
    long status = 0;
    curl_->GetInfo(CURLINFO_RESPONSE_CODE, &status);
    // A server that ignored the range sent the whole file.
    const uint64_t start = status == 206 ? 0 : position_;
    // With status 206 the body starts at position_, otherwise at byte 0 of the file. For 50 bytes
    // from 100, a full body of 1000 is read from offset 100, while a 206 body of 30 bytes gives a
    // short read of 30.
    if (start >= buffer_.size())
        return;
    const uint64_t count = std::min<uint64_t>(end - position_, buffer_.size() - start);
    std::memcpy(buffer, buffer_.data() + start, static_cast<size_t>(count));
    if (got != nullptr)
        *got = static_cast<uint32_t>(count);
    position_ += count;
}

void EnterpriseInstaller::WebFile::Download(ProgressCallback& progress, const std::wstring& name, ro_file& output,
                                            uint64_t total, uint64_t& counter, Common::Event& cancel)
{
    if (has_error())
        return;
    InternalProgressReporter reporter(progress, name, total, counter, cancel);
    curl_->SetOption(CURLOPT_NOPROGRESS, int64_t{0});
    curl_->SetOption(CURLOPT_XFERINFOFUNCTION, reinterpret_cast<void*>(&WebFile::OnProgress));
    curl_->SetOption(CURLOPT_XFERINFODATA, static_cast<void*>(&reporter));
    curl_->SetOption(CURLOPT_WRITEFUNCTION, reinterpret_cast<void*>(&WebFile::OnDownload));
    curl_->SetOption(CURLOPT_WRITEDATA, static_cast<void*>(this));
    curl_->SetOption(CURLOPT_RANGE, static_cast<const char*>(nullptr));
    // The announced length of each attempt tells a cut body from a whole one.
    curl_->SetOption(CURLOPT_HEADERFUNCTION, reinterpret_cast<void*>(&WebFile::OnHeader));
    curl_->SetOption(CURLOPT_HEADERDATA, static_cast<void*>(this));
    // Larger receive blocks mean fewer writes to the file.
    curl_->SetOption(CURLOPT_BUFFERSIZE, int64_t{kDownloadBuffer});
    // A non-null output_ makes Perform flush and compare lengths, so it is set only for the time
    // of a download.
    output_ = &output;
    gathered_.resize(kGatherBytes);
    gatheredBytes_ = 0;
    // Puts the handle back even when a cancellation is thrown. It is declared after reporter and
    // so destroyed before it, which stops libcurl from using a dead reporter.
    struct Restore {
        WebFile& file;
        ~Restore()
        {
            file.output_ = nullptr;
            file.gathered_ = std::vector<char>();
            file.gatheredBytes_ = 0;
            file.curl_->SetOption(CURLOPT_NOPROGRESS, int64_t{1});
            file.curl_->SetOption(CURLOPT_WRITEFUNCTION, reinterpret_cast<void*>(&WebFile::OnBody));
            file.curl_->SetOption(CURLOPT_HEADERFUNCTION, static_cast<void*>(nullptr));
            file.curl_->SetOption(CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
        }
    } restore{*this};
    // Every attempt writes the whole file again from its first byte.
    const bool done = PerformWithRetries([this] {
        written_ = 0;
        gatheredBytes_ = 0;
        headers_.contentLength = -1;
        output_->Rewind();
        output_->Truncate(0);
    });
    // A write error of the output becomes this file's error, unless the failed transfer has
    // already set one.
    if (output.has_error() && !has_error())
        SetError(output.TakeError());
    // Added once, on success, so failed attempts don't raise the overall progress.
    if (done && !has_error())
        counter += size_;
}

// ---------------------------------------------------------------------------
// WebInstallationFiles

EnterpriseInstaller::WebInstallationFiles::WebInstallationFiles(const std::wstring& baseUrl, const std::string& caPath,
                                                                std::shared_ptr<QueryRetry> retry)
    : baseUrl_(baseUrl), temporary_(std::make_unique<TemporaryDirectory>()), caPath_(caPath), retry_(std::move(retry))
{
}

EnterpriseInstaller::WebInstallationFiles::~WebInstallationFiles() = default;

namespace {

Common::Error DownloadFailed(const Common::ErrorLocation& location, const std::wstring& name, const Common::Error& cause)
{
    return Common::Error(location, Code::DownloadFailed,
                         Common::Format(Common::GetMessageText(Msg::kInstallationFileDownloadFailed), {name}))
        .SetCause(cause);
}

}  // namespace

// The WebFile constructor has contacted the server by now, so a missing file shows here and not at
// the first read. release() hands the object over to file_ptr.
file_ptr<si_file> EnterpriseInstaller::WebInstallationFiles::Open(const std::wstring& name)
{
    auto file = std::make_unique<WebFile>(ToUtf8(AppendUrlPath(baseUrl_, name)), caPath_, retry_);
    if (file->has_error())
        throw DownloadFailed(COMMON_LOCATION, name, file->TakeError());
    return file_ptr<si_file>(file.release());
}

// No retry policy is passed, so an absent file costs one attempt. 404 and 410 give a null pointer;
// other failures are thrown.
file_ptr<si_file> EnterpriseInstaller::WebInstallationFiles::OpenOptional(const std::wstring& name)
{
    auto file = std::make_unique<WebFile>(ToUtf8(AppendUrlPath(baseUrl_, name)), caPath_, nullptr);
    if (file->has_error()) {
        const long status = file->LastStatus();
        if (status == 404 || status == 410)
            return nullptr;
        throw DownloadFailed(COMMON_LOCATION, name, file->TakeError());
    }
    return file_ptr<si_file>(file.release());
}

namespace {

// The cause comes from the file if there is one and from the folder if CreateIO gave null. The
// path is tested because a wide string can't be built from a null pointer.
file_ptr<rio_file> CreateOutput(rio_dir& destination, const std::wstring& name)
{
    file_ptr<rio_file> output(destination.CreateIO(name.c_str(), false, nullptr));
    if (output == nullptr || output->has_error()) {
        const wchar_t* path = destination.GetPath();
        throw Common::Error(COMMON_LOCATION, Code::CreateFileFailed,
                            Common::Format(Common::GetMessageText(Msg::kInstallationFilesCreateFileFailed),
                                           {name, path != nullptr ? path : L""}))
            .SetCause(output != nullptr ? output->TakeError() : destination.TakeError());
    }
    return output;
}

}  // namespace

void EnterpriseInstaller::WebInstallationFiles::CopyTo(ProgressCallback& progress, const std::wstring& name,
                                                       rio_dir& destination, std::uint64_t totalBytes,
                                                       std::uint64_t& copiedBytes, Common::Event& cancel)
{
    // The output is created first, so a folder that can't be written to fails before the server is
    // asked.
    file_ptr<rio_file> output = CreateOutput(destination, name);
    file_ptr<si_file> opened = Open(name);
    auto& file = dynamic_cast<WebFile&>(*opened);
    file.Download(progress, name, *output, totalBytes, copiedBytes, cancel);
    // Asked before the file's error, so a cancellation isn't reported as a failed download.
    if (cancel.Wait(0))
        throw Canceled(COMMON_LOCATION);
    if (file.has_error())
        throw DownloadFailed(COMMON_LOCATION, name, file.TakeError());
}

// Without a target the file goes to temporary_, and the returned path is then good for as long as
// this object lives.
std::wstring EnterpriseInstaller::WebInstallationFiles::Extract(const std::wstring& name, rio_dir* target)
{
    file_ptr<rio_dir> own;
    if (target == nullptr) {
        file_ptr<winnt_dir> current(open_current_dir());
        if (current != nullptr)
            own.reset(current->OpenDir(temporary_->GetPath().c_str()));
        if (own == nullptr || own->has_error())
            throw Common::Error(COMMON_LOCATION, Code::CreateFileFailed,
                                Common::Format(Common::GetMessageText(Msg::kInstallationFilesCreateFileFailed),
                                               {name, temporary_->GetPath()}))
                .SetCause(own != nullptr ? own->TakeError() : Common::Error());
        target = own.get();
    }
    file_ptr<rio_file> output = CreateOutput(*target, name);
    const Common::Error failure = DownloadTo(name, *output);
    if (failure)
        throw DownloadFailed(COMMON_LOCATION, name, failure);
    const wchar_t* path = target->GetPath();
    return AppendToFolder(path != nullptr ? path : L"", name);
}

// Hands back errors as values, those thrown by Open and Download included. Nothing signals the
// local event, so the download can't be cancelled from outside, and progress and counter are
// thrown away.
Common::Error EnterpriseInstaller::WebInstallationFiles::DownloadTo(const std::wstring& name, ro_file& output)
{
    file_ptr<si_file> opened;
    try {
        opened = Open(name);
    } catch (const Common::Error& error) {
        return error;
    }
    auto& file = dynamic_cast<WebFile&>(*opened);
    Common::Event event(true, false);
    uint64_t counter = 0;
    NullProgressCallback progress;
    try {
        file.Download(progress, name, output, file.Size(), counter, event);
    } catch (const Common::Error& error) {
        return error;
    }
    return file.has_error() ? file.TakeError() : Common::Error();
}

std::wstring EnterpriseInstaller::WebInstallationFiles::GetPath(const std::wstring& name)
{
    return name.empty() ? baseUrl_ : baseUrl_ + L"/" + name;
}

// ---------------------------------------------------------------------------
// Addresses

std::wstring EnterpriseInstaller::GetWebInstallationFilesUrl()
{
    const std::wstring debug = ReadDebugSetting("WebInstallationFiles");
    if (!debug.empty())
        return debug;
    return Common::GetStringResource("WebInstallationFiles");
}

// Replaces the first occurrence of each placeholder and leaves a template without one as it is.
// files/{version}/{bitness} with 15.0.35887 and x64 becomes files/15.0.35887/x64.
std::wstring EnterpriseInstaller::ExpandUrlTemplate(const std::wstring& urlTemplate, const std::wstring& version,
                                                    const std::wstring& bitness)
{
    std::wstring result = urlTemplate;
    const std::wstring versionKey = L"{version}";
    if (const size_t at = result.find(versionKey); at != std::wstring::npos)
        result.replace(at, versionKey.size(), version);
    const std::wstring bitnessKey = L"{bitness}";
    if (const size_t at = result.find(bitnessKey); at != std::wstring::npos)
        result.replace(at, bitnessKey.size(), bitness);
    return result;
}

// base and a.msi give base/a.msi, as do base/ and a.msi. An empty base gives the name alone,
// without a leading slash.
std::wstring EnterpriseInstaller::AppendUrlPath(const std::wstring& base, const std::wstring& name)
{
    if (base.empty() || base.back() == L'/' || base.back() == L'\\')
        return base + name;
    return base + L"/" + name;
}

std::shared_ptr<EnterpriseInstaller::InstallationFiles>
EnterpriseInstaller::CreateWebInstallationFiles(const std::wstring& urlTemplate, const std::string& caPath,
                                                std::shared_ptr<QueryRetry> retry)
{
#if defined(_WIN64)
    const wchar_t* bitness = L"x64";
#else
    // A 32-bit build under WOW64 runs on 64-bit Windows and so asks for the x64 files.
    const wchar_t* bitness = Windows::IsWow64Process() ? L"x64" : L"x86";
#endif
    return std::make_shared<WebInstallationFiles>(ExpandUrlTemplate(urlTemplate, kInstallerVersion, bitness), caPath,
                                                  std::move(retry));
}

// The search for a slash starts behind the scheme's separator, or the slashes in it would end the
// result. host/a/b has no scheme, so from is 0, slash is 4 and the result is host. An address with
// no such slash comes back whole.
std::string VexaInstaller::UrlWithoutPath(const std::string& url)
{
    const size_t scheme = url.find("://");
    const size_t from = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t slash = url.find('/', from);
    return slash == std::string::npos ? url : url.substr(0, slash);
}
