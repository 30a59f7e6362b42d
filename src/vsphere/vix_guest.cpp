// The binding's headers bring winsock2.h, which must come before the
// windows.h that the foundation's headers bring.
#ifdef _WIN32
#include <winsock2.h>
#endif
#include "vsphere/vix_guest.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "message_text.h"
#include "vsphere/conversions.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/property_paths.h"
#include "vsphere/soap_fault_control.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace {

using VirtualWareRaw::VimBinding;
using VirtualWareRaw::VixGuestOS;
using VirtualWareRaw::VixSupp;

constexpr uint32_t kComponentNotFound = 0x530021;
constexpr uint32_t kGuestCallFailed = 0x53008B;
constexpr uint32_t kCallResultsFailed = 0x53009A;
constexpr uint32_t kToolsUnavailable = 0x530129;
constexpr uint32_t kFileExists = 0x5300DF;

constexpr int kReattempts = 5;
constexpr int kReconnects = 1;
// Pause between two polls in ProcessAccess::Wait, and also the step by which it counts elapsed
// time, so timeouts are effectively rounded up to a multiple of this value.
constexpr uint32_t kPollMs = 1000;
// Program arguments may carry secrets; traces show this instead.
constexpr char kMasked[] = "*****";

using VirtualWareRaw::MessageText::Wide;

// The location comes in as a parameter so that the error records the place that throws, not this
// helper. CallResultsFailed does the same.
Common::Error ComponentNotFound(const Common::ErrorLocation& location, const std::string& component)
{
    return Common::Error(location, kComponentNotFound,
                         Common::Format(Common::GetMessageText(Msg::kVsphereComponentNotFound), {Wide(component)}));
}

Common::Error CallResultsFailed(const Common::ErrorLocation& location)
{
    return Common::Error(location, kCallResultsFailed, Common::GetMessageText(Msg::kVsphereCallResultsFailed));
}

// One trace event of the guest operations: level 1, module 0x53, tagged with
// its call site.
void TraceEvent(const std::wstring& text, uint64_t site, const char* file, int line, const char* function)
{
    // The largest 64-bit value needs "0x", 16 hex digits and the terminator, 19 characters, so 24
    // suffice. A site with 0x12c in its low part reads 0x5300000000012c.
    char tag[24];
    std::snprintf(tag, sizeof(tag), "0x%" PRIx64, site);
    // A named local rather than a temporary: its c_str() is handed over below, and the text stays
    // valid until TraceWithArgs has returned.
    const std::string where = std::string(file) + ":" + std::to_string(line);
    Common::TraceArgument arguments[3] = {{"tag", {}}, {"file", {}}, {"function", {}}};
    arguments[0].value.SetString(tag);
    arguments[1].value.SetString(where.c_str());
    arguments[2].value.SetString(function);
    Common::TraceWithArgs(1, 0x53, 0, text.c_str(), arguments, 3);
}

// The site of a trace event: the module in the high word, the line below.
#define GUEST_TRACE(text, function) TraceEvent((text), (uint64_t{0x53} << 48) | __LINE__, __FILE__, __LINE__, (function))

std::wstring FlagText(bool value)
{
    return value ? L"1" : L"0";
}

// Gives up at once when the guest refused the credentials: a wrong password
// stays wrong however often it is sent, and repeating it may lock the guest
// account. Everything else is decided by the general control.
class GuestFaultControl final : public VirtualWareRaw::SoapFaultControl {
public:
    // CallTo creates a new control for each guest call. The general control inside it is given the
    // reattempt and reconnect limits above.
    GuestFaultControl() : inner_(VirtualWareRaw::MakeSoapFaultControl(kReattempts, kReconnects)) {}
    bool Decide(VixSupp& session, const Common::Error& error) override
    {
        // Returning false ends the call before the inner control is asked, so none of its
        // reattempts is spent on a refused login.
        if (VirtualWareRaw::IsFaultWithTypeId(error, SOAP_TYPE_ns1__InvalidGuestLogin) ||
            VirtualWareRaw::IsFaultWithTypeId(error, SOAP_TYPE_ns1__GuestAuthenticationChallenge))
            return false;
        return inner_->Decide(session, error);
    }

private:
    std::shared_ptr<VirtualWareRaw::SoapFaultControl> inner_;
};

// The values double as indexes into managers_, which has three slots. A new enumerator needs a
// larger array and its own case in PropertyName.
enum class Manager { Auth, File, Process };

// The guest operations manager of the server and the three managers it
// names, each looked up on first use. The references are copies: the
// session frees the replies they came in (PurgeMemory), and a reference kept
// into them would dangle.
class GuestOperationsManagerWrapper {
public:
    // Throws when the server names no guest operations manager. This happens while the access
    // point is being built, outside CallTo, so the error reaches the creator directly and not
    // wrapped as kGuestCallFailed.
    explicit GuestOperationsManagerWrapper(std::shared_ptr<VixSupp> session) : session_(std::move(session))
    {
        const ns1__ManagedObjectReference* manager = session_->GetServiceContent().guestOperationsManager;
        if (manager == nullptr)
            throw ComponentNotFound(COMMON_LOCATION, "guestOperationsManager");
        // A reference that comes without a type gets the standard type name, since the copy needs
        // some type text. GetManager below falls back to an empty type instead.
        guestOperationsManager_ = std::make_unique<VirtualWareRaw::ManagedObjectReference>(
            manager->type != nullptr ? *manager->type : std::string("GuestOperationsManager"), manager->__item);
    }

    // Looks the manager up once and answers from the slot afterwards. If GetManager throws, the
    // slot stays null, so the next call tries the lookup again. The returned reference points into
    // this wrapper and must not outlive it.
    const VirtualWareRaw::ManagedObjectReference& Get(Manager which)
    {
        std::unique_ptr<VirtualWareRaw::ManagedObjectReference>& slot = managers_[static_cast<int>(which)];
        if (slot == nullptr)
            slot = GetManager(PropertyName(which));
        return *slot;
    }

private:
    static const char* PropertyName(Manager which)
    {
        switch (which) {
        case Manager::Auth:
            return "authManager";
        case Manager::File:
            return "fileManager";
        case Manager::Process:
            return "processManager";
        }
        // Reached only by a value outside the enumeration; the three cases above return on their
        // own.
        return "";
    }

    std::unique_ptr<VirtualWareRaw::ManagedObjectReference> GetManager(const std::string& property)
    {
        // The cast yields null both when the property is absent and when it holds some other type,
        // so one check covers the two cases.
        auto* reference =
            dynamic_cast<ns1__ManagedObjectReference*>(session_->GetDynamicProperty(*guestOperationsManager_, property));
        if (reference == nullptr)
            throw ComponentNotFound(COMMON_LOCATION, property);
        return std::make_unique<VirtualWareRaw::ManagedObjectReference>(
            reference->type != nullptr ? *reference->type : std::string(), reference->__item);
    }

    std::shared_ptr<VixSupp> session_;
    std::unique_ptr<VirtualWareRaw::ManagedObjectReference> guestOperationsManager_;
    std::unique_ptr<VirtualWareRaw::ManagedObjectReference> managers_[3];
};

// What every guest object shares: the session, the machine, the guest
// credentials and the managers.
class GuestOSAccessPoint {
public:
    // Members are initialised in the order they are declared, so session_ takes its copy before
    // managers_ moves the parameter away. Declaring managers_ ahead of session_ would leave
    // session_ empty.
    GuestOSAccessPoint(std::shared_ptr<VixSupp> session, const std::string& vmId,
                       std::unique_ptr<ns1__GuestAuthentication> auth)
        : session_(session), vmId_(vmId), auth_(std::move(auth)), managers_(std::move(session))
    {
    }
    // There is one access point per guest connection. The process and file system objects share it
    // through AccessPoint instead of copying it, and the credentials keep a single owner.
    GuestOSAccessPoint(const GuestOSAccessPoint&) = delete;
    GuestOSAccessPoint& operator=(const GuestOSAccessPoint&) = delete;

    // One guest call with `manager`'s reference, the machine and the
    // credentials filled in; every failure (the manager lookup included)
    // comes out as 0x53008B naming `label`, its error as the cause.
    template <typename Request, typename Response>
    void CallTo(Manager manager, int (VimBinding::*method)(Request*, Response&), Request& request,
                Response& response, const char* label)
    {
        // The request outlives the references filled in below.
        struct Emptied {
            // Clears the three borrowed pointers on the way out, whether the call returned or
            // threw, so a caller that uses the same request again, as ProcessAccess::Wait does,
            // never holds pointers to dead locals.
            Request& request;
            ~Emptied()
            {
                request._USCOREthis = nullptr;
                request.vm = nullptr;
                request.auth = nullptr;
            }
        };
        try {
            // A local copy, because the request wants a pointer it could modify while Get returns
            // a const reference. The lookup stands inside the try block so that its failure is
            // wrapped like a failed call.
            VirtualWareRaw::ManagedObjectReference self = managers_.Get(manager);
            VirtualWareRaw::ManagedObjectReference machine(VirtualWareRaw::TypeNames::kVirtualMachine, vmId_);
            // Declared after self and machine and therefore destroyed before them: the request is
            // emptied while both still exist.
            const Emptied emptied{request};
            request._USCOREthis = &self;
            request.vm = &machine;
            request.auth = auth_.get();
            const Common::Error error =
                session_->Call(method, request, response, std::make_shared<GuestFaultControl>());
            // Call reports failure by return value and the manager lookup by exception. Throwing
            // here brings both to the same handler.
            if (error)
                throw error;
        } catch (const Common::Error& caught) {
            Common::Error wrapped(COMMON_LOCATION, kGuestCallFailed,
                                  Common::Format(Common::GetMessageText(Msg::kVsphereGuestCallFailed), {Wide(label)}));
            // The cause has to be kept: MakeDirectory and ThrowIfNotValidAuthData test the wrapped
            // error for a particular fault type, and that fault is found only below this outer
            // error.
            wrapped.SetCause(caught);
            throw wrapped;
        }
    }

    std::string ResolveHostInUri(const std::string& url) { return session_->ResolveHostInUri(url); }
    // Waits through the session's sleeper, which a cancelled session ends.
    void Pause(uint32_t milliseconds) { session_->Pause(milliseconds); }

private:
    std::shared_ptr<VixSupp> session_;
    std::string vmId_;
    std::unique_ptr<ns1__GuestAuthentication> auth_;
    GuestOperationsManagerWrapper managers_;
};

using AccessPoint = std::shared_ptr<GuestOSAccessPoint>;

// A guest process known by its pid. It co-owns the access point, so it stays usable after the
// VixGuestOS that produced it is destroyed. The exit code is learned only through Wait; a clone
// made before that has to wait for itself.
class ProcessAccess final : public VixGuestOS::Process, public VirtualWareRaw::Cloner<VixGuestOS::Process> {
public:
    ProcessAccess(AccessPoint point, int64_t pid, std::string name)
        : point_(std::move(point)), pid_(pid), name_(std::move(name))
    {
    }

    int64_t GetPid() override { return pid_; }
    // Makes no guest call and reports only what an earlier Wait stored. False means the code is
    // unknown, which can also be so after Wait returned true, namely when the guest no longer
    // listed the process. A null code pointer just asks whether the value is known.
    bool GetExitCode(int* code) override
    {
        if (exitCode_ == nullptr)
            return false;
        if (code != nullptr)
            *code = *exitCode_;
        return true;
    }
    std::string GetName() override { return name_; }
    std::unique_ptr<VixGuestOS::Process> Clone() override { return std::make_unique<ProcessAccess>(*this); }

    // Polls the guest until the process has ended (true) or the timeout is used up (false). With
    // 2500 ms it queries at 0, 1000 and 2000 ms of pausing, pauses once more, and gives up at
    // 3000. Only pauses are counted, so slow guest calls lengthen the real wait. A failed query is
    // thrown.
    bool Wait(uint32_t timeoutMs) override
    {
        // An exit code already stored answers at once, even for a timeout of zero.
        if (exitCode_ != nullptr)
            return true;
        const std::wstring pid = std::to_wstring(pid_);
        GUEST_TRACE(L"Waiting for process " + pid + L" to be finished", "ProcessAccess::Wait");
        ns1__ListProcessesInGuestRequestType request;
        request.pids.push_back(pid_);
        // A zero timeout returns here without asking the guest, so false then says nothing about
        // whether the process still runs.
        if (timeoutMs == 0)
            return false;
        // Elapsed time is 64 bits wide because the timeout may be close to the 32-bit maximum: a
        // 32-bit counter advancing by 1000 could wrap past such a limit without ever meeting it.
        for (uint64_t elapsed = 0;;) {
            // Declared inside the loop so that each poll starts with an empty reply and cannot see
            // entries from the one before.
            _ns1__ListProcessesInGuestResponse response;
            point_->CallTo(Manager::Process, &VimBinding::ListProcessesInGuest, request, response,
                           "ListProcessesInGuest");
            // The process counts as ended, but exitCode_ stays empty, so a later GetExitCode still
            // returns false.
            if (response.returnval.empty()) {
                GUEST_TRACE(L"There are no process " + pid + L" in response. Assume not running for a long time",
                            "ProcessAccess::Wait");
                return true;
            }
            // Exactly one pid was asked for, so several entries, or a null one, make the reply
            // unusable.
            if (response.returnval.size() > 1 || response.returnval.front() == nullptr)
                throw CallResultsFailed(COMMON_LOCATION);
            const ns1__GuestProcessInfo& info = *response.returnval.front();
            if (info.exitCode != nullptr) {
                GUEST_TRACE(L"Guest process " + pid + L" is finished", "ProcessAccess::Wait");
                // The value is copied out of the reply, whose memory belongs to the session and
                // may be freed before GetExitCode is called.
                exitCode_ = std::make_shared<const int32_t>(*info.exitCode);
                return true;
            }
            point_->Pause(kPollMs);
            elapsed += kPollMs;
            if (elapsed >= timeoutMs)
                return false;
        }
    }

private:
    AccessPoint point_;
    int64_t pid_;
    std::string name_;
    // Empty while the exit code is unknown; once known it never changes, so
    // clones may share it.
    std::shared_ptr<const int32_t> exitCode_;
};

// One entry of a directory listing, with every field copied out of the reply. The getters never go
// back to the guest, so they describe the file as it was when listed.
class GuestFileObjectSnapshot final : public VixGuestOS::FileSystem::Object,
                                      public VirtualWareRaw::Cloner<VixGuestOS::FileSystem::Object> {
public:
    explicit GuestFileObjectSnapshot(const ns1__GuestFileInfo& info)
        : path_(VirtualWareRaw::NarrowToWideString(info.path)), type_(info.type), size_(info.size),
          modificationTime_(info.attributes != nullptr && info.attributes->modificationTime != nullptr
                                ? static_cast<int64_t>(*info.attributes->modificationTime)
                                : 0)
    {
    }

    std::wstring GetPath() override { return path_; }
    // The kind is compared as the text the server sent. Any other text, an ordinary file's
    // included, answers false both here and in IsSymlink.
    bool IsDirectory() override { return type_ == "directory"; }
    bool IsSymlink() override { return type_ == "symlink"; }
    int64_t GetSize() override { return size_; }
    int64_t GetModificationTime() override { return modificationTime_; }
    std::unique_ptr<VixGuestOS::FileSystem::Object> Clone() override
    {
        return std::make_unique<GuestFileObjectSnapshot>(*this);
    }

private:
    std::wstring path_;
    std::string type_;
    int64_t size_;
    int64_t modificationTime_;
};

// File operations in the guest. The methods share one pattern: trace the arguments, fill a
// request, send it to the file manager through CallTo. Optional request fields are pointers to
// locals of the method, where null means not given, so those locals must live until CallTo
// returns.
class FilesystemAccess final : public VixGuestOS::FileSystem {
public:
    explicit FilesystemAccess(AccessPoint point) : point_(std::move(point)) {}

    std::string CreateTempFile(const std::string& prefix, const std::string& suffix,
                               const std::string& directory) override
    {
        GUEST_TRACE(L"VixGuestFS::CreateTempFile(prefix=" + Wide(prefix) + L", suffix=" + Wide(suffix) + L", dir=" +
                        Wide(directory) + L")",
                    "FilesystemAccess::CreateTempFile");
        ns1__CreateTemporaryFileInGuestRequestType request;
        request.prefix = prefix;
        request.suffix = suffix;
        // The field takes a pointer to a modifiable string, hence the copy. With an empty
        // directory the pointer stays null and the choice of place is left to the guest side.
        std::string directoryPath = directory;
        if (!directory.empty())
            request.directoryPath = &directoryPath;
        _ns1__CreateTemporaryFileInGuestResponse response;
        point_->CallTo(Manager::File, &VimBinding::CreateTemporaryFileInGuest, request, response,
                       "CreateTemporaryFileInGuest");
        return response.returnval;
    }

    void RemoveFile(const std::string& path) override
    {
        GUEST_TRACE(L"VixGuestFS::RemoveFile(" + Wide(path) + L")", "FilesystemAccess::RemoveFile");
        ns1__DeleteFileInGuestRequestType request;
        request.filePath = path;
        _ns1__DeleteFileInGuestResponse response;
        point_->CallTo(Manager::File, &VimBinding::DeleteFileInGuest, request, response, "DeleteFileInGuest");
    }

    void MakeDirectory(const std::string& path, bool createParents) override
    {
        GUEST_TRACE(L"VixGuestFS::MakeDirectory(path=" + Wide(path) + L", createParent=" + FlagText(createParents) +
                        L")",
                    "FilesystemAccess::MakeDirectory");
        ns1__MakeDirectoryInGuestRequestType request;
        request.directoryPath = path;
        request.createParentDirectories = createParents;
        _ns1__MakeDirectoryInGuestResponse response;
        // Only this operation turns an existing target into an error of its own, so that callers
        // can tell it from other failures by its code.
        try {
            point_->CallTo(Manager::File, &VimBinding::MakeDirectoryInGuest, request, response,
                           "MakeDirectoryInGuest");
        } catch (const Common::Error& error) {
            // The fault lies beneath the wrapper added by CallTo. Any other failure is passed on
            // unchanged by the bare throw.
            if (!VirtualWareRaw::IsFaultWithTypeId(error, SOAP_TYPE_ns1__FileAlreadyExists))
                throw;
            Common::Error exists(
                COMMON_LOCATION, kFileExists,
                Common::Format(Common::GetMessageText(Msg::kVsphereDestinationExists), {Wide(path)}));
            // The chain then runs from kFileExists to kGuestCallFailed to the server's fault, so
            // nothing of the original report is lost.
            exists.SetCause(error);
            throw exists;
        }
    }

    void RemoveDir(const std::string& path, bool recursive) override
    {
        GUEST_TRACE(L"VixGuestFS::RemoveDir(path=" + Wide(path) + L", recursive=" + FlagText(recursive) + L")",
                    "FilesystemAccess::RemoveDir");
        ns1__DeleteDirectoryInGuestRequestType request;
        request.directoryPath = path;
        request.recursive = recursive;
        _ns1__DeleteDirectoryInGuestResponse response;
        // The label is spelt as the library has always reported it.
        point_->CallTo(Manager::File, &VimBinding::DeleteDirectoryInGuest, request, response,
                       "DeleteDirectyrInGuest");
    }

    void MoveFile(const std::string& source, const std::string& destination, bool overwrite) override
    {
        GUEST_TRACE(L"VixGuestFS::MoveFile(src=" + Wide(source) + L", dst=" + Wide(destination) + L", overwrite=" +
                        FlagText(overwrite) + L")",
                    "FilesystemAccess::MoveFile");
        ns1__MoveFileInGuestRequestType request;
        request.srcFilePath = source;
        request.dstFilePath = destination;
        request.overwrite = overwrite;
        _ns1__MoveFileInGuestResponse response;
        point_->CallTo(Manager::File, &VimBinding::MoveFileInGuest, request, response, "MoveFileInGuest");
    }

    // Only opens the transfer: no file content passes through here. The caller sends the bytes to
    // the returned URL and must know their number beforehand, since the size is part of the
    // request.
    std::string UploadFile(const std::string& path, int64_t size, bool overwrite) override
    {
        GUEST_TRACE(L"VixGuestFS::UploadFile(path=" + Wide(path) + L", size=" + std::to_wstring(size) +
                        L", overwrite=" + FlagText(overwrite) + L")",
                    "FilesystemAccess::UploadFile");
        ns1__InitiateFileTransferToGuestRequestType request;
        // Passed along without any field being set here. Like the other borrowed objects it has to
        // outlive the call.
        ns1__GuestFileAttributes attributes;
        request.guestFilePath = path;
        request.fileAttributes = &attributes;
        request.fileSize = size;
        request.overwrite = overwrite;
        _ns1__InitiateFileTransferToGuestResponse response;
        // The label is spelt as the library has always reported it.
        point_->CallTo(Manager::File, &VimBinding::InitiateFileTransferToGuest, request, response,
                       "InitialteFileTransferToGuest");
        // The URL goes through the session's host resolution first, because the caller connects to
        // it directly, outside this session's calls.
        return point_->ResolveHostInUri(response.returnval);
    }

    // Opens a transfer out of the guest and returns the URL to read from; the content itself is
    // fetched by the caller. The size is optional and is written only once the reply has proved
    // usable.
    std::string DownloadFile(const std::string& path, int64_t* size) override
    {
        GUEST_TRACE(L"VixGuestFS::DownloadFile(" + Wide(path) + L")", "FilesystemAccess::DownloadFile");
        ns1__InitiateFileTransferFromGuestRequestType request;
        request.guestFilePath = path;
        _ns1__InitiateFileTransferFromGuestResponse response;
        point_->CallTo(Manager::File, &VimBinding::InitiateFileTransferFromGuest, request, response,
                       "InitiateFileTransferFromGuest");
        if (response.returnval == nullptr)
            throw CallResultsFailed(COMMON_LOCATION);
        if (size != nullptr)
            *size = response.returnval->size;
        return point_->ResolveHostInUri(response.returnval->url);
    }

    // Fetches one page of a listing; the caller pages by raising startIndex and watching
    // remaining. Zero for startIndex or count, or an empty pattern, leaves that field out of the
    // request. With 0, 0 and "" only the path is sent, while startIndex 100 and count 50 send both
    // numbers.
    std::unique_ptr<VirtualWareRaw::Iterator<Object>> ListFiles(const std::string& path, const std::string& pattern,
                                                                int count, int startIndex, int* remaining) override
    {
        GUEST_TRACE(L"VixGuestFS::ListFiles(path=" + Wide(path) + L", pattern=" + Wide(pattern) + L", count=" +
                        std::to_wstring(count) + L", startIdx=" + std::to_wstring(startIndex) + L")",
                    "FilesystemAccess::ListFiles");
        ns1__ListFilesInGuestRequestType request;
        request.filePath = path;
        // Copies with addresses of their own, since the optional fields are pointers. They are
        // declared out here, not inside the ifs, so that they still exist when the request is
        // sent.
        int index = startIndex;
        int maxResults = count;
        std::string matchPattern = pattern;
        if (startIndex != 0)
            request.index = &index;
        if (count != 0)
            request.maxResults = &maxResults;
        if (!pattern.empty())
            request.matchPattern = &matchPattern;
        _ns1__ListFilesInGuestResponse response;
        point_->CallTo(Manager::File, &VimBinding::ListFilesInGuest, request, response, "ListFilesInGuest");
        if (response.returnval == nullptr)
            throw CallResultsFailed(COMMON_LOCATION);
        std::vector<GuestFileObjectSnapshot> files;
        files.reserve(response.returnval->files.size());
        for (const ns1__GuestFileInfo* info : response.returnval->files) {
            // The schema makes the attributes mandatory: an entry without
            // them is a reply that cannot be read, not a file of time 0.
            if (info == nullptr || info->attributes == nullptr)
                throw CallResultsFailed(COMMON_LOCATION);
            // Copies the entry, so the list no longer depends on the reply. One bad entry fails
            // the whole listing; no shortened list is returned.
            files.emplace_back(*info);
        }
        // Written after the loop, so a listing that throws leaves the caller's value untouched.
        if (remaining != nullptr)
            *remaining = response.returnval->remaining;
        return std::make_unique<VirtualWareRaw::ObjectsArrayIterator<Object, GuestFileObjectSnapshot>>(
            std::move(files));
    }

private:
    AccessPoint point_;
};

// The process name: what follows the last "/" of the path, or the whole
// path when it holds none or ends with one.
std::string ProgramName(const std::string& path)
{
    // For "/usr/bin/ls" the slash is at 8 and the result is "ls". For "/usr/bin/" it is also at 8,
    // 8 + 1 equals the length, and the whole path comes back instead of an empty name. Backslashes
    // do not separate, so a path written only with them is returned whole.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size())
        return path;
    return path.substr(slash + 1);
}

// The object callers hold for one guest. Processes and file systems it hands out get their own
// share of the access point and may outlive it.
class GuestOSAccess final : public VixGuestOS {
public:
    explicit GuestOSAccess(AccessPoint point) : point_(std::move(point)) {}

    std::map<std::string, std::string> ReadEnvVariables(const std::vector<std::string>& names) override
    {
        // The joined text serves the trace alone; the request carries the names as a list.
        std::string joined;
        for (const std::string& name : names)
            joined += (joined.empty() ? "" : ",") + name;
        GUEST_TRACE(L"Reading environment variables '" + Wide(joined) + L"' in guest", "GuestOSAccess::ReadEnvVariables");
        ns1__ReadEnvironmentVariableInGuestRequestType request;
        request.names = names;
        _ns1__ReadEnvironmentVariableInGuestResponse response;
        point_->CallTo(Manager::Process, &VimBinding::ReadEnvironmentVariableInGuest, request, response,
                       "ReadEnvironmentVariableInGuest");
        std::map<std::string, std::string> variables;
        for (const std::string& entry : response.returnval) {
            // Splits at the first equals sign, so "A=b=c" gives the name "A" and the value "b=c".
            // An entry without one is skipped, and for a repeated name emplace keeps the first
            // value.
            const size_t equals = entry.find('=');
            if (equals != std::string::npos)
                variables.emplace(entry.substr(0, equals), entry.substr(equals + 1));
        }
        return variables;
    }

    std::unique_ptr<Process> StartProcess(const std::string& workingDirectory, const std::string& programPath,
                                          const std::string& arguments) override
    {
        // The trace shows whether arguments were given but never their text. Keep it so when
        // changing this line.
        GUEST_TRACE(L"Starting program '" + Wide(programPath) + L" " + Wide(arguments.empty() ? "" : kMasked) +
                        L"' in guest os",
                    "GuestOSAccess::StartProcess");
        ns1__StartProgramInGuestRequestType request;
        ns1__GuestProgramSpec spec;
        std::string directory = workingDirectory;
        spec.programPath = programPath;
        spec.arguments = arguments;
        // An empty working directory is left out of the request instead of being sent as an empty
        // path.
        if (!workingDirectory.empty())
            spec.workingDirectory = &directory;
        request.spec = &spec;
        _ns1__StartProgramInGuestResponse response;
        point_->CallTo(Manager::Process, &VimBinding::StartProgramInGuest, request, response, "StartProgramInGuest");
        // Returns as soon as the guest has reported the pid, without waiting for the program. The
        // exit code is unknown until Wait is called on the result.
        return std::make_unique<ProcessAccess>(point_, response.returnval, ProgramName(programPath));
    }

    std::unique_ptr<VirtualWareRaw::Iterator<Process>> ListProcesses(const std::vector<int64_t>& pids) override
    {
        GUEST_TRACE(L"List processes in guest os", "GuestOSAccess::ListProcesses");
        ns1__ListProcessesInGuestRequestType request;
        // Copies element by element, so this holds even if the binding uses a different integer
        // type for pids.
        request.pids.assign(pids.begin(), pids.end());
        _ns1__ListProcessesInGuestResponse response;
        point_->CallTo(Manager::Process, &VimBinding::ListProcessesInGuest, request, response, "ListProcessesInGuest");
        std::vector<ProcessAccess> processes;
        processes.reserve(response.returnval.size());
        for (const ns1__GuestProcessInfo* info : response.returnval) {
            if (info == nullptr)
                throw CallResultsFailed(COMMON_LOCATION);
            // The exit code in the reply is not carried over: a process that has already ended
            // shows none until Wait is called on it. The name is the guest's own, not one derived
            // by ProgramName.
            processes.emplace_back(point_, info->pid, info->name);
        }
        return std::make_unique<VirtualWareRaw::ObjectsArrayIterator<Process, ProcessAccess>>(std::move(processes));
    }

    // Returns once the server has accepted the request and does not check that the process is
    // gone. An existing Process object learns of the end through its own Wait.
    void TerminateProcess(int64_t pid) override
    {
        GUEST_TRACE(L"Terminating guest process " + std::to_wstring(pid), "GuestOSAccess::TerminateProcess");
        ns1__TerminateProcessInGuestRequestType request;
        request.pid = pid;
        _ns1__TerminateProcessInGuestResponse response;
        point_->CallTo(Manager::Process, &VimBinding::TerminateProcessInGuest, request, response,
                       "TerminateProcessInGuest");
    }

    std::unique_ptr<FileSystem> GetFileSystem() override { return std::make_unique<FilesystemAccess>(point_); }

private:
    AccessPoint point_;
};

// The guest must accept the credentials before anything else is asked of
// it; a guest whose tools do not answer gets its own error.
void ThrowIfNotValidAuthData(GuestOSAccessPoint& point)
{
    GUEST_TRACE(L"Checking credentials", "ThrowIfNotValidAuthData");
    ns1__ValidateCredentialsInGuestRequestType request;
    _ns1__ValidateCredentialsInGuestResponse response;
    // This is the first guest call made on a new access point, so it also performs the first
    // lookup of the authentication manager.
    try {
        point.CallTo(Manager::Auth, &VimBinding::ValidateCredentialsInGuest, request, response, "ValidateCredentials");
    } catch (const Common::Error& error) {
        // The new error replaces the wrapped one and carries no cause. All other failures, refused
        // credentials among them, leave as the kGuestCallFailed error from CallTo.
        if (VirtualWareRaw::IsFaultWithTypeId(error, SOAP_TYPE_ns1__GuestOperationsUnavailable))
            throw Common::Error(COMMON_LOCATION, kToolsUnavailable,
                                Common::GetMessageText(Msg::kVsphereGuestToolsUnavailable));
        throw;
    }
}

#undef GUEST_TRACE

}  // namespace

// Builds the access point, proves the credentials, and only then returns an object, so a caller
// never holds one whose login was refused at creation. The session must not be null, because
// building the access point already uses it. The credentials are taken over and sent again with
// every guest call.
std::unique_ptr<VirtualWareRaw::VixGuestOS> VirtualWareRaw::CreateVixGuestOS(std::shared_ptr<VixSupp> session,
                                                                             const std::string& vmId,
                                                                             std::unique_ptr<ns1__GuestAuthentication> auth)
{
    auto point = std::make_shared<GuestOSAccessPoint>(std::move(session), vmId, std::move(auth));
    ThrowIfNotValidAuthData(*point);
    return std::make_unique<GuestOSAccess>(std::move(point));
}
