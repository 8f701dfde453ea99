// The video handler's receiving side on a call of the engine with a test
// video medium: RTP packets injected as the receive worker hands them over,
// the frames that reach the decoder queue, the discard and saturation
// rules, the requests to the peer and the capability filters.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "engine/media/MediumHandlerV.h"
#include "engine/video/VideoDecoder.h"
#include "engine/tests/support/MediumRig.h"
#include "rtp/FECHandler.h"
#include "rtp/PacketsQRTP.h"
#include "rtp/RtpSession.h"
#include "telephony/capabilities/CapabilityVideoH263.h"
#include "telephony/capabilities/CapabilityVideoH264.h"

namespace {

constexpr int kPt = 96;
constexpr uint32_t kSsrc = 0x1234;

struct Pkt {
    int seq;
    uint32_t ts;
    bool marker;
    int size = 100;
};

// n packets of one frame, the last with the marker bit.
std::vector<Pkt> frame(int firstSeq, uint32_t ts, int n, int size = 100) {
    std::vector<Pkt> out;
    for (int i = 0; i < n; ++i) out.push_back({(firstSeq + i) & 0xFFFF, ts, i == n - 1, size});
    return out;
}

std::vector<Pkt> operator+(std::vector<Pkt> a, const std::vector<Pkt>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct VideoReceive : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(rig.ok) << rig.why;
        fresh();
    }
    void TearDown() override { handler.reset(); }

    // A new handler whose decoding thread is stopped, so that every packet
    // it queues stays countable.
    void fresh() {
        handler.reset();
        handler = UniRef<MediumHandlerV>(new MediumHandlerV(rig.medium.get()));
        handler->start();
        handler->getDecoder()->stopThread();
        log.appender().clear();
    }
    void inject(const Pkt& p) {
        OwnedRtp rtp(kPt, uint16_t(p.seq), p.ts, kSsrc, p.marker, std::vector<uint8_t>(size_t(p.size), 0x5A));
        handler->onRtpPacket(nullptr, rtp.get(), 0);
    }
    void inject(const std::vector<Pkt>& packets) {
        for (const Pkt& p : packets) inject(p);
    }
    int queued() { return handler->getDecoderQueue()->getPacketCount(); }
    int count(const std::string& part) {
        int n = 0;
        for (const std::string& l : log.appender().lines()) n += l.find(part) != std::string::npos;
        return n;
    }

    MediumRig rig{TlcMedium::VIDEO};
    LogCapture log{"MediumHandlerV"};
    UniRef<MediumHandlerV> handler;
};

TEST_F(VideoReceive, SequenceGapsKeepOrDiscardFrames) {
    const char* kGap = "Gap in sequence number";
    const char* kDiscard = "Packets will be discarded up to the next end of frame.";
    const char* kByMarker = "Frame change detected (RTP marker found). Next packets will be accepted.";
    const char* kByTs = "Frame change detected (different RTP TS found). Start accepting packets.";
    const char* kFup = "REQUESTED FAST UPDATE.";
    struct Case {
        const char* what;
        std::vector<Pkt> packets;
        int queued;
        std::vector<std::pair<const char*, int>> lines;  // text, times
    } cases[] = {
        {"a first packet is no gap", frame(4000, 1000, 3), 3, {{kGap, 0}, {kFup, 0}}},
        {"65535 -> 0 is no gap", frame(65534, 1000, 2) + frame(0, 4000, 2), 4, {{kGap, 0}, {kFup, 0}}},
        // The lost packet was frame 1000's last: frame 4000 is whole.
        {"one missing at a new timestamp keeps the new frame",
         std::vector<Pkt>{{10, 1000, false}} + frame(12, 4000, 3),
         3,
         {{"Gap in sequence number: current=12, last good=10.", 1}, {kDiscard, 0}, {kFup, 1}}},
        // The dropped packet does not become the collected frame's, so the
        // next packet of its frame already differs from that.
        {"two missing at a new timestamp discard that packet",
         std::vector<Pkt>{{10, 1000, false}} + frame(13, 4000, 3) + frame(16, 7000, 2),
         4,
         {{kGap, 1}, {kDiscard, 1}, {kByTs, 1}, {kFup, 1}}},
        {"one missing inside a frame discards to its marker",
         std::vector<Pkt>{{10, 1000, false}, {12, 1000, false}, {13, 1000, true}} + frame(14, 4000, 2),
         2,
         {{kGap, 1}, {kDiscard, 1}, {kByMarker, 1}, {kByTs, 0}, {kFup, 1}}},
        {"one missing inside a frame discards to the next timestamp",
         std::vector<Pkt>{{10, 1000, false}, {12, 1000, false}, {13, 1000, false}} + frame(14, 4000, 2),
         2,
         {{kGap, 1}, {kDiscard, 1}, {kByTs, 1}, {kFup, 1}}},
        {"a packet from the past is a gap", frame(100, 1000, 2) + frame(50, 4000, 2), 2, {{kGap, 1}, {kDiscard, 1}}},
        {"a frame of more packets than the frame queue holds",
         frame(10, 1000, 101) + frame(111, 4000, 2),
         2,
         {{"Current frame RTP queue saturation. Dropping frame (before frame copy).", 1},
          {"Emptying decoder queue.", 1},
          {kByTs, 1},
          {kFup, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        inject(c.packets);
        EXPECT_EQ(queued(), c.queued);
        for (const auto& [text, times] : c.lines) EXPECT_EQ(count(text), times) << text;
    }
}

TEST_F(VideoReceive, AFrameWithoutRoomInTheDecoderQueueIsDroppedWhole) {
    // Six frames of 50 packets fill the queue's 300 places.
    std::vector<Pkt> packets;
    for (int f = 0; f < 6; ++f) packets = packets + frame(1 + 50 * f, 3000u * f, 50);
    inject(packets);
    ASSERT_EQ(queued(), 300);
    EXPECT_EQ(count("saturation"), 0);

    inject(frame(301, 90000, 2));
    EXPECT_EQ(count("Decoder queue saturation. Dropping frame."), 1);
    EXPECT_EQ(count("Emptying decoder queue."), 1);
    EXPECT_EQ(count("REQUESTED FAST UPDATE."), 1);
    // The queue keeps its first whole frame only.
    EXPECT_EQ(queued(), 50);
    // The next frame is whole again.
    inject(frame(303, 93000, 4));
    EXPECT_EQ(queued(), 54);
    EXPECT_EQ(count("Frame change detected (different RTP TS found)."), 1);
}

TEST_F(VideoReceive, APacketLongerThanTheDecoderBufferEmptiesItsFrame) {
    inject(frame(1, 1000, 2));
    ASSERT_EQ(queued(), 2);
    inject(std::vector<Pkt>{{3, 4000, false, 100}, {4, 4000, false, MediumHandlerV::kDecoderPacketBuffer}});
    inject(Pkt{5, 4000, true, 100});
    EXPECT_EQ(count("Decoder packet buffer not large enough. Emptying frame packets queue."), 1);
    EXPECT_EQ(count("Emptying decoder queue."), 1);
    // The packet moved before the long one is cut with the rest of its
    // frame; the frame before stays.
    EXPECT_EQ(queued(), 2);
    // A packet of exactly the buffer's size passes.
    fresh();
    inject(std::vector<Pkt>{{1, 1000, true, MediumHandlerV::kDecoderPacketBuffer - PacketRtp::HEADER_SIZE}});
    EXPECT_EQ(queued(), 1);
    EXPECT_EQ(count("not large enough"), 0);
}

TEST_F(VideoReceive, DirectionsResetTheFrameAndTheSequence) {
    // Losing the receive direction drops the frame being collected.
    inject(Pkt{10, 1000, false});
    handler->onDirectionChanged(TLC_MEDIUM_DIR_TX);
    inject(Pkt{11, 1000, true});
    EXPECT_EQ(queued(), 1);
    EXPECT_EQ(count("Gap in sequence number"), 0);

    // Losing the send direction makes the next packet a first packet.
    handler->onDirectionChanged(TLC_MEDIUM_DIR_RX);
    EXPECT_EQ(handler->getLastSequenceNumber(), -1);
    inject(frame(5000, 4000, 2));
    EXPECT_EQ(count("Gap in sequence number"), 0);
    EXPECT_EQ(queued(), 3);
    // With both directions the sequence is kept.
    handler->onDirectionChanged(TLC_MEDIUM_DIR_RXTX);
    inject(frame(7000, 7000, 2));
    EXPECT_EQ(count("Gap in sequence number: current=7000, last good=5001."), 1);
}

TEST_F(VideoReceive, PacketsOnHoldAreIgnored) {
    ASSERT_TRUE(rig.controller->setHold(true));
    ASSERT_TRUE(waitFor([&] { return rig.controller->isOnHold(); }));
    inject(frame(1, 1000, 2));
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(handler->getLastSequenceNumber(), -1);
}

TEST_F(VideoReceive, RequestsReachTheMedium) {
    const int before = rig.medium->getFastUpdatesSent();
    handler->requestFastUpdate();
    EXPECT_EQ(count(": REQUESTED FAST UPDATE."), 1);
    EXPECT_TRUE(waitFor([&] { return rig.medium->getFastUpdatesSent() > before; }));

    handler->requestVideoFormat(640, 360, 30000, 1001);
    EXPECT_EQ(count(": REQUESTED VIDEO FORMAT 640x360@30.0 T."), 1);

    UniRef<tlctest::TestMedium> slides(new tlctest::TestMedium(rig.call.get(), TlcMedium::VIDEO_H239));
    UniRef<MediumHandlerV> h239(new MediumHandlerH239(slides.get()));
    h239->start();
    LogCapture h239Log("MediumHandlerH239");
    h239->requestVideoFormat(1024, 768, 5, 1);
    EXPECT_EQ(h239Log.appender().contains(": REQUESTED VIDEO FORMAT 1024x768@5.0 S."), true);
    h239.reset();
    slides->setState(TlcMedium::IDLE);
}

TEST_F(VideoReceive, FecDebugTogglesAndPeerRequests) {
    UniRef<RtpSession> session = rig.medium->getSession();
    ASSERT_TRUE(session);
    // Nothing received with FEC yet: the peer is asked to start.
    handler->toggleFecRxDebug();
    EXPECT_EQ(count("[RX DEBUG] Requesting FEC START."), 1);
    session->resetFec(0);
    ASSERT_TRUE(session->getFecHandler());
    session->getFecHandler()->selectMode(FECHandler::MODE_RFC2733);
    handler->toggleFecTxDebug();
    EXPECT_EQ(count("[TX DEBUG] Start sending FEC."), 1);
    EXPECT_TRUE(session->getFecHandler()->isSending());
    handler->toggleFecTxDebug();
    EXPECT_EQ(count("[TX DEBUG] Stop sending FEC."), 1);
    EXPECT_FALSE(session->getFecHandler()->isSending());

    handler->onFecStart(TlcMedium::FEC_KXV1, 1, 6, 1);
    EXPECT_TRUE(session->getFecHandler()->isSending());
    handler->onFecStop();
    EXPECT_FALSE(session->getFecHandler()->isSending());

    // In TX debug mode the peer's requests are only logged.
    handler->setFecTxDebug(true);
    handler->onFecStart(TlcMedium::FEC_KXV1, 1, 6, 1);
    EXPECT_EQ(count("[TX DEBUG] Ignoring FEC START request (KXv1 1 6 1)."), 1) << testing::PrintToString(log.appender().lines());
    EXPECT_FALSE(session->getFecHandler()->isSending());
    handler->onFecStop();
    EXPECT_EQ(count("[TX DEBUG] Ignoring FEC STOP request."), 1);

    handler->toggleFecRxDebug();
    EXPECT_EQ(count("[RX DEBUG] Requesting FEC STOP."), 1);
}

TEST_F(VideoReceive, DecoderCallbacksFillTheReceiveRecord) {
    handler->onDecoderResolutionChanged(1280, 720);
    EXPECT_EQ(count(": Video decoder resolution changed to 1280x720."), 1);
    handler->onConferenceMetadata(UniStr("room=5"));
    EXPECT_EQ(count(": Received conference metadata: room=5"), 1);
    log.logger()->setLevel(UniLogger::INFO);
    handler->onConferenceMetadata(UniStr("room=6"));
    EXPECT_EQ(count(": Received conference metadata."), 1);
    EXPECT_EQ(count("room=6"), 0);

    handler->onFrameDecoded(7, 0, 1280, 720, 1);
    handler->onFrameDecoded(7, 1, 1280, 720, 0);
    MediumHandlerV::FrameStats rx, tx;
    handler->takeStatistics(rx, tx);
    EXPECT_EQ(rx.width, 1280);
    EXPECT_EQ(rx.height, 720);
    EXPECT_EQ(rx.typedFrames, 1);
    EXPECT_EQ(rx.failedFrames, 1);
    EXPECT_EQ(tx.width, -1);
}

TEST_F(VideoReceive, SendingCapabilitiesPassTheFilters) {
    auto h264 = [](int profile, int level) {
        UniRef<CapabilityVideoH264> c(new CapabilityVideoH264());
        c->setProfile(profile, false);
        c->setLevel(level);
        c->setPacketizationMode(1);
        return c;
    };
    // Main profile only: never sent with, and said so at DEBUG.
    UniRef<CapabilityVideoH264> main = h264(CapabilityVideoH264::PROFILE_MAIN, 31);
    EXPECT_FALSE(handler->isTransmitCapabilityAllowed(main.get(), false));
    EXPECT_EQ(count(": Ignoring H.264 non-BASELINE capability "), 1);
    UniRef<CapabilityVideoH264> baseline = h264(CapabilityVideoH264::PROFILE_BASELINE, 31);
    EXPECT_TRUE(handler->isTransmitCapabilityAllowed(baseline.get(), false));

    // The heuristics choose a format and ask for VAVA feedback on H.264.
    EXPECT_TRUE(handler->applyFormatHeuristics(baseline.get()));
    EXPECT_NE(baseline->getChosenVideoFormat(), 0);
    EXPECT_TRUE(baseline->getRtcpFlags() & TlcMedium::FB_VAVA);
    EXPECT_EQ(count(": Selected VideoFormat: "), 1);
    EXPECT_EQ(count("Configured formats=["), 1);

    UniRef<Capability> audio(Capability::createByClass(CAPCLASS_G711U));
    EXPECT_FALSE(handler->applyFormatHeuristics(audio.get()));
    EXPECT_EQ(count(": Capability type is NOT video (cap="), 1);

    // A peer that offers nothing the call may send.
    UniRef<CapabilityVideoH263> h263(new CapabilityVideoH263());
    EXPECT_FALSE(handler->applyFormatHeuristics(h263.get()));
    EXPECT_EQ(count(": Heuristics did not find a usable VideoFormat available, disabling video. "), 1);
    EXPECT_FALSE(h263->getRtcpFlags() & TlcMedium::FB_VAVA);

    EXPECT_EQ(handler->getPreferredClassCount(), 3);
    EXPECT_EQ(handler->getPreferredClass(0), CAPCLASS_H264);
}

}  // namespace
