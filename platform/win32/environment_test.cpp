/*
 * Checks the Windows calls for environment variables, narrow and wide, against each other and
 * against the C run time's getenv. The tests share one process environment, so the fixture removes
 * the variable after each of them. Where a last error is checked, it is first set to a different
 * value, which proves that the call itself changed it.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Both spellings are removed because unsetenv tells case apart, and the test of names without case
// can leave either one behind.
class Environment : public ::testing::Test {
protected:
    void TearDown() override
    {
        ::unsetenv("WINSIM_TEST_VARIABLE");
        ::unsetenv("winsim_test_variable");
    }
};

}  // namespace

TEST_F(Environment, GetAnswersLengthWhenItFitsAndNeededSizeWhenNot)
{
    ASSERT_TRUE(SetEnvironmentVariableA("WINSIM_TEST_VARIABLE", "value"));
    struct Case {
        const char* name;
        DWORD size;
        DWORD result;
        bool written;
    };
    // "value" has 5 characters and needs 6 with its NUL. A size of 6 therefore answers 5, while a
    // size of 5 answers 6 and leaves the buffer alone.
    const Case cases[] = {
        {"Roomy", 32, 5, true},
        {"ExactWithNul", 6, 5, true},
        {"NoRoomForNul", 5, 6, false},
        {"SizeQuery", 0, 6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char narrow[32] = "untouched";
        EXPECT_EQ(GetEnvironmentVariableA("WINSIM_TEST_VARIABLE", narrow, c.size), c.result);
        EXPECT_STREQ(narrow, c.written ? "value" : "untouched");
        wchar_t wide[32] = L"untouched";
        EXPECT_EQ(GetEnvironmentVariableW(L"WINSIM_TEST_VARIABLE", wide, c.size), c.result);
        EXPECT_EQ(std::wstring(wide), c.written ? L"value" : L"untouched");
    }
}

TEST_F(Environment, MissingVariablesAnswerZeroWithEnvvarNotFound)
{
    char buffer[8];
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableA("WINSIM_TEST_VARIABLE", buffer, 8), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));

    // An empty value is present: 0 with the last error cleared.
    ASSERT_TRUE(SetEnvironmentVariableW(L"WINSIM_TEST_VARIABLE", L""));
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    EXPECT_EQ(GetEnvironmentVariableA("WINSIM_TEST_VARIABLE", buffer, 8), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

TEST_F(Environment, SetWithNullValueDeletes)
{
    ASSERT_TRUE(SetEnvironmentVariableW(L"WINSIM_TEST_VARIABLE", L"x"));
    ASSERT_NE(std::getenv("WINSIM_TEST_VARIABLE"), nullptr);
    EXPECT_TRUE(SetEnvironmentVariableA("WINSIM_TEST_VARIABLE", nullptr));
    EXPECT_EQ(std::getenv("WINSIM_TEST_VARIABLE"), nullptr);
    SetLastError(0);
    // A size query with no buffer must also answer 0 here, not the 1 that an empty value would
    // need.
    EXPECT_EQ(GetEnvironmentVariableW(L"WINSIM_TEST_VARIABLE", nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST_F(Environment, NamesAreComparedWithoutCase)
{
    ASSERT_TRUE(SetEnvironmentVariableA("winsim_test_variable", "lower"));
    char buffer[16];
    EXPECT_EQ(GetEnvironmentVariableA("WINSIM_TEST_VARIABLE", buffer, 16), 5u);
    EXPECT_STREQ(buffer, "lower");
    // Setting under another spelling replaces the variable instead of adding one.
    ASSERT_TRUE(SetEnvironmentVariableA("WINSIM_TEST_VARIABLE", "upper"));
    // getenv compares with case, so null here shows that the old spelling itself is gone.
    EXPECT_EQ(std::getenv("winsim_test_variable"), nullptr);
    EXPECT_EQ(GetEnvironmentVariableA("Winsim_Test_Variable", buffer, 16), 5u);
    EXPECT_STREQ(buffer, "upper");
}

TEST_F(Environment, WideValuesRoundTripThroughUtf8)
{
    ASSERT_TRUE(SetEnvironmentVariableW(L"WINSIM_TEST_VARIABLE", L"C:\\Gr\u00fc\u00dfe\\\u65e5\u672c"));
    // The literal is split after \x9f because the following "e" would otherwise be read as another
    // hex digit.
    EXPECT_STREQ(std::getenv("WINSIM_TEST_VARIABLE"), "C:\\Gr\xc3\xbc\xc3\x9f" "e\\\xe6\x97\xa5\xe6\x9c\xac");
    wchar_t wide[32];
    // The answer counts wide characters: 11 here, although the UTF-8 value has 17 bytes.
    EXPECT_EQ(GetEnvironmentVariableW(L"WINSIM_TEST_VARIABLE", wide, 32), 11u);
    EXPECT_EQ(std::wstring(wide), L"C:\\Gr\u00fc\u00dfe\\\u65e5\u672c");
}

TEST_F(Environment, BadNamesAreRefused)
{
    SetLastError(0);
    EXPECT_FALSE(SetEnvironmentVariableA("A=B", "x"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_FALSE(SetEnvironmentVariableA("", "x"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
