// Helpers of the tests that run against the directory peer: an error chain as
// text and, on Windows, the system's own locator answer, for a skip's reason.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

#include "foundation/error.h"

#ifdef _WIN32
#include <dsgetdc.h>
#include <lm.h>
#endif

namespace appdetect_test {

// The error's codes and descriptions down its chain.
inline std::string ChainText(const Common::Error& error)
{
    std::string text;
    for (Common::Error record = error; !record.IsEmpty(); record = record.GetCause()) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(record.GetCode()));
        const std::wstring description = record.GetDescription();
        text += std::string(text.empty() ? "" : " <- ") + code + " " +
                std::string(description.begin(), description.end());
    }
    return text;
}

#ifdef _WIN32
// What the system's locator says of a domain.
inline std::string LocatorAnswer(const wchar_t* domain)
{
    PDOMAIN_CONTROLLER_INFOW info = nullptr;
    const DWORD status =
        ::DsGetDcNameW(nullptr, domain, nullptr, nullptr, DS_DIRECTORY_SERVICE_REQUIRED | DS_RETURN_DNS_NAME, &info);
    std::string text = "the locator answers " + std::to_string(status);
    if (status == ERROR_SUCCESS && info != nullptr && info->DomainControllerName != nullptr) {
        const std::wstring name = info->DomainControllerName;
        text += " with " + std::string(name.begin(), name.end());
    }
    if (info != nullptr)
        ::NetApiBufferFree(info);
    return text;
}
#endif

}  // namespace appdetect_test
