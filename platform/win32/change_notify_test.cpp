/*
 * Checks folder change reporting through its two interfaces: waitable handles from
 * FindFirstChangeNotificationW, and overlapped or synchronous record requests through
 * ReadDirectoryChangesW. The tests watch C:\watch but change it by Linux calls on the host folder
 * behind it, so reports have to come from the file system and not from the Win32 calls. A watch is
 * set up before the change it is to see, and waits that expect a change use a long limit, while
 * polls for silence use zero.
 */
#include <windows.h>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

// Generous: only a broken notification ever waits this long.
constexpr DWORD kPatience = 10000;

// The parts of a change record that the tests compare. Equality covers both, so comparing two
// vectors of notices also checks their order and number.
struct Notice {
    DWORD action;
    std::string name;
    bool operator==(const Notice& other) const { return action == other.action && name == other.name; }
};

// Lets a failed comparison print its notices as action and name instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Notice& notice)
{
    return out << notice.action << ":" << notice.name;
}

class ChangeNotify : public testsupport::MachineTest {
protected:
    // Both folders exist before a test starts its watch, so their creation is not among the
    // reported changes.
    void SetUp() override { fs::create_directories(Drive("watch/sub")); }
    std::string Drive(const std::string& relative) const { return machine_.Path("drive_c/" + relative); }
    void Create(const std::string& relative) const
    {
        // Nothing is written to the file, so even a watch that asks for last-write changes is
        // expected to report just the addition.
        const int fd = ::open(Drive(relative).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
};

TEST_F(ChangeNotify, HandleSignalsCreateRenameAndDeleteUntilRearmed)
{
    HANDLE change = ::FindFirstChangeNotificationW(L"C:\\watch", FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(change, INVALID_HANDLE_VALUE) << ::GetLastError();
    EXPECT_EQ(::WaitForSingleObject(change, 0), WAIT_TIMEOUT);

    Create("watch/new.txt");
    ASSERT_EQ(::WaitForSingleObject(change, kPatience), WAIT_OBJECT_0);
    EXPECT_EQ(::WaitForSingleObject(change, 0), WAIT_OBJECT_0);  // until re-armed
    // Waiting does not consume the signal; this call does, and the poll after it shows that the
    // one creation is not reported twice.
    ASSERT_TRUE(::FindNextChangeNotification(change));
    EXPECT_EQ(::WaitForSingleObject(change, 0), WAIT_TIMEOUT);

    fs::rename(Drive("watch/new.txt"), Drive("watch/renamed.txt"));
    ASSERT_EQ(::WaitForSingleObject(change, kPatience), WAIT_OBJECT_0);
    ASSERT_TRUE(::FindNextChangeNotification(change));

    // Waits on several handles, as the notification threads do.
    HANDLE wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The event is never set and stands first. The result WAIT_OBJECT_0 + 1 therefore shows that
    // the removal ended the wait.
    HANDLE both[2] = {wake, change};
    fs::remove(Drive("watch/renamed.txt"));
    EXPECT_EQ(::WaitForMultipleObjects(2, both, FALSE, kPatience), WAIT_OBJECT_0 + 1);
    ::CloseHandle(wake);
    EXPECT_TRUE(::FindCloseChangeNotification(change));
    // Closing ends the handle's life, so re-arming it must fail instead of reviving the watch.
    EXPECT_FALSE(::FindNextChangeNotification(change));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_INVALID_HANDLE});
}

// Inotify instances are few per user and shared by every process, so all
// watches of a process must share one.
size_t InotifyInstances()
{
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // The error overload does not throw: a descriptor closed between the listing and this read
        // is skipped.
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (!error && target == "anon_inode:inotify")
            ++count;
    }
    return count;
}

TEST_F(ChangeNotify, ManyHandlesShareOneInstanceAndEachSeesItsChanges)
{
    constexpr int kHandles = 40;
    std::vector<HANDLE> handles;
    for (int i = 0; i < kHandles; ++i) {
        // Even handles watch the subtree and odd ones the folder alone, so both kinds share the
        // same folder.
        handles.push_back(::FindFirstChangeNotificationW(L"C:\\watch", i % 2 == 0, FILE_NOTIFY_CHANGE_FILE_NAME));
        ASSERT_NE(handles.back(), INVALID_HANDLE_VALUE) << i << ": " << ::GetLastError();
    }
    EXPECT_EQ(InotifyInstances(), 1u);

    Create("watch/one.txt");
    for (int i = 0; i < kHandles; ++i)
        ASSERT_EQ(::WaitForSingleObject(handles[i], kPatience), WAIT_OBJECT_0) << i;

    // Closing some handles on the folder leaves the others watching it.
    for (int i = 0; i < kHandles; ++i) {
        // Closes 0, 4, 8 and so on, 10 of the 40. What stays armed is the subtree handles 2, 6,
        // ... 38 and all 20 odd handles.
        if (i % 4 == 0)
            EXPECT_TRUE(::FindCloseChangeNotification(handles[i]));
        else
            EXPECT_TRUE(::FindNextChangeNotification(handles[i]));
    }
    Create("watch/sub/two.txt");
    // Only subtree handles (even i) see a change below the folder; the others
    // would have been told by the time the subtree handles were.
    for (int i = 2; i < kHandles; i += 4)
        EXPECT_EQ(::WaitForSingleObject(handles[i], kPatience), WAIT_OBJECT_0) << i;
    // A zero timeout is enough only because the subtree handles were waited for first; polling
    // earlier could miss a wrong signal still on its way.
    for (int i = 1; i < kHandles; i += 2)
        EXPECT_EQ(::WaitForSingleObject(handles[i], 0), WAIT_TIMEOUT) << i;
    Create("watch/three.txt");
    // The subtree handles were not re-armed after two.txt and are still signalled, so it is the
    // odd handles that prove three.txt was seen.
    for (int i = 0; i < kHandles; ++i) {
        if (i % 4 != 0) {
            EXPECT_EQ(::WaitForSingleObject(handles[i], kPatience), WAIT_OBJECT_0) << i;
        }
    }
    for (int i = 0; i < kHandles; ++i) {
        if (i % 4 != 0)
            ::FindCloseChangeNotification(handles[i]);
    }
    // With every handle closed the shared instance may either be kept or be gone; more than one
    // would mean a leak.
    EXPECT_LE(InotifyInstances(), 1u);
}

TEST_F(ChangeNotify, SubtreeWatchSeesChangesBelow)
{
    HANDLE change = ::FindFirstChangeNotificationW(L"C:\\watch", TRUE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(change, INVALID_HANDLE_VALUE);
    Create("watch/sub/deep.txt");
    EXPECT_EQ(::WaitForSingleObject(change, kPatience), WAIT_OBJECT_0);
    ::FindCloseChangeNotification(change);
}

TEST_F(ChangeNotify, BadRequestsFail)
{
    struct Case {
        const char* name;
        const wchar_t* path;
        DWORD filter;
        DWORD error;
    } cases[] = {
        {"NoFilter", L"C:\\watch", 0, ERROR_INVALID_PARAMETER},
        {"UnknownFilter", L"C:\\watch", 0x80, ERROR_INVALID_PARAMETER},
        {"Missing", L"C:\\nothing", FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_FILE_NOT_FOUND},
        {"MissingParent", L"C:\\no\\thing", FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(::FindFirstChangeNotificationW(c.path, FALSE, c.filter), INVALID_HANDLE_VALUE);
        EXPECT_EQ(::GetLastError(), c.error);
    }
}

// Adds record requests to the fixture. One folder handle, event, OVERLAPPED and buffer serve all
// requests, so only one may be outstanding at a time. The order is Open, Start, the changes, then
// Collect, which starts further requests itself.
class DirectoryChanges : public ChangeNotify {
protected:
    void TearDown() override
    {
        // The two calls report failure differently, INVALID_HANDLE_VALUE for the folder and null
        // for the event, hence the two checks. The folder is closed while the buffer still exists,
        // as a failed test may leave a request pending.
        if (folder_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(folder_);
        if (event_ != nullptr)
            ::CloseHandle(event_);
    }
    void Open(const wchar_t* path)
    {
        // Windows opens a folder only with FILE_FLAG_BACKUP_SEMANTICS; FILE_FLAG_OVERLAPPED lets a
        // request return before there is a change.
        folder_ = ::CreateFileW(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(folder_, INVALID_HANDLE_VALUE) << ::GetLastError();
        event_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    // Starts a request (the first one starts the watch).
    void Start(bool subtree, DWORD filter)
    {
        // The event is manual-reset and nothing here resets it. A new request has to do so, or
        // Collect would take the previous signal for this one.
        std::memset(&overlapped_, 0, sizeof(overlapped_));
        overlapped_.hEvent = event_;
        // Success means only that the request was accepted. The byte count pointer is null because
        // the count arrives later, in the OVERLAPPED.
        ASSERT_TRUE(::ReadDirectoryChangesW(folder_, buffer_, sizeof(buffer_), subtree, filter, nullptr, &overlapped_,
                                            nullptr));
    }
    // Gathers notices until `count` arrived (or a request times out).
    std::vector<Notice> Collect(size_t count, bool subtree, DWORD filter)
    {
        std::vector<Notice> notices;
        while (notices.size() < count) {
            if (::WaitForSingleObject(event_, kPatience) != WAIT_OBJECT_0) {
                ADD_FAILURE() << "no change reported";
                break;
            }
            // Once the event is set, Internal holds the final status, zero for success, and
            // InternalHigh the number of bytes written.
            EXPECT_EQ(overlapped_.Internal, 0u);
            const DWORD bytes = static_cast<DWORD>(overlapped_.InternalHigh);
            size_t at = 0;
            // The condition never changes inside; the loop ends at the record whose
            // NextEntryOffset is zero. A completion with no bytes carries no records and just
            // leads to another request.
            while (bytes > 0) {
                const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer_ + at);
                EXPECT_EQ(at % 4, 0u);
                std::string name;
                // FileNameLength counts bytes and the name has no terminator, so "new.txt" gives
                // 14 / 2 = 7 characters. The narrowing keeps names intact only while they are
                // ASCII.
                for (DWORD i = 0; i < record->FileNameLength / 2; ++i)
                    name += static_cast<char>(record->FileName[i]);
                notices.push_back({record->Action, name});
                if (record->NextEntryOffset == 0)
                    break;
                at += record->NextEntryOffset;
            }
            // No request is started once enough has arrived, so the buffer is idle on return.
            // Surplus records of the last batch are returned too and make an exact comparison
            // fail.
            if (notices.size() < count)
                Start(subtree, filter);
        }
        return notices;
    }

    HANDLE folder_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
    OVERLAPPED overlapped_{};
    // Records are read in place, so the buffer needs the alignment of their DWORD fields.
    alignas(DWORD) uint8_t buffer_[4096];
};

TEST_F(DirectoryChanges, RecordsNameTheActionsInOrder)
{
    // Made before the watch starts, so only its removal may be reported.
    Create("watch/old.txt");
    Open(L"C:\\watch");
    const DWORD filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE;
    Start(true, filter);
    // Still pending: the file that was already there does not count as a change.
    EXPECT_EQ(overlapped_.Internal, ULONG_PTR{STATUS_PENDING});

    Create("watch/new.txt");
    fs::rename(Drive("watch/new.txt"), Drive("watch/renamed.txt"));
    // The four bytes are written once, when the temporary stream is destroyed, which is why a
    // single modification is expected.
    std::ofstream(Drive("watch/renamed.txt"), std::ios::app) << "data";
    fs::remove(Drive("watch/old.txt"));
    Create("watch/sub/inner.txt");

    // A rename gives two records, old name first, and a name below the folder is relative to it
    // with a backslash. Changes that fall between two of Collect's requests must be queued for
    // this list to be complete.
    const std::vector<Notice> expected = {
        {FILE_ACTION_ADDED, "new.txt"},          {FILE_ACTION_RENAMED_OLD_NAME, "new.txt"},
        {FILE_ACTION_RENAMED_NEW_NAME, "renamed.txt"}, {FILE_ACTION_MODIFIED, "renamed.txt"},
        {FILE_ACTION_REMOVED, "old.txt"},        {FILE_ACTION_ADDED, "sub\\inner.txt"},
    };
    EXPECT_EQ(Collect(expected.size(), true, filter), expected);
}

TEST_F(DirectoryChanges, FilterKeepsOnlyWhatWasAskedFor)
{
    Open(L"C:\\watch");
    Start(false, FILE_NOTIFY_CHANGE_DIR_NAME);
    // The file comes first, so a filter that let it through would put it ahead of the folder.
    Create("watch/file.txt");
    fs::create_directory(Drive("watch/folder"));
    EXPECT_EQ(Collect(1, false, FILE_NOTIFY_CHANGE_DIR_NAME),
              (std::vector<Notice>{{FILE_ACTION_ADDED, "folder"}}));
}

TEST_F(DirectoryChanges, SynchronousCallsAndABufferTooSmall)
{
    Open(L"C:\\watch");
    Start(false, FILE_NOTIFY_CHANGE_FILE_NAME);
    Create("watch/a-rather-long-name.txt");
    ASSERT_EQ(::WaitForSingleObject(event_, kPatience), WAIT_OBJECT_0);

    // Queued meanwhile: the next synchronous call returns at once.
    Create("watch/b.txt");
    // Too small for b.txt: 12 bytes of header and 5 characters of 2 bytes make 22.
    alignas(DWORD) uint8_t small[16];
    // A value the call cannot leave by chance, so the zero below proves that it was written.
    DWORD returned = 99;
    ASSERT_TRUE(::ReadDirectoryChangesW(folder_, small, sizeof(small), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME, &returned,
                                        nullptr, nullptr));
    EXPECT_EQ(returned, 0u);  // did not fit: list the folder again

    Create("watch/c.txt");
    ASSERT_TRUE(::ReadDirectoryChangesW(folder_, buffer_, sizeof(buffer_), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME,
                                        &returned, nullptr, nullptr));
    // 12 + 5 * 2, one record without padding. The b.txt that did not fit is dropped, not delivered
    // late.
    ASSERT_EQ(returned, 22u);
    const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer_);
    EXPECT_EQ(record->Action, DWORD{FILE_ACTION_ADDED});
    EXPECT_EQ(record->FileNameLength, 10u);
    EXPECT_EQ(std::u16string(record->FileName, record->FileName + 5), u"c.txt");

    EXPECT_FALSE(::ReadDirectoryChangesW(folder_, buffer_, sizeof(buffer_), FALSE, 0, &returned, nullptr, nullptr));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
}

TEST_F(DirectoryChanges, TwoFolderHandlesWithOtherFiltersShareTheFolder)
{
    Open(L"C:\\watch");
    Start(false, FILE_NOTIFY_CHANGE_DIR_NAME);
    HANDLE files = ::CreateFileW(L"C:\\watch", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(files, INVALID_HANDLE_VALUE);
    HANDLE filesEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The second handle has its own event, OVERLAPPED and buffer, since both requests are pending
    // together.
    OVERLAPPED filesOverlapped{};
    filesOverlapped.hEvent = filesEvent;
    alignas(DWORD) uint8_t other[1024];
    ASSERT_TRUE(::ReadDirectoryChangesW(files, other, sizeof(other), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME, nullptr,
                                        &filesOverlapped, nullptr));
    EXPECT_EQ(InotifyInstances(), 1u);

    Create("watch/file.txt");
    fs::create_directory(Drive("watch/folder"));
    EXPECT_EQ(Collect(1, false, FILE_NOTIFY_CHANGE_DIR_NAME), (std::vector<Notice>{{FILE_ACTION_ADDED, "folder"}}));
    ASSERT_EQ(::WaitForSingleObject(filesEvent, kPatience), WAIT_OBJECT_0);
    // Exactly one record, 28 bytes: the folder created as well must not reach the handle that
    // asked for file names.
    ASSERT_EQ(filesOverlapped.InternalHigh, 12u + 2 * 8);
    const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(other);
    EXPECT_EQ(record->Action, DWORD{FILE_ACTION_ADDED});
    EXPECT_EQ(std::u16string(record->FileName, record->FileName + 8), u"file.txt");
    EXPECT_EQ(record->NextEntryOffset, 0u);

    // Closing one handle keeps the other's watch on the same folder.
    ::CloseHandle(files);
    ::CloseHandle(filesEvent);
    // Needs a new request, as the earlier one was used up by "folder".
    Start(false, FILE_NOTIFY_CHANGE_DIR_NAME);
    fs::create_directory(Drive("watch/later"));
    EXPECT_EQ(Collect(1, false, FILE_NOTIFY_CHANGE_DIR_NAME), (std::vector<Notice>{{FILE_ACTION_ADDED, "later"}}));
}

}  // namespace
