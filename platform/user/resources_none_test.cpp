// A program linked without a resource table (this test program): the
// loader's answer for an image without resources.
#include <windows.h>

#include <gtest/gtest.h>

namespace {

TEST(ProgramWithoutResources, FindsNoneWithTheLoadersError)
{
    const HMODULE program = ::GetModuleHandleW(nullptr);
    ::SetLastError(0);
    EXPECT_EQ(::FindResourceW(program, MAKEINTRESOURCEW(1), L"PNG_IMAGE"), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
    ::SetLastError(0);
    EXPECT_EQ(::LoadIconW(program, MAKEINTRESOURCEW(1)), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
    // The system's own cursors and icon are there all the same.
    EXPECT_NE(::LoadCursorW(nullptr, IDC_ARROW), nullptr);
    EXPECT_NE(::LoadIconW(nullptr, IDI_APPLICATION), nullptr);
    EXPECT_EQ(::LoadCursorW(nullptr, MAKEINTRESOURCEW(1)), nullptr);
}

}  // namespace
