// What the start page's tests and pictures share: the edition's installer
// logic over a small installer database (with or without its registration
// unit) on a fresh machine, and a start page shown alone in a scripted
// dialog as the wizard shows it.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "dialog_test_util.h"
#include "domain/installation_files_resolution.h"
#include "foundation/resource_archive.h"
#include "logic/cloud_installer_logic.h"
#include "logic/options_processor.h"
#include "logic/preset.h"
#include "packages/installation_files.h"
#include "pages/page_install.h"
#include "registration/registration_makers.h"
#include "testsupport/environment.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/memory_archive.h"
#include "wizard/wizard_style.h"

namespace start_page_test {

// The installer database: the product and, when asked for, the registration
// unit, whose mode is then that word (nullopt: a unit without the mode).
inline std::string InstallerDatabase(bool registration, const std::optional<std::wstring>& mode)
{
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<resource><installer><db>
<record><field name="id" value="product"/><field name="settings.targetDir" value=""/>
<field name="settings.language" value=""/><field name="settings.antiTamperPassword" attributes="hidden" value=""/></record>
)";
    if (registration) {
        xml += R"(<record><field name="id" value="registration"/>)";
        if (mode.has_value())
            xml += R"(<field name="settings.mode" value=")" + std::string(mode->begin(), mode->end()) + R"("/>)";
        xml += R"(<field name="settings.address" value="https://cloud.varonel.example"/></record>
)";
    }
    return xml + "</db></installer></resource>\n";
}

// The edition's logic with this build's preset and its local context set
// up from that database, on a machine of its own, while it lives.
class StartLogic {
public:
    explicit StartLogic(bool registration = true, std::optional<std::wstring> mode = std::wstring(L"device-flow"))
    {
        const std::string xml = InstallerDatabase(registration, mode);
        Common::SetResourceArchive(std::make_shared<testsupport::MemoryArchive>(std::map<std::string, std::string>{
            {"resource.xml", xml},
            {EnterpriseInstaller::kFileDigestListEntry, testsupport::Sha256Hex(xml) + "  resource.xml\n"}}));
        ::CreateDirectoryW(L"C:\\Program Files", nullptr);
        VexaInstaller::RegisterRegistrationMakers();
        logic = std::make_shared<VexaInstaller::InstallerLogic>();
        logic->SetPreset(VexaInstaller::CreatePreset());
        logic->SetOptionsProcessor(std::make_shared<VexaInstaller::OptionsProcessor>(L""));
        logic->SetInstallationFiles(std::make_shared<EnterpriseInstaller::EmbeddedInstallationFiles>(), nullptr);
        logic->SetUpLocalContext();
    }
    ~StartLogic()
    {
        logic.reset();
        VexaInstaller::SetUlvoManagementMaker(nullptr);
        Common::SetResourceArchive(nullptr);
    }
    StartLogic(const StartLogic&) = delete;
    StartLogic& operator=(const StartLogic&) = delete;

    // The registration mode word of the current context.
    void SetMode(const std::wstring& mode)
    {
        logic->GetSpecification()->Get(L"registration")->SetProperty("settings.mode", mode);
    }

    testsupport::ScopedMachine machine;
    testsupport::ScopedEnvironment programFiles{"ProgramW6432", "C:\\Program Files"};
    std::shared_ptr<VexaInstaller::InstallerLogic> logic;
};

// The start page of `kind` alone in the dialog, which takes the page's size.
inline VexaInstaller::PageInstall* BuildStartPage(dialog_test::ScriptedDialog& dialog,
                                                  const std::shared_ptr<VexaInstaller::InstallerLogic>& logic,
                                                  int32_t kind)
{
    namespace Style = VexaInstaller::Style;
    dialog.surface->Hide();
    auto* page = VexaInstaller::PageInstall::Create(&dialog, logic, kind);
    page->Show();
    dialog.SetWidth(Style::PageWidth);
    dialog.SetHeight(Style::WizardHeight);
    ::SetWindowPos(dialog.GetHandle(), nullptr, 0, 0, Style::PageWidth, Style::WizardHeight,
                   SWP_NOMOVE | SWP_NOZORDER);
    dialog.InvalidateLayout();
    dialog.Arrange();
    return page;
}

}  // namespace start_page_test
