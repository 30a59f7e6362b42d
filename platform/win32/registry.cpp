// The Win32 registry calls over the hive files of the simulated machine.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "win32/registry_hive.h"
#include "win32/registry_security.h"
#include "win32/security_model.h"
#include "win32/text.h"
#include "win32/thread_state.h"
#include "winsim/machine_registry.h"
#include "winsim/machine_security.h"

using winsim::reg::Fold;
using winsim::reg::Hive;
using winsim::reg::HiveId;
using winsim::reg::Key;
using winsim::reg::kKeyMapping;
using winsim::reg::SameName;
using winsim::reg::Value;
using winsim::sec::SecurityDescriptor;
using winsim::TokenIdentity;

namespace {

using Path = std::vector<std::wstring>;

constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;
// These bits travel in the access mask but choose a view and are no rights, so they are stripped
// before every access check.
constexpr REGSAM kViewBits = KEY_WOW64_32KEY | KEY_WOW64_64KEY;

// What a key handle stands for: a path in a hive as the caller named it
// (before redirection) and the view it was opened in.
struct KeyRef {
    HiveId hive = HiveId::Machine;
    // Kept unredirected because redirection depends on the whole path. In the 32-bit view SOFTWARE
    // is stored at SOFTWARE\WOW6432Node, yet its subkey Microsoft\RPC is shared and stored at
    // SOFTWARE\Microsoft\RPC, which could not be found by appending to the redirected parent.
    Path logical;
    bool view32 = false;
    bool viewChosen = false;
    bool predefined = false;
    // Rights fixed when the handle was made; a later change of the key's DACL does not alter them.
    // Predefined keys leave this at 0 and have their rights worked out by Granted on each call.
    ACCESS_MASK granted = 0;
};

// Handle values are 0x10000, 0x10004, 0x10008 and so on. A closed value is not given out again, so
// a stale handle fails as invalid instead of reaching another key.
struct HandleTable {
    std::map<uintptr_t, KeyRef> open;
    uintptr_t next = 0x10000;
};

HandleTable& Handles()
{
    // Allocated once and never deleted, so the table stays usable for registry calls made while
    // static objects are being destroyed.
    static HandleTable* table = new HandleTable;
    return *table;
}

// Both the sign-extended form of the headers and the plain 32-bit value.
std::optional<DWORD> PredefinedCode(HKEY key)
{
    const auto value = reinterpret_cast<uintptr_t>(key);
    const auto low = static_cast<DWORD>(value & 0xFFFFFFFFu);
    // Shifts twice by 16 because one shift by 32 is undefined where uintptr_t has 32 bits. For
    // 0xFFFFFFFF80000002 the low part is 0x80000002 and the high part 0xFFFFFFFF, which is
    // accepted; a high part of 0 is accepted too, anything else is an ordinary handle value.
    const uintptr_t high = value >> 16 >> 16;
    if ((low & 0xFFFFFFF0u) != 0x80000000u || (high != 0 && high != (UINTPTR_MAX >> 16 >> 16)))
        return std::nullopt;
    return low;
}

// The keys that Windows 7 and later share between the 32-bit and 64-bit
// views of HKLM\SOFTWARE (paths below SOFTWARE).
const wchar_t* const kSharedKeys[] = {
    L"Clients",
    L"Microsoft\\COM3",
    L"Microsoft\\Cryptography\\Calais\\Current",
    L"Microsoft\\Cryptography\\Calais\\Readers",
    L"Microsoft\\Cryptography\\Services",
    L"Microsoft\\CTF\\SystemShared",
    L"Microsoft\\CTF\\TIP",
    L"Microsoft\\DFS",
    L"Microsoft\\Driver Signing",
    L"Microsoft\\EnterpriseCertificates",
    L"Microsoft\\EventSystem",
    L"Microsoft\\MSMQ",
    L"Microsoft\\Non-Driver Signing",
    L"Microsoft\\Notepad\\DefaultFonts",
    L"Microsoft\\OLE",
    L"Microsoft\\RAS",
    L"Microsoft\\RPC",
    L"Microsoft\\SOFTWARE\\Microsoft\\Shared Tools\\MSInfo",
    L"Microsoft\\SystemCertificates",
    L"Microsoft\\TermServLicensing",
    L"Microsoft\\Transaction Server",
    L"Microsoft\\Windows\\CurrentVersion\\App Paths",
    L"Microsoft\\Windows\\CurrentVersion\\Control Panel\\Cursors\\Schemes",
    L"Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers",
    L"Microsoft\\Windows\\CurrentVersion\\Explorer\\DriveIcons",
    L"Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap",
    L"Microsoft\\Windows\\CurrentVersion\\Group Policy",
    L"Microsoft\\Windows\\CurrentVersion\\Policies",
    L"Microsoft\\Windows\\CurrentVersion\\PreviewHandlers",
    L"Microsoft\\Windows\\CurrentVersion\\Setup",
    L"Microsoft\\Windows\\CurrentVersion\\Telephony",
    L"Microsoft\\Windows NT\\CurrentVersion\\Console",
    L"Microsoft\\Windows NT\\CurrentVersion\\FontDpi",
    L"Microsoft\\Windows NT\\CurrentVersion\\FontLink",
    L"Microsoft\\Windows NT\\CurrentVersion\\FontMapper",
    L"Microsoft\\Windows NT\\CurrentVersion\\Fonts",
    L"Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes",
    L"Microsoft\\Windows NT\\CurrentVersion\\Gre_Initialize",
    L"Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options",
    L"Microsoft\\Windows NT\\CurrentVersion\\LanguagePack",
    L"Microsoft\\Windows NT\\CurrentVersion\\NetworkCards",
    L"Microsoft\\Windows NT\\CurrentVersion\\Perflib",
    L"Microsoft\\Windows NT\\CurrentVersion\\Ports",
    L"Microsoft\\Windows NT\\CurrentVersion\\Print",
    L"Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
    L"Microsoft\\Windows NT\\CurrentVersion\\Time Zones",
    L"Policies",
    L"RegisteredApplications",
};

// COM registration keys of Software\Classes that have a 32-bit copy.
const wchar_t* const kRedirectedClasses[] = {L"CLSID", L"DirectShow", L"Interface", L"Media Type",
                                             L"MediaFoundation"};

constexpr const wchar_t* kWow64Node = L"WOW6432Node";

// Empty components are dropped, so doubled and trailing backslashes do no harm: "A\\B\" gives A
// and B, and an empty path gives no components.
Path SplitComponents(std::wstring_view path)
{
    Path parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find(L'\\', start);
        const size_t end = slash == std::wstring_view::npos ? path.size() : slash;
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        if (slash == std::wstring_view::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

// Compares whole components from index `from`, using SameName. The caller must ensure that `from`
// is not beyond the path's end, since the unsigned subtraction would wrap around.
bool StartsWith(const Path& path, size_t from, const Path& prefix)
{
    if (path.size() - from < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (!SameName(path[from + i], prefix[i]))
            return false;
    return true;
}

bool IsRedirectedClass(const std::wstring& name)
{
    return std::any_of(std::begin(kRedirectedClasses), std::end(kRedirectedClasses),
                       [&](const wchar_t* entry) { return SameName(name, entry); });
}

// Software\Classes\<name>: only the COM class keys have a 32-bit copy.
Path RedirectClasses(Path path, size_t at)
{
    // With `at` 2, SOFTWARE\Classes\CLSID\X becomes SOFTWARE\Classes\WOW6432Node\CLSID\X, while
    // SOFTWARE\Classes\.txt is returned unchanged and so is common to both views.
    if (path.size() > at && IsRedirectedClass(path[at]))
        path.insert(path.begin() + static_cast<ptrdiff_t>(at), kWow64Node);
    return path;
}

// HKLM\SOFTWARE\... in the 32-bit view; `at` is the index after SOFTWARE.
Path RedirectSoftware(Path path, size_t at)
{
    // The list is split into components once, on the first call, and reused afterwards.
    static const std::vector<Path> shared = [] {
        std::vector<Path> list;
        for (const wchar_t* entry : kSharedKeys)
            list.push_back(SplitComponents(entry));
        return list;
    }();
    if (path.size() > at) {
        // The caller named the 32-bit branch itself; inserting the node again would double it.
        if (SameName(path[at], kWow64Node))
            return path;
        if (SameName(path[at], L"Classes"))
            return RedirectClasses(std::move(path), at + 1);
        // A shared key takes everything below it along, so SOFTWARE\Microsoft\RPC\X stays where it
        // is. SOFTWARE\Microsoft alone is shorter than each shared entry beginning with it and is
        // redirected.
        for (const auto& prefix : shared)
            if (StartsWith(path, at, prefix))
                return path;
    }
    // SOFTWARE\Foo becomes SOFTWARE\WOW6432Node\Foo. SOFTWARE on its own also comes here, with
    // `at` equal to the path's size, and gets the node appended.
    path.insert(path.begin() + static_cast<ptrdiff_t>(at), kWow64Node);
    return path;
}

// Where the key named by `ref` is stored.
Path Physical(const KeyRef& ref)
{
    // The 64-bit view, and the single view of 32-bit Windows, store keys under the names the
    // caller used.
    if (!ref.view32)
        return ref.logical;
    const Path& path = ref.logical;
    if (ref.hive == HiveId::Machine) {
        if (!path.empty() && SameName(path[0], L"SOFTWARE"))
            return RedirectSoftware(path, 1);
        return path;
    }
    // HKEY_USERS\<user>\Software\Classes
    if (path.size() > 2 && SameName(path[1], L"Software") && SameName(path[2], L"Classes"))
        return RedirectClasses(path, 3);
    return path;
}

// An empty path gives the root itself. The pointer belongs to the tree it was found in, so callers
// use it only under the registry lock and look the key up afresh on each call.
Key* Locate(Key& root, const Path& path)
{
    Key* key = &root;
    for (const auto& part : path) {
        key = key->Find(part);
        if (key == nullptr)
            return nullptr;
    }
    return key;
}

// A subkey argument as path components. Windows refuses a leading backslash.
LSTATUS SplitSubKey(LPCWSTR subKey, Path& parts)
{
    parts.clear();
    // A null subkey is the same as an empty one: no components, meaning the key of the handle
    // itself.
    if (subKey == nullptr)
        return ERROR_SUCCESS;
    if (subKey[0] == L'\\')
        return ERROR_BAD_PATHNAME;
    parts = SplitComponents(subKey);
    return ERROR_SUCCESS;
}

// Names the hive file can carry.
bool StorableName(std::wstring_view name)
{
    return std::none_of(name.begin(), name.end(), [](wchar_t c) {
        // The cast to unsigned makes a negative wchar_t a large number, so it is refused along
        // with other values above the Unicode range.
        return c == L'\r' || c == L'\n' || static_cast<uint32_t>(c) > 0x10FFFF;
    });
}

ACCESS_MASK Granted(const KeyRef& ref, const Key& key, const TokenIdentity& identity)
{
    // An opened handle brings the rights it was given; its key and identity are not consulted.
    if (!ref.predefined)
        return ref.granted;
    // A predefined key is opened for the process with the most it may have.
    ACCESS_MASK granted = 0;
    // A refused check counts as no rights at all, so a call that needs any right then fails with
    // access denied.
    if (winsim::sec::AccessCheck(*key.security, identity, MAXIMUM_ALLOWED, kKeyMapping, granted) != ERROR_SUCCESS)
        return 0;
    return granted;
}

bool ProcessDefaultView32()
{
    return winsim::ProcessIsWow64();
}

// --- handles (all under RegistryLock) ---

class RegistryScope {
public:
    RegistryScope() : lock_(winsim::reg::RegistryLock()) {}

private:
    // Member order matters: noSuspend_ is constructed before the lock is taken and destroyed after
    // it is released, so it covers the whole time the lock is held. The mutex is not recursive, so
    // code running inside a scope must not open another one or call a public registry function.
    winsim::NoSuspendScope noSuspend_;
    std::lock_guard<std::mutex> lock_;
};

LSTATUS EnsureProfile(const std::wstring& userSid);

// Builds the reference without touching a hive. PredefinedCode accepts sixteen codes but only the
// five cases below have a place in the hives; the rest give nullopt, which Resolve reports as an
// invalid handle.
std::optional<KeyRef> Predefined(HKEY key, const std::wstring& processUser)
{
    const auto code = PredefinedCode(key);
    if (!code)
        return std::nullopt;
    KeyRef ref;
    ref.predefined = true;
    ref.view32 = ProcessDefaultView32();
    switch (*code) {
    case 0x80000000u:
        ref.logical = {L"SOFTWARE", L"Classes"};
        break;
    case 0x80000001u:
        ref.hive = HiveId::Users;
        ref.logical = {processUser};
        break;
    case 0x80000002u:
        break;
    case 0x80000003u:
        ref.hive = HiveId::Users;
        break;
    case 0x80000005u:
        ref.logical = {L"SYSTEM", L"CurrentControlSet", L"Hardware Profiles", L"Current"};
        break;
    default:
        return std::nullopt;
    }
    return ref;
}

// The handle's reference; for HKEY_CURRENT_USER the user's key is made
// (loaded) when missing. Called under RegistryLock.
LSTATUS Resolve(HKEY key, KeyRef& ref)
{
    const auto code = PredefinedCode(key);
    if (code) {
        // The current user's key follows the process identity, although access to it is checked
        // against the caller's identity. `ref` is assigned only on success.
        const std::wstring user = winsim::ProcessIdentity().user;
        auto predefined = Predefined(key, user);
        if (!predefined)
            return ERROR_INVALID_HANDLE;
        // Profile creation is tied to this one root; opening HKEY_USERS does not create the user's
        // key.
        if (*code == 0x80000001u)
            if (const LSTATUS loaded = EnsureProfile(user); loaded != ERROR_SUCCESS)
                return loaded;
        ref = std::move(*predefined);
        return ERROR_SUCCESS;
    }
    auto& open = Handles().open;
    auto found = open.find(reinterpret_cast<uintptr_t>(key));
    if (found == open.end())
        return ERROR_INVALID_HANDLE;
    // Copied, so the caller can extend the path without changing the table's entry.
    ref = found->second;
    return ERROR_SUCCESS;
}

HKEY NewHandle(const KeyRef& ref)
{
    HandleTable& table = Handles();
    const uintptr_t value = table.next;
    table.next += 4;
    table.open.emplace(value, ref);
    return reinterpret_cast<HKEY>(value);
}

// An opened handle had a key when it was made, so a missing key means it was deleted since. A
// predefined key may never have existed in the hive.
LSTATUS MissingKey(const KeyRef& ref)
{
    return ref.predefined ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
}

// The user's key below HKEY_USERS, made like Windows loads a profile: owned
// by the user, full control for the user, SYSTEM and Administrators.
LSTATUS EnsureProfile(const std::wstring& userSid)
{
    Hive& hive = winsim::reg::GetHive(HiveId::Users);
    if (const LSTATUS refreshed = hive.Refresh(); refreshed != ERROR_SUCCESS)
        return refreshed;
    if (hive.Root().Find(userSid) != nullptr)
        return ERROR_SUCCESS;
    return hive.Modify([&](Key& root, bool& changed) -> DWORD {
        // Looks again in the tree that Modify passes in, so a profile already there is neither
        // replaced nor marked as a change.
        if (root.Find(userSid) != nullptr)
            return ERROR_SUCCESS;
        // The P makes the DACL protected, so Propagate will not replace its entries from above. CI
        // lets each entry pass down to subkeys, from which Software and Classes get their
        // security; the last entry gives restricted code read access.
        auto sd = winsim::sec::ParseSddl(L"O:" + userSid + L"G:SYD:P(A;CI;KA;;;" + userSid +
                                         L")(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;RC)");
        if (!sd)
            return ERROR_INVALID_PARAMETER;
        Key& profile = root.Add(userSid, std::make_shared<const SecurityDescriptor>(std::move(*sd)));
        // Built top down, because each child's security is derived from the parent that was just
        // added.
        Key& software = profile.Add(L"Software", profile.ImplicitChildSecurity());
        software.Add(L"Classes", software.ImplicitChildSecurity());
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS ChooseView(REGSAM desired, const KeyRef& base, KeyRef& ref)
{
    const REGSAM view = desired & kViewBits;
    // The two view flags exclude each other; asking for both is an error even on 32-bit Windows.
    if (view == kViewBits)
        return ERROR_INVALID_PARAMETER;
    // Without a view flag a subkey stays in the view of the handle it is opened from. A flag
    // overrides that: KEY_WOW64_64KEY on a 32-bit handle leads to the 64-bit view, which works
    // because the path is stored unredirected.
    ref.view32 = base.view32;
    ref.viewChosen = base.viewChosen;
    if (view != 0) {
        // 32-bit Windows has one registry view and ignores the view flags.
        ref.view32 = view == KEY_WOW64_32KEY && !winsim::WindowsIs32Bit();
        ref.viewChosen = true;
    } else if (base.predefined) {
        ref.view32 = ProcessDefaultView32();
    }
    return ERROR_SUCCESS;
}

// Runs `body` on the handle's key in the current tree after checking that the
// handle was opened with `needed`.
template <class Body>
LSTATUS ReadKey(HKEY hkey, ACCESS_MASK needed, Body body)
{
    // The lock is held until `body` returns, so `body` may use the key's pointers and references
    // freely but must not keep them.
    RegistryScope scope;
    KeyRef ref;
    if (const LSTATUS resolved = Resolve(hkey, ref); resolved != ERROR_SUCCESS)
        return resolved;
    Hive& hive = winsim::reg::GetHive(ref.hive);
    if (const LSTATUS refreshed = hive.Refresh(); refreshed != ERROR_SUCCESS)
        return refreshed;
    // The key is found by path on every call, so a handle whose key was deleted and created again
    // refers to the new key.
    Key* key = Locate(hive.Root(), Physical(ref));
    if (key == nullptr)
        return MissingKey(ref);
    // Only a predefined key needs the caller for its rights; an opened handle carries them.
    const TokenIdentity identity = ref.predefined ? winsim::CallerIdentity() : TokenIdentity{};
    // Nonzero when at least one needed bit was not granted. With `needed` 0 the test passes
    // whatever the handle may do.
    if ((needed & ~Granted(ref, *key, identity)) != 0)
        return ERROR_ACCESS_DENIED;
    return body(*key, hive);
}

// As ReadKey, for a change that is written back to the hive when `body`
// sets `changed`.
template <class Body>
LSTATUS ChangeKey(HKEY hkey, ACCESS_MASK needed, Body body)
{
    const TokenIdentity identity = winsim::CallerIdentity();
    RegistryScope scope;
    KeyRef ref;
    if (const LSTATUS resolved = Resolve(hkey, ref); resolved != ERROR_SUCCESS)
        return resolved;
    Hive& hive = winsim::reg::GetHive(ref.hive);
    // Lookup and access check run inside Modify, on the same tree that `body` changes, so both
    // hold for what is written back.
    return hive.Modify([&](Key& root, bool& changed) -> DWORD {
        const Path physical = Physical(ref);
        Key* key = Locate(root, physical);
        if (key == nullptr)
            return MissingKey(ref);
        if ((needed & ~Granted(ref, *key, identity)) != 0)
            return ERROR_ACCESS_DENIED;
        // Null for the hive's root, which has no parent. WriteKeySecurity uses the parent to
        // rebuild inherited entries.
        Key* parent = physical.empty() ? nullptr : Locate(root, Path(physical.begin(), physical.end() - 1));
        return body(*key, parent, identity, changed);
    });
}

// The target must have room for name.size() + 1 characters; the callers check this first.
void CopyName(const std::wstring& name, LPWSTR target)
{
    std::copy(name.begin(), name.end(), target);
    target[name.size()] = L'\0';
}

// --- security changes ---

bool OwnerAllowed(const TokenIdentity& identity, const winsim::sec::Sid& owner)
{
    // The privilege lets the caller name any owner. Without it the owner must be the caller's user
    // or default owner, or the Administrators group if the caller holds it.
    if (winsim::sec::PrivilegeEnabled(identity, L"SeRestorePrivilege"))
        return true;
    auto user = winsim::sec::ParseSidText(identity.user);
    auto defaultOwner = winsim::sec::ParseSidText(identity.defaultOwner);
    if ((user && *user == owner) || (defaultOwner && *defaultOwner == owner))
        return true;
    return owner == winsim::sec::AdministratorsSid() && winsim::sec::HoldsSid(identity, owner);
}

// Drops the entries marked as inherited, so they can be computed afresh from the parent without
// piling up. A descriptor without a present DACL gives an empty list.
std::vector<winsim::sec::Ace> ExplicitAces(const SecurityDescriptor& sd)
{
    std::vector<winsim::sec::Ace> aces;
    if (sd.daclState == winsim::sec::DaclState::Present)
        for (const auto& ace : sd.dacl.aces)
            if ((ace.flags & INHERITED_ACE) == 0)
                aces.push_back(ace);
    return aces;
}

// The children's inherited entries follow their parent's DACL, down to the
// keys whose DACL is protected.
void Propagate(Key& parent)
{
    for (auto& [folded, child] : parent.subkeys) {
        // Skipping here also leaves out everything below the protected key, since its children
        // inherit from it and not from `parent`.
        if (child->security->DaclProtected())
            continue;
        // Descriptors are const and held by shared pointer, so the change is made on a copy that
        // then replaces the child's own.
        SecurityDescriptor sd = *child->security;
        sd.dacl.aces = ExplicitAces(sd);
        if (parent.security->daclState == winsim::sec::DaclState::Present) {
            const auto inherited = winsim::sec::InheritedAces(
                parent.security->dacl, sd.owner.value_or(winsim::sec::AdministratorsSid()),
                sd.group.value_or(winsim::sec::LocalSystemSid()), kKeyMapping);
            // Explicit entries come first and inherited ones after them, the usual order of a
            // Windows DACL, where the first entry that decides a right wins.
            sd.dacl.aces.insert(sd.dacl.aces.end(), inherited.begin(), inherited.end());
        }
        sd.daclState = winsim::sec::DaclState::Present;
        sd.control = static_cast<SECURITY_DESCRIPTOR_CONTROL>((sd.control & ~SE_DACL_PROTECTED) |
                                                              SE_DACL_AUTO_INHERITED);
        child->SetSecurity(std::make_shared<const SecurityDescriptor>(std::move(sd)));
        // Goes down only after the child has its new descriptor, because the grandchildren inherit
        // from that one.
        Propagate(*child);
    }
}

// Hands data out by the usual rule: without a buffer only the size, a short
// buffer gives ERROR_MORE_DATA and the size.
LSTATUS Deliver(const BYTE* source, size_t size, LPBYTE data, LPDWORD dataSize)
{
    // Nothing to report into. The callers have already refused a data buffer that comes without a
    // size.
    if (dataSize == nullptr)
        return ERROR_SUCCESS;
    if (data != nullptr) {
        // With 10 bytes stored and room for 4, the caller gets ERROR_MORE_DATA and the size 10,
        // and its buffer is left untouched.
        if (size > *dataSize) {
            *dataSize = static_cast<DWORD>(size);
            return ERROR_MORE_DATA;
        }
        // An empty value's data pointer may be null, which memcpy must not be given even for zero
        // bytes.
        if (size != 0)
            std::memcpy(data, source, size);
    }
    *dataSize = static_cast<DWORD>(size);
    return ERROR_SUCCESS;
}

}  // namespace

// --- machine profile and test controls ---

bool winsim::ProcessIsWow64()
{
    // 32-bit Windows has no WOW64, whatever the process setting says. On 64-bit Windows a process
    // counts as 32-bit unless the variable is exactly "64", so unset means 32-bit.
    if (WindowsIs32Bit())
        return false;
    const char* bits = std::getenv("WINSIM_PROCESS_BITS");
    return bits == nullptr || std::strcmp(bits, "64") != 0;
}

bool winsim::WindowsIs32Bit()
{
    // Read anew on each call. Only "32" selects 32-bit Windows; an unset variable means 64-bit.
    const char* bits = std::getenv("WINSIM_WINDOWS_BITS");
    return bits != nullptr && std::strcmp(bits, "32") == 0;
}

void winsim::SetWindowsBits(int bits)
{
    // Refuses other numbers with an exception, before the environment is touched. Handles already
    // open keep the view they were opened in.
    if (bits != 32 && bits != 64)
        throw std::invalid_argument("Windows bits must be 32 or 64");
    ::setenv("WINSIM_WINDOWS_BITS", bits == 64 ? "64" : "32", 1);
}

void winsim::SetProcessBits(int bits)
{
    if (bits != 32 && bits != 64)
        throw std::invalid_argument("process bits must be 32 or 64");
    ::setenv("WINSIM_PROCESS_BITS", bits == 64 ? "64" : "32", 1);
}

std::string winsim::RegistryHivePath(HKEY root)
{
    const auto code = PredefinedCode(root);
    // Lets through the same five codes that Predefined maps to a hive. The current user's key lies
    // in the users hive, the classes and current configuration keys in the machine hive.
    if (!code || *code == 0x80000004u || *code > 0x80000005u)
        throw std::invalid_argument("not a predefined registry key");
    const bool users = *code == 0x80000001u || *code == 0x80000003u;
    return reg::HivePath(users ? HiveId::Users : HiveId::Machine);
}

void winsim::ImportRegistry(std::string_view text)
{
    std::string error;
    auto blocks = reg::ParseRegText(reg::DecodeRegFile(text), error);
    if (!blocks)
        throw std::invalid_argument("registry text: " + error);
    const std::wstring user = ProcessIdentity().user;
    // Ties the long and the short name of a root key to its hive and to the path that leads to it
    // inside that hive.
    struct Root {
        const wchar_t* names[2];
        HiveId hive;
        std::wstring prefix;
    };
    const Root roots[] = {
        {{L"HKEY_LOCAL_MACHINE", L"HKLM"}, HiveId::Machine, L""},
        {{L"HKEY_USERS", L"HKU"}, HiveId::Users, L""},
        {{L"HKEY_CURRENT_USER", L"HKCU"}, HiveId::Users, user},
        {{L"HKEY_CLASSES_ROOT", L"HKCR"}, HiveId::Machine, L"SOFTWARE\\Classes"},
        {{L"HKEY_CURRENT_CONFIG", L"HKCC"}, HiveId::Machine, L"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current"},
    };
    // Blocks are sorted by hive, so that each hive is changed by a single Modify call. All root
    // names are checked in this pass, and an unknown one throws before either hive is touched.
    std::map<HiveId, std::vector<reg::KeyBlock>> perHive;
    for (auto& block : *blocks) {
        const Path parts = SplitComponents(block.path);
        const Root* root = nullptr;
        for (const auto& candidate : roots)
            if (!parts.empty() && (SameName(parts[0], candidate.names[0]) || SameName(parts[0], candidate.names[1])))
                root = &candidate;
        if (root == nullptr)
            throw std::invalid_argument("registry text: unknown root key in " + WideToUtf8(block.path));
        // Rewrites the path to start at the hive's own root: HKCU\Software\Foo becomes
        // HKEY_USERS\<user>\Software\Foo, and HKCR\.txt becomes
        // HKEY_LOCAL_MACHINE\SOFTWARE\Classes\.txt. Physical is not applied, so text meant for the
        // 32-bit view has to name WOW6432Node itself.
        std::wstring path = root->hive == HiveId::Machine ? L"HKEY_LOCAL_MACHINE" : L"HKEY_USERS";
        if (!root->prefix.empty())
            path += L"\\" + root->prefix;
        for (size_t i = 1; i < parts.size(); ++i)
            path += L"\\" + parts[i];
        block.path = std::move(path);
        perHive[root->hive].push_back(std::move(block));
    }
    RegistryScope scope;
    // Done before the blocks are applied, so that the user's key gets its profile security instead
    // of being created by the import.
    if (perHive.count(HiveId::Users) != 0)
        if (EnsureProfile(user) != ERROR_SUCCESS)
            throw std::runtime_error("registry: the user's hive cannot be loaded");
    for (const auto& entry : perHive) {
        const auto& list = entry.second;  // a named reference: lambdas may capture it
        Hive& hive = reg::GetHive(entry.first);
        std::string applyError;
        const DWORD result = hive.Modify([&](Key& root, bool& changed) -> DWORD {
            changed = true;
            return reg::ApplyBlocks(root, hive.RootName(), list, applyError) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
        });
        // ApplyBlocks explains its own failures in applyError. An empty text means the failure
        // came from elsewhere in Modify.
        if (result != ERROR_SUCCESS)
            throw std::invalid_argument("registry text: " + (applyError.empty() ? std::string("hive not written")
                                                                               : applyError));
    }
}

void winsim::CrashDuringNextRegistryWrite()
{
    reg::CrashDuringNextWrite();
}

// --- security of keys ---

DWORD winsim::ReadKeySecurity(HKEY key, SECURITY_INFORMATION information, sec::SecurityDescriptor& result)
{
    const ACCESS_MASK needed = (information & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                               DACL_SECURITY_INFORMATION)) != 0
                                   ? READ_CONTROL
                                   : 0;
    return ReadKey(key, needed, [&](Key& found, Hive&) -> LSTATUS {
        // Copies the descriptor while the lock is held, so the caller's copy stays valid after
        // later changes.
        result = *found.security;
        return ERROR_SUCCESS;
    });
}

DWORD winsim::WriteKeySecurity(HKEY key, SECURITY_INFORMATION information, const sec::SecurityDescriptor& changes,
                               bool inheritance)
{
    // Each part has its own right: WRITE_DAC for the DACL, WRITE_OWNER for owner and group. Asking
    // for both kinds needs both rights.
    ACCESS_MASK needed = 0;
    if ((information & DACL_SECURITY_INFORMATION) != 0)
        needed |= WRITE_DAC;
    if ((information & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION)) != 0)
        needed |= WRITE_OWNER;
    return ChangeKey(key, needed, [&](Key& found, Key* parent, const TokenIdentity& identity, bool& changed) -> DWORD {
        // All changes go to a copy that is put in place at the end, so an error on the way leaves
        // the key's descriptor as it was.
        SecurityDescriptor sd = *found.security;
        // Owner and group are handled before the DACL because the inherited entries below are
        // computed with the new ones.
        if ((information & OWNER_SECURITY_INFORMATION) != 0) {
            if (!changes.owner || !OwnerAllowed(identity, *changes.owner))
                return ERROR_INVALID_OWNER;
            sd.owner = changes.owner;
        }
        if ((information & GROUP_SECURITY_INFORMATION) != 0) {
            if (!changes.group)
                return ERROR_INVALID_PRIMARY_GROUP;
            sd.group = changes.group;
        }
        if ((information & DACL_SECURITY_INFORMATION) != 0) {
            // Without an explicit request, protection stays as it is on the key when inheritance
            // is applied, and is otherwise taken from the given descriptor. If both request bits
            // are set, the protecting one wins.
            bool protect = inheritance ? sd.DaclProtected() : changes.DaclProtected();
            if ((information & PROTECTED_DACL_SECURITY_INFORMATION) != 0)
                protect = true;
            else if ((information & UNPROTECTED_DACL_SECURITY_INFORMATION) != 0)
                protect = false;
            sd.daclState = changes.daclState;
            // Without inheritance the DACL is stored exactly as given, inherited entries included.
            // Only the two auto-inherit bits are taken from its control word; the protected bit is
            // set from `protect` further down.
            if (!inheritance) {
                sd.dacl = changes.dacl;
                sd.control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(
                    changes.control & (SE_DACL_AUTO_INHERITED | SE_DACL_AUTO_INHERIT_REQ));
            } else if (changes.daclState == sec::DaclState::Present) {
                sd.dacl.revision = changes.dacl.revision;
                // Inherited entries supplied by the caller are discarded and computed again from
                // the real parent. A protected key, or one without a parent, keeps just the
                // explicit ones.
                sd.dacl.aces = ExplicitAces(changes);
                if (!protect && parent != nullptr && parent->security->daclState == sec::DaclState::Present) {
                    const auto inherited = sec::InheritedAces(
                        parent->security->dacl, sd.owner.value_or(sec::AdministratorsSid()),
                        sd.group.value_or(sec::LocalSystemSid()), kKeyMapping);
                    sd.dacl.aces.insert(sd.dacl.aces.end(), inherited.begin(), inherited.end());
                }
                sd.control = protect ? 0 : SE_DACL_AUTO_INHERITED;
            }
            if (protect)
                sd.control |= SE_DACL_PROTECTED;
        }
        found.SetSecurity(std::make_shared<const SecurityDescriptor>(std::move(sd)));
        // Runs after SetSecurity because the children inherit from the key's new descriptor.
        // RegSetKeySecurity passes `inheritance` as false, so its changes stop at this key.
        if (inheritance && (information & DACL_SECURITY_INFORMATION) != 0)
            Propagate(found);
        changed = true;
        return ERROR_SUCCESS;
    });
}

// --- the registry calls ---

LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result)
{
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if ((options & ~static_cast<DWORD>(REG_OPTION_OPEN_LINK)) != 0)
        return ERROR_INVALID_PARAMETER;
    Path parts;
    if (const LSTATUS split = SplitSubKey(subKey, parts); split != ERROR_SUCCESS)
        return split;
    const TokenIdentity identity = winsim::CallerIdentity();
    RegistryScope scope;
    KeyRef base;
    if (const LSTATUS resolved = Resolve(key, base); resolved != ERROR_SUCCESS)
        return resolved;
    KeyRef ref = base;
    // From here on the reference is an ordinary one with fixed rights, even when the subkey is
    // empty and it names the same place as the predefined key.
    ref.predefined = false;
    ref.logical.insert(ref.logical.end(), parts.begin(), parts.end());
    if (const LSTATUS view = ChooseView(desired, base, ref); view != ERROR_SUCCESS)
        return view;
    Hive& hive = winsim::reg::GetHive(ref.hive);
    if (const LSTATUS refreshed = hive.Refresh(); refreshed != ERROR_SUCCESS)
        return refreshed;
    Key* found = Locate(hive.Root(), Physical(ref));
    // Tells a missing subkey from a missing starting point: if the opened handle's own key is
    // gone, the answer is ERROR_KEY_DELETED.
    if (found == nullptr)
        return Locate(hive.Root(), Physical(base)) == nullptr ? MissingKey(base) : ERROR_FILE_NOT_FOUND;
    const DWORD checked = winsim::sec::AccessCheck(*found->security, identity, desired & ~kViewBits, kKeyMapping,
                                                   ref.granted);
    if (checked != ERROR_SUCCESS)
        return static_cast<LSTATUS>(checked);
    *result = NewHandle(ref);
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR, DWORD options, REGSAM desired,
                               const LPSECURITY_ATTRIBUTES securityAttributes, PHKEY result, LPDWORD disposition)
{
    if (result == nullptr || subKey == nullptr || reserved != 0)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    constexpr DWORD kKnownOptions = REG_OPTION_VOLATILE | REG_OPTION_CREATE_LINK | REG_OPTION_BACKUP_RESTORE |
                                    REG_OPTION_OPEN_LINK;
    if ((options & ~kKnownOptions) != 0)
        return ERROR_INVALID_PARAMETER;
    // Tested after the unknown options, so a link request gets its own error and not that of a bad
    // parameter.
    if ((options & REG_OPTION_CREATE_LINK) != 0)
        return ERROR_NOT_SUPPORTED;
    Path parts;
    if (const LSTATUS split = SplitSubKey(subKey, parts); split != ERROR_SUCCESS)
        return split;
    // Names are checked before the lock is taken, so a bad component late in the path cannot leave
    // the earlier ones created.
    for (const auto& part : parts)
        if (part.size() > kMaxKeyNameLength || !StorableName(part))
            return ERROR_INVALID_PARAMETER;
    // Stays empty when the caller gives no descriptor; the new key's security then comes from its
    // parent.
    std::optional<SecurityDescriptor> supplied;
    if (securityAttributes != nullptr && securityAttributes->lpSecurityDescriptor != nullptr) {
        supplied = winsim::sec::ReadSecurityDescriptor(securityAttributes->lpSecurityDescriptor);
        if (!supplied)
            return ERROR_INVALID_SECURITY_DESCR;
    }
    const TokenIdentity identity = winsim::CallerIdentity();
    RegistryScope scope;
    KeyRef base;
    if (const LSTATUS resolved = Resolve(key, base); resolved != ERROR_SUCCESS)
        return resolved;
    KeyRef ref = base;
    ref.predefined = false;
    ref.logical.insert(ref.logical.end(), parts.begin(), parts.end());
    if (const LSTATUS view = ChooseView(desired, base, ref); view != ERROR_SUCCESS)
        return view;
    bool created = false;
    Hive& hive = winsim::reg::GetHive(ref.hive);
    const DWORD outcome = hive.Modify([&](Key& root, bool& changed) -> DWORD {
        // Checked first because the loop below would otherwise bring a deleted base key back to
        // life while creating the path.
        if (Locate(root, Physical(base)) == nullptr)
            return MissingKey(base);
        const Path physical = Physical(ref);
        Key* current = &root;
        // Walks down the stored path and creates what is missing, including WOW6432Node in the
        // 32-bit view. If only SOFTWARE exists, then for SOFTWARE\A\B the turn i = 1 creates A and
        // i = 2 creates B with `last` true, since 2 + 1 equals the size of 3.
        for (size_t i = 0; i < physical.size(); ++i) {
            if (Key* child = current->Find(physical[i])) {
                current = child;
                continue;
            }
            ACCESS_MASK parentRights = 0;
            // Only keys that gain a child are checked. This may be a key created one turn earlier,
            // whose new descriptor then has to allow the caller the next step.
            if (winsim::sec::AccessCheck(*current->security, identity, KEY_CREATE_SUB_KEY, kKeyMapping,
                                         parentRights) != ERROR_SUCCESS)
                return ERROR_ACCESS_DENIED;
            const bool last = i + 1 == physical.size();
            // The caller's descriptor applies to the final key alone; those created on the way get
            // their security from their parent.
            auto sd = std::make_shared<const SecurityDescriptor>(winsim::sec::NewChildSecurity(
                *current->security, last && supplied ? &*supplied : nullptr, identity, kKeyMapping));
            current = &current->Add(physical[i], *sd == *current->ImplicitChildSecurity()
                                                     ? current->ImplicitChildSecurity()
                                                     : std::move(sd));
            changed = true;
            // A missing component means that everything below it is missing too, so after the loop
            // this is true exactly when the final key was created.
            created = last;
        }
        if (created) {
            // The creator gets what it asked for, whatever the new DACL says.
            ref.granted = winsim::sec::MapGeneric(desired & ~(kViewBits | MAXIMUM_ALLOWED), kKeyMapping);
            if ((desired & MAXIMUM_ALLOWED) != 0)
                ref.granted |= KEY_ALL_ACCESS;
            return ERROR_SUCCESS;
        }
        // The key was there already, so the caller gets only what its DACL allows. An empty subkey
        // also ends here, as an open of the base key.
        return winsim::sec::AccessCheck(*current->security, identity, desired & ~kViewBits, kKeyMapping,
                                        ref.granted);
    });
    // The handle is made only after Modify has succeeded, so a failed change leaves no entry in
    // the table.
    if (outcome != ERROR_SUCCESS)
        return static_cast<LSTATUS>(outcome);
    *result = NewHandle(ref);
    if (disposition != nullptr)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCloseKey(HKEY key)
{
    // Predefined keys have no table entry to remove, so closing one does nothing and can be
    // repeated.
    if (PredefinedCode(key))
        return ERROR_SUCCESS;
    RegistryScope scope;
    return Handles().open.erase(reinterpret_cast<uintptr_t>(key)) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD dataSize)
{
    if (reserved != nullptr || (data != nullptr && dataSize == nullptr))
        return ERROR_INVALID_PARAMETER;
    // A null name and an empty name both mean the key's default value.
    const std::wstring name = valueName == nullptr ? std::wstring() : valueName;
    return ReadKey(key, KEY_QUERY_VALUE, [&](Key& found, Hive&) -> LSTATUS {
        const Value* value = found.FindValue(name);
        if (value == nullptr)
            return ERROR_FILE_NOT_FOUND;
        // The type is reported even if the data does not fit, so one call can fetch the type and
        // the size needed.
        if (type != nullptr)
            *type = value->type;
        return Deliver(value->data.data(), value->data.size(), data, dataSize);
    });
}

LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                              DWORD dataSize)
{
    if (reserved != 0)
        return ERROR_INVALID_PARAMETER;
    if (data == nullptr && dataSize != 0)
        return ERROR_NOACCESS;
    const std::wstring name = valueName == nullptr ? std::wstring() : valueName;
    if (name.size() > kMaxValueNameLength || !StorableName(name))
        return ERROR_INVALID_PARAMETER;
    // The data is stored byte for byte: its type is not checked against it, and no terminator is
    // added to strings.
    const std::vector<BYTE> bytes(data, data + dataSize);
    return ChangeKey(key, KEY_SET_VALUE, [&](Key& found, Key*, const TokenIdentity&, bool& changed) -> DWORD {
        Value* value = found.FindValue(name);
        if (value == nullptr) {
            // New values go to the end of the list, whose order is the index order seen by
            // RegEnumValueW. Replacing a value keeps its position.
            found.values.push_back(Value{name, type, bytes});
            changed = true;
        } else if (value->type != type || value->data != bytes) {
            // Reached only if type or bytes differ; setting a value to what it already holds
            // leaves `changed` alone.
            value->type = type;
            value->data = bytes;
            changed = true;
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR valueName)
{
    const std::wstring name = valueName == nullptr ? std::wstring() : valueName;
    return ChangeKey(key, KEY_SET_VALUE, [&](Key& found, Key*, const TokenIdentity&, bool& changed) -> DWORD {
        Value* value = found.FindValue(name);
        if (value == nullptr)
            return ERROR_FILE_NOT_FOUND;
        // FindValue points into the vector, so the distance from its start is the index to erase.
        // Later values move down by one, which a caller deleting while it enumerates has to allow
        // for.
        found.values.erase(found.values.begin() + (value - found.values.data()));
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM desired, DWORD reserved)
{
    if (subKey == nullptr || reserved != 0)
        return ERROR_INVALID_PARAMETER;
    Path parts;
    if (const LSTATUS split = SplitSubKey(subKey, parts); split != ERROR_SUCCESS)
        return split;
    const TokenIdentity identity = winsim::CallerIdentity();
    RegistryScope scope;
    KeyRef base;
    if (const LSTATUS resolved = Resolve(key, base); resolved != ERROR_SUCCESS)
        return resolved;
    // The predefined keys themselves are never deleted.
    if (parts.empty() && base.predefined)
        return ERROR_ACCESS_DENIED;
    // With an empty subkey and an opened handle, the target is the handle's own key.
    KeyRef ref = base;
    ref.predefined = false;
    ref.logical.insert(ref.logical.end(), parts.begin(), parts.end());
    if (const LSTATUS view = ChooseView(desired, base, ref); view != ERROR_SUCCESS)
        return view;
    Hive& hive = winsim::reg::GetHive(ref.hive);
    return hive.Modify([&](Key& root, bool& changed) -> DWORD {
        if (Locate(root, Physical(base)) == nullptr)
            return MissingKey(base);
        const Path physical = Physical(ref);
        // An opened handle can stand for a hive's root, for example after opening
        // HKEY_LOCAL_MACHINE with no subkey. It passes the predefined test above and is stopped
        // here.
        if (physical.empty())
            return ERROR_ACCESS_DENIED;
        Key* parent = Locate(root, Path(physical.begin(), physical.end() - 1));
        Key* target = parent == nullptr ? nullptr : parent->Find(physical.back());
        if (target == nullptr)
            return ERROR_FILE_NOT_FOUND;
        ACCESS_MASK granted = 0;
        // The DELETE right is checked on the target's own descriptor; the rights of the handle
        // passed in do not matter.
        if (winsim::sec::AccessCheck(*target->security, identity, DELETE, kKeyMapping, granted) != ERROR_SUCCESS)
            return ERROR_ACCESS_DENIED;
        // Keys with subkeys are refused, so a tree has to be deleted from the bottom up.
        if (!target->subkeys.empty())
            return ERROR_ACCESS_DENIED;
        // The map is keyed by folded names, so the name must be folded before erasing. Handles
        // still open on the key stay in the table and report ERROR_KEY_DELETED when used.
        parent->subkeys.erase(Fold(physical.back()));
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey)
{
    // A mask of 0 carries no view flag, so the key is deleted in the view of the handle.
    return RegDeleteKeyExW(key, subKey, 0, 0);
}

LSTATUS WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                             LPWSTR keyClass, LPDWORD classSize, PFILETIME lastWriteTime)
{
    if (name == nullptr || nameSize == nullptr || reserved != nullptr)
        return ERROR_INVALID_PARAMETER;
    return ReadKey(key, KEY_ENUMERATE_SUB_KEYS, [&](Key& found, Hive& hive) -> LSTATUS {
        // Must come before std::next, which would otherwise step past the map's end. The index
        // follows the order of the folded names and shifts when subkeys are added or removed
        // between calls.
        if (index >= found.subkeys.size())
            return ERROR_NO_MORE_ITEMS;
        const std::wstring& child = std::next(found.subkeys.begin(), index)->second->name;
        // The size counts the terminator on the way in but not on the way out: "Run" needs room
        // for 4 and is reported as 3.
        if (child.size() + 1 > *nameSize)
            return ERROR_MORE_DATA;
        CopyName(child, name);
        *nameSize = static_cast<DWORD>(child.size());
        // Key classes are not kept, so an empty class is reported.
        if (classSize != nullptr) {
            if (keyClass != nullptr && *classSize > 0)
                keyClass[0] = L'\0';
            *classSize = 0;
        }
        if (lastWriteTime != nullptr) {
            // The time belongs to the hive as a whole, so all of its keys report the same one.
            const ULONGLONG time = hive.LastWriteTime();
            lastWriteTime->dwLowDateTime = static_cast<DWORD>(time);
            lastWriteTime->dwHighDateTime = static_cast<DWORD>(time >> 32);
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameSize, LPDWORD reserved,
                             LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    if (valueName == nullptr || valueNameSize == nullptr || reserved != nullptr ||
        (data != nullptr && dataSize == nullptr))
        return ERROR_INVALID_PARAMETER;
    return ReadKey(key, KEY_QUERY_VALUE, [&](Key& found, Hive&) -> LSTATUS {
        if (index >= found.values.size())
            return ERROR_NO_MORE_ITEMS;
        const Value& value = found.values[index];
        // The name is checked before anything is written. If it fits but the data does not, the
        // name, its length and the type are already set when Deliver returns ERROR_MORE_DATA.
        if (value.name.size() + 1 > *valueNameSize)
            return ERROR_MORE_DATA;
        CopyName(value.name, valueName);
        *valueNameSize = static_cast<DWORD>(value.name.size());
        if (type != nullptr)
            *type = value.type;
        return Deliver(value.data.data(), value.data.size(), data, dataSize);
    });
}

LSTATUS WINAPI RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                                LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                                LPDWORD maxValueNameLength, LPDWORD maxValueLength, LPDWORD securityDescriptorSize,
                                PFILETIME lastWriteTime)
{
    if (reserved != nullptr || (keyClass != nullptr && classSize == nullptr))
        return ERROR_INVALID_PARAMETER;
    return ReadKey(key, KEY_QUERY_VALUE, [&](Key& found, Hive& hive) -> LSTATUS {
        if (classSize != nullptr) {
            if (keyClass != nullptr && *classSize > 0)
                keyClass[0] = L'\0';
            *classSize = 0;
        }
        // Longest lengths are gathered in characters without the terminator, so a caller sizing a
        // name buffer from them has to add one. The data maximum is in bytes. A key without
        // entries reports 0.
        size_t longestKey = 0;
        for (const auto& [folded, child] : found.subkeys)
            longestKey = std::max(longestKey, child->name.size());
        size_t longestName = 0;
        size_t largestData = 0;
        for (const auto& value : found.values) {
            longestName = std::max(longestName, value.name.size());
            largestData = std::max(largestData, value.data.size());
        }
        if (subKeys != nullptr)
            *subKeys = static_cast<DWORD>(found.subkeys.size());
        if (maxSubKeyLength != nullptr)
            *maxSubKeyLength = static_cast<DWORD>(longestKey);
        if (maxClassLength != nullptr)
            *maxClassLength = 0;
        if (values != nullptr)
            *values = static_cast<DWORD>(found.values.size());
        if (maxValueNameLength != nullptr)
            *maxValueNameLength = static_cast<DWORD>(longestName);
        if (maxValueLength != nullptr)
            *maxValueLength = static_cast<DWORD>(largestData);
        if (securityDescriptorSize != nullptr)
            *securityDescriptorSize = static_cast<DWORD>(found.security->SelfRelative().size());
        if (lastWriteTime != nullptr) {
            const ULONGLONG time = hive.LastWriteTime();
            lastWriteTime->dwLowDateTime = static_cast<DWORD>(time);
            lastWriteTime->dwHighDateTime = static_cast<DWORD>(time >> 32);
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegSetKeySecurity(HKEY key, SECURITY_INFORMATION securityInformation,
                                 PSECURITY_DESCRIPTOR securityDescriptor)
{
    if (securityDescriptor == nullptr)
        return ERROR_INVALID_PARAMETER;
    auto sd = winsim::sec::ReadSecurityDescriptor(securityDescriptor);
    if (!sd)
        return ERROR_INVALID_SECURITY_DESCR;
    if ((securityInformation & SACL_SECURITY_INFORMATION) != 0)
        return ERROR_INVALID_PARAMETER;
    // Passes false for `inheritance`: the DACL is stored as given and the subkeys keep theirs.
    return static_cast<LSTATUS>(winsim::WriteKeySecurity(key, securityInformation, *sd, false));
}

// --- environment expansion ---

namespace {

// Copies the text and replaces each %NAME% that names a defined variable. Inserted values are not
// scanned again, so a percent sign inside one stays plain text.
std::wstring Expand(std::wstring_view source)
{
    std::wstring result;
    size_t i = 0;
    while (i < source.size()) {
        const size_t open = source.find(L'%', i);
        if (open == std::wstring_view::npos) {
            result += source.substr(i);
            break;
        }
        result += source.substr(i, open - i);
        const size_t close = source.find(L'%', open + 1);
        // A single percent sign without a partner is kept, along with everything after it.
        if (close == std::wstring_view::npos) {
            result += source.substr(open);
            break;
        }
        const std::wstring name(source.substr(open + 1, close - open - 1));
        // Called without a buffer, GetEnvironmentVariableW returns the size including the
        // terminator, or 0 for an undefined variable. The empty name in "%%" is not looked up and
        // counts as undefined.
        DWORD needed = name.empty() ? 0 : ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
        if (needed == 0) {
            // Not a defined variable: the text stays, and its closing '%' may
            // open the next reference.
            result += L'%';
            result += name;
            // Continues at the closing sign, not after it. With A undefined and B set to x,
            // "%A%B%" first gives "%A", then reads %B% from the second sign and ends as "%Ax".
            i = close;
            continue;
        }
        std::wstring value(needed, L'\0');
        const DWORD length = ::GetEnvironmentVariableW(name.c_str(), value.data(), needed);
        // On success the length leaves out the terminator and is below `needed`, so this cuts the
        // spare character off. A variable that grew between the two calls reports a larger length
        // and adds nothing.
        value.resize(length < needed ? length : 0);
        result += value;
        i = close + 1;
    }
    return result;
}

}  // namespace

DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size)
{
    if (source == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::wstring expanded = Expand(source);
    // Counts the terminator, so "%X%" with X set to "ab" returns 3. When the buffer is null or
    // smaller, nothing is written and the caller recognises this by a result above its size; 0 is
    // returned only for a null source.
    const auto needed = static_cast<DWORD>(expanded.size() + 1);
    if (destination != nullptr && size >= needed)
        CopyName(expanded, destination);
    return needed;
}
