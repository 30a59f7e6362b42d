// The edition's application: which wizards the run makes.
#pragma once

#include <memory>
#include <string>

#include "app/application.h"

namespace VexaInstaller {

class InstallerLogic;

// Each wizard gets a new installer logic with the application's options
// processor and the build's preset: the graphical one is the cloud
// edition's wizard (VexaWizard), the console one the unattended wizard.
class VexaApplication : public Application {
public:
    using Application::Application;

protected:
    std::unique_ptr<GraphicalWizard> CreateWizard() override;
    std::unique_ptr<InstallationConsoleWizard> CreateConsoleWizard() override;
    // A new cloud-edition logic with the options processor and the preset.
    std::shared_ptr<InstallerLogic> CreateLogic();
};

std::unique_ptr<Application> CreateVexaApplication(const std::wstring& commandLine);

}  // namespace VexaInstaller
