// Helpers of the application-support tests: checks of error chains.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "foundation/error.h"

namespace appdetect_test {

// The codes of the chain, head first.
inline std::vector<uint32_t> ChainCodes(const Common::Error& error)
{
    std::vector<uint32_t> codes;
    for (Common::Error record = error; !record.IsEmpty(); record = record.GetCause())
        codes.push_back(record.GetCode());
    return codes;
}

// Runs `body` and gives the Common::Error it throws (the empty error when it
// throws nothing).
template <class Body>
Common::Error Caught(Body&& body)
{
    try {
        body();
    } catch (const Common::Error& error) {
        return error;
    }
    return {};
}

// Each record of a chain: its code and whether it is marked as a return code.
struct Record {
    uint32_t code;
    bool returnCode;
    bool operator==(const Record&) const = default;
};

inline std::vector<Record> Records(const Common::Error& error)
{
    std::vector<Record> records;
    for (Common::Error record = error; !record.IsEmpty(); record = record.GetCause())
        records.push_back({record.GetCode(), record.IsReturnCode()});
    return records;
}

// Registry texts (testsupport::AddRegistry) of what Exchange's checks look for.
inline constexpr char kNdp[] = "[HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP";
inline constexpr char kDotNet35[] =
    "[HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.5]\n\"Install\"=dword:00000001\n";
inline constexpr char kPowerShell2[] = "[HKLM\\SOFTWARE\\Microsoft\\PowerShell\\1]\n\"Install\"=dword:00000001\n"
                                       "[HKLM\\SOFTWARE\\Microsoft\\PowerShell\\1\\PowerShellEngine]\n"
                                       "\"PowerShellVersion\"=\"2.0\"\n";

}  // namespace appdetect_test
