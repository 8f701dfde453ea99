// The audio medium handler's send side against a peer session on loopback:
// encoder set-up per class, packet size and pacing, re-anchoring after a
// stall, a re-created sender continuing the timestamp line, telephone
// events in place of audio, in-band DTMF, the test tone and the hold sound.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/streams/ArcHandlerFileSys.h"
#include "base/time/UniTime.h"
#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "codec/audio/AudioDSP.h"
#include "codec/audio/CodecG711.h"
#include "codec/audio/UniWav.h"
#include "codec/tests/support/AudioProbe.h"
#include "engine/platform/LinuxAudioDevices.h"
#include "engine/tests/support/AudioHandlerRig.h"
#include "telephony/capabilities/CapabilityAudioG711.h"
#include "telephony/capabilities/CapabilityAudioG7221.h"
#include "telephony/call/RFC2833Handler.h"

namespace {

// Builds a G.711 capability of the given class and sets its frames per packet. The static_cast
// matches only because every caller here passes CAPCLASS_G711U or CAPCLASS_G711A.
UniRef<Capability> g711(int32_t cls, int framesPerPacket) {
    UniRef<Capability> c(Capability::createByClass(cls));
    static_cast<CapabilityAudioG711*>(c.get())->setFramesPerPacket(framesPerPacket);
    return c;
}

// Concatenates the decoded µ-law samples of every seen packet whose payload type is pt, one sample
// per payload byte. Packets of any other type, such as telephone events on 101, are skipped, so
// the result is the audio stream alone.
std::vector<int16_t> ulawDecode(const std::vector<RtpSeen>& packets, int pt = 0) {
    std::vector<int16_t> out;
    for (const RtpSeen& p : packets) {
        if (p.payloadType != pt) continue;
        std::vector<int16_t> s(p.payload.size());
        CodecG711::decodeULaw(p.payload.data(), s.data(), static_cast<int>(p.payload.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

// The tests read 2·sqrt of the probe's Goertzel value at 8 kHz as the tone's amplitude at hz,
// measured over the whole buffer. Thresholds such as 1500, 1000 and 6000 below are compared
// against this figure.
double amplitude(const std::vector<int16_t>& s, double hz) {
    return 2 * std::sqrt(audio_probe::goertzel(s.data(), static_cast<int>(s.size()), hz, 8000));
}

// Each test starts with a rig whose set-up succeeded and whose session is linked to the peer.
// Everything the handler sends is collected in rig.keeper until a test clears it.
struct AudioSend : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(a.ok()) << a.rig.why;
        ASSERT_TRUE(a.rig.link());
    }
    // The handler running with µ-law output.
    MediumHandlerA* start(int framesPerPacket = 20, const std::function<uint32_t()>& clock = nullptr) {
        // The clock is installed before the medium turns VALID and gets its output capability. The
        // stall test relies on this order so that the sender only ever reads the shifted clock.
        MediumHandlerA* h = a.make();
        if (clock) h->setClock(clock);
        a.rig.medium->setState(TlcMedium::VALID);
        a.rig.medium->applyOutputCapability(g711(CAPCLASS_G711U, framesPerPacket).get());
        return h;
    }
    // Polls the keeper's running count, which only drops on keeper.clear(), until it reaches n or
    // ms pass (10 s by default).
    bool waitPackets(size_t n, int ms = 10000) {
        return waitFor([&] { return a.rig.keeper.count() >= n; }, ms);
    }
    AudioHandlerRig a;
};

}  // namespace

// One handler is set up again for each table row in turn. This shows that each setupEncoder call
// replaces the previous class, payload type and renderer, including a return to no capability.
TEST_F(AudioSend, EncoderSetUpPerOutputClass) {
    MediumHandlerA* h = a.make();
    UniRef<Capability> annexC(Capability::createByClass(CAPCLASS_G7221C));
    static_cast<CapabilityAudioG7221C*>(annexC.get())->setSupportedModes(0x60);
    annexC->setPayloadType(100);
    UniRef<Capability> g7221(Capability::createByClass(CAPCLASS_G7221));
    static_cast<CapabilityAudioG7221*>(g7221.get())->setMaxBitRate(32000);
    g7221->setPayloadType(102);
    UniRef<Capability> g722(Capability::createByClass(CAPCLASS_G722));
    UniRef<Capability> alaw30 = g711(CAPCLASS_G711A, 30), ulaw10 = g711(CAPCLASS_G711U, 10);
    // Row fields: the capability, then the expected output class and the renderer/capture rate.
    // After those come frames per packet, payload type and the four-character codec code, then
    // whether a renderer exists. The A-law row asks for 30 frames and expects 20; the G.722 and
    // null rows expect no renderer and an empty code.
    const struct {
        Capability* c;
        int cls, rate, frames, pt;
        const char* code;
        bool renderer;
    } cases[] = {
        {alaw30.get(), CAPCLASS_G711A, 8000, 20, 8, "G71A", true},
        {ulaw10.get(), CAPCLASS_G711U, 8000, 10, 0, "G71U", true},
        {annexC.get(), CAPCLASS_G7221C, 32000, 1, 100, "S142", true},
        {g7221.get(), CAPCLASS_G7221, 16000, 1, 102, "S724", true},
        {g722.get(), CAPCLASS_G722, 16000, 1, 9, "", false},
        {nullptr, 0, 16000, 1, -1, "", false},
    };
    for (const auto& c : cases) {
        h->setupEncoder(c.c);
        const uint32_t code = h->getOutputCodecCode();
        // The code's highest byte is the first character. A code of 0 compares as the empty
        // string, which is what the G.722 and null rows expect.
        const std::string text = code ? std::string{char(code >> 24), char(code >> 16), char(code >> 8), char(code)} : "";
        EXPECT_EQ(h->getOutputClass(), c.cls);
        EXPECT_EQ(text, c.code) << c.cls;
        EXPECT_EQ(h->getOutputPayloadType(), c.pt) << c.cls;
        EXPECT_EQ(h->getFramesPerPacket(), c.frames) << c.cls;
        EXPECT_EQ(bool(h->getRenderer()), c.renderer) << c.cls;
        // Rates are only checked where a renderer exists, since the G.722 and null rows have none
        // to ask.
        if (c.renderer) {
            EXPECT_EQ(h->getRenderer()->getSampleRate(), c.rate);
            EXPECT_EQ(h->getCaptureSampleRate(), c.rate);
        }
    }
    // Exactly one line, because only the A-law row asks for more than 20 frames.
    EXPECT_EQ(a.count("Limiting encoder frames per packet to 20 (max value supported by remote is 30)."), 1);
    EXPECT_TRUE(a.has("Remote endpoint info unavailable. Setting G.722.1/C encoder byte order to STANDARD."));
    // The null row ran last, so this checks that clearing the encoder does not reset the known
    // flag.
    EXPECT_TRUE(h->isCapabilityKnown()) << "stays known once set";
}

TEST_F(AudioSend, PacketsOf20msWithConsecutiveNumbersAndTimestampSteps) {
    MediumHandlerA* h = a.make();
    a.rig.medium->setState(TlcMedium::VALID);
    // No output capability has been applied yet, so after VALID the sender must say it is waiting
    // before any packet can appear.
    EXPECT_TRUE(waitFor([&] { return a.has("Capability not known yet, waiting..."); }));
    // Asking for 30 frames is limited to 20, which gives 160 µ-law bytes per packet: 20 ms at 8
    // samples per ms.
    a.rig.medium->applyOutputCapability(g711(CAPCLASS_G711U, 30).get());
    ASSERT_TRUE(waitPackets(25));
    EXPECT_TRUE(a.has("Capability known after "));
    EXPECT_EQ(a.count("Limiting encoder frames per packet to 20"), 1);
    ASSERT_TRUE(h->getRenderer());
    EXPECT_STREQ(h->getRenderer()->getInstanceName().c_str(), "MediumHandlerARenderer_Line1");
    EXPECT_TRUE(a.rig.engine.waitEvent("14:0"));

    const std::vector<RtpSeen> seen = a.rig.keeper.seen();
    // Only the stream's first packet carries the marker.
    EXPECT_TRUE(seen[0].marker);
    // Starting at 1 compares each packet with the one before. The uint16_t cast makes a sequence
    // wrap from 65535 to 0 still count as a step of 1. The timestamp step of 160 equals one
    // packet's samples.
    for (size_t i = 1; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].payloadType, 0);
        EXPECT_EQ(seen[i].payload.size(), 160u);
        EXPECT_FALSE(seen[i].marker);
        EXPECT_EQ(uint16_t(seen[i].seq - seen[i - 1].seq), 1);
        EXPECT_EQ(seen[i].timestamp - seen[i - 1].timestamp, 160u);
    }
    // Paced: 25 packets take about half a second, not a burst.
    a.rig.keeper.clear();
    // After the clear, 25 more packets take 500 ms at 20 ms each. The 400 ms floor leaves room for
    // timer slack and for a packet already in flight.
    const uint32_t t0 = UniTime::currentTimeMillis();
    ASSERT_TRUE(waitPackets(25));
    EXPECT_GE(UniTime::currentTimeMillis() - t0, 400u);
}

TEST_F(AudioSend, AStallAtA32PacketBoundaryResyncsWithTheMarker) {
    // Added to every reading of the handler's clock. Raising it makes the sender see time jump
    // forward without any real delay.
    std::atomic<uint32_t> offset{0};
    start(20, [&] { return UniTime::currentTimeMillis() + offset.load(); });
    ASSERT_TRUE(waitPackets(5));
    offset = 400;  // the sender finds itself 400 ms late
    // Waits for the first marker after the stream's opening packet, which is the resync.
    ASSERT_TRUE(waitFor([&] {
        const auto s = a.rig.keeper.seen();
        for (size_t i = 1; i < s.size(); ++i)
            if (s[i].marker) return true;
        return false;
    }));
    EXPECT_TRUE(a.has("ERROR|Line[0] MediumHandler_AUDIO: Audio RTP discontinuity detected. Audio resynced."));
    const auto s = a.rig.keeper.seen();
    // i counts from the stream's first packet because the keeper was never cleared. Re-anchoring
    // therefore has to fall on a multiple of 32. Sequence numbers stay consecutive, while the
    // timestamp jumps by more than 160 + 8·150 = 1360 samples: one packet plus at least 150 ms of
    // the 400 ms shift.
    for (size_t i = 1; i < s.size(); ++i) {
        if (!s[i].marker) continue;
        EXPECT_EQ(i % 32, 0u) << "re-anchored at a boundary";
        EXPECT_EQ(uint16_t(s[i].seq - s[i - 1].seq), 1);
        EXPECT_GT(s[i].timestamp - s[i - 1].timestamp, 160u + 8 * 150u) << "the lost time shows in the timestamp";
        break;
    }
}

TEST_F(AudioSend, ARecreatedSenderContinuesTheSessionsTimestampLine) {
    start();
    ASSERT_TRUE(waitPackets(5));
    a.handler.reset();  // its threads end with it
    // Taken once the old handler is gone, so the measured span covers the quiet wait and the new
    // start.
    const uint32_t lastAt = UniTime::currentTimeMillis();
    // Packets of the old sender may still be on their way: let them land
    // before the line is cut, or one would pass for the new sender's first.
    size_t landed = a.rig.keeper.seen().size();
    // Each newly landed packet restarts the quiet timer. The loop ends only after 100 ms pass with
    // no arrival.
    for (auto quiet = std::chrono::steady_clock::now(); msSince(quiet) < 100;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const size_t now = a.rig.keeper.seen().size();
        if (now != landed) landed = now, quiet = std::chrono::steady_clock::now();
    }
    const RtpSeen last = a.rig.keeper.seen().back();
    // Cleared so that front() is the new sender's first packet.
    a.rig.keeper.clear();
    start();
    ASSERT_TRUE(waitPackets(1));
    const uint32_t firstAt = UniTime::currentTimeMillis();
    const RtpSeen first = a.rig.keeper.seen().front();
    EXPECT_TRUE(first.marker);
    // Unsigned subtraction, so a 32-bit timestamp wrap between the two senders still gives the
    // forward step.
    const uint32_t step = first.timestamp - last.timestamp;
    // The elapsed time at 8 samples per ms, give or take the delivery.
    EXPECT_GE(step, 8u * 20) << "at least the time to start a sender again";
    // The upper bound is the wall time from the old sender's end to the new first packet, plus 100
    // ms, at 8 samples per ms. For example, 300 ms apart allows at most 3200 samples.
    EXPECT_LE(step, 8u * (firstAt - lastAt + 100));
}

TEST_F(AudioSend, TelephoneEventsReplaceTheAudioPacketsOfTheirPasses) {
    MediumHandlerA* h = start();
    // Offers G.711 together with telephone events on payload type 101, so the handler learns an
    // event payload type.
    UniRef<CapSet> set(new CapSet());
    set->add(g711(CAPCLASS_G711U, 20).get());
    UniRef<Capability> events(Capability::createByClass(CAPCLASS_UI_RFC2833));
    events->setPayloadType(101);
    set->add(events.get());
    h->onOutputCapSetChanged(set.get());
    EXPECT_TRUE(a.has("INFO |Line[0] MediumHandler_AUDIO: [RFC2833] Output payload type changed to 101."));
    ASSERT_EQ(h->getRfc2833PayloadType(), 101);
    ASSERT_TRUE(waitPackets(3));
    // The test requires 0 from the calls handler for a 100 ms tone of digit '5'.
    ASSERT_EQ(a.rig.controller->getRFC2833Handler()->sendTone('5', 100), 0);
    // Waits for at least three event packets and for the latest packet to be audio again, so the
    // whole event lies inside the record.
    ASSERT_TRUE(waitFor([&] {
        const auto s = a.rig.keeper.seen();
        return s.back().payloadType == 0 && std::count_if(s.begin(), s.end(), [](const RtpSeen& p) {
                                                return p.payloadType == 101;
                                            }) >= 3;
    }));
    const auto s = a.rig.keeper.seen();
    for (size_t i = 1; i < s.size(); ++i) {
        // Numbers stay consecutive across audio and event packets, which shows each event packet
        // takes an audio packet's slot rather than being added beside it.
        EXPECT_EQ(uint16_t(s[i].seq - s[i - 1].seq), 1) << "one packet per pass";
        if (s[i].payloadType == 101) {
            // Four-byte event payloads; the first byte is the event code, 5 for the digit '5'.
            EXPECT_EQ(s[i].payload.size(), 4u);
            EXPECT_EQ(s[i].payload[0], 5);
        }
    }
    // Events disabled: audio only.
    UniRef<CapSet> plain(new CapSet());
    plain->add(g711(CAPCLASS_G711U, 20).get());
    // A set without an event capability turns events off and brings the payload type back to -1.
    h->onOutputCapSetChanged(plain.get());
    EXPECT_TRUE(a.has("[RFC2833] No output capability. Disabling."));
    EXPECT_EQ(h->getRfc2833PayloadType(), -1);
}

TEST_F(AudioSend, InBandDtmfAndTheTestToneReplaceTheMicrophone) {
    MediumHandlerA* h = start();
    ASSERT_TRUE(waitPackets(3));
    // The test expects 1 for the one-digit string.
    EXPECT_EQ(h->queueDtmfTones(UniStr("1")), 1);
    ASSERT_TRUE(waitPackets(25));
    std::vector<int16_t> pcm = ulawDecode(a.rig.keeper.seen());
    // Digit 1 is the 697 Hz row tone plus the 1209 Hz column tone. The decoded record also holds
    // the three packets sent before the digit, which only dilute the tones.
    EXPECT_GT(amplitude(pcm, 697), 1500.0);
    EXPECT_GT(amplitude(pcm, 1209), 1500.0);

    // The tone is one block, the one after the block that starts the test
    // mode (and renames the handler): looked for in the packets sent since
    // the mode was set, which may already hold it when the new name shows.
    const size_t before = a.rig.keeper.count();
    h->setAudioTestMode(true);
    EXPECT_TRUE(a.has("Line[0] MediumHandler_AUDIO: Entering audio test mode."));
    EXPECT_TRUE(waitFor([&] { return std::string(h->getName().c_str()).rfind("[TEST MODE] Line[0]", 0) == 0; }));
    EXPECT_TRUE(waitFor([&] {
        const auto s = a.rig.keeper.seen();
        // Slides a window of five packets (100 ms, 800 samples) over the packets sent since the
        // mode was set, looking for 400 Hz above 1000.
        for (size_t i = before; i + 5 <= s.size(); ++i)
            if (amplitude(ulawDecode({s.begin() + long(i), s.begin() + long(i) + 5}), 400) > 1000.0) return true;
        return false;
    })) << "the 20 ms tone at the start of the period";
    h->setAudioTestMode(false);
    // Checked without waiting: leaving test mode must restore the plain name at once.
    EXPECT_STREQ(h->getName().c_str(), "Line[0] MediumHandler_AUDIO");
}

TEST_F(AudioSend, OnHoldTheHoldSoundIsSentResampledOnceForTheCaptureRate) {
    // No archive: the sound is missing and hold sends silence.
    MediumHandlerA* h = start();
    // Without a resource archive the sound cannot be loaded, so no hold sound exists.
    EXPECT_TRUE(a.has("Cannot get default ArcHandler for audio playback test (\"wav/onhold.wav\")."));
    EXPECT_FALSE(h->getHoldSound());

    // Builds wav/onhold.wav in a temporary directory: an 8 kHz header whose data length is
    // tone.size()·2 bytes, followed by the samples.
    TempDir dir;
    ::mkdir((dir.str() + "/wav").c_str(), 0700);
    FILE* f = std::fopen((dir.str() + "/wav/onhold.wav").c_str(), "wb");
    ASSERT_TRUE(f);
    const std::vector<int16_t> tone = audio_probe::sine(8000, 500, 8000, 8000);
    writeLinuxWavHeader(f, 8000, static_cast<uint32_t>(tone.size() * 2));
    std::fwrite(tone.data(), 2, tone.size(), f);
    std::fclose(f);
    // The archive is rooted at the temporary directory, so the handler's "wav/onhold.wav" lookup
    // finds the new file.
    UniRef<ArcHandler> archive(new ArcHandlerFileSys(dir.str().c_str()));
    a.rig.engine.app->setResourceArchive(archive.get());

    // A 32 kHz capture rate: loaded and resampled at the set-up.
    UniRef<Capability> annexC(Capability::createByClass(CAPCLASS_G7221C));
    // Annex C sets a 32 kHz capture rate. The sound is loaded here and resampled to four times the
    // 8 kHz file's length, give or take 64 samples.
    h->setupEncoder(annexC.get());
    UniRef<UniWav> sound = h->getHoldSound();
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->getSampleRate(), 32000);
    EXPECT_NEAR(sound->getNumSamples(), 32000, 64);

    // Back to G.711 and on hold: the peer hears the sound.
    a.rig.medium->applyOutputCapability(g711(CAPCLASS_G711U, 20).get());
    ASSERT_EQ(h->getHoldSound()->getSampleRate(), 8000);
    ASSERT_TRUE(a.rig.controller->setHold(true));
    // Cleared once hold is on, so the count below covers packets sent during hold.
    a.rig.keeper.clear();
    ASSERT_TRUE(waitPackets(20));
    const std::vector<int16_t> pcm = ulawDecode(a.rig.keeper.seen());
    // The last 1600 samples are ten packets (200 ms). This skips earlier packets that may still
    // predate hold, and the 500 Hz tone must exceed 6000 in them.
    EXPECT_GT(amplitude(std::vector<int16_t>(pcm.end() - 1600, pcm.end()), 500), 6000.0);
    a.rig.controller->setHold(false);
}
