/*
 * These tests pin down how a reader/writer lock treats its own thread and others: shared reads,
 * exclusive and recursive writes, a writer that also reads, and unlocks by threads that hold
 * nothing. Most of them park one thread on the lock, check through an atomic flag that it has not
 * got in, then release the lock, join the thread and check that it did. The checks for "still
 * waiting" come after a pause, so they can catch a lock that lets a thread through but cannot
 * prove that it blocks for good.
 */
#include "foundation/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "thread_test_util.h"

namespace {

using testutil::AssertionCapture;
using testutil::LetOthersRun;
using testutil::SpinUntil;

}  // namespace

TEST(RWMutex, OneThreadMixesReadAndWriteWithoutBlocking)
{
    AssertionCapture capture;
    Common::RWMutex lock;
    lock.LockRead();
    lock.LockWrite();  // upgrade: only our own read lock stands in the way
    lock.LockWrite();  // recursive
    lock.LockRead();   // the writer may read too
    lock.UnlockRead();
    lock.UnlockWrite();
    lock.UnlockWrite();
    lock.UnlockRead();
    EXPECT_TRUE(capture.Taken().empty());
}

TEST(RWMutex, ReadersShareTheLock)
{
    Common::RWMutex lock;
    lock.LockRead();
    std::atomic<bool> reading{false};
    std::thread other([&] {
        lock.LockRead();
        reading = true;
        lock.UnlockRead();
    });
    other.join();  // finished while we still hold our read lock
    EXPECT_TRUE(reading.load());
    lock.UnlockRead();
}

TEST(RWMutex, WriterWaitsForAnotherThreadsReadLock)
{
    Common::RWMutex lock;
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread reader([&] {
        lock.LockRead();
        holding = true;
        SpinUntil(release);
        lock.UnlockRead();
    });
    // The writer must not start before the read lock is held; otherwise it could get in first and
    // set the flag that is expected to be false.
    SpinUntil(holding);
    std::atomic<bool> writing{false};
    std::thread writer([&] {
        lock.LockWrite();
        writing = true;
        lock.UnlockWrite();
    });
    LetOthersRun();
    EXPECT_FALSE(writing.load());
    release = true;
    reader.join();
    writer.join();
    EXPECT_TRUE(writing.load());
}

TEST(RWMutex, ReadersWaitForTheWriter)
{
    Common::RWMutex lock;
    lock.LockWrite();
    // Taken twice so that the first unlock leaves one level held; a lock that forgot its depth
    // would let the readers in at that point.
    lock.LockWrite();
    std::atomic<int> readers{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            lock.LockRead();
            ++readers;
            lock.UnlockRead();
        });
    LetOthersRun();
    lock.UnlockWrite();
    LetOthersRun();
    EXPECT_EQ(readers.load(), 0);  // still held once
    lock.UnlockWrite();
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(readers.load(), 3);
}

TEST(RWMutex, WritersExcludeEveryoneUnderContention)
{
    Common::RWMutex lock;
    std::atomic<int> activeReaders{0};
    std::atomic<int> activeWriters{0};
    std::atomic<int> violations{0};
    // Deliberately not atomic: the lock under test is its only protection, so lost updates show up
    // in the final sum.
    long value = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Out of 2000 rounds each thread writes in exactly 500, whatever its t; t only
                // shifts which rounds, so threads write at different times. Six threads give 6 *
                // 500 = 3000 increments.
                if ((i + t) % 4 == 0) {
                    lock.LockWrite();
                    // fetch_add returns the count before the addition, so anything but 0 means
                    // another writer was already inside.
                    if (activeWriters.fetch_add(1) != 0 || activeReaders.load() != 0)
                        ++violations;
                    if (i % 8 == 0) {
                        lock.LockRead();  // a writer reading its own data
                        lock.UnlockRead();
                    }
                    ++value;
                    // Counted down before the unlock, since the next holder could otherwise see a
                    // stale writer and report a false violation.
                    activeWriters.fetch_sub(1);
                    lock.UnlockWrite();
                } else {
                    lock.LockRead();
                    activeReaders.fetch_add(1);
                    if (activeWriters.load() != 0)
                        ++violations;
                    const long seen = value;
                    // Yielding between the two reads of value gives a writer the chance to slip in
                    // if the read lock does not keep it out.
                    std::this_thread::yield();
                    if (seen != value)
                        ++violations;
                    activeReaders.fetch_sub(1);
                    lock.UnlockRead();
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(value, 6 * 500);
}

TEST(RWMutex, UnlocksByAThreadThatHoldsNothingAreReportedAndChangeNothing)
{
    AssertionCapture capture;
    Common::RWMutex lock;
    lock.LockWrite();
    lock.LockRead();
    std::thread intruder([&] {
        lock.UnlockWrite();
        lock.UnlockRead();
    });
    intruder.join();
    // The texts must match the lock's asserted expressions character for character. The intruder's
    // two calls produce three reports between them.
    EXPECT_EQ(capture.Count("WrOwnerId == 0 || WrOwnerId == Common::GetCurrentThreadId()"), 1);
    EXPECT_EQ(capture.Count("WrOwnerId == 0 || WrOwnerId == id"), 1);
    EXPECT_EQ(capture.Count("!\"read lock not held by the calling thread\""), 1);
    // Still written by us: another reader waits.
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        lock.LockRead();
        reading = true;
        lock.UnlockRead();
    });
    LetOthersRun();
    EXPECT_FALSE(reading.load());
    lock.UnlockRead();
    lock.UnlockWrite();
    reader.join();
    EXPECT_TRUE(reading.load());
    EXPECT_EQ(capture.Taken().size(), 3u);
}

TEST(RWMutexGuards, HoldTheirLockForTheirScopeOnly)
{
    AssertionCapture capture;
    Common::RWMutex lock;
    std::atomic<bool> reading{false};
    std::atomic<bool> writing{false};
    // Declared outside the guards' scopes: joining inside would wait for a thread that waits for
    // the guard itself.
    std::thread reader;
    std::thread writer;
    {
        const Common::WriteLockGuard write(lock);
        // Guards are destroyed in reverse order, so this read lock goes before the write lock it
        // sits on.
        const Common::ReadLockGuard readOwn(lock);  // the writer reads its own data
        reader = std::thread([&] {
            const Common::ReadLockGuard read(lock);
            reading = true;
        });
        LetOthersRun();
        EXPECT_FALSE(reading.load());
    }
    reader.join();
    EXPECT_TRUE(reading.load());
    {
        const Common::ReadLockGuard read(lock);
        writer = std::thread([&] {
            const Common::WriteLockGuard write(lock);
            writing = true;
        });
        LetOthersRun();
        EXPECT_FALSE(writing.load());
    }
    writer.join();
    EXPECT_TRUE(writing.load());
    EXPECT_TRUE(capture.Taken().empty());
}
