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

}  // namespace appdetect_test
