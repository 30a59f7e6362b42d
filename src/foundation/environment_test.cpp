/*
 * Runs a table of cases to check that the environment lookup returns the stored text, or an empty
 * string for an unset or empty variable or a null name, and preserves the thread's last error.
 */
#include "foundation/environment.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GetEnvironmentVariable, ReadsTheValueOrEmptyAndKeepsTheLastError)
{
    struct Case {
        const char* name;
        const wchar_t* variable;
        const wchar_t* value;  // null: unset
        std::wstring expected;
    };
    // Longer than the lookup's initial 256-element buffer, so this case needs its resize and
    // second query.
    const std::wstring longValue(5000, L'x');
    const Case cases[] = {
        {"Plain", L"VEXA_ENV_TEST", L"C:\\Program Files", L"C:\\Program Files"},
        {"Unset", L"VEXA_ENV_TEST", nullptr, L""},
        {"Empty", L"VEXA_ENV_TEST", L"", L""},
        {"LongerThanAFirstGuess", L"VEXA_ENV_TEST", longValue.c_str(), longValue},
        {"NonAscii", L"VEXA_ENV_TEST", L"gr\u00FC\u00DF \u20AC", L"gr\u00FC\u00DF \u20AC"},
        {"NullName", nullptr, nullptr, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.variable != nullptr)
            SetEnvironmentVariableW(c.variable, nullptr);
        if (c.variable != nullptr && c.value != nullptr) {
            ASSERT_TRUE(SetEnvironmentVariableW(c.variable, c.value));
        }
        // Set after the setup calls, because they can change the last error themselves.
        SetLastError(1234);
        EXPECT_EQ(Common::GetEnvironmentVariable(c.variable), c.expected);
        EXPECT_EQ(GetLastError(), 1234u);
    }
    SetEnvironmentVariableW(L"VEXA_ENV_TEST", nullptr);
}

}  // namespace
