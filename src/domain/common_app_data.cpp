/*
 * Finds, creates and checks the maker's folder under the common application data, and gives the
 * path of the installation logs inside it. PrepareCommonAppDataDirectory is the centre: a missing
 * folder is created with its owner and access list in one call, while an existing one must pass
 * the link and owner check before its access list is replaced, if that is needed.
 * GetInstallationLogsDirectory runs this preparation first and then applies the link and owner
 * check to the logs folder if it is there. Failures are thrown as Common::Error. The timestamp and
 * module path functions at the end stand alone.
 */
#include "domain/common_app_data.h"

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <aclapi.h>

#include "files/file_error.h"
#include "files/file_object.h"
#include "files/winnt_dir.h"
#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "system/accounts.h"
#include "system/system_utils.h"

namespace {

using EnterpriseInstaller::ProgramDataFolderTrust;

// Special directory id of the common application-data folder.
constexpr int32_t kCommonAppDataId = 0x8F;

// Texts of the SIDs as the SID reader takes them: the built-in Administrators
// group (S-1-5-32-544), LocalSystem and NetworkService. Ordinal order is the
// order in which the entries are built.
constexpr wchar_t kAdministratorsSid[] = L"S-1-5-0x20-0x220";
constexpr wchar_t kLocalSystemSid[] = L"S-1-5-18";
constexpr wchar_t kNetworkServiceSid[] = L"S-1-5-20";
constexpr wchar_t kCreatorOwnerSid[] = L"S-1-3-0";

constexpr DWORD kAllFileRights = 0x1F01FF;
// The PROTECTED flag cuts the folder off from its parent's inheritable entries; with the DACL flag
// alone they would be merged in. The owner is not set, as it has been checked before this is
// applied.
constexpr SECURITY_INFORMATION kProtectedDacl = PROTECTED_DACL_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// Rights that let their holder change what a folder holds or who may use it.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                       FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                       GENERIC_ALL;

constexpr Common::FieldType kWide[] = {Common::FieldType::Wide};
constexpr Common::FieldType kWideWide[] = {Common::FieldType::Wide, Common::FieldType::Wide};
constexpr Common::FieldType kNarrowWide[] = {Common::FieldType::Narrow, Common::FieldType::Wide};
// The types and the count describe the values passed to MakeError, in the order of the names;
// $module gets no value at the calls.
constexpr Common::FieldSet kPathFields{"path,$module", kWide, 1};
constexpr Common::FieldSet kPathOwnerFields{"path,owner,$module", kWideWide, 2};
constexpr Common::FieldSet kCallFields{"function,path,$module", kNarrowWide, 2};

std::string Utf8(const std::wstring& text)
{
    std::string narrow;
    Common::WideToUtf8(narrow, text.c_str());
    return narrow;
}

// PSID is a void pointer, hence the unique_ptr to void. The deleter does not run for null, so a
// SID that could not be read needs no special handling.
struct SidDeleter {
    void operator()(PSID sid) const { ::FreeSid(sid); }
};
using SidPtr = std::unique_ptr<void, SidDeleter>;

SidPtr ReadSid(const wchar_t* text)
{
    return SidPtr(Windows::SidFromString(text));
}

// A text that cannot be read is skipped, so trouble here leads to false. Both callers take false
// as the stricter answer: a foreign owner, or an access list to be replaced.
bool SidIsOneOf(PSID sid, std::initializer_list<const wchar_t*> texts)
{
    for (const wchar_t* text : texts) {
        const SidPtr known = ReadSid(text);
        if (known && ::EqualSid(sid, known.get()))
            return true;
    }
    return false;
}

Common::Error InstallationError(const Common::ErrorLocation& location, const Common::Error& cause)
{
    Common::Error error(location, EnterpriseInstaller::ErrorCode::InstallationError,
                        Common::GetMessageText(Msg::kInstallationError));
    return error.SetCause(cause);
}

std::wstring PathOf(i_dir& directory)
{
    const wchar_t* path = directory.GetPath();
    return path != nullptr ? path : L"";
}

// The path without its trailing separator, as messages and the logs show it.
std::wstring DisplayPath(std::wstring path)
{
    // Three characters are the length of a drive root: "C:\" keeps its separator, while "C:\Data\"
    // becomes "C:\Data".
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    return path;
}

// Joins a folder and a name with one separator, as AppendPath of the path
// functions does.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name)
{
    if (folder.empty() || name.empty() || folder.back() == L'\\' || folder.back() == L'/')
        return folder + name;
    return folder + L"\\" + name;
}

// Throws the refusal of an existing folder that cannot be trusted.
void RequireTrusted(i_dir& directory)
{
    std::wstring owner;
    // The owner goes into the fields of the foreign-owner error, while the message text shows the
    // path alone.
    const ProgramDataFolderTrust trust = EnterpriseInstaller::InspectProgramDataFolder(directory, owner);
    const std::wstring path = DisplayPath(PathOf(directory));
    switch (trust) {
    case ProgramDataFolderTrust::Trusted:
        return;
    case ProgramDataFolderTrust::Link:
        throw Common::MakeError(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::ProgramDataFolderIsLink,
                                Common::Format(Common::GetMessageText(Msg::kProgramDataFolderIsLink), {path}),
                                kPathFields, path);
    case ProgramDataFolderTrust::ForeignOwner:
        throw Common::MakeError(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::ProgramDataFolderForeignOwner,
                                Common::Format(Common::GetMessageText(Msg::kProgramDataFolderForeignOwner), {path}),
                                kPathOwnerFields, path, owner);
    }
}

// The protected access list: full control for Administrators, LocalSystem
// and NetworkService, inherited by subfolders and files.
std::unique_ptr<Windows::SecurityDescriptorHolder> ProtectedAccessList()
{
    const std::set<std::wstring> sids = {kAdministratorsSid, kLocalSystemSid, kNetworkServiceSid};
    std::unique_ptr<Windows::SecurityDescriptorHolder> list;
    for (const std::wstring& sid : sids) {
        auto entry = FolderPermissions::CreateNewSecurityDescriptor(sid.c_str(), kAllFileRights);
        if (!list) {
            list = std::move(entry);
            continue;
        }
        // A list without one of the three would lock that account out of the
        // folder: a failed merge stops here instead of applying a partial list.
        if (const DWORD code = list->AddEntriesFrom(*entry); code != ERROR_SUCCESS) {
            Common::Error error(COMMON_LOCATION, 0x2FC0604,
                                Common::Format(Common::GetMessageText(Msg::kFolderSecurityDescriptorFailed), {sid}));
            throw error.AddWindowsError(static_cast<int32_t>(code));
        }
    }
    return list;
}

// Creates the folder owned by Administrators with the protected list in one
// step, so it never exists with another owner or the parent's entries. False
// when something of that name appeared meanwhile.
bool CreateProtectedFolder(const std::wstring& path)
{
    // The descriptor built below is in absolute form: it points to this list and this SID and
    // copies neither. Both must stay alive until CreateDirectoryW returns.
    const auto list = ProtectedAccessList();
    const SidPtr administrators = ReadSid(kAdministratorsSid);
    SECURITY_DESCRIPTOR descriptor;
    if (!administrators || !::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorOwner(&descriptor, administrators.get(), FALSE) ||
        !::SetSecurityDescriptorDacl(&descriptor, TRUE, list->dacl, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        const DWORD code = ::GetLastError();
        Common::Error error(COMMON_LOCATION, 0x2FC0604,
                            Common::Format(Common::GetMessageText(Msg::kFolderSecurityDescriptorFailed),
                                           {kAdministratorsSid}));
        throw error.AddWindowsError(static_cast<int32_t>(code));
    }
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    if (::CreateDirectoryW(path.c_str(), &attributes)) {
        LOG_INFO(nullptr, "Created the folder '%s' for Administrators with a protected access list.",
                 Utf8(DisplayPath(path)).c_str());
        return true;
    }
    const DWORD code = ::GetLastError();
    // Not an error here: something else made what now has this name, so the caller must inspect it
    // like a folder that was there before.
    if (code == ERROR_ALREADY_EXISTS)
        return false;
    Common::Error cause = Common::MakeError(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::InstallationError,
                                            Common::GetMessageText(Msg::kInstallationError),
                                            kCallFields, "CreateDirectoryW",
                                            DisplayPath(path));
    throw cause.AddWindowsError(static_cast<int32_t>(code));
}

// Whether the folder's access list keeps every other account from changing
// it: present, protected from the parent's entries, and granting changing
// rights only to Administrators, LocalSystem, NetworkService or the creator
// of a child (who can only be one of them).
bool HasProtectedAccessList(const std::wstring& path)
{
    DWORD needed = 0;
    // The descriptor comes back self-relative, so dacl and the entries read below point into this
    // buffer. It must not be resized or released while they are in use.
    std::vector<BYTE> buffer(1024);
    BOOL read = ::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, buffer.data(),
                                   static_cast<DWORD>(buffer.size()), &needed);
    if (!read && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        buffer.resize(needed);
        read = ::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, buffer.data(), needed, &needed);
    }
    if (!read) {
        const DWORD code = ::GetLastError();
        Common::Error error = Common::MakeError(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::InstallationError,
                                                Common::GetMessageText(Msg::kInstallationError),
                                                kCallFields, "GetFileSecurityW",
                                                DisplayPath(path));
        throw error.AddWindowsError(static_cast<int32_t>(code));
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorControl(buffer.data(), &control, &revision) ||
        !::GetSecurityDescriptorDacl(buffer.data(), &present, &dacl, &defaulted))
        return false;
    // A null list grants everyone full access, so it counts as open just like a missing one. A
    // list with no entries grants nothing; it gets past this test and the loop, and the result is
    // true.
    if ((control & SE_DACL_PROTECTED) == 0 || !present || dacl == nullptr)
        return false;
    ACL_SIZE_INFORMATION size{};
    if (!::GetAclInformation(dacl, &size, sizeof size, AclSizeInformation))
        return false;
    for (DWORD i = 0; i < size.AceCount; ++i) {
        LPVOID raw = nullptr;
        if (!::GetAce(dacl, i, &raw))
            return false;
        const auto* header = static_cast<const ACE_HEADER*>(raw);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
        // Others may hold read rights: an entry matters once it contains at least one changing
        // right.
        if ((allowed->Mask & kChangingRights) == 0)
            continue;
        // The SID is stored inside the entry, starting at SidStart and running on behind it, so
        // the entry cannot be copied out as a plain struct.
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (!SidIsOneOf(sid, {kAdministratorsSid, kLocalSystemSid, kNetworkServiceSid, kCreatorOwnerSid}))
            return false;
    }
    return true;
}

}  // namespace

// Walks from the current directory object to the special folder and on to the maker's subfolder. A
// null result leaves the error with the parent object, while a returned object may hold its own,
// so both are checked. The caller owns the returned pointer and should put it in a file_ptr.
// Whether the folder exists is not settled here; IsCommonAppDataDirectoryAccessible tests that.
i_dir* EnterpriseInstaller::GetCommonAppDataDirectory()
{
    file_ptr<winnt_dir> current(open_current_dir());
    if (!current)
        throw InstallationError(COMMON_LOCATION, make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
    file_ptr<i_dir> common(current->OpenSpecialDir(kCommonAppDataId));
    if (!common)
        throw InstallationError(COMMON_LOCATION, current->TakeError());
    if (common->GetError())
        throw InstallationError(COMMON_LOCATION, common->TakeError());
    file_ptr<i_dir> maker(common->OpenDir(Common::GetMessageText(Msg::kMakerName)));
    if (!maker)
        throw InstallationError(COMMON_LOCATION, common->TakeError());
    if (maker->GetError())
        throw InstallationError(COMMON_LOCATION, maker->TakeError());
    return maker.release();
}

bool EnterpriseInstaller::IsCommonAppDataDirectoryAccessible()
{
    file_ptr<i_dir> directory(GetCommonAppDataDirectory());
    return IsCommonAppDataDirectoryAccessible(*directory);
}

// Asks for the folder's own entry to see whether it can be reached. A failed open and the two
// not-found codes mean no; other errors are thrown, so that an unexpected failure is not taken for
// a missing folder.
bool EnterpriseInstaller::IsCommonAppDataDirectoryAccessible(i_dir& directory)
{
    file_ptr<i_dir::iterator> self(directory.GetSelfIterator());
    const Common::Error error = directory.TakeError();
    if (!error)
        return self != nullptr;
    switch (error.GetCode()) {
    case kFileErrorOpen:
    case kFileErrorNotFound:
    case kFileErrorPathNotFound:
        return false;
    default:
        throw error;
    }
}

// A link or mount point is reported before the owner is read and leaves ownerSid empty; the other
// two results fill it. NetworkService is not accepted as an owner, although the access list gives
// it full control. An owner SID that cannot be parsed counts as foreign.
ProgramDataFolderTrust EnterpriseInstaller::InspectProgramDataFolder(i_dir& directory, std::wstring& ownerSid)
{
    ownerSid.clear();
    file_ptr<i_dir::iterator> self(directory.GetSelfIterator());
    if (!self)
        throw InstallationError(COMMON_LOCATION, directory.TakeError());
    if (self->GetError())
        throw InstallationError(COMMON_LOCATION, self->TakeError());
    const uint32_t type = self->GetType();
    if (type == kTypeDirMountPoint || type == kTypeDirLink)
        return ProgramDataFolderTrust::Link;
    const wchar_t* owner = self->GetOwnerSid();
    if (owner == nullptr)
        throw InstallationError(COMMON_LOCATION, self->TakeError());
    ownerSid = owner;
    const SidPtr sid = ReadSid(owner);
    if (sid && SidIsOneOf(sid.get(), {kAdministratorsSid, kLocalSystemSid}))
        return ProgramDataFolderTrust::Trusted;
    return ProgramDataFolderTrust::ForeignOwner;
}

void EnterpriseInstaller::PrepareCommonAppDataDirectory()
{
    file_ptr<i_dir> folder(GetCommonAppDataDirectory());
    const std::wstring path = PathOf(*folder);
    // Creation is tried when the folder cannot be reached. If the name turns out to be taken,
    // CreateProtectedFolder returns false and the checks below apply, as they do to a folder found
    // in place.
    if (!IsCommonAppDataDirectoryAccessible(*folder) && CreateProtectedFolder(path))
        return;
    // Must come before the access list is looked at: the owner of a folder can rewrite its list at
    // will, so the list says little until the owner is known.
    RequireTrusted(*folder);
    if (HasProtectedAccessList(path))
        return;
    LOG_INFO(nullptr, "The folder '%s' was open to other accounts; it gets the protected access list.",
             Utf8(DisplayPath(path)).c_str());
    const auto list = ProtectedAccessList();
    FolderPermissions::SetSecurityDescriptor(path.c_str(), kProtectedDacl, list->dacl);
}

std::wstring EnterpriseInstaller::GetInstallationLogsDirectory()
{
    // Has to run first, so that the logs folder is looked up in a parent that has been created or
    // checked.
    PrepareCommonAppDataDirectory();
    file_ptr<i_dir> folder(GetCommonAppDataDirectory());
    file_ptr<i_dir> logs(folder->OpenDir(kInstallationLogsFolderName));
    if (!logs || logs->GetError())
        throw InstallationError(COMMON_LOCATION, logs ? logs->TakeError() : folder->TakeError());
    // A missing logs folder is no error and is not created here; the caller gets its path all the
    // same.
    if (IsCommonAppDataDirectoryAccessible(*logs))
        RequireTrusted(*logs);
    return JoinPath(PathOf(*folder), kInstallationLogsFolderName);
}

std::wstring EnterpriseInstaller::FormatTimestamp()
{
    return FormatTimestamp(Common::DateTime::NowLocal());
}

// Zero-padded fields from year to second make the texts sort by time, and without colons they can
// be part of a file name. Month 3 is written as 03.
std::wstring EnterpriseInstaller::FormatTimestamp(const Common::DateTime& time)
{
    wchar_t text[64] = {};
    std::swprintf(text, sizeof text / sizeof text[0], L"%04d-%02d-%02d-%02d-%02d-%02d", time.Year(), time.Month(),
                  time.Day(), time.Hour(), time.Minute(), time.Second());
    return text;
}

std::wstring EnterpriseInstaller::GetModulePath()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    // Returns 0 on failure, which gives an empty string. A path that does not fit returns the
    // buffer size, 261 with a MAX_PATH of 260, and is then cut to its first 260 characters.
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH + 1);
    return std::wstring(buffer, length <= MAX_PATH ? length : MAX_PATH);
}
