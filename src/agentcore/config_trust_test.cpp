/*
 * Tests which owners and access lists, on a file or on the folders above it, make the check accept
 * or refuse that file. A case creates a machine, writes the configuration file on its system
 * drive, replaces the security of one object with an SDDL string and then asks about the file,
 * whichever object was altered. Cases in a table get a machine each, so rights set by one do not
 * reach the next. `file_` names the file of the machine prepared last, so Prepare has to run
 * before the check.
 */
#include "config_trust.h"

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agentcore_test_util.h"
#include "foundation/strings.h"
#include "foundation/unique_handle.h"
#include "testsupport/file_owner.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

namespace {

using agentcore_test::Narrow;
using ZirnelClient::CheckAdministratorsOnly;

class ConfigTrust : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        // Wine shows a DACL made from the file's Unix mode and keeps none
        // that is given.
        SKIP_UNDER_WINE("it keeps no DACL given to a file");
        SKIP_ON_REAL_WINDOWS("the rights of the system drive's root cannot be set by a test");
        Prepare(machine_);
    }

    // The configuration file on the machine (the one the process uses).
    void Prepare(const testsupport::ScopedMachine& machine)
    {
        const std::filesystem::path host(machine.Path("drive_c/agent/etc/zirnel.yaml"));
        std::filesystem::create_directories(host.parent_path());
        // The temporary stream closes the file at the end of this statement, before any case
        // alters its security.
        std::ofstream(host) << "tls:\n  insecure-skip-verify: true\n";
        file_ = machine.DrivePathW("agent/etc/zirnel.yaml");
    }

    // Sets the parts of `sddl` ("O:..", "D:..") on the file or folder.
    void SetSecurity(const std::wstring& path, const std::wstring& sddl, SECURITY_INFORMATION parts)
    {
        // The conversion allocates the descriptor, and `held` frees it on each way out after that.
        // A failed ASSERT only leaves this helper: the calling test is marked failed but runs on.
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                           &descriptor, nullptr));
        const Common::UniqueLocal<void> held(descriptor);
        // Only the parts named in `parts` are written, so a string with just an owner leaves the
        // access list as it was.
        ASSERT_TRUE(::SetFileSecurityW(path.c_str(), parts, descriptor)) << ::GetLastError();
    }
    void SetDacl(const std::wstring& path, const std::wstring& sddl)
    {
        SetSecurity(path, sddl, DACL_SECURITY_INFORMATION);
    }

    std::wstring file_;
};

// SYSTEM and Administrators with full control, and what a case adds.
std::wstring Private(const std::wstring& more = L"")
{
    // The P protects the list from entries inherited from the parent folder, so a case's object
    // carries just these two entries and its own addition.
    return L"D:P(A;;FA;;;SY)(A;;FA;;;BA)" + more;
}

TEST_F(ConfigTrust, AdministratorsOnlyFilesAreTrusted)
{
    // A new machine's files belong to the Administrators and give others
    // no more than reading.
    EXPECT_TRUE(CheckAdministratorsOnly(file_).trusted) << CheckAdministratorsOnly(file_).reason;

    struct Case {
        const char* name;
        const char* folder;  // of the system drive, "" for its root
        std::wstring dacl;
    };
    // The rights are bits of the object's kind: on a folder 0x2 adds files and 0x4 adds folders,
    // so 0x6 is both and neither replaces what is there. IO in OICIIO makes an entry inherit-only,
    // so its full control does not apply to the folder itself.
    const Case cases[] = {
        {"reading for everyone", "agent/etc", Private(L"(A;;FR;;;WD)")},
        {"adding beside in the home", "agent", Private(L"(A;;0x6;;;BU)")},
        {"adding folders at the root", "", Private(L"(A;;0x4;;;AU)")},
        {"full control only for new children", "agent", Private(L"(A;OICIIO;FA;;;CO)(A;OICIIO;FA;;;BU)")},
        {"the owner's rights", "agent/etc", Private(L"(A;;FA;;;OW)")},
        {"a denial", "agent/etc", Private(L"(D;;FA;;;BU)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedMachine machine;
        // Also points `file_` at this case's machine, away from the one made in SetUp.
        Prepare(machine);
        SetDacl(machine.DrivePathW(c.folder), c.dacl);
        const auto trust = CheckAdministratorsOnly(file_);
        EXPECT_TRUE(trust.trusted) << trust.reason;
        EXPECT_EQ(trust.reason, "");
    }
}

TEST_F(ConfigTrust, AnyoneElseWhoCanChangeOrReplaceItIsRefused)
{
    struct Case {
        const char* name;
        const char* path;  // of the system drive
        std::wstring dacl;
        const char* who;
    };
    // On a file, 0x4 means appending, though the same bit on the root was harmless above, where it
    // adds folders. 0x40 on a folder deletes its children. WD stands for changing the access list
    // in the rights field but for Everyone in the account field.
    const Case cases[] = {
        {"users write the file", "agent/etc/zirnel.yaml", Private(L"(A;;FW;;;BU)"), "S-1-5-32-545"},
        {"everyone appends to the file", "agent/etc/zirnel.yaml", Private(L"(A;;0x4;;;WD)"), "S-1-1-0"},
        {"users delete the file", "agent/etc/zirnel.yaml", Private(L"(A;;SD;;;BU)"), "S-1-5-32-545"},
        {"users change the file's rights", "agent/etc/zirnel.yaml", Private(L"(A;;WD;;;BU)"), "S-1-5-32-545"},
        {"users delete in the folder", "agent/etc", Private(L"(A;;0x40;;;BU)"), "S-1-5-32-545"},
        {"users take the home over", "agent", Private(L"(A;;WO;;;BU)"), "S-1-5-32-545"},
        {"users rename the home", "agent", Private(L"(A;;SD;;;AU)"), "S-1-5-11"},
        {"users hold all of the root", "", Private(L"(A;;FA;;;BU)"), "S-1-5-32-545"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedMachine machine;
        Prepare(machine);
        const std::wstring path = machine.DrivePathW(c.path);
        SetDacl(path, c.dacl);
        const auto trust = CheckAdministratorsOnly(file_);
        EXPECT_FALSE(trust.trusted);
        // The reason names the altered object, which may be a folder, and the account by its SID:
        // renaming the home gives the path of `agent` and S-1-5-11.
        EXPECT_EQ(trust.reason, "'" + Narrow(path) + "': " + c.who + " may change it");
    }
}

TEST_F(ConfigTrust, AnOwnerOtherThanTheAdministratorsOrNoAccessListIsRefused)
{
    const std::wstring user = testsupport::CurrentUserSid();
    ASSERT_FALSE(user.empty());
    ASSERT_NE(user, L"S-1-5-32-544") << "the test needs an owner outside the trusted accounts";
    const std::wstring folder = machine_.DrivePathW("agent/etc");
    // Only the owner changes here; the folder's access list stays, so the refusal can come from
    // the owner alone.
    SetSecurity(folder, L"O:" + user, OWNER_SECURITY_INFORMATION);
    auto trust = CheckAdministratorsOnly(file_);
    EXPECT_FALSE(trust.trusted);
    EXPECT_EQ(trust.reason, "'" + Narrow(folder) + "': it belongs to " + Narrow(user));

    // A second machine, as the first one's folder would still be refused for its owner.
    testsupport::ScopedMachine machine;
    Prepare(machine);
    // This yields a null list, which grants everyone everything; an empty list would grant
    // nothing.
    SetDacl(file_, L"D:NO_ACCESS_CONTROL");
    trust = CheckAdministratorsOnly(file_);
    EXPECT_FALSE(trust.trusted);
    EXPECT_EQ(trust.reason, "'" + Narrow(file_) + "': it has no access list, which lets everyone change it");
}

TEST_F(ConfigTrust, AFileThatCannotBeReadIsNotTrusted)
{
    const std::wstring missing = machine_.DrivePathW("agent/etc/other.yaml");
    const auto trust = CheckAdministratorsOnly(missing);
    EXPECT_FALSE(trust.trusted);
    // rfind from position 0 tests for a prefix, which leaves the system's error number open.
    EXPECT_EQ(trust.reason.rfind("'" + Narrow(missing) + "': its security cannot be read (error ", 0), 0u)
        << trust.reason;
}

}  // namespace
