/*
 * Maps OLE startup and shutdown onto a COM single-threaded apartment, unless a configured startup
 * fault fails first.
 */
#include "ole2.h"

#include <cstdlib>
#include <string>

#include "winsim/startup_control.h"

HRESULT WINAPI OleInitialize(LPVOID reserved)
{
    if (reserved != nullptr)
        return E_INVALIDARG;
    std::string fault;
    if (winsim::GetStartupFault(winsim::StartupFault::OleInitializeResult, fault)) {
        const auto result = static_cast<HRESULT>(std::strtol(fault.c_str(), nullptr, 10));
        // Text without a leading number parses as 0, not a failure, so COM still starts.
        if (result < 0)
            return result;
    }
    return ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

void WINAPI OleUninitialize()
{
    ::CoUninitialize();
}
