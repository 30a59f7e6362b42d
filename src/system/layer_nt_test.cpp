/*
 * Checks the byte widening helper by itself and the global layer against a test registry. The
 * layer tests look at what a caller depends on: status codes, the last error and a key that is
 * really gone.
 */
#include "system/layer_nt.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testsupport/machine_fixture.h"
#include "testsupport/registry_fixture.h"

namespace {

TEST(AnsiToWideBuffer, WidensEachByteAsLatin1)
{
    const struct {
        const char* name;
        std::string bytes;
        std::wstring expected;
    } cases[] = {
        {"Ascii", "abc", L"abc"},
        {"HighBytesAreNotUtf8", "\xC3\xA9", L"\u00C3\u00A9"},
        {"EmbeddedZeroKept", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        {"Empty", "", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The array form of unique_ptr matches the new[] inside the helper.
        std::unique_ptr<wchar_t[]> wide(Windows::AnsiToWideBuffer(c.bytes.data(), c.bytes.size()));
        ASSERT_TRUE(wide);
        // Built with an explicit length, since a text read up to its first zero would lose the "b"
        // of "a\0b".
        EXPECT_EQ(std::wstring(wide.get(), c.bytes.size()), c.expected);
        EXPECT_EQ(wide[c.bytes.size()], L'\0');
    }
    EXPECT_EQ(Windows::AnsiToWideBuffer(nullptr, 5), nullptr);
}

class LayerTest : public testsupport::MachineTest {
protected:
    testsupport::ScopedTestRegistry registry_;
};

TEST_F(LayerTest, ForwardsResultsAndLastError)
{
    ASSERT_NE(Windows::g_layer, nullptr);
    HKEY key = nullptr;
    EXPECT_EQ(Windows::g_layer->RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Nope", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    ::SetLastError(0);
    wchar_t buffer[8];
    // The last error was set to 0 before, so the code checked next comes from this call and not an
    // earlier one.
    EXPECT_EQ(Windows::g_layer->GetEnvironmentVariable(L"SURELY_NOT_SET_VARIABLE", buffer, 8), 0u);
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_ENVVAR_NOT_FOUND});
}

TEST_F(LayerTest, RegDeleteKeyExDeletesALeafKey)
{
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Leaf]\n");
    EXPECT_EQ(Windows::g_layer->RegDeleteKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\Leaf", KEY_WOW64_64KEY, 0),
              ERROR_SUCCESS);
    HKEY key = nullptr;
    // Asks Windows directly, in the same 64-bit view as the deletion; another view could miss the
    // key for the wrong reason.
    EXPECT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\Leaf", 0, KEY_READ | KEY_WOW64_64KEY, &key),
              ERROR_FILE_NOT_FOUND);
}

}  // namespace
