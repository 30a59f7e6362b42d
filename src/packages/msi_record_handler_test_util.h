// The Windows Installer's record handler as the package layer's tests reach
// it: looked up in msi.dll as the program does, since it is newer than the
// oldest Windows the program starts on.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <msi.h>

namespace packagestest {

inline UINT SetRecordHandler(INSTALLUI_HANDLER_RECORD handler, DWORD messageFilter, LPVOID context,
                             PINSTALLUI_HANDLER_RECORD previous)
{
    using Setter = UINT(WINAPI*)(INSTALLUI_HANDLER_RECORD, DWORD, LPVOID, PINSTALLUI_HANDLER_RECORD);
    const HMODULE msi = ::GetModuleHandleW(L"msi.dll");
    const auto set = msi == nullptr ? nullptr
                                    : reinterpret_cast<Setter>(reinterpret_cast<void (*)()>(
                                          ::GetProcAddress(msi, "MsiSetExternalUIRecord")));
    if (set == nullptr) {
        ADD_FAILURE() << "msi.dll serves no MsiSetExternalUIRecord";
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    return set(handler, messageFilter, context, previous);
}

}  // namespace packagestest
