#include "packages/debug_setting.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/registry_tools.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/registry_fixture.h"

namespace {

constexpr wchar_t kDebugKey[] = L"SOFTWARE\\Varonel\\Installer\\Debug";
constexpr wchar_t kValue[] = L"ViewProbe";

// Writes the probe value into one view of HKLM (the real registry on
// Windows, so the views are Windows' own) and takes it out again.
class ProbeValue {
public:
    ProbeValue(REGSAM view, const std::wstring& text) : view_(view)
    {
        HKEY key = nullptr;
        EXPECT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDebugKey, 0, nullptr, 0, KEY_SET_VALUE | view_, nullptr, &key,
                                    nullptr),
                  ERROR_SUCCESS);
        // REG_SZ data is UTF-16 on every width of wchar_t.
        std::vector<BYTE> data;
        for (wchar_t c : text + L'\0') {
            data.push_back(static_cast<BYTE>(c & 0xFF));
            data.push_back(static_cast<BYTE>((c >> 8) & 0xFF));
        }
        EXPECT_EQ(::RegSetValueExW(key, kValue, 0, REG_SZ, data.data(), static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        ::RegCloseKey(key);
    }
    ~ProbeValue()
    {
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDebugKey, 0, KEY_SET_VALUE | view_, &key) == ERROR_SUCCESS) {
            ::RegDeleteValueW(key, kValue);
            ::RegCloseKey(key);
        }
    }
    ProbeValue(const ProbeValue&) = delete;
    ProbeValue& operator=(const ProbeValue&) = delete;

private:
    REGSAM view_;
};

struct ViewCase {
    const char* name;
    int processBits;  // the stand-in plays both; Windows runs this build's own
    REGSAM writtenIn;
    bool seen;
};

// The debug values and the existence test read one view, the 64-bit one,
// whatever the width of the process: a 32-bit installer on 64-bit Windows
// does not read the copy under WOW6432Node.
const ViewCase kViewCases[] = {
    {"Process64Reads64BitView", 64, KEY_WOW64_64KEY, true},
    {"Process64Skips32BitView", 64, KEY_WOW64_32KEY, false},
    {"Process32Reads64BitView", 32, KEY_WOW64_64KEY, true},
    {"Process32Skips32BitView", 32, KEY_WOW64_32KEY, false},
};

class DebugSettingView : public testsupport::MachineTest, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(DebugSettingView, DebugValuesAndExistenceReadThe64BitView)
{
    const ViewCase& c = GetParam();
#ifdef _WIN32
    if (c.processBits != static_cast<int>(sizeof(void*) * 8))
        GTEST_SKIP() << "a process of the other width";
#else
    const testsupport::ScopedProcessBits bits(c.processBits);
#endif
    const ProbeValue probe(c.writtenIn, L"on");
    EXPECT_EQ(EnterpriseInstaller::ReadDebugSetting("ViewProbe"), c.seen ? L"on" : L"");
    bool exists = !c.seen;
    EXPECT_FALSE(Common::RegistryValueExists(HKEY_LOCAL_MACHINE, kDebugKey, kValue, exists));
    EXPECT_EQ(exists, c.seen);
}

INSTANTIATE_TEST_SUITE_P(All, DebugSettingView, ::testing::ValuesIn(kViewCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
