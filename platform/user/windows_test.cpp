// The window and message layer. The same tests run against the real user32
// in the Windows build; the ones that need the stand-in's test controls say so.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/platform_skip.h"

namespace {

// TestProc answers these with different values, so a result shows which handler ran: kPing gives
// twice its wParam, kPingBack gives 40, kRecord gives 0.
constexpr UINT kPing = WM_USER + 100;
constexpr UINT kPingBack = WM_USER + 101;
constexpr UINT kRecord = WM_USER + 102;
constexpr DWORD kLimit = 10000;  // every wait is bounded: a hang fails the test

// What a test window saw, by message, with the thread that handled it.
struct SeenMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD thread;
};

// Guards g_messages, which window procedures on several threads append to.
std::mutex g_seenLock;
std::vector<SeenMessage> g_messages;

void NoteMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard lock(g_seenLock);
    g_messages.push_back(SeenMessage{message, wParam, lParam, ::GetCurrentThreadId()});
}

// Returns a copy, so tests can walk it without holding the lock while other threads still add to
// the list.
std::vector<SeenMessage> SeenMessages()
{
    std::lock_guard lock(g_seenLock);
    return g_messages;
}

// A window to send kPingBack to from inside kPing's handler (0: none).
std::atomic<HWND> g_pingBackTarget{nullptr};

LRESULT CALLBACK TestProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCREATE:
    case WM_CREATE: {
        // The creation structure lives only as long as the call, so the parameter inside it is
        // recorded rather than the pointer to the structure.
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        NoteMessage(message, 0, reinterpret_cast<LPARAM>(create->lpCreateParams));
        break;
    }
    case WM_DESTROY:
    case WM_NCDESTROY:
        // The handle is stored in the wParam slot so that a test with several windows can tell
        // whose destruction it sees.
        NoteMessage(message, reinterpret_cast<WPARAM>(window), 0);
        break;
    case kPing:
        NoteMessage(message, wParam, lParam);
        // With a target set, the reply is the nested answer plus one, 40 + 1 = 41, which can come
        // about only if the nested send was handled.
        if (HWND target = g_pingBackTarget.load())
            return ::SendMessageW(target, kPingBack, wParam, 0) + 1;
        return static_cast<LRESULT>(wParam * 2);
    case kPingBack:
        NoteMessage(message, wParam, lParam);
        return 40;
    case kRecord:
        NoteMessage(message, wParam, lParam);
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// Answers kRecord with 77 where TestProc answers 0, so one send shows whether the procedure was
// replaced.
LRESULT CALLBACK OtherProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kRecord)
        return 77;
    return ::DefWindowProcW(window, message, wParam, lParam);
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard lock(g_seenLock);
            g_messages.clear();
        }
        g_pingBackTarget = nullptr;
        // Classes stay registered after a test ends, so each test needs a fresh name. The process
        // id keeps apart test programs that run at the same time.
        static std::atomic<int> counter{0};
        className_ = L"WindowTest" + std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.style = CS_SAVEBITS | CS_OWNDC;
        windowClass.lpfnWndProc = &TestProc;
        // With 8-byte pointers this is room for two LONG_PTR values, at offsets 0 and 8.
        windowClass.cbWndExtra = 16;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = className_.c_str();
        atom_ = ::RegisterClassExW(&windowClass);
        // A fatal check, since no test of the fixture can create its window without the class.
        ASSERT_NE(atom_, 0);
    }

    // Message-only by default: such windows need no display (Wine without
    // one creates no other kind).
    HWND Create(HWND parent = HWND_MESSAGE, DWORD style = WS_POPUP, void* param = nullptr)
    {
        return ::CreateWindowExW(0, className_.c_str(), L"", style, 0, 0, 0, 0, parent, nullptr,
                                 ::GetModuleHandleW(nullptr), param);
    }

    // Handles sent messages for up to `milliseconds` without taking posted ones.
    static void ServeSentMessages(DWORD milliseconds)
    {
        // Peeking runs the handlers of waiting sent messages, and the wait that follows lasts at
        // most 10 ms, so the deadline is checked often even when nothing arrives.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        MSG msg;
        while (std::chrono::steady_clock::now() < end) {
            ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
        }
    }

    std::wstring className_;
    ATOM atom_ = 0;
};

TEST_F(WindowTest, ClassRegistrationIsOncePerName)
{
    // This second structure leaves the style at 0, unlike the one from SetUp; the check on
    // info.style below relies on the difference.
    WNDCLASSEXW again{};
    again.cbSize = sizeof again;
    again.lpfnWndProc = &TestProc;
    again.hInstance = ::GetModuleHandleW(nullptr);
    again.lpszClassName = className_.c_str();
    EXPECT_EQ(::RegisterClassExW(&again), 0);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    EXPECT_NE(::GetClassInfoExW(::GetModuleHandleW(nullptr), className_.c_str(), &info), FALSE);
    EXPECT_EQ(info.lpfnWndProc, &TestProc);
    // Finding the first style shows that the refused registration changed nothing.
    EXPECT_EQ(info.style, static_cast<UINT>(CS_SAVEBITS | CS_OWNDC));

    EXPECT_EQ(::CreateWindowExW(0, L"NoSuchClass_i21", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr),
              nullptr);
    // Wine answers ERROR_CLASS_DOES_NOT_EXIST here.
    if (!testsupport::UnderWine()) {
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
    }
}

TEST_F(WindowTest, ClassNameIsReadBackCutToTheBuffer)
{
    HWND window = Create();
    ASSERT_NE(window, nullptr);
    wchar_t name[128] = {};
    // The returned length leaves out the terminator.
    EXPECT_EQ(::GetClassNameW(window, name, 128), static_cast<int>(className_.size()));
    EXPECT_EQ(std::wstring(name), className_);
    // Cut to fit: size - 1 characters and the terminator.
    wchar_t shortName[5] = {L'x', L'x', L'x', L'x', L'x'};
    // Five slots give four characters. The array was filled with x, so the string comparison below
    // also proves that a terminator was written.
    EXPECT_EQ(::GetClassNameW(window, shortName, 5), 4);
    EXPECT_EQ(std::wstring(shortName), className_.substr(0, 4));
    EXPECT_TRUE(::DestroyWindow(window));
    // The handle was valid a moment ago; after destruction the same call must fail.
    EXPECT_EQ(::GetClassNameW(window, name, 128), 0);
    // Wine without a display answers ERROR_INVALID_PARAMETER here.
    if (!testsupport::UnderWine()) {
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    }
}

TEST_F(WindowTest, CreationSendsItsParameterAndKeepsWindowLongs)
{
    int marker = 0;
    HWND window = Create(HWND_MESSAGE, WS_POPUP, &marker);
    ASSERT_NE(window, nullptr);
    const auto seen = SeenMessages();
    // Fatal, because the next lines index the first two entries.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, static_cast<UINT>(WM_NCCREATE));
    EXPECT_EQ(seen[1].message, static_cast<UINT>(WM_CREATE));
    // The pointer given at creation must reach the handler unchanged, as programs use it to attach
    // their own object to the window.
    EXPECT_EQ(seen[1].lParam, reinterpret_cast<LPARAM>(&marker));

    EXPECT_EQ(::GetWindowLongPtrW(window, GWLP_USERDATA), 0);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&marker));
    EXPECT_EQ(::GetWindowLongPtrW(window, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&marker));
    // With an 8-byte LONG_PTR this is the last slot that fits, as 8 + 8 is exactly the 16 extra
    // bytes. The bytes start out as zero, so the previous value is 0.
    EXPECT_EQ(::SetWindowLongPtrW(window, 8, 12345), 0);
    EXPECT_EQ(::GetWindowLongPtrW(window, 8), 12345);
    EXPECT_EQ(::GetWindowLongW(window, GWL_STYLE) & WS_POPUP, WS_POPUP);

    // Replacing the procedure takes effect for the next message.
    const LONG_PTR old = ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OtherProc));
    EXPECT_EQ(old, reinterpret_cast<LONG_PTR>(&TestProc));
    // TestProc would have answered 0.
    EXPECT_EQ(::SendMessageW(window, kRecord, 0, 0), 77);

    EXPECT_NE(::SetWindowTextW(window, L"title"), FALSE);
    wchar_t text[16] = {};
    // The window now runs OtherProc, which passes the text messages on to DefWindowProcW; the
    // answer 5 is the length of "title" without its terminator.
    EXPECT_EQ(::SendMessageW(window, WM_GETTEXT, 16, reinterpret_cast<LPARAM>(text)), 5);
    EXPECT_STREQ(text, L"title");
    EXPECT_NE(::DestroyWindow(window), FALSE);
    EXPECT_FALSE(::IsWindow(window));
}

TEST_F(WindowTest, DestroyingAParentDestroysItsChildren)
{
    // A null parent makes a true top-level window, since a message-only one would not do as the
    // parent here.
    HWND parent = Create(nullptr);
    if (parent == nullptr && testsupport::UnderWine())
        GTEST_SKIP() << "Wine makes top-level and child windows only with a display";
    ASSERT_NE(parent, nullptr);
    HWND child = Create(parent, WS_CHILD);
    ASSERT_NE(child, nullptr);

    EXPECT_NE(::DestroyWindow(parent), FALSE);
    EXPECT_FALSE(::IsWindow(child));
    EXPECT_FALSE(::IsWindow(parent));
    // Pairs of message and window, in the order the handlers ran. The creation messages of both
    // windows are filtered out by the loop.
    std::vector<std::pair<UINT, HWND>> order;
    for (const SeenMessage& seen : SeenMessages())
        if (seen.message == WM_DESTROY || seen.message == WM_NCDESTROY)
            order.emplace_back(seen.message, reinterpret_cast<HWND>(seen.wParam));
    // The parent hears of its destruction first but finishes last, so its WM_DESTROY handler can
    // still use the child.
    const std::vector<std::pair<UINT, HWND>> expected = {
        {WM_DESTROY, parent}, {WM_DESTROY, child}, {WM_NCDESTROY, child}, {WM_NCDESTROY, parent}};
    EXPECT_EQ(order, expected);
}

TEST_F(WindowTest, MessageOnlyWindowGetsPostedMessages)
{
    HWND window = Create(HWND_MESSAGE);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(::PostMessageW(window, kRecord, 7, 8), FALSE);
    MSG msg{};
    // Getting the message only takes it off the queue; the procedure runs at DispatchMessageW
    // below, on this same thread, so its record is there right afterwards.
    ASSERT_EQ(::GetMessageW(&msg, window, 0, 0), TRUE);
    EXPECT_EQ(msg.hwnd, window);
    EXPECT_EQ(msg.message, kRecord);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_EQ(msg.lParam, 8);
    ::DispatchMessageW(&msg);
    const auto seen = SeenMessages();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().message, kRecord);
    ::DestroyWindow(window);
}

TEST_F(WindowTest, DestroyWindowDropsQueuedPosts)
{
    HWND window = Create();
    // A second window on the same queue, to show that only the destroyed window's posts are
    // dropped.
    HWND other = Create();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(other, nullptr);
    for (WPARAM i = 0; i < 3; ++i)
        ASSERT_NE(::PostMessageW(window, kRecord, i, 0), FALSE);
    ASSERT_NE(::PostMessageW(other, kRecord, 9, 0), FALSE);
    EXPECT_NE(::DestroyWindow(window), FALSE);

    EXPECT_EQ(::PostMessageW(window, kRecord, 4, 0), FALSE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    MSG msg{};
    std::vector<WPARAM> left;
    // The null window filter takes kRecord for any window of this thread, so leftovers of the
    // destroyed window would show up as 0, 1 or 2 beside the 9.
    while (::PeekMessageW(&msg, nullptr, kRecord, kRecord, PM_REMOVE))
        left.push_back(msg.wParam);
    EXPECT_EQ(left, std::vector<WPARAM>{9});
    ::DestroyWindow(other);
}

TEST_F(WindowTest, OnlyTheOwnerThreadDestroysAWindow)
{
    HWND window = Create();
    ASSERT_NE(window, nullptr);
    DWORD error = 0;
    BOOL destroyed = TRUE;
    // The last error belongs to a thread, so it has to be read inside the thread that made the
    // failing call.
    std::thread other([&] {
        destroyed = ::DestroyWindow(window);
        error = ::GetLastError();
    });
    // The join must come before the checks: destroyed and error are plain variables written by the
    // other thread.
    other.join();
    EXPECT_EQ(destroyed, FALSE);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(::IsWindow(window));
    ::DestroyWindow(window);
}

TEST_F(WindowTest, SentMessageRunsOnTheReceivingThread)
{
    HWND window = Create();
    ASSERT_NE(window, nullptr);
    const DWORD owner = ::GetCurrentThreadId();
    // Sends from a second thread, so the message has to cross to this one, which owns the window.
    auto sender = std::async(std::launch::async, [&] {
        DWORD_PTR result = 0;
        const LRESULT ok = ::SendMessageTimeoutW(window, kPing, 21, 0, SMTO_NORMAL, kLimit, &result);
        // A failed or timed-out send gives -1, which no correct reply here can equal.
        return ok != 0 ? static_cast<LRESULT>(result) : -1;
    });
    // The owner serves sent messages while it waits for the sender to finish.
    while (sender.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        ServeSentMessages(20);
    // Twice the wParam of 21, so the reply came from the kPing handler.
    EXPECT_EQ(sender.get(), 42);
    const auto seen = SeenMessages();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().message, kPing);
    EXPECT_EQ(seen.back().thread, owner);
    ::DestroyWindow(window);
}

// The receiver is itself waiting in a send to the first thread; the nested
// send back to it is handled inside that wait.
TEST_F(WindowTest, ThreadWaitingInSendHandlesMessagesSentToIt)
{
    HWND mine = Create();
    ASSERT_NE(mine, nullptr);
    // Hands the window over once it exists; it has to be created on the receiver thread to belong
    // to it.
    std::promise<HWND> theirsReady;
    std::atomic<bool> stop{false};
    // -1 stands for no answer yet, and the serving loop below ends when it changes.
    std::atomic<LRESULT> answer{-1};
    std::thread receiver([&] {
        HWND theirs = Create();
        theirsReady.set_value(theirs);
        // Sends to the test thread's window; while that handler sends back, this thread waits here.
        DWORD_PTR result = 0;
        if (::SendMessageTimeoutW(mine, kPing, 5, 0, SMTO_NORMAL, kLimit, &result) != 0)
            answer = static_cast<LRESULT>(result);
        // Keeps the thread and its window alive until the test has seen the answer.
        while (!stop)
            ServeSentMessages(10);
        ::DestroyWindow(theirs);
    });
    HWND theirs = theirsReady.get_future().get();
    // Must be set before this thread starts serving messages. The kPing may already be waiting,
    // but its handler runs only inside ServeSentMessages, so it is sure to find the target.
    g_pingBackTarget = theirs;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimit);
    // The time limit ends the loop if the two threads deadlock, so that the test fails instead of
    // hanging.
    while (answer == -1 && std::chrono::steady_clock::now() < end)
        ServeSentMessages(10);
    stop = true;
    receiver.join();
    // kPingBack gives 40 and the kPing handler adds 1. The plain reply to a wParam of 5 would have
    // been 10.
    EXPECT_EQ(answer.load(), 41);
    bool pingBackOnReceiver = false;
    for (const SeenMessage& seen : SeenMessages())
        if (seen.message == kPingBack)
            pingBackOnReceiver = seen.thread != ::GetCurrentThreadId();
    EXPECT_TRUE(pingBackOnReceiver);
    ::DestroyWindow(mine);
}

TEST_F(WindowTest, PlainKernelWaitHandlesNoSentMessage)
{
    // Stays unsignalled for the whole test, so the wait on it runs its full 600 ms.
    HANDLE never = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::promise<HWND> ready;
    std::thread receiver([&] {
        HWND window = Create();
        ready.set_value(window);
        ::WaitForSingleObject(never, 600);
        // Reached only after the plain wait has ended, well past the sender's limit of 200 ms.
        ServeSentMessages(300);
        ::DestroyWindow(window);
    });
    HWND window = ready.get_future().get();
    DWORD_PTR result = 0;
    // The sender gives up while the receiver still sits in its wait. Had that wait run handlers,
    // the send would have succeeded with 2.
    EXPECT_EQ(::SendMessageTimeoutW(window, kPing, 1, 0, SMTO_NORMAL, 200, &result), 0);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    receiver.join();
    ::CloseHandle(never);
}

TEST_F(WindowTest, MsgWaitWakesForASentMessage)
{
    std::promise<HWND> ready;
    // Starts as WAIT_FAILED, so the final check fails if the wait never stores its result.
    std::atomic<DWORD> woke{WAIT_FAILED};
    std::thread receiver([&] {
        HWND window = Create();
        MSG msg;
        ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        ready.set_value(window);
        // With no handles to wait for, WAIT_OBJECT_0 plus a count of 0 means that a message
        // arrived. A timeout would give WAIT_TIMEOUT.
        woke = ::MsgWaitForMultipleObjects(0, nullptr, FALSE, kLimit, QS_SENDMESSAGE);
        ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        // The wait only reports the message; it is the peeking before and during this call that
        // runs its handler and frees the sender.
        ServeSentMessages(50);
        ::DestroyWindow(window);
    });
    HWND window = ready.get_future().get();
    DWORD_PTR result = 0;
    EXPECT_NE(::SendMessageTimeoutW(window, kPing, 3, 0, SMTO_NORMAL, kLimit, &result), 0);
    // Twice the wParam of 3.
    EXPECT_EQ(result, 6u);
    receiver.join();
    EXPECT_EQ(woke.load(), WAIT_OBJECT_0);
}

TEST_F(WindowTest, MessagesToANullWindowGoNowhere)
{
    ::SetLastError(0);
    // The last error is cleared just before, so the code checked next comes from this send.
    EXPECT_EQ(::SendMessageW(nullptr, WM_USER + 1, 0, MAKELPARAM(0, 3)), 0);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(WindowTest, ThreadMessagesAndQuit)
{
    MSG msg{};
    ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes sure the thread has a queue
    // Posted to the thread and not to a window, which is why the received message has a null
    // handle.
    ASSERT_NE(::PostThreadMessageW(::GetCurrentThreadId(), kRecord, 1, 2), FALSE);
    ASSERT_NE(::PostThreadMessageW(::GetCurrentThreadId(), WM_QUIT, 17, 0), FALSE);
    ASSERT_EQ(::GetMessageW(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_EQ(msg.message, kRecord);
    // WM_QUIT makes GetMessageW return FALSE, the usual end of a message loop, and still fills in
    // msg with the exit code in wParam.
    EXPECT_EQ(::GetMessageW(&msg, nullptr, 0, 0), FALSE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 17u);
}

TEST_F(WindowTest, SenderIsReleasedWhenTheReceiverWindowGoes)
{
    std::promise<HWND> ready;
    // Holds the receiver in a wait that serves no sent messages, so the send stays pending until
    // the window is destroyed.
    HANDLE go = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread receiver([&] {
        HWND window = Create();
        ready.set_value(window);
        ::WaitForSingleObject(go, kLimit);
        ::DestroyWindow(window);
        // Serves on after the destruction, so a send that was already waiting gets its answer.
        ServeSentMessages(100);
    });
    HWND window = ready.get_future().get();
    auto sender = std::async(std::launch::async, [&] {
        // Starts at 99, so a 0 afterwards must have been written by the send. Had the handler run,
        // the result would be 2.
        DWORD_PTR result = 99;
        // Either the send fails or it answers 0: the procedure never ran.
        const LRESULT sent = ::SendMessageTimeoutW(window, kPing, 1, 0, SMTO_NORMAL, kLimit, &result);
        return sent == 0 || result == 0;
    });
    ::Sleep(100);
    ::SetEvent(go);
    // The point of the test is that the sender comes back at all; the wait is bounded so that a
    // stuck one fails here.
    ASSERT_EQ(sender.wait_for(std::chrono::milliseconds(kLimit)), std::future_status::ready);
    EXPECT_TRUE(sender.get());
    // Checks the same from the other side: no kPing may have been recorded.
    for (const SeenMessage& seen : SeenMessages())
        EXPECT_NE(seen.message, kPing);
    receiver.join();
    ::CloseHandle(go);
}

// Stands outside the fixture because it needs no window or class.
TEST(PowerState, ExecutionStateIsRecordedPerThread)
{
    SKIP_ON_REAL_WINDOWS("the execution-state recorder");
#ifndef _WIN32
    // The log is shared by the whole process, so entries from before would spoil the count at the
    // end.
    winsim::ClearExecutionStateCalls();
    EXPECT_EQ(::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED), ES_CONTINUOUS);
    const DWORD self = ::GetCurrentThreadId();
    EXPECT_EQ(winsim::ThreadExecutionState(self), ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED);
    // A one-time reset leaves the continuous state.
    EXPECT_EQ(::SetThreadExecutionState(ES_SYSTEM_REQUIRED), ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED);
    // Another thread's request must leave this thread's state as it was, which the check after the
    // join confirms.
    std::thread other([] { ::SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED); });
    other.join();
    EXPECT_EQ(winsim::ThreadExecutionState(self), ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED);
    EXPECT_EQ(::SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED);
    // ES_CONTINUOUS on its own withdraws the earlier requirements.
    EXPECT_EQ(winsim::ThreadExecutionState(self), ES_CONTINUOUS);
    // Three calls from this thread and one from the other; the one-time request counts although it
    // changed no state.
    EXPECT_EQ(winsim::ExecutionStateCalls().size(), 4u);
#endif
}

TEST_F(WindowTest, ShutdownBlockReasonBelongsToTheWindowsThread)
{
    SKIP_UNDER_WINE("the shutdown-block reason calls are stubs");
    HWND window = Create();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(::ShutdownBlockReasonCreate(window, L"Busy installing"), FALSE);
    wchar_t reason[64] = {};
    // In characters, not bytes, and matching the array above.
    DWORD size = 64;
    ASSERT_NE(::ShutdownBlockReasonQuery(window, reason, &size), FALSE);
    EXPECT_STREQ(reason, L"Busy installing");
    DWORD error = 0;
    std::thread other([&] {
        // Only a failed call stores an error, so error stays 0, and the check below fails, if the
        // other thread were allowed to remove the reason.
        if (!::ShutdownBlockReasonDestroy(window))
            error = ::GetLastError();
    });
    other.join();
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_NE(::ShutdownBlockReasonDestroy(window), FALSE);
    // Set again because the query may write to it.
    size = 64;
    EXPECT_EQ(::ShutdownBlockReasonQuery(window, reason, &size), FALSE);
    ::DestroyWindow(window);
}

#ifndef _WIN32
// Refuses to end the session and records both session messages, so a test can see who was asked
// and on which thread.
LRESULT CALLBACK RefusingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_QUERYENDSESSION) {
        NoteMessage(message, wParam, lParam);
        return FALSE;
    }
    if (message == WM_ENDSESSION)
        NoteMessage(message, wParam, lParam);
    return ::DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(WindowTest, QueryEndSessionAsksEveryTopLevelWindowOnItsThread)
{
    // Runs TestProc, which leaves the question to DefWindowProcW and so agrees without recording
    // anything.
    HWND agreeing = Create(nullptr);
    HWND messageOnly = Create(HWND_MESSAGE);
    ::SetWindowLongPtrW(messageOnly, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RefusingProc));
    std::promise<HWND> ready;
    std::atomic<bool> stop{false};
    std::thread owner([&] {
        // Created on its own thread, so the question has to be handled there and not on the test
        // thread.
        HWND refusing = Create(nullptr);
        ::SetWindowLongPtrW(refusing, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RefusingProc));
        ready.set_value(refusing);
        while (!stop)
            ServeSentMessages(10);
        ::DestroyWindow(refusing);
    });
    HWND refusing = ready.get_future().get();
    // Runs on a third thread because both window owners must be free to serve the messages it
    // sends.
    auto shutdown = std::async(std::launch::async, [] { return winsim::QueryEndSession(ENDSESSION_LOGOFF, kLimit); });
    while (shutdown.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        ServeSentMessages(10);
    stop = true;
    owner.join();
    // One refusal outweighs the window that agreed.
    EXPECT_FALSE(shutdown.get());
    bool asked = false;
    for (const SeenMessage& seen : SeenMessages())
        if (seen.message == WM_QUERYENDSESSION)
            asked = seen.lParam == static_cast<LPARAM>(ENDSESSION_LOGOFF) && seen.thread != ::GetCurrentThreadId();
    EXPECT_TRUE(asked);
    const auto windows = winsim::ProcessWindows();
    (void)refusing;
    EXPECT_NE(std::find(windows.begin(), windows.end(), agreeing), windows.end());
    // The message-only window (which would refuse too) was not asked.
    int asks = 0;
    for (const SeenMessage& seen : SeenMessages())
        asks += seen.message == WM_QUERYENDSESSION ? 1 : 0;
    // Only RefusingProc records the question, so the single entry comes from the refusing
    // top-level window; a second would mean the message-only one was asked.
    EXPECT_EQ(asks, 1);
    ::DestroyWindow(agreeing);
    ::DestroyWindow(messageOnly);
}
#endif

}  // namespace
