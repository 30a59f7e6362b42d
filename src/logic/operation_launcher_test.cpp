/*
 * Tests the launcher with scripted operations and a real message queue. A test typically adds
 * operations, starts the batch, pumps its own thread's messages and then checks which callbacks
 * came, in what order and on which thread, while the journal tells which operations ran or were
 * cancelled. Events in the operations hold the worker at a known point, so that a cancel, a pause
 * or a deletion falls in the middle of a run. Replaced array operators let one test count the
 * error blocks still alive. The last test adds a front-end window to check that deletion and a
 * sent notice do not block each other.
 */
#include "logic/operation_launcher.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "logic/error_codes.h"
#include "logic/power_management.h"
#include "logic_test_util.h"

// The serialized error block is allocated with the nothrow array new; these
// replacements count the blocks alive while a test watches. The replaced array
// delete frees every array block of this program, the standard library's
// included, so each array new that can reach it allocates the same way.
namespace {
// Guards both the pointer below and the set it points to, as blocks are allocated on the worker
// and freed on either thread.
std::mutex g_blocksLock;
// Null while no test watches. The set allocates its nodes with the plain new, not the array form,
// so an insert under the lock does not come back into these operators and lock again.
std::set<void*>* g_liveBlocks = nullptr;
}  // namespace

// Does not record its blocks: only the nothrow form is counted. A request for 0 bytes asks for 1,
// because malloc(0) may return null, which would look like a lack of memory.
void* operator new[](std::size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    void* block = std::malloc(size == 0 ? 1 : size);
    // The allocation itself needs no lock, only the record of it. A failed one returns null and is
    // not recorded.
    std::lock_guard guard(g_blocksLock);
    if (g_liveBlocks != nullptr && block != nullptr)
        g_liveBlocks->insert(block);
    return block;
}

void operator delete[](void* block) noexcept
{
    {
        // The address is forgotten before the memory is freed. In the other order another thread
        // could get the same address and record it in between, and this erase would then remove
        // the new entry. Erasing an address that was not recorded does nothing.
        std::lock_guard guard(g_blocksLock);
        if (g_liveBlocks != nullptr)
            g_liveBlocks->erase(block);
    }
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    // The sized form goes through the plain one, so that frees of both kinds are seen.
    operator delete[](block);
}

namespace {

using logic_test::Journal;
using logic_test::kLimitMs;
using logic_test::PumpUntil;
using logic_test::ScriptedOperation;
using Kind = ScriptedOperation::Kind;
using VexaInstaller::OperationLauncher;

using logic_test::kTestError;
// The types stand in the order of the names in the field set: "package" is wide text and "result"
// a number.
inline constexpr Common::FieldType kFieldTypes[] = {Common::FieldType::Wide, Common::FieldType::Number};
inline constexpr Common::FieldSet kPackageFields{"package,result,$module", kFieldTypes, 2};

// A callback that notes each call with the thread it came on.
class RecordingCallback : public VexaInstaller::OperationCallback {
public:
    void OnError(const Common::Error& error) override
    {
        // Note takes lock_ itself and has released it on return. Calling it under the guard below
        // would lock the same mutex twice.
        Note("error");
        std::lock_guard guard(lock_);
        errors_.push_back(error);
    }
    void OnCancelled() override { Note("cancelled"); }
    void OnCompleted() override
    {
        // The call is noted before the throw, so the journal of calls shows "completed" ahead of
        // the "error" that follows from it.
        Note("completed");
        if (throwFromCompleted)
            throw Common::Error(COMMON_LOCATION, kTestError, L"The completion failed.");
    }

    // Returns a copy made under the lock, because the callback may run on another thread than the
    // one that reads the list. The two getters below do the same.
    std::vector<std::string> Calls()
    {
        std::lock_guard guard(lock_);
        return calls_;
    }
    std::vector<DWORD> Threads()
    {
        std::lock_guard guard(lock_);
        return threads_;
    }
    std::vector<Common::Error> Errors()
    {
        std::lock_guard guard(lock_);
        return errors_;
    }
    bool Called() { return !Calls().empty(); }

    bool throwFromCompleted = false;

private:
    void Note(const char* call)
    {
        std::lock_guard guard(lock_);
        // Both lists grow under one lock, so the entries at the same index belong to the same
        // call.
        calls_.push_back(call);
        threads_.push_back(::GetCurrentThreadId());
    }

    std::mutex lock_;
    std::vector<std::string> calls_;
    std::vector<DWORD> threads_;
    std::vector<Common::Error> errors_;
};

class LauncherTest : public testsupport::MachineTest {
protected:
    // Returns a raw pointer that the launcher's Add takes over. The test may go on using it as
    // long as the launcher lives, since the launcher keeps its operations.
    ScriptedOperation* Make(const std::string& name, Kind kind = Kind::Succeed)
    {
        return new ScriptedOperation(journal_, name, kind);
    }
    Journal journal_;
};

TEST_F(LauncherTest, CompletionReachesTheCallbackOnTheCreatingThread)
{
    RecordingCallback callback;
    OperationLauncher launcher(&callback);
    ASSERT_NE(launcher.GetWindow(), nullptr);
    launcher.Add(Make("FirstOperation"));
    launcher.Add(Make("SecondOperation"));
    launcher.Start();
    ASSERT_TRUE(PumpUntil([&] { return callback.Called(); }));
    // Pumps a little longer after the first callback, so that a second one would show up in the
    // list below.
    logic_test::PumpFor(100);
    EXPECT_EQ(callback.Calls(), std::vector<std::string>{"completed"});
    EXPECT_EQ(callback.Threads(), std::vector<DWORD>{::GetCurrentThreadId()});
    EXPECT_EQ(journal_.Count("SecondOperation:execute"), 1);
}

TEST_F(LauncherTest, HiddenWindowIsAQueueHelper)
{
    RecordingCallback callback;
    OperationLauncher launcher(&callback);
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    ASSERT_NE(::GetClassInfoExW(::GetModuleHandleW(nullptr), VexaInstaller::kQueueHelperClass, &info), FALSE);
    EXPECT_EQ(info.style, static_cast<UINT>(CS_SAVEBITS | CS_OWNDC));
    EXPECT_EQ(::GetWindowLongW(launcher.GetWindow(), GWL_STYLE) & WS_POPUP, WS_POPUP);
    EXPECT_EQ(::GetWindowLongPtrW(launcher.GetWindow(), GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&launcher));
    // Posted messages go to the queue of the thread that owns the window, so this ownership
    // decides where the callbacks run.
    EXPECT_EQ(::GetWindowThreadProcessId(launcher.GetWindow(), nullptr), ::GetCurrentThreadId());
}

// The error of the second of three operations crosses to the UI thread with
// its chain, codes, texts and fields intact; the third never starts.
TEST_F(LauncherTest, FailureCarriesTheSerializedErrorToTheCallback)
{
    RecordingCallback callback;
    OperationLauncher launcher(&callback);
    launcher.Add(Make("FirstOperation"));
    ScriptedOperation* failing = Make("FailingOperation", Kind::Fail);
    Common::Error cause(COMMON_LOCATION, 0x2FE0643, L"Fatal error during installation.");
    // The error is complete before Start, since from then on the worker may read it.
    failing->error = Common::MakeError(COMMON_LOCATION, kTestError, L"Installation of the package failed.",
                                       kPackageFields, L"agent.msi", 1603)
                         .SetCause(cause);
    launcher.Add(failing);
    launcher.Add(Make("ThirdOperation"));
    launcher.Start();
    ASSERT_TRUE(PumpUntil([&] { return callback.Called(); }));
    EXPECT_EQ(callback.Calls(), std::vector<std::string>{"error"});
    EXPECT_EQ(journal_.Count("ThirdOperation:execute"), 0);
    const auto errors = callback.Errors();
    ASSERT_EQ(errors.size(), 1u);
    const Common::Error& received = errors[0];
    EXPECT_EQ(received.GetCode(), kTestError);
    EXPECT_EQ(received.GetDescription(), L"Installation of the package failed.");
    ASSERT_NE(received.GetWideField("package"), nullptr);
    EXPECT_STREQ(received.GetWideField("package"), L"agent.msi");
    EXPECT_EQ(received.GetNumberField("result"), 1603u);
    EXPECT_EQ(received.GetCause().GetCode(), 0x2FE0643u);
    EXPECT_EQ(received.GetCause().GetDescription(), L"Fatal error during installation.");
    // The formatted text of both errors covers the parts that the single checks above leave out.
    EXPECT_EQ(Common::Error::FormatText(received), Common::Error::FormatText(failing->error));
}

TEST_F(LauncherTest, ErrorThrownByOnCompletedGoesToOnError)
{
    RecordingCallback callback;
    callback.throwFromCompleted = true;
    OperationLauncher launcher(&callback);
    launcher.Add(Make("OnlyOperation"));
    launcher.Start();
    // Waits for two calls, as the error follows from the completion within the same delivery.
    ASSERT_TRUE(PumpUntil([&] { return callback.Calls().size() == 2; }));
    EXPECT_EQ(callback.Calls(), (std::vector<std::string>{"completed", "error"}));
    EXPECT_EQ(callback.Errors().at(0).GetDescription(), L"The completion failed.");
}

TEST_F(LauncherTest, CancelDuringAnOperationEndsInOnCancelled)
{
    RecordingCallback callback;
    OperationLauncher launcher(&callback);
    ScriptedOperation* running = Make("LongOperation", Kind::Block);
    launcher.Add(running);
    launcher.Add(Make("LaterOperation"));
    launcher.Start();
    // Makes sure that the operation is running on the worker; otherwise the cancel could come
    // before it started and its own Cancel would not be tested.
    ASSERT_TRUE(running->executing.Wait(kLimitMs));
    launcher.Cancel();
    ASSERT_TRUE(PumpUntil([&] { return callback.Called(); }));
    EXPECT_EQ(callback.Calls(), std::vector<std::string>{"cancelled"});
    EXPECT_EQ(journal_.Count("LongOperation:cancel"), 1);
    EXPECT_EQ(journal_.Count("LaterOperation:execute"), 0);
}

TEST_F(LauncherTest, PauseAndResumeReachTheWorker)
{
    RecordingCallback callback;
    OperationLauncher launcher(&callback);
    ScriptedOperation* first = Make("FirstOperation", Kind::Block);
    launcher.Add(first);
    launcher.Add(Make("SecondOperation"));
    launcher.Start();
    ASSERT_TRUE(first->executing.Wait(kLimitMs));
    launcher.Pause();
    // Released only after the pause is set. The other way round the second operation could start
    // before the worker learned of the pause.
    first->release.Set();
    // Gives a worker that ignored the pause the time to run the second operation and report the
    // completion.
    logic_test::PumpFor(300);
    EXPECT_FALSE(callback.Called());
    EXPECT_EQ(journal_.Count("SecondOperation:execute"), 0);
    launcher.Resume();
    ASSERT_TRUE(PumpUntil([&] { return callback.Called(); }));
    EXPECT_EQ(callback.Calls(), std::vector<std::string>{"completed"});
}

TEST_F(LauncherTest, LauncherWithoutStartMakesNoThread)
{
    RecordingCallback callback;
    {
        OperationLauncher launcher(&callback);
        launcher.Add(Make("NeverOperation"));
        // None of the three calls has a worker to reach, so they must do nothing, and the journal
        // must show neither a run nor a cancel.
        launcher.Cancel();
        launcher.Pause();
        launcher.Resume();
    }
    logic_test::PumpFor(50);
    EXPECT_FALSE(callback.Called());
    EXPECT_TRUE(journal_.Events().empty());
}

// Deleting the launcher mid-run: the operation is asked to cancel, the
// destructor returns after the worker, and no callback comes afterwards.
TEST_F(LauncherTest, DeletingMidRunCancelsJoinsAndCallsNothing)
{
    RecordingCallback callback;
    std::atomic<bool> finished{false};
    auto launcher = std::make_unique<OperationLauncher>(&callback);
    ScriptedOperation* running = Make("StubbornOperation", Kind::Run);
    // The lambdas capture the event rather than the operation, which belongs to the launcher.
    Common::Event* release = &running->release;
    // The body does not react to the cancel. It runs until the release and 50 ms beyond it, so
    // finished can be true after the deletion only if the destructor waited for the worker.
    running->body = [&finished, release] {
        release->Wait(kLimitMs);
        ::Sleep(50);
        finished = true;
    };
    launcher->Add(running);
    launcher->Start();
    ASSERT_TRUE(running->executing.Wait(kLimitMs));
    // This thread is about to block in the destructor, so another one has to let the operation go.
    std::thread releaser([release] {
        ::Sleep(100);
        release->Set();
    });
    launcher.reset();
    EXPECT_TRUE(finished.load());
    releaser.join();
    EXPECT_EQ(journal_.Count("StubbornOperation:cancel"), 1);
    // A notice that survived the window would be delivered by this pump.
    logic_test::PumpFor(200);
    EXPECT_FALSE(callback.Called());
}

// A failure notice still queued when the launcher goes is dropped with the
// window; its error block is freed all the same.
TEST_F(LauncherTest, DroppedFailureNoticeFreesItsBlock)
{
    std::set<void*> live;
    {
        std::lock_guard guard(g_blocksLock);
        // Watching begins before the launcher exists, so its error block cannot be missed.
        g_liveBlocks = &live;
    }
    // The set lives on this frame: it stops being watched however the test
    // leaves, or a later test's array blocks would reach a dead set.
    struct StopWatching {
        ~StopWatching()
        {
            std::lock_guard guard(g_blocksLock);
            g_liveBlocks = nullptr;
        }
    } stopWatching;
    RecordingCallback callback;
    bool queued = false;
    {
        OperationLauncher launcher(&callback);
        ScriptedOperation* failing = Make("FailingOperation", Kind::Fail);
        failing->error = Common::Error(COMMON_LOCATION, kTestError, L"failed");
        launcher.Add(failing);
        launcher.Start();
        // Waits for the notice without serving this thread's queue: serving it
        // would deliver the notice, which must stay queued until the window goes.
        MSG msg;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
        while (!queued && std::chrono::steady_clock::now() < end) {
            // PM_NOREMOVE looks at the notice and leaves it in the queue. The filter takes only
            // this window and this message, so other messages are not mistaken for it.
            queued = ::PeekMessageW(&msg, launcher.GetWindow(), VexaInstaller::kBatchFailedMessage,
                                    VexaInstaller::kBatchFailedMessage, PM_NOREMOVE) != FALSE;
            if (!queued)
                ::Sleep(10);
        }
    }
    // If no notice was ever queued, a count of zero blocks would prove nothing, so this is checked
    // first. The launcher is already gone here, and its worker with it.
    ASSERT_TRUE(queued);
    size_t left = 0;
    {
        std::lock_guard guard(g_blocksLock);
        g_liveBlocks = nullptr;
        // Counts the blocks recorded while watching that were not freed by the end of the
        // launcher. The size is read under the lock, after the operators have been told to stop
        // recording.
        left = live.size();
    }
    EXPECT_EQ(left, 0u);
    logic_test::PumpFor(100);
    EXPECT_FALSE(callback.Called());
}

// Both windows share one class and one procedure; only the launcher stored with each window tells
// them apart. The failure of one batch must not show in the other.
TEST_F(LauncherTest, TwoLaunchersDeliverToTheirOwnCallbacks)
{
    RecordingCallback first;
    RecordingCallback second;
    OperationLauncher stage(&first);
    OperationLauncher page(&second);
    ScriptedOperation* failing = Make("PageCheckOperation", Kind::Fail);
    failing->error = Common::Error(COMMON_LOCATION, kTestError, L"page check failed");
    page.Add(failing);
    stage.Add(Make("StageOperation"));
    page.Start();
    stage.Start();
    ASSERT_TRUE(PumpUntil([&] { return first.Called() && second.Called(); }));
    EXPECT_EQ(first.Calls(), std::vector<std::string>{"completed"});
    EXPECT_EQ(second.Calls(), std::vector<std::string>{"error"});
}

// The callbacks run on the thread that owns the hidden window, not the
// thread that asks for the batch's end.
TEST_F(LauncherTest, CallbacksRunOnTheWindowsOwnerThread)
{
    RecordingCallback callback;
    std::promise<DWORD> uiThread;
    std::thread ui([&] {
        // The launcher is made and destroyed on this thread, as a window can be destroyed only by
        // the thread that created it.
        OperationLauncher launcher(&callback);
        launcher.Add(Make("OnlyOperation"));
        launcher.Start();
        uiThread.set_value(::GetCurrentThreadId());
        PumpUntil([&] { return callback.Called(); });
    });
    // Waits until the other thread has published its id, which comes after Start. The join below
    // then guarantees that the callback's lists are final.
    const DWORD id = uiThread.get_future().get();
    ui.join();
    EXPECT_EQ(callback.Threads(), std::vector<DWORD>{id});
    EXPECT_NE(id, ::GetCurrentThreadId());
}

// The front end's window as the power management's notices expect it: on
// each notice it reads the reason, as its shutdown-block reason.
std::mutex g_reasonsLock;
// The reasons in the order in which the notices arrived.
std::vector<std::wstring> g_reasons;
// Null outside the test's run; the window procedure then leaves the notice to the default
// handling.
VexaInstaller::PowerManagement* g_power = nullptr;

LRESULT CALLBACK FrontEndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == VexaInstaller::kRebootStateMessage && g_power != nullptr) {
        std::lock_guard guard(g_reasonsLock);
        g_reasons.push_back(g_power->GetRebootReason());
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// The worker holds off a restart while the UI thread deletes its launcher:
// the notice that the worker sends while the UI thread joins it is served by
// the join, so neither waits for the other.
TEST_F(LauncherTest, RebootNoticeDuringDeletionDoesNotDeadlock)
{
    {
        // The list is global, so a repeated run in the same process would otherwise start with old
        // entries.
        std::lock_guard guard(g_reasonsLock);
        g_reasons.clear();
    }
    // The UI role runs on a thread of its own, so that the test's thread stays free to notice a
    // deadlock by a timeout.
    auto ui = std::async(std::launch::async, [this] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &FrontEndProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"LauncherTestFrontEnd";
        ::RegisterClassExW(&windowClass);
        HWND frontEnd = ::CreateWindowExW(0, L"LauncherTestFrontEnd", L"", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          ::GetModuleHandleW(nullptr), nullptr);
        // Shared with the operation's body, so the object lives as long as the guard inside the
        // body needs it.
        auto power = std::make_shared<VexaInstaller::PowerManagementImpl>(frontEnd);
        g_power = power.get();
        RecordingCallback callback;
        auto launcher = std::make_unique<OperationLauncher>(&callback);
        ScriptedOperation* installing = Make("InstallMsiOperation", Kind::Run);
        Common::Event* cancelled = &installing->cancelled;
        // The guard's construction sends the first notice, with the reason. The body then waits
        // for the cancel, which comes only from the deletion below, so the guard's end sends the
        // second notice, with an empty reason, while the UI thread is joining.
        installing->body = [power, cancelled] {
            VexaInstaller::RebootGuard guard(power, L"The installation is in progress.");
            cancelled->Wait(kLimitMs);
        };
        launcher->Add(installing);
        launcher->Start();
        // The first notice is served by the pump; the second by the join.
        PumpUntil([&] {
            std::lock_guard guard(g_reasonsLock);
            return !g_reasons.empty();
        });
        // Deleted while the front end's window and g_power are still there, because the second
        // notice needs both.
        launcher.reset();
        g_power = nullptr;
        ::DestroyWindow(frontEnd);
        return callback.Called();
    });
    // The limit is three times that of a single wait, so that the waits inside may run out before
    // this one does.
    if (ui.wait_for(std::chrono::milliseconds(3 * kLimitMs)) != std::future_status::ready) {
        ADD_FAILURE() << "the UI thread and the worker wait for each other";
        // The future of std::async waits for its thread in the destructor, so leaving the test
        // normally would hang on the very deadlock it found. _Exit ends the process without
        // running destructors.
        std::_Exit(1);
    }
    // False means that no callback reached the deleted launcher's owner.
    EXPECT_FALSE(ui.get());
    std::lock_guard guard(g_reasonsLock);
    // Exactly two notices: the reason when the guard was set and the empty text when it ended.
    EXPECT_EQ(g_reasons, (std::vector<std::wstring>{L"The installation is in progress.", L""}));
}

}  // namespace
