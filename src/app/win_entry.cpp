// The program's entry on Windows: the system hands the command line without
// the program's name, and the process exit code is the full 32-bit value
// that the entry returns.
#include <windows.h>

#include "app/win_main.h"
#include "program_makers.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show)
{
    VexaInstaller::PrepareProgram();
    return VexaInstaller::WinMain(instance, previous, commandLine, show);
}
