/*
 * Registers a real window for changes in C:\work, causes changes through file calls or
 * SHChangeNotify, and compares what arrives in the window's queue. Register turns a path into the
 * list that registering needs, and Collect pumps the queue and unpacks notices into plain paths.
 * The window and its pump share the test's thread, while notices from folder watching are posted
 * by another, so Collect has to wait for them.
 */
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr UINT kMessage = WM_USER + 7;

// The notices that reached a window of this thread within `ms`.
struct ShellNotice {
    LONG event;
    std::wstring first;
    std::wstring second;
};

// Keeps three cases apart: no list gives an empty string, a list without a path "(virtual)", and
// anything else its path.
std::wstring PathOf(PCIDLIST_ABSOLUTE list)
{
    wchar_t path[MAX_PATH] = {};
    if (list == nullptr)
        return L"";
    if (!::SHGetPathFromIDListW(list, path))
        return L"(virtual)";
    return path;
}

// Returns as soon as `wanted` notices are there, or with fewer once `ms` has passed. A test that
// expects silence therefore waits the whole time.
std::vector<ShellNotice> Collect(HWND window, DWORD ms, size_t wanted)
{
    std::vector<ShellNotice> notices;
    const DWORD until = ::GetTickCount() + ms;
    // The signed difference survives the wrap of the tick count: with `until` at 0x10 and the
    // clock at 0xFFFFFFF0 it is 32, still time left.
    while (notices.size() < wanted && static_cast<LONG>(until - ::GetTickCount()) > 0) {
        MSG message;
        if (!::PeekMessageW(&message, window, 0, 0, PM_REMOVE)) {
            ::Sleep(10);
            continue;
        }
        if (message.message != kMessage)
            continue;
        PIDLIST_ABSOLUTE* lists = nullptr;
        LONG event = 0;
        // Reads the message as handle and process id, which holds only for registrations made with
        // SHCNRF_NewDelivery.
        HANDLE lock = ::SHChangeNotification_Lock(reinterpret_cast<HANDLE>(message.wParam),
                                                  static_cast<DWORD>(message.lParam), &lists, &event);
        if (lock == nullptr)
            continue;
        // The paths are copied out before the unlock, which frees the lists.
        notices.push_back({event, PathOf(lists[0]), PathOf(lists[1])});
        ::SHChangeNotification_Unlock(lock);
    }
    return notices;
}

class ShellNotify : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        // The folder must exist before Register, because parsing a missing path fails.
        fs::create_directories(machine_.Path("drive_c/work"));
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &::DefWindowProcW;
        windowClass.lpszClassName = L"ShellNotifyTest";
        ::RegisterClassExW(&windowClass);
        window_ = ::CreateWindowExW(0, L"ShellNotifyTest", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override { ::DestroyWindow(window_); }

    ULONG Register(const wchar_t* path, int sources, LONG events)
    {
        IShellFolder* desktop = nullptr;
        EXPECT_EQ(::SHGetDesktopFolder(&desktop), S_OK);
        std::wstring name(path);
        PIDLIST_RELATIVE list = nullptr;
        EXPECT_EQ(desktop->ParseDisplayName(nullptr, nullptr, name.data(), nullptr, &list, nullptr), S_OK);
        desktop->Release();
        // Not recursive: the folder and its direct entries count. The list may be freed after the
        // call, since registering copies it.
        SHChangeNotifyEntry entry{list, FALSE};
        const ULONG id = ::SHChangeNotifyRegister(window_, sources, events, kMessage, 1, &entry);
        ::CoTaskMemFree(list);
        return id;
    }

    HWND window_ = nullptr;
};

TEST_F(ShellNotify, ChangesInTheFolderArePostedAsNotices)
{
    const ULONG id = Register(L"C:\\work", SHCNRF_InterruptLevel | SHCNRF_ShellLevel | SHCNRF_NewDelivery,
                              SHCNE_ALLEVENTS);
    ASSERT_NE(id, 0u);
    // Closed without a write, so the file adds no size or write change of its own to the four
    // expected notices.
    HANDLE file = ::CreateFileW(L"C:\\work\\a.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ::CloseHandle(file);
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\work\\sub", nullptr));
    ASSERT_TRUE(::MoveFileExW(L"C:\\work\\a.txt", L"C:\\work\\b.txt", 0));
    ASSERT_TRUE(::DeleteFileW(L"C:\\work\\b.txt"));
    const std::vector<ShellNotice> notices = Collect(window_, 5000, 4);
    ASSERT_EQ(notices.size(), 4u);
    EXPECT_EQ(notices[0].event, SHCNE_CREATE);
    EXPECT_EQ(notices[0].first, L"C:\\work\\a.txt");
    EXPECT_EQ(notices[1].event, SHCNE_MKDIR);
    EXPECT_EQ(notices[1].first, L"C:\\work\\sub");
    // By the time the record is read b.txt may already be deleted; it then counts as no folder,
    // which gives the same event.
    EXPECT_EQ(notices[2].event, SHCNE_RENAMEITEM);
    EXPECT_EQ(notices[2].first, L"C:\\work\\a.txt");
    EXPECT_EQ(notices[2].second, L"C:\\work\\b.txt");
    EXPECT_EQ(notices[3].event, SHCNE_DELETE);
    EXPECT_TRUE(::SHChangeNotifyDeregister(id));
    EXPECT_FALSE(::SHChangeNotifyDeregister(id));

    // After the end of the registration nothing more is posted.
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\work\\later", nullptr));
    EXPECT_TRUE(Collect(window_, 300, 1).empty());
}

TEST_F(ShellNotify, EventsOutsideTheMaskAndSourceAreNotPosted)
{
    const ULONG id = Register(L"C:\\work", SHCNRF_ShellLevel | SHCNRF_NewDelivery, SHCNE_UPDATEDIR);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\work\\sub", nullptr));  // not watched: shell level only
    ::SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATHW, L"C:\\work\\sub", nullptr);
    ::SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW, L"C:\\", nullptr);  // another folder
    ::SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW, L"C:\\work\\sub", nullptr);
    // Asks for two where one is expected, so that a wrong extra notice would be caught within the
    // second.
    const std::vector<ShellNotice> notices = Collect(window_, 1000, 2);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].event, SHCNE_UPDATEDIR);
    EXPECT_EQ(notices[0].first, L"C:\\work\\sub");
    EXPECT_TRUE(::SHChangeNotifyDeregister(id));
}

}  // namespace
