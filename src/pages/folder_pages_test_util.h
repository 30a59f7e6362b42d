// What the folder pages' tests and bench share: a logic whose local context
// measures the disk usage of real installation files (the domain's test
// packages, vouched for by a digest list) for the product's folder, and
// whose transform context has no disk; the page in a host window that
// passes the edit box's notices to it as the wizard does; and input as the
// user makes it.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialog_test_util.h"
#include "domain/inspection.h"
#include "domain/installation_files_resolution.h"
#include "domain/specification.h"
#include "foundation/strings.h"
#include "logic/installation_settings.h"
#include "logic/installer_logic.h"
#include "packages/installation_files.h"
#include "packages/temporary_directory.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/widget_host.h"
#include "widgets/edit_boxes.h"
#include "wizard/wizard_page.h"
#include "wizard/wizard_style.h"

#ifndef _WIN32
#include "winsim/drives_control.h"
#endif

namespace folder_pages_test {

using Properties = std::vector<std::pair<const char*, std::wstring>>;

inline std::shared_ptr<EnterpriseInstaller::MemorySpecification> MakeSpecification(
    const std::vector<Properties>& units)
{
    auto specification = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    for (const auto& properties : units) {
        auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
        for (const auto& [name, value] : properties)
            unit->SetProperty(name, value);
        specification->Add(unit);
    }
    return specification;
}

inline std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// The process's temporary folder (TMP) is `folder` for the life of the
// scope; the previous value comes back afterwards.
class ScopedTemporaryFolder {
public:
    explicit ScopedTemporaryFolder(const std::wstring& folder)
    {
        wchar_t buffer[32768];
        const DWORD length = ::GetEnvironmentVariableW(L"TMP", buffer, 32768);
        had_ = length > 0 && length < 32768;
        if (had_)
            previous_.assign(buffer, length);
        ::SetEnvironmentVariableW(L"TMP", folder.c_str());
    }
    ~ScopedTemporaryFolder() { ::SetEnvironmentVariableW(L"TMP", had_ ? previous_.c_str() : nullptr); }
    ScopedTemporaryFolder(const ScopedTemporaryFolder&) = delete;
    ScopedTemporaryFolder& operator=(const ScopedTemporaryFolder&) = delete;

private:
    bool had_ = false;
    std::wstring previous_;
};

// Local context: the specification, its product settings and the disk
// usage of the installation files in the folder `source`, whose table
// copies `tableCopies` are vouched for by their digests.
// The transform context shares the specification and has no disk.
class PathLogic : public VexaInstaller::InstallerLogicBase {
public:
    PathLogic(EnterpriseInstaller::SpecificationPtr specification, const std::wstring& source,
              const std::vector<std::wstring>& tableCopies)
    {
        auto settings = std::make_shared<VexaInstaller::ProductSettings>(specification);
        LocalContext().specification = specification;
        LocalContext().productSettings = settings;
        auto files = std::make_shared<EnterpriseInstaller::DirectoryInstallationFiles>(source);
        std::string list;
        for (const auto& copy : tableCopies)
            list += Hex(EnterpriseInstaller::FileSha256(EnterpriseInstaller::AppendToFolder(source, copy))) + "  " +
                    Core::ConvertToUtf8(copy) + "\n";
        auto repository = EnterpriseInstaller::Msi::CreatePackageRepository(
            files, specification, EnterpriseInstaller::InstallationFileTrust::FromDigestList(list));
        LocalContext().installationFiles = files;
        LocalContext().packageRepository = repository;
        LocalContext().diskUsageManagement = std::make_shared<VexaInstaller::DiskUsageManagementImpl>(
            files, repository, specification, nullptr, settings);
        MainMstContext().specification = specification;
        MainMstContext().productSettings = settings;
        MainMstContext().diskUsageManagement = std::make_shared<VexaInstaller::DiskUsageManagementMst>();
    }
    void SetInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles>,
                              std::shared_ptr<EnterpriseInstaller::Specification>) override
    {
    }
    void SetExtraInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles>) override {}
    void SetUpLocalContext() override {}
    void SetUpMstContext() override {}
    std::unique_ptr<EnterpriseInstaller::Inspector> CreateInspector(const std::wstring&) override { return nullptr; }
    void OnMstContextSetUp() override {}
    void OnLocalContextSetUp() override {}
};

#ifndef _WIN32
// The amounts free on the sized drives of SetUpDrives.
inline constexpr uint64_t kSmallFree = 50000;
inline constexpr uint64_t kLargeFree = 60ull << 20;

// Sized fixed drives for the installation path page: C: holds the
// installation files (the domain's test packages, in "C:\Files") and the
// temporary folder "C:\Temp"; D: is too small for the agent's core
// (70000 bytes), E: and F: have room; "D:\Agent" and "E:\Agent" exist.
// The caller sets TMP (ScopedTemporaryFolder) and reads the packages with
// PathLogic from "C:\Files", "server.msi.db" its table copy. False when
// a drive cannot be made.
inline bool SetUpDrives(const testsupport::ScopedMachine& machine)
{
    winsim::DriveSetup system;
    system.totalBytes = 400ull << 20;
    system.freeBytes = 200ull << 20;
    if (!winsim::SetDrive(L'C', system))
        return false;
    winsim::DriveSetup small;
    small.totalBytes = 1000000;
    small.freeBytes = kSmallFree;
    if (!winsim::SetDrive(L'D', small))
        return false;
    winsim::DriveSetup large;
    large.totalBytes = 100ull << 20;
    large.freeBytes = kLargeFree;
    if (!winsim::SetDrive(L'E', large) || !winsim::SetDrive(L'F', large))
        return false;
    for (const char* folder : {"drive_d/Agent", "drive_e/Agent", "drive_c/Temp", "drive_c/Files"})
        std::filesystem::create_directories(machine.Path(folder));
    for (const char* name : {"server.msi", "server.msi.db", "Zeta.cab", "alpha.cab"})
        std::filesystem::copy_file(std::string(DOMAIN_TEST_PACKAGES) + "/" + name,
                                   machine.Path(std::string("drive_c/Files/") + name));
    return true;
}

// The agent's core chosen, to be installed into `target`; with the
// installation files' unit when `cache` is given.
inline std::shared_ptr<EnterpriseInstaller::MemorySpecification> AgentSpecification(const std::wstring& target,
                                                                                   const std::wstring& cache = {})
{
    std::vector<Properties> units = {
        {{"id", L"product"}, {"settings.targetDir", target}},
        {{"id", L"core"}, {"msi.package", L"server.msi"}, {"msi.feature", L"Core"}, {"selection.state", L"1"}},
    };
    if (!cache.empty())
        units.push_back({{"id", L"installationFiles"}, {"settings.cacheDirectory", cache}});
    return MakeSpecification(units);
}

// A logic over the drives of SetUpDrives, the figures measured as the
// preparation measures them before the summary.
inline std::shared_ptr<PathLogic> AgentLogic(const std::wstring& target, const std::wstring& cache = {})
{
    auto logic = std::make_shared<PathLogic>(AgentSpecification(target, cache), L"C:\\Files",
                                             std::vector<std::wstring>{L"server.msi.db"});
    logic->GetDiskUsageManagement()->Update();
    return logic;
}
#endif

// A pages container of the wizard's size that hands the edit box's change
// notices to the page in view, as the wizard does.
class PageHost {
public:
    PageHost() : host(VexaInstaller::Style::PageWidth, VexaInstaller::Style::WizardHeight)
    {
        host.controlCommands = [this](int code, int id, HWND) {
            if (handler != nullptr && code == EN_CHANGE)
                handler->OnEditChanged(MAKEWPARAM(id, code));
        };
    }

    // Pumps until `done` holds, 10 s at most.
    bool PumpUntil(const std::function<bool()>& done)
    {
        const DWORD start = ::GetTickCount();
        for (;;) {
            host.Pump();
            if (done())
                return true;
            if (::GetTickCount() - start > 10000)
                return false;
            ::Sleep(5);
        }
    }

    // The commands that climbed out of the page, without the 0 of presses
    // that no widget took.
    std::vector<int> Commands() const
    {
        std::vector<int> ids;
        for (const auto& command : host.commands)
            if (command.first != 0)
                ids.push_back(command.first);
        return ids;
    }

    // A click at the centre of `widget`, as the user makes it.
    void Click(WTLWidgets::Object* widget)
    {
        POINT point{widget->GetX() + widget->GetCurrentWidth() / 2, widget->GetY() + widget->GetActualHeight() / 2};
        ::ClientToScreen(host.Window(), &point);
        dialog_test::SendMouse(MOUSEEVENTF_LEFTDOWN, point.x, point.y);
        dialog_test::SendMouse(MOUSEEVENTF_LEFTUP, point.x, point.y);
        host.Pump();
    }

    // Replaces the box's text as the user does: a click into it, End,
    // Shift+Home over the old text, then the new text key by key. True once
    // the box shows it.
    bool Type(WTLWidgets::EditBoxWidget* box, const std::wstring& text)
    {
        Click(box);
        dialog_test::Press(VK_END);
        dialog_test::SendKeys({{VK_SHIFT, false}, {VK_HOME, false}, {VK_HOME, true}, {VK_SHIFT, true}});
        if (text.empty()) {
            dialog_test::Press(VK_DELETE);
        } else {
            std::vector<INPUT> inputs;
            for (wchar_t c : text) {
                for (bool up : {false, true}) {
                    INPUT input{};
                    input.type = INPUT_KEYBOARD;
                    input.ki.wScan = static_cast<WORD>(c);
                    input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
                    inputs.push_back(input);
                }
            }
            ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
        }
        return PumpUntil([&] { return box->GetText() == text; });
    }

    testsupport::WidgetHost host;
    VexaInstaller::ControlEventsHandler* handler = nullptr;
};

// UTF-8 text as the widgets take it.
inline std::wstring Wide(const std::string& text)
{
    return Common::FromUtf8String(text);
}

}  // namespace folder_pages_test
