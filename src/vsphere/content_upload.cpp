/*
 * Sends a file as the body of one HTTP PUT, either on the calling thread or on a second thread
 * while the caller keeps an import lease informed. Both ways open the file first, so an unreadable
 * one fails before a request is made. The transport pulls the body through a reader callback,
 * which takes the next bytes from the file and reports the running count. In the lease variant
 * that count and the stop request are atomics, the end is signalled under a mutex, and a failure
 * is carried back and rethrown after the join.
 */
#include "vsphere/content_upload.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "foundation/error.h"
#include "foundation/strings.h"
#include "net/http_request.h"
#include "vsphere/vm_import_lease.h"

namespace VirtualWareRaw {

namespace {

// The file being sent, read at the transfer's pace.
class SourceFile {
public:
    explicit SourceFile(const std::string& path) : path_(path)
    {
        const std::wstring wide = Common::FromUtf8String(path);
        file_ = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file_ == INVALID_HANDLE_VALUE)
            throw Unreadable("cannot be opened", ::GetLastError());
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(file_, &size)) {
            // Taken before CloseHandle, which may replace the last error. The handle is closed by
            // hand because the destructor does not run when the constructor throws.
            const DWORD error = ::GetLastError();
            ::CloseHandle(file_);
            throw Unreadable("has no size", error);
        }
        size_ = size.QuadPart;
    }
    ~SourceFile() { ::CloseHandle(file_); }
    // A copy would close the same handle a second time.
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    int64_t Size() const { return size_; }

    // Straight into the transfer's buffer.
    size_t Read(uint8_t* buffer, size_t room)
    {
        DWORD got = 0;
        // ReadFile takes a 32-bit count; the cap of 1 GiB keeps the cast from cutting a larger
        // `room`.
        const auto wanted = static_cast<DWORD>(std::min<size_t>(room, 1u << 30));
        if (!::ReadFile(file_, buffer, wanted, &got, nullptr))
            throw Unreadable("cannot be read", ::GetLastError());
        // Zero at the end of the file, where ReadFile succeeds without bytes.
        return got;
    }

private:
    Common::Error Unreadable(const char* what, DWORD code) const
    {
        const std::string text = "The file '" + path_ + "' to upload " + what + ".";
        Common::Error error(COMMON_LOCATION, kUploadFileUnreadable, Common::FromUtf8String(text));
        error.AddWindowsError(static_cast<int32_t>(code));
        return error;
    }

    std::string path_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    int64_t size_ = 0;
};

// One PUT of the file, the counts kept as it is read; `stop`, when given,
// breaks the transfer off once set (also while it waits for the server).
void Put(Http::TransportFactory& factory, const std::string& url, SourceFile& file, const UploadCounts& onSent,
         const std::atomic<bool>* stop = nullptr)
{
    // The address as given: scheme and authority for the transport, the path
    // and query as they are.
    const size_t scheme = url.find("://");
    const size_t path = scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
    Http::Endpoint endpoint;
    endpoint.host = url.substr(0, path);
    Http::Request request;
    request.path = path == std::string::npos ? std::string("/") : url.substr(path);
    request.bodySize = file.Size();
    int64_t sent = 0;
    request.bodyReader = [&](uint8_t* buffer, size_t room) {
        const size_t got = file.Read(buffer, room);
        // Counts bytes read from the file, which may run ahead of what the server has received.
        sent += static_cast<int64_t>(got);
        if (onSent)
            onSent(sent, file.Size());
        return got;
    };
    if (stop != nullptr)
        request.onProgress = [stop](int64_t, int64_t, int64_t, int64_t, bool* cancel) { *cancel = stop->load(); };
    const auto transport = factory.CreateTransport(endpoint, Http::AuthorizationValue{});
    const Http::TransportResult result = transport->Put(request);
    if (result.status < 200 || result.status > 299) {
        const std::string text = "The upload was refused with HTTP status " + std::to_string(result.status) + ".";
        throw Common::Error(COMMON_LOCATION, kUploadRefused, Common::FromUtf8String(text));
    }
}

uint32_t Percent(int64_t sent, int64_t total)
{
    // Rounds down, so 999 of 1000 is 99 and 100 means everything was read. An empty file counts as
    // complete, which also avoids dividing by zero.
    return total > 0 ? static_cast<uint32_t>(std::min<int64_t>(100, sent * 100 / total)) : 100;
}

}  // namespace

void UploadFile(Http::TransportFactory& factory, const std::string& url, const std::string& path,
                const UploadCounts& onSent)
{
    SourceFile file(path);
    Put(factory, url, file, onSent);
}

void UploadLeaseFile(VixVMUploadController& lease, Http::TransportFactory& factory, const std::string& url,
                     const std::string& path, std::chrono::milliseconds interval)
{
    SourceFile file(path);
    // What the transfer's thread shares with this one: its counts, its end
    // and its failure; a stop asked by this one.
    std::atomic<int64_t> sent{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr failure;

    std::thread transfer([&] {
        try {
            Put(
                factory, url, file, [&](int64_t count, int64_t) { sent.store(count, std::memory_order_relaxed); },
                &stop);
        } catch (...) {
            // An exception leaving a thread's function would end the process.
            failure = std::current_exception();
        }
        // Setting `done` under the mutex keeps the waiting thread from missing it between its
        // check and its sleep.
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
        ended.notify_all();
    });

    try {
        std::unique_lock<std::mutex> lock(mutex);
        while (!ended.wait_for(lock, interval, [&] { return done; })) {
            // Released during the update, so a slow lease call does not hold up the end of the
            // transfer.
            lock.unlock();
            lease.Update(Percent(sent.load(std::memory_order_relaxed), file.Size()));
            lock.lock();
        }
    } catch (...) {
        // Reached when the update throws. The thread must be joined before its object is
        // destroyed, and the stop flag keeps that wait short. The lock is already gone here, so
        // the thread can finish.
        stop.store(true);
        transfer.join();
        throw;
    }
    transfer.join();
    if (failure)
        std::rethrow_exception(failure);
    // Reports the final count even when the transfer ended within the first interval and the loop
    // never updated.
    lease.Update(Percent(sent.load(), file.Size()));
}

}  // namespace VirtualWareRaw
