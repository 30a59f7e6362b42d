#include "foundation/recursive_lock.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace {

// Never constructed: static storage starts as all zeros.
Common::RecursiveLock g_staticLock;

// Waits (without a time limit) until `count` acquisitions are made or asked for.
void WaitForRequests(Common::RecursiveLock& lock, LONG count)
{
    while (std::atomic_ref<LONG>(lock.lockCount).load() < count)
        std::this_thread::yield();
}

// Several threads each add to a plain counter under the lock, nesting the
// lock to exercise recursion under contention.
void Stress(Common::RecursiveLock& lock, int threads, int rounds)
{
    long counter = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                Common::RecursiveLockGuard outer(lock);
                const long seen = counter;
                if (i % 3 == 0) {
                    Common::RecursiveLockGuard inner(lock);
                    std::this_thread::yield();  // invite a competitor into the gap
                }
                counter = seen + 1;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(counter, static_cast<long>(threads) * rounds);
    EXPECT_EQ(lock.lockCount, 0);
    EXPECT_EQ(lock.owner, 0u);
}

TEST(RecursiveLock, ExcludesUnderContention)
{
    Common::RecursiveLock lock{};
    Stress(lock, 8, 20000);
}

TEST(RecursiveLock, SecondThreadWaitsUntilFullyUnlocked)
{
    Common::RecursiveLock lock{};
    lock.Lock();
    lock.Lock();
    lock.Lock();
    EXPECT_EQ(lock.recursion, 3);

    std::atomic<int> unlocksBeforeEntry{-1};
    std::atomic<int> unlocks{0};
    std::atomic<bool> entered{false};
    std::thread other([&] {
        lock.Lock();
        unlocksBeforeEntry = unlocks.load();
        entered = true;
        EXPECT_EQ(lock.owner, GetCurrentThreadId());
        EXPECT_EQ(lock.recursion, 1);
        lock.Unlock();
    });
    WaitForRequests(lock, 4);
    for (int i = 1; i <= 3; ++i) {
        if (i < 3) {
            // Give the other thread every chance to slip in too early.
            for (int spin = 0; spin < 100; ++spin)
                std::this_thread::yield();
            EXPECT_FALSE(entered.load()) << "entered after " << i - 1 << " of 3 unlocks";
        }
        unlocks = i;
        lock.Unlock();
    }
    other.join();
    EXPECT_EQ(unlocksBeforeEntry.load(), 3);
    EXPECT_EQ(lock.lockCount, 0);
}

TEST(RecursiveLock, UncontendedUseCreatesNoEvent)
{
    Common::RecursiveLock lock{};
    for (int i = 0; i < 3; ++i) {
        Common::RecursiveLockGuard outer(lock);
        Common::RecursiveLockGuard inner(lock);
    }
    EXPECT_EQ(lock.event, nullptr);
    EXPECT_EQ(lock.lockCount, 0);
}

TEST(RecursiveLock, ZeroedMemoryIsAnUnlockedLock)
{
    alignas(Common::RecursiveLock) unsigned char storage[sizeof(Common::RecursiveLock)];
    std::memset(storage, 0, sizeof storage);
    auto* lock = std::launder(reinterpret_cast<Common::RecursiveLock*>(storage));
    Stress(*lock, 4, 5000);

    Stress(g_staticLock, 4, 5000);
}

TEST(RecursiveLock, DestroyedLockStillExcludesAndLeavesNoEvent)
{
    alignas(Common::RecursiveLock) unsigned char storage[sizeof(Common::RecursiveLock)];
    auto* lock = new (storage) Common::RecursiveLock{};
    // Contention creates the event; the destructor must close it.
    Stress(*lock, 4, 2000);
    lock->~RecursiveLock();
    EXPECT_TRUE(lock->destroyed);
    EXPECT_EQ(lock->event, nullptr);

    Stress(*lock, 6, 10000);
    EXPECT_EQ(lock->event, nullptr) << "an event outlived the last waiter";
}

TEST(RecursiveLock, DestroyedLockHandsOverToAWaiter)
{
    Common::RecursiveLock lock{};
    lock.~RecursiveLock();
    lock.Lock();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        Common::RecursiveLockGuard guard(lock);
        entered = true;
    });
    WaitForRequests(lock, 2);
    // A recursive acquisition with a waiter present keeps the waiter's event.
    lock.Lock();
    lock.Unlock();
    EXPECT_FALSE(entered.load());
    lock.Unlock();
    other.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(lock.lockCount, 0);
    EXPECT_EQ(lock.event, nullptr);
}

}  // namespace
