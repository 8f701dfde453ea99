/*
 * Unit tests for UniVector, a growable array of untyped pointers with optional built-in locking.
 * They pin down capacity growth in steps of 32, refusal of null elements and of out-of-range
 * indexes, compaction on removal, and the behaviour of clone, lock, move and reverse. Elements are
 * addresses inside g_obj, so contents can turn them back into small indexes for readable
 * comparisons. The last test runs writers and a locked reader against one synchronized vector.
 */
#include "base/containers/UniVector.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Distinct addresses to store; the vector never dereferences them.
int g_obj[100];
// Maps an id to a distinct address; ids must stay below 100.
void* P(int i) { return &g_obj[i]; }

// An ASSERT failing here returns only from this helper; the calling test keeps running.
void fill(UniVector& v, std::initializer_list<int> ids)
{
    for (int id : ids)
        ASSERT_TRUE(v.addElement(P(id)));
}

std::vector<int> contents(const UniVector& v)
{
    std::vector<int> out;
    for (int i = 0; i < v.size(); ++i)
        out.push_back(static_cast<int>(static_cast<int*>(v.elementAt(i)) - g_obj));
    return out;
}

}  // namespace

TEST(UniVector, ConstructionCapacity)
{
    // Zero or negative requests fall back to 32; positive ones are taken as given.
    struct { int asked; int expected; } cases[] = {{0, 32}, {-5, 32}, {1, 1}, {100, 100}};
    for (auto c : cases) {
        UniVector v(false, c.asked);
        EXPECT_EQ(v.capacity(), c.expected) << c.asked;
        EXPECT_EQ(v.size(), 0);
    }
    UniVector s(true, 0);
    EXPECT_TRUE(s.isSynchronized());
    EXPECT_EQ(s.capacity(), 32);
}

TEST(UniVector, AppendGrowsByThirtyTwoAndRefusesNull)
{
    UniVector v;
    EXPECT_FALSE(v.addElement(nullptr));
    EXPECT_EQ(v.size(), 0);
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(v.addElement(P(i)));
    EXPECT_EQ(v.capacity(), 32);
    // The 33rd element grows capacity from 32 to 64, and the 65th to 96: it grows by 32 each time
    // the array is full.
    ASSERT_TRUE(v.addElement(P(32)));
    EXPECT_EQ(v.capacity(), 64);
    for (int i = 33; i < 65; ++i)
        ASSERT_TRUE(v.addElement(P(i)));
    EXPECT_EQ(v.capacity(), 96);  // never doubles
    EXPECT_EQ(v.size(), 65);
    for (int i = 0; i < 65; ++i)
        EXPECT_EQ(v.elementAt(i), P(i));
}

TEST(UniVector, InsertAt)
{
    UniVector v;
    fill(v, {1, 2});
    EXPECT_TRUE(v.insertElementAt(0, P(0)));
    EXPECT_TRUE(v.insertElementAt(3, P(3)));  // at size: append
    // Indexes 0 through size are accepted; with size 4, index 5 is refused.
    EXPECT_FALSE(v.insertElementAt(5, P(5)));  // size + 1
    EXPECT_FALSE(v.insertElementAt(-1, P(5)));
    EXPECT_FALSE(v.insertElementAt(1, nullptr));
    EXPECT_EQ(contents(v), (std::vector<int>{0, 1, 2, 3}));

    UniVector full(false, 2);
    fill(full, {1, 2});
    EXPECT_TRUE(full.insertElementAt(1, P(9)));
    // Inserting into the full capacity-2 array grows it by 32, to 34.
    EXPECT_EQ(full.capacity(), 34);
    EXPECT_EQ(contents(full), (std::vector<int>{1, 9, 2}));
}

TEST(UniVector, OutOfRangeAccessTouchesNothing)
{
    UniVector v;
    fill(v, {1, 2, 3});
    EXPECT_EQ(v.elementAt(-1), nullptr);
    EXPECT_EQ(v.elementAt(3), nullptr);
    EXPECT_EQ(v.removeElementAt(-1), nullptr);
    EXPECT_EQ(v.removeElementAt(3), nullptr);
    EXPECT_EQ(v.setElementAt(3, P(9)), nullptr);
    EXPECT_EQ(v.setElementAt(-1, P(9)), nullptr);
    EXPECT_EQ(v.elementAt(3), nullptr);
    EXPECT_EQ(v.size(), 3);
    EXPECT_EQ(v.indexOf(P(9)), -1);

    EXPECT_EQ(v.setElementAt(1, P(9)), P(2));
    EXPECT_EQ(v.setElementAt(1, nullptr), nullptr);  // would leave a hole
    EXPECT_EQ(contents(v), (std::vector<int>{1, 9, 3}));
}

TEST(UniVector, RemoveCompactsAndClearsFreedSlots)
{
    UniVector v;
    fill(v, {1, 2, 1, 3});
    // Every equal pointer is removed and the number removed is returned: P(1) appears twice,
    // giving 2.
    EXPECT_EQ(v.removeElement(P(1)), 2);
    EXPECT_EQ(contents(v), (std::vector<int>{2, 3}));
    EXPECT_EQ(v.removeElement(nullptr), 0);
    EXPECT_EQ(v.removeElement(P(7)), 0);
    // After compaction size is 2, so inserting at 2 appends.
    EXPECT_TRUE(v.insertElementAt(2, P(4)));
    EXPECT_EQ(contents(v), (std::vector<int>{2, 3, 4}));

    EXPECT_EQ(v.removeElementAt(0), P(2));
    EXPECT_EQ(contents(v), (std::vector<int>{3, 4}));
    EXPECT_EQ(v.removeLastElement(), P(4));
    EXPECT_EQ(v.removeLastElement(), P(3));
    EXPECT_EQ(v.removeLastElement(), nullptr);
    EXPECT_EQ(v.size(), 0);
}

TEST(UniVector, IndexOfFromStart)
{
    UniVector v;
    fill(v, {1, 2, 1});
    EXPECT_EQ(v.indexOf(P(1)), 0);
    EXPECT_EQ(v.indexOf(P(1), 1), 2);
    EXPECT_EQ(v.indexOf(P(1), 3), -1);
    // A negative start behaves like 0.
    EXPECT_EQ(v.indexOf(P(1), -4), 0);
    EXPECT_EQ(v.indexOf(nullptr), -1);
}

TEST(UniVector, SetCapacityAndRemoveAll)
{
    UniVector v;
    fill(v, {1, 2, 3, 4, 5});
    // Shrinking below the size drops the tail: of five elements the first two remain.
    EXPECT_TRUE(v.setCapacity(2));
    EXPECT_EQ(v.capacity(), 2);
    EXPECT_EQ(contents(v), (std::vector<int>{1, 2}));
    EXPECT_FALSE(v.setCapacity(-1));
    EXPECT_EQ(v.capacity(), 2);

    // removeAllElements(n) empties the vector and sets capacity to n; from 0, the next append
    // grows to 32.
    v.removeAllElements(0);
    EXPECT_EQ(v.size(), 0);
    EXPECT_EQ(v.capacity(), 0);
    EXPECT_EQ(v.elementAt(0), nullptr);
    EXPECT_TRUE(v.addElement(P(7)));
    EXPECT_EQ(v.capacity(), 32);
    EXPECT_EQ(contents(v), (std::vector<int>{7}));

    v.removeAllElements(10);
    EXPECT_EQ(v.capacity(), 10);
    EXPECT_EQ(v.size(), 0);
    EXPECT_TRUE(v.setCapacity(40));
    // Slots past the size read null after removeAllElements and growth.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(v.elementAt(i), nullptr);
}

TEST(UniVector, SwapMoveReverse)
{
    UniVector v;
    fill(v, {0, 1});
    EXPECT_FALSE(v.swap(0, 2));
    EXPECT_FALSE(v.swap(-1, 0));
    EXPECT_EQ(contents(v), (std::vector<int>{0, 1}));
    EXPECT_TRUE(v.swap(1, 0));
    EXPECT_EQ(contents(v), (std::vector<int>{1, 0}));

    // moveElement takes the element out at from and reinserts it at to; e.g. {0,1,2,3} with 0 to 2
    // becomes {1,2,0,3}.
    struct { int from, to; std::vector<int> expected; } moves[] = {
        {0, 2, {1, 2, 0, 3}},
        {3, 1, {0, 3, 1, 2}},
        {1, 1, {0, 1, 2, 3}},
        {0, 4, {0, 1, 2, 3}},  // out of range: no change
        {-1, 0, {0, 1, 2, 3}},
        {3, 0, {3, 0, 1, 2}},
    };
    for (const auto& m : moves) {
        UniVector w;
        fill(w, {0, 1, 2, 3});
        w.moveElement(m.from, m.to);
        EXPECT_EQ(contents(w), m.expected) << m.from << "->" << m.to;
    }

    struct { std::vector<int> in, out; } revs[] = {{{}, {}}, {{5}, {5}}, {{1, 2, 3}, {3, 2, 1}}, {{1, 2, 3, 4}, {4, 3, 2, 1}}};
    for (const auto& r : revs) {
        UniVector w;
        for (int id : r.in)
            w.addElement(P(id));
        w.reverse();
        EXPECT_EQ(contents(w), r.out);
    }
}

TEST(UniVector, CloneSharesPointers)
{
    UniVector empty;
    // A clone of an empty vector gets the default capacity 32; a clone of three elements gets
    // capacity 3.
    std::unique_ptr<UniVector> c0(empty.clone());
    EXPECT_EQ(c0->capacity(), 32);
    EXPECT_EQ(c0->size(), 0);

    UniVector v(true);
    fill(v, {3, 1, 2});
    std::unique_ptr<UniVector> c(v.clone(false));
    EXPECT_FALSE(c->isSynchronized());
    EXPECT_EQ(c->capacity(), 3);
    EXPECT_EQ(contents(*c), (std::vector<int>{3, 1, 2}));
    // Only the pointer array is copied, so changing the clone leaves the original's size at 3.
    c->removeElementAt(0);  // independent arrays
    EXPECT_EQ(v.size(), 3);
    std::unique_ptr<UniVector> cs(v.clone(true));
    EXPECT_TRUE(cs->isSynchronized());
}

TEST(UniVector, LockIsRecursiveAndNoOpWhenUnsynchronized)
{
    UniVector plain;
    // Without synchronization both lock and unlock answer false.
    EXPECT_FALSE(plain.lock());
    EXPECT_FALSE(plain.unlock());

    UniVector v(true);
    EXPECT_TRUE(v.lock());
    // addElement locks internally, and it succeeds while this thread already holds the lock.
    EXPECT_TRUE(v.addElement(P(1)));  // operations re-enter the held mutex
    EXPECT_EQ(v.setElementAt(0, P(2)), P(1));
    EXPECT_TRUE(v.unlock());
}

TEST(UniVector, SynchronizedConcurrentUse)
{
    UniVector v(true);
    constexpr int kThreads = 4, kPerThread = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread adds 2000 and removes 1000 (odd i), so four threads leave 4000 elements.
        threads.emplace_back([&v, t] {
            for (int i = 0; i < kPerThread; ++i) {
                v.addElement(P(t));
                if (i % 2)
                    v.removeElementAt(0);
            }
        });
    }
    // A reader iterating under the lock never sees a null element.
    std::atomic<bool> sawNull{false};
    std::thread reader([&] {
        for (int round = 0; round < 200; ++round) {
            // Holding the lock across size and elementAt keeps writers from changing the vector
            // mid-scan.
            v.lock();
            for (int i = 0; i < v.size(); ++i)
                if (!v.elementAt(i))
                    sawNull = true;
            v.unlock();
        }
    });
    for (auto& th : threads)
        th.join();
    reader.join();
    EXPECT_FALSE(sawNull);
    EXPECT_EQ(v.size(), kThreads * kPerThread / 2);
    // Capacity starts at 32 and grows by 32, so it stays a multiple of 32.
    EXPECT_EQ(v.capacity() % 32, 0);
}
