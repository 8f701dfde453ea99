/*
 * Checks that a fixed pool rounds its chunk size up, hands out 32-byte-aligned chunks from the top
 * of one contiguous block downwards, and reuses the last freed chunk first. It also checks the log
 * lines for creation, for a failed creation and for chunks still out at destruction.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/containers/BuffersAllocator.h"
#include "base/logging/UniLogger.h"
#include "support/LogCapture.h"

TEST(BuffersAllocator, ChunksAreRoundedAndReusedLastFreedFirst) {
    UniLogger* log = UniLogger::getLogger("test.BuffersAllocator");
    auto* cap = new CaptureAppender();
    log->addAppender(cap);
    log->setLevel(UniLogger::DEBUG);
    {
        BuffersAllocator pool(4, 100, log);
        // 100 rounds up to 128, so four chunks make the 512-byte block named in the log line.
        EXPECT_EQ(pool.getChunkSize(), 128);
        EXPECT_TRUE(cap->contains("Creating BuffersAllocator for 4 chunks of 128 bytes each. Total bytes = 512."));
        auto* first = static_cast<uint8_t*>(pool.alloc());
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 32, 0u);
        std::vector<uint8_t*> rest;
        for (int i = 0; i < 3; ++i) rest.push_back(static_cast<uint8_t*>(pool.alloc()));
        // Highest chunk first, then downwards.
        EXPECT_EQ(rest[0], first - 128);
        EXPECT_EQ(rest[2], first - 384);
        EXPECT_EQ(pool.alloc(), nullptr);
        // rest[2] is the lowest of the four chunks, so 512 bytes starting there span the whole
        // block.
        std::memset(rest[2], 0xAB, 512);  // the whole block is ours
        pool.free(rest[1]);
        EXPECT_EQ(pool.alloc(), rest[1]);
        pool.free(rest[1]);
        pool.free(rest[0]);
        pool.free(rest[2]);
        // first stays out.
    }
    EXPECT_TRUE(cap->contains("Destroying BuffersAllocator with 1/4 chunks still allocated."));
    {
        BuffersAllocator bad(0, 64, log);
        EXPECT_EQ(bad.alloc(), nullptr);
    }
    EXPECT_TRUE(cap->contains("BuffersAllocator creation failed: expect a crash"));
    log->removeAllAppenders();
    cap->release();
}
