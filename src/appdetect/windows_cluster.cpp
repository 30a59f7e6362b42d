/*
 * Answers questions about a Windows failover cluster, such as its groups, their owners, its nodes
 * and their addresses, through functions looked up at run time in clusapi.dll and resutils.dll.
 * Creation gets the function table, opens the cluster and hands the handle to a
 * WindowsClusterImpl, which closes it when destroyed. Its methods open further objects by name,
 * walk enumerations by index and read text through WinApi::Execute, while local ClusterObject
 * guards hold the handles. A failure to open the cluster comes back through the error argument;
 * later failures are thrown. AddClusterSystemError serves both and singles out access failures.
 */
#include "appdetect/windows_cluster.h"

#include <windows.h>

#include <cwchar>
#include <utility>

#include "appdetect/api_utils.h"
#include "appdetect/buffer.h"
#include "cluster_api.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/unique_handle.h"

namespace AppBackup {

namespace Detail {

namespace {

// Stores the address of an exported function in the matching table entry. The entry's type
// supplies Function, so the cast is only as right as the table's declaration; the step through a
// plain function pointer allows the conversion between unrelated function types. A missing export
// gives false and a null entry.
template <class Function>
bool Find(HMODULE module, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
    return function != nullptr;
}

// The table is all or nothing: the chain stops at the first library or function that is missing,
// leaving complete false and the later entries unfilled. A function added to ClusterApi needs its
// own Find here, or it would be called without ever being looked up.
ClusterApi LoadClusterApi(bool& complete)
{
    ClusterApi api;
    HMODULE clusapi = ::LoadLibraryW(L"clusapi.dll");
    HMODULE resutils = ::LoadLibraryW(L"resutils.dll");
    // The libraries stay loaded for the life of the process: the table
    // keeps their addresses.
    complete = clusapi != nullptr && resutils != nullptr && Find(clusapi, "OpenCluster", api.OpenCluster) &&
               Find(clusapi, "CloseCluster", api.CloseCluster) &&
               Find(clusapi, "GetClusterInformation", api.GetClusterInformation) &&
               Find(clusapi, "ClusterOpenEnum", api.ClusterOpenEnum) &&
               Find(clusapi, "ClusterGetEnumCount", api.ClusterGetEnumCount) &&
               Find(clusapi, "ClusterEnum", api.ClusterEnum) && Find(clusapi, "ClusterCloseEnum", api.ClusterCloseEnum) &&
               Find(clusapi, "OpenClusterGroup", api.OpenClusterGroup) &&
               Find(clusapi, "CloseClusterGroup", api.CloseClusterGroup) &&
               Find(clusapi, "GetClusterGroupState", api.GetClusterGroupState) &&
               Find(clusapi, "ClusterGroupOpenEnum", api.ClusterGroupOpenEnum) &&
               Find(clusapi, "ClusterGroupGetEnumCount", api.ClusterGroupGetEnumCount) &&
               Find(clusapi, "ClusterGroupEnum", api.ClusterGroupEnum) &&
               Find(clusapi, "ClusterGroupCloseEnum", api.ClusterGroupCloseEnum) &&
               Find(clusapi, "OpenClusterResource", api.OpenClusterResource) &&
               Find(clusapi, "CloseClusterResource", api.CloseClusterResource) &&
               Find(clusapi, "ClusterResourceControl", api.ClusterResourceControl) &&
               Find(clusapi, "ClusterResourceOpenEnum", api.ClusterResourceOpenEnum) &&
               Find(clusapi, "ClusterResourceGetEnumCount", api.ClusterResourceGetEnumCount) &&
               Find(clusapi, "ClusterResourceEnum", api.ClusterResourceEnum) &&
               Find(clusapi, "ClusterResourceCloseEnum", api.ClusterResourceCloseEnum) &&
               Find(clusapi, "OpenClusterNode", api.OpenClusterNode) &&
               Find(clusapi, "CloseClusterNode", api.CloseClusterNode) &&
               Find(clusapi, "GetClusterNodeState", api.GetClusterNodeState) &&
               Find(clusapi, "GetClusterNodeId", api.GetClusterNodeId) &&
               Find(clusapi, "ClusterNodeOpenEnum", api.ClusterNodeOpenEnum) &&
               Find(clusapi, "ClusterNodeGetEnumCount", api.ClusterNodeGetEnumCount) &&
               Find(clusapi, "ClusterNodeEnum", api.ClusterNodeEnum) &&
               Find(clusapi, "ClusterNodeCloseEnum", api.ClusterNodeCloseEnum) &&
               Find(clusapi, "OpenClusterNetInterface", api.OpenClusterNetInterface) &&
               Find(clusapi, "CloseClusterNetInterface", api.CloseClusterNetInterface) &&
               Find(clusapi, "ClusterNetInterfaceControl", api.ClusterNetInterfaceControl) &&
               Find(resutils, "ResUtilFindSzProperty", api.ResUtilFindSzProperty) &&
               Find(resutils, "ResUtilFindMultiSzProperty", api.ResUtilFindMultiSzProperty);
    return api;
}

}  // namespace

// The lookup runs once, on the first call, and its outcome holds for the rest of the process,
// failure included. Complete is declared first because loading the table writes it; it is read
// only after the table has been initialised. Callers must expect null where the cluster libraries
// are absent or lack a function.
const ClusterApi* GetClusterApi()
{
    static bool complete = false;
    static const ClusterApi api = LoadClusterApi(complete);
    return complete ? &api : nullptr;
}

}  // namespace Detail

namespace {

using Detail::ClusterApi;

// Owns one cluster object handle; a null handle is not closed.
template <class Handle, class Result>
class ClusterObject {
public:
    using Close = Result(WINAPI*)(Handle);
    // Takes the closing function at run time because it comes from the looked-up table. Handle
    // types differ in their closing function and in its result type, hence the two template
    // parameters; the result itself is ignored.
    explicit ClusterObject(Close close) : close_(close) {}
    ClusterObject(const ClusterObject&) = delete;
    ClusterObject& operator=(const ClusterObject&) = delete;
    ~ClusterObject() { Reset(nullptr); }

    // Closes the held handle before taking the new one, so the argument must not be the handle
    // already held. The destructor relies on this with a null argument.
    void Reset(Handle handle)
    {
        if (handle_ != nullptr)
            (void)close_(handle_);
        handle_ = handle;
    }
    Handle Get() const { return handle_; }
    // Gives the handle up without closing it.
    Handle Release()
    {
        Handle handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    Close close_;
    Handle handle_ = nullptr;
};

Common::Error MakeError(const Common::ErrorLocation& location, uint32_t code, Common::MessageKey key,
                        const std::wstring& name)
{
    return Common::Error(location, code, Common::Format(Common::GetMessageText(key), {name}));
}

Common::Error MakeError(const Common::ErrorLocation& location, uint32_t code, Common::MessageKey key)
{
    return Common::Error(location, code, Common::GetMessageText(key));
}

// Takes the finished error by value, adds the thread's last error code and throws. The code is
// read before the throw, so the handles that unwinding closes afterwards cannot change it.
[[noreturn]] void ThrowWithLastError(Common::Error error)
{
    AddClusterSystemError(error, ::GetLastError());
    throw error;
}

// For functions that return their error code directly, as the ResUtil calls do, instead of setting
// the last error.
[[noreturn]] void ThrowWithCode(Common::Error error, DWORD code)
{
    AddClusterSystemError(error, code);
    throw error;
}

// Describes the error without building it, so that WinApi::Execute can be given the location, code
// and text to use should the call fail.
WinApi::ErrorFactory Factory(const Common::ErrorLocation& location, uint32_t code, Common::MessageKey key,
                             std::vector<std::wstring> arguments = {})
{
    return WinApi::ErrorFactory{location, code, key, std::move(arguments)};
}

// A wide string up to its terminating zero.
std::wstring UpToZero(const std::wstring& text)
{
    return text.substr(0, std::wcslen(text.c_str()));
}

class WindowsClusterImpl final : public WindowsCluster {
public:
    // Takes ownership of an open cluster handle, which must not be null. The name is kept for the
    // error text in GetName.
    WindowsClusterImpl(const ClusterApi& api, HCLUSTER cluster, std::wstring askedName)
        : api_(api), cluster_(cluster), askedName_(std::move(askedName))
    {
    }
    ~WindowsClusterImpl() override { (void)api_.CloseCluster(cluster_); }

    // Appends to the list without clearing it, unlike the node and address queries, so names
    // already in it stay. If an item fails midway, the names read before it remain.
    void GetGroups(std::vector<std::wstring>& groups) override
    {
        ClusterObject<HCLUSENUM, DWORD> enumeration(api_.ClusterCloseEnum);
        enumeration.Reset(api_.ClusterOpenEnum(cluster_, CLUSTER_ENUM_GROUP));
        if (!enumeration)
            ThrowWithLastError(MakeError(COMMON_LOCATION, kClusterEnumerationOpenFailed, Msg::kClusterEnumerationOpenFailed));
        const DWORD count = api_.ClusterGetEnumCount(enumeration.Get());
        for (DWORD i = 0; i < count; ++i) {
            DWORD type = 0;
            groups.push_back(GetClusterEnumerationItemName(api_.ClusterEnum, enumeration.Get(), i, type));
        }
    }

    // A group without a Network Name resource gives no value, which is an ordinary answer and not
    // an error.
    std::optional<std::wstring> GetClusterInstanceName(const std::wstring& group) override
    {
        ClusterObject<HRESOURCE, BOOL> resource(api_.CloseClusterResource);
        if (!FindNetworkNameResource(group, resource))
            return std::nullopt;
        return GetResourceControlString(resource.Get(), CLUSCTL_RESOURCE_GET_NETWORK_NAME);
    }

    // The API gives the state as its return value and the owner's name through a buffer. Execute
    // hands back just the buffer, so the lambda also stores the state in a local variable. If
    // Execute calls more than once, for example after a buffer that was too small, the state of
    // the last call counts.
    std::wstring GetGroupOwner(const std::wstring& group) override
    {
        ClusterObject<HGROUP, BOOL> handle(api_.CloseClusterGroup);
        OpenGroup(group, handle);
        CLUSTER_GROUP_STATE state = ClusterGroupStateUnknown;
        auto query = [this, &state](HGROUP g, LPWSTR name, LPDWORD count) {
            state = api_.GetClusterGroupState(g, name, count);
            return state;
        };
        WinApi::ResultArg<wchar_t> result;
        WinApi::SizeArg size(255);
        BufferPtr owner = WinApi::Execute<WinApi::ClusterGroupStateResultType, wchar_t>(
            Factory(COMMON_LOCATION, kClusterGroupStateFailed, Msg::kClusterGroupStateRequestFailed, {group}), query,
            handle.Get(), result, size);
        return ClusterGroupStateResultInterpreter(group, state, BytesAsWideString(*owner));
    }

    // Only a node that is up counts as online; paused and joining nodes give false like one that
    // is down. A state outside these four is the API's sign of failure and is thrown with the last
    // error.
    bool IsNodeOnline(const std::wstring& node) override
    {
        ClusterObject<HNODE, BOOL> handle(api_.CloseClusterNode);
        OpenNode(node, handle);
        switch (api_.GetClusterNodeState(handle.Get())) {
        case ClusterNodeUp: return true;
        case ClusterNodeDown:
        case ClusterNodePaused:
        case ClusterNodeJoining: return false;
        default: break;
        }
        ThrowWithLastError(MakeError(COMMON_LOCATION, kClusterNodeStateFailed, Msg::kClusterNodeStateRequestFailed, node));
    }

    // Lists the nodes that can host the group's Network Name resource, not merely the one that
    // owns it now. The list is cleared first, so a group without such a resource leaves it empty.
    void GetClusterInstanceNodes(const std::wstring& group, std::vector<std::wstring>& nodes) override
    {
        nodes.clear();
        ClusterObject<HRESOURCE, BOOL> resource(api_.CloseClusterResource);
        if (!FindNetworkNameResource(group, resource))
            return;
        ClusterObject<HRESENUM, DWORD> enumeration(api_.ClusterResourceCloseEnum);
        enumeration.Reset(api_.ClusterResourceOpenEnum(resource.Get(), CLUSTER_RESOURCE_ENUM_NODES));
        if (!enumeration)
            ThrowWithLastError(MakeError(COMMON_LOCATION, kClusterEnumerationOpenFailed, Msg::kClusterEnumerationOpenFailed));
        const DWORD count = api_.ClusterResourceGetEnumCount(enumeration.Get());
        for (DWORD i = 0; i < count; ++i) {
            DWORD type = 0;
            nodes.push_back(GetClusterEnumerationItemName(api_.ClusterResourceEnum, enumeration.Get(), i, type));
        }
    }

    std::wstring GetName() override
    {
        // The cluster's own name is what failed, so the text names the
        // cluster as it was asked for (empty for the local cluster).
        WinApi::ResultArg<wchar_t> result;
        WinApi::SizeArg size(255);
        BufferPtr name = WinApi::Execute<WinApi::CallResultKindStatus, wchar_t>(
            Factory(COMMON_LOCATION, kClusterResourceOpenFailed, Msg::kClusterResourceOpenFailed, {askedName_}),
            api_.GetClusterInformation, cluster_, result, size, static_cast<LPCLUSTERVERSIONINFO>(nullptr));
        return BytesAsWideString(*name);
    }

    // Compares node ids instead of names, so another spelling of a name that still opens the same
    // node gives the same answer. An unknown name throws from OpenNode.
    bool IsCurrentNode(const std::wstring& node) override
    {
        ClusterObject<HNODE, BOOL> handle(api_.CloseClusterNode);
        OpenNode(node, handle);
        return GetNodeId(nullptr) == GetNodeId(handle.Get());
    }

    bool HasNetworkNameResource(const std::wstring& group) override
    {
        ClusterObject<HRESOURCE, BOOL> resource(api_.CloseClusterResource);
        return FindNetworkNameResource(group, resource);
    }

    // Walks the node's network interfaces and collects the addresses of each. The list is cleared
    // before anything can fail, so old addresses never survive an error.
    void GetNodeIPAddresses(const std::wstring& node, std::vector<std::wstring>& addresses) override
    {
        addresses.clear();
        ClusterObject<HNODE, BOOL> handle(api_.CloseClusterNode);
        OpenNode(node, handle);
        ClusterObject<HNODEENUM, DWORD> enumeration(api_.ClusterNodeCloseEnum);
        enumeration.Reset(api_.ClusterNodeOpenEnum(handle.Get(), CLUSTER_NODE_ENUM_NETINTERFACES));
        if (!enumeration)
            ThrowWithLastError(MakeError(COMMON_LOCATION, kClusterEnumerationOpenFailed, Msg::kClusterEnumerationOpenFailed));
        const DWORD count = api_.ClusterNodeGetEnumCount(enumeration.Get());
        for (DWORD i = 0; i < count; ++i) {
            DWORD type = 0;
            const std::wstring name = GetClusterEnumerationItemName(api_.ClusterNodeEnum, enumeration.Get(), i, type);
            BufferPtr properties = GetInterfacePropertyData(name, CLUSCTL_NETINTERFACE_GET_RO_COMMON_PROPERTIES);
            std::vector<std::wstring> list;
            std::wstring single;
            // The multi-string property may hold several addresses and is preferred; the single
            // Address is read only when the first property is absent. A property that is present
            // but empty therefore adds nothing, and an interface with neither is passed over
            // without an error.
            if (FindMultiSzProperty(*properties, L"IPv4Addresses", list))
                addresses.insert(addresses.end(), list.begin(), list.end());
            else if (FindSzProperty(*properties, L"Address", single))
                addresses.push_back(single);
        }
    }

private:
    // The holder is emptied first, so a failed open leaves it without a handle and no close call
    // comes between the open and the reading of its error code. OpenNode follows the same order.
    void OpenGroup(const std::wstring& name, ClusterObject<HGROUP, BOOL>& holder)
    {
        holder.Reset(nullptr);
        HGROUP group = api_.OpenClusterGroup(cluster_, name.c_str());
        if (group == nullptr)
            ThrowWithLastError(MakeError(COMMON_LOCATION, kClusterGroupOpenFailed, Msg::kClusterGroupOpenFailed, name));
        holder.Reset(group);
    }

    void OpenNode(const std::wstring& name, ClusterObject<HNODE, BOOL>& holder)
    {
        holder.Reset(nullptr);
        HNODE node = api_.OpenClusterNode(cluster_, name.c_str());
        if (node == nullptr)
            ThrowWithLastError(MakeError(COMMON_LOCATION, kClusterNodeOpenFailed, Msg::kClusterNodeOpenFailed, name));
        holder.Reset(node);
    }

    // Replaces the list with the names of the resources contained in the group. It is sized from
    // the reported count and filled by index, so the order is that of the enumeration.
    void GetGroupResources(const std::wstring& group, std::vector<std::wstring>& resources)
    {
        ClusterObject<HGROUP, BOOL> handle(api_.CloseClusterGroup);
        OpenGroup(group, handle);
        ClusterObject<HGROUPENUM, DWORD> enumeration(api_.ClusterGroupCloseEnum);
        enumeration.Reset(api_.ClusterGroupOpenEnum(handle.Get(), CLUSTER_GROUP_ENUM_CONTAINS));
        if (!enumeration)
            ThrowWithLastError(MakeError(COMMON_LOCATION, kClusterEnumerationOpenFailed, Msg::kClusterEnumerationOpenFailed));
        resources.resize(api_.ClusterGroupGetEnumCount(enumeration.Get()));
        for (DWORD i = 0; i < resources.size(); ++i) {
            DWORD type = 0;
            resources[i] = GetClusterEnumerationItemName(api_.ClusterGroupEnum, enumeration.Get(), i, type);
        }
    }

    // Sends a control code that needs no input and answers with text. The answer is counted in
    // bytes, so it is fetched as bytes, cut to whole characters and then cut at the terminating
    // zero. With two-byte characters, 7 bytes become 7 / 2 * 2 = 6, which is three characters.
    std::wstring GetResourceControlString(HRESOURCE resource, DWORD controlCode)
    {
        WinApi::ResultArg<BYTE> result;
        WinApi::InputSizeArg outputSize(255);
        WinApi::OutputSizeArg returned;
        BufferPtr bytes = WinApi::Execute<WinApi::CallResultKindStatus, BYTE>(
            Factory(COMMON_LOCATION, kClusterEnumerationOpenFailed, Msg::kClusterEnumerationOpenFailed),
            api_.ClusterResourceControl, resource, static_cast<HNODE>(nullptr), controlCode,
            static_cast<LPVOID>(nullptr), static_cast<DWORD>(0), result, outputSize, returned);
        // A whole number of characters; a stray last byte is not part of the text.
        BufferRegion characters(ObjectHolder<Buffer>(bytes.get()), 0,
                                bytes->GetDataSize() / sizeof(wchar_t) * sizeof(wchar_t));
        return UpToZero(BytesAsWideString(characters));
    }

    // Opens the group's resources in turn and stops at the first one of the wanted type. When none
    // matches, it returns false and leaves found as it was.
    bool FindNetworkNameResource(const std::wstring& group, ClusterObject<HRESOURCE, BOOL>& found)
    {
        std::vector<std::wstring> resources;
        GetGroupResources(group, resources);
        for (const auto& name : resources) {
            ClusterObject<HRESOURCE, BOOL> resource(api_.CloseClusterResource);
            resource.Reset(api_.OpenClusterResource(cluster_, name.c_str()));
            if (!resource)
                ThrowWithLastError(
                    MakeError(COMMON_LOCATION, kClusterResourceOpenFailed, Msg::kClusterResourceOpenFailed, name));
            // The type is compared exactly, letter case and all.
            if (GetResourceControlString(resource.Get(), CLUSCTL_RESOURCE_GET_RESOURCE_TYPE) == L"Network Name") {
                // Release hands the open handle over to the caller's holder. Without it, the
                // loop's own guard would close the handle on return and leave found with a dead
                // one. Resources that do not match are closed at the end of their turn.
                found.Reset(resource.Release());
                return true;
            }
        }
        return false;
    }

    // A null node asks for the id of the node this process runs on, which IsCurrentNode uses as
    // its reference. Ids are handled as text.
    std::wstring GetNodeId(HNODE node)
    {
        WinApi::ResultArg<wchar_t> result;
        WinApi::SizeArg size(255);
        BufferPtr id = WinApi::Execute<WinApi::CallResultKindStatus, wchar_t>(
            Factory(COMMON_LOCATION, kClusterInternalError, Msg::kClusterInternalError), api_.GetClusterNodeId, node,
            result, size);
        return BytesAsWideString(*id);
    }

    // Fetches the whole property list of one network interface as raw bytes, for the two Find
    // methods below to search. The data sits in its own buffer, so closing the interface on return
    // does not affect it.
    BufferPtr GetInterfacePropertyData(const std::wstring& name, DWORD controlCode)
    {
        ClusterObject<HNETINTERFACE, BOOL> netInterface(api_.CloseClusterNetInterface);
        netInterface.Reset(api_.OpenClusterNetInterface(cluster_, name.c_str()));
        if (!netInterface)
            ThrowWithLastError(
                MakeError(COMMON_LOCATION, kClusterNetInterfaceOpenFailed, Msg::kClusterNetInterfaceOpenFailed, name));
        WinApi::ResultArg<BYTE> result;
        WinApi::InputSizeArg outputSize(255);
        WinApi::OutputSizeArg returned;
        return WinApi::Execute<WinApi::CallResultKindStatus, BYTE>(
            Factory(COMMON_LOCATION, kClusterInternalError, Msg::kClusterInternalError), api_.ClusterNetInterfaceControl,
            netInterface.Get(), static_cast<HNODE>(nullptr), controlCode, static_cast<LPVOID>(nullptr),
            static_cast<DWORD>(0), result, outputSize, returned);
    }

    // False means only that the list lacks the property; any other failure code is thrown. The API
    // allocates the string, so the guard must take it before the copy, which could throw. A null
    // string with a success code gives an empty value and still counts as found.
    bool FindSzProperty(Buffer& properties, const wchar_t* name, std::wstring& value)
    {
        LPWSTR found = nullptr;
        const DWORD code = api_.ResUtilFindSzProperty(properties.GetData(), static_cast<DWORD>(properties.GetDataSize()),
                                                      name, &found);
        if (code == ERROR_FILE_NOT_FOUND)
            return false;
        if (code != ERROR_SUCCESS)
            ThrowWithCode(MakeError(COMMON_LOCATION, kClusterInternalError, Msg::kClusterInternalError), code);
        const Common::UniqueLocal<wchar_t> held(found);
        value = found != nullptr ? std::wstring(found) : std::wstring();
        return true;
    }

    // Clears the list first, so a missing property leaves no old values behind.
    bool FindMultiSzProperty(Buffer& properties, const wchar_t* name, std::vector<std::wstring>& values)
    {
        values.clear();
        LPWSTR found = nullptr;
        DWORD bytes = 0;
        const DWORD code = api_.ResUtilFindMultiSzProperty(
            properties.GetData(), static_cast<DWORD>(properties.GetDataSize()), name, &found, &bytes);
        if (code == ERROR_FILE_NOT_FOUND)
            return false;
        if (code != ERROR_SUCCESS)
            ThrowWithCode(MakeError(COMMON_LOCATION, kClusterInternalError, Msg::kClusterInternalError), code);
        const Common::UniqueLocal<wchar_t> held(found);
        // The API reports the size in bytes, while the split needs characters: 40 bytes are 20
        // two-byte characters.
        values = Common::SplitMultiString(found, bytes / sizeof(wchar_t));
        return true;
    }

    // Decides from the state whether the owner's name may be used. A failed or partly online group
    // still yields its owner, whereas an offline or pending group is an error with its own code,
    // so that callers can tell a stopped group from one still changing state.
    static std::wstring ClusterGroupStateResultInterpreter(const std::wstring& group, CLUSTER_GROUP_STATE state,
                                                           std::wstring owner)
    {
        switch (state) {
        case ClusterGroupOnline:
        case ClusterGroupFailed:
        case ClusterGroupPartialOnline: return owner;
        case ClusterGroupOffline:
            throw MakeError(COMMON_LOCATION, kClusterGroupOffline, Msg::kClusterGroupResourcesOffline, group);
        case ClusterGroupPending:
            throw MakeError(COMMON_LOCATION, kClusterGroupPending, Msg::kClusterGroupResourcePending, group);
        default: break;
        }
        // The unknown state: the call failed after the executor's rounds.
        Common::Error error = MakeError(COMMON_LOCATION, kClusterGroupStateFailed, Msg::kClusterGroupStateRequestFailed, group);
        error.AddWindowsError(static_cast<int32_t>(::GetLastError()));
        throw error;
    }

    // Refers to the static table behind GetClusterApi, so it stays valid for as long as the object
    // can be used.
    const ClusterApi& api_;
    // Owned by this object. The methods keep the handles they derive from it in locals, so those
    // are closed before the cluster itself.
    HCLUSTER cluster_;
    std::wstring askedName_;
};

// Reports failure through error and a null result instead of throwing; on success error is not
// touched. No name means a null pointer to OpenCluster, which opens the cluster this machine
// belongs to.
WindowsClusterPtr Create(const std::optional<std::wstring>& name, Common::Error& error)
{
    const ClusterApi* api = Detail::GetClusterApi();
    HCLUSTER cluster = nullptr;
    // The code reported when the function table is not available, so a machine without the cluster
    // libraries looks like one without the cluster service.
    DWORD code = ERROR_SERVICE_DOES_NOT_EXIST;
    if (api != nullptr) {
        cluster = api->OpenCluster(name ? name->c_str() : nullptr);
        // The last error is read straight after the open, before building the error below can
        // disturb it.
        code = cluster == nullptr ? ::GetLastError() : ERROR_SUCCESS;
    }
    if (cluster == nullptr) {
        error = MakeError(COMMON_LOCATION, kClusterOpenFailed, Msg::kClusterOpenFailed, name.value_or(std::wstring()));
        AddClusterSystemError(error, code);
        return nullptr;
    }
    return std::make_shared<WindowsClusterImpl>(*api, cluster, name.value_or(std::wstring()));
}

}  // namespace

// Adds a system code to an error in one of two ways. An access failure becomes a separate
// kCredentialsRequired error, with the code inside it, set as the cause, so that callers can
// recognise it and ask for other credentials. Any other code is added to the error itself.
void AddClusterSystemError(Common::Error& error, uint32_t code)
{
    // Access failures, from the cluster or from its RPC layer, mean that the
    // caller must give other credentials.
    constexpr uint32_t kRpcAccessFailure = 1749;
    if (code == ERROR_ACCESS_DENIED || code == kRpcAccessFailure) {
        // The inner error takes over the location of the outer one, so both point to the call that
        // failed and not to this helper. An error without a record leaves the location at its
        // default.
        const Common::ErrorRecord* head = error.GetRecord();
        Common::ErrorLocation location;
        if (head != nullptr)
            location = Common::ErrorLocation{head->id, head->file, head->function, head->line};
        Common::Error credentials(location, kCredentialsRequired,
                                  Common::GetMessageText(Msg::kCredentialsRequired));
        credentials.AddWindowsError(static_cast<int32_t>(code));
        error.SetCause(credentials);
        return;
    }
    error.AddWindowsError(static_cast<int32_t>(code));
}

WindowsClusterPtr CreateWindowsCluster(Common::Error& error)
{
    return Create(std::nullopt, error);
}

WindowsClusterPtr CreateWindowsCluster(const std::wstring& clusterName, Common::Error& error)
{
    return Create(clusterName, error);
}

}  // namespace AppBackup
