/*
 * Exercises the recursive UniMutex, the UniLockableImpl wrapper and the UniRWLock reader/writer
 * lock from several threads. Ownership is probed from a second thread through std::async, because
 * a recursive lock held by the testing thread would let that same thread take it again. Blocking
 * is shown by starting a contender, sleeping kBlocked and checking an atomic flag it sets only
 * once inside, then releasing the holder and joining. The counting tests run four threads of 20000
 * guarded increments each and expect exactly 80000.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/threads/UniLockable.h"
#include "base/threads/UniMutex.h"
#include "base/threads/UniRWLock.h"

using namespace std::chrono_literals;

namespace {

// Long enough to show that a thread is blocked, short enough for CI.
constexpr auto kBlocked = 100ms;

bool tryLockElsewhere(UniMutex& m)
{
    // Runs on a fresh async thread and .get() waits for it, so a recursive lock held by the test
    // thread still shows as taken; a successful probe unlocks at once to leave the state
    // unchanged.
    return std::async(std::launch::async, [&] {
               bool got = m.try_lock();
               if (got)
                   m.unlock();
               return got;
           })
        .get();
}

// Runs f on another thread; false when it has not finished within the limit.
template <class F>
bool finishesWithin(F f, std::chrono::milliseconds limit = 5000ms)
{
    auto fut = std::async(std::launch::async, f);
    return fut.wait_for(limit) == std::future_status::ready;
}

TEST(UniMutexTest, IsRecursiveAndExcludesOthers)
{
    UniMutex m;
    m.lock();
    // Two locks on one thread need two unlocks before another thread gets in.
    m.lock();
    EXPECT_FALSE(tryLockElsewhere(m));
    m.unlock();
    EXPECT_FALSE(tryLockElsewhere(m));  // still held once
    m.unlock();
    EXPECT_TRUE(tryLockElsewhere(m));

    {
        std::lock_guard<UniMutex> g(m);  // standard guards work too
        EXPECT_FALSE(tryLockElsewhere(m));
    }
    EXPECT_TRUE(tryLockElsewhere(m));
}

TEST(UniMutexTest, GuardLocksUnlocksEarlyAndAcceptsNull)
{
    UniMutex m;
    {
        UniMutexLock g(m);
        EXPECT_FALSE(tryLockElsewhere(m));
        // Unlocking through the guard frees the lock before scope exit; the check after the block
        // shows that destroying the released guard leaves it free.
        g.unlock();
        EXPECT_TRUE(tryLockElsewhere(m));
    }
    EXPECT_TRUE(tryLockElsewhere(m));
    UniMutex* none = nullptr;
    // The guard deduces UniMutex from the pointer and accepts null without locking anything.
    UniLockGuard g(none);  // no mutex, nothing to do
}

TEST(UniMutexTest, SerialisesIncrements)
{
    UniMutex m;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                UniMutexLock g(m);
                // The nested guard would self-deadlock on a non-recursive mutex; four threads of
                // 20000 guarded increments reach 80000 only if none is lost.
                UniMutexLock again(m);
                ++counter;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
}

TEST(UniLockableImplTest, ResultSenses)
{
    UniLockableImpl l(true);
    EXPECT_TRUE(l.isSynchronized());
    // lock returns true when it took the mutex, while unlock returns false on success and true
    // when it fails.
    EXPECT_TRUE(l.lock());
    EXPECT_TRUE(l.lock());         // recursive
    EXPECT_FALSE(l.unlock());      // false means the unlock succeeded
    EXPECT_FALSE(l.unlock());
#if !defined(__SANITIZE_THREAD__)  // misuse on purpose, which TSan reports
    EXPECT_TRUE(l.unlock());       // not held any more: the unlock fails

    // Unlocking from a thread that does not hold it fails too.
    ASSERT_TRUE(l.lock());
    // The async thread does not own the mutex, so its unlock fails and the owner can still release
    // it afterwards.
    EXPECT_TRUE(std::async(std::launch::async, [&] { return l.unlock(); }).get());
    EXPECT_FALSE(l.unlock());
#endif

    UniLockableImpl plain(false);
    EXPECT_FALSE(plain.isSynchronized());
    EXPECT_FALSE(plain.lock());  // no mutex to take
    EXPECT_TRUE(plain.unlock());
}

TEST(UniLockableImplTest, GuardExcludesOtherThreads)
{
    UniLockableImpl l(true);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                UniLockGuard<UniLockable> g(l);
                ++counter;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
}

TEST(UniLockableImplTest, DestructorWaitsForTheHolder)
{
    auto* l = new UniLockableImpl(true);
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    std::thread holder([&] {
        l->lock();
        held = true;
        std::this_thread::sleep_for(kBlocked);
        released = true;
        // released is set before unlocking, so it is true after delete only if delete waited for
        // this unlock. The qualified call skips dynamic dispatch.
        l->UniLockableImpl::unlock();
    });
    // Waiting for held ensures the lock is owned before delete starts.
    while (!held)
        std::this_thread::yield();
    delete l;
    EXPECT_TRUE(released.load());
    holder.join();
}

TEST(UniRWLockTest, ReadersShareAndAWriterWaitsBehindBoth)
{
    UniRWLock rw;
    std::promise<void> r1Release, r2Release;
    std::atomic<int> readersIn{0};
    auto reader = [&](std::future<void> release) {
        rw.readLock();
        ++readersIn;
        release.wait();
        rw.readUnlock();
    };
    std::thread r1(reader, r1Release.get_future());
    std::thread r2(reader, r2Release.get_future());
    // Both readers are counted inside together, so read locks are shared.
    while (readersIn.load() < 2)
        std::this_thread::yield();  // both inside at once

    std::atomic<bool> writerIn{false};
    std::thread w([&] {
        rw.writeLock();
        writerIn = true;
        rw.writeUnlock();
    });
    std::this_thread::sleep_for(kBlocked);
    // The writer stays out while two readers hold the lock, and again while one is left.
    EXPECT_FALSE(writerIn.load());
    r1Release.set_value();
    r1.join();
    std::this_thread::sleep_for(kBlocked);
    EXPECT_FALSE(writerIn.load());
    r2Release.set_value();
    r2.join();
    w.join();
    EXPECT_TRUE(writerIn.load());
    EXPECT_EQ(rw.getReaderCount(), 0);
    EXPECT_EQ(rw.getWriterCount(), 0);
}

TEST(UniRWLockTest, ReaderWaitsForWriterWhichMayReadInside)
{
    UniRWLock rw;
    std::promise<void> nestedDone, release;
    std::thread w([&, go = release.get_future()] {
        rw.writeLock();
        // Nested read and write locks in the writer's own section do not block.
        rw.readLock();
        rw.writeLock();
        rw.readLock();
        rw.readUnlock();
        rw.writeUnlock();
        rw.readUnlock();
        nestedDone.set_value();
        go.wait();
        rw.writeUnlock();
    });
    // A bounded wait turns a self-deadlock in the nesting into a failure, not a hang.
    ASSERT_EQ(nestedDone.get_future().wait_for(5s), std::future_status::ready);

    std::atomic<bool> readerIn{false};
    std::thread r([&] {
        rw.readLock();
        readerIn = true;
        rw.readUnlock();
    });
    std::this_thread::sleep_for(kBlocked);
    EXPECT_FALSE(readerIn.load());
    release.set_value();
    w.join();
    r.join();
    EXPECT_TRUE(readerIn.load());

    // Free again for a writer on another thread.
    EXPECT_TRUE(finishesWithin([&] {
        rw.writeLock();
        rw.writeUnlock();
    }));
}

TEST(UniRWLockTest, MixedLoadKeepsWritersAlone)
{
    UniRWLock rw;
    std::atomic<int> readers{0};
    std::atomic<int> writers{0};
    std::atomic<bool> bad{false};
    long a = 0, b = 0;
    auto check = [&](bool writing) {
        // A writer must be the only writer with no readers; a reader only needs no writer.
        if (writers.load() > (writing ? 1 : 0) || (writing && readers.load() > 0))
            bad = true;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                UniReadLockGuard g(rw);
                ++readers;
                check(false);
                // Writers increment a and b under one write lock, so a reader seeing them differ
                // ran during a write.
                if (a != b)
                    bad = true;
                --readers;
            }
        });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                UniWriteLockGuard g(rw);
                ++writers;
                check(true);
                ++a;
                ++b;
                --writers;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(bad.load());
    EXPECT_EQ(a, 10000);
}

TEST(UniLockableImplRWTest, EnabledForwardsToTheLock)
{
    UniLockableImplRW l(true);
    EXPECT_TRUE(l.isEnabled());
    EXPECT_TRUE(l.readLock());
    std::atomic<bool> writerIn{false};
    std::thread w([&] {
        EXPECT_TRUE(l.writeLock());
        writerIn = true;
        EXPECT_TRUE(l.writeUnlock());
    });
    std::this_thread::sleep_for(kBlocked);
    EXPECT_FALSE(writerIn.load());
    EXPECT_TRUE(l.readUnlock());
    w.join();
    EXPECT_TRUE(writerIn.load());
}

TEST(UniLockableImplRWTest, DisabledAnswersTrueAndLocksNothing)
{
    UniLockableImplRW l(false);
    EXPECT_FALSE(l.isEnabled());
    // Disabled, every call returns true without locking, so another thread's write lock completes
    // while this thread "holds" both.
    EXPECT_TRUE(l.writeLock());
    EXPECT_TRUE(l.readLock());
    // Another thread gets the write lock while this one "holds" both.
    EXPECT_TRUE(finishesWithin([&] {
        EXPECT_TRUE(l.writeLock());
        EXPECT_TRUE(l.writeUnlock());
    }));
    EXPECT_TRUE(l.readUnlock());
    EXPECT_TRUE(l.writeUnlock());
    EXPECT_TRUE(l.readUnlock());  // even unbalanced
}

}  // namespace
