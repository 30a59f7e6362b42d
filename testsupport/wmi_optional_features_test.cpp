// The Wine test machine's WMI locator (wmi_optional_features.cpp),
// registered in the test's prefix as the installer's runs register it: the
// installer's own Hyper-V role check over it, the optional features its
// queries select, and the system's classes still answered by the system.
#include <gtest/gtest.h>

#include <windows.h>

#include <wbemcli.h>

#include <memory>
#include <string>
#include <vector>

#include "domain/windows_facts.h"
#include "foundation/error.h"
#include "system/wmi.h"
#include "testsupport/host_path.h"
#include "testsupport/wmi_locator_server.h"

namespace {

struct ComReleaser {
    void operator()(IUnknown* object) const { object->Release(); }
};

bool UnderWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The installer's answer, through its own check.
bool HyperVRoleInstalled()
{
    bool installed = false;
    const Common::Error error = EnterpriseInstaller::IsHyperVRoleInstalled(installed);
    EXPECT_FALSE(error) << Common::Error::FormatText(error);
    return installed;
}

class WmiOptionalFeatures : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { ::CoUninitialize(); }

    // A property of each instance that the query's condition selects.
    static std::vector<std::wstring> Select(const wchar_t* className, const std::wstring& condition,
                                            const wchar_t* property)
    {
        BSTR wmiNamespace = ::SysAllocString(L"root\\cimv2");
        IWbemServices* services = nullptr;
        const Common::Error connected = Windows::InitializeWMIServiceProvider(
            nullptr, nullptr, nullptr, wmiNamespace, services, RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE);
        ::SysFreeString(wmiNamespace);
        if (connected)
            throw connected;
        const std::unique_ptr<IWbemServices, ComReleaser> held(services);
        Windows::WMIClass wmiClass(services, className);
        const auto instances = condition == L"*" ? wmiClass.GetInstances() : wmiClass.Select(condition);
        std::vector<std::wstring> values;
        IWbemClassObject* object = nullptr;
        while (instances->Next(object)) {
            Windows::WmiInstance instance(object);
            object->Release();
            BSTR value = nullptr;
            const Common::Error read = instance.GetProperty(property, value);
            if (read)
                throw read;
            values.emplace_back(value, ::SysStringLen(value));
            ::SysFreeString(value);
        }
        return values;
    }
};

TEST_F(WmiOptionalFeatures, TheInstallersHyperVCheckFindsTheRoleOnlyWithTheMachinesLocator)
{
    // Wine's own WMI has no optional features: the role is never found.
    if (UnderWine()) {
        EXPECT_FALSE(HyperVRoleInstalled());
    }
    testsupport::ScopedWmiLocatorServer server(testsupport::HostPathW(WMI_OPTIONAL_FEATURES_DLL));
    ASSERT_TRUE(server.Registered());
    EXPECT_TRUE(HyperVRoleInstalled());
}

TEST_F(WmiOptionalFeatures, QueriesSelectTheFeaturesAndTheSystemAnswersTheRest)
{
    testsupport::ScopedWmiLocatorServer server(testsupport::HostPathW(WMI_OPTIONAL_FEATURES_DLL));
    ASSERT_TRUE(server.Registered());
    using Names = std::vector<std::wstring>;
    struct Case {
        const wchar_t* condition;
        const wchar_t* property;
        Names expected;
    };
    const Case cases[] = {
        {L"InstallState=1 and Name=" L"'Microsoft-Hyper-V'", L"Caption", {L"Hyper-V Platform"}},
        {L"InstallState=2 AND Name='Microsoft-Hyper-V'", L"Caption", {}},
        // Strings compare without case, as WMI compares them.
        {L"name = \"telnetclient\"", L"Caption", {L"Telnet Client"}},
        {L"InstallState <> 1", L"Name", {L"NetFx3", L"TelnetClient", L"TFTP"}},
        {L"Name='Microsoft-Hyper-V-All' AND InstallState!=2", L"Name", {L"Microsoft-Hyper-V-All"}},
        {L"Name='Microsoft-Hyper-V\\'s'", L"Name", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.condition)));
        EXPECT_EQ(Select(L"Win32_OptionalFeature", c.condition, c.property), c.expected);
    }
    EXPECT_EQ(Select(L"Win32_OptionalFeature", L"*", L"Name").size(), 10u);
    EXPECT_EQ(Select(L"Win32_OptionalFeature", L"", L"Name").size(), 10u);
    // A condition the machine does not understand is refused, not answered.
    for (const wchar_t* bad : {L"Size=1", L"InstallState='1'", L"Name=", L"InstallState=1 OR Name='x'"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(bad)));
        EXPECT_THROW(Select(L"Win32_OptionalFeature", bad, L"Name"), Common::Error);
    }
    // The system's own classes come from the system's WMI.
    const Names systems = Select(L"Win32_OperatingSystem", L"", L"Caption");
    ASSERT_EQ(systems.size(), 1u);
    EXPECT_NE(systems[0].find(L"Windows"), std::wstring::npos);
    EXPECT_EQ(Select(L"Win32_OperatingSystem", L"*", L"Caption"), systems);
}

}  // namespace
