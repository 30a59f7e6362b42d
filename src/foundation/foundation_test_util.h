// Helpers shared by the foundation module's tests.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/error.h"

namespace foundation_test {

// The codes of an error's chain of records, outermost first.
inline std::vector<uint32_t> ChainCodes(const Common::Error& error)
{
    std::vector<uint32_t> codes;
    for (const Common::ErrorRecord* record = error.GetRecord(); record != nullptr; record = record->cause)
        codes.push_back(record->code);
    return codes;
}

}  // namespace foundation_test
