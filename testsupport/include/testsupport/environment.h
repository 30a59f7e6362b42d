// Environment variables set by a test, seen both by the Windows API
// (GetEnvironmentVariable) and by the C run time (getenv, the time zone).
#pragma once

#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace testsupport {

// Sets the variable, or removes it when `value` is null.
inline void SetEnvironment(const char* name, const char* value)
{
#ifdef _WIN32
    // The run time's copy and the process's block change together; an empty
    // value removes the variable.
    ::_putenv_s(name, value != nullptr ? value : "");
#else
    ::SetEnvironmentVariableA(name, value);
#endif
}

// Makes the C run time read TZ again.
inline void ReloadTimeZone()
{
#ifdef _WIN32
    ::_tzset();
#else
    ::tzset();
#endif
}

// Sets a variable for the scope and puts the earlier value (or its absence)
// back at the end.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            saved_ = old;
        SetEnvironment(name, value);
    }
    ~ScopedEnvironment() { SetEnvironment(name_.c_str(), saved_ ? saved_->c_str() : nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace testsupport
