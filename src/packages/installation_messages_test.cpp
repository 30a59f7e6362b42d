// What a product installation tells its external UI handler, what it returns
// and what it leaves on the machine: one set of expectations for the Windows
// Installer stand-in (the Linux build) and the machine's own Windows Installer
// (the Windows build; Wine's msi.dll in our runs). Where Wine departs from
// the Windows Installer's documented behaviour the check says so and is left
// out under Wine only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include "foundation/strings.h"
#include "msi_record_handler_test_util.h"
#include "packages_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/host_path.h"

namespace {

namespace fs = std::filesystem;
using packagestest::Package;
using packagestest::Wide;

const std::wstring kV1 = L"{E0000000-0000-4000-8000-000000000001}";
const std::wstring kV2 = L"{E0000000-0000-4000-8000-000000000002}";
const std::wstring kFailing = L"{E0000000-0000-4000-8000-000000000003}";
const wchar_t kCoreComponent[] = L"{C0000000-0001-4000-8000-000000000001}";

// One message as the record handler got it: its kind, the button and icon
// bits, fields 1..n as text ("" for a null field) and the formatted text.
struct Received {
    UINT kind = 0;
    UINT flags = 0;
    std::vector<std::wstring> fields;
    std::wstring text;

    std::wstring Field(size_t n) const { return n >= 1 && n <= fields.size() ? fields[n - 1] : L""; }
    int Number(size_t n) const
    {
        const std::wstring f = Field(n);
        return f.empty() ? -1 : std::stoi(f);
    }
};

std::wstring RecordText(MSIHANDLE record, UINT field)
{
    std::vector<wchar_t> text(4096);
    DWORD size = static_cast<DWORD>(text.size());
    if (MsiRecordGetStringW(record, field, text.data(), &size) != ERROR_SUCCESS)
        return L"";
    return std::wstring(text.data(), size);
}

std::wstring Formatted(MSIHANDLE record)
{
    std::vector<wchar_t> text(8192);
    DWORD size = static_cast<DWORD>(text.size());
    if (MsiFormatRecordW(0, record, text.data(), &size) != ERROR_SUCCESS)
        return L"";
    return std::wstring(text.data(), size);
}

// Records every message of every kind and answers with `answer` (IDOK
// unless the test says otherwise).
struct MessageRecorder {
    std::vector<Received> messages;
    std::function<int(const Received&)> answer;

    int On(UINT type, MSIHANDLE record)
    {
        Received m;
        m.kind = type & 0xFF000000u;
        m.flags = type & 0x00FFFFFFu;
        // INITIALIZE and TERMINATE carry no data: their record may be no
        // record at all, whose field count is documented as -1.
        const UINT count = record != 0 ? MsiRecordGetFieldCount(record) : static_cast<UINT>(-1);
        if (count != static_cast<UINT>(-1)) {
            for (UINT i = 1; i <= count; ++i)
                m.fields.push_back(MsiRecordIsNull(record, i) ? L"" : RecordText(record, i));
            m.text = Formatted(record);
        }
        messages.push_back(m);
        return answer ? answer(m) : IDOK;
    }

    std::vector<const Received*> OfKind(UINT kind) const
    {
        std::vector<const Received*> found;
        for (const auto& m : messages)
            if (m.kind == kind)
                found.push_back(&m);
        return found;
    }
    // The action names of the action starts, in order.
    std::vector<std::wstring> Actions() const
    {
        std::vector<std::wstring> names;
        for (const auto* m : OfKind(INSTALLMESSAGE_ACTIONSTART))
            names.push_back(m->Field(1));
        return names;
    }
    // The action data messages that came while `action` was the last action
    // started.
    std::vector<const Received*> DataOf(const std::wstring& action) const
    {
        std::vector<const Received*> found;
        std::wstring current;
        for (const auto& m : messages) {
            if (m.kind == INSTALLMESSAGE_ACTIONSTART)
                current = m.Field(1);
            else if (m.kind == INSTALLMESSAGE_ACTIONDATA && current == action)
                found.push_back(&m);
        }
        return found;
    }
};

int WINAPI OnRecord(LPVOID context, UINT type, MSIHANDLE record)
{
    return static_cast<MessageRecorder*>(context)->On(type, record);
}

bool Contains(const std::vector<std::wstring>& list, const std::wstring& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

class InstallationMessages : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
        // Every kind from fatal exit to show dialog.
        packagestest::SetRecordHandler(OnRecord, 0x7FFF, &recorder_, nullptr);
    }
    void TearDown() override
    {
        packagestest::SetRecordHandler(nullptr, 0, nullptr, nullptr);
#ifdef _WIN32
        // The machine is the real one: what a test installed goes again.
        for (const auto& product : {kV1, kV2, kFailing})
            if (MsiQueryProductStateW(product.c_str()) == INSTALLSTATE_DEFAULT)
                MsiConfigureProductW(product.c_str(), INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT);
#endif
    }

    // The package as the Windows Installer takes it: the build's host paths
    // are on Wine's drive Z:.
    static std::wstring PackagePath(const std::string& name)
    {
        std::wstring path = testsupport::HostPathW(Package(name));
#ifdef _WIN32
        std::replace(path.begin(), path.end(), L'/', L'\\');
        if (path.rfind(L"\\", 0) == 0)
            path = L"Z:" + path;
#endif
        return path;
    }

    UINT Install(const std::string& package, const std::wstring& commandLine = L"")
    {
        recorder_.messages.clear();
        return MsiInstallProductW(PackagePath(package).c_str(), commandLine.c_str());
    }
    // Installs without recording (the machine as an earlier run left it).
    void Preinstall(const std::string& package)
    {
        packagestest::SetRecordHandler(nullptr, 0, nullptr, nullptr);
        ASSERT_EQ(MsiInstallProductW(PackagePath(package).c_str(), L""), static_cast<UINT>(ERROR_SUCCESS));
        packagestest::SetRecordHandler(OnRecord, 0x7FFF, &recorder_, nullptr);
    }

    // The product's folder on this machine.
    fs::path ProductFolder() const
    {
#ifdef _WIN32
        wchar_t folder[MAX_PATH];
        const DWORD n = GetEnvironmentVariableW(L"ProgramFiles(x86)", folder, MAX_PATH);
        const std::wstring base = n > 0 && n < MAX_PATH ? std::wstring(folder, n) : L"C:\\Program Files (x86)";
        return fs::path(base) / L"Engine Agent";
#else
        return fs::path(machine_.Path("drive_c/Program Files (x86)/Engine Agent"));
#endif
    }
    bool Installed(const std::string& relative) const { return fs::exists(ProductFolder() / relative); }

    static INSTALLSTATE State(const std::wstring& product) { return MsiQueryProductStateW(product.c_str()); }
    static INSTALLSTATE Feature(const std::wstring& product, const wchar_t* feature)
    {
        return MsiQueryFeatureStateW(product.c_str(), feature);
    }

    // What every run shows its handler, whatever its outcome: it starts with
    // INITIALIZE (when sent) and the common data (language 1033, the Cancel
    // button), ends with TERMINATE, and the action starts carry the action's
    // name, description and template.
    void ExpectFrame()
    {
        const auto& messages = recorder_.messages;
        ASSERT_FALSE(messages.empty());
        const auto initialize = recorder_.OfKind(INSTALLMESSAGE_INITIALIZE);
        const auto terminate = recorder_.OfKind(INSTALLMESSAGE_TERMINATE);
        EXPECT_LE(initialize.size(), 1u);
        if (!initialize.empty()) {
            EXPECT_EQ(&messages.front(), initialize.front());
        }
        if (testsupport::UnderWine() && terminate.empty()) {
            std::cout << "[ NOTE     ] Wine differs from Windows: no INSTALLMESSAGE_TERMINATE at the end of the run\n";
        } else {
            ASSERT_EQ(terminate.size(), 1u);
            EXPECT_EQ(&messages.back(), terminate.front());
        }
        bool language = false;
        for (const auto* m : recorder_.OfKind(INSTALLMESSAGE_COMMONDATA)) {
            if (m->Number(1) == 0) {
                language = true;
                EXPECT_EQ(m->Number(2), 1033);
            }
            if (m->Number(1) == 2) {
                EXPECT_TRUE(m->Number(2) == 0 || m->Number(2) == 1) << m->Field(2);
            }
        }
        if (!language && testsupport::UnderWine()) {
            std::cout << "[ NOTE     ] Wine differs from Windows: no COMMONDATA language message\n";
        } else {
            EXPECT_TRUE(language);
        }
        for (const auto* m : recorder_.OfKind(INSTALLMESSAGE_ACTIONSTART)) {
            EXPECT_FALSE(m->Field(1).empty());
            EXPECT_NE(m->text.find(m->Field(1)), std::wstring::npos) << m->text;
        }
        for (const auto* m : recorder_.OfKind(INSTALLMESSAGE_PROGRESS)) {
            const int type = m->Number(1);
            EXPECT_TRUE(type >= 0 && type <= 3) << m->text;
            if (type == 0) {
                EXPECT_GE(m->Number(2), 0) << m->text;
                EXPECT_TRUE(m->Number(3) == 0 || m->Number(3) == 1) << m->text;
            }
        }
    }

    MessageRecorder recorder_;
};

TEST_F(InstallationMessages, FreshInstall)
{
    ASSERT_EQ(Install("engine_v1.msi"), static_cast<UINT>(ERROR_SUCCESS));
    ExpectFrame();

    const auto actions = recorder_.Actions();
    for (const wchar_t* action : {L"CostInitialize", L"FileCost", L"CostFinalize", L"InstallValidate",
                                  L"InstallInitialize", L"InstallFiles", L"WriteRegistryValues",
                                  L"RegisterProduct", L"PublishFeatures", L"PublishProduct", L"InstallFinalize"})
        EXPECT_TRUE(Contains(actions, action)) << Core::ConvertToUtf8(action);
    const auto costFinalize = std::find(actions.begin(), actions.end(), L"CostFinalize");
    const auto installFinalize = std::find(actions.begin(), actions.end(), L"InstallFinalize");
    EXPECT_LT(costFinalize, installFinalize);
    for (const auto* m : recorder_.OfKind(INSTALLMESSAGE_ACTIONSTART))
        if (m->Field(1) == L"InstallFiles") {
            EXPECT_EQ(m->Field(2), L"Copying new files");
        }

    // Each file copied is one action data of InstallFiles: the file's name
    // in field 1, its size in field 6.
    bool core = false;
    for (const auto* m : recorder_.DataOf(L"InstallFiles"))
        if (m->Field(1) == L"core.txt") {
            core = true;
            EXPECT_EQ(m->Field(6), std::to_wstring(fs::file_size(std::string(MSI_TESTDATA) + "/core.txt")));
        }
    EXPECT_TRUE(core);

    // The bar: forward resets only, action info and tick reports.
    const auto progress = recorder_.OfKind(INSTALLMESSAGE_PROGRESS);
    int resets = 0, reports = 0;
    for (const auto* m : progress) {
        if (m->Number(1) == 0) {
            ++resets;
            EXPECT_EQ(m->Number(3), 0) << "a backward reset in a run that did not roll back";
        }
        reports += m->Number(1) == 2;
    }
    EXPECT_GE(resets, 1);
    EXPECT_GE(reports, 1);
    EXPECT_TRUE(recorder_.OfKind(INSTALLMESSAGE_ERROR).empty());

    EXPECT_EQ(State(kV1), INSTALLSTATE_DEFAULT);
    EXPECT_EQ(Feature(kV1, L"Core"), INSTALLSTATE_LOCAL);
    EXPECT_EQ(Feature(kV1, L"Tools"), INSTALLSTATE_LOCAL);
    EXPECT_EQ(Feature(kV1, L"Extra"), INSTALLSTATE_ABSENT);  // above the install level
    EXPECT_EQ(Feature(kV1, L"NoSuchFeature"), INSTALLSTATE_UNKNOWN);
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    EXPECT_EQ(MsiGetComponentPathW(kV1.c_str(), kCoreComponent, path, &size), INSTALLSTATE_LOCAL);
    EXPECT_NE(std::wstring(path).find(L"\\Engine Agent\\core.txt"), std::wstring::npos);
    EXPECT_TRUE(Installed("core.txt"));
    EXPECT_TRUE(Installed("tools/tools.txt"));
    EXPECT_FALSE(Installed("extra/title.txt"));
}

TEST_F(InstallationMessages, MajorUpgrade)
{
    Preinstall("engine_v1.msi");
    ASSERT_EQ(State(kV1), INSTALLSTATE_DEFAULT);
    ASSERT_EQ(Install("engine_v2.msi"), static_cast<UINT>(ERROR_SUCCESS));
    ExpectFrame();

    // FindRelatedProducts names the older version in its action data.
    const auto found = recorder_.DataOf(L"FindRelatedProducts");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front()->Field(1), kV1);
    const auto actions = recorder_.Actions();
    EXPECT_TRUE(Contains(actions, L"RemoveExistingProducts"));
    EXPECT_TRUE(recorder_.OfKind(INSTALLMESSAGE_ERROR).empty());

    EXPECT_EQ(State(kV1), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(State(kV2), INSTALLSTATE_DEFAULT);
    EXPECT_EQ(Feature(kV2, L"Core"), INSTALLSTATE_LOCAL);
    EXPECT_TRUE(Installed("core.txt"));
    EXPECT_TRUE(Installed("tools/tools.txt"));
}

// The handler answers IDCANCEL to the first progress message after a file
// was copied: the run rolls back and ends with 1602, and nothing stays
// installed.
TEST_F(InstallationMessages, CancelWhileFilesAreCopied)
{
    bool cancelled = false, copying = false;
    std::wstring current;
    recorder_.answer = [&](const Received& m) {
        if (m.kind == INSTALLMESSAGE_ACTIONSTART)
            current = m.Field(1);
        copying = copying || (m.kind == INSTALLMESSAGE_ACTIONDATA && current == L"InstallFiles");
        if (!cancelled && copying && m.kind == INSTALLMESSAGE_PROGRESS) {
            cancelled = true;
            return IDCANCEL;
        }
        return IDOK;
    };
    const UINT result = Install("engine_v1.msi");
    ASSERT_TRUE(cancelled);
    if (result == ERROR_SUCCESS && testsupport::UnderWine())
        GTEST_SKIP() << "Wine differs from Windows: its msi.dll does not act on IDCANCEL from an external UI "
                        "handler (at a progress message here, and neither at action data or action start): the "
                        "run goes on and succeeds instead of rolling back with 1602";
    EXPECT_EQ(result, static_cast<UINT>(ERROR_INSTALL_USEREXIT));
    ExpectFrame();

    // After the cancel the bar is reset backward for the rollback.
    const auto& messages = recorder_.messages;
    const auto at = std::find_if(messages.begin(), messages.end(), [](const Received& m) {
        return m.kind == INSTALLMESSAGE_ACTIONDATA;
    });
    const bool backward = std::any_of(at, messages.end(), [](const Received& m) {
        return m.kind == INSTALLMESSAGE_PROGRESS && m.Number(1) == 0 && m.Number(3) == 1;
    });
    if (!backward && testsupport::UnderWine()) {
        std::cout << "[ NOTE     ] Wine differs from Windows: no backward progress reset while it rolls back\n";
    } else {
        EXPECT_TRUE(backward);
    }
    EXPECT_TRUE(recorder_.OfKind(INSTALLMESSAGE_ERROR).empty());

    EXPECT_EQ(State(kV1), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(Feature(kV1, L"Core"), INSTALLSTATE_UNKNOWN);
    EXPECT_FALSE(Installed("core.txt"));
    EXPECT_FALSE(Installed("tools/tools.txt"));
}

// A package whose error message custom action (type 19) runs: its text
// reaches the handler as an error, the run ends with 1603 and nothing stays.
TEST_F(InstallationMessages, FailingCustomAction)
{
    EXPECT_EQ(Install("engine_fail.msi"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    ExpectFrame();

    const auto errors = recorder_.OfKind(INSTALLMESSAGE_ERROR);
    if (errors.empty() && testsupport::UnderWine()) {
        std::cout << "[ NOTE     ] Wine differs from Windows: the error message custom action's text never reaches "
                     "the external UI handler as INSTALLMESSAGE_ERROR\n";
    } else {
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors.front()->text.find(L"The package fails as asked."), std::wstring::npos)
            << Core::ConvertToUtf8(errors.front()->text);
    }
    // The run stops at the custom action: the product is never registered.
    // (What follows it is the rollback, which Wine reports as action starts
    // of the undone actions under their own names.)
    const auto actions = recorder_.Actions();
    const auto failed = std::find(actions.begin(), actions.end(), L"FailHere");
    ASSERT_NE(failed, actions.end());
    for (const wchar_t* later : {L"RegisterProduct", L"PublishProduct", L"InstallFinalize"})
        EXPECT_EQ(std::find(failed, actions.end(), later), actions.end()) << Core::ConvertToUtf8(later);

    EXPECT_EQ(State(kFailing), INSTALLSTATE_UNKNOWN);
    EXPECT_FALSE(Installed("core.txt"));
    EXPECT_FALSE(Installed("tools/tools.txt"));
}

}  // namespace
