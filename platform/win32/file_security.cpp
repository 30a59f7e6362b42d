// Security of files and folders by name: the owner, group and DACL set
// through the API are kept as SDDL in a store in the machine root, keyed by
// the host path.
#include <windows.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "win32/file_metadata.h"
#include "win32/file_paths.h"
#include "win32/security_model.h"
#include "win32/text.h"
#include "winsim/file_security.h"
#include "winsim/machine.h"
#include "winsim/machine_security.h"

namespace {

// Each line of this file holds a host path, a tab and that entry's SDDL.
constexpr const char* kStoreFile = "file-security.txt";

// Held over a whole read, change and write, because a change rewrites the full store from a fresh
// read and two overlapping writers would lose one entry. It is not recursive, so code that holds
// it must not call StoreParts, MoveKeptSecurity or ReadFileDacl.
std::mutex g_storeLock;

// Reads the file anew on each call, with no copy kept in memory. A file that cannot be opened
// gives an empty map, and if a path occurs twice the later line wins.
std::map<std::string, std::string> ReadStore()
{
    std::map<std::string, std::string> store;
    std::ifstream file(winsim::MachinePath(kStoreFile));
    std::string line;
    while (std::getline(file, line)) {
        // Splitting at the last tab lets a path contain tabs itself, as long as the SDDL has none.
        // A line without a tab is skipped, and so is gone after the next WriteStore.
        const size_t tab = line.rfind('\t');
        if (tab != std::string::npos)
            store[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return store;
}

// Hands over the complete text in one go, so the map passed in must hold all entries, not just the
// changed one.
bool WriteStore(const std::map<std::string, std::string>& store)
{
    std::string text;
    for (const auto& [name, sddl] : store)
        text += name + '\t' + sddl + '\n';
    return winsim::ReplaceMachineFile(kStoreFile, text);
}

}  // namespace

namespace {

using winsim::sec::DaclState;
using winsim::sec::SecurityDescriptor;

// These flags say how a DACL is set and name no part of their own, so the setters accept them and
// GetFileSecurityW does not.
constexpr SECURITY_INFORMATION kDaclProtection =
    PROTECTED_DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION;

// The parts kept for the file, empty parts for none. Call with g_storeLock held.
SecurityDescriptor StoredDescriptor(const std::string& hostPath)
{
    const auto store = ReadStore();
    const auto found = store.find(hostPath);
    if (found == store.end())
        return {};
    // SDDL that does not parse counts as nothing kept, so the readers fall back to their answer
    // for an untouched file.
    return winsim::sec::ParseSddl(winsim::Utf8ToWide(found->second)).value_or(SecurityDescriptor{});
}

// What a file without kept parts answers: it belongs to the default owner of
// the process's token, and its DACL is the usual one of a system drive.
SecurityDescriptor WithDefaults(SecurityDescriptor descriptor)
{
    // Each gap is filled on its own, and at read time only. The result is not written back, so an
    // entry without a kept owner answers differently once the process identity changes.
    const winsim::TokenIdentity process = winsim::ProcessIdentity();
    if (!descriptor.owner)
        descriptor.owner = winsim::sec::ParseSidText(process.defaultOwner);
    if (!descriptor.group)
        descriptor.group = winsim::sec::ParseSidText(process.primaryGroup);
    // Only Absent is filled in. A Null DACL is a setting of its own and passes through unchanged.
    if (descriptor.daclState == DaclState::Absent) {
        descriptor.daclState = DaclState::Present;
        // The flags of 0 mean that entries below inherit nothing from these ACEs. The mask for
        // Users is 0x120089 | 0x1200A0 = 0x1200A9.
        descriptor.dacl.aces = {
            {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, winsim::sec::LocalSystemSid()},
            {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, winsim::sec::AdministratorsSid()},
            {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, winsim::sec::UsersSid()},
        };
    }
    return descriptor;
}

// The host path of an existing entry; otherwise its Win32 error.
DWORD ExistingEntry(LPCWSTR windowsPath, std::string& hostPath)
{
    if (windowsPath == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (!winsim::ResolveCallPath(windowsPath, hostPath))
        return ::GetLastError();
    struct stat info {};
    // lstat does not follow a link in the last place, so a link counts as an entry even when its
    // target is gone.
    if (::lstat(hostPath.c_str(), &info) != 0)
        return winsim::PathErrorOf(errno, hostPath);
    return ERROR_SUCCESS;
}

// Replaces the chosen parts of the entry's kept descriptor with those of
// `supplied`. Returns a Win32 code.
DWORD StoreParts(const std::string& hostPath, SECURITY_INFORMATION information, const SecurityDescriptor& supplied)
{
    std::lock_guard lock(g_storeLock);
    // Taken without WithDefaults, so that only parts somebody has set reach the store and the
    // defaults stay open.
    SecurityDescriptor kept = StoredDescriptor(hostPath);
    if ((information & OWNER_SECURITY_INFORMATION) != 0)
        kept.owner = supplied.owner;
    if ((information & GROUP_SECURITY_INFORMATION) != 0)
        kept.group = supplied.group;
    if ((information & DACL_SECURITY_INFORMATION) != 0) {
        kept.daclState = supplied.daclState;
        kept.dacl = supplied.dacl;
        constexpr SECURITY_DESCRIPTOR_CONTROL kDaclBits =
            SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED | SE_DACL_AUTO_INHERIT_REQ;
        // The three DACL bits come from the supplied descriptor and the other control bits stay. A
        // kept "D:P" list replaced by one without the protected bit therefore reads back as plain
        // "D:".
        kept.control = static_cast<SECURITY_DESCRIPTOR_CONTROL>((kept.control & ~kDaclBits) |
                                                                (supplied.control & kDaclBits));
        // An explicit flag overrides the bit in the supplied descriptor. If both flags are given,
        // protection wins.
        if ((information & PROTECTED_DACL_SECURITY_INFORMATION) != 0)
            kept.control |= SE_DACL_PROTECTED;
        else if ((information & UNPROTECTED_DACL_SECURITY_INFORMATION) != 0)
            kept.control &= static_cast<SECURITY_DESCRIPTOR_CONTROL>(~SE_DACL_PROTECTED);
    }
    // The full map is needed for writing back. The lock is still held, so it matches what
    // StoredDescriptor has just read.
    auto store = ReadStore();
    // All three parts are asked for, not just those in `information`; otherwise setting a DACL
    // would drop a kept owner.
    store[hostPath] = winsim::WideToUtf8(
        kept.Sddl(OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION));
    return WriteStore(store) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// SACLs are not kept: without the privilege the request is refused as on
// Windows, with it the stand-in cannot serve it.
DWORD SaclRefusal()
{
    return winsim::sec::PrivilegeEnabled(winsim::CallerIdentity(), L"SeSecurityPrivilege") ? ERROR_NOT_SUPPORTED
                                                                                           : ERROR_PRIVILEGE_NOT_HELD;
}

}  // namespace

DWORD WINAPI SetNamedSecurityInfoW(LPWSTR objectName, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION securityInfo,
                                   PSID owner, PSID group, PACL dacl, PACL sacl)
{
    // Only the DACL of a file object can be set here, with or without a protection flag. Owner,
    // group and SACL pointers are refused even though their bits are not set.
    if (objectName == nullptr || objectType != SE_FILE_OBJECT || (securityInfo & ~(DACL_SECURITY_INFORMATION | kDaclProtection)) != 0 ||
        (securityInfo & DACL_SECURITY_INFORMATION) == 0 || owner != nullptr || group != nullptr || sacl != nullptr)
        return ERROR_INVALID_PARAMETER;
    std::string hostPath;
    struct stat info {};
    if (!winsim::ToHostPath(objectName, hostPath) || ::stat(hostPath.c_str(), &info) != 0)
        return ERROR_FILE_NOT_FOUND;
    // CheckWritable reports through the last error, while this API returns its code.
    if (!winsim::CheckWritable(hostPath))
        return ::GetLastError();
    SecurityDescriptor supplied;
    // A null pointer together with the DACL bit means a null DACL, which grants everyone full
    // access. An ACL with no entries is the opposite and grants nobody anything, so the two must
    // stay distinct.
    if (dacl == nullptr) {
        supplied.daclState = DaclState::Null;
    } else {
        const auto read = winsim::sec::ReadAcl(dacl);
        if (!read)
            return ERROR_INVALID_ACL;
        supplied.daclState = DaclState::Present;
        supplied.dacl = *read;
    }
    return StoreParts(hostPath, securityInfo, supplied);
}

BOOL WINAPI GetFileSecurityW(LPCWSTR fileName, SECURITY_INFORMATION requestedInformation,
                             PSECURITY_DESCRIPTOR securityDescriptor, DWORD length, LPDWORD lengthNeeded)
{
    constexpr SECURITY_INFORMATION kParts =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    // A null buffer is accepted only with length 0, which is how a caller asks for the size.
    if (lengthNeeded == nullptr || (securityDescriptor == nullptr && length != 0) ||
        (requestedInformation & ~(kParts | SACL_SECURITY_INFORMATION)) != 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // One SACL bit refuses the whole request, even if other parts are asked for too. This comes
    // before the path is looked at.
    if ((requestedInformation & SACL_SECURITY_INFORMATION) != 0) {
        ::SetLastError(SaclRefusal());
        return FALSE;
    }
    std::string hostPath;
    if (const DWORD error = ExistingEntry(fileName, hostPath); error != ERROR_SUCCESS) {
        ::SetLastError(error);
        return FALSE;
    }
    SecurityDescriptor kept;
    {
        // The lock covers only the store access; the defaults are added to a private copy.
        std::lock_guard lock(g_storeLock);
        kept = StoredDescriptor(hostPath);
    }
    const std::vector<BYTE> bytes = WithDefaults(kept).SelfRelative(requestedInformation & kParts);
    *lengthNeeded = static_cast<DWORD>(bytes.size());
    // The needed size is already reported at this point, so a caller can allocate it and call
    // again. Nothing is copied into a buffer that is too short.
    if (length < bytes.size()) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(securityDescriptor, bytes.data(), bytes.size());
    return TRUE;
}

// Arguments, descriptor and owner are checked before the path, so a bad descriptor for a missing
// file reports the descriptor. The store is touched only after every check has passed.
BOOL WINAPI SetFileSecurityW(LPCWSTR fileName, SECURITY_INFORMATION securityInformation,
                             PSECURITY_DESCRIPTOR securityDescriptor)
{
    constexpr SECURITY_INFORMATION kParts =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (securityDescriptor == nullptr ||
        (securityInformation & ~(kParts | SACL_SECURITY_INFORMATION | kDaclProtection)) != 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if ((securityInformation & SACL_SECURITY_INFORMATION) != 0) {
        ::SetLastError(SaclRefusal());
        return FALSE;
    }
    const auto supplied = winsim::sec::ReadSecurityDescriptor(securityDescriptor);
    if (!supplied) {
        ::SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    // A part asked for must be in the descriptor: a missing DACL would
    // otherwise open the entry to everyone, a missing owner leave none.
    if (((securityInformation & OWNER_SECURITY_INFORMATION) != 0 && !supplied->owner) ||
        ((securityInformation & GROUP_SECURITY_INFORMATION) != 0 && !supplied->group) ||
        ((securityInformation & DACL_SECURITY_INFORMATION) != 0 && supplied->daclState == DaclState::Absent)) {
        ::SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    // Only an owner the caller may be is taken, unless it may restore files.
    if ((securityInformation & OWNER_SECURITY_INFORMATION) != 0) {
        const winsim::TokenIdentity caller = winsim::CallerIdentity();
        // The owner can be dereferenced because the check above has refused a request for an owner
        // that the descriptor lacks.
        if (!winsim::sec::HoldsSid(caller, *supplied->owner) &&
            !winsim::sec::PrivilegeEnabled(caller, L"SeRestorePrivilege")) {
            ::SetLastError(ERROR_INVALID_OWNER);
            return FALSE;
        }
    }
    std::string hostPath;
    if (const DWORD error = ExistingEntry(fileName, hostPath); error != ERROR_SUCCESS) {
        ::SetLastError(error);
        return FALSE;
    }
    if (!winsim::CheckWritable(hostPath))
        return FALSE;
    if (const DWORD error = StoreParts(hostPath, securityInformation, *supplied); error != ERROR_SUCCESS) {
        ::SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

// Judges a descriptor before anything is created and changes nothing itself. Of its parts only the
// owner can be refused, and a descriptor without an owner passes.
DWORD winsim::CheckCreationSecurity(PSECURITY_DESCRIPTOR descriptor)
{
    if (descriptor == nullptr)
        return ERROR_SUCCESS;
    const auto supplied = winsim::sec::ReadSecurityDescriptor(descriptor);
    if (!supplied)
        return ERROR_INVALID_SECURITY_DESCR;
    if (supplied->owner) {
        const winsim::TokenIdentity caller = winsim::CallerIdentity();
        if (!winsim::sec::HoldsSid(caller, *supplied->owner) &&
            !winsim::sec::PrivilegeEnabled(caller, L"SeRestorePrivilege"))
            return ERROR_INVALID_OWNER;
    }
    return ERROR_SUCCESS;
}

// Stores what the descriptor brings for a new entry. The owner is not judged again here, so
// CheckCreationSecurity has to come first.
DWORD winsim::KeepCreationSecurity(const std::string& hostPath, PSECURITY_DESCRIPTOR descriptor)
{
    if (descriptor == nullptr)
        return ERROR_SUCCESS;
    const auto supplied = winsim::sec::ReadSecurityDescriptor(descriptor);
    if (!supplied)
        return ERROR_INVALID_SECURITY_DESCR;
    // The parts follow from the content: "O:BAD:P(...)" gives 1 | 4 = 5, owner and DACL, and the
    // group is left to the default. With no parts at all the store is not written.
    SECURITY_INFORMATION parts = 0;
    if (supplied->owner)
        parts |= OWNER_SECURITY_INFORMATION;
    if (supplied->group)
        parts |= GROUP_SECURITY_INFORMATION;
    if (supplied->daclState != DaclState::Absent)
        parts |= DACL_SECURITY_INFORMATION;
    return parts == 0 ? ERROR_SUCCESS : StoreParts(hostPath, parts, *supplied);
}

// Call this for a rename, since entries are keyed by path and would otherwise stay behind under
// the old name.
void winsim::MoveKeptSecurity(const std::string& fromHostPath, const std::string& toHostPath)
{
    std::lock_guard lock(g_storeLock);
    auto store = ReadStore();
    // What the replaced target had goes first, even when the source has nothing kept; otherwise
    // the moved entry would show the old target's DACL.
    bool changed = store.erase(toHostPath) != 0;
    // Renamed entries are collected apart, so the loop cannot meet a key it has just made.
    std::map<std::string, std::string> moved;
    for (auto it = store.begin(); it != store.end();) {
        const std::string& name = it->first;
        // The slash test keeps neighbours out: moving "/c/dir" takes "/c/dir/inner.txt" but not
        // "/c/dir2".
        const bool below = name.size() > fromHostPath.size() && name.compare(0, fromHostPath.size(), fromHostPath) == 0 &&
                           name[fromHostPath.size()] == '/';
        if (name == fromHostPath || below) {
            // Moving "/c/dir" to "/c/renamed" cuts 6 characters from "/c/dir/inner.txt" and yields
            // "/c/renamed/inner.txt". For the entry itself the rest is empty. `name` refers into
            // the map, so it must be used before the erase.
            moved[toHostPath + name.substr(fromHostPath.size())] = it->second;
            it = store.erase(it);
        } else {
            ++it;
        }
    }
    changed = changed || !moved.empty();
    // merge leaves a key that is already present as it is; the erase of the target above is what
    // lets the moved entry take its place.
    store.merge(moved);
    if (changed)
        WriteStore(store);
}

// Gives only what is kept, without the defaults of GetFileSecurityW, so an empty result means no
// kept DACL or a path that does not translate. Whether the entry exists is not checked.
std::wstring winsim::ReadFileDacl(const wchar_t* windowsPath)
{
    std::string hostPath;
    if (!ToHostPath(windowsPath, hostPath))
        return {};
    std::lock_guard lock(g_storeLock);
    return StoredDescriptor(hostPath).Sddl(DACL_SECURITY_INFORMATION);
}
