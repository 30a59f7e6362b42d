// The domain-controller locator against the directory peer's DNS server.
#include <dsgetdc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testpeers/directory_peer.h"
#include "testsupport/machine_fixture.h"
#include "winsim/accounts_control.h"
#include "winsim/directory_control.h"
#include "winsim/export_control.h"

namespace {

// Runs the domain-controller locator against DNS served by a directory peer; tests on this fixture
// are skipped when the peer is not available. DsGetDcNameW is checked for what it finds and,
// through a query counter, for when it asks DNS again. DsGetDcOpenW, DsGetDcNextW and
// DsGetDcCloseW are checked for the grouping and the end of an enumeration. Found controllers are
// remembered for the whole process, so SetUp clears them before each test. The last test uses no
// peer: it hides an export from GetProcAddress and shows it again.
class DcLocatorPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!peer_.Available())
            GTEST_SKIP() << peer_.Missing();
        winsim::SetDnsServer(peer_.Host());
        // A controller remembered from an earlier test in this process could answer without a
        // query and upset the counts below.
        winsim::ForgetLocatedControllers();
    }

    // Declared before the peer, so it is built first and destroyed last.
    testsupport::ScopedMachine machine_;
    testpeers::DirectoryPeer peer_;
};

TEST_F(DcLocatorPeer, FindsAControllerAndRemembersIt)
{
    PDOMAIN_CONTROLLER_INFOW info = nullptr;
    // Only differences from this value are checked, so earlier queries do not matter.
    const long before = winsim::DcLocatorQueries();
    ASSERT_EQ(::DsGetDcNameW(nullptr, L"EXAMPLE.TEST", nullptr, nullptr,
                             DS_DIRECTORY_SERVICE_REQUIRED | DS_IS_DNS_NAME | DS_RETURN_DNS_NAME, &info),
              ERROR_SUCCESS);
    // Copied because the buffer is freed before the second lookup is compared with it.
    const std::wstring name = info->DomainControllerName;
    EXPECT_EQ(name.substr(0, 2), L"\\\\");
    EXPECT_NE(name.find(L".example.test"), std::wstring::npos);
    EXPECT_STREQ(info->DomainName, L"example.test");
    ::NetApiBufferFree(info);
    EXPECT_EQ(winsim::DcLocatorQueries(), before + 1);

    // Remembered, unless rediscovery is forced.
    ASSERT_EQ(::DsGetDcNameW(nullptr, L"example.test", nullptr, nullptr, 0, &info), ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(info->DomainControllerName), name);
    ::NetApiBufferFree(info);
    // The first call asked for EXAMPLE.TEST with other flags, yet its result serves this one:
    // neither the case nor those flags cause a second query.
    EXPECT_EQ(winsim::DcLocatorQueries(), before + 1);
    ASSERT_EQ(::DsGetDcNameW(nullptr, L"example.test", nullptr, nullptr, DS_FORCE_REDISCOVERY, &info), ERROR_SUCCESS);
    ::NetApiBufferFree(info);
    EXPECT_EQ(winsim::DcLocatorQueries(), before + 2);
}

TEST_F(DcLocatorPeer, UnknownDomainsAndMissingDnsAreNoSuchDomain)
{
    PDOMAIN_CONTROLLER_INFOW info = nullptr;
    EXPECT_EQ(::DsGetDcNameW(nullptr, L"unknown.test", nullptr, nullptr, 0, &info), ERROR_NO_SUCH_DOMAIN);
    EXPECT_EQ(info, nullptr);
    // The computer's own domain when none is named; a workgroup has none.
    EXPECT_EQ(::DsGetDcNameW(nullptr, nullptr, nullptr, nullptr, 0, &info), ERROR_NO_SUCH_DOMAIN);
    winsim::MachineAccounts accounts = winsim::DefaultAccounts();
    accounts.role = winsim::DomainRole::Member;
    accounts.domainName = L"EXAMPLE";
    accounts.dnsDomainName = L"example.test";
    winsim::WriteMachineAccounts(accounts);
    ASSERT_EQ(::DsGetDcNameW(nullptr, nullptr, nullptr, nullptr, 0, &info), ERROR_SUCCESS);
    ::NetApiBufferFree(info);
    winsim::SetDnsServer("");
    // The lookup just before left example.test remembered, so the flag is needed to make this call
    // depend on DNS.
    EXPECT_EQ(::DsGetDcNameW(nullptr, L"example.test", nullptr, nullptr, DS_FORCE_REDISCOVERY, &info),
              ERROR_NO_SUCH_DOMAIN);
}

struct EnumerationCase {
    const char* name;
    std::wstring site;
    ULONG options;
    std::vector<std::wstring> expected;  // "#1101" marks the end of the site's controllers
};

TEST_F(DcLocatorPeer, EnumeratesTheSitesControllersFirst)
{
    // dc1 and dc2 are the site's controllers, dc3 is not. Only the first case expects a mark; in
    // the other two the three names form one group.
    const EnumerationCase cases[] = {
        {"SiteThenRest", L"Default-First-Site-Name", DS_NOTIFY_AFTER_SITE_RECORDS,
         {L"dc1.example.test", L"dc2.example.test", L"#1101", L"dc3.example.test"}},
        {"WithoutNotification", L"Default-First-Site-Name", 0,
         {L"dc1.example.test", L"dc2.example.test", L"dc3.example.test"}},
        {"NoSite", L"", DS_NOTIFY_AFTER_SITE_RECORDS, {L"dc1.example.test", L"dc2.example.test", L"dc3.example.test"}},
    };
    for (const EnumerationCase& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::SetSiteName(c.site);
        HANDLE context = nullptr;
        ASSERT_EQ(::DsGetDcOpenW(L"example.test", c.options, nullptr, nullptr, nullptr, 0, &context), ERROR_SUCCESS);
        std::vector<std::wstring> seen;
        for (;;) {
            LPWSTR host = nullptr;
            const DWORD status = ::DsGetDcNextW(context, nullptr, nullptr, &host);
            // The mark is not the end: there is no host to free, and the next call goes on with
            // the remaining controllers.
            if (status == ERROR_FILEMARK_DETECTED) {
                seen.push_back(L"#1101");
                continue;
            }
            if (status != ERROR_SUCCESS) {
                // EXPECT rather than ASSERT, so the context is still closed after a wrong status.
                EXPECT_EQ(status, static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
                break;
            }
            seen.push_back(host);
            ::NetApiBufferFree(host);
        }
        ::DsGetDcCloseW(context);
        // Within one group the order is DNS's; compare the groups as sets.
        auto sortGroups = [](std::vector<std::wstring> names) {
            // Example: dc2, dc1, #1101, dc3 becomes dc1, dc2, #1101, dc3. A name on the wrong side
            // of the mark still makes the comparison fail.
            auto mark = std::find(names.begin(), names.end(), L"#1101");
            std::sort(names.begin(), mark);
            // Without a mark the first sort has covered the whole list, and mark + 1 would step
            // past its end.
            if (mark != names.end())
                std::sort(mark + 1, names.end());
            return names;
        };
        EXPECT_EQ(sortGroups(seen), sortGroups(c.expected));
    }
    HANDLE context = nullptr;
    EXPECT_EQ(::DsGetDcOpenW(L"unknown.test", 0, nullptr, nullptr, nullptr, 0, &context), ERROR_NO_SUCH_DOMAIN);
}

TEST(Netapi32Module, ExportsCanBeHidden)
{
    HMODULE module = ::LoadLibraryA("NETAPI32.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(::GetProcAddress(module, "DsGetDcNextW")),
              reinterpret_cast<void*>(&DsGetDcNextW));
    winsim::HideExport("netapi32.dll", "DsGetDcNextW");
    EXPECT_EQ(::GetProcAddress(module, "DsGetDcNextW"), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // Hiding works per export: the module's other names are still found.
    EXPECT_NE(::GetProcAddress(module, "DsGetDcOpenW"), nullptr);
    winsim::ShowAllExports();
    EXPECT_NE(::GetProcAddress(module, "DsGetDcNextW"), nullptr);
    ::FreeLibrary(module);
}

}  // namespace
