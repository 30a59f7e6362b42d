// Test helper: records the failed-assertion reports made while it lives.
#pragma once

#include <cstddef>
#include <string>

#include "testsupport/assertion_capture.h"

namespace Logging::Testing {

class AssertionRecorder : public testsupport::AssertionCapture {
public:
    // True when an assertion of exactly this expression was reported.
    bool Asserted(const std::string& expression) const { return Reported(expression); }
    size_t Count() const { return Reports().size(); }
};

}  // namespace Logging::Testing
