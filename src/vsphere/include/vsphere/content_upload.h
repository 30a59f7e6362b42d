// Content sent to the addresses the server hands out for it: a file into a
// guest (the guest file system's UploadFile) or a disk of an imported
// machine (an import lease's GetDiskUploadUrl). Each is one HTTP PUT whose
// body is read from the file piece by piece as it goes out, never held whole
// in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace Http {
class TransportFactory;
}

namespace VirtualWareRaw {

class VixVMUploadController;

// The file cannot be opened or read (the system's error as cause).
inline constexpr uint32_t kUploadFileUnreadable = 0x530230;
// The server answered the upload with a status other than 2xx.
inline constexpr uint32_t kUploadRefused = 0x530231;

// Bytes sent so far, and the file's size.
using UploadCounts = std::function<void(int64_t sent, int64_t total)>;

// PUTs the file at `path` (UTF-8) to `url` through a transport of `factory`.
// `onSent`, when given, runs inside the transfer after each piece read: it
// must be quick and must not call the server. Throws Common::Error: the
// file's (kUploadFileUnreadable), the transfer's, or kUploadRefused.
void UploadFile(Http::TransportFactory& factory, const std::string& url, const std::string& path,
                const UploadCounts& onSent = {});

// The same for a file of an import lease: the transfer runs on a thread of
// its own while the calling thread, the lease's, reports the percentage sent
// through `lease.Update` every `interval`, and once more when all is sent;
// the lease's progress calls never hold up the transfer. A progress report
// that fails (the lease was put into error or is gone) stops the transfer
// and is thrown; otherwise the transfer's failure is. The lease is neither
// completed nor aborted here.
void UploadLeaseFile(VixVMUploadController& lease, Http::TransportFactory& factory, const std::string& url,
                     const std::string& path, std::chrono::milliseconds interval);

}  // namespace VirtualWareRaw
