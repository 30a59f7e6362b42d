// The edition's application: which wizards the run makes.
#pragma once

#include <memory>
#include <string>

#include "app/application.h"

namespace VexaInstaller {

// Each wizard gets a new installer logic with the application's options
// processor and the build's preset. The graphical wizard does not exist in
// this build yet: asking for it throws Common::Error 0x624EC8 "The graphical
// wizard is not available in this build; run the installer with --quiet.".
class VexaApplication : public Application {
public:
    using Application::Application;

protected:
    std::unique_ptr<GraphicalWizard> CreateWizard() override;
    std::unique_ptr<InstallationConsoleWizard> CreateConsoleWizard() override;
};

std::unique_ptr<Application> CreateVexaApplication(const std::wstring& commandLine);

}  // namespace VexaInstaller
