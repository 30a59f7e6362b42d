// The program on Linux: the arguments become the command-line text that
// Windows hands to the entry (each quoted as the C run time splits it back),
// the tables of makers of the lower modules are filled (property
// generators, inspectors, registration settings and operations, the
// anti-tamper protection's client), and the process ends
// through the stand-in, which records the full 32-bit exit code.
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "app/win_main.h"
#include "foundation/command_line.h"
#include "foundation/strings.h"
#include "logic/anti_tamper_rest_client.h"
#include "logic/installation_option_inspectors.h"
#include "msiprops/common_msi_properties_generators_factory.h"
#include "registration/ulvo_management.h"
#include "xml/resource_file.h"

int main(int argc, char** argv)
{
    Common::UseProgramResourceArchive();
    EnterpriseInstaller::RegisterCommonMsiPropertiesGeneratorsFactory();
    VexaInstaller::RegisterLogicInspectorMakers();
    VexaInstaller::RegisterRegistrationMakers();
    AntiTamperProtection::SetClientMaker([] { return std::make_unique<AntiTamperProtection::RestApiClient>(); });
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(Common::FromUtf8(argv[i]));
    std::wstring commandLine = Common::JoinCommandLineArguments(arguments);
    const int32_t code = VexaInstaller::WinMain(::GetModuleHandleW(nullptr), nullptr, commandLine.data(), 10);
    winsim::ExitWithCode(static_cast<DWORD>(code));
}
