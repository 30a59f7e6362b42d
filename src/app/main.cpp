// The program on Linux: the arguments become the command-line text that
// Windows hands to the entry (each quoted as the C run time splits it back),
// the program is prepared as on Windows (program_makers.h), and the process
// ends through the stand-in, which records the full 32-bit exit code. The
// Windows build's entry is wWinMain (win_entry.cpp).
#include <string>
#include <vector>

#include <windows.h>

#include "app/win_main.h"
#include "foundation/command_line.h"
#include "foundation/strings.h"
#include "program_makers.h"

int main(int argc, char** argv)
{
    VexaInstaller::PrepareProgram();
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(Common::FromUtf8(argv[i]));
    std::wstring commandLine = Common::JoinCommandLineArguments(arguments);
    const int32_t code = VexaInstaller::WinMain(::GetModuleHandleW(nullptr), nullptr, commandLine.data(), 10);
    winsim::ExitWithCode(static_cast<DWORD>(code));
}
