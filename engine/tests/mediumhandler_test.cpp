// The medium handler base on a call of the engine with test media on real
// UDP sessions: media events, output choice and proposals, rejected
// elements, the FEC receive decisions, RTP sending and the codes and names
// it labels streams and logs with.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "engine/core/EngineEvents.h"
#include "codec/zid/PacketZIDWriterV3.h"
#include "engine/media/MediumHandler.h"
#include "engine/tests/support/MediumRig.h"
#include "telephony/capabilities/CapabilityAudioG711.h"
#include "telephony/capabilities/CapabilityAudioG7221C.h"
#include "telephony/capabilities/CapabilityAudioG729.h"

namespace {

// The smallest concrete handler: G.711 µ-law before A-law for audio, H.264
// for video.
class PlainHandler : public MediumHandler {
public:
    // The tag handed to the base constructor is the logger name that the fixture's LogCapture
    // listens to, so every line this handler logs can be searched with hasLine.
    explicit PlainHandler(TlcMedium* m) : MediumHandler(m, "MediumHandlerTest") {}
    // No recording writer exists in either direction; both getters return null.
    UniRef<PacketZIDWriterV3> getRecordingWriterIn() override { return nullptr; }
    UniRef<PacketZIDWriterV3> getRecordingWriterOut() override { return nullptr; }
    // Two ranks are offered, but a video-type medium fills only rank 0, and any further rank
    // yields 0.
    int getPreferredClassCount() override { return 2; }
    int32_t getPreferredClass(int i) override {
        // Any medium that is not AUDIO (video, H.239 or H.224) ranks H.264 first; for example,
        // getPreferredClass(1) on a video medium returns 0.
        if (getMediumType() != TlcMedium::AUDIO) return i == 0 ? CAPCLASS_H264 : 0;
        // On audio, rank 0 is µ-law and rank 1 is A-law, so µ-law wins over A-law whatever order a
        // capability set lists them in.
        return i == 0 ? CAPCLASS_G711U : i == 1 ? CAPCLASS_G711A : 0;
    }
    // Every setEncoding call is appended in order, so a test can read the latest on/off state from
    // the back of the vector.
    std::vector<bool> encoding;
    void setEncoding(bool on) override { encoding.push_back(on); }

protected:
    // The protected destructor stops callers from deleting a handler directly. It detaches from
    // the medium before the base part is destroyed.
    ~PlainHandler() override { detachFromMedium(); }
};

// Crypto suites are always set, to 0 by default. The payload type is set only when pt is 0 or
// more, so -1 keeps the class default; for example, cap(CAPCLASS_H263, 0, 96) forces payload type
// 96.
UniRef<Capability> cap(int32_t cls, uint32_t suites = 0, int pt = -1) {
    UniRef<Capability> c(Capability::createByClass(cls));
    c->setCryptoSuites(suites);
    if (pt >= 0) c->setPayloadType(pt);
    return c;
}

// The most significant byte is rendered first. Bytes 32 to 126 print as characters, and any other
// byte prints as a backslash, an x and its decimal value, so a zero byte shows as "\x0".
std::string fourCCText(uint32_t v) {
    std::string s;
    for (int i = 3; i >= 0; --i) {
        const int ch = (v >> (i * 8)) & 0xFF;
        s += (ch >= 32 && ch < 127) ? std::string(1, char(ch)) : "\\x" + std::to_string(ch);
    }
    return s;
}

struct MediumHandlerTest : ::testing::Test {
    // Every test stops here if the rig could not set up its engine, call and medium, and the rig's
    // reason is printed.
    void SetUp() override { ASSERT_TRUE(rig.ok) << rig.why; }
    // With no medium given, the handler binds to the rig's own medium, whose log name shows AUDIO.
    // start() is called before the handler is returned.
    UniRef<PlainHandler> make(TlcMedium* m = nullptr) {
        UniRef<PlainHandler> h(new PlainHandler(m ? m : rig.medium.get()));
        h->start();
        return h;
    }
    // Polls the captured log until some line contains part, or until waitFor's limit of 3000 runs
    // out.
    bool hasLine(const std::string& part) { return waitFor([&] { return log.appender().contains(part); }, 3000); }
    // atoi reads only the leading number of an event such as "14:0", so only events numbered 12 to
    // 32 are kept and every other engine event is dropped.
    std::vector<std::string> mediaEvents() {
        std::vector<std::string> out;
        for (const std::string& e : rig.engine.events())
            if (std::atoi(e.c_str()) >= 12 && std::atoi(e.c_str()) <= 32) out.push_back(e);
        return out;
    }

    // Members are built in declaration order and destroyed in reverse, so the log capture exists
    // before the rig and outlives it.
    LogCapture log{"MediumHandlerTest"};
    MediumRig rig;
};

}  // namespace

TEST(MediumHandlerCodes, FourCharacterCodesByClassAndRate) {
    UniRef<Capability> g729b(Capability::createByClass(CAPCLASS_G729));
    // createByClass returns the base type, so a cast is needed to set annex B; with it set, the
    // code becomes "729B" instead of "G729".
    static_cast<CapabilityAudioG729*>(g729b.get())->setAnnexB(true);
    UniRef<Capability> annexC(Capability::createByClass(CAPCLASS_G7221C));
    static_cast<CapabilityAudioG7221C*>(annexC.get())->setSupportedModes(CapabilityAudioG7221C::MODE_32K);
    struct Case {
        UniRef<Capability> c;
        int bitrate;
        const char* code;
    } cases[] = {
        {cap(CAPCLASS_G7231), -1, "G723"},        {cap(CAPCLASS_G711A), -1, "G71A"},
        {cap(CAPCLASS_G711U), -1, "G71U"},        {cap(CAPCLASS_G728), -1, "G728"},
        {cap(CAPCLASS_G729), -1, "G729"},         {g729b, -1, "729B"},
        {cap(CAPCLASS_OPUS), -1, "OPUS"},         {cap(CAPCLASS_AMR), -1, "AMR\\x255"},
        {cap(CAPCLASS_G722), -1, "G722"},         {cap(CAPCLASS_G7221), 24000, "S732"},
        {cap(CAPCLASS_G7221), 32000, "S724"},     {cap(CAPCLASS_G7221C), 24000, "S141"},
        {cap(CAPCLASS_G7221C), 32000, "S142"},    {cap(CAPCLASS_G7221C), 48000, "S143"},
        {annexC, -1, "S142"},                     {cap(CAPCLASS_H261), -1, "H261"},
        {cap(CAPCLASS_H263, 0, 34), -1, "H263"},  {cap(CAPCLASS_H263, 0, 96), -1, "2429"},
        {cap(CAPCLASS_H264), -1, "H264"},         {cap(CAPCLASS_VP8), -1, "VP8\\x0"},
        {cap(CAPCLASS_UI_RFC2833), -1, "2833"},   {cap(CAPCLASS_H224), -1, "\\x0\\x0\\x0\\x0"},
    };
    // On failure, the class name and the bitrate of the case are printed.
    for (const Case& c : cases)
        EXPECT_EQ(fourCCText(MediumHandler::getCodecFourCC(c.c.get(), c.bitrate)), c.code)
            << Capability::getClassName(c.c->getClass()) << " at " << c.bitrate;
    // A null capability yields code 0, the same value H.224 produces.
    EXPECT_EQ(MediumHandler::getCodecFourCC(nullptr, -1), 0u);
}

TEST_F(MediumHandlerTest, NamesByMediumType) {
    const struct {
        int type;
        const char* name;
    } cases[] = {{TlcMedium::AUDIO, "Line[0] MediumHandler_AUDIO"},
                 {TlcMedium::VIDEO, "Line[0] MediumHandler_VIDEO"},
                 {TlcMedium::VIDEO_H239, "Line[0] MediumHandler_VIDEO_H239"},
                 {TlcMedium::H224, "Line[0] MediumHandler_H224"}};
    for (const auto& c : cases) {
        // Each case builds its own medium of the given type on the rig's call. The handler's name
        // is "Line[0] MediumHandler_" followed by that type's name.
        UniRef<tlctest::TestMedium> m(new tlctest::TestMedium(rig.call.get(), c.type));
        EXPECT_STREQ(make(m.get())->getName().c_str(), c.name);
        // The extra medium is set back to IDLE before the next case builds another one.
        m->setState(TlcMedium::IDLE);
    }
}

TEST_F(MediumHandlerTest, AudioDirectionsBecomeLineEventsAndReceptionIsReportedOnTheFirstPacket) {
    UniRef<PlainHandler> h = make();
    // An output capability is applied first, so the RXTX direction lets the handler send at once
    // and event 14 is posted. Receiving still waits for a packet.
    rig.medium->applyOutputCapability(cap(CAPCLASS_G711U).get());
    rig.medium->setDirection(TLC_MEDIUM_DIR_RXTX);
    EXPECT_TRUE(h->isSending());
    ASSERT_TRUE(rig.engine.waitEvent("14:0"));
    EXPECT_FALSE(h->isReceiving());

    OwnedRtp p(0, 10, 160, 5, false, std::vector<uint8_t>(160, 0xFF));
    h->onRtpPacket(nullptr, p.get(), 0);
    // Two packets give only one event 12: reception is reported once, on the first packet.
    h->onRtpPacket(nullptr, p.get(), 0);
    ASSERT_TRUE(rig.engine.waitEvent("12:0"));
    EXPECT_TRUE(h->isReceiving());

    // TX only: reception ends once; packets do not restart it without RX.
    rig.medium->setDirection(TLC_MEDIUM_DIR_TX);
    h->onRtpPacket(nullptr, p.get(), 0);
    // Setting TX a second time adds no event; the expected list holds a single 13 for this
    // stretch.
    rig.medium->setDirection(TLC_MEDIUM_DIR_TX);
    ASSERT_TRUE(rig.engine.waitEvent("13:0"));
    rig.medium->setDirection(TLC_MEDIUM_DIR_RXTX);
    // Once RX is back, a packet starts reception again, which gives the second 12.
    h->onRtpPacket(nullptr, p.get(), 0);
    // Disabling ends both reception (13) and sending (16), in that order.
    rig.medium->setDirection(TLC_MEDIUM_DIR_DISABLED);
    ASSERT_TRUE(rig.engine.waitEvent("16:0"));
    // The list is compared only after six media events have arrived, because they come in
    // asynchronously.
    EXPECT_TRUE(waitFor([&] { return mediaEvents().size() >= 6; }));
    EXPECT_EQ(mediaEvents(), (std::vector<std::string>{"14:0", "12:0", "13:0", "12:0", "13:0", "16:0"}));
    // Connected, send channel open: encoding on; closed: off.
    ASSERT_FALSE(h->encoding.empty());
    // The last recorded setEncoding call is off, made when disabling closed the send channel.
    EXPECT_FALSE(h->encoding.back());
}

TEST_F(MediumHandlerTest, VideoReportsOnlyTheEndOfSendingAndTheInputCodeLabelsThePacket) {
    UniRef<tlctest::TestMedium> video(new tlctest::TestMedium(rig.call.get(), TlcMedium::VIDEO));
    UniRef<PlainHandler> h = make(video.get());
    video->applyOutputCapability(cap(CAPCLASS_H264).get());
    video->setDirection(TLC_MEDIUM_DIR_TX);
    EXPECT_TRUE(h->isSending());
    video->setDirection(TLC_MEDIUM_DIR_DISABLED);
    // A video medium posts only event 21 when sending ends; no start-of-sending event appears in
    // the list.
    ASSERT_TRUE(rig.engine.waitEvent("21:0"));
    EXPECT_EQ(mediaEvents(), (std::vector<std::string>{"21:0"}));
    // No input capability for the payload type: code 0 and the NULL line.
    OwnedRtp p(96, 1, 0, 1, false, {1, 2, 3});
    h->onRtpPacket(nullptr, p.get(), 0);
    EXPECT_TRUE(hasLine("INPUT Capability changed: NULL."));
    EXPECT_EQ(h->getInputCodecCode(), 0u);
    // The extra video medium is set back to IDLE at the end of the test.
    video->setState(TlcMedium::IDLE);
}

TEST_F(MediumHandlerTest, OutputSetWaitsForASendDirectionThenProposesThePreferredCapability) {
    UniRef<PlainHandler> h = make();
    UniRef<CapSet> set(new CapSet());
    set->add(cap(CAPCLASS_G711A).get());
    set->add(cap(CAPCLASS_G711U).get());
    // The set lists A-law before µ-law, and the medium has no direction yet, so the set is kept
    // pending and no proposal is made.
    h->onOutputCapSetChanged(set.get());
    EXPECT_TRUE(hasLine("Line[0] MediumHandler_AUDIO: Cannot negotiate medium direction yet. Delaying OUTPUT"));
    EXPECT_FALSE(rig.medium->hasActiveProposal());

    // Session change without the direction bit keeps it; with it applies it.
    h->onMediaSessionChanged(1);
    EXPECT_FALSE(log.appender().contains("Applying pending"));
    ASSERT_TRUE(rig.medium->activate(TlcNegotiableMediumState(nullptr, TLC_MEDIUM_DIR_RXTX, nullptr)));
    h->onMediaSessionChanged(2);
    EXPECT_TRUE(hasLine("Applying pending OUTPUT capability set."));
    EXPECT_TRUE(hasLine("OUTPUT capability set changed to"));
    const auto proposals = rig.medium->proposals();
    ASSERT_FALSE(proposals.empty());
    UniRef<Capability> proposed = proposals.back().getCapabilityOut();
    ASSERT_TRUE(proposed);
    // The proposal's class follows the handler's rank (µ-law at rank 0), not the set's order.
    EXPECT_EQ(proposed->getClass(), CAPCLASS_G711U) << "preference rank beats set order";
    EXPECT_EQ(proposals.back().getMediumDir(), uint32_t(TLC_MEDIUM_DIR_RXTX));
}

// The remote's output set can arrive after the direction element of the
// proposal completed (a SIP answer): the negotiated send direction is then
// what allows the set, else the call never sends.
TEST_F(MediumHandlerTest, OutputSetIsTakenOnceTheNegotiatedDirectionSends) {
    UniRef<PlainHandler> h = make();
    // The direction is set without any proposal, so the proposed direction does not send. The
    // negotiated RXTX alone lets the set through with no delay.
    rig.medium->setDirection(TLC_MEDIUM_DIR_RXTX);
    ASSERT_FALSE(rig.medium->isProposedDirectionSending());
    UniRef<CapSet> set(new CapSet());
    set->add(cap(CAPCLASS_G711U).get());
    h->onOutputCapSetChanged(set.get());
    EXPECT_FALSE(log.appender().contains("Cannot negotiate medium direction yet"));
    EXPECT_TRUE(hasLine("OUTPUT capability set changed to"));
    ASSERT_FALSE(rig.medium->proposals().empty());
    UniRef<Capability> proposed = rig.medium->proposals().back().getCapabilityOut();
    ASSERT_TRUE(proposed);
    EXPECT_EQ(proposed->getClass(), CAPCLASS_G711U);
    rig.medium->setDirection(TLC_MEDIUM_DIR_DISABLED);
}

// The set of class and suite numbers in each case table shows the rule. A set whose entries all
// use suite 1 gives the preferred µ-law under ENABLED or DISABLED and nothing under REQUIRED. In
// the mixed set, A-law (suite 2) beats preferred µ-law (suite 1) under ENABLED and REQUIRED, while
// DISABLED goes back to µ-law.
TEST_F(MediumHandlerTest, EncryptionPolicyChoosesAmongSecureAndPlainCandidates) {
    UniRef<PlainHandler> h = make();
    UniRef<CapSet> plain(new CapSet());
    plain->add(cap(CAPCLASS_G711A, 1).get());
    plain->add(cap(CAPCLASS_G711U, 1).get());
    UniRef<CapSet> mixed(new CapSet());
    mixed->add(cap(CAPCLASS_G711U, 1).get());
    mixed->add(cap(CAPCLASS_G711A, 2).get());
    const struct {
        int policy;
        CapSet* set;
        int32_t chosen;  // 0: none
    } cases[] = {
        {TlcMedium::POLICY_ENABLED, plain.get(), CAPCLASS_G711U},  {TlcMedium::POLICY_REQUIRED, plain.get(), 0},
        {TlcMedium::POLICY_DISABLED, plain.get(), CAPCLASS_G711U}, {TlcMedium::POLICY_ENABLED, mixed.get(), CAPCLASS_G711A},
        {TlcMedium::POLICY_REQUIRED, mixed.get(), CAPCLASS_G711A}, {TlcMedium::POLICY_DISABLED, mixed.get(), CAPCLASS_G711U},
    };
    for (const auto& c : cases) {
        rig.medium->setEncryptionPolicy(c.policy);
        UniRef<Capability> got = h->selectUsableCapability(c.set);
        EXPECT_EQ(got ? got->getClass() : 0, c.chosen) << "policy " << c.policy;
    }
    // A suite the medium does not support is never chosen.
    UniRef<CapSet> foreign(new CapSet());
    foreign->add(cap(CAPCLASS_G711U, 0x100).get());
    rig.medium->setEncryptionPolicy(TlcMedium::POLICY_DISABLED);
    EXPECT_FALSE(h->selectUsableCapability(foreign.get()));
    // findCapabilityIndex reports the same refusal as the index -1.
    EXPECT_EQ(h->findCapabilityIndex(foreign.get(), false), -1);
}

TEST_F(MediumHandlerTest, RejectedElementsAreLoggedRecordedAndRetried) {
    UniRef<PlainHandler> h = make();
    // The first mask marks rejected elements and the second marks retriable ones. This call logs
    // the OUTPUT capability as not retriable and the INPUT set as retriable, and records flags 1.
    h->onProposalRejected(5, 1);
    EXPECT_TRUE(hasLine("WARN |Line[0] MediumHandler_AUDIO: Proposed OUTPUT Capability was rejected (not retriable)."));
    EXPECT_TRUE(hasLine("WARN |Line[0] MediumHandler_AUDIO: Proposed INPUT CapSet was rejected (retriable)."));
    EXPECT_FALSE(log.appender().contains("Unknown negotiable element"));
    EXPECT_EQ(h->getRejectedFlags(), 1);

    // Bits the handler does not know are logged as errors, and the recorded flags grow from 1 to
    // 3.
    h->onProposalRejected(0x12, 0x20);
    EXPECT_TRUE(hasLine("ERROR|Line[0] MediumHandler_AUDIO: Unknown negotiable element rejected 10."));
    EXPECT_TRUE(hasLine("ERROR|Line[0] MediumHandler_AUDIO: Unknown negotiable element retriable 20."));
    EXPECT_EQ(h->getRejectedFlags(), 3);

    // Nothing to retry while the medium has no direction.
    EXPECT_FALSE(h->retryRejectedProposal());
    rig.medium->setDirection(TLC_MEDIUM_DIR_RX);
    // The retry sends one proposal, with direction RXTX and a non-empty local input set, and
    // clears the flags. A second retry therefore returns false.
    EXPECT_TRUE(h->retryRejectedProposal());
    EXPECT_EQ(h->getRejectedFlags(), 0);
    const auto proposals = rig.medium->proposals();
    ASSERT_EQ(proposals.size(), 1u);
    EXPECT_EQ(proposals[0].getMediumDir(), uint32_t(TLC_MEDIUM_DIR_RXTX));
    UniRef<CapSet> in = proposals[0].getCapSetIn();
    ASSERT_TRUE(in);
    EXPECT_GT(in->getCount(), 0) << "the controller's local receive set";
    EXPECT_FALSE(h->retryRejectedProposal());
}

TEST_F(MediumHandlerTest, FecReceiveDecisionsNeedTheLossToHoldForMoreThanTenSeconds) {
    UniRef<tlctest::TestMedium> video(new tlctest::TestMedium(rig.call.get(), TlcMedium::VIDEO));
    UniRef<PlainHandler> h = make(video.get());
    h->onFecModeChanged(TlcMedium::FEC_KXV1);
    video->setDirection(TLC_MEDIUM_DIR_RX);
    OwnedRtp p(96, 1, 0, 1, false, {1});
    h->onRtpPacket(nullptr, p.get(), 0);
    ASSERT_TRUE(h->isReceiving());

    // timeSec is given in seconds, while the log speaks of 10000 millis: the loss must last longer
    // than 10000 ms, and exactly 10000 ms is not enough.
    auto tick = [&](uint32_t sec, double loss, int fec) {
        TlcMediumStats s;
        s.timeSec = sec;
        s.rx.residualLossPercentage = loss;
        s.rx.fecPacketsReceived = fec;
        h->controlFecRx(s);
    };
    // Counts matching lines over the whole captured log, so every count is cumulative for the
    // test.
    auto requests = [&](const char* what) {
        int n = 0;
        for (const std::string& l : log.appender().lines()) n += l.find(what) != std::string::npos;
        return n;
    };
    // Starts a wait at t = 1000 s (loss at the threshold), then 0.31 %.
    tick(1000, 0.3, 0);
    tick(1005, 0.31, 0);
    tick(1010, 0.31, 0);  // exactly 10000 ms: nothing
    EXPECT_EQ(requests("requesting RX START"), 0);
    EXPECT_TRUE(log.appender().contains("RX is OFF, ploss=0.31% has been above 0.30% during last 10000 millis."));
    // At 1011 s the loss has lasted 11000 ms since 1000 s, more than 10000 ms, so RX START is
    // requested once.
    tick(1011, 0.31, 0);
    EXPECT_EQ(requests("requesting RX START"), 1);
    tick(1012, 0.31, 0);
    EXPECT_EQ(requests("requesting RX START"), 1) << "the request restarted the wait";

    // FEC arriving: 0.29 % must hold; exactly 0.3 restarts the wait.
    tick(1020, 0.29, 3);
    tick(1025, 0.3, 3);
    tick(1035, 0.29, 3);
    EXPECT_EQ(requests("requesting RX STOP"), 0);
    tick(1036, 0.29, 3);
    EXPECT_EQ(requests("INFO |Line[0] MediumHandler_VIDEO: FEC(KXv1): requesting RX STOP."), 1);

    // The RX debug mode freezes the decisions.
    h->setFecRxDebug(true);
    EXPECT_TRUE(hasLine("WARN |Line[0] MediumHandler_VIDEO: FEC(KXv1): Entering RX debug mode."));
    tick(1100, 5.0, 0);
    tick(1200, 5.0, 0);
    EXPECT_EQ(requests("requesting RX START"), 1);
    video->setState(TlcMedium::IDLE);
}

TEST_F(MediumHandlerTest, SentPacketsCarryConsecutiveSequenceNumbersAcrossTheWrap) {
    ASSERT_TRUE(rig.link());
    UniRef<PlainHandler> h = make();
    // Sequence numbers are 16 bits wide: starting at 65534, three sends carry 65534, 65535 and 0,
    // and the next number is 1.
    h->setSequenceNumber(65534);
    // 12 bytes is the fixed RTP header size; the other 20 bytes are payload.
    std::vector<uint8_t> bytes(12 + 20, 0);
    for (int i = 0; i < 3; ++i) {
        PacketRtp p(bytes.data(), static_cast<int>(bytes.size()));
        p.payloadType = 0;
        p.timestamp = 160u * i;
        p.ssrc = 77;
        ASSERT_EQ(h->sendRtp(p), 0);
    }
    ASSERT_TRUE(waitFor([&] { return rig.keeper.count() >= 3; }));
    const auto seen = rig.keeper.seen();
    EXPECT_EQ(seen[0].seq, 65534);
    EXPECT_EQ(seen[1].seq, 65535);
    EXPECT_EQ(seen[2].seq, 0);
    EXPECT_EQ(h->peekSequenceNumber(), 1);

    // A too-small buffer cannot carry the header.
    uint8_t tiny[4];
    // Four bytes are fewer than the 12-byte header, so the send fails with kHeaderError.
    PacketRtp bad(tiny, sizeof tiny);
    EXPECT_EQ(h->sendRtp(bad), MediumHandler::kHeaderError);
    // Without a send direction the medium refuses.
    rig.medium->setDirection(TLC_MEDIUM_DIR_RX);
    PacketRtp p(bytes.data(), static_cast<int>(bytes.size()));
    p.payloadType = 0;
    EXPECT_EQ(h->sendRtp(p), TlcMedium::kNotSending);
}

TEST_F(MediumHandlerTest, ANewSenderContinuesTheSessionsTimestampLine) {
    ASSERT_TRUE(rig.link());
    UniRef<PlainHandler> h = make();
    std::vector<uint8_t> bytes(12 + 160, 0);
    PacketRtp p(bytes.data(), static_cast<int>(bytes.size()));
    p.payloadType = 0;
    // Worked value: with no clock rate, the elapsed term is taken as 1, so the base becomes 480000
    // + 1 = 480001.
    p.timestamp = 480000;
    ASSERT_EQ(h->sendRtp(p), 0);
    ASSERT_TRUE(waitFor([&] { return rig.keeper.count() >= 1; }));
    // Without a clock rate the elapsed term is 0, replaced by 1. (The
    // session records the packet once its worker sent it.)
    EXPECT_TRUE(waitFor([&] { return h->getRtpTimestampBase() == 480001u; })) << h->getRtpTimestampBase();
}

TEST_F(MediumHandlerTest, CryptoSuiteChangesAreStoredAndReportedToTheApplication) {
    UniRef<PlainHandler> h = make();
    // Both the RX and the TX suite become the first argument, 2. One log line is written for each
    // direction, and the application is notified.
    h->onCryptoSuiteChanged(2, 7, 3);
    EXPECT_EQ(h->getRxSuite(), 2u);
    EXPECT_EQ(h->getTxSuite(), 2u);
    EXPECT_TRUE(hasLine("Line[0] MediumHandler_AUDIO: Encryption suite changed from "));
    EXPECT_TRUE(hasLine("for direction RX."));
    EXPECT_TRUE(hasLine("for direction TX."));
    EXPECT_TRUE(rig.engine.app->waitFor("onMediaEncryption", 1));
}
