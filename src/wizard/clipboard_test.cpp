/*
 * Checks that CopyToClipboard puts text on the real system clipboard, replaces what was there, and
 * leaves the contents alone when it fails. The cases share that one clipboard, so each first
 * writes what it later expects to read. ClipboardText opens the clipboard itself, so a test must
 * have closed its own hold before calling it.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>

#include "wizard/execute_unelevated.h"
#include "wizard_test_util.h"

namespace {

// The clipboard's CF_TEXT as bytes up to the NUL; nullopt-like "<none>"
// marker when there is no such block.
std::string ClipboardText(UINT format = CF_TEXT)
{
    std::string text = "<none>";
    if (!::OpenClipboard(nullptr))
        return "<not opened>";
    if (HANDLE block = ::GetClipboardData(format); block != nullptr) {
        // The memory stays the clipboard's: it is locked, copied and unlocked, but not freed.
        if (const void* memory = ::GlobalLock(block); memory != nullptr) {
            if (format == CF_TEXT) {
                text = static_cast<const char*>(memory);
            } else {
                text.clear();
                // Units from 0x80 up become '?', so only ASCII text can be compared in this
                // format.
                for (auto* unit = static_cast<const wchar_t*>(memory); *unit != 0; ++unit)
                    text += *unit < 0x80 ? static_cast<char>(*unit) : '?';
            }
            ::GlobalUnlock(block);
        }
    }
    ::CloseClipboard();
    return text;
}

TEST(CopyToClipboard, PutsTheTextAsCfTextAndReplacesWhatWasThere)
{
    // The empty texts follow longer ones, so old contents left in place would show.
    const char* const texts[] = {
        "WXYZ-1234",
        "",
        "two\r\nlines\twith a tab",
        "\xc3\xa4 and \xe2\x82\xac bytes pass unchanged",
        "",
    };
    for (const char* text : texts) {
        ASSERT_TRUE(VexaInstaller::CopyToClipboard(text)) << text;
        EXPECT_EQ(ClipboardText(), text);
    }
}

TEST(CopyToClipboard, TextIsAlsoThereAsUnicodeText)
{
    ASSERT_TRUE(VexaInstaller::CopyToClipboard("device code QWER-TY12"));
    EXPECT_EQ(ClipboardText(CF_UNICODETEXT), "device code QWER-TY12");
    ASSERT_TRUE(VexaInstaller::CopyToClipboard(""));
    EXPECT_EQ(ClipboardText(CF_UNICODETEXT), "");
}

TEST(CopyToClipboard, FailsWhileAnotherWindowHoldsTheClipboard)
{
    ASSERT_TRUE(VexaInstaller::CopyToClipboard("kept"));
    wizard_test::TopWindow holder(L"clipboard holder");
    ASSERT_TRUE(::OpenClipboard(holder.Handle()));
    // The copy runs on a second thread while this one holds the clipboard, and get() waits for its
    // result before the clipboard is closed.
    const bool copied = std::async(std::launch::async, [] { return VexaInstaller::CopyToClipboard("lost"); }).get();
    ::CloseClipboard();
    EXPECT_FALSE(copied);
    // Read only after the clipboard was closed, since ClipboardText could not open it before.
    EXPECT_EQ(ClipboardText(), "kept");
}

TEST(CopyToClipboard, RefusesNoText)
{
    // Gives the refused call something to leave untouched.
    ASSERT_TRUE(VexaInstaller::CopyToClipboard("kept"));
    EXPECT_FALSE(VexaInstaller::CopyToClipboard(nullptr));
    EXPECT_EQ(ClipboardText(), "kept");
}

}  // namespace
