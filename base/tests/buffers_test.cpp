/*
 * Exercises three byte containers through their public calls: UniBuffer, a resizable block with
 * 32-byte-aligned storage; a ring FIFO in single- and multi-threaded variants; and a packet queue
 * that stores each record in a ring as a 4-byte length plus its body. The FIFO tests trace exact
 * offsets to show that a ring of capacity N holds at most N - 2 bytes, wraps writes and peeks
 * across the storage end, and answers oversized or bad requests with short or zero counts. Two
 * tests run a producer thread and a consumer against the multi-threaded FIFO and the packet queue
 * and check that byte and packet order survive.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "base/containers/FifoBuffer.h"
#include "base/containers/FifoPacketsQ.h"
#include "base/containers/UniBuffer.h"

namespace {

// Drains the whole content in one read; the expectation fails if read returns fewer bytes than
// getContentSize reported.
std::string readAll(FifoBuffer& f) {
    std::string s(static_cast<size_t>(f.getContentSize()), '\0');
    EXPECT_EQ(f.read(s.data(), static_cast<int>(s.size())), static_cast<int>(s.size()));
    return s;
}

}  // namespace

TEST(UniBuffer, SizesAlignmentAndEmptyBuffers) {
    // Zero and negative sizes both give an empty buffer with no storage, and fill on it does
    // nothing.
    for (int size : {0, -5}) {
        UniBuffer* b = new UniBuffer(size);
        EXPECT_EQ(b->getSize(), 0);
        EXPECT_EQ(b->getData(), nullptr);
        b->fill(7);  // nothing to fill, must not crash
        b->release();
    }
    UniBuffer* b = new UniBuffer("0123456789", 10);
    ASSERT_EQ(b->getSize(), 10);
    // Storage starts on a 32-byte boundary, and is checked again after growing.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b->getData()) % 32, 0u);
    EXPECT_EQ(std::memcmp(b->getData(), "0123456789", 10), 0);

    // Shrinking keeps the leading bytes; growing back to 10 still keeps those four, and bytes
    // beyond them are not checked.
    EXPECT_TRUE(b->setSize(4));
    EXPECT_EQ(b->getSize(), 4);
    EXPECT_EQ(std::memcmp(b->getData(), "0123", 4), 0);
    EXPECT_TRUE(b->setSize(10));
    EXPECT_EQ(std::memcmp(b->getData(), "0123", 4), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b->getData()) % 32, 0u);
    // A negative size is refused and leaves the size at 10; size 0 then frees the storage, so
    // getData is null.
    EXPECT_FALSE(b->setSize(-1));
    EXPECT_EQ(b->getSize(), 10);
    EXPECT_TRUE(b->setSize(0));
    EXPECT_EQ(b->getData(), nullptr);
    b->release();
}

TEST(UniBuffer, AppendFillAndCopy) {
    UniBuffer* b = new UniBuffer();
    // A zero-length append succeeds without change, while a negative length fails.
    EXPECT_TRUE(b->append("ab", 0));
    EXPECT_EQ(b->getSize(), 0);
    EXPECT_FALSE(b->append("ab", -1));
    EXPECT_TRUE(b->append("ab", 2));
    // 0x163 keeps only its low byte 0x63, which is 'c', giving "abc".
    EXPECT_TRUE(b->appendByte(0x163));  // low eight bits only
    ASSERT_EQ(b->getSize(), 3);
    EXPECT_EQ(std::memcmp(b->getData(), "abc", 3), 0);

    UniBuffer* ten = new UniBuffer("0123456789", 10);
    UniBuffer* four = new UniBuffer(4);
    four->fill('x');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(four->getData()), 4), "xxxx");
    // copyFrom copies the smaller of the two sizes without resizing: 4 of ten's 10 bytes go into
    // four, and only 4 go back into ten, whose first four already read "0123", so ten stays
    // unchanged.
    EXPECT_EQ(four->copyFrom(*ten), 4);
    EXPECT_EQ(four->getSize(), 4);
    EXPECT_EQ(std::memcmp(four->getData(), "0123", 4), 0);
    EXPECT_EQ(ten->copyFrom(*four), 4);
    EXPECT_EQ(std::memcmp(ten->getData(), "0123456789", 10), 0);
    UniBuffer* empty = new UniBuffer(0);
    // An empty buffer on either side copies nothing and returns 0.
    EXPECT_EQ(ten->copyFrom(*empty), 0);
    EXPECT_EQ(empty->copyFrom(*ten), 0);
    for (UniBuffer* x : {b, ten, four, empty}) x->release();
}

// Both implementations share the ring rules.
template <class T>
class FifoTest : public ::testing::Test {};
using FifoTypes = ::testing::Types<FifoBufferST, FifoBufferMT>;
// Every TYPED_TEST below runs once for FifoBufferST and once for FifoBufferMT.
TYPED_TEST_SUITE(FifoTest, FifoTypes);

TYPED_TEST(FifoTest, FillWrapAndRoom) {
    TypeParam f(10);
    EXPECT_EQ(f.getCapacity(), 10);
    // Room is capacity minus 2: a 10-byte ring holds at most 8, so a 20-byte write stores only
    // A..H and the next write stores nothing.
    EXPECT_EQ(f.getAvailableSize(), 8);
    const char* src = "ABCDEFGHIJKLMNOPQRST";
    EXPECT_EQ(f.write(src, 20), 8);
    EXPECT_EQ(f.getAvailableSize(), 0);
    EXPECT_EQ(f.getContentSize(), 8);
    EXPECT_EQ(f.write(src, 1), 0);
    char out[16] = {};
    EXPECT_EQ(f.read(out, 3), 3);
    EXPECT_EQ(std::string(out, 3), "ABC");
    // Three more go in across the end of the storage.
    EXPECT_EQ(f.write("xyz", 3), 3);
    // With the read position at 3, the writes land at 8, 9 and 0; content is back to 8 bytes and
    // reads out in order across the wrap.
    EXPECT_EQ(f.getContentSize(), 8);
    EXPECT_EQ(readAll(f), "DEFGHxyz");
    // An empty ring reads 0, not an error.
    EXPECT_EQ(f.read(out, 4), 0);
}

TYPED_TEST(FifoTest, WriteEndingExactlyAtStorageEnd) {
    // Capacity 8 gives room 6; after the first round trip both positions sit at 4, so "1234" fills
    // offsets 4..7 exactly and "56" has to continue at 0 for the content to read in order.
    TypeParam f(8);
    char out[8];
    EXPECT_EQ(f.write("abcd", 4), 4);
    EXPECT_EQ(f.read(out, 4), 4);  // read = write = 4
    EXPECT_EQ(f.write("1234", 4), 4);  // ends exactly at the storage end
    EXPECT_EQ(f.getContentSize(), 4);
    EXPECT_EQ(f.write("56", 2), 2);  // starts again at offset 0
    EXPECT_EQ(readAll(f), "123456");
    EXPECT_EQ(f.getAvailableSize(), 6);
}

TYPED_TEST(FifoTest, TinyCapacitiesHoldNothing) {
    for (int cap : {0, 1, 2, -3}) {
        TypeParam f(cap);
        // Any capacity below 2, including 0 and negative ones, is raised to 2, which leaves room 2
        // - 2 = 0, so no byte ever fits.
        EXPECT_EQ(f.getCapacity(), 2) << cap;
        EXPECT_EQ(f.getAvailableSize(), 0);
        EXPECT_EQ(f.write("a", 1), 0);
        EXPECT_EQ(f.getContentSize(), 0);
    }
}

TYPED_TEST(FifoTest, DiscardPeekAndBadArguments) {
    TypeParam f(16);
    EXPECT_EQ(f.write("abcde", 5), 5);
    char out[8] = {};
    // peek copies from an offset into the content without consuming it: offset 2 of "abcde" gives
    // "cd" and the content size stays 5.
    EXPECT_EQ(f.peek(out, 2, 2), 2);
    EXPECT_EQ(std::string(out, 2), "cd");
    EXPECT_EQ(f.getContentSize(), 5);
    // An offset equal to the content size or a negative one yields 0; a request running past the
    // end returns only the 2 bytes after offset 3.
    EXPECT_EQ(f.peek(out, 2, 5), 0);
    EXPECT_EQ(f.peek(out, 2, -1), 0);
    EXPECT_EQ(f.peek(out, 10, 3), 2);  // only what follows the offset
    EXPECT_EQ(f.write("x", -1), 0);
    EXPECT_EQ(f.read(out, -1), 0);
    // A null destination discards the bytes: 3 are dropped and "de" remains.
    EXPECT_EQ(f.read(nullptr, 3), 3);
    EXPECT_EQ(readAll(f), "de");
    f.write("zz", 2);
    // clear empties the ring and restores the full room of 16 - 2 = 14.
    f.clear();
    EXPECT_EQ(f.getContentSize(), 0);
    EXPECT_EQ(f.getAvailableSize(), 14);
}

TYPED_TEST(FifoTest, PeekAcrossTheWrap) {
    TypeParam f(6);
    char out[4] = {};
    f.write("abcd", 4);
    f.read(out, 3);
    f.write("efg", 3);  // content "defg", stored across the end
    // Offset 1 skips 'd' at 3, so the peek reads offsets 4 and 5 and then wraps to 0 for 'g'.
    EXPECT_EQ(f.peek(out, 3, 1), 3);
    EXPECT_EQ(std::string(out, 3), "efg");
    EXPECT_EQ(readAll(f), "defg");
}

TYPED_TEST(FifoTest, ShrinkingWithPositionsOutsideStartsOver) {
    TypeParam f(32);
    char out[32];
    f.write("0123456789012345678901234", 25);
    f.read(out, 25);  // positions at 25
    // Both positions sit at 25, past the new size of 8, so the content size drops to 0 and a
    // 6-byte write, the full room of 8 - 2, fits.
    EXPECT_TRUE(f.setCapacity(8));
    EXPECT_EQ(f.getContentSize(), 0);
    EXPECT_EQ(f.write("abcdef", 6), 6);
    EXPECT_EQ(readAll(f), "abcdef");
}

TEST(FifoBufferMT, OneProducerOneConsumerKeepOrder) {
    // With room 255, 37-byte writes and 53-byte reads, the offsets shift on every pass, so both
    // sides cross the storage end at many positions.
    FifoBufferMT f(257);
    constexpr int kTotal = 200000;
    std::thread producer([&] {
        int sent = 0;
        while (sent < kTotal) {
            uint8_t chunk[37];
            int n = 0;
            while (n < 37 && sent + n < kTotal) {
                // Each byte is its stream index times 7, truncated to 8 bits, so the consumer can
                // recompute what should arrive at any index.
                chunk[n] = static_cast<uint8_t>((sent + n) * 7);
                ++n;
            }
            int done = 0;
            while (done < n) {
                // write may accept only part of a chunk when the ring is nearly full; the loop
                // retries the rest and yields when nothing fit.
                const int w = f.write(chunk + done, n - done);
                if (w == 0) std::this_thread::yield();
                done += w;
            }
            sent += n;
        }
    });
    int got = 0;
    bool ordered = true;
    while (got < kTotal) {
        uint8_t buf[53];
        const int r = f.read(buf, sizeof buf);
        if (r == 0) std::this_thread::yield();
        // Order is checked byte by byte against the same formula at the running count, so any gap
        // or swap clears the flag.
        for (int i = 0; i < r; ++i) ordered &= buf[i] == static_cast<uint8_t>((got + i) * 7);
        got += r;
    }
    producer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(f.getContentSize(), 0);
}

TEST(FifoPacketsQ, PushNeedsLengthPlusFour) {
    std::vector<uint8_t> pkt(100, 0xAB);
    FifoPacketsQ tight(0, 105, false);  // free room 103
    EXPECT_EQ(tight.getAvailableSize(), 103);
    // A 100-byte packet needs 104 bytes with its length, one more than the 103 free, so push
    // fails; at capacity 106 it fits exactly and leaves room 0.
    EXPECT_FALSE(tight.push(pkt.data(), 100));
    FifoPacketsQ exact(0, 106, false);  // free room 104 = 100 + 4
    EXPECT_TRUE(exact.push(pkt.data(), 100));
    EXPECT_EQ(exact.getAvailableSize(), 0);
    EXPECT_EQ(exact.getPacketCount(), 1);
    // Empty and negative lengths are refused.
    EXPECT_FALSE(exact.push(pkt.data(), 0));
    EXPECT_FALSE(exact.push(pkt.data(), -1));
}

TEST(FifoPacketsQ, PopPeekDropAndTooLongHead) {
    FifoPacketsQ q(0, 1000, true);
    std::vector<uint8_t> big(100), out(200);
    for (int i = 0; i < 100; ++i) big[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(q.pop(out.data(), 200), 0);
    EXPECT_EQ(q.getNextPacketLength(), 0);
    ASSERT_TRUE(q.push(big.data(), 100));
    ASSERT_TRUE(q.push("hello", 5));
    EXPECT_EQ(q.getNextPacketLength(), 100);
    // A buffer smaller than the head packet gets -1, and the packet stays queued, as the unchanged
    // count of 2 shows.
    EXPECT_EQ(q.pop(out.data(), 50), -1);
    EXPECT_EQ(q.getPacketCount(), 2);
    // peek copies the first 10 bytes of the head without removing it.
    EXPECT_EQ(q.peek(out.data(), 10), 10);
    EXPECT_EQ(std::memcmp(out.data(), big.data(), 10), 0);
    EXPECT_EQ(q.pop(out.data(), 100), 100);
    EXPECT_EQ(std::memcmp(out.data(), big.data(), 100), 0);
    EXPECT_EQ(q.getNextPacketLength(), 5);
    // drop removes the head without copying it, and it reports true on an empty queue too.
    EXPECT_TRUE(q.drop());
    EXPECT_EQ(q.getPacketCount(), 0);
    EXPECT_EQ(q.getContentSize(), 0);
    EXPECT_TRUE(q.drop());  // empty: still true
    ASSERT_TRUE(q.push("abc", 3));
    EXPECT_EQ(q.pop(nullptr, 3), 3);  // discarded
    EXPECT_EQ(q.getContentSize(), 0);
}

TEST(FifoPacketsQ, PacketLimitAndWrappingRecords) {
    FifoPacketsQ q(2, 40, false);
    char out[32];
    EXPECT_TRUE(q.push("one", 3));
    EXPECT_TRUE(q.push("two!", 4));
    // The third push fails on the two-packet limit, not on space: 3+4 and 4+4 bytes use only 15 of
    // the room of 38.
    EXPECT_FALSE(q.push("three", 5));
    EXPECT_EQ(q.pop(out, sizeof out), 3);
    EXPECT_TRUE(q.push("three", 5));
    // Cycle enough records through the small ring that lengths and bodies
    // cross the storage end.
    std::deque<std::string> expected{"two!", "three"};
    // Each pass pops one record and pushes one of 1..11 bytes, keeping two records queued; that is
    // at most 2 × (11 + 4) = 30 bytes, within the room of 38, so every push fits.
    for (int i = 0; i < 50; ++i) {
        const int n = q.pop(out, sizeof out);
        ASSERT_EQ(std::string(out, n > 0 ? n : 0), expected.front()) << i;
        expected.pop_front();
        const std::string rec(1 + i % 11, static_cast<char>('a' + i % 26));
        ASSERT_TRUE(q.push(rec.data(), static_cast<int>(rec.size()))) << i;
        expected.push_back(rec);
    }
    // Lowering the limit to 1 empties the queue here: the count goes from 2 to 0.
    EXPECT_TRUE(q.setMaxPackets(1));
    EXPECT_EQ(q.getPacketCount(), 0);
    EXPECT_EQ(q.getMaxPackets(), 1);
    EXPECT_TRUE(q.push("x", 1));
    EXPECT_FALSE(q.push("y", 1));
    // clear frees the single slot, so the push that was refused now succeeds.
    q.clear();
    EXPECT_EQ(q.getPacketCount(), 0);
    EXPECT_TRUE(q.push("y", 1));
}

TEST(FifoPacketsQ, PacketLargerThanAnyPopStays) {
    FifoPacketsQ q(0, 64, false);
    std::vector<uint8_t> p(40, 1);
    ASSERT_TRUE(q.push(p.data(), 40));
    char small[8];
    // A 40-byte packet never fits an 8-byte pop, so every attempt, and a negative size too,
    // returns -1 and the packet stays at the head.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(q.pop(small, sizeof small), -1);
    EXPECT_EQ(q.pop(small, -5), -1);
    EXPECT_EQ(q.getPacketCount(), 1);
    // peek still hands out a partial copy: 8 bytes when 8 are asked for, 0 for 0.
    EXPECT_EQ(q.peek(small, sizeof small), 8);
    EXPECT_EQ(q.peek(small, 0), 0);
}

TEST(FifoPacketsQ, SynchronizedQueueBetweenTwoThreads) {
    // Holds up to 16 packets in 4096 bytes; the producer yields and retries whenever push is
    // refused.
    FifoPacketsQ q(16, 4096, true);
    constexpr int kPackets = 20000;
    std::thread producer([&] {
        for (int i = 0; i < kPackets; ++i) {
            uint8_t pkt[64];
            // Lengths cycle through 4..63, so every packet fits the 64-byte pop buffer; the first
            // 4 bytes carry the sequence number and the rest repeat its low byte.
            const int n = 4 + i % 60;
            std::memcpy(pkt, &i, 4);
            std::memset(pkt + 4, i & 0xFF, n - 4);
            while (!q.push(pkt, n)) std::this_thread::yield();
        }
    });
    bool ok = true;
    for (int i = 0; i < kPackets;) {
        uint8_t pkt[64];
        const int n = q.pop(pkt, sizeof pkt);
        if (n == 0) {
            std::this_thread::yield();
            continue;
        }
        int seq;
        std::memcpy(&seq, pkt, 4);
        // Each packet must carry the next sequence number and the expected length; a 4-byte packet
        // has no fill byte, so its last-byte test compares the byte with itself.
        ok &= seq == i && n == 4 + i % 60 && pkt[n - 1] == (n > 4 ? (i & 0xFF) : pkt[n - 1]);
        ++i;
    }
    producer.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(q.getPacketCount(), 0);
}
