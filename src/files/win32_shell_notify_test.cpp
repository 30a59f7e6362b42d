/*
 * Exercises change notification of shell directories against the real shell. Tests open folders
 * from the shell root, attach a sink that records folder paths, then create files or send shell
 * notices and wait on the sink's event. Changes arrive on the notification thread, so the sink
 * guards its records with a mutex. The sink's reference count shows when the registry's shared
 * node is made and dropped.
 */
#include "files/win32_shell_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>
#include <shlobj.h>

#include "files/notify.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

namespace {

namespace fs = std::filesystem;

constexpr DWORD kDeliveryWait = 15000;  // ms for a change to arrive (machines under load are slow)
constexpr DWORD kQuietWait = 600;      // ms in which no change may arrive

// Records the folders it is told of; re-arms on the directory handed to it
// when asked to.
class FolderSink : public dir_notify {
public:
    // The event resets itself, so each successful Wait uses up one signal; two changes before a
    // Wait leave only one.
    explicit FolderSink(bool rearm) : rearm_(rearm) { event_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr); }
    ~FolderSink() override { ::CloseHandle(event_); }

    // The registry calls this without its lock held, so re-arming from here cannot deadlock. It
    // deletes the directory after the call returns, hence the copied path. The event is set last,
    // so a woken test finds the folder recorded and any re-arm done.
    void OnChange(i_dir* changed) override
    {
        {
            std::lock_guard lock(lock_);
            const wchar_t* path = changed->GetPath();
            folders_.push_back(path != nullptr ? path : L"(none)");
            thread_ = ::GetCurrentThreadId();
        }
        if (rearm_)
            changed->RearmNotification();
        ::SetEvent(event_);
    }

    bool Wait(DWORD ms) { return ::WaitForSingleObject(event_, ms) == WAIT_OBJECT_0; }
    std::vector<std::wstring> Folders()
    {
        std::lock_guard lock(lock_);
        return folders_;
    }
    DWORD Thread()
    {
        std::lock_guard lock(lock_);
        return thread_;
    }

private:
    bool rearm_;
    HANDLE event_;
    std::mutex lock_;
    std::vector<std::wstring> folders_;
    DWORD thread_ = 0;
};

// A sink reference owned by the test.
struct SinkRef {
    // Declared before the folders in each test, so the test's own reference is released after they
    // are gone.
    FolderSink* sink;
    ~SinkRef() { sink->Release(); }
};

class ShellNotifyTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        fs::create_directories(Host("work"));
        fs::create_directories(Host("other"));
        root_.reset(open_shell_root());
        ASSERT_TRUE(root_);
    }
    std::string Host(const std::string& relative) const { return machine_.Path("drive_c/" + relative); }
    std::wstring Drive(const std::string& relative) const { return machine_.DrivePathW(relative); }
    file_ptr<i_dir> Folder(const std::string& relative)
    {
        // A failed open yields no directory to ask, so the error is read from the root.
        file_ptr<i_dir> dir(root_->OpenDir(Drive(relative).c_str()));
        EXPECT_TRUE(dir) << Common::ErrorToUtf8(root_->GetError());
        return dir;
    }
    // A new file, made through the system as any program would.
    void Touch(const std::string& relative)
    {
        HANDLE file = ::CreateFileW(Drive(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ::WriteFile(file, "x", 1, &written, nullptr);
        ::CloseHandle(file);
    }

    file_ptr<win32_shell_dir> root_;
};

TEST_F(ShellNotifyTest, AChangeIsReportedOnceUntilTheFolderIsRearmed)
{
    SKIP_UNDER_WINE("the shell reports only SHChangeNotify notices, not changes in the file system");
    SinkRef ref{new FolderSink(false)};
    auto work = Folder("work/");
    ASSERT_TRUE(work);
    work->EnableNotification(ref.sink);
    ASSERT_FALSE(work->has_error()) << Common::ErrorToUtf8(work->GetError());

    Touch("work/a.txt");
    ASSERT_TRUE(ref.sink->Wait(kDeliveryWait));
    // Creating and writing one file can raise several events. Each names the file, is cut back to
    // its folder, and then matches the entry already pending, so one path is expected.
    EXPECT_EQ(ref.sink->Folders(), std::vector<std::wstring>{Drive("work/")});
    EXPECT_NE(ref.sink->Thread(), ::GetCurrentThreadId());  // the notification thread

    // Not re-armed: the folder's next changes are dropped.
    Touch("work/b.txt");
    EXPECT_FALSE(ref.sink->Wait(kQuietWait));
    EXPECT_EQ(ref.sink->Folders().size(), 1u);

    // Re-arming erases the reported entry but replays nothing: the change for b.txt was dropped,
    // not queued, so a new file is needed.
    work->RearmNotification();
    EXPECT_FALSE(work->has_error());
    Touch("work/c.txt");
    ASSERT_TRUE(ref.sink->Wait(kDeliveryWait));
    EXPECT_EQ(ref.sink->Folders().back(), Drive("work/"));

    work->EnableNotification(nullptr);
    EXPECT_FALSE(work->has_error());
    work->RearmNotification();
    Touch("work/d.txt");
    EXPECT_FALSE(ref.sink->Wait(kQuietWait));
}

TEST_F(ShellNotifyTest, DirectoriesOfOneSinkShareItsNode)
{
    SKIP_UNDER_WINE("the shell reports only SHChangeNotify notices, not changes in the file system");
    SinkRef ref{new FolderSink(false)};
    auto work = Folder("work/");
    auto other = Folder("other/");
    ASSERT_TRUE(work && other);
    EXPECT_EQ(ref.sink->RefCount(), 1u);
    work->EnableNotification(ref.sink);
    other->EnableNotification(ref.sink);
    ASSERT_FALSE(work->has_error());
    ASSERT_FALSE(other->has_error());
    // The first folder creates the node, which takes a sink reference (1 to 2); the second finds
    // that node and raises only the node's own count.
    EXPECT_EQ(ref.sink->RefCount(), 2u);  // one node, one reference

    // The same sink again changes nothing.
    work->SetError(make_file_error(COMMON_LOCATION, kFileErrorRead));
    // The error set beforehand shows that the early return for an unchanged sink still clears it.
    work->EnableNotification(ref.sink);
    EXPECT_FALSE(work->has_error());
    EXPECT_EQ(ref.sink->RefCount(), 2u);

    Touch("other/x.txt");
    // Waiting here fixes the order of the two reports and uses up the first signal. The entry left
    // pending for this folder does not hold back the other one.
    ASSERT_TRUE(ref.sink->Wait(kDeliveryWait));
    Touch("work/y.txt");
    ASSERT_TRUE(ref.sink->Wait(kDeliveryWait));
    const std::vector<std::wstring> expected = {Drive("other/"), Drive("work/")};
    EXPECT_EQ(ref.sink->Folders(), expected);

    // The node goes with the last directory that holds it.
    work->EnableNotification(nullptr);
    // One of the two folders still holds the node, so its sink reference stays.
    EXPECT_EQ(ref.sink->RefCount(), 2u);
    other.reset();
    EXPECT_EQ(ref.sink->RefCount(), 1u);
}

TEST_F(ShellNotifyTest, OnlyTheListedEventsReachTheSink)
{
    // Made before the folder is registered, so that its creation is not the change under test.
    std::ofstream(Host("work/a.txt")) << "a";
    SinkRef ref{new FolderSink(true)};
    auto work = Folder("work/");
    ASSERT_TRUE(work);
    work->EnableNotification(ref.sink);
    ASSERT_FALSE(work->has_error()) << Common::ErrorToUtf8(work->GetError());
    const std::wstring file = Drive("work/a.txt");

    // An attribute change is not among the events the file layer reports.
    ::SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATHW, file.c_str(), nullptr);
    // Registration asks for all events; the window procedure leaves the path empty for this one
    // and queues nothing.
    EXPECT_FALSE(ref.sink->Wait(kQuietWait));
    EXPECT_TRUE(ref.sink->Folders().empty());

    // An update of the folder itself names the folder.
    SKIP_UNDER_WINE("its shell delivers no SHChangeNotify notice to the registered window");
    std::wstring folder = Drive("work/");
    // The notice gets the path without its trailing separator, while the reported path has one.
    // For this event the whole item list is kept, not cut to the parent.
    folder.pop_back();
    ::SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW, folder.c_str(), nullptr);
    ASSERT_TRUE(ref.sink->Wait(kDeliveryWait));
    EXPECT_EQ(ref.sink->Folders(), std::vector<std::wstring>{Drive("work/")});
}

TEST_F(ShellNotifyTest, StoppingWithoutANodeOnlyClearsTheError)
{
    auto work = Folder("work/");
    ASSERT_TRUE(work);
    work->SetError(make_file_error(COMMON_LOCATION, kFileErrorRead));
    // With no node and no registration, stopping has nothing to release, and no window is needed.
    work->EnableNotification(nullptr);
    EXPECT_FALSE(work->has_error());
    work->RearmNotification();
    EXPECT_FALSE(work->has_error());
}

}  // namespace
