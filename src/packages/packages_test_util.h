// Helpers of the package layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/error.h"

namespace packagestest {

// A test package (built by wixl and msibuild) or its table copy, as a path.
inline std::string Package(const std::string& name)
{
    return std::string(MSI_TEST_PACKAGES) + "/" + name;
}

inline std::wstring Wide(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

inline std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The value a system cause record holds (Win32 codes as 0x8007xxxx), 0 when
// the error has no system cause.
inline uint32_t SystemCause(const Common::Error& error)
{
    const Common::Error cause = error.GetCause();
    return cause.GetCode() == Common::kSystemErrorCode ? cause.GetRecord()->size : 0;
}

// The Common::Error that `action` throws; an empty error when it throws none.
inline Common::Error Thrown(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Common::Error& error) {
        return error;
    }
    return Common::Error();
}

}  // namespace packagestest
