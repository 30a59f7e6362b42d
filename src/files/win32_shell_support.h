// What the shell directory's change notification (win32_shell_notify.cpp)
// uses of the process's shell state (win32_shell_dir.cpp). Valid once a
// shell root has been opened.
#pragma once

#include <cstddef>
#include <cstdint>

#include <windows.h>
#include <shlobj.h>

namespace shell_support {

// The shell's change-notification entry points; null when shell32 lacks one.
struct ShellEntries {
    FARPROC notify_register = nullptr;
    FARPROC notify_deregister = nullptr;
    FARPROC notification_lock = nullptr;
    FARPROC notification_unlock = nullptr;
};
const ShellEntries& Entries() noexcept;

// Whether two absolute lists name the same item (the shell's ILIsEqual).
bool ListsEqual(const uint8_t* a, const uint8_t* b) noexcept;
// The size of a list with its terminator.
size_t ListBytes(const uint8_t* list) noexcept;
// The folder of an absolute list bound from the desktop (the desktop itself
// for an empty list), one reference for the caller; null when it cannot be
// bound.
IShellFolder* BindList(const uint8_t* list) noexcept;

}  // namespace shell_support
