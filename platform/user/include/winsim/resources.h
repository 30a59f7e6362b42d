// The program's resources: found by type and name (or id), as the loader
// gives them on Windows, from the table the build links into the program
// (tools/resource_table.py makes it from the resource script that windres
// compiles for Windows; cmake/program_resources.cmake).
//
// Only the calling program's own module has resources: another module (or
// a program linked without a table) fails with ERROR_RESOURCE_DATA_NOT_FOUND.
// An unknown type fails with ERROR_RESOURCE_TYPE_NOT_FOUND, an unknown name
// of a known type with ERROR_RESOURCE_NAME_NOT_FOUND. Names and types given
// as strings compare without case; "#123" names the id 123.
#pragma once

#include "winsim/types.h"
#include "winsim/window.h"

typedef struct HRSRC__* HRSRC;

#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_GROUP_CURSOR MAKEINTRESOURCEW(12)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)

HRSRC WINAPI FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
// The resource's bytes stay valid as long as the program runs; there is
// nothing to free.
HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource);
LPVOID WINAPI LockResource(HGLOBAL data);
DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource);
BOOL WINAPI FreeResource(HGLOBAL data);

// Icons and cursors. LoadIconW and LoadCursorW with a null instance give the
// system's (IDI_APPLICATION, IDC_ARROW, IDC_IBEAM, IDC_WAIT, IDC_HAND); with
// the program's instance its own, by id: an icon resource picks the image of
// the system's large icon size (32), LoadImageW the one nearest the size
// asked for (0: the first image). A damaged icon file fails with
// ERROR_INVALID_DATA. Icons loaded here are shared: DestroyIcon is harmless.
BOOL WINAPI DestroyIcon(HICON icon);

#define IDI_APPLICATION MAKEINTRESOURCEW(32512)
#define IDC_IBEAM MAKEINTRESOURCEW(32513)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_HAND MAKEINTRESOURCEW(32649)
#define LR_LOADFROMFILE 0x00000010
#define LR_DEFAULTSIZE 0x00000040

// --- machine side: the table the build generates; module code never uses it ---
namespace winsim {

struct ResourceEntry {
    const wchar_t* type;  // a string type, or null for a numeric one
    WORD typeId;
    const wchar_t* name;  // a string name, or null for a numeric one
    WORD nameId;
    const unsigned char* data;
    DWORD size;
};

// What an icon or cursor handle of the stand-in holds.
struct IconInfo {
    int width = 0;
    int height = 0;
    bool cursor = false;
    POINT hotSpot{0, 0};
    // The image's bytes as the icon file holds them (a DIB or a PNG).
    const unsigned char* image = nullptr;
    DWORD imageSize = 0;
};
// False for a handle that is no icon or cursor of the stand-in.
bool DescribeIcon(HICON icon, IconInfo& info);

}  // namespace winsim

// The table, defined by the generated file of a program that has resources.
extern "C" const winsim::ResourceEntry winsim_program_resources[] __attribute__((weak));
extern "C" const unsigned winsim_program_resource_count __attribute__((weak));
