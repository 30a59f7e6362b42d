/*
 * Checks that CharUpperBuffW maps exactly the counted characters in place and returns that count,
 * or 0 when there is nothing to map.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CharUpperBuff, UpperCasesInPlaceOnlyTheGivenCount)
{
    std::wstring text = L"abc\u00e9\u00df-x1z";
    // Six characters reach as far as the hyphen, so the x after it stays lower-case.
    EXPECT_EQ(::CharUpperBuffW(text.data(), 6), 6u);
    // One character for one: the sharp s has no single upper-case letter.
    EXPECT_EQ(text, L"ABC\u00c9\u00df-x1z");
    EXPECT_EQ(::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size())), text.size());
    EXPECT_EQ(text, L"ABC\u00c9\u00df-X1Z");
}

TEST(CharUpperBuff, EmbeddedTerminatorsAreCountedNotStoppedAt)
{
    wchar_t text[] = {L'a', L'\0', L'b', L'\0'};
    EXPECT_EQ(::CharUpperBuffW(text, 3), 3u);
    EXPECT_EQ(text[0], L'A');
    EXPECT_EQ(text[2], L'B');
}

TEST(CharUpperBuff, NothingToDo)
{
    EXPECT_EQ(::CharUpperBuffW(nullptr, 4), 0u);
    wchar_t text[] = L"a";
    EXPECT_EQ(::CharUpperBuffW(text, 0), 0u);
    EXPECT_EQ(text[0], L'a');
}

}  // namespace
