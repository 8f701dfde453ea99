/*
 * Checks the audio capability classes by building them with the make and create helpers, changing
 * a few fields and reading the results back. It covers defaults per class bit, overhead taken from
 * packetization, compare, intersect and isUsable under skip masks, text forms and JSON round
 * trips. In these expectations compare gives 1 when the receiver offers more, -1 when it offers
 * less, 0 when the two are equal, and -2 when each offers something the other lacks or the formats
 * differ. A skip mask removes fields from compare, intersect and isUsable. Each case builds fresh
 * objects, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include "telephony/capabilities/CapabilityAudioAMR.h"
#include "telephony/capabilities/CapabilityAudioG711.h"
#include "telephony/capabilities/CapabilityAudioG722.h"
#include "telephony/capabilities/CapabilityAudioG7221.h"
#include "telephony/capabilities/CapabilityAudioG7221C.h"
#include "telephony/capabilities/CapabilityAudioG7231.h"
#include "telephony/capabilities/CapabilityAudioG728.h"
#include "telephony/capabilities/CapabilityAudioG729.h"
#include "telephony/capabilities/CapabilityAudioOpus.h"
#include "telephony/tests/support/CapabilityTestUtil.h"

namespace {

// The dynamic_cast to a reference throws std::bad_cast if the capability is not a CapabilityAudio.
// It is needed to reach getFramesPerSecond, which the base pointer does not offer.
const CapabilityAudio& audio(const UniRef<Capability>& c) { return dynamic_cast<const CapabilityAudio&>(*c); }

// Each row gives a class bit that is passed to both create and getClassName, along with the
// defaults that class is expected to report.
TEST(CapabilityAudioClasses, BitratesClocksFramingAndOverheadOfTheDefaults) {
    struct Row {
        int32_t bit;
        int maxBitrate, minBitrate, clock, framesPerSecond, overhead;
    } rows[] = {
        {0x1, 63, 53, 8000, 33, 10880},       {0x2, 640, 640, 8000, 1000, 16000},
        {0x4, 640, 640, 8000, 1000, 16000},   {0x10, 160, 160, 8000, 400, 16000},
        {0x20, 80, 80, 8000, 100, 16000},     {0x80, 1280, 60, 48000, 400, 16000},
        {0x100, 122, 48, 8000, 50, 16000},    {0x200, 640, 640, 8000, 1000, 16000},
        {0x400, 320, 320, 16000, 50, 16000},  {0x800, 480, 240, 32000, 50, 16000},
    };
    for (const Row& r : rows) {
        // Names the class in any failure message, since all rows share the same EXPECT lines.
        SCOPED_TRACE(Capability::getClassName(r.bit));
        UniRef<Capability> c = create(r.bit);
        EXPECT_EQ(c->getMediaType(), CAPMEDIA_AUDIO);
        EXPECT_EQ(c->getMaxBitrate(), r.maxBitrate);
        EXPECT_EQ(c->getMinBitrate(), r.minBitrate);
        EXPECT_EQ(c->getClockRateField(), r.clock);
        EXPECT_EQ(audio(c).getFramesPerSecond(), r.framesPerSecond);
        // With a first argument of 1, the row's overhead comes back whatever the 777 is. With 2,
        // every row in the table gives -1.
        EXPECT_EQ(c->getOverheadBitrate(1, 777), r.overhead);
        EXPECT_EQ(c->getOverheadBitrate(2, 777), -1);
        EXPECT_TRUE(c->isUsable(0));
    }
    // Classes outside the table are built directly: GSMFR gives 50 frames a second, and NONE has
    // no rate, so it gives -1.
    EXPECT_EQ(CapabilityAudio(CAPCLASS_GSMFR).getFramesPerSecond(), 50);
    EXPECT_EQ(CapabilityAudio(CAPCLASS_NONE).getFramesPerSecond(), -1);
}

TEST(CapabilityAudioClasses, OverheadFollowsPacketization) {
    auto g711 = make<CapabilityAudioG711U>();
    g711->setPacketTime(30);
    // The values fit 320000 divided by the packet time: 30 ms gives 10666 after truncation, and
    // the 20 ms default gives the table's 16000.
    EXPECT_EQ(g711->getOverheadBitrate(1, -1), 10666);
    g711->setPacketTime(0);
    // A zero packet time gives an overhead of 0 rather than a division fault, and it makes the
    // capability unusable unless packetization is skipped.
    EXPECT_EQ(g711->getOverheadBitrate(1, -1), 0);
    EXPECT_FALSE(g711->isUsable(0));
    EXPECT_TRUE(g711->isUsable(CapabilityAudioPacketized::SKIP_PACKETIZATION));
    g711->setPacketTime(INT32_MAX);  // no overflow on the way
    EXPECT_EQ(g711->getOverheadBitrate(1, -1), 0);
    auto g722 = make<CapabilityAudioG722>();
    g722->setFramesPerPacket(40);
    EXPECT_EQ(g722->getPacketTime(), 40);
    // 40 frames give a 40 ms packet time, so one frame lasts 1 ms, and 320000 / 40 = 8000.
    EXPECT_EQ(g722->getOverheadBitrate(1, -1), 8000);
    auto g728 = make<CapabilityAudioG728>();
    g728->setFramesPerPacket(4);
    // Four frames give 32000. Zero frames, set next, give 0 as with the zero packet time.
    EXPECT_EQ(g728->getOverheadBitrate(1, -1), 32000);
    g728->setFramesPerPacket(0);
    EXPECT_EQ(g728->getOverheadBitrate(1, -1), 0);
    auto amr = make<CapabilityAudioAMR>();
    amr->setMaxAudioFrames(2);
    // With two frames per packet the overhead halves to 8000, compared with the 16000 default in
    // the table.
    EXPECT_EQ(amr->getOverheadBitrate(1, -1), 8000);
    auto g7231 = make<CapabilityAudioG7231>();
    g7231->setMaxAudioFrames(0);
    EXPECT_EQ(g7231->getOverheadBitrate(1, -1), 0);
}

TEST(CapabilityAudioClasses, PacketizedCompareIntersectAndJson) {
    auto a = make<CapabilityAudioG711A>();
    auto b = make<CapabilityAudioG711A>();
    b->setPacketTime(30);
    // The 30 ms side ranks above the 20 ms side, and the order flips when the receiver is swapped.
    EXPECT_EQ(a->compare(b.get(), 0), -1);
    EXPECT_EQ(b->compare(a.get(), 0), 1);
    EXPECT_EQ(a->compare(b.get(), CapabilityAudioPacketized::SKIP_PACKETIZATION), 0);
    // Intersect takes the shorter packet time, so b drops to a's 20 ms.
    b->intersect(a.get(), 0);
    EXPECT_EQ(b->getPacketTime(), 20);
    // G.722 and G.711 share a body but are different formats.
    EXPECT_EQ(a->compare(make<CapabilityAudioG722>().get(), 0), -2);

    auto g728 = make<CapabilityAudioG728>();
    // For G.728 the plain "value" key carries the frames per packet, both on read and on write.
    g728->fromJSON(parseObject(R"({"value": 2})"));
    EXPECT_EQ(g728->getFramesPerPacket(), 2);
    EXPECT_EQ(jsonOf(*g728).getIntForKey("value"), 2);
}

TEST(CapabilityAudioG729Test, AnnexesTextJsonAndRules) {
    auto c = make<CapabilityAudioG729>();
    c->setAnnexes("AB", true);
    // Annex letters follow the slash in the text form.
    EXPECT_EQ(str(c->toString(0)), "G729/AB@80H");
    // With false the letters clear flags; the unknown x is ignored and b clears B, so only A is
    // left.
    c->setAnnexes("xb", false);
    EXPECT_EQ(str(c->getAnnexes()), "A");
    c->setAnnexes("ba", false);
    EXPECT_FALSE(c->getAnnexA());
    EXPECT_FALSE(c->getAnnexB());
    c->setAnnexes("b", true);
    EXPECT_EQ(str(c->getAnnexes()), "B");

    // The reader looks for "value_": a round trip keeps the frames it had.
    auto source = make<CapabilityAudioG729>();
    source->setFramesPerPacket(6);
    source->setAnnexA(true);
    auto target = make<CapabilityAudioG729>();
    // The object written from source has no "value_" key, so target keeps its default of 2 frames
    // while annex A still crosses over.
    target->fromJSON(jsonOf(*source));
    EXPECT_EQ(target->getFramesPerPacket(), 2);
    EXPECT_TRUE(target->getAnnexA());
    target->fromJSON(parseObject(R"({"value_": 4})"));
    EXPECT_EQ(target->getFramesPerPacket(), 4);

    auto plain = make<CapabilityAudioG729>();
    auto annexB = make<CapabilityAudioG729>();
    annexB->setAnnexB(true);
    // Annex B ranks above a plain G.729. SKIP_ANNEXB removes it from compare, and in intersect it
    // leaves the flag alone, while a mask of 0 clears it.
    EXPECT_EQ(annexB->compare(plain.get(), 0), 1);
    EXPECT_EQ(annexB->compare(plain.get(), CapabilityAudioG729::SKIP_ANNEXB), 0);
    annexB->intersect(plain.get(), CapabilityAudioG729::SKIP_ANNEXB);
    EXPECT_TRUE(annexB->getAnnexB());
    annexB->intersect(plain.get(), 0);
    EXPECT_FALSE(annexB->getAnnexB());
    plain->setFramesPerPacket(0);
    // Zero frames per packet makes the capability unusable and its overhead 0.
    EXPECT_FALSE(plain->isUsable(0));
    EXPECT_EQ(plain->getOverheadBitrate(1, -1), 0);
}

TEST(CapabilityAudioG7231Test, SilenceSuppressionIsAnnexA) {
    auto c = make<CapabilityAudioG7231>();
    EXPECT_EQ(str(c->toString(0)), "G723@63H");
    c->setSilenceSuppression(true);
    // Silence suppression shows as annex A in the text form.
    EXPECT_EQ(str(c->toString(0)), "G723/A@63H");
    auto other = make<CapabilityAudioG7231>();
    EXPECT_EQ(c->compare(other.get(), 0), 1);
    c->intersect(other.get(), 0);
    // Intersecting with a side that lacks silence suppression turns it off.
    EXPECT_FALSE(c->getSilenceSuppression());
    auto read = make<CapabilityAudioG7231>();
    // The JSON reader takes these field-style keys for the frame count and the flag.
    read->fromJSON(parseObject(R"({"f_maxAl_sduAudioFrames": 3, "f_silenceSuppression": true})"));
    EXPECT_EQ(read->getMaxAudioFrames(), 3);
    EXPECT_TRUE(read->getSilenceSuppression());
}

TEST(CapabilityAudioG7221CTest, ModesAsSets) {
    auto mk = [](int modes) {
        auto c = make<CapabilityAudioG7221C>();
        c->setSupportedModes(modes);
        return c;
    };
    // Modes compare as bit sets: 0x30 is inside 0x70, so it gives -1. In 0x50 against 0x30, each
    // holds a bit the other lacks, so the result is -2.
    EXPECT_EQ(mk(0x30)->compare(mk(0x70).get(), 0), -1);
    EXPECT_EQ(mk(0x70)->compare(mk(0x30).get(), 0), 1);
    EXPECT_EQ(mk(0x50)->compare(mk(0x30).get(), 0), -2);
    EXPECT_EQ(mk(0x50)->compare(mk(0x30).get(), CapabilityAudioG7221C::SKIP_MODES), 0);
    // A superset of rates with fewer frames is more and less at once.
    auto fewer = mk(0x70);
    fewer->setMaxFramesPerPacket(0);
    EXPECT_EQ(fewer->compare(mk(0x30).get(), 0), -2);

    auto c = mk(0x30);
    // The intersection is 0x30 & 0x50 = 0x10, and mode 0x10 carries 480, the top rate in the rows
    // below.
    c->intersect(mk(0x50).get(), 0);
    EXPECT_EQ(c->getSupportedModes(), 0x10);
    EXPECT_EQ(c->getMaxBitrate(), 480);

    // By these rows, 0x10 is 480, 0x20 is 320 and 0x40 is 240. The max and min bitrates span the
    // set bits, and the default payload type follows the highest-rate mode. 0x90 holds 0x80, which
    // is outside these modes, so it is unusable even though its rates come from 0x10. The empty
    // set gives -1 throughout.
    struct {
        int modes, maxBitrate, minBitrate, defaultPT, highest;
        bool usable;
    } rows[] = {
        {0x70, 480, 240, 102, 0x10, true}, {0x60, 320, 240, 103, 0x20, true}, {0x40, 240, 240, 104, 0x40, true},
        {0x30, 480, 320, 102, 0x10, true}, {0x00, -1, -1, -1, 0, false},       {0x90, 480, 480, 102, 0x10, false},
    };
    for (const auto& r : rows) {
        auto m = mk(r.modes);
        SCOPED_TRACE(r.modes);
        EXPECT_EQ(m->getMaxBitrate(), r.maxBitrate);
        EXPECT_EQ(m->getMinBitrate(), r.minBitrate);
        EXPECT_EQ(Capability::getDefaultPayloadType(m.get()), r.defaultPT);
        EXPECT_EQ(CapabilityAudioG7221C::getHighestMode(m.get()), r.highest);
        EXPECT_EQ(m->isUsable(0), r.usable);
        EXPECT_TRUE(m->isUsable(CapabilityAudioG7221C::SKIP_MODES));
    }
    // getBitrateOfMode takes a single mode bit; 0x30 holds two, so it gives -1.
    EXPECT_EQ(CapabilityAudioG7221C::getBitrateOfMode(0x20), 320);
    EXPECT_EQ(CapabilityAudioG7221C::getBitrateOfMode(0x30), -1);
    EXPECT_TRUE(CapabilityAudioG7221C::supportsMode(mk(0x60).get(), 0x20));
    EXPECT_FALSE(CapabilityAudioG7221C::supportsMode(mk(0x60).get(), 0x10));
}

TEST(CapabilityAudioAMRTest, CodeAndComfortNoise) {
    auto c = make<CapabilityAudioAMR>();
    // A bitrate code of -1 is unusable unless SKIP_BITRATECODE drops that check.
    c->setBitRateCode(-1);
    EXPECT_FALSE(c->isUsable(0));
    EXPECT_TRUE(c->isUsable(CapabilityAudioAMR::SKIP_BITRATECODE));
    auto noisy = make<CapabilityAudioAMR>();
    noisy->setIs641ComfortNoise(true);
    auto quiet = make<CapabilityAudioAMR>();
    // IS-641 comfort noise puts noisy above quiet, and SKIP_IS641_CN removes that difference.
    EXPECT_EQ(noisy->compare(quiet.get(), 0), 1);
    EXPECT_EQ(noisy->compare(quiet.get(), CapabilityAudioAMR::SKIP_IS641_CN), 0);
    quiet->setBitRateCode(5);
    // With comfort noise skipped, the result of 1 now comes from noisy's bitrate code against
    // quiet's 5.
    EXPECT_EQ(noisy->compare(quiet.get(), CapabilityAudioAMR::SKIP_IS641_CN), 1);
    noisy->intersect(quiet.get(), 0);
    // Intersect adopts quiet's code 5 and clears the comfort noise flag.
    EXPECT_EQ(noisy->getBitRateCode(), 5);
    EXPECT_FALSE(noisy->getIs641ComfortNoise());

    auto read = make<CapabilityAudioAMR>();
    read->fromJSON(parseObject(R"({"f_bitRate": 3, "f_pdcEFRComfortNoise": true, "f_gsmEfrComfortNoise": 1})"));
    EXPECT_EQ(read->getBitRateCode(), 3);
    EXPECT_TRUE(read->getPdcEfrComfortNoise());
    EXPECT_FALSE(read->getGsmEfrComfortNoise());  // a number is not a boolean
}

TEST(CapabilityAudioG7221Test, BitrateDecidesThePayloadType) {
    auto c = make<CapabilityAudioG7221>();
    // 32000 bit/s maps to payload type 105 and 24000 bit/s to 106. The generic bitrate fields show
    // 24000 as 240, in units of 100 bit/s. 48000 has no default type, so it gives -1.
    EXPECT_EQ(c->getMaxBitRate(), 32000);
    EXPECT_EQ(Capability::getDefaultPayloadType(c.get()), 105);
    c->setMaxBitRate(24000);
    EXPECT_EQ(Capability::getDefaultPayloadType(c.get()), 106);
    EXPECT_EQ(c->getMaxBitrate(), 240);
    EXPECT_EQ(c->getMinBitrate(), 240);
    c->setMaxBitRate(48000);
    EXPECT_EQ(Capability::getDefaultPayloadType(c.get()), -1);

    c->setMaxFramesPerPacket(0);
    // Zero frames per packet is unusable and gives no overhead; SKIP_FRAMES lifts only that check,
    // as a bitrate of -1 still fails.
    EXPECT_FALSE(c->isUsable(0));
    EXPECT_EQ(c->getOverheadBitrate(1, -1), 0);
    EXPECT_TRUE(c->isUsable(CapabilityAudioG7221::SKIP_FRAMES));
    c->setMaxBitRate(-1);
    EXPECT_FALSE(c->isUsable(CapabilityAudioG7221::SKIP_FRAMES));

    auto fast = make<CapabilityAudioG7221>();
    auto slow = make<CapabilityAudioG7221>();
    slow->setMaxBitRate(24000);
    slow->setMaxFramesPerPacket(2);
    // fast has the higher rate and slow the larger frame count, so the result is -2. Skipping
    // frames leaves only the rate, so it becomes 1.
    EXPECT_EQ(fast->compare(slow.get(), 0), -2);
    EXPECT_EQ(fast->compare(slow.get(), CapabilityAudioG7221::SKIP_FRAMES), 1);
    // Intersect takes the lower rate of 24000. The frame count is skipped, so fast keeps its own
    // 1.
    fast->intersect(slow.get(), CapabilityAudioG7221::SKIP_FRAMES);
    EXPECT_EQ(fast->getMaxBitRate(), 24000);
    EXPECT_EQ(fast->getMaxFramesPerPacket(), 1);

    auto read = make<CapabilityAudioG7221>();
    // Writing slow and reading it back gives a capability equal to slow.
    read->fromJSON(jsonOf(*slow));
    EXPECT_EQ(read->compare(slow.get(), 0), 0);
}

// Applies the (index, value) pairs in order through setParameter; parameters not listed stay
// absent.
UniRef<CapabilityAudioOpus> opus(std::initializer_list<std::pair<int, int>> params) {
    auto c = make<CapabilityAudioOpus>();
    for (auto [index, value] : params) c->setParameter(index, value);
    return c;
}

TEST(CapabilityAudioOpusTest, UsableChecksEveryPresentParameter) {
    using O = CapabilityAudioOpus;
    struct {
        const char* what;
        UniRef<O> cap;
        uint64_t skip;
        bool usable;
    } cases[] = {
        {"no parameters", opus({}), 0, true},
        {"ptime 7 behind an absent maxplaybackrate", opus({{O::PTIME, 7}}), 0, false},
        {"maxplaybackrate 16000, ptime 7", opus({{O::MAXPLAYBACKRATE, 16000}, {O::PTIME, 7}}), 0, false},
        {"ptime 7 skipped", opus({{O::PTIME, 7}}), 0x800000, true},
        {"ptime 40, minptime 10, maxptime 120", opus({{O::PTIME, 40}, {O::MINPTIME, 10}, {O::MAXPTIME, 120}}), 0,
         true},
        {"ptime 9 (multiple of 3)", opus({{O::PTIME, 9}}), 0, true},
        {"maxptime 125", opus({{O::MAXPTIME, 125}}), 0, false},
        {"ptime 0", opus({{O::PTIME, 0}}), 0, false},
        {"maxplaybackrate 7999", opus({{O::MAXPLAYBACKRATE, 7999}}), 0, false},
        {"sprop-maxcapturerate 48001", opus({{O::SPROP_MAXCAPTURERATE, 48001}}), 0, false},
        {"maxaveragebitrate 0", opus({{O::MAXAVERAGEBITRATE, 0}}), 0, false},
        {"maxaveragebitrate 6000", opus({{O::MAXAVERAGEBITRATE, 6000}}), 0, true},
        {"stereo 2", opus({{O::STEREO, 2}}), 0, false},
        {"usedtx 1, cbr 1", opus({{O::USEDTX, 1}, {O::CBR, 1}}), 0, true},
        {"usedtx 2 skipped", opus({{O::USEDTX, 2}}), 0x40000000, true},
        {"useinbandfec -5", opus({{O::USEINBANDFEC, -5}}), 0, false},
    };
    // Each failure prints the case label so the row can be found.
    for (const auto& c : cases) EXPECT_EQ(c.cap->isUsable(c.skip), c.usable) << c.what;
    auto noClock = opus({});
    // Clearing the clock rate makes even a parameter-free capability unusable.
    noClock->setClockRate(-1);
    EXPECT_FALSE(noClock->isUsable(0));
}

TEST(CapabilityAudioOpusTest, ValuesWhenAbsentAndBitrates) {
    using O = CapabilityAudioOpus;
    auto c = opus({});
    EXPECT_EQ(c->getMaxBitrate(), 1280);
    EXPECT_EQ(c->getMinBitrate(), 60);
    // getPtime falls back to the absent value of 20, while getPtimeValue returns the raw -1 that
    // marks an absent parameter.
    EXPECT_EQ(c->getPtime(), 20);
    EXPECT_EQ(c->getPtimeValue(), -1);
    EXPECT_EQ(c->getMaxPlaybackRate(), 48000);
    EXPECT_EQ(c->getMinPtime(), 3);
    EXPECT_EQ(c->getOverheadBitrate(1, -1), 16000);
    c->setMaxAverageBitrate(32000);
    c->setPtime(60);
    // A 32000 bit/s average cap shows as 320, in units of 100 bit/s.
    EXPECT_EQ(c->getMaxBitrate(), 320);
    // 1000 / 60 truncates to 16 packets a second, at 320 each.
    EXPECT_EQ(c->getOverheadBitrate(1, -1), 16 * 320);
    c->setPtime(0);
    // A ptime of 0 falls back to the same 16000 as an absent ptime.
    EXPECT_EQ(c->getOverheadBitrate(1, -1), 16000);
    // An index outside the parameters reads -1, and the negative index in setParameter changes
    // nothing, so the default payload type stays 99.
    EXPECT_EQ(c->getParameter(99), -1);
    c->setParameter(-1, 5);  // ignored
    EXPECT_EQ(Capability::getDefaultPayloadType(c.get()), 99);
    EXPECT_EQ(O::getAbsentValue(O::MAXAVERAGEBITRATE), 128000);
    EXPECT_STREQ(O::getJSONKey(O::SPROP_STEREO), "f_sprop_stereo");
}

TEST(CapabilityAudioOpusTest, CompareAndIntersect) {
    using O = CapabilityAudioOpus;
    // 64000 is below the absent 128000, so this side offers less.
    EXPECT_EQ(opus({{O::MAXAVERAGEBITRATE, 64000}})->compare(opus({}).get(), 0), -1);
    EXPECT_EQ(opus({{O::MAXAVERAGEBITRATE, 128000}})->compare(opus({}).get(), 0), 0);  // the absent value
    EXPECT_EQ(opus({{O::STEREO, 1}})->compare(opus({}).get(), 0), 1);
    // A smaller minimum packet time offers more.
    EXPECT_EQ(opus({{O::MINPTIME, 10}})->compare(opus({}).get(), 0), -1);
    EXPECT_EQ(opus({{O::MINPTIME, 10}, {O::STEREO, 1}})->compare(opus({}).get(), 0), -2);
    // This mask makes both differing fields ignored, so the -2 becomes 0.
    EXPECT_EQ(opus({{O::MINPTIME, 10}, {O::STEREO, 1}})->compare(opus({}).get(), 0x1000000 | 0x4000000), 0);

    auto a = opus({});
    // The absent side takes the other's 32000.
    a->intersect(opus({{O::MAXAVERAGEBITRATE, 32000}}).get(), 0);
    EXPECT_EQ(a->getMaxAverageBitrateValue(), 32000);
    auto b = opus({});
    b->intersect(opus({}).get(), 0);
    for (int i = 0; i < O::PARAMETER_COUNT; ++i) EXPECT_EQ(b->getParameterValue(i), -1) << i;
    auto c = opus({{O::STEREO, 1}, {O::PTIME, 40}});
    // Stereo against an absent stereo becomes 0. ptime 40 against 60 keeps 40.
    c->intersect(opus({{O::PTIME, 60}}).get(), 0);
    EXPECT_EQ(c->getStereoValue(), 0);
    EXPECT_EQ(c->getPtimeValue(), 40);
    auto d = opus({{O::STEREO, 1}});
    // This mask leaves stereo untouched by intersect.
    d->intersect(opus({}).get(), 0x4000000);
    EXPECT_EQ(d->getStereoValue(), 1);
}

TEST(CapabilityAudioOpusTest, JsonHoldsOnlyPresentParameters) {
    using O = CapabilityAudioOpus;
    auto c = opus({{O::USEINBANDFEC, 1}, {O::MAXPTIME, 40}});
    JSON_object o = jsonOf(*c);
    std::vector<std::string> keys = keysOf(o);
    ASSERT_GE(keys.size(), 2u);
    // The last two keys come in parameter order, not in the order of the setParameter calls, which
    // set useinbandfec first.
    EXPECT_EQ(keys[keys.size() - 2], "f_maxptime");
    EXPECT_EQ(keys.back(), "f_useinbandfec");
    EXPECT_FALSE(o.hasKey("f_ptime"));

    // Reading starts from nothing: a parameter the object lacks is absent.
    auto target = opus({{O::PTIME, 40}});
    target->fromJSON(o);
    EXPECT_EQ(target->getPtimeValue(), -1);
    EXPECT_EQ(target->getMaxPtimeValue(), 40);
    EXPECT_EQ(target->getUseInbandFecValue(), 1);
    // After reading, target matches c in every parameter, including the ptime it dropped.
    EXPECT_EQ(target->compare(c.get(), 0), 0);
}

}  // namespace
