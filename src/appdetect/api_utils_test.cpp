/*
 * Checks the executor that calls size-reporting system functions, the buffers it returns and the
 * name functions of the same header. Fake callbacks with the shape of system calls report a needed
 * size or an error; Execute then retries or throws, and the tests compare the sizes offered, the
 * bytes returned and the codes of the error chain. Fakes that take no context argument keep their
 * state in globals, which a test has to set before the call. The machine-name tests ask the real
 * system first and then, off Windows, a simulated machine.
 */
#include "appdetect/api_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "appdetect_test_util.h"
#include "foundation/message_keys.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

#ifndef _WIN32
#include "winsim/accounts_control.h"
#endif

namespace {

using appdetect_test::Caught;
using appdetect_test::ChainCodes;

// Made inside a function, so that its location names one.
const AppBackup::WinApi::ErrorFactory& Factory()
{
    // Static because a reference to it is handed out. Its code, 0x15D0028, heads the chains
    // expected from calls made through this factory.
    static const AppBackup::WinApi::ErrorFactory factory{COMMON_LOCATION, 0x15D0028, Msg::kMachineNameNotRetrieved};
    return factory;
}

// A status-kind call that wants `needed` characters (terminator included)
// and records the sizes it was offered.
struct StatusCallScript {
    std::vector<DWORD> offered;
    std::vector<DWORD> needs;  // per call; the last one repeats
    std::wstring text;
};
// The scripted function gets no pointer to its script, so a test points this at a local object
// before Execute and clears it before that object goes.
StatusCallScript* g_script = nullptr;

DWORD WINAPI ScriptedStatusCall(int marker, wchar_t* buffer, DWORD* size)
{
    EXPECT_EQ(marker, 42);
    g_script->offered.push_back(*size);
    const size_t call = g_script->offered.size() - 1;
    // Call n takes needs[n], later calls the last entry. needs must not be empty, or size() - 1
    // wraps around.
    const DWORD need = g_script->needs[call < g_script->needs.size() ? call : g_script->needs.size() - 1];
    if (*size < need) {
        *size = need;
        return ERROR_MORE_DATA;
    }
    // The copy includes the terminator, but the size reported on success leaves it out. A need
    // must therefore cover text.size() + 1, which is 6 for "grown".
    std::memcpy(buffer, g_script->text.c_str(), (g_script->text.size() + 1) * sizeof(wchar_t));
    *size = static_cast<DWORD>(g_script->text.size());
    return ERROR_SUCCESS;
}

TEST(Executor, StatusCallsAreRetriedWithTheReportedSizePlusOne)
{
    StatusCallScript script;
    script.text = L"grown";
    // 10 is refused with 20, so 21 is offered; that is refused with 30, so 31 is offered; 31
    // covers the last need of 6 and the text is copied.
    script.needs = {20, 30, 6};
    g_script = &script;
    AppBackup::WinApi::ResultArg<wchar_t> result;
    AppBackup::WinApi::SizeArg size(10);
    auto buffer = AppBackup::WinApi::Execute<AppBackup::WinApi::CallResultKindStatus, wchar_t>(
        Factory(), &ScriptedStatusCall, 42, result, size);
    EXPECT_EQ(script.offered, (std::vector<DWORD>{10, 21, 31}));
    EXPECT_EQ(AppBackup::BytesAsWideString(*buffer), L"grown");
    // The buffer ends up with the five characters reported, not the 31 offered, and without a
    // terminator.
    EXPECT_EQ(buffer->GetDataSize(), 5 * sizeof(wchar_t));
    g_script = nullptr;
}

// Asks for one more element than it was given, every time.
int g_greedyCalls = 0;
DWORD WINAPI GreedyStatusCall(wchar_t*, DWORD* size)
{
    ++g_greedyCalls;
    *size += 1;
    return ERROR_MORE_DATA;
}

TEST(Executor, AFunctionThatAlwaysWantsMoreRoomFailsAfterABoundedNumberOfRounds)
{
    g_greedyCalls = 0;
    AppBackup::WinApi::ResultArg<wchar_t> result;
    AppBackup::WinApi::SizeArg size(4);
    const Common::Error error = Caught([&] {
        AppBackup::WinApi::Execute<AppBackup::WinApi::CallResultKindStatus, wchar_t>(Factory(), &GreedyStatusCall,
                                                                                     result, size);
    });
    // No size can satisfy this function, since its request grows with each offer. The executor
    // gives up after 16 calls.
    EXPECT_EQ(g_greedyCalls, 16);
    // The chain holds the factory's error, the executor's own and the system error. The last one
    // keeps the Win32 code as an HRESULT, 0x80070000 plus the code: 234 is 0xEA.
    EXPECT_EQ(ChainCodes(error), (std::vector<uint32_t>{0x15D0028, 0x15D0038, 0xFFF0}));
    EXPECT_EQ(error.GetCause().GetCause().GetNumberField("code"), 0x800700EAu);  // ERROR_MORE_DATA, the last answer
}

// FALSE with a last error of zero counts as success, and the one character is kept. Clearing the
// last error matters, because a leftover code would turn this into a failure.
BOOL WINAPI IndicatorZeroWithoutError(wchar_t* buffer, DWORD* size)
{
    buffer[0] = L'x';
    *size = 1;
    ::SetLastError(0);
    return FALSE;
}

// Success without characters: the result is a buffer whose data pointer is null, which
// BytesAsWideString accepts because it reads nothing at size zero.
BOOL WINAPI IndicatorEmpty(wchar_t*, DWORD* size)
{
    *size = 0;
    return TRUE;
}

// Reports the same zero size as IndicatorEmpty; FALSE together with a last error is what makes
// this one a failure.
BOOL WINAPI IndicatorAccessDenied(wchar_t*, DWORD* size)
{
    *size = 0;
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

TEST(Executor, IndicatorResults)
{
    {
        AppBackup::WinApi::ResultArg<wchar_t> result;
        AppBackup::WinApi::SizeArg size(4);
        auto buffer = AppBackup::WinApi::Execute<AppBackup::WinApi::CallResultKindIndicator, wchar_t>(
            Factory(), &IndicatorZeroWithoutError, result, size);
        EXPECT_EQ(AppBackup::BytesAsWideString(*buffer), L"x");
    }
    {
        AppBackup::WinApi::ResultArg<wchar_t> result;
        AppBackup::WinApi::SizeArg size(4);
        auto buffer = AppBackup::WinApi::Execute<AppBackup::WinApi::CallResultKindIndicator, wchar_t>(
            Factory(), &IndicatorEmpty, result, size);
        EXPECT_EQ(AppBackup::BytesAsWideString(*buffer), L"");
        EXPECT_EQ(buffer->GetData(), nullptr);
    }
    AppBackup::WinApi::ResultArg<wchar_t> result;
    AppBackup::WinApi::SizeArg size(4);
    const Common::Error error = Caught([&] {
        AppBackup::WinApi::Execute<AppBackup::WinApi::CallResultKindIndicator, wchar_t>(
            Factory(), &IndicatorAccessDenied, result, size);
    });
    EXPECT_EQ(ChainCodes(error), (std::vector<uint32_t>{0x15D0028, 0x15D0038, 0xFFF0}));
    EXPECT_EQ(error.GetDescription(), L"Failed to retrieve the machine name.");
    EXPECT_EQ(error.GetCause().GetDescription(), L"A system error.");
    EXPECT_EQ(error.GetCause().GetCause().GetNumberField("code"), 0x80070005u);
}

// The capacity comes in by value and the size goes out through another argument, so no single
// argument serves both purposes as it does in the calls above.
DWORD WINAPI ControlCall(const uint8_t* input, DWORD inputSize, uint8_t* output, DWORD outputSize, DWORD* written)
{
    EXPECT_EQ(inputSize, 3u);
    if (outputSize < 8) {
        *written = 8;
        return ERROR_MORE_DATA;
    }
    // Repeats the three input bytes and adds the position: byte 0 is 10 + 0, byte 7 is input[1] +
    // 7 = 27.
    for (DWORD i = 0; i < 8; ++i)
        output[i] = static_cast<uint8_t>(input[i % 3] + i);
    *written = 8;
    return ERROR_SUCCESS;
}

TEST(Executor, SeparateInputAndOutputSizes)
{
    const uint8_t input[3] = {10, 20, 30};
    AppBackup::WinApi::ResultArg<uint8_t> result;
    // A capacity of 2 is refused with 8 in `written`, and the next call must take its capacity
    // from there.
    AppBackup::WinApi::InputSizeArg outputCapacity(2);
    AppBackup::WinApi::OutputSizeArg written;
    auto buffer = AppBackup::WinApi::Execute<AppBackup::WinApi::CallResultKindStatus, uint8_t>(
        Factory(), &ControlCall, input, DWORD{3}, result, outputCapacity, written);
    ASSERT_EQ(buffer->GetDataSize(), 8u);
    EXPECT_EQ(buffer->GetData()[0], 10);
    EXPECT_EQ(buffer->GetData()[7], 20 + 7);
}

TEST(Executor, BindingTwiceIsTheCallersErrorOverTheCheck)
{
    AppBackup::WinApi::ResultArg<wchar_t> result;
    AppBackup::WinApi::ResultArg<wchar_t> again;
    AppBackup::WinApi::SizeArg size(4);
    const Common::Error error = Caught([&] {
        // The function would succeed if it were called, so the error can come only from binding a
        // second result. The failed check sits directly below the factory's error, without the
        // 0x15D0038 that a failed system call adds.
        AppBackup::WinApi::Execute<AppBackup::WinApi::CallResultKindIndicator, wchar_t>(
            Factory(), [](wchar_t*, wchar_t*, DWORD*) -> BOOL { return TRUE; }, result, again, size);
    });
    EXPECT_EQ(ChainCodes(error), (std::vector<uint32_t>{0x15D0028, 0x15D001F}));
    EXPECT_STREQ(error.GetCause().GetNarrowField("Expression"), "!Self.Result");
}

// The shape of the cluster enumeration functions: handle, index, type, name, count.
struct FakeEnumeration {
    std::vector<std::wstring> names;
    std::vector<DWORD> offered;
};

DWORD WINAPI FakeClusterEnum(FakeEnumeration* enumeration, DWORD index, DWORD* type, wchar_t* name, DWORD* count)
{
    // Recorded before the index and size are looked at, so refused and failed calls leave their
    // offer here too.
    enumeration->offered.push_back(*count);
    if (index >= enumeration->names.size())
        return ERROR_NO_MORE_ITEMS;
    const std::wstring& item = enumeration->names[index];
    // The terminator is needed but not reported: a name of 300 characters wants room for 301 and
    // reports 300. This is why the caller has to add one.
    if (*count < item.size() + 1) {
        *count = static_cast<DWORD>(item.size());
        return ERROR_MORE_DATA;
    }
    std::memcpy(name, item.c_str(), (item.size() + 1) * sizeof(wchar_t));
    *count = static_cast<DWORD>(item.size());
    *type = 4;
    return ERROR_SUCCESS;
}

TEST(Executor, ClusterEnumerationItemNames)
{
    FakeEnumeration enumeration;
    enumeration.names = {L"node-1", std::wstring(300, L'n')};
    DWORD type = 0;
    EXPECT_EQ(AppBackup::GetClusterEnumerationItemName(&FakeClusterEnum, &enumeration, 0, type), L"node-1");
    EXPECT_EQ(type, 4u);
    EXPECT_EQ(AppBackup::GetClusterEnumerationItemName(&FakeClusterEnum, &enumeration, 1, type),
              enumeration.names[1]);
    // 255 first, then the reported count plus one.
    EXPECT_EQ(enumeration.offered, (std::vector<DWORD>{255, 255, 301}));
    // Index 2 is past the two names. ERROR_NO_MORE_ITEMS (259, 0x103) surfaces as an error and not
    // as an empty name.
    const Common::Error error =
        Caught([&] { AppBackup::GetClusterEnumerationItemName(&FakeClusterEnum, &enumeration, 2, type); });
    EXPECT_EQ(ChainCodes(error), (std::vector<uint32_t>{0x15D00CC, 0x15D0038, 0xFFF0}));
    EXPECT_EQ(error.GetDescription(), L"Failed to open the cluster enumeration.");
    EXPECT_EQ(error.GetCause().GetCause().GetNumberField("code"), 0x80070103u);
}

// The return value is a state, not an error code. Here -1 means failure, with the reason in the
// last error, while 0 is a valid state.
int WINAPI GroupState(int state, wchar_t*, DWORD* size)
{
    *size = 0;
    if (state == -1)
        ::SetLastError(ERROR_ACCESS_DENIED);
    return state;
}

TEST(Executor, ClusterGroupStateResults)
{
    AppBackup::WinApi::ResultArg<wchar_t> result;
    AppBackup::WinApi::SizeArg size(8);
    auto empty = AppBackup::WinApi::Execute<AppBackup::WinApi::ClusterGroupStateResultType, wchar_t>(
        Factory(), &GroupState, 0, result, size);
    EXPECT_EQ(empty->GetDataSize(), 0u);
    AppBackup::WinApi::ResultArg<wchar_t> again;
    AppBackup::WinApi::SizeArg size2(8);
    const Common::Error error = Caught([&] {
        AppBackup::WinApi::Execute<AppBackup::WinApi::ClusterGroupStateResultType, wchar_t>(Factory(), &GroupState,
                                                                                            -1, again, size2);
    });
    EXPECT_EQ(ChainCodes(error), (std::vector<uint32_t>{0x15D0028, 0x15D0038, 0xFFF0}));
}

TEST(Buffers, SizesAndRegions)
{
    // 2^32 is one more than the largest size accepted. The check precedes the allocation, so no
    // such block is requested.
    const Common::Error tooLarge = Caught([] { AppBackup::UninitializedBuffer buffer(uint64_t{1} << 32); });
    EXPECT_EQ(tooLarge.GetCode(), 0x15D0034u);
    EXPECT_EQ(tooLarge.GetDescription(), L"Value 4294967296 is out of range. Source type size: 8; Target type size: 4.");

    auto make = [](uint64_t size) {
        return AppBackup::ObjectHolder<AppBackup::Buffer>(std::make_unique<AppBackup::UninitializedBuffer>(size));
    };
    // Takes bytes 2 to 7 of 8, the longest region that can start at 2. Below, start 9 fails the
    // first check even with size 0, and size 7 from start 2 fails the second because 6 bytes are
    // left.
    AppBackup::BufferRegion region(make(8), 2, 6);
    EXPECT_EQ(region.GetDataSize(), 6u);
    EXPECT_EQ(Caught([&] { AppBackup::BufferRegion bad(make(8), 9, 0); }).GetNarrowField("Expression"),
              std::string("StartPosition <= Source->GetDataSize()"));
    EXPECT_EQ(Caught([&] { AppBackup::BufferRegion bad(make(8), 2, 7); }).GetNarrowField("Expression"),
              std::string("Size <= (Source->GetDataSize() - StartPosition)"));
    // Starting right at the end is allowed when nothing is taken.
    AppBackup::BufferRegion empty(make(8), 8, 0);
    EXPECT_EQ(empty.GetData(), nullptr);

    // Three whole characters and one byte over, so the remainder is 1 whatever the width of
    // wchar_t.
    AppBackup::UninitializedBuffer odd(sizeof(wchar_t) * 3 + 1);
    EXPECT_STREQ(Caught([&] { AppBackup::BytesAsWideString(odd); }).GetNarrowField("Expression"),
                 "!(size % sizeof(ValueType))");
}

class ComputerNames : public testsupport::MachineTest {};

TEST_F(ComputerNames, NamesOfTheMachine)
{
    const Common::Error unknown = Caught([] { AppBackup::GetCurrentComputerName(2); });
    EXPECT_EQ(unknown.GetCode(), 0x15D0022u);
    EXPECT_EQ(unknown.GetDescription(), L"The specified machine name format is unknown: '2'.");

    // Whatever the machine: the names the system gives, without terminator.
    wchar_t expected[1024];
    DWORD size = 1024;
    ASSERT_TRUE(::GetComputerNameExW(ComputerNamePhysicalNetBIOS, expected, &size));
    EXPECT_EQ(AppBackup::GetCurrentComputerName(0), std::wstring(expected, size));
    // The call before replaced the capacity with the length of the name, so it has to be set
    // again.
    size = 1024;
    ASSERT_TRUE(::GetComputerNameExW(ComputerNamePhysicalDnsFullyQualified, expected, &size));
    EXPECT_EQ(AppBackup::GetCurrentComputerName(1), std::wstring(expected, size));
}

TEST_F(ComputerNames, MadeUpNamesAndALongDomain)
{
    SKIP_ON_REAL_WINDOWS("machine names made up by the test");
#ifndef _WIN32
    winsim::MachineAccounts accounts = winsim::DefaultAccounts();
    accounts.computerName = L"db-node";
    accounts.dnsDomainName = L"corp.example";
    winsim::WriteMachineAccounts(accounts);
    // The short name comes back in upper case, while the full one keeps its case and joins host
    // and domain with a dot.
    EXPECT_EQ(AppBackup::GetCurrentComputerName(0), L"DB-NODE");
    EXPECT_EQ(AppBackup::GetCurrentComputerName(1), L"db-node.corp.example");
    EXPECT_EQ(AppBackup::GetCurrentDomainName(), L"corp.example");

    // More than the first 260 characters: read again with the reported size.
    accounts.dnsDomainName = std::wstring(300, L'd') + L".example";
    // The domain now has 300 + 8 = 308 characters, and the full machine name 316.
    winsim::WriteMachineAccounts(accounts);
    EXPECT_EQ(AppBackup::GetCurrentDomainName(), accounts.dnsDomainName);
    EXPECT_EQ(AppBackup::GetCurrentComputerName(1), L"db-node." + accounts.dnsDomainName);

    // Without a domain the result is an empty name, not an error.
    accounts.dnsDomainName.clear();
    winsim::WriteMachineAccounts(accounts);
    EXPECT_EQ(AppBackup::GetCurrentDomainName(), L"");
#endif
}

}  // namespace
