// The statistics history of a call: the ring's sampling, the monitor thread
// and its listener, and the call controller's two monitors on real calls of
// the test protocol.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/tests/support/Wait.h"
#include "engine/calls/CallStats.h"
#include "engine/calls/CallStatsMonitor.h"
#include "engine/calls/CallStatsMonitorListener.h"
#include "engine/media/MediumHandlerA.h"
#include "engine/tests/support/CallEngine.h"
#include "telephony/tests/support/TestMedia.h"

namespace {

// What a listener heard.
class RecordingListener : public CallStatsMonitorListener {
public:
    // The monitor thread calls the listener while the test thread reads these counters through
    // waitFor, so each counter is atomic.
    std::atomic<int> started{0}, calls{0}, stopped{0};
    // Holds the ring's filled count as of the latest onStatistics call. In the thread test it
    // stays 1, because the only sample is the one the test takes before start.
    std::atomic<int> filled{0};
    void onStatisticsStarted() override { ++started; }
    void onStatistics(CallStats* stats) override {
        ++calls;
        filled = stats->getFilledCount();
    }
    void onStatisticsStopped() override { ++stopped; }
};

// Builds one present audio source. Sent packets are twice the received ones, so send and receive
// growth differ (60 against 30). Payload types 0 and 8 tell the two directions apart.
CallStatsSource audio(int packets, int64_t bytes, int lost) {
    CallStatsSource s;
    s.present = true;
    s.stats.rx.rtpPacketsReceived = packets;
    s.stats.rx.rtpBytesReceived = bytes;
    s.stats.rx.packetsLost = lost;
    s.stats.tx.rtpPacketsSent = packets * 2;
    s.stats.bitrateRxTotal = 64000;
    s.stats.bitrateTxTotal = 80000;
    s.rxPayloadType = 0;
    s.txPayloadType = 8;
    return s;
}

// Slot indices of medium 0's receive and send streams, used by every ring check below.
int rxAudio() { return CallStats::streamIndex(0, CallStats::RX); }
int txAudio() { return CallStats::streamIndex(0, CallStats::TX); }

TEST(CallStatsRing, FirstSampleGoesToSlotOneAndTheRingWraps) {
    UniRef<CallStats> ring(new CallStats(nullptr, 800));
    CallStatsSource media[CallStats::kMedia];
    media[0] = audio(50, 8000, 1);
    // The first sample goes to slot 1, not 0. Its previous time is taken as 1000 ms earlier: 10000
    // gives 9000.
    ring->sample(media, 10000);
    EXPECT_EQ(ring->getCurrentIndex(), 1);
    EXPECT_EQ(ring->getFilledCount(), 1);
    const CallStatsSlotData& first = ring->getSlot(rxAudio(), 1);
    EXPECT_EQ(first.sampleTimeMs, 10000);
    EXPECT_EQ(first.prevSampleTimeMs, 9000);
    // Growth of the first sample counts from nothing.
    EXPECT_EQ(first.packetsGrowth, 50);
    EXPECT_EQ(first.payloadType, 0);
    EXPECT_EQ(ring->getSlot(txAudio(), 1).payloadType, 8);
    EXPECT_EQ(ring->getSlot(txAudio(), 1).bitrate, 80000);
    // Media that are not there leave their slots empty.
    EXPECT_EQ(ring->getSlot(CallStats::streamIndex(1, CallStats::RX), 1).payloadType, -1);

    // Each growth is the difference against slot 1: packets 80−50=30, bytes 12000−8000=4000, lost
    // 4−1=3, sent 160−100=60.
    media[0] = audio(80, 12000, 4);
    ring->sample(media, 11000);
    const CallStatsSlotData& second = ring->getSlot(rxAudio(), 2);
    EXPECT_EQ(second.prevSampleTimeMs, 10000);
    EXPECT_EQ(second.packets, 80);
    EXPECT_EQ(second.packetsGrowth, 30);
    EXPECT_EQ(second.bytesGrowth, 4000);
    EXPECT_EQ(second.packetsLostGrowth, 3);
    EXPECT_EQ(ring->getSlot(txAudio(), 2).packetsGrowth, 60);

    // 799 more samples make 801 samples in 800 slots. The index ends at 801 mod 800 = 1, after
    // slot 0 took the 800th sample.
    for (int i = 2; i < 801; ++i) ring->sample(media, 11000 + i);
    EXPECT_EQ(ring->getFilledCount(), 800);
    EXPECT_EQ(ring->getCurrentIndex(), 1);
    // Slot 1 was overwritten: its previous slot is now the last one.
    EXPECT_EQ(ring->getSlot(rxAudio(), 1).prevSampleTimeMs, ring->getSlot(rxAudio(), 0).sampleTimeMs);
}

// Rate is frames over the interval: 15 in 500 ms is 30 and 10 is 20. With no frames, markers count
// instead: 25 in 1000 ms is 25. An interval under 1 ms gives 0 rather than dividing by it.
TEST(CallStatsRing, VideoFrameRateOverTheSampleInterval) {
    struct Case {
        const char* name;
        int64_t interval;
        int framesDelivered, markers, framesSent;
        int rxRate, txRate;
    } cases[] = {
        {"frames over half a second", 500, 15, 15, 10, 30, 20},
        {"markers when no frame was counted", 1000, 0, 25, 0, 25, 0},
        {"an interval below a millisecond", 0, 15, 15, 10, 0, 0},
    };
    for (const Case& c : cases) {
        // Each case uses a fresh ring of 4, so its first sample at 5000 with zero counters is the
        // baseline for the second.
        UniRef<CallStats> ring(new CallStats(nullptr, 4));
        CallStatsSource media[CallStats::kMedia];
        // Only medium 1 is present and is marked video. Its counters are zero until after the
        // baseline sample.
        media[1].present = media[1].video = true;
        ring->sample(media, 5000);
        media[1].stats.rx.framesDelivered = c.framesDelivered;
        media[1].stats.rx.markersDelivered = c.markers;
        media[1].stats.tx.framesSent = c.framesSent;
        media[1].rxFrames.width = 640;
        media[1].rxFrames.typedFrames = 3;
        ring->sample(media, 5000 + c.interval);
        const CallStatsSlotData& rx = ring->getCurrent(CallStats::streamIndex(1, CallStats::RX));
        const CallStatsSlotData& tx = ring->getCurrent(CallStats::streamIndex(1, CallStats::TX));
        EXPECT_EQ(rx.frameRate, c.rxRate) << c.name;
        EXPECT_EQ(tx.frameRate, c.txRate) << c.name;
        EXPECT_EQ(rx.frameStats.width, 640) << c.name;
        EXPECT_EQ(rx.frameStats.typedFrames, 3) << c.name;
        // Frame details are kept only for the receive stream; the send slot keeps its empty width
        // of -1.
        EXPECT_EQ(tx.frameStats.width, -1) << c.name;
    }
}

TEST(CallStatsRing, EncryptionFecAndAddresses) {
    UniRef<CallStats> ring(new CallStats(nullptr, 2));
    CallStatsSource media[CallStats::kMedia];
    media[0] = audio(1, 1, 0);
    // In the expectations below, suite 512 yields both strongCrypto and encrypted, while suite 2
    // yields encrypted only.
    media[0].rxSuite = 512;  // AES_256_CM_HMAC_SHA1_80
    media[0].txSuite = 2;
    media[0].fecActive = true;
    // This receive address is set on a session that is not plain RTP, so the ring does not record
    // it.
    media[0].rxRtpIp = 0x7f000001;
    media[0].rxRtpPort = 40000;
    media[2] = audio(1, 1, 0);
    // The plain RTP flag makes medium 2 record its addresses and leaves its slots unencrypted.
    media[2].plainRtp = true;
    media[2].txRtpIp = 0x7f000001;
    media[2].txRtpPort = 40002;
    media[2].txRtcpPort = 40003;
    ring->sample(media, 1);
    const CallStatsSlotData& a = ring->getCurrent(rxAudio());
    EXPECT_TRUE(a.strongCrypto);
    EXPECT_TRUE(a.encrypted);
    EXPECT_FALSE(ring->getCurrent(txAudio()).strongCrypto);
    EXPECT_TRUE(ring->getCurrent(txAudio()).encrypted);
    EXPECT_TRUE(a.fecActive);
    // Addresses only for the plain RTP kind of session.
    EXPECT_EQ(a.rtpPort, -1);
    const CallStatsSlotData& h = ring->getCurrent(CallStats::streamIndex(2, CallStats::TX));
    EXPECT_FALSE(h.encrypted);
    EXPECT_EQ(h.rtpIp, 0x7f000001u);
    EXPECT_EQ(h.rtpPort, 40002);
    EXPECT_EQ(h.rtcpPort, 40003);
}

TEST(CallStatsMonitorThread, ListenerStartsReceivesAndStops) {
    UniRef<RecordingListener> listener(new RecordingListener());
    // The monitor has no controller, so the listener only ever sees the sample the test adds
    // itself.
    UniRef<CallStatsMonitor> monitor(new CallStatsMonitor(nullptr, 0, 800));
    monitor->setListener(listener.get());
    CallStatsSource media[CallStats::kMedia];
    // Sampled before start so the listener's first report already has a filled count of 1.
    monitor->getStats()->sample(media, 1);
    ASSERT_TRUE(monitor->start());
    // Three reports show the thread ticks repeatedly, while started was signalled just once.
    ASSERT_TRUE(waitFor([&] { return listener->calls >= 3; }));
    EXPECT_EQ(listener->started, 1);
    EXPECT_EQ(listener->filled, 1);
    EXPECT_EQ(listener->stopped, 0);
    monitor.reset();  // joins the thread
    // Destroying the monitor signals stopped exactly once.
    EXPECT_EQ(listener->stopped, 1);
    // Only the test's reference is left.
    EXPECT_EQ(listener->getRefCount(), 1);
}

// Each test needs a working engine and leaves it idle. connected() places a call and drives it
// through ringback to connected, then waits for the engine to report it.
struct CallStatistics : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(engine.ok); }
    void TearDown() override { EXPECT_TRUE(engine.waitIdle()); }
    UniRef<tlctest::TestCall> connected() {
        UniRef<tlctest::TestCall> c = engine.place();
        // A failed place returns the empty reference, which the callers assert on.
        if (!c) return c;
        c->postStateChanged(TlcCall::CALLSTATE_RINGBACK, 0, "");
        c->postStateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL, "");
        EXPECT_TRUE(engine.waitEvent("6:0"));
        return c;
    }
    CallEngine engine;
};

TEST_F(CallStatistics, TheUserInterfaceMonitorIsSwitchedOnOnce) {
    ASSERT_TRUE(connected());
    UniRef<CallHandler> h = engine.core().getCallHandler(0);
    ASSERT_TRUE(h);
    // No listener registered with the core: no line monitor.
    EXPECT_FALSE(h->isLineStatistics());
    // Without a core listener, switching line statistics on has no effect.
    h->setLineStatistics(true);
    EXPECT_FALSE(h->isLineStatistics());

    h->setStatisticsCollection(true);
    UniRef<CallStats> ring = h->getStatisticsCollectionStats();
    ASSERT_TRUE(ring);
    // Switching collection on again keeps the existing ring instead of making a new one.
    h->setStatisticsCollection(true);
    EXPECT_EQ(h->getStatisticsCollectionStats(), ring);
    EXPECT_TRUE(h->isStatisticsCollectionOn());
    // Switching off drops the controller's ring, but the test's reference keeps it alive.
    h->setStatisticsCollection(false);
    EXPECT_FALSE(h->getStatisticsCollectionStats());
    EXPECT_FALSE(h->isStatisticsCollectionOn());
    // The ring outlives its monitor while held (and holds the controller).
    EXPECT_EQ(ring->getCapacity(), 800);
    // Released so that only the controller holds the next ring.
    ring.reset();
    // Left on: the call's end stops it.
    h->setStatisticsCollection(true);
    EXPECT_TRUE(h->isStatisticsCollectionOn());
    // Dropping the test's controller reference lets the hang-up release it.
    h.reset();
    EXPECT_TRUE(engine.hangUp());
}

TEST_F(CallStatistics, TheCoresListenerFollowsLineZerosCall) {
    UniRef<RecordingListener> listener(new RecordingListener());
    engine.core().setCallStatsListener(listener.get());
    // Gives the call test media whose sessions accept RTP addresses that the ring can record.
    engine.endpoint()->callMediumFactory = [](tlctest::TestCall* c, int type) {
        return UniRef<TlcMedium>(new tlctest::TestMedium(c, type));
    };
    UniRef<tlctest::TestCall> call = connected();
    ASSERT_TRUE(call);
    UniRef<CallHandler> h = engine.core().getCallHandler(0);
    ASSERT_TRUE(h && h->isLineStatistics());
    // The call's monitor tick samples its media into the ring, the audio
    // session's send address among them.
    ASSERT_TRUE(waitFor([&] { return h->getMediumHandlerA(); }));
    call->getMedium(TlcMedium::AUDIO)
        ->setRtpAddresses(RtpSession::CTX_SIGNALING, INADDR_LOOPBACK, 41000, INADDR_LOOPBACK, 41001, 41001, false);
    UniRef<CallStats> ring = h->getLineStatisticsStats();
    // The monitor thread writes the ring, so reads take its lock.
    ASSERT_TRUE(waitFor([&] {
        ring->lock();
        const int port = ring->getCurrent(CallStats::streamIndex(0, CallStats::TX)).rtpPort;
        ring->unlock();
        return port == 41000;
    }));
    EXPECT_TRUE(waitFor([&] { return listener->filled >= 1; }));
    EXPECT_EQ(listener->started, 1);
    ring->lock();
    const CallStatsSlotData slot = ring->getSlot(0, 1);
    const CallStatsSlotData tx = ring->getCurrent(CallStats::streamIndex(0, CallStats::TX));
    ring->unlock();
    // Slot 1 holds the first sample, whose previous time is 1000 ms before it, as in the ring
    // test.
    EXPECT_EQ(slot.prevSampleTimeMs, slot.sampleTimeMs - 1000);
    EXPECT_EQ(tx.rtpIp, uint32_t{INADDR_LOOPBACK});
    EXPECT_EQ(tx.rtcpPort, 41001);
    // All references go before the hang-up so the call's end can release the monitor.
    call.reset();
    h.reset();
    ring.reset();
    EXPECT_TRUE(engine.hangUp());
    // The call's end releases the monitor and, with it, the listener's use.
    EXPECT_TRUE(waitFor([&] { return listener->stopped == 1; }));
    // Unregistered only after stopped, so the core never holds a listener the test is about to
    // destroy.
    engine.core().setCallStatsListener(nullptr);
}

}  // namespace
