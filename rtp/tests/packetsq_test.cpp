/*
 * Checks PacketsQ, a queue that copies each added packet into a chunk from a shared
 * BuffersAllocator and claims a wrapper from a fixed array of WRAPPER_COUNT that all queues of one
 * kind in a session share; remove gives both back, while takeAt and append move a packet without
 * releasing it. Session bundles the pool, one RX and one TX wrapper array and a log capture, and
 * hands out queues over them. Tests cover pool sizing by session name, copy on add, saturation,
 * oversize and out-of-buffer refusals with their rate-limited logs, dropStale, and concurrent
 * claiming from two queues.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/time/UniTime.h"
#include "base/tests/support/LogCapture.h"
#include "rtp/PacketsQ.h"

namespace {
// What a session holds: one pool, one array of each wrapper kind, and queues
// drawing on them.
struct Session {
    // Members build in declaration order, so the log exists before any queue takes its logger;
    // tests declare the Session before its queues, so the queues, which log when destroyed, go
    // first.
    explicit Session(int chunks, const char* category = "test.PacketsQ")
        : log(category),
          pool(chunks, PacketsQ::CHUNK_SIZE, nullptr),
          rx(new PacketWrapperRX[PacketsQ::WRAPPER_COUNT]),
          tx(new PacketWrapperTX[PacketsQ::WRAPPER_COUNT]) {}

    // Every call makes another queue over the same pool and wrapper array, so queues of one kind
    // compete for the same wrappers.
    std::unique_ptr<PacketsQRX> rxQueue() { return std::make_unique<PacketsQRX>(log.logger(), &pool, rx.get()); }
    std::unique_ptr<PacketsQTX> txQueue() { return std::make_unique<PacketsQTX>(log.logger(), &pool, tx.get()); }
    // Counts captured lines that contain part, one per line however often it occurs within it.
    int lines(const std::string& part) {
        int n = 0;
        for (const auto& l : log.appender().lines()) n += l.find(part) != std::string::npos;
        return n;
    }

    LogCapture log;
    BuffersAllocator pool;
    std::unique_ptr<PacketWrapperRX[]> rx;
    std::unique_ptr<PacketWrapperTX[]> tx;
};

PacketWrapperRX rxPacket(uint8_t* bytes, int length) {
    PacketWrapperRX w;
    w.data = bytes;
    w.length = length;
    w.type = Packet::TYPE_RTP;
    w.time = 1234;
    w.ssrc = 77;
    // 65536 + 5 = 65541, the value read back from the queue's copy.
    w.extSeq = 65536 + 5;
    return w;
}

PacketWrapperTX txPacket(uint8_t* bytes, int length) {
    PacketWrapperTX w;
    w.data = bytes;
    w.length = length;
    w.type = Packet::TYPE_RTP;
    w.socketPath = PacketWrapper::PROTO_RTP;
    return w;
}
}  // namespace

TEST(PacketsQ, ChunkPoolSizesFollowTheSessionName) {
    // Both VIDEO names get 500 chunks while lower-case video and a null name get 40: the match is
    // case-sensitive and a null name is accepted.
    EXPECT_EQ(PacketsQ::chunkCountFor("VIDEO"), 500);
    EXPECT_EQ(PacketsQ::chunkCountFor("VIDEO_H239"), 500);
    EXPECT_EQ(PacketsQ::chunkCountFor("AUDIO"), 40);
    EXPECT_EQ(PacketsQ::chunkCountFor("video"), 40);
    EXPECT_EQ(PacketsQ::chunkCountFor(nullptr), 40);
    auto pool = PacketsQ::makeChunkPool("VIDEO", nullptr);
    EXPECT_EQ(pool->getChunkCount(), 500);
    EXPECT_EQ(pool->getChunkSize(), 1792);
}

TEST(PacketsQ, AddCopiesIntoAChunkAndRemoveGivesItBack) {
    Session s(4);
    auto q = s.rxQueue();
    EXPECT_EQ(q->isTX(), 0);
    // The bracketed number is the queue's current count: 0 now, 1 after the add below.
    EXPECT_EQ(std::string(q->getName().c_str()), "PacketsQRX[0]");
    uint8_t bytes[100];
    std::memset(bytes, 0x42, sizeof bytes);
    ASSERT_TRUE(q->add(rxPacket(bytes, 100)));
    std::memset(bytes, 0, sizeof bytes);  // the queue holds its own copy
    EXPECT_EQ(std::string(q->getName().c_str()), "PacketsQRX[1]");
    auto* w = static_cast<PacketWrapperRX*>(q->at(0));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getUseCount(), 1u);
    // The copy's capacity is the whole 1792-byte chunk, not the 100 bytes added.
    EXPECT_EQ(w->capacity, 1792);
    EXPECT_EQ(w->length, 100);
    EXPECT_EQ(w->data[99], 0x42);
    EXPECT_EQ(w->ssrc, 77u);
    EXPECT_EQ(w->extSeq, 65541u);
    EXPECT_EQ(w->time, 1234u);

    // Moving to another queue keeps the claim and the bytes.
    auto ready = s.rxQueue();
    // takeAt detaches without releasing and append adopts the same wrapper, so the use count stays
    // 1 and q no longer finds it to remove.
    ready->append(q->takeAt(0));
    EXPECT_EQ(q->count(), 0);
    EXPECT_EQ(w->getUseCount(), 1u);
    EXPECT_FALSE(q->remove(w));
    ASSERT_TRUE(ready->remove(w, 0));
    // Releasing resets the wrapper: no data, type back to RAWBYTES and rtcpDestination 3, as these
    // checks expect.
    EXPECT_EQ(w->getUseCount(), 0u);
    EXPECT_FALSE(w->hasData());
    EXPECT_EQ(w->type, Packet::TYPE_RAWBYTES);
    EXPECT_EQ(w->rtcpDestination, 3u);

    // A packet rebuilt by FEC sits 12 bytes into its chunk and still goes
    // back whole: afterwards all four chunks can be taken again.
    PacketWrapperRX recovered = rxPacket(bytes, 50);
    recovered.recovered = true;
    ASSERT_TRUE(q->add(recovered));
    // The recovered copy starts 12 bytes into its chunk, so 1792 − 12 = 1780 bytes remain usable.
    EXPECT_EQ(q->at(0)->capacity, 1792 - 12);
    ASSERT_TRUE(q->remove(q->at(0), 0));
    int capacity = 0;
    std::vector<uint8_t*> all;
    // allocate takes chunks straight from the pool without a wrapper; four successes from a
    // four-chunk pool show the recovered chunk came back whole, and the test frees them to the
    // pool itself.
    for (int i = 0; i < 4; ++i) all.push_back(q->allocate(10, capacity));
    for (uint8_t* c : all) EXPECT_NE(c, nullptr);
    for (uint8_t* c : all) s.pool.free(c);
}

TEST(PacketsQ, FullQueueAndOversizePacketsAreRefused) {
    // 600 chunks, more than the 500 adds below use, so each refusal here comes from the queue or
    // the wrappers, not the pool.
    Session s(600);
    auto input = s.rxQueue();
    auto processing = s.rxQueue();
    auto outgoing = s.txQueue();
    uint8_t bytes[1800] = {};
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(input->add(rxPacket(bytes, 20))) << i;
    EXPECT_FALSE(input->add(rxPacket(bytes, 20)));
    // The 501st add is refused once the queue holds 500, and the line names the queue with that
    // count.
    EXPECT_EQ(s.lines("ERROR|PacketsQRX[500]: Cannot add packet. Queue saturation."), 1);
    // A flood against the full queue is told a few times, not per packet.
    for (int i = 0; i < 500; ++i) EXPECT_FALSE(input->add(rxPacket(bytes, 20)));
    EXPECT_EQ(s.lines("Cannot add packet. Queue saturation."), UniLogLimiter::kBurst);
    // The receive wrappers are all claimed, the transmit ones are not.
    EXPECT_FALSE(processing->add(rxPacket(bytes, 20)));
    EXPECT_TRUE(outgoing->add(txPacket(bytes, 20)));

    // A TX add needs 100 bytes beyond the packet: 1693 + 100 = 1793 exceeds the chunk, while 1692
    // + 100 = 1792 just fits.
    EXPECT_FALSE(outgoing->add(txPacket(bytes, 1693)));
    EXPECT_EQ(s.lines("PacketsQTX[1]: Cannot allocate packet. Length (1793) exceeds chunk size (1792)."), 1);
    EXPECT_TRUE(outgoing->add(txPacket(bytes, 1692), 0));
    EXPECT_EQ(outgoing->at(0)->length, 1692);  // inserted at the front
    // Removing one input packet frees a receive wrapper, so processing can add again.
    input->remove(input->at(0), 0);
    // An RX add needs no extra room: 1793 is refused and 1792 fits exactly.
    EXPECT_FALSE(processing->add(rxPacket(bytes, 1793)));
    EXPECT_EQ(s.lines("Length (1793) exceeds chunk size (1792)."), 2);
    EXPECT_TRUE(processing->add(rxPacket(bytes, 1792)));
}

TEST(PacketsQ, OutOfBuffersIsLoggedFirstAndEveryHundredth) {
    // One chunk: the first add takes it and every later add runs out.
    Session s(1);
    auto q = s.txQueue();
    uint8_t bytes[10] = {};
    ASSERT_TRUE(q->add(txPacket(bytes, 10)));
    for (int i = 0; i < 101; ++i) EXPECT_FALSE(q->add(txPacket(bytes, 10)));
    EXPECT_EQ(q->getOutOfBuffersCount(), 101);
    // Failures are logged at the 1st and the 101st, with the running total in the line, and not in
    // between.
    EXPECT_EQ(s.lines("Cannot allocate packet. Out of buffers (tot=1)."), 1);
    EXPECT_EQ(s.lines("Cannot allocate packet. Out of buffers (tot=101)."), 1);
    EXPECT_EQ(s.lines("Out of buffers"), 2);
    // Every failed add gave its wrapper back.
    int claimed = 0;
    for (int i = 0; i < PacketsQ::WRAPPER_COUNT; ++i) claimed += s.tx[i].getUseCount();
    EXPECT_EQ(claimed, 1);

    // A successful add resets the out-of-buffers count to 0.
    ASSERT_TRUE(q->remove(q->at(0), 0));
    ASSERT_TRUE(q->add(txPacket(bytes, 10)));
    EXPECT_EQ(q->getOutOfBuffersCount(), 0);

    // A queue destroyed with failures pending says so.
    EXPECT_FALSE(q->add(txPacket(bytes, 10)));
    q.reset();
    EXPECT_EQ(s.lines("Destroying, Out of buffers count=1."), 1);
}

TEST(PacketsQ, DropStaleDropsOldPacketsAndLogsOnlyUnsentOnes) {
    Session s(10);
    auto q = s.txQueue();
    uint8_t bytes[10] = {};
    // Times are relative to now in milliseconds, so dueTime − time is a packet's send delta:
    // unsent was due 10 ms after it was queued, the figure its log line quotes.
    const uint32_t now = UniTime::currentTimeMillis();
    PacketWrapperTX sent = txPacket(bytes, 10);
    sent.dueTime = now - 200;
    sent.time = now - 250;
    sent.done = true;
    PacketWrapperTX unsent = txPacket(bytes, 10);
    unsent.dueTime = now - 5000;
    unsent.time = now - 5010;
    PacketWrapperTX fresh = txPacket(bytes, 10);
    fresh.dueTime = now - 10;
    PacketWrapperTX future = txPacket(bytes, 10);
    future.dueTime = now + 100000;
    for (auto* w : {&sent, &unsent, &fresh, &future}) ASSERT_TRUE(q->add(*w));

    // With a 200 ms limit, sent (done, due 200 ms ago) and unsent (due 5000 ms ago) both leave the
    // queue, yet the result is 1 and one line is logged, for the unsent packet; fresh and future
    // stay in their order.
    EXPECT_EQ(q->dropStale(200), 1);
    ASSERT_EQ(q->count(), 2);
    EXPECT_EQ(q->at(0)->dueTime, now - 10);
    EXPECT_EQ(q->at(1)->dueTime, now + 100000);
    EXPECT_EQ(s.lines("Dropping a packet"), 1);
    EXPECT_EQ(s.lines("type: RTP, size: 10) that is not processed. Packet was queued"), 1);
    EXPECT_EQ(s.lines(", due to send delta 10 ms."), 1);
}

TEST(PacketsQ, QueuesSharingWrappersClaimEachOnceAcrossThreads) {
    // 40 chunks cover two queues of at most 11 packets each.
    Session s(40);
    auto a = s.rxQueue();
    auto b = s.rxQueue();
    std::atomic<int> doubleClaims{0};
    // Each thread takes only its own queue's lock, so nothing but the wrappers' own claiming keeps
    // the two queues from taking the same wrapper; a new packet whose wrapper shows a use count
    // other than 1 is such a double claim.
    auto work = [&](PacketsQRX* q) {
        uint8_t bytes[64] = {};
        for (int i = 0; i < 5000; ++i) {
            q->writeLock();
            if (q->add(rxPacket(bytes, 64))) {
                if (q->at(q->count() - 1)->getUseCount() != 1) ++doubleClaims;
                // Trimming to 10 after each add leaves each queue with 10 at the end, hence 20 in
                // all.
                if (q->count() > 10) q->remove(q->at(0), 0);
            }
            q->writeUnlock();
        }
    };
    std::thread t1(work, a.get());
    std::thread t2(work, b.get());
    t1.join();
    t2.join();
    EXPECT_EQ(doubleClaims.load(), 0);
    EXPECT_EQ(a->count() + b->count(), 20);
    // Destroying the queues releases every wrapper they still held, which the loop below checks
    // one by one.
    a.reset();
    b.reset();
    for (int i = 0; i < PacketsQ::WRAPPER_COUNT; ++i) ASSERT_EQ(s.rx[i].getUseCount(), 0u) << i;
}
