// Global memory blocks and the stream over one.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Pins down how movable global blocks behave, alone and as the storage behind a COM stream. The
// first test follows the lock count of one block, the second runs a single stream through reads,
// seeks and a growing write over a block the caller keeps, and the third lets the stream own its
// block. Steps within a test build on the stream position and block size left by the earlier ones.
TEST(GlobalMemory, MoveableBlocksCountTheirLocks)
{
    HGLOBAL block = ::GlobalAlloc(GHND, 16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(::GlobalSize(block), 16u);
    auto* bytes = static_cast<unsigned char*>(::GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[15], 0) << "GMEM_ZEROINIT";
    EXPECT_EQ(::GlobalLock(block), bytes);
    EXPECT_TRUE(::GlobalUnlock(block)) << "still locked once";
    EXPECT_FALSE(::GlobalUnlock(block));
    // FALSE from the last unlock is ambiguous, so NO_ERROR is what tells a count reaching zero
    // from a failed call.
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(::GlobalFree(block), nullptr);
}

TEST(GlobalMemory, StreamReadsSeeksAndGrowsItsBlock)
{
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, 5);
    std::memcpy(::GlobalLock(block), "hello", 5);
    ::GlobalUnlock(block);
    IStream* stream = nullptr;
    ASSERT_EQ(::CreateStreamOnHGlobal(block, FALSE, &stream), S_OK);
    char text[8] = {};
    ULONG read = 0;
    ASSERT_EQ(stream->Read(text, 3, &read), S_OK);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(std::string(text, 3), "hel");
    ASSERT_EQ(stream->Read(text, 8, &read), S_OK);
    EXPECT_EQ(read, 2u) << "a short read at the end is not an error";

    LARGE_INTEGER move;
    // One byte before the end of five gives position 4, so the four-byte write replaces the "o"
    // and ends at 8.
    move.QuadPart = -1;
    ULARGE_INTEGER position;
    ASSERT_EQ(stream->Seek(move, STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 4u);
    ULONG written = 0;
    ASSERT_EQ(stream->Write("p me", 4, &written), S_OK);
    EXPECT_EQ(::GlobalSize(block), 8u) << "the block grew under the stream";
    EXPECT_EQ(std::string(static_cast<const char*>(::GlobalLock(block)), 8), "hellp me");
    ::GlobalUnlock(block);

    // From position 8 this would land at -12.
    move.QuadPart = -20;
    EXPECT_NE(stream->Seek(move, STREAM_SEEK_CUR, nullptr), S_OK) << "before the start";
    STATSTG facts{};
    ASSERT_EQ(stream->Stat(&facts, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(facts.cbSize.QuadPart, 8u);
    EXPECT_EQ(stream->Release(), 0u);
    // Not deleted on release: the block is still the caller's.
    EXPECT_EQ(::GlobalSize(block), 8u);
    EXPECT_EQ(::GlobalFree(block), nullptr);
}

TEST(GlobalMemory, StreamOverNullMakesAndFreesItsOwnBlock)
{
    IStream* stream = nullptr;
    ASSERT_EQ(::CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ULONG written = 0;
    ASSERT_EQ(stream->Write("abc", 3, &written), S_OK);
    IStream* again = nullptr;
    ASSERT_EQ(stream->QueryInterface(IID_IStream, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, stream);
    again->Release();
    // QueryInterface added a reference that again->Release() gave back, so this one is the last.
    EXPECT_EQ(stream->Release(), 0u);
    EXPECT_EQ(::CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
}

}  // namespace
