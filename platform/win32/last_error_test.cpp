/*
 * Checks that the last error code is kept separately for each thread and comes back with its bits
 * unchanged.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

TEST(LastError, EachThreadKeepsItsOwnCode)
{
    SetLastError(ERROR_ACCESS_DENIED);
    // Both start values differ from the expected codes, so a lambda that stored nothing would fail
    // the checks.
    DWORD seenAtStart = 0xFFFFFFFF;
    DWORD seenAfterSet = 0;
    std::thread other([&] {
        seenAtStart = GetLastError();
        SetLastError(ERROR_FILE_NOT_FOUND);
        seenAfterSet = GetLastError();
    });
    other.join();
    EXPECT_EQ(seenAtStart, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(seenAfterSet, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(LastError, KeepsTheFullThirtyTwoBitValue)
{
    // HRESULT-shaped and high codes must come back unchanged.
    for (DWORD code : {0x80070005u, 0xFFFFFFFFu, 0u, 3010u}) {
        SetLastError(code);
        EXPECT_EQ(GetLastError(), code);
    }
}
