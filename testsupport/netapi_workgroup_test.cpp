// The Wine test machine's netapi32 (netapi_workgroup.cpp), loaded from its
// file as the installer loads it: what it answers, and that it carries every
// netapi32 function the installer imports (Wine loads it in place of its own
// for the whole program).
#include <gtest/gtest.h>

#include <windows.h>

#include <lm.h>
#include <sddl.h>

#include <set>
#include <string>
#include <vector>

#include "testsupport/host_path.h"

namespace {

using MembersCall = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, LPBYTE*, DWORD, LPDWORD, LPDWORD, PDWORD_PTR);
using UserGroupsCall = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, DWORD, LPBYTE*, DWORD, LPDWORD, LPDWORD);
using EnumCall = NET_API_STATUS(WINAPI*)(LPCWSTR, DWORD, LPBYTE*, DWORD, LPDWORD, LPDWORD, PDWORD_PTR);
using GroupUsersCall = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, LPBYTE*, DWORD, LPDWORD, LPDWORD, PDWORD_PTR);
using DcNameCall = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, LPBYTE*);
using FreeCall = NET_API_STATUS(WINAPI*)(LPVOID);

// Holds copies of the strings, because the buffer the entries come from is freed before the list
// is returned.
struct Member {
    std::wstring sid;
    std::wstring name;
    SID_NAME_USE use;
    bool operator<(const Member& other) const { return sid < other.sid; }
};

// Gives an empty string when the SID cannot be converted, which callers can test for. The system
// allocates the text, so it is copied before LocalFree releases it.
std::wstring SidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text))
        return L"";
    std::wstring result = text;
    ::LocalFree(text);
    return result;
}

// The SID of the account this process runs as, in its "S-1-..." text form.
std::wstring TokenUserSid()
{
    HANDLE token = nullptr;
    EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    // TOKEN_USER holds only a pointer to the SID; the SID itself is placed behind it in the same
    // buffer. The size therefore adds room for the longest SID, and the text must be made while
    // the buffer is still in scope.
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    EXPECT_TRUE(::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
    ::CloseHandle(token);
    return SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

// Looks the account up on the local machine and returns its name without the domain. The tests
// start from well-known SIDs because the names of built-in groups depend on the language of the
// system.
std::wstring AccountName(const std::wstring& sidText)
{
    PSID sid = nullptr;
    EXPECT_TRUE(::ConvertStringSidToSidW(sidText.c_str(), &sid));
    wchar_t name[256];
    wchar_t domain[256];
    // Both sizes count characters, not bytes, and the call overwrites them with the lengths it
    // used.
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    const BOOL found = ::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use);
    ::LocalFree(sid);
    EXPECT_TRUE(found);
    return found ? name : L"";
}

// Loads the library before each test and frees it afterwards. Its functions are looked up by name
// at run time, so the tests call this library and not a netapi32 the test program might itself be
// linked to.
class NetapiWorkgroup : public ::testing::Test {
protected:
    void SetUp() override
    {
        library_ = ::LoadLibraryW(testsupport::HostPathW(NETAPI_WORKGROUP_DLL).c_str());
        // A failed ASSERT here makes googletest skip the test body but still run TearDown, which
        // is why TearDown checks for null.
        ASSERT_NE(library_, nullptr) << ::GetLastError();
        members_ = Function<MembersCall>("NetLocalGroupGetMembers");
        free_ = Function<FreeCall>("NetApiBufferFree");
        ASSERT_NE(members_, nullptr);
        ASSERT_NE(free_, nullptr);
    }

    void TearDown() override
    {
        if (library_ != nullptr)
            ::FreeLibrary(library_);
    }

    // Returns null when the library has no export of that name. The step through void* keeps
    // compilers from warning about a cast between unrelated function types.
    template <typename Call>
    Call Function(const char* name) const
    {
        return reinterpret_cast<Call>(reinterpret_cast<void*>(::GetProcAddress(library_, name)));
    }

    // The members of `group` at level 2, read `limit` bytes at a time; the
    // statuses of the calls in `statuses`.
    std::vector<Member> Members(const wchar_t* group, DWORD limit, std::vector<NET_API_STATUS>& statuses) const
    {
        std::vector<Member> members;
        // Starts at zero and is passed unchanged from one call to the next; it is how the library
        // knows where to go on.
        DWORD_PTR resume = 0;
        // The bound ends the loop even if the library keeps answering ERROR_MORE_DATA.
        for (int round = 0; round < 20; ++round) {
            LPBYTE buffer = nullptr;
            DWORD read = 0;
            DWORD total = 0;
            const NET_API_STATUS status = members_(nullptr, group, 2, &buffer, limit, &read, &total, &resume);
            statuses.push_back(status);
            // The status is already recorded, so a caller sees the failure as the last element,
            // and the buffer is not read.
            if (status != NERR_Success && status != ERROR_MORE_DATA)
                break;
            // ERROR_MORE_DATA also delivers entries, so both accepted statuses come through here.
            // The SID and name pointers belong to the library's buffer and are copied before it is
            // freed.
            const auto* entries = reinterpret_cast<const LOCALGROUP_MEMBERS_INFO_2*>(buffer);
            for (DWORD i = 0; i < read; ++i)
                members.push_back({SidText(entries[i].lgrmi2_sid), entries[i].lgrmi2_domainandname,
                                   entries[i].lgrmi2_sidusage});
            // Every accepted round receives a buffer of its own, so each is released inside the
            // loop.
            EXPECT_EQ(free_(buffer), static_cast<NET_API_STATUS>(NERR_Success));
            if (status == NERR_Success)
                break;
        }
        return members;
    }

    HMODULE library_ = nullptr;
    MembersCall members_ = nullptr;
    FreeCall free_ = nullptr;
};

// The user running the program and the built-in Administrator, as on every
// Windows machine; read whole and one entry a call, the same members.
TEST_F(NetapiWorkgroup, AdministratorsListTheRunningUserAndTheBuiltInAdministrator)
{
    const std::wstring user = TokenUserSid();
    ASSERT_FALSE(user.empty());
    // The built-in Administrator has the relative ID 500 under the same machine SID as the user.
    // Replacing the last part turns S-1-5-21-1-2-3-1000 into S-1-5-21-1-2-3-500.
    const std::wstring administrator = user.substr(0, user.rfind(L'-')) + L"-500";
    // S-1-5-32-544 is the built-in Administrators group.
    const std::wstring group = AccountName(L"S-1-5-32-544");
    std::vector<NET_API_STATUS> statuses;
    // MAX_PREFERRED_LENGTH asks for everything in one call, so exactly one status is expected.
    const std::vector<Member> whole = Members(group.c_str(), MAX_PREFERRED_LENGTH, statuses);
    EXPECT_EQ(statuses, std::vector<NET_API_STATUS>{NERR_Success});
    // Stops the test here on a wrong count, because the lines below index both elements.
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_EQ(whole[0].sid, user);
    EXPECT_EQ(whole[0].use, SidTypeUser);
    EXPECT_NE(whole[0].name.find(L'\\'), std::wstring::npos) << "domain\\name expected";
    EXPECT_NE(whole[0].name.find(AccountName(user)), std::wstring::npos);
    EXPECT_EQ(whole[1].sid, administrator);
    EXPECT_EQ(whole[1].use, SidTypeUser);

    statuses.clear();
    // One byte is less than any entry needs, yet each call must still deliver one. With two
    // members that makes two rounds: ERROR_MORE_DATA with the first, then NERR_Success with the
    // last.
    const std::vector<Member> paged = Members(group.c_str(), 1, statuses);
    EXPECT_EQ(statuses, (std::vector<NET_API_STATUS>{ERROR_MORE_DATA, NERR_Success}));
    ASSERT_EQ(paged.size(), whole.size());
    // Compares by position, so paging must also keep the order of the whole list.
    for (size_t i = 0; i < paged.size(); ++i) {
        EXPECT_EQ(paged[i].sid, whole[i].sid);
        EXPECT_EQ(paged[i].name, whole[i].name);
    }
}

TEST_F(NetapiWorkgroup, AStandAloneComputerAnswersWithoutADomain)
{
    const std::wstring user = AccountName(TokenUserSid());
    // The text in `what` is printed on a mismatch to tell which call it was.
    struct Case {
        const char* what;
        NET_API_STATUS status;
        NET_API_STATUS expected;
    };
    LPBYTE buffer = nullptr;
    DWORD read = 0;
    DWORD total = 0;
    DWORD_PTR resume = 0;
    // The calls run while this array is filled, in the order written, and share the output
    // variables. Each is expected to fail, so only the statuses are kept and no buffer is freed.
    const Case cases[] = {
        {"unknown local group", members_(nullptr, L"No Such Group", 2, &buffer, MAX_PREFERRED_LENGTH, &read, &total,
                                         &resume),
         NERR_GroupNotFound},
        {"another computer", members_(L"\\\\elsewhere-host", AccountName(L"S-1-5-32-544").c_str(), 2, &buffer,
                                      MAX_PREFERRED_LENGTH, &read, &total, &resume),
         NERR_InvalidComputer},
        {"level 4", members_(nullptr, AccountName(L"S-1-5-32-544").c_str(), 4, &buffer, MAX_PREFERRED_LENGTH, &read,
                             &total, &resume),
         ERROR_INVALID_LEVEL},
        {"domain controller", Function<DcNameCall>("NetGetDCName")(nullptr, nullptr, &buffer), NERR_DCNotFound},
        {"global group", Function<GroupUsersCall>("NetGroupGetUsers")(nullptr, L"Domain Users", 0, &buffer,
                                                                      MAX_PREFERRED_LENGTH, &read, &total, &resume),
         NERR_GroupNotFound},
        {"unknown user", Function<UserGroupsCall>("NetUserGetLocalGroups")(nullptr, L"nobody-here", 0, 0, &buffer,
                                                                           MAX_PREFERRED_LENGTH, &read, &total),
         NERR_UserNotFound},
    };
    // Checked with EXPECT after all calls have run, so one wrong answer does not hide the others.
    for (const Case& c : cases)
        EXPECT_EQ(c.status, c.expected) << c.what;

    // The running user's local groups, and the groups the computer has.
    ASSERT_EQ(Function<UserGroupsCall>("NetUserGetLocalGroups")(nullptr, user.c_str(), 0, 0, &buffer,
                                                                MAX_PREFERRED_LENGTH, &read, &total),
              static_cast<NET_API_STATUS>(NERR_Success));
    // A set, because the order of the user's groups is not part of what is tested.
    std::set<std::wstring> groups;
    for (DWORD i = 0; i < read; ++i)
        groups.insert(reinterpret_cast<LOCALGROUP_USERS_INFO_0*>(buffer)[i].lgrui0_name);
    EXPECT_EQ(free_(buffer), static_cast<NET_API_STATUS>(NERR_Success));
    // S-1-5-32-545 is the built-in Users group.
    EXPECT_EQ(groups, (std::set<std::wstring>{AccountName(L"S-1-5-32-544"), AccountName(L"S-1-5-32-545")}));
    ASSERT_EQ(Function<EnumCall>("NetLocalGroupEnum")(nullptr, 1, &buffer, MAX_PREFERRED_LENGTH, &read, &total,
                                                      &resume),
              static_cast<NET_API_STATUS>(NERR_Success));
    // Unlike the user's groups, the order matters here: Administrators must be the first of the
    // three.
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(std::wstring(reinterpret_cast<LOCALGROUP_INFO_1*>(buffer)[0].lgrpi1_name),
              AccountName(L"S-1-5-32-544"));
    EXPECT_EQ(free_(buffer), static_cast<NET_API_STATUS>(NERR_Success));
}

// The names the PE image at `path` imports from `dll`.
std::set<std::string> ImportsFrom(const std::wstring& path, const char* dll)
{
    // Walks the import table of the mapped file by hand. The header and thunk types are those of
    // the test's own build, so the image must have the same bitness.
    std::set<std::string> names;
    // Maps the file with its sections at their run-time offsets, so relative addresses can be
    // added to the base, without running its code or loading its imports.
    const HMODULE image = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    EXPECT_NE(image, nullptr) << ::GetLastError();
    if (image == nullptr)
        return names;
    // The loader marks such a handle in its two lowest bits. Clearing them gives the real base:
    // 0x10000002 becomes 0x10000000.
    const auto* base = reinterpret_cast<const BYTE*>(reinterpret_cast<ULONG_PTR>(image) & ~ULONG_PTR{3});
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // A zero address means the image has no import table; otherwise a descriptor with a zero Name
    // ends it.
    for (const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         directory.VirtualAddress != 0 && entry->Name != 0; ++entry) {
        // Linkers differ in the case they write library names in, so case is ignored.
        if (lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), dll) != 0)
            continue;
        // OriginalFirstThunk is the table of names. Some linkers leave it zero, and FirstThunk
        // then holds the same entries as long as the imports are not resolved.
        const DWORD thunks = entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk : entry->FirstThunk;
        for (const auto* thunk = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + thunks); thunk->u1.AddressOfData != 0;
             ++thunk) {
            // An import by ordinal carries no name to look up.
            if (IMAGE_SNAP_BY_ORDINAL(thunk->u1.Ordinal))
                continue;
            names.insert(reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + thunk->u1.AddressOfData)->Name);
        }
    }
    ::FreeLibrary(image);
    return names;
}

// Wine loads this library for the whole installer process: every netapi32
// function the program imports must be there, or the program does not start.
TEST_F(NetapiWorkgroup, CarriesEveryNetapiFunctionTheInstallerImports)
{
    const std::set<std::string> imported = ImportsFrom(testsupport::HostPathW(VEXA_INSTALLER), "netapi32.dll");
    // An empty set would let the loop below pass without checking anything.
    EXPECT_FALSE(imported.empty());
    for (const std::string& name : imported)
        EXPECT_NE(::GetProcAddress(library_, name.c_str()), nullptr) << name;
}

}  // namespace
