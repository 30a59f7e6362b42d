// Helpers of the Windows Installer stand-in's tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <msiquery.h>

namespace msitest {

inline constexpr UINT kOk = ERROR_SUCCESS;

// The product code of the test packages' first version.
inline const std::wstring kV1 = L"{E0000000-0000-4000-8000-000000000001}";

class Handle {
public:
    explicit Handle(MSIHANDLE handle = 0) : handle_(handle) {}
    ~Handle() { MsiCloseHandle(handle_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    MSIHANDLE Get() const { return handle_; }
    MSIHANDLE* Out() { return &handle_; }

private:
    MSIHANDLE handle_;
};

// A package built for the tests, as a host path.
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

inline std::wstring RecordText(MSIHANDLE record, UINT field)
{
    DWORD size = 0;
    if (MsiRecordGetStringW(record, field, nullptr, &size) != ERROR_SUCCESS)
        return L"<error>";
    std::wstring text(size + 1, L'\0');
    ++size;
    MsiRecordGetStringW(record, field, text.data(), &size);
    text.resize(size);
    return text;
}

}  // namespace msitest
