/*
 * Checks the process-wide random source returned by UniRand::getInstance. Empty or reversed ranges
 * must yield zero, and integer, double and byte draws must stay inside inclusive bounds. setSeed
 * must make next32 repeat, while nextBytes and secure32 must not repeat after a reseed. One
 * instance must also be usable from several threads at once. Every test gets the same instance, so
 * a seed set in one test carries into the tests after it.
 */
#include "base/system/UniRand.h"

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A zero-width range such as (5,5) and a reversed one such as (6,1) both count as empty.
TEST(UniRand, EmptyRangesGiveZero) {
    UniRand* r = UniRand::getInstance();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r, UniRand::getInstance());
    EXPECT_EQ(r->nextInt(5, 5), 0);
    EXPECT_EQ(r->nextInt(6, 1), 0);
    EXPECT_EQ(r->nextDouble(2.0, 1.0), 0.0);
    EXPECT_EQ(r->nextDouble(1.0, 1.0), 0.0);
}

TEST(UniRand, RangesAreInclusiveAndCovered) {
    UniRand* r = UniRand::getInstance();
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        const int v = r->nextInt(1, 6);
        ASSERT_GE(v, 1);
        ASSERT_LE(v, 6);
        seen.insert(v);
    }
    // 2000 draws over six values miss a given value with chance about (5/6)^2000, so all six must
    // appear.
    EXPECT_EQ(seen.size(), 6u);

    for (int i = 0; i < 1000; ++i) {
        const int v = r->nextInt(-3, -1);
        ASSERT_GE(v, -3);
        ASSERT_LE(v, -1);
        const double d = r->nextDouble(1.5, 2.5);
        ASSERT_GE(d, 1.5);
        ASSERT_LE(d, 2.5);
        const int b = r->nextByte();
        ASSERT_GE(b, 0);
        ASSERT_LE(b, 255);
    }
    // The full int range must not overflow.
    r->nextInt(INT32_MIN, INT32_MAX);
}

TEST(UniRand, SeedGivesARepeatableSequence) {
    UniRand* r = UniRand::getInstance();
    ASSERT_TRUE(r->setSeed(12345));
    EXPECT_EQ(r->getSeed(), 12345u);
    std::vector<uint32_t> first;
    for (int i = 0; i < 8; ++i) first.push_back(r->next32());
    r->setSeed(12345);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r->next32(), first[i]);
    EXPECT_NE(first[0], first[1]);
}

TEST(UniRand, ByteBlocksNeverRepeat) {
    UniRand* r = UniRand::getInstance();
    unsigned char a[256], b[256];
    ASSERT_TRUE(r->nextBytes(a, sizeof a));
    ASSERT_TRUE(r->nextBytes(b, sizeof b));
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);

    // Reseeding the plain generator does not make secret bytes repeat.
    r->setSeed(7);
    ASSERT_TRUE(r->nextBytes(a, 32));
    r->setSeed(7);
    ASSERT_TRUE(r->nextBytes(b, 32));
    EXPECT_NE(std::memcmp(a, b, 32), 0);

    std::set<uint32_t> ids;
    for (int i = 0; i < 1000; ++i) ids.insert(UniRand::secure32());
    // Among 1000 draws of 32 bits, about 1000*999/2/2^32 (near 0.0001) collisions are expected, so
    // the bound tolerates a few.
    EXPECT_GT(ids.size(), 995u);

    EXPECT_TRUE(UniRand::secureBytes(nullptr, 0));
    EXPECT_TRUE(r->nextBytes(a, 0));
    // A zero length succeeds, even with a null buffer for secureBytes, but a negative length is
    // refused.
    EXPECT_FALSE(r->nextBytes(a, -1));

    unsigned char big[100000];
    std::memset(big, 0, sizeof big);
    ASSERT_TRUE(UniRand::secureBytes(big, sizeof big));
    int zeros = 0;
    for (unsigned char c : big) zeros += c == 0;
    // Each byte is zero with chance 1/256, so 100000 bytes sit far below this bound.
    EXPECT_LT(zeros, 1000);  // ~390 expected
}

TEST(UniRand, SharedAcrossThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            UniRand* r = UniRand::getInstance();
            unsigned char buf[16];
            for (int i = 0; i < 2000; ++i) {
                const int v = r->nextInt(0, 9);
                EXPECT_TRUE(v >= 0 && v <= 9);
                r->nextBytes(buf, sizeof buf);
            }
        });
    }
    // Passes only if concurrent calls neither crash nor return a value outside 0..9.
    for (auto& t : threads) t.join();
}

}  // namespace
