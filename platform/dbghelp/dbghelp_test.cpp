/*
 * Exercises symbol lookup, source line lookup and stack walking against the running test binary
 * itself. The parameterised test calls Level1, which calls Level2, Level3 and Walk in turn; Walk
 * records its own stack in g_frames, and the test then compares those frames with kChain. Symbol
 * queries need an open session, so the fixture, or the test itself, pairs SymInitialize with
 * SymCleanup. The remaining tests check bad arguments, name truncation, a closed session and
 * module bases.
 */
#include "dbghelp.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <vector>

namespace dbghelp_test {

// Holds copies of the strings: Walk reuses its symbol buffer for each frame, and the line's
// FileName is library storage that ends with SymCleanup.
struct Frame {
    DWORD64 pc = 0;
    std::string symbol;
    std::string file;
    DWORD line = 0;
};

// The walked functions keep their own frames: neither inlined nor, with GCC,
// cloned into a specialised copy under another symbol.
#if defined(__clang__)
#define KEPT_AS_WRITTEN [[gnu::noinline]]
#else
#define KEPT_AS_WRITTEN [[gnu::noinline, gnu::noclone]]
#endif

// Innermost frame first, so index 0 is Walk itself. Walk clears it at the start, and it stays
// filled for the test to read.
std::vector<Frame> g_frames;
DWORD g_machine = IMAGE_FILE_MACHINE_I386;
// Each level writes this after its call returns. That keeps the call from becoming a tail call,
// which would drop the caller's frame from the walk.
volatile int g_sink = 0;

// Walks from a context captured in the calling frame, the way an assertion
// reporter does, keeping every frame's symbol and source line.
KEPT_AS_WRITTEN void Walk()
{
    // The registers are captured here, in Walk's own frame, and the first StackWalk64 call reports
    // the starting frame. That is why kChain begins with Walk and not with Level3.
    CONTEXT context{};
    RtlCaptureContext(&context);
    STACKFRAME64 frame{};
    frame.AddrPC.Offset = context.Rip;
    frame.AddrPC.Mode = AddrModeFlat;
    frame.AddrFrame.Offset = context.Rbp;
    frame.AddrFrame.Mode = AddrModeFlat;
    frame.AddrStack.Offset = context.Rsp;
    frame.AddrStack.Mode = AddrModeFlat;
    HANDLE process = GetCurrentProcess();
    g_frames.clear();
    // The size test comes first and bounds the walk at 64 frames, even if StackWalk64 keeps
    // finding callers.
    while (g_frames.size() < 64 && StackWalk64(g_machine, process, GetCurrentThread(), &frame, &context, nullptr,
                                                SymFunctionTableAccess64, SymGetModuleBase64, nullptr)) {
        Frame seen;
        seen.pc = frame.AddrPC.Offset;
        // The name runs past the one-character Name array at the end of SYMBOL_INFO, so the buffer
        // adds 256 bytes for it, the same figure as MaxNameLen. The alignment makes the cast from
        // a char array usable.
        alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + 256];
        auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
        std::memset(storage, 0, sizeof(storage));
        symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
        symbol->MaxNameLen = 256;
        DWORD64 displacement = 0;
        // A frame without a symbol or line is still recorded, with empty fields, so that the
        // indexes in g_frames keep matching the depth of the stack.
        if (SymFromAddr(process, seen.pc, &displacement, symbol))
            seen.symbol = symbol->Name;
        IMAGEHLP_LINE64 line{};
        line.SizeOfStruct = sizeof(line);
        DWORD lineDisplacement = 0;
        if (SymGetLineFromAddr64(process, seen.pc, &lineDisplacement, &line)) {
            seen.file = line.FileName;
            seen.line = line.LineNumber;
        }
        g_frames.push_back(seen);
    }
}

// The First and Last constants enclose the function in the source. They must stay directly around
// it, because the test accepts a line strictly between them.
constexpr int kLevel3First = __LINE__;
KEPT_AS_WRITTEN int Level3(int depth)
{
    Walk();
    g_sink = g_sink + depth;
    return g_sink;
}
constexpr int kLevel3Last = __LINE__;

constexpr int kLevel2First = __LINE__;
KEPT_AS_WRITTEN int Level2(int depth)
{
    // From Level1(0) the depth reaches Level3 as 2. On a first run g_sink then goes 2, 4, 8 as the
    // calls return; the tests do not check these values.
    const int result = Level3(depth + 1);
    g_sink = g_sink + result;
    return g_sink;
}
constexpr int kLevel2Last = __LINE__;

constexpr int kLevel1First = __LINE__;
KEPT_AS_WRITTEN int Level1(int depth)
{
    const int result = Level2(depth + 1);
    g_sink = g_sink + result;
    return g_sink;
}
constexpr int kLevel1Last = __LINE__;

// A first of 0 means that the line range is not checked, as for Walk.
struct Expected {
    const char* symbol;
    int first;
    int last;
};
// Ordered from the innermost call outwards. The names include namespace and parameter types, so
// renaming a function or changing its signature means changing its entry here.
const Expected kChain[] = {
    {"dbghelp_test::Walk()", 0, 0},
    {"dbghelp_test::Level3(int)", kLevel3First, kLevel3Last},
    {"dbghelp_test::Level2(int)", kLevel2First, kLevel2Last},
    {"dbghelp_test::Level1(int)", kLevel1First, kLevel1Last},
};

class StackWalk : public ::testing::TestWithParam<DWORD> {
protected:
    // A fatal failure here keeps the test body from running without a symbol session.
    void SetUp() override { ASSERT_TRUE(SymInitialize(GetCurrentProcess(), nullptr, TRUE)); }
    void TearDown() override { EXPECT_TRUE(SymCleanup(GetCurrentProcess())); }
};

TEST_P(StackWalk, NamesTheCallChainInOrderWithSourceLines)
{
    g_machine = GetParam();
    Level1(0);
    // Asks for five frames, the four of kChain and one more, because the last check reads the
    // frame just past the chain. It must be fatal, or the indexing below could run off the vector.
    ASSERT_GE(g_frames.size(), std::size(kChain) + 1);
    for (size_t i = 0; i < std::size(kChain); ++i) {
        SCOPED_TRACE(kChain[i].symbol);
        const Frame& frame = g_frames[i];
        EXPECT_EQ(frame.symbol, kChain[i].symbol);
        EXPECT_NE(SymGetModuleBase64(GetCurrentProcess(), frame.pc), 0u);
        const std::string suffix = "\\dbghelp_test.cpp";
        // Fatal because the subtraction below is unsigned: a shorter file name would wrap it round
        // and make substr throw.
        ASSERT_GE(frame.file.size(), suffix.size());
        EXPECT_EQ(frame.file.substr(frame.file.size() - suffix.size()), suffix);
        // For a caller the address is where execution resumes after the call, which may belong to
        // a later line than the call. A range therefore fits better than an exact line.
        if (kChain[i].first != 0) {
            EXPECT_GT(static_cast<int>(frame.line), kChain[i].first);
            EXPECT_LT(static_cast<int>(frame.line), kChain[i].last);
        }
    }
    // The walk goes on past the chain into its callers, up to the test body.
    EXPECT_NE(g_frames[std::size(kChain)].symbol.find("StackWalk_NamesTheCallChainInOrderWithSourceLines"),
              std::string::npos)
        << g_frames[std::size(kChain)].symbol;
}

// Both machine types must give the same chain, since the native stack is walked whichever is
// passed.
INSTANTIATE_TEST_SUITE_P(AnyMachineType, StackWalk,
                         ::testing::Values(DWORD{IMAGE_FILE_MACHINE_I386}, DWORD{IMAGE_FILE_MACHINE_AMD64}),
                         [](const auto& info) { return info.param == IMAGE_FILE_MACHINE_I386 ? "I386" : "Amd64"; });

TEST(StackWalk64, RefusesAFrameWithoutAddresses)
{
    STACKFRAME64 frame{};
    // Clears the error so that a code left by an earlier call cannot satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(StackWalk64(IMAGE_FILE_MACHINE_AMD64, GetCurrentProcess(), GetCurrentThread(), &frame, nullptr,
                             nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(SymFromAddr, GivesTheSymbolStartAndDisplacementAndCutsLongNames)
{
    HANDLE process = GetCurrentProcess();
    ASSERT_TRUE(SymInitialize(process, nullptr, TRUE));
    // The function's own address is its symbol start, so an address 3 bytes in must report
    // displacement 3.
    const auto start = reinterpret_cast<DWORD64>(&Level2);
    alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + 64];
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = 64;
    DWORD64 displacement = 0;
    ASSERT_TRUE(SymFromAddr(process, start + 3, &displacement, symbol));
    EXPECT_EQ(displacement, 3u);
    EXPECT_EQ(symbol->Address, start);
    EXPECT_STREQ(symbol->Name, "dbghelp_test::Level2(int)");
    EXPECT_EQ(symbol->NameLen, std::strlen("dbghelp_test::Level2(int)"));
    EXPECT_EQ(symbol->ModBase, reinterpret_cast<DWORD64>(GetModuleHandleA(nullptr)));

    // MaxNameLen counts the terminator: 8 leaves seven characters, and "dbghelp_test::Level2(int)"
    // is cut to "dbghelp".
    symbol->MaxNameLen = 8;
    ASSERT_TRUE(SymFromAddr(process, start, &displacement, symbol));
    EXPECT_STREQ(symbol->Name, "dbghelp");
    EXPECT_EQ(displacement, 0u);
    EXPECT_TRUE(SymCleanup(process));
}

// The first half needs no session to be open, so it depends on earlier tests in the process having
// called SymCleanup.
TEST(SymFromAddr, FailsWithoutASessionOrASymbol)
{
    alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + 64];
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = 64;
    SetLastError(0);
    EXPECT_FALSE(SymFromAddr(GetCurrentProcess(), reinterpret_cast<DWORD64>(&Level2), nullptr, symbol));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    ASSERT_TRUE(SymInitialize(GetCurrentProcess(), nullptr, TRUE));
    // With a session open, an address that lies in no module still has no symbol.
    EXPECT_FALSE(SymFromAddr(GetCurrentProcess(), 0x10, nullptr, symbol));
    EXPECT_TRUE(SymCleanup(GetCurrentProcess()));
    // The session is already closed, so a second cleanup must fail.
    EXPECT_FALSE(SymCleanup(GetCurrentProcess()));
}

// Opens no session: the module base is expected to be found without SymInitialize.
TEST(SymGetModuleBase64, IsTheImageBaseOfTheModuleHoldingTheAddress)
{
    HANDLE process = GetCurrentProcess();
    const DWORD64 program = reinterpret_cast<DWORD64>(GetModuleHandleA(nullptr));
    EXPECT_EQ(SymGetModuleBase64(process, reinterpret_cast<DWORD64>(&Level1)), program);
    EXPECT_EQ(SymGetModuleBase64(process, 0x10), 0u);
    // A C library function lies in a shared library: the dynamic linker
    // knows its base and file.
    const auto address = reinterpret_cast<DWORD64>(&std::strlen);
    Dl_info info{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(address), &info), 0);
    const DWORD64 library = SymGetModuleBase64(process, address);
    EXPECT_EQ(library, reinterpret_cast<DWORD64>(info.dli_fbase));
    EXPECT_NE(library, program);
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(reinterpret_cast<HMODULE>(library), path, MAX_PATH), 0u);
    // The module path is the host path on drive Z with its slashes turned, so "/lib/libc.so" would
    // become "Z:\lib\libc.so".
    std::string expected = std::string("Z:") + info.dli_fname;
    std::replace(expected.begin(), expected.end(), '/', '\\');
    EXPECT_EQ(path, expected);
}

}  // namespace dbghelp_test
