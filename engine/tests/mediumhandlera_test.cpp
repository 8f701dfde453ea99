// The audio medium handler's receive path: stream tracking and concealment,
// payload-type rules, the throttled failure lines, hold, telephone events,
// the capture device, and G.711 from a real RTP session decoded onto it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/tests/support/Wait.h"
#include "codec/audio/CodecG711.h"
#include "codec/audio/EncoderG7221.h"
#include "codec/tests/support/AudioProbe.h"
#include "engine/tests/support/AudioHandlerRig.h"

namespace {

constexpr uint32_t kSsrc = 0x1234;

// Coded Annex C frames of a 1 kHz tone at 48 kbit/s through the stand-in core.
std::vector<uint8_t> annexCFrames(int frames, int swapped = 0) {
    EncoderG7221C encoder(48000, swapped, std::unique_ptr<G7221FrameCore>(new TestG7221Core(640)));
    const std::vector<int16_t> pcm = audio_probe::sine(32000, 1000, 640, 8000);
    std::vector<uint8_t> out;
    uint8_t frame[120];
    for (int i = 0; i < frames; ++i) {
        const int n = encoder.encode(pcm.data(), frame);
        out.insert(out.end(), frame, frame + n);
    }
    return out;
}

std::vector<uint8_t> ulawTone(int samples, double hz, int offset = 0) {
    const std::vector<int16_t> pcm = audio_probe::sine(8000, hz, samples + offset, 8000);
    std::vector<uint8_t> out(static_cast<size_t>(samples));
    CodecG711::encodeULaw(pcm.data() + offset, out.data(), samples, CodecG711::kClip, CodecG711::kULawBias);
    return out;
}

struct AudioReceive : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(a.ok()) << a.rig.why;
        a.rig.medium->setInputCapSet(audioInputSet().get());
        h = a.make();
    }
    void packet(int pt, int seq, uint32_t ts, const std::vector<uint8_t>& payload, uint32_t ssrc = kSsrc,
                bool marker = false) {
        OwnedRtp p(pt, static_cast<uint16_t>(seq), ts, ssrc, marker, payload);
        h->onRtpPacket(nullptr, p.get(), 0);
    }
    AudioHandlerRig a;
    MediumHandlerA* h = nullptr;
};

}  // namespace

TEST_F(AudioReceive, StreamTrackingConcealsShortGapsOnly) {
    const std::vector<uint8_t> frame = annexCFrames(1);
    packet(100, 10, 0, frame);
    EXPECT_TRUE(a.has("INFO |Line[0] MediumHandler_AUDIO_RX: New audio stream detected in #10."));
    EXPECT_EQ(h->getInputClass(), CAPCLASS_G7221C);
    EXPECT_EQ(h->getCapturerSampleRate(), 32000);

    // One packet of 20 ms missing: one frame concealed.
    packet(100, 12, 1280, frame);
    EXPECT_TRUE(a.has("Line[0] MediumHandler_AUDIO_RX: RTP gap (1 packets; 20 millis). Will try to conceal 1 frames "
                      "(20 millis)."));
    // A step of 5 is neither a new stream nor concealed; a step above 200 is.
    packet(100, 17, 4480, frame);
    packet(100, 1000, 5120, frame);
    EXPECT_TRUE(a.has("WARN |Line[0] MediumHandler_AUDIO_RX: RTP gap (17..1000)=983 is too big (max_abs=200). "
                      "Assuming new audio stream."));
    // A new SSRC starts a new stream; its wrap is the next packet.
    packet(100, 65535, 5760, frame, kSsrc + 1);
    EXPECT_TRUE(a.has("New audio stream detected in #65535."));
    a.log.appender().clear();
    packet(100, 0, 6400, frame, kSsrc + 1);
    packet(100, 1, 7040, frame, kSsrc + 1);
    EXPECT_EQ(a.count("_RX:"), 0) << "the wrap was taken for a gap";
    // A marker starts a new stream too.
    packet(100, 3, 7680, frame, kSsrc + 1, true);
    EXPECT_TRUE(a.has("Audio stream marker is set in #3."));
    EXPECT_EQ(a.count("Will try to conceal"), 0) << "no concealment on a new stream";

    // 3 packets missing worth 90 ms: no concealment and nothing said.
    packet(100, 4, 7680 + 640, frame, kSsrc + 1);
    a.log.appender().clear();
    packet(100, 8, 7680 + 640 + 4 * 960, frame, kSsrc + 1);
    EXPECT_EQ(a.count("RTP gap"), 0);
    EXPECT_EQ(h->getUndecodableCount(), 0);
}

TEST_F(AudioReceive, PayloadType8IsALawWhateverTheInputClassAndRecreatesTheCaptureDevice) {
    UniRef<PcmKeeper> keep(new PcmKeeper);
    packet(100, 1, 0, annexCFrames(2));
    ASSERT_EQ(h->getCapturerSampleRate(), 32000);
    EXPECT_EQ(h->getInputClass(), CAPCLASS_G7221C);

    const std::vector<int16_t> pcm = audio_probe::sine(8000, 440, 160, 8000);
    std::vector<uint8_t> alaw(160);
    CodecG711::encodeALaw(pcm.data(), alaw.data(), 160, CodecG711::kClip);
    packet(8, 2, 640, alaw);
    EXPECT_TRUE(a.has("RTP switched payload type from 100 to 8 in #2."));
    EXPECT_EQ(h->getCapturerSampleRate(), 8000);
    h->getCapturer()->addListener(keep.get());
    packet(8, 3, 800, alaw);
    const std::vector<int16_t> got = keep->pcm();
    ASSERT_EQ(got.size(), 160u);
    EXPECT_GT(2 * std::sqrt(audio_probe::goertzel(got.data(), 160, 440, 8000)), 6000.0);
    h->getCapturer()->removeListener(keep.get());
}

TEST_F(AudioReceive, AnnexCDecodesWholeFramesAndCountsATrailingPartialOneUndecodable) {
    UniRef<PcmKeeper> keep(new PcmKeeper);
    packet(100, 1, 0, annexCFrames(1));
    h->getCapturer()->addListener(keep.get());
    std::vector<uint8_t> two = annexCFrames(2);
    two.resize(two.size() + 40, 0x55);  // a third frame cut short
    packet(100, 2, 640, two);
    EXPECT_EQ(keep->pcm().size(), 2u * 640);
    EXPECT_EQ(h->getUndecodableCount(), 1);
    EXPECT_TRUE(a.has("Could not decode RTP audio payload in #2 (280 bytes) (1 times, logged every 100)."));

    // A frame in neither order is delivered as silence, not as stale PCM.
    std::vector<uint8_t> damaged = annexCFrames(1);
    damaged[10] ^= 0xFF;
    packet(100, 3, 1280, damaged);
    const std::vector<int16_t> got = keep->pcm();
    ASSERT_EQ(got.size(), 3u * 640);
    EXPECT_LT(audio_probe::energy(got.data() + 1280, 640), 1.0);
    h->getCapturer()->removeListener(keep.get());
}

TEST_F(AudioReceive, UndecodablePayloadsAreLoggedOnceInAHundred) {
    for (int i = 0; i < 250; ++i) packet(9, i + 1, uint32_t(i) * 160, std::vector<uint8_t>(160, 0));
    EXPECT_EQ(h->getInputClass(), CAPCLASS_G722);
    EXPECT_EQ(h->getUndecodableCount(), 250);
    EXPECT_EQ(a.count("Could not decode RTP audio payload"), 3);
    EXPECT_TRUE(a.has("in #1 (160 bytes) (1 times, logged every 100)."));
    EXPECT_TRUE(a.has("in #101 (160 bytes) (101 times, logged every 100)."));
    EXPECT_TRUE(a.has("in #201 (160 bytes) (201 times, logged every 100)."));
    EXPECT_EQ(a.count("Dropping incoming audio data"), 3);
}

// A packet shorter than one Annex C frame is one undecodable packet: the
// WARN line keeps its once-in-a-hundred pace and its count.
TEST_F(AudioReceive, AnAnnexCPacketShorterThanAFrameCountsOnce) {
    std::vector<uint8_t> part = annexCFrames(1);
    part.resize(40);
    for (int i = 0; i < 250; ++i) packet(100, i + 1, uint32_t(i) * 640, part);
    EXPECT_EQ(h->getInputClass(), CAPCLASS_G7221C);
    EXPECT_EQ(h->getUndecodableCount(), 250);
    EXPECT_EQ(a.count("Could not decode RTP audio payload"), 3);
    EXPECT_TRUE(a.has("in #1 (40 bytes) (1 times, logged every 100)."));
    EXPECT_TRUE(a.has("in #101 (40 bytes) (101 times, logged every 100)."));
    EXPECT_TRUE(a.has("in #201 (40 bytes) (201 times, logged every 100)."));
}

TEST_F(AudioReceive, OnHoldPacketsLeaveNoTrace) {
    a.rig.medium->setDirection(TLC_MEDIUM_DIR_RX);
    ASSERT_TRUE(a.rig.controller->setHold(true));
    for (int i = 0; i < 5; ++i) packet(0, i + 1, uint32_t(i) * 160, ulawTone(160, 440));
    EXPECT_FALSE(h->getCapturer());
    EXPECT_FALSE(h->isReceiving());
    EXPECT_EQ(h->getUndecodableCount() + h->getDroppedCount(), 0);
    const std::vector<std::string> before = a.rig.engine.events();
    EXPECT_EQ(std::count(before.begin(), before.end(), std::string("12:0")), 0);
    a.rig.controller->setHold(false);
    packet(0, 6, 800, ulawTone(160, 440));
    EXPECT_TRUE(h->getCapturer());
    EXPECT_TRUE(h->isReceiving());
    EXPECT_TRUE(a.rig.engine.waitEvent("12:0"));
}

TEST_F(AudioReceive, TelephoneEventsGoToTheCallsHandler) {
    // A payload too short for an event is refused by the handler.
    packet(101, 1, 0, {1, 2});
    EXPECT_EQ(h->getInputClass(), CAPCLASS_UI_RFC2833);
    EXPECT_TRUE(a.has("ERROR|Line[0] MediumHandler_AUDIO: [RFC2833] Failed to decode packet (err=-1)."));
    a.log.appender().clear();
    packet(101, 2, 0, {5, 0x0A, 0x00, 0xA0});
    EXPECT_FALSE(a.has("[RFC2833] Failed"));
    EXPECT_EQ(h->getCapturerSampleRate(), 0) << "events are not audio";
}

TEST_F(AudioReceive, ByteOrderFollowsTheRemoteProductUntilDetected) {
    // No remote product: standard order with the WARN line at construction.
    EXPECT_TRUE(a.has("WARN |Line[0] MediumHandler_AUDIO: Remote endpoint info unavailable. Setting G.722.1/C decoder "
                      "byte order to STANDARD."));
    // A peer sending swapped frames is followed; the switch is logged.
    // (The decoder holds a first switch back for 200 to 500 ms.)
    int seq = 0;
    const std::vector<uint8_t> swapped = annexCFrames(1, 1);
    EXPECT_TRUE(waitFor([&] {
        ++seq;
        packet(100, seq, uint32_t(seq) * 640, swapped);
        return a.has("Heuristics detected incorrect G.722.1/C byte-order in #");
    }));
    EXPECT_TRUE(a.has("(total=0). Switching dec+enc to: SWAPPED."));
    h->setDecoderByteOrder();
    EXPECT_TRUE(a.has("G.722.1/C decoder byte order already set to SWAPPED."));
}

TEST_F(AudioReceive, G711FromARealSessionReachesTheLinesCaptureDevice) {
    ASSERT_TRUE(a.rig.link(TLC_MEDIUM_DIR_RX));
    // Held by reference: a worker may still be calling it after removal.
    UniRef<PcmKeeper> keep(new PcmKeeper);
    // The first packet creates the capture device; then listen to it.
    ASSERT_EQ(a.rig.peerSend(0, 100, 0, kSsrc, true, ulawTone(160, 1000)), 0);
    ASSERT_TRUE(waitFor([&] { return bool(h->getCapturer()); }));
    h->getCapturer()->addListener(keep.get());
    for (int i = 1; i <= 25; ++i) ASSERT_EQ(a.rig.peerSend(0, 100 + i, i * 160u, kSsrc, false, ulawTone(160, 1000, i * 160)), 0);
    ASSERT_TRUE(waitFor([&] { return keep->pcm().size() >= 20 * 160; }));
    const std::vector<int16_t> got = keep->pcm();
    EXPECT_GT(2 * std::sqrt(audio_probe::goertzel(got.data(), 3200, 1000, 8000)), 6000.0);
    EXPECT_TRUE(a.rig.engine.waitEvent("12:0"));
    h->getCapturer()->removeListener(keep.get());
}
