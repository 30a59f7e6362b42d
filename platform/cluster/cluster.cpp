/*
 * Answers the Windows cluster API, and two property-list searches of the resource utilities, from
 * JSON files under the machine root. The winsim functions at the end of the helpers write those
 * files; the API calls read them again when they need the description, so a change shows through
 * handles that are already open. A handle is a heap record of names, and a call goes from the
 * handle to the cluster's description, finds the named object there and copies the answer out.
 * Enumerations are the exception: they keep the names collected when they were opened. Many calls
 * first ask whether a failure was set for them and report that instead.
 */
#include <windows.h>

#include <clusapi.h>
#include <resapi.h>

#include <json/json.h>

#include <unistd.h>

#include <cwctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "win32/text.h"
#include "winsim/cluster_control.h"
#include "winsim/machine.h"
#include "win32/text_case.h"

namespace {

// Files of the machine root: the local cluster's description, one file per
// named cluster, and the calls a test made fail.
constexpr char kLocalFile[] = "cluster.json";
constexpr char kNamedPrefix[] = "cluster-named-";
// Holds one JSON object that maps a function name to the error code it must report.
constexpr char kFailuresFile[] = "cluster-failures.json";
// Only the presence of this file counts; it is written empty.
constexpr char kNoClusterApiFile[] = "clusapi-missing";

bool SameName(const std::wstring& a, const std::wstring& b)
{
    return winsim::EqualsNoCase(a, b);
}

// An empty string stands for a failed query.
std::wstring ComputerName()
{
    wchar_t computer[256] = {};
    DWORD size = 256;
    return ::GetComputerNameExW(ComputerNameNetBIOS, computer, &size) ? std::wstring(computer) : std::wstring();
}

// Decides which names mean this machine. The local cluster's own name is not among them;
// NamedCluster recognises that one.
bool IsLocalName(const std::wstring& name)
{
    return name.empty() || name == L"." || SameName(name, L"localhost") || SameName(name, ComputerName());
}

// ---- The description's file form (JSON, UTF-8).

Json::Value Text(const std::wstring& text)
{
    return Json::Value(winsim::WideToUtf8(text));
}

// A missing member or one of another type reads as empty text, so an incomplete file does not
// throw here.
std::wstring Wide(const Json::Value& value)
{
    return value.isString() ? winsim::Utf8ToWide(value.asString()) : std::wstring();
}

Json::Value Texts(const std::vector<std::wstring>& texts)
{
    Json::Value list(Json::arrayValue);
    for (const auto& text : texts)
        list.append(Text(text));
    return list;
}

// Items that are not strings become empty strings, which keeps the number of entries; anything but
// an array gives an empty list.
std::vector<std::wstring> Wides(const Json::Value& value)
{
    std::vector<std::wstring> texts;
    if (value.isArray()) {
        for (const auto& item : value)
            texts.push_back(Wide(item));
    }
    return texts;
}

// The type test also refuses numbers outside the range of int, which asInt would throw on.
int Int(const Json::Value& value)
{
    return value.isInt() ? value.asInt() : 0;
}

// Must stay in step with FromJson: a member written here under one name is read there under the
// same name.
Json::Value ToJson(const winsim::ClusterDescription& cluster)
{
    Json::Value root(Json::objectValue);
    root["name"] = Text(cluster.name);
    root["accessDenied"] = cluster.accessDenied;
    // A reference to the member inside the tree, so the appends below land in root; a plain copy
    // would lose them.
    Json::Value& nodes = root["nodes"] = Json::Value(Json::arrayValue);
    for (const auto& node : cluster.nodes) {
        Json::Value item(Json::objectValue);
        item["name"] = Text(node.name);
        item["id"] = Text(node.id);
        item["state"] = node.state;
        Json::Value& interfaces = item["interfaces"] = Json::Value(Json::arrayValue);
        for (const auto& netInterface : node.interfaces) {
            Json::Value entry(Json::objectValue);
            entry["name"] = Text(netInterface.name);
            // Optional members are written only when set, so that "not set" and "set but empty"
            // stay different after a reload.
            if (netInterface.ipv4Addresses)
                entry["ipv4Addresses"] = Texts(*netInterface.ipv4Addresses);
            if (netInterface.address)
                entry["address"] = Text(*netInterface.address);
            interfaces.append(entry);
        }
        // append stores a copy, so the item must be complete, interfaces included, by this point.
        nodes.append(item);
    }
    Json::Value& groups = root["groups"] = Json::Value(Json::arrayValue);
    for (const auto& group : cluster.groups) {
        Json::Value item(Json::objectValue);
        item["name"] = Text(group.name);
        item["state"] = group.state;
        item["owner"] = Text(group.owner);
        Json::Value& resources = item["resources"] = Json::Value(Json::arrayValue);
        for (const auto& resource : group.resources) {
            Json::Value entry(Json::objectValue);
            entry["name"] = Text(resource.name);
            entry["type"] = Text(resource.type);
            entry["networkName"] = Text(resource.networkName);
            entry["possibleOwners"] = Texts(resource.possibleOwners);
            resources.append(entry);
        }
        groups.append(item);
    }
    return root;
}

// Expects an object, as ReadJson ensures. Indexing a const value gives null for an absent member
// and looping over null does nothing, so missing lists simply come out empty.
winsim::ClusterDescription FromJson(const Json::Value& root)
{
    winsim::ClusterDescription cluster;
    cluster.name = Wide(root["name"]);
    // Anything but a real JSON true counts as access allowed.
    cluster.accessDenied = root["accessDenied"].isBool() && root["accessDenied"].asBool();
    for (const auto& item : root["nodes"]) {
        winsim::ClusterNodeDescription node;
        node.name = Wide(item["name"]);
        node.id = Wide(item["id"]);
        node.state = Int(item["state"]);
        for (const auto& entry : item["interfaces"]) {
            winsim::ClusterNetInterface netInterface;
            netInterface.name = Wide(entry["name"]);
            // isMember separates an absent list, which leaves the optional unset, from an empty
            // one, which sets it.
            if (entry.isMember("ipv4Addresses"))
                netInterface.ipv4Addresses = Wides(entry["ipv4Addresses"]);
            if (entry.isMember("address"))
                netInterface.address = Wide(entry["address"]);
            node.interfaces.push_back(std::move(netInterface));
        }
        cluster.nodes.push_back(std::move(node));
    }
    for (const auto& item : root["groups"]) {
        winsim::ClusterGroupDescription group;
        group.name = Wide(item["name"]);
        group.state = Int(item["state"]);
        group.owner = Wide(item["owner"]);
        for (const auto& entry : item["resources"]) {
            winsim::ClusterResourceDescription resource;
            resource.name = Wide(entry["name"]);
            resource.type = Wide(entry["type"]);
            resource.networkName = Wide(entry["networkName"]);
            resource.possibleOwners = Wides(entry["possibleOwners"]);
            group.resources.push_back(std::move(resource));
        }
        cluster.groups.push_back(std::move(group));
    }
    return cluster;
}

std::string Serialize(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = " ";
    return Json::writeString(builder, value);
}

// A missing file, malformed text and a root that is not an object all give nullopt, so callers may
// index the result by name but cannot tell these cases apart.
std::optional<Json::Value> ReadJson(const std::string& relative)
{
    std::ifstream in(winsim::MachinePath(relative), std::ios::binary);
    if (!in)
        return std::nullopt;
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject())
        return std::nullopt;
    return root;
}

// Works on the UTF-8 bytes, so "SQL 01" becomes cluster-named-sql%2001.json. A slash turns into
// %2f and cannot start a directory, and a percent sign turns into %25, so escapes stay
// unambiguous. Only ASCII letters are folded to lower case.
std::string NamedFile(const std::wstring& name)
{
    std::string file;
    for (const char c : winsim::WideToUtf8(name)) {
        // The file name is the cluster name in lower case, other bytes as hex.
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
            file += c;
        else if (c >= 'A' && c <= 'Z')
            file += static_cast<char>(c - 'A' + 'a');
        else {
            static const char kHex[] = "0123456789abcdef";
            file += '%';
            // The cast to unsigned keeps bytes above 127 from shifting as negative numbers; 0xC3
            // gives "c3".
            file += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
            file += kHex[static_cast<unsigned char>(c) & 0xF];
        }
    }
    return kNamedPrefix + file + ".json";
}

// A description without a name counts as no cluster at all, which is how an empty SetClusterName
// takes the cluster away.
std::optional<winsim::ClusterDescription> LocalCluster()
{
    auto root = ReadJson(kLocalFile);
    if (!root)
        return std::nullopt;
    auto cluster = FromJson(*root);
    if (cluster.name.empty())
        return std::nullopt;
    return cluster;
}

// The local cluster is tried first, so it hides a named file for the same name.
std::optional<winsim::ClusterDescription> NamedCluster(const std::wstring& name)
{
    if (auto local = LocalCluster(); local && SameName(local->name, name))
        return local;
    auto root = ReadJson(NamedFile(name));
    if (!root)
        return std::nullopt;
    return FromJson(*root);
}

// The failure a test asked of `function`, or 0.
DWORD Failure(const char* function)
{
    // Read on every query, so a failure set while handles are open takes effect at the next call.
    auto root = ReadJson(kFailuresFile);
    if (!root)
        return 0;
    const Json::Value& code = (*root)[function];
    // A function that is not listed gives null here, and null, negative or textual values all mean
    // no failure.
    return code.isUInt() ? code.asUInt() : 0;
}

// ---- Handles. Each holds the cluster's name and the object's name: the
// description is read again by every call.

struct ClusterHandle {
    // The name from the description, not the text the caller asked with; OpenCluster sees to that.
    std::wstring cluster;
};
// One record serves groups, resources, nodes and network interfaces. It has its own copy of the
// cluster name, so it stays usable after the cluster handle is closed.
struct ObjectHandle {
    std::wstring cluster;
    std::wstring name;
};
// A snapshot: indexes and count stay stable even if the description is replaced during the
// enumeration.
struct EnumHandle {
    std::vector<std::wstring> names;
    DWORD type = 0;
};

// Returns a fresh copy. Pointers from the Find functions point into it, so the caller must keep it
// alive while using them.
std::optional<winsim::ClusterDescription> Describe(const std::wstring& cluster)
{
    return NamedCluster(cluster);
}

// The first node whose name matches without regard to case, or null. The pointer belongs to the
// description passed in.
const winsim::ClusterNodeDescription* FindNode(const winsim::ClusterDescription& cluster, const std::wstring& name)
{
    for (const auto& node : cluster.nodes)
        if (SameName(node.name, name))
            return &node;
    return nullptr;
}

const winsim::ClusterGroupDescription* FindGroup(const winsim::ClusterDescription& cluster, const std::wstring& name)
{
    for (const auto& group : cluster.groups)
        if (SameName(group.name, name))
            return &group;
    return nullptr;
}

// Looks through the groups in order, because a resource is opened by name from the cluster and not
// from its group.
const winsim::ClusterResourceDescription* FindResource(const winsim::ClusterDescription& cluster,
                                                        const std::wstring& name)
{
    for (const auto& group : cluster.groups)
        for (const auto& resource : group.resources)
            if (SameName(resource.name, name))
                return &resource;
    return nullptr;
}

// Tells only that the interface exists and where its record is, not which node has it;
// ClusterNetInterfaceControl needs the node and does its own search.
const winsim::ClusterNetInterface* FindInterface(const winsim::ClusterDescription& cluster, const std::wstring& name)
{
    for (const auto& node : cluster.nodes)
        for (const auto& netInterface : node.interfaces)
            if (SameName(netInterface.name, name))
                return &netInterface;
    return nullptr;
}

// Opens a named object of the handle's cluster; `exists` decides whether the
// description has it.
template <class Handle, class Exists>
Handle OpenObject(HCLUSTER cluster, LPCWSTR name, const char* function, DWORD notFound, Exists exists)
{
    // The order decides which error is seen: bad arguments first, then a set failure, then an
    // unreachable cluster, then a missing object.
    if (cluster == nullptr || name == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (const DWORD code = Failure(function)) {
        ::SetLastError(code);
        return nullptr;
    }
    const std::wstring& clusterName = reinterpret_cast<ClusterHandle*>(cluster)->cluster;
    const auto description = Describe(clusterName);
    // exists runs only when a description was read, so the same test on description below picks
    // the right error code.
    if (!description || !exists(*description, std::wstring(name))) {
        ::SetLastError(description ? notFound : RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    ::SetLastError(ERROR_SUCCESS);
    // Keeps the caller's spelling of the name; later lookups ignore case. CloseObject frees the
    // record.
    return reinterpret_cast<Handle>(new ObjectHandle{clusterName, name});
}

// Fits only handles made by OpenObject. Cluster and enumeration handles are other record types
// with their own close functions.
template <class Handle>
BOOL CloseObject(Handle handle)
{
    if (handle == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete reinterpret_cast<ObjectHandle*>(handle);
    return TRUE;
}

// Copies `text` into a caller's buffer of `*count` characters: the buffer
// protocol of the calls that answer names.
DWORD CopyText(const std::wstring& text, LPWSTR buffer, LPDWORD count)
{
    if (count == nullptr)
        return ERROR_INVALID_PARAMETER;
    // The capacity has to be saved first, because the next step replaces *count with the text's
    // length without its terminator.
    const DWORD available = *count;
    *count = static_cast<DWORD>(text.size());
    // Without a buffer the call is a length query and succeeds.
    if (buffer == nullptr)
        return ERROR_SUCCESS;
    // Equal is still too small, as the terminator needs a place: "NODE1" with a count of 5 gives
    // ERROR_MORE_DATA and needs 6. Nothing is written to the buffer then, but *count already holds
    // 5.
    if (available <= text.size())
        return ERROR_MORE_DATA;
    text.copy(buffer, text.size());
    buffer[text.size()] = L'\0';
    return ERROR_SUCCESS;
}

// Copies control-call output bytes: the buffer protocol of the control calls.
DWORD CopyBytes(const std::vector<unsigned char>& bytes, LPVOID output, DWORD outputSize, LPDWORD bytesReturned)
{
    // The full size is reported before any check, so a caller whose buffer was too small can
    // allocate and call again. Unlike in CopyText, it is in bytes and counts any terminator in the
    // data.
    if (bytesReturned != nullptr)
        *bytesReturned = static_cast<DWORD>(bytes.size());
    if (output == nullptr)
        return ERROR_SUCCESS;
    if (outputSize < bytes.size())
        return ERROR_MORE_DATA;
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!bytes.empty())
        std::memcpy(output, bytes.data(), bytes.size());
    return ERROR_SUCCESS;
}

// Includes the terminator: "HA" gives three characters' worth of bytes.
std::vector<unsigned char> TextBytes(const std::wstring& text)
{
    std::vector<unsigned char> bytes((text.size() + 1) * sizeof(wchar_t));
    std::memcpy(bytes.data(), text.c_str(), bytes.size());
    return bytes;
}

// Takes over the names and allocates the record that CloseEnum frees. An empty list still makes a
// valid handle with a count of 0.
template <class Handle>
Handle OpenEnum(std::vector<std::wstring> names, DWORD type)
{
    ::SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<Handle>(new EnumHandle{std::move(names), type});
}

// A null handle counts as empty, with no error reported.
template <class Handle>
DWORD EnumCount(Handle handle)
{
    return handle != nullptr ? static_cast<DWORD>(reinterpret_cast<EnumHandle*>(handle)->names.size()) : 0;
}

template <class Handle>
DWORD EnumItem(Handle handle, DWORD index, LPDWORD type, LPWSTR name, LPDWORD count, const char* function)
{
    if (handle == nullptr)
        return ERROR_INVALID_HANDLE;
    if (const DWORD code = Failure(function))
        return code;
    const auto* enumeration = reinterpret_cast<EnumHandle*>(handle);
    // The normal end of a loop that raises the index until the call stops succeeding.
    if (index >= enumeration->names.size())
        return ERROR_NO_MORE_ITEMS;
    if (type != nullptr)
        *type = enumeration->type;
    // With a buffer too small for the name, the caller can repeat the same index with a larger
    // one, since the handle keeps no position.
    return CopyText(enumeration->names[index], name, count);
}

template <class Handle>
DWORD CloseEnum(Handle handle)
{
    if (handle == nullptr)
        return ERROR_INVALID_HANDLE;
    // The cast must name the type that OpenEnum allocated, or the name list would not be destroyed
    // properly.
    delete reinterpret_cast<EnumHandle*>(handle);
    return ERROR_SUCCESS;
}

// ---- Property lists: a count, then per property its name entry, its value
// entry and an end mark; every entry is its syntax, its byte length and its
// data padded to four bytes.

void PutDword(std::vector<unsigned char>& out, DWORD value)
{
    // Appends the value in the machine's own byte order, which is how PropertyReader::Dword copies
    // it back.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(value));
}

// The length written is that of the data alone; the reader works out the padding again for itself.
void PutEntry(std::vector<unsigned char>& out, DWORD syntax, const void* data, size_t size)
{
    PutDword(out, syntax);
    PutDword(out, static_cast<DWORD>(size));
    const auto* bytes = static_cast<const unsigned char*>(data);
    out.insert(out.end(), bytes, bytes + size);
    // The outer remainder keeps multiples of four from getting four extra bytes: size 10 adds 2,
    // size 8 adds (4 - 0) % 4 = 0.
    out.resize(out.size() + ((4 - size % 4) % 4), 0);
}

// The terminator is part of the entry and of its byte length.
void PutText(std::vector<unsigned char>& out, DWORD syntax, const std::wstring& text)
{
    PutEntry(out, syntax, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

// Builds the list that FindProperty can walk: for each property a name entry, one value entry and
// an end mark.
std::vector<unsigned char> InterfaceProperties(const winsim::ClusterNetInterface& netInterface,
                                               const std::wstring& node)
{
    std::vector<unsigned char> out;
    // Name, Node and DhcpEnabled are written unconditionally. The count comes before the
    // properties, so the two optional ones are added under the same conditions as they are written
    // below. A wrong count would make a reader stop early or run past the end.
    DWORD count = 3;
    count += netInterface.address ? 1 : 0;
    count += netInterface.ipv4Addresses ? 1 : 0;
    PutDword(out, count);
    auto property = [&out](const std::wstring& name) { PutText(out, CLUSPROP_SYNTAX_NAME, name); };
    auto end = [&out] { PutDword(out, CLUSPROP_SYNTAX_ENDMARK); };
    property(L"Name");
    PutText(out, CLUSPROP_SYNTAX_LIST_VALUE_SZ, netInterface.name);
    end();
    property(L"Node");
    PutText(out, CLUSPROP_SYNTAX_LIST_VALUE_SZ, node);
    end();
    property(L"DhcpEnabled");
    // The value is fixed at 0, whatever the description says.
    const DWORD dhcp = 0;
    PutEntry(out, CLUSPROP_SYNTAX_LIST_VALUE_DWORD, &dhcp, sizeof(dhcp));
    end();
    if (netInterface.ipv4Addresses) {
        property(L"IPv4Addresses");
        std::wstring multi;
        for (const auto& address : *netInterface.ipv4Addresses)
            multi += address + L'\0';
        multi += L'\0';
        // Goes to PutEntry directly, as PutText would count one more null after the closing one.
        PutEntry(out, CLUSPROP_SYNTAX_LIST_VALUE_MULTI_SZ, multi.data(), multi.size() * sizeof(wchar_t));
        end();
    }
    if (netInterface.address) {
        property(L"Address");
        PutText(out, CLUSPROP_SYNTAX_LIST_VALUE_SZ, *netInterface.address);
        end();
    }
    return out;
}

// The data points into the list being read and is not owned, so an entry must not outlive that
// list. An end mark leaves data and size as they were.
struct Entry {
    DWORD syntax = 0;
    const unsigned char* data = nullptr;
    DWORD size = 0;
};

// Walks a property list; false when it is malformed.
class PropertyReader {
public:
    PropertyReader(const void* list, DWORD size) : at_(static_cast<const unsigned char*>(list)), left_(size) {}

    // Reads one value and moves on, or fails without moving. The copy avoids relying on the
    // alignment of the caller's buffer.
    bool Dword(DWORD& value)
    {
        if (at_ == nullptr || left_ < sizeof(DWORD))
            return false;
        std::memcpy(&value, at_, sizeof(DWORD));
        at_ += sizeof(DWORD);
        left_ -= sizeof(DWORD);
        return true;
    }
    bool Next(Entry& entry)
    {
        if (!Dword(entry.syntax))
            return false;
        // An end mark is a bare syntax value with neither length nor data, so reading on would eat
        // into the next property.
        if (entry.syntax == CLUSPROP_SYNTAX_ENDMARK)
            return true;
        if (!Dword(entry.size))
            return false;
        // Rounded up in 64 bits: size 10 gives 13 / 4 * 4 = 12. In 32 bits a size of 0xFFFFFFFF
        // would wrap to 0 and pass the check below.
        const uint64_t padded = (static_cast<uint64_t>(entry.size) + 3) / 4 * 4;
        if (padded > left_)
            return false;
        entry.data = at_;
        at_ += padded;
        // Cannot go below zero, since padded was just found to be no more than left_; that also
        // makes the cast lossless.
        left_ -= static_cast<DWORD>(padded);
        return true;
    }

private:
    const unsigned char* at_;
    DWORD left_;
};

// The value entry of the named property, or the failure code.
DWORD FindProperty(const void* list, DWORD size, LPCWSTR name, Entry& found)
{
    if (list == nullptr || name == nullptr)
        return ERROR_INVALID_PARAMETER;
    PropertyReader reader(list, size);
    DWORD count = 0;
    // A list shorter than its count field is malformed, whereas a count of 0 is a proper empty
    // list.
    if (!reader.Dword(count))
        return ERROR_INVALID_DATA;
    for (DWORD i = 0; i < count; ++i) {
        Entry nameEntry;
        if (!reader.Next(nameEntry) || nameEntry.syntax != CLUSPROP_SYNTAX_NAME || nameEntry.size < sizeof(wchar_t))
            return ERROR_INVALID_DATA;
        const auto* text = reinterpret_cast<const wchar_t*>(nameEntry.data);
        // The length is bounded by the entry, so a name without a terminator does not read on into
        // the next entry.
        const std::wstring propertyName(text, ::wcsnlen(text, nameEntry.size / sizeof(wchar_t)));
        Entry value;
        if (!reader.Next(value) || value.syntax == CLUSPROP_SYNTAX_ENDMARK)
            return ERROR_INVALID_DATA;
        Entry end;
        // Exactly one value is accepted per property; a second value where the end mark belongs
        // makes the list invalid.
        if (!reader.Next(end) || end.syntax != CLUSPROP_SYNTAX_ENDMARK)
            return ERROR_INVALID_DATA;
        // The first match ends the walk, so what follows it is not checked. The order also means
        // that a match is reported only after its end mark was seen.
        if (SameName(propertyName, name)) {
            found = value;
            return ERROR_SUCCESS;
        }
    }
    // The list was well formed as far as its count goes, but has no such property.
    return ERROR_FILE_NOT_FOUND;
}

// The extra zeroed character terminates the copy even when the source had no terminator. The
// memory comes from LocalAlloc, so the receiver frees it with LocalFree; null means that the
// allocation failed.
LPWSTR LocalCopy(const unsigned char* data, size_t bytes)
{
    auto* copy = static_cast<LPWSTR>(::LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, bytes + sizeof(wchar_t)));
    if (copy != nullptr && bytes != 0)
        std::memcpy(copy, data, bytes);
    return copy;
}

}  // namespace

// Replaces the whole description; nothing of the earlier one is merged in.
void winsim::SetLocalCluster(const ClusterDescription& cluster)
{
    (void)winsim::ReplaceMachineFile(kLocalFile, Serialize(ToJson(cluster)));
}

// Leaves a cluster with a name and no nodes or groups, dropping any that were set before. With an
// empty name the machine has no cluster.
void winsim::SetClusterName(const std::wstring& name)
{
    ClusterDescription cluster;
    cluster.name = name;
    SetLocalCluster(cluster);
}

// An empty result means that this machine has no cluster.
std::wstring winsim::ClusterName()
{
    auto cluster = LocalCluster();
    return cluster ? cluster->name : std::wstring();
}

// Names that differ only in ASCII case share one file, so the later description replaces the
// earlier.
void winsim::AddNamedCluster(const ClusterDescription& cluster)
{
    (void)winsim::ReplaceMachineFile(NamedFile(cluster.name), Serialize(ToJson(cluster)));
}

// The function name must equal the text that the call passes to Failure, such as
// "ClusterGroupEnum". Close and count calls do not ask, so an entry for them has no effect.
void winsim::SetClusterCallFailure(const std::string& function, DWORD code)
{
    // Starts from the stored object to keep the failures of other functions; a missing or
    // unreadable file starts an empty one.
    Json::Value root = ReadJson(kFailuresFile).value_or(Json::Value(Json::objectValue));
    // Zero is Failure's answer for "none", so the entry is removed instead of stored.
    if (code == 0)
        root.removeMember(function);
    else
        root[function] = code;
    (void)winsim::ReplaceMachineFile(kFailuresFile, Serialize(root));
}

// The marker works the other way round: its file exists while the API is unavailable, so a fresh
// machine root has the API.
void winsim::SetClusterApiAvailable(bool available)
{
    if (available)
        ::unlink(winsim::MachinePath(kNoClusterApiFile).c_str());
    else
        (void)winsim::ReplaceMachineFile(kNoClusterApiFile, "");
}

// The cluster calls below do not consult this; it is for code that decides whether the API can be
// used at all.
bool winsim::IsClusterApiAvailable()
{
    std::ifstream in(winsim::MachinePath(kNoClusterApiFile));
    return !in.is_open();
}

HCLUSTER WINAPI OpenCluster(LPCWSTR clusterName)
{
    // A null name means the local cluster, just like an empty one.
    const std::wstring asked = clusterName != nullptr ? clusterName : L"";
    std::optional<winsim::ClusterDescription> cluster;
    DWORD missing = RPC_S_SERVER_UNAVAILABLE;
    if (IsLocalName(asked)) {
        // No cluster service on a machine that is no cluster node.
        cluster = LocalCluster();
        missing = ERROR_SERVICE_DOES_NOT_EXIST;
    } else {
        cluster = NamedCluster(asked);
    }
    // A set failure wins over both a missing cluster and denied access.
    DWORD code = Failure("OpenCluster");
    if (code == 0 && !cluster)
        code = missing;
    // cluster has a value here: had it been empty, code would already hold the missing error.
    if (code == 0 && cluster->accessDenied)
        code = ERROR_ACCESS_DENIED;
    if (code != 0) {
        ::SetLastError(code);
        return nullptr;
    }
    ::SetLastError(ERROR_SUCCESS);
    // Stores the described name, so a handle opened with "." on a machine in cluster PROD holds
    // "PROD". Describe looks up by that name, and would find nothing under ".".
    return reinterpret_cast<HCLUSTER>(new ClusterHandle{cluster->name});
}

BOOL WINAPI CloseCluster(HCLUSTER cluster)
{
    if (cluster == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Objects opened through the cluster hold no pointer to this record, so they may be closed
    // later.
    delete reinterpret_cast<ClusterHandle*>(cluster);
    return TRUE;
}

// The name comes from the handle without a fresh read, so this works even when the description has
// gone. The version argument is left untouched.
DWORD WINAPI GetClusterInformation(HCLUSTER cluster, LPWSTR clusterName, LPDWORD clusterNameCount,
                                   LPCLUSTERVERSIONINFO)
{
    if (cluster == nullptr)
        return ERROR_INVALID_HANDLE;
    if (const DWORD code = Failure("GetClusterInformation"))
        return code;
    return CopyText(reinterpret_cast<ClusterHandle*>(cluster)->cluster, clusterName, clusterNameCount);
}

HCLUSENUM WINAPI ClusterOpenEnum(HCLUSTER cluster, DWORD type)
{
    if (cluster == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (const DWORD code = Failure("ClusterOpenEnum")) {
        ::SetLastError(code);
        return nullptr;
    }
    // The one time this enumeration reads the description; afterwards only the collected names are
    // used.
    const auto description = Describe(reinterpret_cast<ClusterHandle*>(cluster)->cluster);
    if (!description) {
        ::SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    std::vector<std::wstring> names;
    // Nodes come before groups when both are asked for. Other bits add no names, so a mask without
    // these two opens an empty enumeration.
    if ((type & CLUSTER_ENUM_NODE) != 0)
        for (const auto& node : description->nodes)
            names.push_back(node.name);
    if ((type & CLUSTER_ENUM_GROUP) != 0)
        for (const auto& group : description->groups)
            names.push_back(group.name);
    return OpenEnum<HCLUSENUM>(std::move(names), type);
}

DWORD WINAPI ClusterGetEnumCount(HCLUSENUM enumeration)
{
    return EnumCount(enumeration);
}

DWORD WINAPI ClusterEnum(HCLUSENUM enumeration, DWORD index, LPDWORD type, LPWSTR name, LPDWORD nameCount)
{
    return EnumItem(enumeration, index, type, name, nameCount, "ClusterEnum");
}

DWORD WINAPI ClusterCloseEnum(HCLUSENUM enumeration)
{
    return CloseEnum(enumeration);
}

// The lambda only tests for existence; the group is looked up again by name on each later call.
HGROUP WINAPI OpenClusterGroup(HCLUSTER cluster, LPCWSTR groupName)
{
    return OpenObject<HGROUP>(cluster, groupName, "OpenClusterGroup", ERROR_GROUP_NOT_FOUND,
                              [](const winsim::ClusterDescription& c, const std::wstring& n) {
                                  return FindGroup(c, n) != nullptr;
                              });
}

BOOL WINAPI CloseClusterGroup(HGROUP group)
{
    return CloseObject(group);
}

// A state and an error share one return value, so the last error is set on every path. A
// description may itself hold the unknown state, and ERROR_SUCCESS then tells it from a failure.
CLUSTER_GROUP_STATE WINAPI GetClusterGroupState(HGROUP group, LPWSTR nodeName, LPDWORD nodeNameCount)
{
    if (group == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return ClusterGroupStateUnknown;
    }
    if (const DWORD code = Failure("GetClusterGroupState")) {
        ::SetLastError(code);
        return ClusterGroupStateUnknown;
    }
    const auto* handle = reinterpret_cast<ObjectHandle*>(group);
    const auto description = Describe(handle->cluster);
    // Points into description, which therefore has to stay in scope until the last use of found.
    const auto* found = description ? FindGroup(*description, handle->name) : nullptr;
    if (found == nullptr) {
        ::SetLastError(description ? ERROR_GROUP_NOT_FOUND : RPC_S_SERVER_UNAVAILABLE);
        return ClusterGroupStateUnknown;
    }
    // A caller that passes neither pointer wants the state alone. A buffer without a count is
    // refused by CopyText.
    if (nodeName != nullptr || nodeNameCount != nullptr) {
        const DWORD code = CopyText(found->owner, nodeName, nodeNameCount);
        // A buffer too small for the owner hides the state as well, but the needed length is
        // already in *nodeNameCount.
        if (code != ERROR_SUCCESS) {
            ::SetLastError(code);
            return ClusterGroupStateUnknown;
        }
    }
    ::SetLastError(ERROR_SUCCESS);
    // The number is passed on unchecked. A file that gives no state reads as 0, which is
    // ClusterGroupOnline.
    return static_cast<CLUSTER_GROUP_STATE>(found->state);
}

HGROUPENUM WINAPI ClusterGroupOpenEnum(HGROUP group, DWORD type)
{
    if (group == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (const DWORD code = Failure("ClusterGroupOpenEnum")) {
        ::SetLastError(code);
        return nullptr;
    }
    const auto* handle = reinterpret_cast<ObjectHandle*>(group);
    const auto description = Describe(handle->cluster);
    const auto* found = description ? FindGroup(*description, handle->name) : nullptr;
    if (found == nullptr) {
        ::SetLastError(description ? ERROR_GROUP_NOT_FOUND : RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    std::vector<std::wstring> names;
    // Without this bit the enumeration opens empty instead of failing.
    if ((type & CLUSTER_GROUP_ENUM_CONTAINS) != 0)
        for (const auto& resource : found->resources)
            names.push_back(resource.name);
    return OpenEnum<HGROUPENUM>(std::move(names), type);
}

DWORD WINAPI ClusterGroupGetEnumCount(HGROUPENUM enumeration)
{
    return EnumCount(enumeration);
}

DWORD WINAPI ClusterGroupEnum(HGROUPENUM enumeration, DWORD index, LPDWORD type, LPWSTR name, LPDWORD nameCount)
{
    return EnumItem(enumeration, index, type, name, nameCount, "ClusterGroupEnum");
}

DWORD WINAPI ClusterGroupCloseEnum(HGROUPENUM enumeration)
{
    return CloseEnum(enumeration);
}

// The name is searched across all the groups of the cluster.
HRESOURCE WINAPI OpenClusterResource(HCLUSTER cluster, LPCWSTR resourceName)
{
    return OpenObject<HRESOURCE>(cluster, resourceName, "OpenClusterResource", ERROR_RESOURCE_NOT_FOUND,
                                 [](const winsim::ClusterDescription& c, const std::wstring& n) {
                                     return FindResource(c, n) != nullptr;
                                 });
}

BOOL WINAPI CloseClusterResource(HRESOURCE resource)
{
    return CloseObject(resource);
}

// The host node and the input buffer play no part in the answer, so those parameters have no
// names.
DWORD WINAPI ClusterResourceControl(HRESOURCE resource, HNODE, DWORD controlCode, LPVOID, DWORD, LPVOID output,
                                    DWORD outputSize, LPDWORD bytesReturned)
{
    if (resource == nullptr)
        return ERROR_INVALID_HANDLE;
    if (const DWORD code = Failure("ClusterResourceControl"))
        return code;
    const auto* handle = reinterpret_cast<ObjectHandle*>(resource);
    const auto description = Describe(handle->cluster);
    const auto* found = description ? FindResource(*description, handle->name) : nullptr;
    // A description that was read means the resource is gone; none means that the cluster itself
    // could not be found.
    if (found == nullptr)
        return description ? ERROR_RESOURCE_NOT_FOUND : RPC_S_SERVER_UNAVAILABLE;
    switch (controlCode) {
    case CLUSCTL_RESOURCE_GET_RESOURCE_TYPE:
        // Sent with its terminator, so *bytesReturned is one character larger than the text.
        return CopyBytes(TextBytes(found->type), output, outputSize, bytesReturned);
    case CLUSCTL_RESOURCE_GET_NETWORK_NAME:
        // Only a resource that names the group's virtual server answers.
        if (found->type != L"Network Name")
            return ERROR_INVALID_FUNCTION;
        return CopyBytes(TextBytes(found->networkName), output, outputSize, bytesReturned);
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

HRESENUM WINAPI ClusterResourceOpenEnum(HRESOURCE resource, DWORD type)
{
    if (resource == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (const DWORD code = Failure("ClusterResourceOpenEnum")) {
        ::SetLastError(code);
        return nullptr;
    }
    const auto* handle = reinterpret_cast<ObjectHandle*>(resource);
    const auto description = Describe(handle->cluster);
    const auto* found = description ? FindResource(*description, handle->name) : nullptr;
    if (found == nullptr) {
        ::SetLastError(description ? ERROR_RESOURCE_NOT_FOUND : RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    std::vector<std::wstring> names;
    // Copied as listed on the resource; the names are not compared with the cluster's nodes, so
    // opening one as a node can still fail.
    if ((type & CLUSTER_RESOURCE_ENUM_NODES) != 0)
        names = found->possibleOwners;
    return OpenEnum<HRESENUM>(std::move(names), type);
}

DWORD WINAPI ClusterResourceGetEnumCount(HRESENUM enumeration)
{
    return EnumCount(enumeration);
}

DWORD WINAPI ClusterResourceEnum(HRESENUM enumeration, DWORD index, LPDWORD type, LPWSTR name, LPDWORD nameCount)
{
    return EnumItem(enumeration, index, type, name, nameCount, "ClusterResourceEnum");
}

DWORD WINAPI ClusterResourceCloseEnum(HRESENUM enumeration)
{
    return CloseEnum(enumeration);
}

HNODE WINAPI OpenClusterNode(HCLUSTER cluster, LPCWSTR nodeName)
{
    return OpenObject<HNODE>(cluster, nodeName, "OpenClusterNode", ERROR_CLUSTER_NODE_NOT_FOUND,
                             [](const winsim::ClusterDescription& c, const std::wstring& n) {
                                 return FindNode(c, n) != nullptr;
                             });
}

BOOL WINAPI CloseClusterNode(HNODE node)
{
    return CloseObject(node);
}

// Follows the same last-error rule as GetClusterGroupState; a node without a stored state reads as
// 0, ClusterNodeUp.
CLUSTER_NODE_STATE WINAPI GetClusterNodeState(HNODE node)
{
    if (node == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return ClusterNodeStateUnknown;
    }
    if (const DWORD code = Failure("GetClusterNodeState")) {
        ::SetLastError(code);
        return ClusterNodeStateUnknown;
    }
    const auto* handle = reinterpret_cast<ObjectHandle*>(node);
    const auto description = Describe(handle->cluster);
    const auto* found = description ? FindNode(*description, handle->name) : nullptr;
    if (found == nullptr) {
        ::SetLastError(description ? ERROR_CLUSTER_NODE_NOT_FOUND : RPC_S_SERVER_UNAVAILABLE);
        return ClusterNodeStateUnknown;
    }
    ::SetLastError(ERROR_SUCCESS);
    return static_cast<CLUSTER_NODE_STATE>(found->state);
}

// Unlike its neighbours it accepts a null handle, which stands for the local node, and reports
// errors by its return value.
DWORD WINAPI GetClusterNodeId(HNODE node, LPWSTR nodeId, LPDWORD nodeIdCount)
{
    if (const DWORD code = Failure("GetClusterNodeId"))
        return code;
    const winsim::ClusterNodeDescription* found = nullptr;
    // Declared outside both branches because found points into it and is used after them.
    std::optional<winsim::ClusterDescription> description;
    if (node == nullptr) {
        // The local node: this machine in its own cluster.
        description = LocalCluster();
        if (!description)
            return ERROR_SERVICE_DOES_NOT_EXIST;
        // The machine can have a cluster that lists no node by its computer name; that ends as
        // ERROR_CLUSTER_NODE_NOT_FOUND, not as a missing service.
        found = FindNode(*description, ComputerName());
    } else {
        const auto* handle = reinterpret_cast<ObjectHandle*>(node);
        description = Describe(handle->cluster);
        if (!description)
            return RPC_S_SERVER_UNAVAILABLE;
        found = FindNode(*description, handle->name);
    }
    if (found == nullptr)
        return ERROR_CLUSTER_NODE_NOT_FOUND;
    return CopyText(found->id, nodeId, nodeIdCount);
}

HNODEENUM WINAPI ClusterNodeOpenEnum(HNODE node, DWORD type)
{
    if (node == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (const DWORD code = Failure("ClusterNodeOpenEnum")) {
        ::SetLastError(code);
        return nullptr;
    }
    const auto* handle = reinterpret_cast<ObjectHandle*>(node);
    const auto description = Describe(handle->cluster);
    const auto* found = description ? FindNode(*description, handle->name) : nullptr;
    if (found == nullptr) {
        ::SetLastError(description ? ERROR_CLUSTER_NODE_NOT_FOUND : RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    std::vector<std::wstring> names;
    // Lists the interfaces of this node alone, while opening one by name searches the whole
    // cluster.
    if ((type & CLUSTER_NODE_ENUM_NETINTERFACES) != 0)
        for (const auto& netInterface : found->interfaces)
            names.push_back(netInterface.name);
    return OpenEnum<HNODEENUM>(std::move(names), type);
}

DWORD WINAPI ClusterNodeGetEnumCount(HNODEENUM enumeration)
{
    return EnumCount(enumeration);
}

DWORD WINAPI ClusterNodeEnum(HNODEENUM enumeration, DWORD index, LPDWORD type, LPWSTR name, LPDWORD nameCount)
{
    return EnumItem(enumeration, index, type, name, nameCount, "ClusterNodeEnum");
}

DWORD WINAPI ClusterNodeCloseEnum(HNODEENUM enumeration)
{
    return CloseEnum(enumeration);
}

// With equal interface names on two nodes the first node in the description wins, here and in the
// control call.
HNETINTERFACE WINAPI OpenClusterNetInterface(HCLUSTER cluster, LPCWSTR interfaceName)
{
    return OpenObject<HNETINTERFACE>(cluster, interfaceName, "OpenClusterNetInterface",
                                     ERROR_CLUSTER_NETINTERFACE_NOT_FOUND,
                                     [](const winsim::ClusterDescription& c, const std::wstring& n) {
                                         return FindInterface(c, n) != nullptr;
                                     });
}

BOOL WINAPI CloseClusterNetInterface(HNETINTERFACE netInterface)
{
    return CloseObject(netInterface);
}

DWORD WINAPI ClusterNetInterfaceControl(HNETINTERFACE netInterface, HNODE, DWORD controlCode, LPVOID, DWORD,
                                        LPVOID output, DWORD outputSize, LPDWORD bytesReturned)
{
    if (netInterface == nullptr)
        return ERROR_INVALID_HANDLE;
    if (const DWORD code = Failure("ClusterNetInterfaceControl"))
        return code;
    const auto* handle = reinterpret_cast<ObjectHandle*>(netInterface);
    const auto description = Describe(handle->cluster);
    if (!description)
        return RPC_S_SERVER_UNAVAILABLE;
    // Walks the nodes itself instead of calling FindInterface, because the property list must also
    // name the node that has the interface.
    for (const auto& node : description->nodes) {
        for (const auto& candidate : node.interfaces) {
            if (!SameName(candidate.name, handle->name))
                continue;
            // Judged only once the interface is found, so a vanished interface is reported before
            // an unsupported code.
            if (controlCode != CLUSCTL_NETINTERFACE_GET_RO_COMMON_PROPERTIES)
                return ERROR_INVALID_FUNCTION;
            return CopyBytes(InterfaceProperties(candidate, node.name), output, outputSize, bytesReturned);
        }
    }
    return ERROR_CLUSTER_NETINTERFACE_NOT_FOUND;
}

// Gives the caller a separate copy to free with LocalFree. When the search fails, *foundString is
// not written.
DWORD WINAPI ResUtilFindSzProperty(const void* propertyList, DWORD propertyListSize, LPCWSTR propertyName,
                                   LPWSTR* foundString)
{
    if (foundString == nullptr)
        return ERROR_INVALID_PARAMETER;
    Entry value;
    if (const DWORD code = FindProperty(propertyList, propertyListSize, propertyName, value))
        return code;
    // The low 16 bits carry the data format and the high 16 the kind of value. Comparing the low
    // half accepts a string of any kind and refuses numbers and multi-strings.
    if ((value.syntax & 0xFFFF) != (CLUSPROP_SYNTAX_LIST_VALUE_SZ & 0xFFFF))
        return ERROR_INVALID_DATA;
    const auto* text = reinterpret_cast<const wchar_t*>(value.data);
    // Stops at the terminator or at the end of the entry, whichever is first; LocalCopy then adds
    // a terminator.
    const size_t length = ::wcsnlen(text, value.size / sizeof(wchar_t));
    *foundString = LocalCopy(value.data, length * sizeof(wchar_t));
    return *foundString != nullptr ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

// Copies the whole block with its inner nulls, so the size has to be returned as well; a plain
// string length would end at the first item.
DWORD WINAPI ResUtilFindMultiSzProperty(const void* propertyList, DWORD propertyListSize, LPCWSTR propertyName,
                                        LPWSTR* foundString, LPDWORD foundSize)
{
    if (foundString == nullptr || foundSize == nullptr)
        return ERROR_INVALID_PARAMETER;
    Entry value;
    if (const DWORD code = FindProperty(propertyList, propertyListSize, propertyName, value))
        return code;
    if ((value.syntax & 0xFFFF) != (CLUSPROP_SYNTAX_LIST_VALUE_MULTI_SZ & 0xFFFF))
        return ERROR_INVALID_DATA;
    // Rounds down to whole characters, dropping a stray partial one. The size handed back is in
    // bytes and leaves out the extra terminator that LocalCopy adds.
    const DWORD bytes = value.size / sizeof(wchar_t) * sizeof(wchar_t);
    *foundString = LocalCopy(value.data, bytes);
    // On this path *foundSize keeps the caller's value, as it is written only after a successful
    // copy.
    if (*foundString == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    *foundSize = bytes;
    return ERROR_SUCCESS;
}
