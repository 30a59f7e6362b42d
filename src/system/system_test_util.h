// Helpers shared by the system module's tests.
#pragma once

#include <cstdint>

#include "foundation/error.h"

namespace system_test {

// The key under HKLM that the registry tests own.
inline constexpr wchar_t kTestKey[] = L"SOFTWARE\\Varonel\\Test";

// Why a test runs on the stand-in only (SKIP_ON_REAL_WINDOWS).
// The test runs as a made-up standard user of the simulated machine.
inline constexpr const char* kMadeUpUser = "runs as a made-up standard user";
// The views part under HKLM\SOFTWARE, which a test cannot own on Windows
// (its keys there are not redirected), and the stand-in's process is 32-bit.
inline constexpr const char* kRegistryViews = "32-bit registry views of HKLM\\SOFTWARE for a WOW64 process";
inline constexpr const char* kComFaults = "fault switches of the COM calls";

// The HRESULT a system cause record holds.
inline uint32_t CauseHResult(const Common::Error& error)
{
    const Common::Error cause = error.GetCause();
    if (cause.GetCode() != Common::kSystemErrorCode)
        return 0;
    return cause.GetRecord()->size;
}

}  // namespace system_test
