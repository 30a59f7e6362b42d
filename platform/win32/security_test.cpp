/*
 * Tests the Win32 calls for SIDs, ACLs, security descriptors and explicit access entries, mostly
 * through the public API alone. SDDL text is the common form: helpers turn text into a binary SID
 * or ACL, a test hands that to the call it examines, and other helpers turn the outcome back into
 * text for comparison. A helper whose conversion fails returns an empty vector or an "<error N>"
 * string, so the failure shows up in the caller's assertion. Tables feed the parameterised suites,
 * with a row's name becoming part of the test name. Tests that depend on the machine's own SID use
 * the MachineTest fixture. ACL pointers usually point into a descriptor's block, so the block has
 * to outlive them.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport/machine_fixture.h"
#include "winsim/machine_security.h"

namespace {

// Owning holders for the blocks the calls hand out.
struct LocalBlock {
    // Set this at most once per holder: assigning does not release an earlier block. A holder must
    // not be copied either, since both copies would free the same memory. Null is fine, as
    // LocalFree accepts it.
    void* memory = nullptr;
    ~LocalBlock() { LocalFree(memory); }
};

// Copies the text into a string so that the buffer the call allocated can be freed here. A failure
// is returned as text, for instance "<error 1337>" for ERROR_INVALID_SID, which can't equal an
// expected SID and so names the cause in the test output.
std::wstring SidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return L"<error " + std::to_wstring(GetLastError()) + L">";
    std::wstring result = text;
    LocalFree(text);
    return result;
}

// The SID that SDDL text names as a descriptor's owner: the reading of SID
// text ("S-1-..." or an alias) that every descriptor's parts go through.
std::vector<BYTE> SidFromText(const std::wstring& text)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The prefix makes the text a complete descriptor with just an owner, so "BA" is parsed as
    // "O:BA". Refused text gives an empty vector, which callers check before they use the data as
    // a SID.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW((L"O:" + text).c_str(), SDDL_REVISION_1, &sd, nullptr))
        return {};
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    std::vector<BYTE> bytes;
    // The owner pointer points into the descriptor's block, so the bytes have to be copied before
    // the block is freed. GetLengthSid gives the whole SID: 8 bytes plus 4 for each sub-authority,
    // hence 16 for S-1-5-32-544.
    if (GetSecurityDescriptorOwner(sd, &owner, &defaulted) && owner != nullptr)
        bytes.assign(static_cast<BYTE*>(owner), static_cast<BYTE*>(owner) + GetLengthSid(owner));
    LocalFree(sd);
    return bytes;
}

// Writes the parts that the information flags select. A part that was asked for but is not in the
// descriptor adds nothing to the text, so the result can be an empty string.
std::wstring Sddl(PSECURITY_DESCRIPTOR sd, SECURITY_INFORMATION information)
{
    LPWSTR text = nullptr;
    ULONG length = 0;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, information, &text, &length))
        return L"<error " + std::to_wstring(GetLastError()) + L">";
    std::wstring result = text;
    // The reported length counts the terminating null, so "D:P" is 3 characters with a length of
    // 4.
    EXPECT_EQ(length, result.size() + 1);
    LocalFree(text);
    return result;
}

// Wraps the ACL in a temporary absolute descriptor, which refers to the ACL without copying it.
// That descriptor is fresh, so control flags such as P or AI from the descriptor the ACL came from
// do not appear: an ACL parsed from "D:AI(...)" is written as "D:(...)".
std::wstring AclText(PACL acl)
{
    SECURITY_DESCRIPTOR sd;
    EXPECT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    EXPECT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    return Sddl(&sd, DACL_SECURITY_INFORMATION);
}

// --- SID text ---

struct SidTextCase {
    // Becomes the suffix of the test name, so it must be unique within the table and made of
    // letters and digits.
    const char* name;
    const wchar_t* input;
    const wchar_t* canonical;
};

// The rows include the edges of the number ranges. 4294967295 is 2^32 - 1, the last authority
// written in decimal, while 1099511627776 is 2^40 and comes back as 0x010000000000. Hexadecimal
// sub-authorities are read but written in decimal: 0x20 and 0x220 become 32 and 544.
const SidTextCase kSidTexts[] = {
    {"Administrators", L"S-1-5-32-544", L"S-1-5-32-544"},
    {"Everyone", L"S-1-1-0", L"S-1-1-0"},
    {"NtAuthorityOnly", L"S-1-5", L"S-1-5"},
    {"DomainUser", L"S-1-5-21-1004336348-1177238915-682003330-1001",
     L"S-1-5-21-1004336348-1177238915-682003330-1001"},
    {"HexSubAuthorities", L"S-1-5-0x20-0x220", L"S-1-5-32-544"},
    {"LowerCasePrefix", L"s-1-5-18", L"S-1-5-18"},
    {"LargestDecimalAuthority", L"S-1-4294967295-1", L"S-1-4294967295-1"},
    {"AuthorityAbove32Bits", L"S-1-1099511627776-7", L"S-1-0x010000000000-7"},
    {"HexAuthority", L"S-1-0x123456789abc-1", L"S-1-0x123456789abc-1"},
    {"LargestSubAuthority", L"S-1-5-4294967295", L"S-1-5-4294967295"},
    {"FifteenSubAuthorities", L"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", L"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15"},
    {"AliasAdministrators", L"BA", L"S-1-5-32-544"},
    {"AliasSystem", L"SY", L"S-1-5-18"},
    {"AliasEveryone", L"WD", L"S-1-1-0"},
    {"AliasCreatorOwner", L"CO", L"S-1-3-0"},
    {"AliasNetworkService", L"NS", L"S-1-5-20"},
};

class SidTextRoundTrip : public ::testing::TestWithParam<SidTextCase> {};

TEST_P(SidTextRoundTrip, ReadsAndWritesTheCanonicalForm)
{
    const auto& c = GetParam();
    auto sid = SidFromText(c.input);
    // Stops here on refused text, because the checks below hand the vector's data to calls that
    // read a SID from it.
    ASSERT_FALSE(sid.empty()) << GetLastError();
    EXPECT_TRUE(IsValidSid(sid.data()));
    EXPECT_EQ(SidText(sid.data()), c.canonical);
    // The canonical text reads back into the same binary SID.
    EXPECT_EQ(SidFromText(c.canonical), sid);
}

INSTANTIATE_TEST_SUITE_P(All, SidTextRoundTrip, ::testing::ValuesIn(kSidTexts),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadSidCase {
    const char* name;
    const wchar_t* input;
};

// The numeric rows go just past a limit: 4294967296 is 2^32, one more than a 32-bit sub-authority
// holds, 281474976710656 is 2^48, one more than the six authority bytes hold, and sixteen
// sub-authorities exceed the maximum of fifteen. The empty row leaves "O:" without a SID.
const BadSidCase kBadSids[] = {
    {"Empty", L""},
    {"RevisionTwo", L"S-2-5-32-544"},
    {"NoAuthority", L"S-1"},
    {"TrailingDash", L"S-1-5-"},
    {"LetterInNumber", L"S-1-5-3x"},
    {"SubAuthorityTooLarge", L"S-1-5-4294967296"},
    {"AuthorityTooLarge", L"S-1-281474976710656-1"},
    {"SixteenSubAuthorities", L"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16"},
    {"UnknownAlias", L"XX"},
    {"Spaces", L"S-1-5- 18"},
};

class BadSidText : public ::testing::TestWithParam<BadSidCase> {};

TEST_P(BadSidText, IsRefusedAsOwner)
{
    // A marker that is neither null nor a real block. Finding it unchanged at the end proves that
    // a refused conversion leaves the output pointer alone; it is never dereferenced or freed.
    PSECURITY_DESCRIPTOR sd = reinterpret_cast<PSECURITY_DESCRIPTOR>(0x1);
    // Clears any earlier error, so that the code checked below must come from this call.
    SetLastError(0);
    const std::wstring text = std::wstring(L"O:") + GetParam().input;
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(sd, reinterpret_cast<PSECURITY_DESCRIPTOR>(0x1));
}

INSTANTIATE_TEST_SUITE_P(All, BadSidText, ::testing::ValuesIn(kBadSids),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sid, BinaryLayoutIsWindows)
{
    // Revision, count, six authority bytes (big-endian), then each
    // sub-authority as a little-endian 32-bit number.
    const std::vector<BYTE> expected = {1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 0x02, 0, 0};
    // 544 is 0x220, so its four bytes are 20 02 00 00, while the authority 5 sits in the last of
    // its six bytes.
    EXPECT_EQ(SidFromText(L"S-1-5-32-544"), expected);
}

TEST(Sid, AllocatedAndWellKnownAgree)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID allocated = nullptr;
    // The count of 2 means that just the first two sub-authority arguments are used; the zeros
    // fill the fixed parameter list. The result is S-1-5-32-544, the same SID that the alias BA
    // names.
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                         0, &allocated));
    auto administrators = SidFromText(L"BA");
    EXPECT_EQ(administrators.size(), GetLengthSid(allocated));
    EXPECT_TRUE(EqualSid(allocated, administrators.data()));
    EXPECT_TRUE(IsWellKnownSid(allocated, WinBuiltinAdministratorsSid));
    EXPECT_EQ(*GetSidSubAuthorityCount(allocated), 2);
    EXPECT_EQ(*GetSidSubAuthority(allocated, 1), static_cast<DWORD>(DOMAIN_ALIAS_RID_ADMINS));
    // The authority is stored big-endian, so a small value such as 5 is found in the last byte, at
    // index 5.
    EXPECT_EQ(GetSidIdentifierAuthority(allocated)->Value[5], 5);
    // FreeSid returns null on success. A SID from AllocateAndInitializeSid has to be released with
    // it and not with LocalFree.
    EXPECT_EQ(FreeSid(allocated), nullptr);
}

TEST(Sid, AllocateRefusesMoreThanEightSubAuthorities)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    // The call has parameters for eight sub-authorities, so a count of 9 can't be met and has to
    // be refused before anything is allocated.
    EXPECT_FALSE(AllocateAndInitializeSid(&nt, 9, 1, 2, 3, 4, 5, 6, 7, 8, &sid));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(sid, nullptr);
}

TEST(Sid, EqualSidTellsDifferenceFromInvalid)
{
    const auto a = SidFromText(L"S-1-5-18");
    auto b = SidFromText(L"S-1-5-19");
    // Leaves a stale error value, so that the 0 checked below proves EqualSid reset it. That is
    // how a caller tells two valid but different SIDs from an invalid one, as the return value is
    // FALSE in both cases.
    SetLastError(123);
    EXPECT_FALSE(EqualSid(const_cast<BYTE*>(a.data()), b.data()));
    EXPECT_EQ(GetLastError(), 0u);
    b[0] = 2;  // revision 2 is not a SID
    EXPECT_FALSE(EqualSid(const_cast<BYTE*>(a.data()), b.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
}

TEST(Sid, CopySidNeedsRoom)
{
    const auto source = SidFromText(L"S-1-5-21-1-2-3-500");
    // One byte too small: the SID has five sub-authorities and takes 8 + 4 * 5 = 28 bytes, so the
    // target has 27. After the resize the exact size is enough.
    std::vector<BYTE> target(source.size() - 1);
    EXPECT_FALSE(CopySid(static_cast<DWORD>(target.size()), target.data(), const_cast<BYTE*>(source.data())));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    target.resize(source.size());
    ASSERT_TRUE(CopySid(static_cast<DWORD>(target.size()), target.data(), const_cast<BYTE*>(source.data())));
    EXPECT_EQ(target, source);
}

struct WellKnownCase {
    const char* name;
    WELL_KNOWN_SID_TYPE type;
    const wchar_t* text;  // "D" stands for the domain SID
};

// The test compares each row's SID with the types of the other rows, so a new row needs a type and
// a SID that no other row has.
const WellKnownCase kWellKnown[] = {
    {"World", WinWorldSid, L"S-1-1-0"},
    {"CreatorOwner", WinCreatorOwnerSid, L"S-1-3-0"},
    {"AuthenticatedUsers", WinAuthenticatedUserSid, L"S-1-5-11"},
    {"LocalSystem", WinLocalSystemSid, L"S-1-5-18"},
    {"NetworkService", WinNetworkServiceSid, L"S-1-5-20"},
    {"Users", WinBuiltinUsersSid, L"S-1-5-32-545"},
    {"RemoteDesktopUsers", WinBuiltinRemoteDesktopUsersSid, L"S-1-5-32-555"},
    {"NtlmAuthentication", WinNTLMAuthenticationSid, L"S-1-5-64-10"},
    {"AccountAdministrator", WinAccountAdministratorSid, L"D-500"},
    {"DomainAdmins", WinAccountDomainAdminsSid, L"D-512"},
    {"DomainUsers", WinAccountDomainUsersSid, L"D-513"},
};

class WellKnownSid : public ::testing::TestWithParam<WellKnownCase> {};

TEST_P(WellKnownSid, HasItsRealValue)
{
    const auto& c = GetParam();
    std::wstring text = c.text;
    // Puts a sample domain in place of the letter: "D-500" becomes "S-1-5-21-11-22-33-500". The
    // leading 21 and the three numbers after it are what make it an account domain.
    if (text.starts_with(L"D"))
        text = L"S-1-5-21-11-22-33" + text.substr(1);
    auto sid = SidFromText(text);
    ASSERT_FALSE(sid.empty());
    EXPECT_TRUE(IsWellKnownSid(sid.data(), c.type));
    // One sub-authority more or less is another SID.
    auto longer = SidFromText(text + L"-1");
    EXPECT_FALSE(IsWellKnownSid(longer.data(), c.type));
    // And no other kind of the table claims it.
    for (const auto& other : kWellKnown) {
        if (other.type == c.type)
            continue;
        EXPECT_FALSE(IsWellKnownSid(sid.data(), other.type)) << other.name;
    }
}

INSTANTIATE_TEST_SUITE_P(All, WellKnownSid, ::testing::ValuesIn(kWellKnown),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sid, AccountSidsNeedADomain)
{
    // The RID alone, or under a SID that is no account domain, is not the
    // domain's administrator.
    EXPECT_FALSE(IsWellKnownSid(SidFromText(L"S-1-5-500").data(), WinAccountAdministratorSid));
    // The first sub-authority is 32 where an account domain has 21, and there is one number fewer
    // than in the accepted SID below, so a matching last number of 500 is not enough.
    EXPECT_FALSE(IsWellKnownSid(SidFromText(L"S-1-5-32-1-2-500").data(), WinAccountAdministratorSid));
    EXPECT_TRUE(IsWellKnownSid(SidFromText(L"S-1-5-21-1-2-3-500").data(), WinAccountAdministratorSid));
}

class MachineSid : public testsupport::MachineTest {};

TEST_F(MachineSid, IsMadeOnceAndKeptInTheMachineRoot)
{
    const std::wstring sid = winsim::MachineSid();
    const auto parsed = SidFromText(sid.c_str());
    ASSERT_FALSE(parsed.empty()) << "not a SID";
    EXPECT_TRUE(sid.starts_with(L"S-1-5-21-"));
    // The form S-1-5-21-a-b-c has exactly six dashes, so this checks that three numbers follow the
    // 21 and no account number is attached.
    EXPECT_EQ(std::count(sid.begin(), sid.end(), L'-'), 6);
    EXPECT_EQ(winsim::MachineSid(), sid);
    // The alias LA stands for the local administrator, whose SID depends on the machine: its own
    // SID followed by 500.
    EXPECT_EQ(SidText(SidFromText(L"LA").data()), sid + L"-500");
    {
        // Another machine has its own.
        testsupport::ScopedMachine other;
        // The second machine is the current one while it is in scope, so the same call now answers
        // for it.
        EXPECT_NE(winsim::MachineSid(), sid);
    }
    // With the inner scope left, the first machine is current again and must still report the SID
    // it had before.
    EXPECT_EQ(winsim::MachineSid(), sid);
}

// --- ACLs ---

PACL AclFromSddl(const wchar_t* text, LocalBlock& holder)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    // EXPECT is used because the ASSERT macros return without a value and can't be used in a
    // function that returns one. Callers that go on to read the ACL check the pointer for null
    // themselves.
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &sd, nullptr));
    // The holder now owns the whole descriptor. The returned ACL lies inside that block, so it is
    // valid just as long as the holder lives and must not be freed on its own. Pass an empty
    // holder, since an earlier block in it would be lost.
    holder.memory = sd;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    EXPECT_TRUE(GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted));
    return acl;
}

TEST(Acl, AcesGoInOrderWithWindowsLayout)
{
    auto users = SidFromText(L"S-1-5-32-545");
    auto system = SidFromText(L"S-1-5-18");
    LocalBlock holder;
    PACL acl = AclFromSddl(L"D:(D;;DC;;;BU)(A;CI;KA;;;SY)", holder);
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(acl->AclRevision, ACL_REVISION);

    ACL_SIZE_INFORMATION sizes{};
    ASSERT_TRUE(GetAclInformation(acl, &sizes, sizeof sizes, AclSizeInformation));
    EXPECT_EQ(sizes.AceCount, 2u);
    // The ACL header takes 8 bytes, and an entry takes 8 for its header and mask plus its SID.
    // With 16 bytes for Users and 12 for SYSTEM that makes 8 + 24 + 20 = 52.
    EXPECT_EQ(sizes.AclBytesInUse, 8u + (8 + users.size()) + (8 + system.size()));
    EXPECT_EQ(sizes.AclBytesFree, acl->AclSize - sizes.AclBytesInUse);

    void* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, 1, &ace));
    auto* allowed = static_cast<PACCESS_ALLOWED_ACE>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags, CONTAINER_INHERIT_ACE);
    EXPECT_EQ(allowed->Header.AceSize, 8 + system.size());
    EXPECT_EQ(allowed->Mask, static_cast<ACCESS_MASK>(KEY_ALL_ACCESS));
    EXPECT_TRUE(EqualSid(&allowed->SidStart, system.data()));
    // Entries follow one another without gaps: the second starts after the 8-byte ACL header and
    // the 24 bytes of the first, at offset 32.
    EXPECT_EQ(static_cast<BYTE*>(ace), reinterpret_cast<BYTE*>(acl) + 8 + 8 + users.size());

    // Indexes count from zero, so 2 is one past the last of the two entries.
    EXPECT_FALSE(GetAce(acl, 2, &ace));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(AclText(acl), L"D:(D;;DC;;;BU)(A;CI;KA;;;SY)");
}

TEST(Acl, ObjectEntriesHaveWindowsLayout)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(OA;CI;RP;01020304-0506-0708-090a-0b0c0d0e0f10;a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf;SY)"
        L"(OD;;WP;;b0b1b2b3-b4b5-b6b7-b8b9-babbbcbdbebf;WD)",
        SDDL_REVISION_1, &sd, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    ASSERT_NE(dacl, nullptr);
    // Object entries need the directory service revision of the ACL; the plain entries in the test
    // above leave it at ACL_REVISION.
    EXPECT_EQ(dacl->AclRevision, ACL_REVISION_DS);
    auto system = SidFromText(L"S-1-5-18");
    auto world = SidFromText(L"S-1-1-0");
    // Header, rights, which GUIDs follow, the GUIDs (Data1..Data3 little-endian), the SID.
    std::vector<BYTE> first = {0x05, CONTAINER_INHERIT_ACE, static_cast<BYTE>(8 + 4 + 32 + system.size()), 0,
                               0x10, 0, 0, 0, 0x03, 0, 0, 0,
                               0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10,
                               0xa3, 0xa2, 0xa1, 0xa0, 0xa5, 0xa4, 0xa7, 0xa6, 0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};
    first.insert(first.end(), system.begin(), system.end());
    // Just the inherited object type is given, so the word after the rights is 2 and a single GUID
    // comes before the SID. The entry takes 8 + 4 + 16 + 12 = 40 bytes, against 56 for the first,
    // which has both GUIDs and the value 3.
    std::vector<BYTE> second = {0x06, 0, static_cast<BYTE>(8 + 4 + 16 + world.size()), 0, 0x20, 0, 0, 0, 0x02, 0, 0, 0,
                                0xb3, 0xb2, 0xb1, 0xb0, 0xb5, 0xb4, 0xb7, 0xb6, 0xb8, 0xb9, 0xba, 0xbb, 0xbc, 0xbd, 0xbe, 0xbf};
    second.insert(second.end(), world.begin(), world.end());
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(ace), static_cast<BYTE*>(ace) + first.size()), first);
    ASSERT_TRUE(GetAce(dacl, 1, &ace));
    EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(ace), static_cast<BYTE*>(ace) + second.size()), second);
    // The size is exact, with no spare room after the last entry: 8 + 56 + 40 = 104.
    EXPECT_EQ(dacl->AclSize, 8 + first.size() + second.size());
    LocalFree(sd);
}

TEST(Acl, AclClaimingMoreEntriesIsRefused)
{
    LocalBlock holder;
    PACL acl = AclFromSddl(L"D:(A;;KR;;;SY)", holder);
    ASSERT_NE(acl, nullptr);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, 0, &ace));
    acl->AceCount = 3;  // claims entries it does not hold
    // Entry 0 itself is still intact, but the ACL is checked as a whole before an entry is handed
    // out, so a wrong count makes this index fail too.
    EXPECT_FALSE(GetAce(acl, 0, &ace));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ACL));
    ACL_SIZE_INFORMATION sizes{};
    EXPECT_FALSE(GetAclInformation(acl, &sizes, sizeof sizes, AclSizeInformation));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ACL));
}

TEST(Acl, CompoundEntryHasNoSddlForm)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAG:SYD:(A;;KR;;;SY)", SDDL_REVISION_1, &sd,
                                                                     nullptr));
    LocalBlock holder;
    holder.memory = sd;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted));
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, 0, &ace));
    // The type is the first byte of the entry's header. It is overwritten in place, inside the
    // descriptor's block, because no SDDL text names this type and so none can produce it.
    static_cast<BYTE*>(ace)[0] = 4;  // ACCESS_ALLOWED_COMPOUND_ACE_TYPE
    LPWSTR text = nullptr;
    EXPECT_FALSE(ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                      &text, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ACL));
    // Without the DACL the rest still has its text.
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, &text, nullptr));
    EXPECT_EQ(std::wstring(text), L"O:BAG:SY");
    LocalFree(text);
}

// --- security descriptors ---

TEST(SecurityDescriptor, AbsoluteAndSelfRelativeFormsAgree)
{
    auto owner = SidFromText(L"S-1-5-32-544");
    auto group = SidFromText(L"S-1-5-18");
    LocalBlock aclHolder;
    // 0x1F01FF is the value of FILE_ALL_ACCESS, which is why the texts expected below show it as
    // FA.
    PACL acl = AclFromSddl(L"D:(A;OICI;0x1F01FF;;;BU)", aclHolder);
    ASSERT_NE(acl, nullptr);

    // An absolute descriptor holds pointers to its parts, so the owner bytes and the ACL's holder
    // must stay alive while it is in use.
    SECURITY_DESCRIPTOR absolute;
    ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&absolute, owner.data(), FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&absolute, TRUE, acl, FALSE));
    // The first value selects the control bits to change and the second gives their new state, so
    // passing the flag twice turns it on. It appears in the text as the P after "D:".
    ASSERT_TRUE(SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
    // The group is asked for although none was set, which shows that it is left out of the text
    // without an error.
    EXPECT_EQ(Sddl(&absolute, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
              L"O:BAD:P(A;OICI;FA;;;BU)");

    // The same descriptor read from its text is one self-relative block.
    PSECURITY_DESCRIPTOR block = nullptr;
    ULONG size = 0;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:P(A;OICI;FA;;;BU)", SDDL_REVISION_1,
                                                                     &block, &size));
    LocalBlock blockHolder{block};
    // Copying the block to another address tests that its parts are found by offset and not by
    // pointer. The size that the conversion reported has to cover all of them.
    std::vector<BYTE> relative(static_cast<BYTE*>(block), static_cast<BYTE*>(block) + size);
    EXPECT_EQ(Sddl(relative.data(), OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                        DACL_SECURITY_INFORMATION),
              L"O:BAD:P(A;OICI;FA;;;BU)");

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(relative.data(), &control, &revision));
    EXPECT_EQ(control & (SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_DACL_PROTECTED),
              SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_DACL_PROTECTED);
    PSID readOwner = nullptr;
    // Starts as TRUE so that the FALSE expected below must have been written by the call.
    BOOL defaulted = TRUE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(relative.data(), &readOwner, &defaulted));
    EXPECT_TRUE(EqualSid(readOwner, owner.data()));
    EXPECT_FALSE(defaulted);
    BOOL present = FALSE;
    PACL readDacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(relative.data(), &present, &readDacl, &defaulted));
    EXPECT_TRUE(present);
    // The DACL lies inside the self-relative block.
    EXPECT_GE(reinterpret_cast<BYTE*>(readDacl), relative.data());
    // Together with the lower bound above, this shows that the DACL is read from the copy and not
    // from the original block.
    EXPECT_LT(reinterpret_cast<BYTE*>(readDacl), relative.data() + relative.size());
    // The P is gone because protection belongs to the descriptor's control bits and not to the
    // ACL, and AclText writes from a fresh descriptor.
    EXPECT_EQ(AclText(readDacl), L"D:(A;OICI;FA;;;BU)");

    // A self-relative descriptor cannot be changed in place.
    EXPECT_FALSE(SetSecurityDescriptorOwner(relative.data(), group.data(), FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
}

TEST(SecurityDescriptor, NullDaclDiffersFromNoDacl)
{
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    // Nothing was set, so the DACL part is absent and has no text. A DACL that is present but null
    // is a different state, one that grants everyone full access, and SDDL has its own word for
    // it.
    EXPECT_EQ(Sddl(&sd, DACL_SECURITY_INFORMATION), L"");
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
    EXPECT_EQ(Sddl(&sd, DACL_SECURITY_INFORMATION), L"D:NO_ACCESS_CONTROL");
    EXPECT_FALSE(InitializeSecurityDescriptor(&sd, 2));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_REVISION));
}

struct SddlCase {
    const char* name;
    const wchar_t* input;
    const wchar_t* output;
    // Rows that don't name any parts get owner, group and DACL. The audit entries are left out
    // unless a row asks for them.
    SECURITY_INFORMATION information = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                       DACL_SECURITY_INFORMATION;
};

constexpr SECURITY_INFORMATION kAllFourParts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                               DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;

// Output is canonical. Rights that match a named set use its name: 0xf003f becomes KA, and 131097
// is 0x20019, which becomes KR. Otherwise bit names follow in rising bit order, so RPLCLORC is
// written as LCRPLORC. A bit without a name, as in 0x1000000, keeps the mask in hexadecimal. Flags
// are also reordered, IDIOCIOI to OICIIOID, and the parts are written as O, G, D, S whatever their
// order in the input.
const SddlCase kSddl[] = {
    {"KeyRightsByName", L"O:BAG:SYD:PAI(A;CIIO;GA;;;CO)(A;CI;KA;;;SY)(A;CI;KR;;;BU)",
     L"O:BAG:SYD:PAI(A;CIIO;GA;;;CO)(A;CI;KA;;;SY)(A;CI;KR;;;BU)"},
    {"HexRightsBecomeNames", L"D:(A;;0xf003f;;;BA)(D;;0x2;;;WD)", L"D:(A;;KA;;;BA)(D;;DC;;;WD)"},
    {"BitNamesCombine", L"D:(A;;RCWDWO;;;S-1-5-21-1-2-3-1001)", L"D:(A;;RCWDWO;;;S-1-5-21-1-2-3-1001)"},
    {"UnnamedBitsStayHex", L"D:(A;;0x1000000;;;SY)", L"D:(A;;0x1000000;;;SY)"},
    {"DecimalRights", L"D:(A;;131097;;;SY)", L"D:(A;;KR;;;SY)"},
    {"FlagsInWindowsOrder", L"D:(A;IDIOCIOI;KR;;;SY)", L"D:(A;OICIIOID;KR;;;SY)"},
    {"SidWithoutAlias", L"O:S-1-5-21-9-8-7-500G:S-1-5-21-9-8-7-513",
     L"O:S-1-5-21-9-8-7-500G:S-1-5-21-9-8-7-513"},
    {"NullDacl", L"D:NO_ACCESS_CONTROL", L"D:NO_ACCESS_CONTROL"},
    {"EmptyDacl", L"D:P", L"D:P"},
    // Directory objects: object entries with their object types, GUIDs in lower case.
    {"ObjectEntries",
     L"D:AI(OA;CI;RPWP;BF967A7F-0DE6-11D0-A285-00AA003049E2;;S-1-5-10)(OD;;CR;00299570-246d-11d0-a768-00aa006e0529;;WD)"
     L"(OA;CIIOID;RP;4c164200-20c0-11d0-a768-00aa006e0529;4828CC14-1437-45bc-9B07-AD6F015E5F28;S-1-5-32-554)",
     L"D:AI(OA;CI;RPWP;bf967a7f-0de6-11d0-a285-00aa003049e2;;PS)(OD;;CR;00299570-246d-11d0-a768-00aa006e0529;;WD)"
     L"(OA;CIIOID;RP;4c164200-20c0-11d0-a768-00aa006e0529;4828cc14-1437-45bc-9b07-ad6f015e5f28;RU)"},
    {"ObjectEntryWithInheritedTypeOnly", L"D:(OA;CIIO;CCDCLCSWRPWPDTLOCRSDRCWDWO;;bf967aba-0de6-11d0-a285-00aa003049e2;CO)",
     L"D:(OA;CIIO;CCDCLCSWRPWPDTLOCRSDRCWDWO;;bf967aba-0de6-11d0-a285-00aa003049e2;CO)"},
    {"AuditEntries",
     L"S:AI(OU;CIIOIDSA;WP;f30e3bbe-9ff0-11d1-b603-0000f80367c1;bf967aa5-0de6-11d0-a285-00aa003049e2;WD)"
     L"(AU;FASA;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;WD)",
     L"S:AI(OU;CIIOIDSA;WP;f30e3bbe-9ff0-11d1-b603-0000f80367c1;bf967aa5-0de6-11d0-a285-00aa003049e2;WD)"
     L"(AU;SAFA;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;WD)",
     SACL_SECURITY_INFORMATION},
    {"AllFourPartsInOrder", L"S:PAI(AU;SA;WD;;;WD)D:PAI(A;;RPLCLORC;;;AU)G:SYO:BA",
     L"O:BAG:SYD:PAI(A;;LCRPLORC;;;AU)S:PAI(AU;SA;WD;;;WD)", kAllFourParts},
    {"AuditPartOnlyWhenAsked", L"O:BAD:(A;;RC;;;AU)S:(AU;SA;WD;;;WD)", L"O:BAD:(A;;RC;;;AU)"},
};

class SddlRoundTrip : public ::testing::TestWithParam<SddlCase> {};

TEST_P(SddlRoundTrip, ParsesAndWritesAsWindows)
{
    const auto& c = GetParam();
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG size = 0;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.input, SDDL_REVISION_1, &sd, &size))
        << GetLastError();
    // The block holds its parts: the text read back from a copy of `size`
    // bytes is the same.
    std::vector<BYTE> copy(static_cast<BYTE*>(sd), static_cast<BYTE*>(sd) + size);
    EXPECT_EQ(Sddl(copy.data(), c.information), c.output);
    EXPECT_EQ(Sddl(sd, c.information), c.output);
    LocalFree(sd);
}

INSTANTIATE_TEST_SUITE_P(All, SddlRoundTrip, ::testing::ValuesIn(kSddl),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sddl, MalformedTextIsRefused)
{
    // Each text breaks one rule: an empty SID, an unknown entry type, a missing bracket, an owner
    // part without a SID, an unknown part letter, unknown flags, a GUID field filled in a plain
    // entry, unknown rights, a GUID that is too short, one with letters that are not hexadecimal,
    // and an inherited GUID in a plain entry.
    const wchar_t* const bad[] = {L"D:(A;;KA;;;)", L"D:(X;;KA;;;SY)", L"D:(A;;KA;;;SY", L"O:", L"Q:BA",
                                  L"D:(A;ZZ;KA;;;SY)", L"D:(A;;KA;guid;;SY)", L"D:(A;;QQ;;;SY)",
                                  L"D:(OA;;RP;bf967a7f-0de6-11d0-a285;;SY)",
                                  L"D:(OA;;RP;bf967a7f-0de6-11d0-a285-00aa003049zz;;SY)",
                                  L"D:(A;;RP;;bf967a7f-0de6-11d0-a285-00aa003049e2;SY)"};
    for (const wchar_t* text : bad) {
        // Names the failing text in the output. Narrowing it character by character loses nothing,
        // because the texts are plain ASCII.
        SCOPED_TRACE(std::string(text, text + std::wcslen(text)));
        PSECURITY_DESCRIPTOR sd = nullptr;
        EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &sd, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(sd, nullptr);
    }
}

// --- explicit access entries ---

EXPLICIT_ACCESS_W Entry(std::vector<BYTE>& sid, ACCESS_MODE mode, DWORD rights, DWORD inheritance)
{
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = rights;
    entry.grfAccessMode = mode;
    entry.grfInheritance = inheritance;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    // With TRUSTEE_IS_SID this field holds a SID pointer in spite of its string type. It points
    // into the caller's vector, so the vector must outlive the entry and not be resized.
    entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid.data());
    return entry;
}

struct EntriesCase {
    const char* name;
    const wchar_t* old;  // SDDL of the old DACL, null for none
    ACCESS_MODE mode;
    const wchar_t* trustee;
    DWORD rights;
    DWORD inheritance;
    // Written by AclText, so it shows the entries but not the control flags of the old descriptor.
    const wchar_t* result;
};

// Merging goes by trustee, kind and flags. Granting KEY_SET_VALUE (0x2) on top of KR (0x20019)
// gives 0x2001b, which has no single name and is written as CCDCSWRPRC; with other inheritance
// flags the grant becomes an entry of its own. New denials go to the front, new grants after the
// existing explicit entries, and inherited entries move to the end even if they came first.
const EntriesCase kEntries[] = {
    {"SetOnEmpty", nullptr, SET_ACCESS, L"S-1-5-32-544", 0x1F01FF, SUB_CONTAINERS_AND_OBJECTS_INHERIT,
     L"D:(A;OICI;FA;;;BA)"},
    {"SetReplacesTrusteesEntries", L"D:(D;;KW;;;BU)(A;;KR;;;BU)(A;;KA;;;SY)", SET_ACCESS, L"S-1-5-32-545",
     KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE, L"D:(A;;KA;;;SY)(A;CI;KA;;;BU)"},
    {"GrantMergesWithSameFlags", L"D:(A;;KR;;;BU)", GRANT_ACCESS, L"S-1-5-32-545", KEY_SET_VALUE, 0,
     L"D:(A;;CCDCSWRPRC;;;BU)"},
    {"GrantKeepsOtherFlagsApart", L"D:(A;;KR;;;BU)", GRANT_ACCESS, L"S-1-5-32-545", KEY_SET_VALUE,
     CONTAINER_INHERIT_ACE, L"D:(A;;KR;;;BU)(A;CI;DC;;;BU)"},
    {"DenyGoesFirst", L"D:(A;;KA;;;WD)", DENY_ACCESS, L"S-1-5-32-545", KEY_SET_VALUE, 0,
     L"D:(D;;DC;;;BU)(A;;KA;;;WD)"},
    {"RevokeDropsGrantsOnly", L"D:(D;;KW;;;BU)(A;;KR;;;BU)(A;;KA;;;SY)", REVOKE_ACCESS, L"S-1-5-32-545", 0, 0,
     L"D:(D;;KW;;;BU)(A;;KA;;;SY)"},
    {"InheritedEntriesStayLast", L"D:AI(A;ID;KR;;;WD)(A;;KR;;;SY)", SET_ACCESS, L"S-1-5-32-544", KEY_ALL_ACCESS, 0,
     L"D:(A;;KR;;;SY)(A;;KA;;;BA)(A;ID;KR;;;WD)"},
};

class SetEntries : public ::testing::TestWithParam<EntriesCase> {};

TEST_P(SetEntries, MergesLikeWindows)
{
    const auto& c = GetParam();
    LocalBlock oldHolder;
    // A null old ACL is a valid input and makes the call build a new list from the entry alone.
    PACL old = c.old == nullptr ? nullptr : AclFromSddl(c.old, oldHolder);
    auto sid = SidFromText(c.trustee);
    EXPLICIT_ACCESS_W entry = Entry(sid, c.mode, c.rights, c.inheritance);
    PACL result = nullptr;
    ASSERT_EQ(SetEntriesInAclW(1, &entry, old, &result), static_cast<DWORD>(ERROR_SUCCESS));
    // A whole ACL: its entries fill exactly the bytes it says it uses.
    ACL_SIZE_INFORMATION sizes{};
    ASSERT_TRUE(GetAclInformation(result, &sizes, sizeof sizes, AclSizeInformation));
    EXPECT_EQ(sizes.AclBytesInUse + sizes.AclBytesFree, result->AclSize);
    EXPECT_EQ(AclText(result), c.result);
    LocalFree(result);
}

INSTANTIATE_TEST_SUITE_P(All, SetEntries, ::testing::ValuesIn(kEntries),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SetEntries, BadTrusteesAreRefused)
{
    auto sid = SidFromText(L"S-1-5-18");
    // Only revision 1 is valid, so this spoils the SID while its length and the rest of its bytes
    // stay as they were.
    sid[0] = 3;
    EXPLICIT_ACCESS_W entry = Entry(sid, SET_ACCESS, KEY_READ, 0);
    // A marker again, but with the opposite expectation to the SDDL conversion: here a failing
    // call must overwrite the output with null.
    PACL result = reinterpret_cast<PACL>(0x1);
    EXPECT_EQ(SetEntriesInAclW(1, &entry, nullptr, &result), static_cast<DWORD>(ERROR_INVALID_SID));
    EXPECT_EQ(result, nullptr);

    wchar_t unknown[] = L"SomeoneElse";
    entry.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    entry.Trustee.ptstrName = unknown;
    EXPECT_EQ(SetEntriesInAclW(1, &entry, nullptr, &result), static_cast<DWORD>(ERROR_NONE_MAPPED));
}

class CurrentUserTrustee : public testsupport::MachineTest {};

TEST_F(CurrentUserTrustee, NamesTheCallersUser)
{
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = KEY_READ;
    entry.grfAccessMode = SET_ACCESS;
    // A writable array, because the trustee's name field takes a pointer to non-const text.
    wchar_t name[] = L"CURRENT_USER";
    entry.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    entry.Trustee.ptstrName = name;
    PACL result = nullptr;
    ASSERT_EQ(SetEntriesInAclW(1, &entry, nullptr, &result), static_cast<DWORD>(ERROR_SUCCESS));
    // The name is resolved to a SID when the ACL is built. The fixture's caller is the machine's
    // account number 500, so the entry carries the machine SID followed by 500.
    EXPECT_EQ(AclText(result), L"D:(A;;KR;;;" + winsim::MachineSid() + L"-500)");
    LocalFree(result);
}

TEST(ExplicitEntries, RoundTripIntoAnotherAcl)
{
    LocalBlock holder;
    PACL source = AclFromSddl(L"D:AI(D;;KW;;;BU)(A;CI;KA;;;BA)(A;ID;KR;;;WD)", holder);
    ULONG count = 0;
    PEXPLICIT_ACCESS_W entries = nullptr;
    ASSERT_EQ(GetExplicitEntriesFromAclW(source, &count, &entries), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(count, 2u);  // the inherited entry is not explicit
    EXPECT_EQ(entries[0].grfAccessMode, DENY_ACCESS);
    EXPECT_EQ(entries[1].grfAccessMode, GRANT_ACCESS);
    EXPECT_EQ(entries[1].grfInheritance, static_cast<DWORD>(CONTAINER_INHERIT_ACE));
    // The trustee comes back as a SID pointer in the name field, the same form that Entry fills
    // in, so the array can be passed on unchanged.
    EXPECT_EQ(SidText(entries[1].Trustee.ptstrName), L"S-1-5-32-544");

    LocalBlock targetHolder;
    PACL target = AclFromSddl(L"D:(A;;KR;;;SY)", targetHolder);
    PACL merged = nullptr;
    ASSERT_EQ(SetEntriesInAclW(count, entries, target, &merged), static_cast<DWORD>(ERROR_SUCCESS));
    // The denial moves ahead of the target's own SYSTEM entry and the grant goes after it, so the
    // result is not simply the two lists joined.
    EXPECT_EQ(AclText(merged), L"D:(D;;KW;;;BU)(A;;KR;;;SY)(A;CI;KA;;;BA)");
    LocalFree(merged);
    // The entries and the SIDs they point to are one allocation, so a single call frees them. It
    // has to come after the merge, which still reads those SIDs.
    LocalFree(entries);
}

}  // namespace
