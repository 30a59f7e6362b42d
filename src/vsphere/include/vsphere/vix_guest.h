// Work inside the guest operating system of a running virtual machine
// through the server's guest operations (the guest needs its tools): the
// guest's environment and processes, its files, and the addresses through
// which file contents travel. Nothing connects to the guest itself: every
// operation is one vim25 call on the session that names the machine and
// carries the guest credentials.
//
// The objects handed out share one access point (the session, the machine,
// the credentials and the guest managers found on first use), which lives
// until the last of them is destroyed. They have no locks: the objects of one
// access point are used from one thread at a time.
//
// Every failed call throws 0x53008B "Failed to process the result of the
// guest system's call of '{0}'." with the call's name in {0} and the
// server's fault (or the failed manager lookup, 0x530021) as its cause. A
// call that fails with a vSphere fault is sent up to five times more, 3 s
// apart, and once more after a new log-in when the session had expired;
// a refused guest login is not repeated. A reply that lacks what the
// operation reads throws 0x53009A "Failed to process the call results.".
// The guest credentials reach no trace, log or error, and program arguments
// are traced as "*****".
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vsphere/iterator.h"

// Windows' headers name their file-moving call by a macro; the guest's
// MoveFile below is another thing.
#ifdef MoveFile
#undef MoveFile
#endif

class ns1__GuestAuthentication;

namespace VirtualWareRaw {

class VixSupp;

class VixGuestOS {
public:
    class FileSystem {
    public:
        // One entry of a listing, copied when the listing arrived.
        class Object {
        public:
            virtual ~Object() = default;
            virtual std::wstring GetPath() = 0;
            // The entry's type is exactly "directory" (or "symlink").
            virtual bool IsDirectory() = 0;
            virtual bool IsSymlink() = 0;
            virtual int64_t GetSize() = 0;
            // Seconds since 1970-01-01 UTC; 0 when the guest sent none.
            virtual int64_t GetModificationTime() = 0;
        };

        virtual ~FileSystem() = default;
        // The guest path of a new file that the guest names; an empty
        // `directory` lets the guest choose where.
        virtual std::string CreateTempFile(const std::string& prefix, const std::string& suffix,
                                           const std::string& directory) = 0;
        virtual void RemoveFile(const std::string& path) = 0;
        // A path that exists throws 0x5300DF "A destination file or folder
        // with name '{0}' already exists." ({0} = the path; the 0x53008B
        // error is its cause).
        virtual void MakeDirectory(const std::string& path, bool createParents) = 0;
        virtual void RemoveDir(const std::string& path, bool recursive) = 0;
        virtual void MoveFile(const std::string& source, const std::string& destination, bool overwrite) = 0;
        // The address to which the caller PUTs the `size` bytes of the file,
        // with the session's host in place of a "*".
        virtual std::string UploadFile(const std::string& path, int64_t size, bool overwrite) = 0;
        // The address from which the caller GETs the file, with the session's
        // host in place of a "*"; the file's size goes to `size`.
        virtual std::string DownloadFile(const std::string& path, int64_t* size) = 0;
        // One page of the directory `path`: `count` entries (0: the guest
        // chooses) from `startIndex` on, those whose names match `pattern`
        // (empty: all). How many entries follow the page goes to `remaining`.
        // An entry without attributes is a reply that lacks what is read
        // (0x53009A); `remaining` is then not written.
        virtual std::unique_ptr<Iterator<Object>> ListFiles(const std::string& path, const std::string& pattern,
                                                            int count, int startIndex, int* remaining) = 0;
    };

    class Process {
    public:
        virtual ~Process() = default;
        virtual int64_t GetPid() = 0;
        // True, with the code in `code`, once a Wait saw the process end;
        // otherwise false, and `code` is left alone.
        virtual bool GetExitCode(int* code) = 0;
        virtual std::string GetName() = 0;
        // True when the process is known to have ended, false when
        // `timeoutMs` passed first. Asks the guest once a second, at most
        // ceil(timeoutMs / 1000) times (none for 0), waiting through the
        // session's sleeper; a process the guest no longer lists counts as
        // ended (its exit code stays unknown). No call once the exit code is
        // known.
        virtual bool Wait(uint32_t timeoutMs) = 0;
    };

    virtual ~VixGuestOS() = default;
    // The guest's values of these variables (all of them for an empty list),
    // by name; a name the guest sends twice keeps its first value.
    virtual std::map<std::string, std::string> ReadEnvVariables(const std::vector<std::string>& names) = 0;
    // Starts the program and does not wait for it. An empty working
    // directory lets the guest choose. The process's name is the part of the
    // path after its last "/" (a backslash separates nothing, so a Windows
    // path stays whole).
    virtual std::unique_ptr<Process> StartProcess(const std::string& workingDirectory, const std::string& programPath,
                                                  const std::string& arguments) = 0;
    // The guest's processes with these ids (all for an empty list); their
    // exit codes count as unknown.
    virtual std::unique_ptr<Iterator<Process>> ListProcesses(const std::vector<int64_t>& pids) = 0;
    virtual void TerminateProcess(int64_t pid) = 0;
    // The file side, sharing this object's access point. Makes no call.
    virtual std::unique_ptr<FileSystem> GetFileSystem() = 0;
};

// Checks the credentials in the guest of the machine `vmId` (the value of
// its reference) and answers the guest's operations. Takes `auth` (a
// NamePasswordAuthentication, say) in every case. Throws 0x530021 ({0} =
// "guestOperationsManager") when the server offers no guest operations,
// 0x530129 "VMware Tools is unavailable. It is probably not installed."
// when the guest cannot be reached, and 0x53008B ({0} =
// "ValidateCredentials", the server's fault as cause) when the guest refuses
// the credentials.
std::unique_ptr<VixGuestOS> CreateVixGuestOS(std::shared_ptr<VixSupp> session, const std::string& vmId,
                                             std::unique_ptr<ns1__GuestAuthentication> auth);

}  // namespace VirtualWareRaw
