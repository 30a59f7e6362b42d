// A package's own DLL custom actions (type 1): the library in the Binary
// table, loaded from a private copy, its entry point called with a session
// handle through which it reaches the running installation.
//
// On Linux the library is a shared object. It runs inside the installing
// process (the Windows Installer runs it in a helper process of its own), so
// it finds the Windows functions it calls (msi.dll's MsiProcessMessage,
// MsiGetPropertyW, MsiSetPropertyW, records, kernel32's files) among the
// program's own exported symbols: a program that installs such packages is
// linked with its symbols exported. Only packages that tests build carry
// such libraries.
#pragma once

#include <functional>
#include <string>

#include <msi.h>

#include "msi/engine/ui.h"

namespace winsim::msi::engine {

// What a custom action reaches through its session handle.
struct InstallSession {
    // A message to the installation's handlers and log; their answer.
    std::function<int(UINT type, const Message& message)> send;
    std::function<std::wstring(const std::wstring& name)> property;
    // An empty value removes the property.
    std::function<void(const std::wstring& name, const std::wstring& value)> setProperty;
};

struct DllActionRun {
    bool ran = false;      // false: the library or its entry point could not be run
    UINT result = 0;       // what the entry point returned
    std::string failure;   // why it could not run
};

// Saves the Binary row `binaryKey` of the package into a new private folder,
// loads it, calls `entry` with a new session handle over `session`, closes
// the handle, unloads the library and removes the folder.
DllActionRun CallDllAction(const std::wstring& packagePath, const std::wstring& binaryKey, const std::wstring& entry,
                           InstallSession session);

}  // namespace winsim::msi::engine
