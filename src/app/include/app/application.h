// The application object: built once from the command line by the process
// entry, its Run reads the options, opens the log, writes the banner and
// hands control to the console wizard (option "quiet") or to the graphical
// wizard, and turns whatever ends the run into the exit code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/error.h"
#include "foundation/non_copyable.h"
#include "logic/graphical_wizard.h"

namespace VexaInstaller {

class OptionsProcessor;
class InstallationConsoleWizard;

class Application : public Common::NonCopyable {
public:
    // Makes the options processor over the command line (program name not
    // included); nothing is parsed yet.
    explicit Application(const std::wstring& commandLine);

    // The exit code: the value of the wizard that ran, the head code of the
    // Common::Error that ended the run, or 0x627530 for any other standard
    // exception (its message is logged). Called once, on the main thread.
    int32_t Run();

    const std::shared_ptr<OptionsProcessor>& GetOptionsProcessor() const { return optionsProcessor_; }

protected:
    virtual std::unique_ptr<GraphicalWizard> CreateWizard() = 0;
    virtual std::unique_ptr<InstallationConsoleWizard> CreateConsoleWizard() = 0;

    std::shared_ptr<OptionsProcessor> optionsProcessor_;

private:
    int32_t RunSteps();
    int32_t RunGraphicalWizard();
};

}  // namespace VexaInstaller
