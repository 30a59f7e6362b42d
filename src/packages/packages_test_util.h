// Helpers of the package layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/base64.h"
#include "foundation/error.h"
#include "foundation/progress_callback.h"
#include "foundation/strings.h"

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

inline std::string Utf8(const std::wstring& text)
{
    std::string narrow;
    Common::WideToUtf8(narrow, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    return narrow;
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

// The packet the installation engine's record handlers get for a failed
// call: the serialized error, Base64 encoded.
inline std::string ErrorPacket(const Common::Error& error)
{
    uint32_t length = 0;
    uint8_t* block = Common::Error::Serialize(error, length);
    const std::string serialized(reinterpret_cast<char*>(block), length);
    delete[] block;
    return "<R><SerializedObject>" + Common::EncodeBase64(serialized) + "</SerializedObject></R>";
}

// Records every progress report.
class RecordingProgress : public EnterpriseInstaller::ProgressCallback {
public:
    void SetProgress(uint32_t percentage, const std::wstring& text) override { reports.emplace_back(percentage, text); }
    std::vector<uint32_t> Percentages() const
    {
        std::vector<uint32_t> values;
        for (const auto& report : reports)
            values.push_back(report.first);
        return values;
    }
    std::vector<std::pair<uint32_t, std::wstring>> reports;
};

}  // namespace packagestest
