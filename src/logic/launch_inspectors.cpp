/*
 * Examines the machine before an installation and hands a blocking message to the consumer for
 * each condition that forbids it. An Examine that returns without a message lets the installation
 * go on, and one that cannot find out may throw. FailClosedInspector wraps another inspector and
 * turns such a Common::Error into a blocking message, so a failed check does not count as passed.
 * The WMI inspector does not ask the service itself: it reads a text from the specification, which
 * has to be stored there beforehand. The program data check is the longest, as it may walk through
 * nested groups to judge the folder's owner.
 */
#include "logic/launch_checks.h"

#include <windows.h>

#include <cwctype>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "domain/common_app_data.h"
#include "domain/specification.h"
#include "files/dir.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/string_format.h"
#include "foundation/strings.h"
#include "foundation/text_case.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "system/accounts.h"
#include "system/services.h"
#include "system/windows_version.h"
#include "foundation/unique_handle.h"
#include "utf8_text.h"

using VexaInstaller::TextToUtf8;

namespace {

using EnterpriseInstaller::Message;
using EnterpriseInstaller::MessageConsumer;
using EnterpriseInstaller::MessageSeverity;

// The Message exists only during the call, so a consumer that wants to keep it has to copy it.
void Block(MessageConsumer& consumer, std::wstring text)
{
    consumer.Consume(Message{MessageSeverity::Blocking, std::move(text)});
}

// The version record of the running Windows; throws when Windows cannot tell.
OSVERSIONINFOEXW WindowsVersion()
{
    // Returned by value, so the record outlives the temporary ProductType object.
    return InstSupp::WindowsDiscovering::ProductType().Info();
}

// (major, minor, service pack) ordered as one number.
unsigned long long VersionKey(DWORD major, DWORD minor, DWORD servicePack)
{
    // The major version starts at bit 32, the minor at bit 16 and the service pack at bit 0, so
    // minor and service pack must each stay below 65536. 6.1 with service pack 1 gives
    // 0x600010001, above 6.1 without one (0x600010000) and below 6.2 (0x600020000).
    return (static_cast<unsigned long long>(major) << 32) | (static_cast<unsigned long long>(minor) << 16) | servicePack;
}

unsigned long long VersionKey(const OSVERSIONINFOEXW& info)
{
    return VersionKey(info.dwMajorVersion, info.dwMinorVersion, info.wServicePackMajor);
}

// The built-in Administrators group and LocalSystem.
constexpr wchar_t kAdministratorsSid[] = L"S-1-5-32-544";
constexpr wchar_t kLocalSystemSid[] = L"S-1-5-18";
// The Windows layer's codes for "no such local group" (Net statuses 2220 and
// 1376).
constexpr uint32_t kNetGroupNotFound = 0x140BBF;
constexpr uint32_t kNetNoSuchAlias = 0x140BC3;

// Owns a SID made from text.
class SidHolder {
public:
    explicit SidHolder(PSID sid) : sid_(sid) {}
    ~SidHolder()
    {
        if (sid_ != nullptr)
            ::FreeSid(sid_);
    }
    // A copy would free the same SID a second time.
    SidHolder(const SidHolder&) = delete;
    SidHolder& operator=(const SidHolder&) = delete;
    PSID Get() const { return sid_; }

private:
    PSID sid_;
};

// Releases the members' SIDs when the listing goes out of scope.
class MembersHolder {
public:
    // Keeps a reference, so the list must be declared before the holder and outlive it. The holder
    // may be made while the list is still empty: what is added later is released too.
    explicit MembersHolder(std::list<Windows::LocalGroupMember>& members) : members_(members) {}
    ~MembersHolder() { Windows::ReleaseMembers(members_); }
    MembersHolder(const MembersHolder&) = delete;
    MembersHolder& operator=(const MembersHolder&) = delete;

private:
    std::list<Windows::LocalGroupMember>& members_;
};

// Lone surrogates are kept as three bytes: a log line never fails.

bool IsSid(PSID sid, const wchar_t* text)
{
    // Text that cannot be turned into a SID gives null and counts as "not equal". The sid argument
    // itself must not be null, so callers test it first.
    const SidHolder other(Windows::SidFromString(text));
    return other.Get() != nullptr && ::EqualSid(sid, other.Get());
}

// The pattern gets the group as {0} and the error as {1}. Callers log and then answer "not a
// member", so an unreadable group does not stop the search in the others.
void LogGroupFailure(const char* pattern, const std::wstring& group, const Common::Error& error)
{
    Common::LogInfoText(nullptr, Common::FormatNarrow(pattern, {TextToUtf8(group),
                                                                Common::ErrorToUtf8(error)})
                                     .c_str());
}

}  // namespace

// Accepts the folder when its owner is the Administrators group, LocalSystem or a user found in
// the Administrators group, directly or through nested groups. A link, or an owner that matches
// none of these, blocks.
void EnterpriseInstaller::ProgramDataPermissionsInspector::Examine(MessageConsumer& consumer)
{
    file_ptr<i_dir> directory(GetCommonAppDataDirectory());
    if (!IsCommonAppDataDirectoryAccessible(*directory)) {
        Common::LogInfoText(nullptr, "directory is not exists. Nothing to do.");
        return;
    }
    const wchar_t* rawPath = directory->GetPath();
    const std::wstring path = rawPath != nullptr ? rawPath : L"";
    Common::LogInfoFormat1Wide(nullptr, "directory path: '{0}'.", path);
    std::wstring owner;
    // Fills in owner as SID text for the steps below.
    const ProgramDataFolderTrust trust = InspectProgramDataFolder(*directory, owner);
    // A link is refused before its owner is considered, so not even an owner that is an
    // administrator makes it acceptable.
    if (trust == ProgramDataFolderTrust::Link) {
        Block(consumer, InstSupp::Format1(Common::GetMessageText(Msg::kProgramDataFolderIsLink), path));
        return;
    }
    Common::LogInfoText(nullptr, Common::FormatNarrow("owner: '{0}', SID: '{1}'.",
                                                      {TextToUtf8(
                                                           Windows::GetAccountNameBySidString(owner.c_str())),
                                                       TextToUtf8(owner)})
                                     .c_str());
    // May hold null when the owner text is no SID. The comparisons below are guarded for that, and
    // control then falls through to the blocking message.
    const SidHolder ownerSid(Windows::SidFromString(owner.c_str()));
    if (ownerSid.Get() != nullptr && IsSid(ownerSid.Get(), kAdministratorsSid)) {
        Common::LogInfoText(nullptr, "owner is built-in Administrators group.");
        return;
    }
    if (ownerSid.Get() != nullptr && IsSid(ownerSid.Get(), kLocalSystemSid)) {
        Common::LogInfoText(nullptr, "folder owner is a LocalSystem.");
        return;
    }
    // The name is looked up from the SID because Windows translates the group's name into the
    // system language.
    std::wstring administrators = Windows::GetAccountNameBySidString(kAdministratorsSid);
    Common::LogInfoFormat1Wide(nullptr, "built-in administrators group: '{0}'.", administrators);
    if (ownerSid.Get() != nullptr && !administrators.empty()) {
        const size_t slash = administrators.find(L'\\');
        // Drops the leading domain part: "BUILTIN\Administrators" becomes "Administrators". A name
        // without a backslash stays as it is.
        if (slash != std::wstring::npos)
            administrators.erase(0, slash + 1);
        if (IsSidMemberOfGroup(ownerSid.Get(), administrators))
            return;
    }
    Block(consumer, InstSupp::Format1(Common::GetMessageText(Msg::kProgramDataFolderForeignOwner), path));
}

// Starts a fresh visited set for each search; the overload below shares that set through its
// recursion.
bool EnterpriseInstaller::ProgramDataPermissionsInspector::IsSidMemberOfGroup(PSID sid, const std::wstring& group)
{
    std::set<std::wstring> visited;
    return IsSidMemberOfGroup(sid, group, visited);
}

// Searches depth first and stops at the first member whose SID equals the given one. An empty
// name, a group already visited or a failed listing gives false, and the caller then goes on with
// its next member.
bool EnterpriseInstaller::ProgramDataPermissionsInspector::IsSidMemberOfGroup(PSID sid, const std::wstring& group,
                                                                             std::set<std::wstring>& visited)
{
    if (group.empty()) {
        Common::LogInfoText(nullptr, "group name is empty");
        return false;
    }
    // Groups that contain each other (possible with domain groups) would
    // otherwise be listed for ever; a group already listed has nothing new.
    if (!visited.insert(Common::Upper(group)).second) {
        Common::LogInfoFormat1Wide(nullptr, "group '{0}' is already processed. Skipping.", group);
        return false;
    }
    std::list<Windows::LocalGroupMember> members;
    MembersHolder holder(members);
    const Common::Error localError = Windows::LocalGroupGetMembers(nullptr, group.c_str(), members);
    // Just these two codes lead on to the global group lookup; another error ends the search in
    // this group.
    if (localError && (localError.GetCode() == kNetGroupNotFound || localError.GetCode() == kNetNoSuchAlias)) {
        Common::LogInfoFormat1Wide(nullptr, "no local group '{0}' found. Processing global groups.", group);
        std::wstring account = group;
        std::wstring domain;
        std::wstring name;
        ServiceSupp::SplitAccountName(account, domain, name);
        std::list<std::wstring> users;
        if (const Common::Error globalError = Windows::GlobalGroupGetUsers(domain.c_str(), name.c_str(), users);
            globalError) {
            LogGroupFailure("Failed to get members of global group '{0}'.\n{1}", group, globalError);
            return false;
        }
        for (const std::wstring& user : users) {
            Windows::LocalGroupMember member;
            member.sid = Windows::GetAccountSid(domain.c_str(), user.c_str());
            // Kind 0 is treated as a user and kind 1 as a group in the loop below, so the listed
            // users get 0.
            member.kind = 0;
            member.name = user;
            // Goes into the list that the holder watches, so the SIDs fetched here are released
            // with the others.
            members.push_back(std::move(member));
        }
    } else if (localError) {
        LogGroupFailure("Failed to get members of local group '{0}'.\n{1}", group, localError);
        return false;
    }
    Common::LogInfoText(nullptr, Common::FormatNarrow("found {0} members of '{1}' group.",
                                                      {std::to_string(members.size()),
                                                       TextToUtf8(group)})
                                     .c_str());
    for (const Windows::LocalGroupMember& member : members) {
        // Stays empty for a member without a SID, which is still logged but cannot match.
        wchar_t sidText[256] = L"";
        if (member.sid != nullptr)
            Windows::SidToString(sidText, member.sid);
        Common::LogInfoText(nullptr, Common::FormatNarrow("processing member: {0}\n  SID: {1}\n  type: {2}",
                                                          {TextToUtf8(member.name),
                                                           TextToUtf8(sidText),
                                                           std::to_string(member.kind)})
                                         .c_str());
        if (member.kind == 1) {
            // Only a hit ends the search; a miss in the nested group leaves the remaining members
            // to be tried.
            if (IsSidMemberOfGroup(sid, member.name, visited))
                return true;
            continue;
        }
        if (member.kind != 0) {
            Common::LogInfoFormat1Wide(nullptr, "{0} is not a user or a group. Skipping.", member.name);
            continue;
        }
        if (member.sid != nullptr && ::EqualSid(sid, member.sid)) {
            Common::LogInfoFormat1Wide(nullptr, "user is a member of '{0}' group.", group);
            return true;
        }
    }
    return false;
}

// A null specification leaves settings_ null, and Examine then reports nothing.
EnterpriseInstaller::WmiServiceInspector::WmiServiceInspector(std::shared_ptr<Specification> specification)
    : settings_(specification ? specification->Find(L"intermediateSettings") : nullptr)
{
}

void EnterpriseInstaller::WmiServiceInspector::Examine(MessageConsumer& consumer)
{
    // The unit is the one the specification held when the inspector was
    // made: the check is one of that specification.
    if (!settings_ || !settings_->HasProperty("wmiServiceState"))
        return;
    // The stored value is itself the text to show; an empty one means that no problem was
    // recorded.
    const std::wstring state = settings_->GetProperty("wmiServiceState");
    if (!state.empty())
        Block(consumer, state);
}

// Blocks below 6.1 with service pack 1: 6.1 without a service pack and 6.0 with service pack 2 are
// refused, while 6.1 with service pack 1 and 10.0 pass.
void EnterpriseInstaller::Windows7Sp1Inspector::Examine(MessageConsumer& consumer)
{
    if (VersionKey(WindowsVersion()) < VersionKey(6, 1, 1))
        Block(consumer, Common::GetMessageText(Msg::kWindows7Sp1Required));
}

EnterpriseInstaller::FailClosedInspector::FailClosedInspector(std::shared_ptr<Inspector> inner)
    : inner_(std::move(inner))
{
    // Refusing null here lets GetName and Examine use inner_ without a test. The member is tested
    // because the parameter has already been moved from.
    if (!inner_)
        throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::Internal,
                            Common::GetMessageText(Msg::kInternalError));
}

// Gives the wrapped inspector's name, so logs and messages name the real check and not the
// wrapper.
std::string EnterpriseInstaller::FailClosedInspector::GetName() const
{
    return inner_->GetName();
}

// Catches Common::Error only; other exceptions pass through. Messages the inner inspector
// delivered before it threw stay with the consumer, and the blocking one is added after them.
void EnterpriseInstaller::FailClosedInspector::Examine(MessageConsumer& consumer)
{
    try {
        inner_->Examine(consumer);
    } catch (const Common::Error& error) {
        Common::LogInfoError(nullptr, error);
        Block(consumer, InstSupp::Format(Common::GetMessageText(Msg::kInspectorCouldNotCheck),
                                       Common::FromUtf8String(inner_->GetName()), error.GetDescription()));
    }
}

// The marker's mere presence blocks: the value is queried without asking for its type or data.
// KEY_WOW64_64KEY makes a 32-bit process look in the 64-bit registry view too.
void VexaInstaller::RebootPendingInspector::Examine(EnterpriseInstaller::MessageConsumer& consumer)
{
    Common::UniqueRegKey key;
    LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\InstallReboot", 0,
                                     KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.Put());
    // Status carries the result of whichever call came last, so a missing key and a missing value
    // both arrive below as ERROR_FILE_NOT_FOUND and mean that no reboot is pending.
    if (status == ERROR_SUCCESS) {
        status = ::RegQueryValueExW(key.Get(), L"VaronelRebootNeeded0", nullptr, nullptr, nullptr, nullptr);
        key.Reset();
    }
    if (status == ERROR_FILE_NOT_FOUND)
        return;
    if (status != ERROR_SUCCESS) {
        // An unreadable marker proves nothing either way.
        Common::Error error(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::Internal,
                            Common::GetMessageText(Msg::kInternalError));
        // Keeps the Windows status in the error, so that the cause, such as ERROR_ACCESS_DENIED,
        // is not lost behind the general text.
        error.AddWindowsError(static_cast<int32_t>(status));
        throw error;
    }
    Block(consumer, Common::GetMessageText(Msg::kRebootPendingFromPreviousInstallation));
}

void VexaInstaller::ConcurrentInstallationInspector::Examine(EnterpriseInstaller::MessageConsumer& consumer)
{
    ServiceSupp::WindowsService service(L"msiserver");
    // Must come before the stop test: a stopped service accepts no controls and would otherwise
    // look busy.
    if (service.IsStopped())
        return;
    // A running Windows Installer service refuses the stop control only while
    // it executes an installation.
    if (service.AcceptsStop())
        return;
    Block(consumer, Common::GetMessageText(Msg::kConcurrentInstallationInProgress));
}
