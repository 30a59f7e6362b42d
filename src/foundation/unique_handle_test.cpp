#include "foundation/unique_handle.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <map>
#include <string>
#include <type_traits>

#include "testsupport/machine_fixture.h"

namespace {

// Closes are counted per handle value; a close fails the way a failing
// CloseHandle does, by setting the thread's last error.
std::map<int, int> g_closes;

struct CountingTraits {
    using Handle = int;
    static Handle Invalid() { return -1; }
    static bool IsValid(Handle h) { return h >= 0; }
    static void Close(Handle h)
    {
        ++g_closes[h];
        ::SetLastError(ERROR_INVALID_HANDLE);
    }
};
using Counted = Common::UniqueHandle<CountingTraits>;

class UniqueHandleTest : public ::testing::Test {
protected:
    void SetUp() override { g_closes.clear(); }
};

static_assert(!std::is_copy_constructible_v<Counted> && !std::is_copy_assignable_v<Counted>);
static_assert(std::is_nothrow_move_constructible_v<Counted> && std::is_nothrow_move_assignable_v<Counted>);

TEST_F(UniqueHandleTest, EachHandleIsClosedOnceWhateverPathItTakes)
{
    {
        Counted a(1);
        Counted b(std::move(a));  // moved: only b closes 1
        EXPECT_FALSE(a);
        EXPECT_EQ(a.Get(), -1);
        Counted c(2);
        c = std::move(b);  // 2 closes here, 1 moves on
        EXPECT_EQ(g_closes, (std::map<int, int>{{2, 1}}));
        Counted& same = c;
        c = std::move(same);  // moving into itself keeps the handle open
        EXPECT_TRUE(c);
        EXPECT_EQ(c.Get(), 1);
        c.Reset(1);  // holding what it holds already closes nothing
        Counted d(3);
        d.Reset(4);  // 3 closes, 4 is held
        Counted e(5);
        EXPECT_EQ(e.Release(), 5);  // given up: never closed by the holder
        EXPECT_FALSE(e);
        Counted empty;
        EXPECT_FALSE(empty);
        Counted filled(6);
        int* slot = filled.Put();  // 6 closes; the call writes 7 into the holder
        *slot = 7;
        EXPECT_EQ(filled.Get(), 7);
    }
    EXPECT_EQ(g_closes, (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {6, 1}, {7, 1}}));
}

TEST_F(UniqueHandleTest, ClosingKeepsTheCallersLastError)
{
    struct Case {
        const char* name;
        std::function<void()> close;
    };
    Counted byReset(10), byMove(11), byRelease(12);
    std::unique_ptr<Counted> byDestructor = std::make_unique<Counted>(13);
    const Case cases[] = {
        {"Reset", [&] { byReset.Reset(); }},
        {"ResetToAnother", [&] { byReset.Reset(14); }},
        {"MoveAssignment", [&] { byMove = Counted(15); }},
        {"Destructor", [&] { byDestructor.reset(); }},
        {"EmptyReset", [&] { Counted().Reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        c.close();
        EXPECT_EQ(::GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
    }
    // 14 and 15 are still held.
    EXPECT_EQ(g_closes, (std::map<int, int>{{10, 1}, {11, 1}, {13, 1}}));
    (void)byRelease.Release();
}

// The system's own kinds: a held handle stays usable, and the holder's end
// closes it, as the system then shows.
DWORD LastErrorUnless(BOOL succeeded)
{
    return succeeded ? ERROR_SUCCESS : ::GetLastError();
}

TEST(UniqueHandleSystemTest, HoldersCloseTheSystemsHandles)
{
    testsupport::ScopedMachine machine;
    const std::wstring folder = machine.DrivePathW("");
    const std::wstring file = machine.DrivePathW("held.txt");

    struct Case {
        const char* name;
        std::function<bool()> openAndHold;  // false when the open failed
        std::function<DWORD()> use;         // the held handle at work: 0, or the error
        std::function<void()> drop;
        std::function<DWORD()> afterwards;  // what the system shows once the holder has closed it
        DWORD closedShows;
    };
    Common::UniqueKernelHandle event;
    Common::UniqueFileHandle opened;
    Common::UniqueFindHandle search;
    Common::UniqueRegKey key;
    WIN32_FIND_DATAW found{};
    HANDLE rawEvent = nullptr;
    HKEY rawKey = nullptr;
    const Case cases[] = {
        {"Event",
         [&] {
             event.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
             rawEvent = event.Get();
             return static_cast<bool>(event);
         },
         [&] { return LastErrorUnless(::SetEvent(rawEvent)); }, [&] { event.Reset(); },
         // A closed kernel handle is refused by every call.
         [&] { return LastErrorUnless(::SetEvent(rawEvent)); }, ERROR_INVALID_HANDLE},
        {"File",
         [&] {
             opened.Reset(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                        nullptr));
             return static_cast<bool>(opened);
         },
         [&] {
             DWORD written = 0;
             return LastErrorUnless(::WriteFile(opened.Get(), "x", 1, &written, nullptr));
         },
         [&] { opened = Common::UniqueFileHandle(); },
         // The file opened with no sharing: only once it is closed may it be opened again.
         [&] {
             Common::UniqueFileHandle again(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                                          FILE_ATTRIBUTE_NORMAL, nullptr));
             return again ? DWORD{ERROR_SUCCESS} : ::GetLastError();
         },
         ERROR_SUCCESS},
        {"Search",
         [&] {
             search.Reset(::FindFirstFileW((folder + L"*").c_str(), &found));
             return static_cast<bool>(search);
         },
         [&] {
             const DWORD code = LastErrorUnless(::FindNextFileW(search.Get(), &found));
             return code == ERROR_NO_MORE_FILES ? DWORD{ERROR_SUCCESS} : code;
         },
         [&] { search.Reset(); },
         // A search handle is memory of the process: a closed one is not asked about.
         [&] { return search ? DWORD{ERROR_SUCCESS} : DWORD{ERROR_INVALID_HANDLE}; }, ERROR_INVALID_HANDLE},
        {"RegistryKey",
         [&] {
             HKEY created = nullptr;
             if (::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\HolderTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                   &created, nullptr) != ERROR_SUCCESS)
                 return false;
             key.Reset(created);
             rawKey = created;
             return true;
         },
         [&] {
             const DWORD value = 1;
             return static_cast<DWORD>(::RegSetValueExW(rawKey, L"v", 0, REG_DWORD,
                                                        reinterpret_cast<const BYTE*>(&value), sizeof value));
         },
         [&] { key.Reset(); },
         [&] {
             const DWORD value = 2;
             return static_cast<DWORD>(::RegSetValueExW(rawKey, L"v", 0, REG_DWORD,
                                                        reinterpret_cast<const BYTE*>(&value), sizeof value));
         },
         ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.openAndHold()) << ::GetLastError();
        EXPECT_EQ(c.use(), DWORD{ERROR_SUCCESS});
        c.drop();
        EXPECT_EQ(c.afterwards(), c.closedShows);
    }
    ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\HolderTest");
}

}  // namespace
