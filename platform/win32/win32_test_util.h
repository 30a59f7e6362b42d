// Helpers shared by the stand-in's Windows API tests.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>

namespace win32_test {

// No wait of these tests may hang: each is bounded by this many milliseconds.
inline constexpr DWORD kBound = 20000;

// Sets WINSIM_MODULE_PATH (the running program's Windows path) for one test
// and restores it afterwards.
class ScopedModulePath {
public:
    explicit ScopedModulePath(const char* value)
    {
        if (const char* old = std::getenv("WINSIM_MODULE_PATH"))
            previous_ = old, hadPrevious_ = true;
        ::setenv("WINSIM_MODULE_PATH", value, 1);
    }
    ~ScopedModulePath()
    {
        if (hadPrevious_)
            ::setenv("WINSIM_MODULE_PATH", previous_.c_str(), 1);
        else
            ::unsetenv("WINSIM_MODULE_PATH");
    }
    ScopedModulePath(const ScopedModulePath&) = delete;
    ScopedModulePath& operator=(const ScopedModulePath&) = delete;

private:
    std::string previous_;
    bool hadPrevious_ = false;
};

}  // namespace win32_test
