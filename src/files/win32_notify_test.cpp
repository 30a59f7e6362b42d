#include "files/notify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/winnt_dir.h"
#include "testsupport/machine_fixture.h"

namespace {

constexpr DWORD kWaitMs = 10000;  // an upper bound only: waits end on the event

// Counts destroyed sinks and signals each destruction.
class Tracker {
public:
    Tracker() : event_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~Tracker() { ::CloseHandle(event_); }
    void Destroyed()
    {
        ++count_;
        ::SetEvent(event_);
    }
    // Waits until `n` sinks are gone; false when that takes too long.
    bool WaitFor(int n)
    {
        while (count_.load() < n) {
            if (::WaitForSingleObject(event_, kWaitMs) != WAIT_OBJECT_0)
                return count_.load() >= n;
        }
        return true;
    }
    int Count() const { return count_.load(); }

private:
    std::atomic<int> count_{0};
    HANDLE event_;
};

// Records every change it is told of; signals after each.
class RecordingSink : public dir_notify {
public:
    explicit RecordingSink(Tracker* tracker = nullptr) : tracker_(tracker)
    {
        event_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    ~RecordingSink() override
    {
        ::CloseHandle(event_);
        if (tracker_ != nullptr)
            tracker_->Destroyed();
    }

    void OnChange(i_dir* changed) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const wchar_t* path = changed->GetPath();
            paths_.push_back(path != nullptr ? path : L"<null>");
        }
        if (action_)
            action_(changed);
        ::SetEvent(event_);
    }

    bool Wait() { return ::WaitForSingleObject(event_, kWaitMs) == WAIT_OBJECT_0; }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return paths_.size();
    }
    std::wstring Last()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return paths_.empty() ? std::wstring() : paths_.back();
    }

    // Runs on the waiting thread inside OnChange.
    std::function<void(i_dir*)> action_;

private:
    HANDLE event_;
    std::mutex mutex_;
    std::vector<std::wstring> paths_;
    Tracker* tracker_;
};

class NotifyTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(machine_.Path("drive_c/watched"));
        std::filesystem::create_directories(machine_.Path("drive_c/other"));
    }

    // A directory object of a folder of the test's drive ("watched/").
    file_ptr<winnt_dir> Dir(const std::string& relative = "watched/")
    {
        return file_ptr<winnt_dir>(new winnt_dir(machine_.DrivePathW(relative).c_str()));
    }

    void Touch(const std::string& relative)
    {
        std::ofstream(machine_.Path("drive_c/" + relative)) << "x";
    }
};

TEST_F(NotifyTest, ReportsCreateRenameAndDelete)
{
    namespace fs = std::filesystem;
    const std::string watched = machine_.Path("drive_c/watched/");
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"CreateFile", [&] { Touch("watched/new.txt"); }},
        {"RenameFile", [&] { fs::rename(watched + "new.txt", watched + "renamed.txt"); }},
        {"DeleteFile", [&] { fs::remove(watched + "renamed.txt"); }},
        {"CreateFolder", [&] { fs::create_directory(watched + "sub"); }},
        {"RemoveFolder", [&] { fs::remove(watched + "sub"); }},
    };
    // A new registration per change, so each delivery is that change's own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = Dir();
        auto* sink = new RecordingSink();
        dir->EnableNotification(sink);
        ASSERT_FALSE(dir->has_error()) << Common::ErrorToUtf8(dir->GetError());
        ASSERT_NE(dir->GetNotificationId(), 0);
        c.change();
        ASSERT_TRUE(sink->Wait());
        EXPECT_EQ(sink->Last(), machine_.DrivePathW("watched/"));
        dir->EnableNotification(nullptr);
        EXPECT_EQ(dir->GetNotificationId(), 0);
        sink->Release();
    }
}

TEST_F(NotifyTest, ChangesInAnotherFolderAreNotReported)
{
    auto watched = Dir();
    auto other = Dir("other/");
    auto* watchedSink = new RecordingSink();
    auto* otherSink = new RecordingSink();
    watched->EnableNotification(watchedSink);
    other->EnableNotification(otherSink);
    Touch("other/a.txt");
    ASSERT_TRUE(otherSink->Wait());
    EXPECT_EQ(otherSink->Last(), machine_.DrivePathW("other/"));
    watched->EnableNotification(nullptr);
    other->EnableNotification(nullptr);
    EXPECT_EQ(watchedSink->Count(), 0u);
    watchedSink->Release();
    otherSink->Release();
}

TEST_F(NotifyTest, FiredRegistrationWaitsForRearm)
{
    auto dir = Dir();
    auto* sink = new RecordingSink();
    dir->EnableNotification(sink);
    ASSERT_NE(dir->GetNotificationId(), 0);

    Touch("watched/a.txt");
    ASSERT_TRUE(sink->Wait());
    // Not re-armed: a registry that waited on the handle again would deliver
    // the signalled handle over and over. After one re-arm exactly one more
    // delivery comes; ending the registration stops the waiting thread, so
    // the count is final then.
    Touch("watched/b.txt");
    dir->RearmNotification();
    Touch("watched/c.txt");
    ASSERT_TRUE(sink->Wait());
    dir->EnableNotification(nullptr);
    EXPECT_EQ(sink->Count(), 2u);
    sink->Release();
}

TEST_F(NotifyTest, UnknownIdClosesTheGivenHandleAndAnswersZero)
{
    auto dir = Dir();
    HANDLE handle = dir->OpenNotification();
    ASSERT_NE(handle, nullptr);
    auto* sink = new RecordingSink();
    EXPECT_EQ(win32_notify_set(4000, handle, dir.get(), sink), 0);
    // The handle was closed: asking for its next change fails.
    EXPECT_FALSE(::FindNextChangeNotification(handle));
    EXPECT_EQ(sink->RefCount(), 1u);
    sink->Release();
}

TEST_F(NotifyTest, SixtyFourthRegistrationOpensSecondBucketAndIdsRestartAfterTheLast)
{
    std::vector<file_ptr<winnt_dir>> dirs;
    auto* sink = new RecordingSink();
    // The delivery ends the changed object's share, so nothing of it is left
    // once the owners end theirs.
    sink->action_ = [](i_dir* changed) { changed->EnableNotification(nullptr); };
    std::vector<int32_t> ids;
    for (int i = 0; i < 64; ++i) {
        // Only the 64th watches a folder that changes.
        dirs.push_back(Dir(i == 63 ? "watched/" : "other/"));
        HANDLE handle = dirs.back()->OpenNotification();
        ASSERT_NE(handle, nullptr) << i;
        const int32_t id = win32_notify_set(0, handle, dirs.back().get(), sink);
        dirs.back()->SetNotificationId(id);
        ids.push_back(id);
    }
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(ids[i], i + 1) << i;

    Touch("watched/x.txt");
    ASSERT_TRUE(sink->Wait());
    EXPECT_EQ(sink->Last(), machine_.DrivePathW("watched/"));

    for (auto& dir : dirs) {
        EXPECT_EQ(win32_notify_set(dir->GetNotificationId(), nullptr, nullptr, nullptr), 0);
        dir->SetNotificationId(0);
    }
    auto again = Dir();
    HANDLE handle = again->OpenNotification();
    const int32_t id = win32_notify_set(0, handle, again.get(), sink);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(win32_notify_set(id, nullptr, nullptr, nullptr), 0);
    sink->Release();
}

TEST_F(NotifyTest, EndingTheLastRegistrationInsideOnChange)
{
    auto dir = Dir();
    Tracker tracker;
    auto* sink = new RecordingSink(&tracker);
    winnt_dir* owner = dir.get();
    // Both shares end on the waiting thread itself: the owner's, then the
    // changed object's, which is the process's last registration.
    sink->action_ = [owner](i_dir* changed) {
        owner->EnableNotification(nullptr);
        changed->EnableNotification(nullptr);
    };
    dir->EnableNotification(sink);
    ASSERT_NE(dir->GetNotificationId(), 0);
    sink->Release();
    Touch("watched/a.txt");
    ASSERT_TRUE(tracker.WaitFor(1));
    EXPECT_EQ(dir->GetNotificationId(), 0);

    auto again = Dir("other/");
    auto* second = new RecordingSink();
    again->EnableNotification(second);
    EXPECT_EQ(again->GetNotificationId(), 1);
    again->EnableNotification(nullptr);
    second->Release();
}

TEST_F(NotifyTest, RegistrationEndedByItsOwnerDuringOnChangeLivesUntilTheChangedObjectGoes)
{
    auto dir = Dir();
    Tracker tracker;
    auto* sink = new RecordingSink(&tracker);
    winnt_dir* owner = dir.get();
    std::atomic<int32_t> idSeen{0};
    std::atomic<uint32_t> refsAfterOwnerLeft{0};
    sink->action_ = [&, owner](i_dir* changed) {
        idSeen = dynamic_cast<notify_id_holder*>(changed)->GetNotificationId();
        owner->EnableNotification(nullptr);  // the owner drops its share now
        // Still registered: the registry keeps its reference on the sink.
        refsAfterOwnerLeft = sink->RefCount();
    };
    dir->EnableNotification(sink);
    const int32_t id = dir->GetNotificationId();
    ASSERT_NE(id, 0);
    sink->Release();
    Touch("watched/a.txt");
    // Deleting the changed object ended the registration for good.
    ASSERT_TRUE(tracker.WaitFor(1));
    EXPECT_EQ(idSeen.load(), id);
    EXPECT_EQ(refsAfterOwnerLeft.load(), 2u);  // the registry's and the delivery's
    EXPECT_EQ(dir->GetNotificationId(), 0);

    auto again = Dir("other/");
    auto* second = new RecordingSink();
    again->EnableNotification(second);
    EXPECT_EQ(again->GetNotificationId(), 1);
    again->EnableNotification(nullptr);
    second->Release();
}

TEST_F(NotifyTest, ReplaceWhileTheWaitingThreadDelivers)
{
    auto dir = Dir();
    Tracker tracker;
    std::atomic<int> delivered{0};
    auto makeSink = [&]() {
        auto* sink = new RecordingSink(&tracker);
        sink->action_ = [&delivered](i_dir* changed) {
            ++delivered;
            changed->RearmNotification();
        };
        return sink;
    };
    auto* first = makeSink();
    dir->EnableNotification(first);
    first->Release();
    ASSERT_NE(dir->GetNotificationId(), 0);

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i)
            Touch("watched/f" + std::to_string(i % 50) + ".txt");
    });
    // Replace until many deliveries ran alongside (bounded by a count, not
    // by time).
    constexpr int kDeliveries = 50;
    constexpr int kMaxReplacements = 200000;
    int replacements = 0;
    while (delivered.load() < kDeliveries && replacements < kMaxReplacements) {
        auto* sink = makeSink();
        dir->EnableNotification(sink);  // replaces the registration's directory and sink
        EXPECT_FALSE(dir->has_error()) << replacements;
        sink->Release();
        ++replacements;
    }
    stop = true;
    writer.join();
    dir->EnableNotification(nullptr);
    EXPECT_GE(delivered.load(), kDeliveries);
    // Every sink was let go exactly once: the replaced ones at once (or after
    // a delivery that still held them), the last with the registration.
    EXPECT_TRUE(tracker.WaitFor(replacements + 1));
    EXPECT_EQ(tracker.Count(), replacements + 1);
}

}  // namespace
