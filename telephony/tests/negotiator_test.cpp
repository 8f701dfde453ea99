/*
 * Checks Negotiator, which picks the audio, video, data and H.239 capabilities to send from a
 * remote CapDescriptors tree and builds the local receive descriptors, logging each step under one
 * category. Helpers build a remote tree of one descriptor whose sets come from nested lists,
 * common H.264, H.263 and G.722.1C capabilities, and a negotiator whose receive and transmit class
 * masks are equal. Most checks read decisions from the captured log: tries lists each attempt's
 * class mask in order, so the ladder of tried combinations can be compared, and classesOf lists a
 * set's classes in order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "telephony/capabilities/CapabilityAudioG711.h"
#include "telephony/capabilities/CapabilityAudioG7221C.h"
#include "telephony/capabilities/CapabilityAudioG7231.h"
#include "telephony/capabilities/CapabilityAudioG722.h"
#include "telephony/capabilities/CapabilityAudioG729.h"
#include "telephony/capabilities/CapabilityData.h"
#include "telephony/capabilities/CapabilityVideoH261.h"
#include "telephony/capabilities/CapabilityVideoH263.h"
#include "telephony/capabilities/CapabilityVideoH264.h"
#include "telephony/capabilities/Negotiator.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/tests/support/CapabilityTestUtil.h"

namespace {

constexpr const char* kCategory = "libbranteltlc.Negotiator";
constexpr int32_t kFormats = VIDEOFORMAT_QCIF | VIDEOFORMAT_CIF;

// A SIP call passes 1 as the endpoint type (the endpoint's yes/no query).
UniRef<Negotiator> negotiator(int32_t tx, int totalOut, uint32_t flags = 0x4, int protocol = TLC_PROTOCOL_SIP,
                              int type = 1) {
    // tx serves as both receive and transmit classes; total input bandwidth is 5000 and both video
    // format masks are QCIF and CIF.
    return UniRef<Negotiator>(new Negotiator(type, protocol, 5000, totalOut, tx, tx, flags, kFormats, kFormats));
}

// One remote descriptor with one set per list.
UniRef<CapDescriptors> remoteOf(std::initializer_list<std::initializer_list<Capability*>> sets, int maxBW = -1) {
    UniRef<CapDescriptors> r(new CapDescriptors());
    UniRef<CapDesc> d(new CapDesc());
    for (const auto& caps : sets) {
        // Every set is created with d as its owner and added to the one descriptor.
        UniRef<CapSet> s(new CapSet(d.get()));
        for (Capability* c : caps) s->add(c);
        d->add(s.get());
    }
    r->add(d.get());
    // -1 by default; a positive value makes negotiation limit output to it, as the 3000 case
    // shows.
    r->setMaxBandwidth(maxBW);
    return r;
}

// Level 31 and packetization mode 1, logged as H264_B3.1; maxBitrate goes into the field
// unchanged.
UniRef<CapabilityVideoH264> h264(int maxBitrate = -1) {
    auto c = make<CapabilityVideoH264>();
    c->setLevel(31);
    c->setPacketizationMode(1);
    c->setMaxBitrateField(maxBitrate);
    return c;
}

UniRef<CapabilityVideoH263> h263(int level, const char* annexes = "") {
    auto c = make<CapabilityVideoH263>();
    c->setQcifMPI(1);
    c->setCifMPI(1);
    c->setAnnexes(annexes, true);
    c->setLevel(level);
    return c;
}

UniRef<CapabilityAudioG7221C> g7221c(int modes) {
    auto c = make<CapabilityAudioG7221C>();
    c->setSupportedModes(modes);
    return c;
}

// The class masks of the tries, in order.
std::vector<std::string> tries(LoggersCapture& log) {
    std::vector<std::string> out;
    std::string all = log.all();
    const std::string key = "capClassesMask=$";
    // Takes the 8 hex digits after each capClassesMask=$, searching from one past the previous hit
    // so each try is found once.
    for (size_t p = all.find(key); p != std::string::npos; p = all.find(key, p + 1))
        out.push_back(all.substr(p + key.size(), 8));
    return out;
}

std::vector<int32_t> classesOf(const CapSet* set) {
    std::vector<int32_t> out;
    for (int i = 0; i < set->getCount(); ++i) out.push_back(set->getAt(i)->getClass());
    return out;
}

}  // namespace

TEST(Negotiator, LifecycleAndSettingsLines) {
    LoggersCapture log({kCategory});
    {
        // As the CREATED lines show, the arguments are type, protocol, input 5120, output 3840,
        // receive classes, transmit classes, flags, receive formats and transmit formats.
        UniRef<Negotiator> n(new Negotiator(1, TLC_PROTOCOL_SIP, 5120, 3840, 0x4006, 0x6004, 0x4, 0x12, 0x1012));
        n->setTotalInputBW(2000);
        // limitTotalOutputBW only lowers: 9000 logs a line but keeps 3840, while 1000 lowers it.
        n->limitTotalOutputBW(9000);
        EXPECT_EQ(n->getTotalOutputBW(), 3840);
        n->limitTotalOutputBW(1000);
        EXPECT_EQ(n->getAvailableOutputBW(), 1000);
        EXPECT_EQ(n->getAvailableInputBW(), 2000);
        n->setH239ReceiveParameters(0x4000, 0x1000);
        n->setH239TransmitParameters(0x6000, 0x10);
        EXPECT_TRUE(n->canSendAudio());
        EXPECT_TRUE(n->canSendVideo());
        EXPECT_FALSE(n->canSendData());
        EXPECT_TRUE(n->canSendH239Video());
        EXPECT_TRUE(n->canReceiveAudio());
        EXPECT_FALSE(n->canReceiveData());
        EXPECT_TRUE(n->canReceiveH239Video());
        // Engine values read -1 until set.
        EXPECT_EQ(n->getEngineValue(0), -1);
        n->setEngineValue(1, 7);
        EXPECT_EQ(n->getEngineValue(1), 7);
        EXPECT_DOUBLE_EQ(n->getFrameRateH264(), 30.0);
    }
    // The DESTROYED line shows the negotiator was freed when n left the block.
    EXPECT_EQ(log.all(),
              "Negotiator CREATED (TotalInputBW=5120Hbps, TotalOutputBW=3840Hbps).\n"
              "  capClassesRx=$00004006 videoFormatsRx=$00000012\n"
              "  capClassesTx=$00006004 videoFormatsTx=$00001012\n"
              "  negFlags=$00000004\n"
              "Setting totalInputBW=2000Hbps\n"
              "Setting totalOutputBW=3840Hbps\n"
              "Setting totalOutputBW=1000Hbps\n"
              "Setting H.239 RX params: capClassesRxH239=$00004000 videoFormatsRxH239=$00001000\n"
              "Setting H.239 TX params: capClassesTxH239=$00006000 minVideoFormatTxH239=$00000010\n"
              "Negotiator DESTROYED.\n");
}

TEST(Negotiator, EmptyRemoteDescriptions) {
    LoggersCapture log({kCategory});
    auto n = negotiator(CAPCLASS_G711U | CAPCLASS_H264, 5000);
    // Non-null placeholders show that negotiateOutput writes null into both outputs when it fails.
    Capability* audio = reinterpret_cast<Capability*>(0x1);
    Capability* video = reinterpret_cast<Capability*>(0x1);
    EXPECT_FALSE(n->negotiateOutput(nullptr, &audio, &video, nullptr));
    EXPECT_EQ(audio, nullptr);
    EXPECT_EQ(video, nullptr);
    // A null remote fails without a failure line, while an empty descriptor list logs MATCHING
    // FAILED.
    EXPECT_EQ(log.count("NEGOTIATION FAILED"), 0);
    UniRef<CapDescriptors> none(new CapDescriptors());
    EXPECT_FALSE(n->matchOutChannelCaps(none.get(), CAPCLASS_G711U, kFormats, &audio, &video, nullptr));
    EXPECT_EQ(log.count("  MATCHING FAILED."), 1);
    EXPECT_FALSE(n->matchH239(nullptr, &video));
}

TEST(Negotiator, AudioAndVideoLadderPicksThePairThatFits) {
    LoggersCapture log({kCategory});
    auto u = make<CapabilityAudioG711U>();
    u->setPacketTime(40);
    auto video = h264();
    auto remote = remoteOf({{u.get()}, {video.get()}});
    auto n = negotiator(CAPCLASS_H264 | CAPCLASS_G711U, 3000);
    Capability* audioOut = nullptr;
    Capability* videoOut = nullptr;
    ASSERT_TRUE(n->negotiateOutput(remote.get(), &audioOut, &videoOut, nullptr));
    EXPECT_EQ(audioOut, u.get());
    EXPECT_EQ(videoOut, video.get());
    // Only G.711 and H.264 may be sent: the first pair tried is the fallback.
    ASSERT_FALSE(tries(log).empty());
    EXPECT_EQ(tries(log)[0], "00004004");
    EXPECT_EQ(log.count("Enough output bandwidth (3000Hbps) for Opus audio + video negotiation."), 1);
    EXPECT_EQ(log.count("for G.722 audio + video"), 0);
    EXPECT_EQ(log.count("NEGOTIATION OK"), 1);
    EXPECT_EQ(log.count("NEGOTIATED AUDIO = \"G711U@640H"), 1);
    EXPECT_EQ(log.count("NEGOTIATED VIDEO = \"H264_B3.1@"), 1);
    EXPECT_EQ(log.count("  MATCHING OK:"), 1);
    // A G.711 packet longer than 30 ms is shortened.
    EXPECT_EQ(u->getPacketTime(), 30);
}

TEST(Negotiator, HighRateAudioIsDiscardedForALowRemoteVideoBitrate) {
    LoggersCapture log({kCategory});
    auto g722 = make<CapabilityAudioG722>();
    auto u = make<CapabilityAudioG711U>();
    auto g7231 = make<CapabilityAudioG7231>();
    auto video = h264(2000);
    auto remote = remoteOf({{g722.get(), u.get(), g7231.get()}, {video.get()}});
    auto n = negotiator(CAPCLASS_H264 | CAPCLASS_G722 | CAPCLASS_G711U | CAPCLASS_G7231, 5000);
    Capability* audioOut = nullptr;
    Capability* videoOut = nullptr;
    ASSERT_TRUE(n->negotiateOutput(remote.get(), &audioOut, &videoOut, nullptr));
    EXPECT_EQ(audioOut, g7231.get());
    EXPECT_EQ(videoOut, video.get());
    // Three pairs are tried before one fits: the G.722 and then G.711 steps are discarded because
    // the remote H.264 bitrate is 2000, each after a lower-rate retry.
    EXPECT_EQ(tries(log), (std::vector<std::string>{"00004200", "00004004", "00004001"}));
    const std::string all = log.all();
    size_t g722Line = all.find("Remote endpoint max video bandwidth (2000Hbps) is too low for a G.722 audio channel.");
    size_t g711Line = all.find("Remote endpoint max video bandwidth (2000Hbps) is too low for a G.711 audio channel.");
    ASSERT_NE(g722Line, std::string::npos) << all;
    ASSERT_NE(g711Line, std::string::npos) << all;
    EXPECT_LT(g722Line, g711Line);
    EXPECT_EQ(log.count("Trying first to negotiate a lower bitrate audio encoding."), 2);
    EXPECT_EQ(log.count("NEGOTIATED AUDIO = \"G723@"), 1);

    // With a remote maximum of 3000 the high-rate steps are not reached,
    // and no discard happens either.
    LoggersCapture limited({kCategory});
    auto capped = remoteOf({{g722.get(), u.get(), g7231.get()}, {video.get()}}, 3000);
    ASSERT_TRUE(n->negotiateOutput(capped.get(), &audioOut, &videoOut, nullptr));
    EXPECT_EQ(limited.count("Limiting output bandwidth to remote maximum (TotalOutputBW=5000Hbps, RemoteMaxBW=3000Hbps)."),
              1);
    EXPECT_EQ(limited.count("for G.722 audio + video negotiation."), 0);
    EXPECT_EQ(limited.count("for G.711 audio + video negotiation."), 0);
    EXPECT_EQ(tries(limited)[0], "00004001");
}

TEST(Negotiator, AudioOnlyLadderAndBandwidthMessages) {
    LoggersCapture log({kCategory});
    int32_t everyAudio = CAPCLASS_OPUS | CAPCLASS_G7221C | CAPCLASS_G7221 | CAPCLASS_AMR | CAPCLASS_G729 | CAPCLASS_G728 |
                         CAPCLASS_G722 | CAPCLASS_G711U | CAPCLASS_G7231;
    auto remote = remoteOf({{make<CapabilityAudioG711A>().get()}});
    auto n = negotiator(everyAudio, 300);
    Capability* audioOut = nullptr;
    // With 300 available and the remote offering only G.711A, no step matches; each wideband step
    // logs the bandwidth it lacked.
    EXPECT_FALSE(n->negotiateOutput(remote.get(), &audioOut, nullptr, nullptr));
    EXPECT_EQ(log.count("Negotiating audio only."), 1);
    for (const char* what : {"G.722.1C", "G.722.1", "G.722", "G.711"})
        EXPECT_EQ(log.count(std::string("Not enough output bandwidth for ") + what + " + overhead (available=300Hbps)."),
                  1)
            << what;
    // Opus, AMR, G.729, G.728 and G.723.1 alone; then the pair ladder and the
    // last attempt with every transmit class.
    std::vector<std::string> t = tries(log);
    ASSERT_GE(t.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 5),
              (std::vector<std::string>{"00000080", "00000100", "00000020", "00000010", "00000001"}));
    EXPECT_EQ(t.back(), "00000fb5");
    EXPECT_EQ(log.count("Audio only negotiation failed (check bandwidth)."), 1);
    EXPECT_EQ(log.count("LAST DESPERATE MATCH ATTEMPT WITH ANY SUPPORTED FORMATS:"), 1);
    EXPECT_EQ(log.count("NEGOTIATION FAILED"), 1);

    // An H.323 endpoint type below the 400 threshold; the others at 240.
    LoggersCapture other({kCategory});
    auto plain = negotiator(everyAudio, 300, 0x4, TLC_PROTOCOL_SIP, 3);
    plain->negotiateOutput(remote.get(), &audioOut, nullptr, nullptr);
    EXPECT_EQ(other.count("for G.722.1C + overhead"), 0);
    EXPECT_EQ(tries(other)[1], "00000800");
}

TEST(Negotiator, BetterG7221CReplacesTheFirst) {
    LoggersCapture log({kCategory});
    auto low = g7221c(CapabilityAudioG7221C::MODE_24K);
    auto high = g7221c(CapabilityAudioG7221C::MODE_48K);
    // Modes 24K and 48K give maximum bitrates 240 and 480, which the log shows as @240H and @480H.
    ASSERT_EQ(low->getMaxBitrate(), 240);
    ASSERT_EQ(high->getMaxBitrate(), 480);
    auto remote = remoteOf({{low.get(), high.get()}});
    auto n = negotiator(CAPCLASS_G7221C, 5000);
    Capability* audioOut = nullptr;
    ASSERT_TRUE(n->negotiateOutput(remote.get(), &audioOut, nullptr, nullptr));
    // The 480 entry is evaluated second, as [0][0][1], and replaces the first accepted one as
    // better.
    EXPECT_EQ(audioOut, high.get());
    EXPECT_EQ(log.count("  MATCH       ACCEPT AUDIO \"G7221C@240H"), 1);
    EXPECT_EQ(log.count("  MATCH       ACCEPT (BETTER) AUDIO \"G7221C@480H"), 1);
    EXPECT_EQ(log.count("  MATCH     Evaluating Capability [0][0][1]: \"G7221C@480H"), 1);
}

TEST(Negotiator, MatchVerdicts) {
    LoggersCapture log({kCategory});
    auto n = negotiator(CAPCLASS_G722 | CAPCLASS_H264 | CAPCLASS_H263 | CAPCLASS_G7221C | CAPCLASS_H224, 700);
    Capability* audio = nullptr;
    Capability* video = nullptr;
    Capability* data = nullptr;

    // 640 + 160 > 700 and 700 - 640 leaves less than 80 for video.
    auto g722 = make<CapabilityAudioG722>();
    auto video264 = h264();
    EXPECT_FALSE(n->matchOutChannelCaps(remoteOf({{g722.get()}, {video264.get()}}).get(),
                                        CAPCLASS_G722 | CAPCLASS_H264, kFormats, &audio, &video, nullptr));
    EXPECT_EQ(audio, nullptr);
    EXPECT_EQ(video, nullptr);
    EXPECT_EQ(log.count("  MATCH   Set does not fit VIDEO (min video bandwidth=80)."), 1);
    EXPECT_EQ(log.count("  MATCH   Set does not fit VIDEO and/or AUDIO."), 1);
    EXPECT_EQ(log.count("  MATCH   REJECT [0]"), 1);
    EXPECT_EQ(log.count("  MATCHING FAILED."), 1);

    struct Row {
        const char* what;
        UniRef<Capability> cap;
        const char* verdict;
    };
    auto transmitOnly = make<CapabilityAudioG722>();
    transmitOnly->setDirection(CAPDIR_TRANSMIT);
    auto slides = h264();
    slides->setH239Roles(1);
    auto noProfile = h264();
    noProfile->setProfile(0, false);
    auto smallVideo = h264();
    smallVideo->setLevel(10);
    smallVideo->setCustomMaxFS(48);  // SQCIF only
    auto c48 = g7221c(CapabilityAudioG7221C::MODE_48K);
    std::vector<Row> rows = {
        {"unknown", UniRef<Capability>(new Capability()), "  MATCH       REJECT: reason Capability Unknown"},
        {"transmit", transmitOnly, "  MATCH       REJECT: reason Capability direction is TRANSMIT only"},
        {"masked", make<CapabilityAudioG711A>(), "  MATCH       REJECT: reason Capability Maskedout"},
        {"role", slides, "  MATCH       REJECT: reason Capability is H.239"},
        {"profile", noProfile, "  MATCH       REJECT: reason Capability is H.264 Profile 0"},
        {"formats", smallVideo, "  MATCH       REJECT: reason Capability video formats mask reject"},
        {"A+V", c48, "not enough out bandwidth for A+V (avail=700, minreq=480)"},
        {"user input", create(CAPCLASS_UI_DTMF),
         "  MATCH       REJECT: reason Capability is not video nor audio nor data"},
    };
    for (const Row& r : rows) {
        LoggersCapture one({kCategory});
        // Unset directions become RECEIVE so each row fails for its own reason.
        if (r.cap->getDirection() == CAPDIR_UNKNOWN) r.cap->setDirection(CAPDIR_RECEIVE);
        // The mask allows every class except G.711A, which is what the masked row trips over.
        n->matchOutChannelCaps(remoteOf({{r.cap.get()}}).get(), 0x7FFFFFFF & ~CAPCLASS_G711A, kFormats, &audio,
                               &video, &data);
        EXPECT_EQ(one.count(r.verdict), 1) << r.what << "\n" << one.all();
    }

    // Data: the first acceptable is chosen.
    LoggersCapture dataLog({kCategory});
    auto h224 = make<CapabilityDataH224>();
    auto h224b = make<CapabilityDataH224>();
    // Both H.224 entries are acceptable; the first is kept and the second skipped.
    ASSERT_TRUE(n->matchOutChannelCaps(remoteOf({{h224.get(), h224b.get()}}).get(), CAPCLASS_H224, kFormats, nullptr,
                                       nullptr, &data));
    EXPECT_EQ(data, h224.get());
    EXPECT_EQ(dataLog.count("  MATCH       SKIP (ACCEPTABLE) DATA \"H224@64H"), 1);
    EXPECT_EQ(dataLog.count("  MATCHING DATA  = \"H224@64H"), 1);
}

TEST(Negotiator, StrictH263BaselineAndBetterH263) {
    auto level2 = h263(2, "df");
    // With flag 0x8, SIP rejects a level-2 H.263 under strict baseline while H.323 accepts it.
    for (auto [protocol, accepted] : {std::pair{TLC_PROTOCOL_SIP, false}, std::pair{TLC_PROTOCOL_H323, true}}) {
        LoggersCapture log({kCategory});
        auto n = negotiator(CAPCLASS_H263, 5000, 0x8, protocol);
        Capability* video = nullptr;
        EXPECT_EQ(n->matchOutChannelCaps(remoteOf({{level2.get()}}).get(), CAPCLASS_H263, kFormats, nullptr, &video,
                                         nullptr),
                  accepted);
        EXPECT_EQ(log.count("  MATCH       REJECT: reason Capability is H.263 level 2 and using strict H.263 baseline "
                            "nego"),
                  accepted ? 0 : 1);
    }

    // A richer H.263 replaces a plainer one, unless output is held to
    // baseline, which also lowers the chosen capability to level 1.
    auto plain = h263(1);
    auto rich = h263(2, "dfij");
    auto richer = h263(2, "dfijt");
    {
        LoggersCapture log({kCategory});
        auto n = negotiator(CAPCLASS_H263, 5000, 0x4);
        Capability* video = nullptr;
        ASSERT_TRUE(n->negotiateOutput(remoteOf({{plain.get(), rich.get(), richer.get()}}).get(), nullptr, &video,
                                       nullptr));
        EXPECT_EQ(video, richer.get());
        // plain is accepted, then rich and richer each replace it as better.
        EXPECT_EQ(log.count("  MATCH       ACCEPT (BETTER) VIDEO"), 2);
        EXPECT_EQ(log.count("  MATCH       ACCEPT VIDEO \"H263@"), 1);
        EXPECT_EQ(log.count("{ QCIF CIF }"), 4);  // three verdicts and the match
    }
    {
        LoggersCapture log({kCategory});
        // Flag 0x2 keeps the first acceptable H.263 and lowers it in place to level 1 with annexes
        // DF.
        auto n = negotiator(CAPCLASS_H263, 5000, 0x2);
        Capability* video = nullptr;
        ASSERT_TRUE(n->negotiateOutput(remoteOf({{rich.get(), richer.get()}}).get(), nullptr, &video, nullptr));
        EXPECT_EQ(video, rich.get());
        EXPECT_EQ(log.count("  MATCH       SKIP (ACCEPTABLE) VIDEO"), 1);
        EXPECT_EQ(rich->getLevel(), 1);
        EXPECT_EQ(str(rich->getAnnexes()), "DF");
    }
}

TEST(Negotiator, PresentationMatch) {
    LoggersCapture log({kCategory});
    auto n = negotiator(CAPCLASS_H264, 5000);
    // Presentation output allows H.263 and H.264 of at least CIF.
    n->setH239TransmitParameters(CAPCLASS_H263 | CAPCLASS_H264, VIDEOFORMAT_CIF);
    auto main = h264();
    auto small = h263(2, "df");
    small->setCifMPI(0);
    small->setH239Roles(1);
    auto a = h263(2, "df");
    a->setH239Roles(1);
    auto b = h263(2, "dfij");
    b->setH239Roles(1);
    auto masked = make<CapabilityVideoH261>();
    masked->setCifMPI(1);
    masked->setH239Roles(1);
    // Six entries are evaluated: main is not H.239, small lacks CIF, H.261 is outside the H.239
    // mask, and b replaces a as better.
    auto remote = remoteOf({{make<CapabilityAudioG711U>().get(), main.get(), small.get(), masked.get(), a.get(), b.get()}});
    Capability* video = nullptr;
    ASSERT_TRUE(n->matchH239(remote.get(), &video));
    EXPECT_EQ(video, b.get());
    EXPECT_EQ(log.count("  MATCH_H239       REJECT: reason Capability is not H.239"), 1);
    EXPECT_EQ(log.count("  MATCH_H239       REJECT: reason Capability maximum video format (QCIF) not big enough "
                        "(minreq=CIF)"),
              1);
    EXPECT_EQ(log.count("  MATCH_H239       REJECT: reason Capability Maskedout"), 1);
    EXPECT_EQ(log.count("  MATCH_H239       ACCEPT VIDEO"), 1);
    EXPECT_EQ(log.count("  MATCH_H239       ACCEPT (BETTER) VIDEO"), 1);
    EXPECT_EQ(log.count("  MATCH_H239     Evaluating Capability"), 6);
    // A remote without H.239 video fails and clears the output.
    EXPECT_FALSE(n->matchH239(remoteOf({{main.get()}}).get(), &video));
    EXPECT_EQ(video, nullptr);
}

TEST(Negotiator, LocalDescriptorsForG711AndH264) {
    LoggersCapture log({kCategory});
    UniRef<Negotiator> n(
        new Negotiator(1, TLC_PROTOCOL_SIP, 5000, 5000, CAPCLASS_G711U | CAPCLASS_H264, 0, 0x4, kFormats, 0));
    UniRef<CapDescriptors> local = n->createLocalCapDescriptors();
    EXPECT_EQ(str(local->getName()), "Local SIP");
    ASSERT_EQ(local->getCount(), 1);
    const CapDesc* d = local->getAt(0);
    ASSERT_EQ(d->getCount(), 2);
    EXPECT_EQ(classesOf(d->getAt(0)), (std::vector<int32_t>{CAPCLASS_G711U}));
    // H.264 appears twice, High first and then Baseline, in a set owned by the descriptor.
    EXPECT_EQ(classesOf(d->getAt(1)), (std::vector<int32_t>{CAPCLASS_H264, CAPCLASS_H264}));
    EXPECT_EQ(d->getAt(1)->getOwner(), d);
    auto* high = dynamic_cast<CapabilityVideoH264*>(d->getAt(1)->getAt(0));
    auto* base = dynamic_cast<CapabilityVideoH264*>(d->getAt(1)->getAt(1));
    EXPECT_EQ(high->getProfile(), CapabilityVideoH264::PROFILE_HIGH);
    EXPECT_EQ(base->getProfile(), CapabilityVideoH264::PROFILE_BASELINE);
    EXPECT_EQ(base->getPacketizationMode(), 1);
    // Baseline's max bitrate equals the 5000 bandwidth given.
    EXPECT_EQ(base->getMaxBitrate(), 5000);
    // CIF at 30 frames per second: 396 macroblocks, 11880 per second.
    EXPECT_EQ(base->getMaxFS(), 396);
    EXPECT_EQ(base->getMaxMBPS(), 11880);
    EXPECT_TRUE(base->supportsVideoFormat(VIDEOFORMAT_CIF));
    EXPECT_EQ(log.count("  Number of supported RX caps 2"), 1);
    EXPECT_EQ(log.count("  Creating local caps for G711U"), 1);
    EXPECT_EQ(log.count("  Creating local caps for H264"), 2);
    EXPECT_EQ(log.count("    Adding alt caps for"), 2);
    EXPECT_EQ(log.count("    Adding cap desc"), 1);
    EXPECT_EQ(log.count("      0: G711U@640H"), 1);

    // Nothing to receive: no descriptor.
    LoggersCapture empty({kCategory});
    // With no receive classes there is no descriptor, and the name follows H.323.
    UniRef<Negotiator> none(new Negotiator(1, TLC_PROTOCOL_H323, 5000, 5000, 0, 0, 0, 0, 0));
    UniRef<CapDescriptors> nothing = none->createLocalCapDescriptors();
    EXPECT_EQ(nothing->getCount(), 0);
    EXPECT_EQ(str(nothing->getName()), "Local H.323");
    EXPECT_EQ(empty.count("    No cap desc"), 1);
}

TEST(Negotiator, LocalDescriptorsHoldOnlyTheCoderClassesOfTheMask) {
    const int32_t coders = CAPCLASS_G711A | CAPCLASS_G711U | CAPCLASS_G7221C | CAPCLASS_H261 | CAPCLASS_H263 |
                           CAPCLASS_H264;
    UniRef<Negotiator> n(new Negotiator(1, TLC_PROTOCOL_SIP, 5000, 5000, coders, coders, 0x4, kFormats, kFormats));
    UniRef<CapDescriptors> local = n->createLocalCapDescriptors();
    UniRef<CapSet> all = local->collectCapabilities(0, 0, 0);
    ASSERT_GT(all->getCount(), 0);
    // Every collected capability belongs to a coder class of the mask.
    for (int i = 0; i < all->getCount(); ++i)
        EXPECT_TRUE(all->getAt(i)->getClass() & coders) << str(all->getAt(i)->toString());
    // Audio lists G.722.1C three times, then G.711U and G.711A.
    EXPECT_EQ(classesOf(local->getAt(0)->getAt(0)),
              (std::vector<int32_t>{CAPCLASS_G7221C, CAPCLASS_G7221C, CAPCLASS_G7221C, CAPCLASS_G711U, CAPCLASS_G711A}));
    // H.264 High and Baseline, H.263 with its baseline twin, H.261.
    EXPECT_EQ(classesOf(local->getAt(0)->getAt(1)), (std::vector<int32_t>{CAPCLASS_H264, CAPCLASS_H264, CAPCLASS_H263,
                                                                          CAPCLASS_H263, CAPCLASS_H261}));
    auto* rich = dynamic_cast<CapabilityVideoH263*>(local->getAt(0)->getAt(1)->getAt(2));
    auto* baseline = dynamic_cast<CapabilityVideoH263*>(local->getAt(0)->getAt(1)->getAt(3));
    EXPECT_EQ(rich->getLevel(), 2);
    EXPECT_EQ(str(rich->getAnnexes()), "DFL");
    EXPECT_EQ(rich->getQcifMPI(), 1);
    EXPECT_EQ(rich->getCifMPI(), 1);
    EXPECT_EQ(baseline->getLevel(), 1);
    EXPECT_EQ(str(baseline->getAnnexes()), "");
    EXPECT_EQ(baseline->getMaxBitrate(), 5000);

    // The local side can negotiate against itself.
    Capability* audio = nullptr;
    Capability* video = nullptr;
    // Matching the locally built tree picks the first class of each set, G.722.1C and H.264.
    EXPECT_TRUE(n->negotiateOutput(local.get(), &audio, &video, nullptr));
    EXPECT_EQ(audio->getClass(), CAPCLASS_G7221C);
    EXPECT_EQ(video->getClass(), CAPCLASS_H264);
}

TEST(Negotiator, LocalDescriptorsOfEveryClass) {
    LoggersCapture log({kCategory});
    // All classes with flags 0x40; H.239 receive adds H.263, H.264 and VP8 up to HD720.
    UniRef<Negotiator> n(new Negotiator(1, TLC_PROTOCOL_H323, 3000, 3000, 0x7FFFFFFF, 0x7FFFFFFF, 0x40, kFormats, 0));
    n->setH239ReceiveParameters(CAPCLASS_H263 | CAPCLASS_H264 | CAPCLASS_VP8, VIDEOFORMAT_CIF | VIDEOFORMAT_HD720);
    UniRef<CapDescriptors> local = n->createLocalCapDescriptors();
    ASSERT_EQ(local->getCount(), 1);
    const CapDesc* d = local->getAt(0);
    // Six sets: audio, video, H.239 video, data, user input and control, as the class checks below
    // show.
    ASSERT_EQ(d->getCount(), 6);
    EXPECT_EQ(classesOf(d->getAt(0)),
              (std::vector<int32_t>{CAPCLASS_OPUS, CAPCLASS_G7221C, CAPCLASS_G7221, CAPCLASS_G7221, CAPCLASS_G722,
                                    CAPCLASS_G711U, CAPCLASS_G711A, CAPCLASS_AMR, CAPCLASS_G729, CAPCLASS_G728,
                                    CAPCLASS_G7231}));
    // No flag 4: no baseline H.263 twin.
    EXPECT_EQ(classesOf(d->getAt(1)),
              (std::vector<int32_t>{CAPCLASS_H264, CAPCLASS_H264, CAPCLASS_VP8, CAPCLASS_H263, CAPCLASS_H261}));
    EXPECT_EQ(classesOf(d->getAt(2)), (std::vector<int32_t>{CAPCLASS_H264, CAPCLASS_VP8, CAPCLASS_H263}));
    EXPECT_EQ(classesOf(d->getAt(3)), (std::vector<int32_t>{CAPCLASS_H224}));
    EXPECT_EQ(classesOf(d->getAt(4)),
              (std::vector<int32_t>{CAPCLASS_UI_DTMF, CAPCLASS_UI_GENERALSTRING, CAPCLASS_UI_BASICSTRING,
                                    CAPCLASS_UI_IA5STRING, CAPCLASS_UI_HOOKFLASH, CAPCLASS_UI_RFC2833}));
    EXPECT_EQ(classesOf(d->getAt(5)), (std::vector<int32_t>{CAPCLASS_CTRL_H239}));

    auto* c = dynamic_cast<CapabilityAudioG7221C*>(d->getAt(0)->getAt(1));
    EXPECT_EQ(c->getSupportedModes(), 0x70);
    auto* g729 = dynamic_cast<CapabilityAudioG729*>(d->getAt(0)->getAt(8));
    EXPECT_TRUE(g729->getAnnexA());
    EXPECT_FALSE(g729->getAnnexB());
    EXPECT_EQ(d->getAt(3)->getAt(0)->getClockRate(), 8000);
    EXPECT_EQ(d->getAt(3)->getAt(0)->getMaxBitrate(), 64);
    // Every H.239 video entry has role 1 and the 3000 bandwidth as max bitrate.
    for (int i = 0; i < 3; ++i) {
        auto* v = dynamic_cast<CapabilityVideo*>(d->getAt(2)->getAt(i));
        EXPECT_EQ(v->getH239Roles(), 1);
        EXPECT_EQ(v->getMaxBitrate(), 3000);
    }
    auto* slides264 = dynamic_cast<CapabilityVideoH264*>(d->getAt(2)->getAt(0));
    EXPECT_EQ(slides264->getMaxMBPS(), 57600);  // HD-720 at 30 frames per second, capped
    EXPECT_EQ(slides264->getMaxFS(), 3840);
    auto* slides263 = dynamic_cast<CapabilityVideoH263*>(d->getAt(2)->getAt(2));
    // H.263 slides offer CIF and 4CIF at MPI 2.
    EXPECT_EQ(slides263->getCifMPI(), 2);
    EXPECT_EQ(slides263->getCif4MPI(), 2);
    EXPECT_EQ(log.count("    Adding alt caps for H.239 video"), 1);
    EXPECT_EQ(log.count("    Adding alt caps for control"), 1);

    // Too little input bandwidth for the 64 kbit/s codecs.
    LoggersCapture low({kCategory});
    // At 300 input, G.711 needing 640 and G.722.1C needing 480 are left out, and G.722 and G.711A
    // drop out of the audio set too.
    n->setTotalInputBW(300);
    UniRef<CapDescriptors> lean = n->createLocalCapDescriptors();
    EXPECT_EQ(low.count("  Not enough input bandwidth for G711U (total input BW=300Hbps, minimum BW=640Hbps)"), 1);
    EXPECT_EQ(low.count("  Not enough input bandwidth for G7221C (total input BW=300Hbps, minimum BW=480Hbps)"), 1);
    EXPECT_EQ(classesOf(lean->getAt(0)->getAt(0)),
              (std::vector<int32_t>{CAPCLASS_OPUS, CAPCLASS_G7221, CAPCLASS_G7221, CAPCLASS_AMR, CAPCLASS_G729,
                                    CAPCLASS_G728, CAPCLASS_G7231}));
}

TEST(TlcEndpoint, ProtocolNames) {
    const char* names[] = {"?", "H.323", "H.324M", "SIP", "RTSP", "EMU", "?"};
    const char* schemes[] = {"?", "h323", "h324m", "sip", "rtsp", "emu", "?"};
    // Protocols 0 and 6 lie outside the table and give ? in both forms.
    for (int p = 0; p <= 6; ++p) {
        EXPECT_STREQ(TlcEndpoint::getProtocolName(p, false), names[p]);
        EXPECT_STREQ(TlcEndpoint::getProtocolName(p, true), schemes[p]);
    }
}
