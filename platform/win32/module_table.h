// The stand-in's module registry: the system DLLs it serves by name and the
// ELF images actually mapped into the process.
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>

namespace winsim {

// True for the handle that GetModuleHandleA("NTDLL.DLL") gives; its message
// table holds the NTSTATUS texts.
bool IsNtdllModule(HMODULE module);

// An ELF image mapped into this process. `base` is where its lowest segment
// starts (what Windows calls the image base), `path` its Linux path.
struct LoadedImage {
    uintptr_t base = 0;
    std::string path;
};

// The image whose segments contain the address; false when none does.
bool FindImageContaining(uintptr_t address, LoadedImage& image);

// Serves an entry point of a stand-in DLL whose code lives in a library of
// its own (the Windows Installer's, "msi.dll"): that library hands it in as
// it starts, and GetProcAddress then finds it there. The DLL counts as loaded
// from then on, as a DLL the program imports does.
void ServeExport(const char* module, const char* name, FARPROC proc);

// A Linux path as the "Z:" drive shows it ("/usr/bin/x" -> "Z:\usr\bin\x").
std::string LinuxToZDrive(const std::string& linuxPath);

}  // namespace winsim
