/*
 * Checks the intrusive reference counting of ReferencedObject, the UniRef holder built on it,
 * Runnable's stop flag and FixedRing's caller-driven storage. Tracked writes to a test-owned log
 * so each test can see that onFinalRelease runs once, before the destructor, when the count
 * reaches zero. Reference counts are read after each step to trace how copies, moves and releases
 * change them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/containers/FixedRing.h"
#include "base/core/ReferencedObject.h"
#include "base/threads/Runnable.h"
#include "base/core/UniRef.h"

namespace {

// Records the order of the final release steps into a log owned by the test.
class Tracked : public ReferencedObject {
public:
    explicit Tracked(std::vector<std::string>* log) : m_log(log) {}
    ~Tracked() override { m_log->push_back("destroyed"); }

protected:
    void onFinalRelease() override { m_log->push_back("final"); }

private:
    std::vector<std::string>* m_log;
};

class Derived : public Tracked {
public:
    using Tracked::Tracked;
    int value = 7;
};

TEST(ReferencedObjectTest, CountsAndFinalReleaseOrder)
{
    std::vector<std::string> log;
    auto* o = new Tracked(&log);
    EXPECT_EQ(o->getRefCount(), 1);
    EXPECT_EQ(o->addRef(), 2);
    EXPECT_EQ(o->release(), 1);
    EXPECT_TRUE(log.empty());
    // The last release returns 0, calls onFinalRelease, then destroys the object; the earlier one
    // returning 1 logs nothing.
    EXPECT_EQ(o->release(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"final", "destroyed"}));
}

TEST(ReferencedObjectTest, ConcurrentAddRefReleaseDeletesExactlyOnce)
{
    std::vector<std::string> log;
    auto* o = new Tracked(&log);
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        o->addRef();  // each thread owns one reference and gives it up at the end
        threads.emplace_back([o] {
            for (int i = 0; i < kRounds; ++i) {
                o->addRef();
                o->release();
            }
            // Each thread's loop is balanced and it then drops the reference taken for it, leaving
            // only the creator's, so the count ends at 1 with no deletion.
            o->release();
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(o->getRefCount(), 1);
    EXPECT_EQ(o->release(), 0);
    EXPECT_EQ(log.size(), 2u);
}

TEST(ReferencedObjectTest, CopyIsANewObjectWithOneReference)
{
    std::vector<std::string> log;
    Tracked a(&log);
    a.addRef();
    // Copying yields a new object starting at one reference, while the source's count stays at 2.
    Tracked b(a);
    EXPECT_EQ(a.getRefCount(), 2);
    EXPECT_EQ(b.getRefCount(), 1);
}

// A class that keeps itself alive while a second owner holds it, the way a
// pooled object overrides release.
class Pooled : public ReferencedObject {
public:
    explicit Pooled(int* returned) : m_returned(returned) {}
    int release() override
    {
        // decRef returns the count after decrementing; at 1 only the pool's reference is left, at
        // 0 the object deletes itself.
        const int n = decRef();
        if (n == 1)
            ++*m_returned;  // only the pool's reference is left
        if (n == 0)
            delete this;
        return n;
    }

private:
    int* m_returned;
};

TEST(ReferencedObjectTest, OverriddenReleaseIsUsedThroughRef)
{
    int returned = 0;
    auto* p = new Pooled(&returned);  // the pool's reference
    {
        // retain adds a reference; when r goes out of scope it calls the overridden release, which
        // counts a return because 1 remains.
        auto r = UniRef<Pooled>::retain(p);
        EXPECT_EQ(p->getRefCount(), 2);
    }
    EXPECT_EQ(returned, 1);
    EXPECT_EQ(p->release(), 0);
}

TEST(UniRefTest, OwnershipTransfers)
{
    std::vector<std::string> log;
    {
        UniRef<Tracked> a(new Tracked(&log));  // adopts the creator's reference
        EXPECT_EQ(a->getRefCount(), 1);

        UniRef<Tracked> b = a;
        EXPECT_EQ(a->getRefCount(), 2);
        EXPECT_TRUE(a == b);

        UniRef<Tracked> c = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_TRUE(b == nullptr);
        EXPECT_EQ(a->getRefCount(), 2);

        // detach hands the reference to the caller without releasing it, so the count stays at 2
        // until raw->release().
        Tracked* raw = c.detach();
        EXPECT_FALSE(c);
        EXPECT_EQ(raw->getRefCount(), 2);
        raw->release();

        auto d = uniRetain(a.get());
        EXPECT_EQ(a->getRefCount(), 2);
        d.reset();
        EXPECT_EQ(a->getRefCount(), 1);

        // Self-assignment must not release before retaining, or the only reference would be
        // dropped and the object destroyed.
        a = *&a;  // self-assignment keeps the reference
        EXPECT_EQ(a->getRefCount(), 1);
        EXPECT_TRUE(log.empty());
    }
    EXPECT_EQ(log, (std::vector<std::string>{"final", "destroyed"}));
}

TEST(UniRefTest, ConvertsToBaseAndReassignReleasesOld)
{
    std::vector<std::string> log;
    UniRef<Derived> d(new Derived(&log));
    UniRef<ReferencedObject> base = d;
    EXPECT_EQ(d->getRefCount(), 2);
    UniRef<ReferencedObject> moved = std::move(d);
    EXPECT_EQ(moved->getRefCount(), 2);
    base = nullptr;
    EXPECT_EQ(moved->getRefCount(), 1);

    // Resetting to a new object releases the old Derived, whose last reference this was; assigning
    // an empty UniRef then ends the second object, making four log entries.
    moved.reset(new Tracked(&log));  // the first object goes away
    EXPECT_EQ(log, (std::vector<std::string>{"final", "destroyed"}));
    moved = UniRef<ReferencedObject>();
    EXPECT_EQ(log.size(), 4u);
}

class Loop : public Runnable {
public:
    void run() override
    {
        while (!isStopRequested()) {
            ++turns;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::atomic<int> turns{0};
};

TEST(RunnableTest, RunLoopEndsOnStopRequest)
{
    Loop loop;
    EXPECT_FALSE(loop.isStopRequested());
    std::thread t([&] { loop.run(); });
    while (loop.turns.load() < 3)
        std::this_thread::yield();
    // run polls the flag, so setting it ends the loop; the flag can be cleared again afterwards.
    loop.setStopRequested(true);
    t.join();
    EXPECT_TRUE(loop.isStopRequested());
    loop.setStopRequested(false);
    EXPECT_FALSE(loop.isStopRequested());
}

TEST(FixedRingTest, StorageIsZeroedAndOwnedByTheCaller)
{
    FixedRing ring(20);
    ASSERT_EQ(ring.capacity(), 20);
    ASSERT_NE(ring.entries(), nullptr);
    EXPECT_EQ(ring.total(), 0);
    EXPECT_EQ(ring.head(), 0);
    EXPECT_EQ(ring.tail(), 0);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ring[i], 0);

    // The owner drives the cursors and the accumulator itself.
    for (int i = 0; i < 25; ++i) {
        const int slot = ring.head();
        // Each write subtracts the value it overwrites, so total holds the sum of the slots: after
        // 25 writes into 20 slots they hold 5..24, total 290, and head is 25 % 20 = 5.
        ring.total() += i - ring[slot];
        ring[slot] = i;
        ring.head() = (slot + 1) % ring.capacity();
    }
    EXPECT_EQ(ring.head(), 5);
    EXPECT_EQ(ring.total(), 5 + 6 + 7 + 8 + 9 + 10 + 11 + 12 + 13 + 14 + 15 + 16 + 17 + 18 + 19 + 20 + 21 + 22 + 23 + 24);

    // A negative capacity gives an empty ring.
    FixedRing none(-3);
    EXPECT_EQ(none.capacity(), 0);
}

}  // namespace
