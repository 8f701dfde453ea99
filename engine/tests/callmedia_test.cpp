// The call controller's media side: the local capability plan, the send
// bit-rate split, the proposals of the medium factory, rejected proposals,
// the presentation token, what a call update reports and the media
// handlers' end, on real calls of the test protocol.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "engine/calls/CallHandler.h"
#include "engine/core/EngineEvents.h"
#include "engine/media/MediaManager.h"
#include "engine/media/MediumHandlerA.h"
#include "engine/config/VorlixCfgParams.h"
#include "engine/tests/support/CallEngine.h"
#include "base/platform/hardware/iOSHardwareCapabilities.h"
#include "telephony/capabilities/CapSet.h"
#include "rtp/PacketRtp.h"
#include "telephony/capabilities/CapabilityVideoH264.h"
#include "telephony/tests/support/TestMedia.h"

namespace {

using Plan = CallHandler::LocalMediaPlan;
using Facts = CallHandler::LocalMediaFacts;
using Limits = CallApplicationParameters::Limits;

// Builds a configuration with every capability-class and video-format mask, enabled and preferred,
// for receive, send and H.239, set to -1 (all bits), so each test starts from everything permitted
// and narrows only the field it checks.
VorlixCfgParams allClasses() {
    VorlixCfgParams p;
    p.capClassesRxEnabled = p.capClassesRxPreference = -1;
    p.capClassesTxEnabled = p.capClassesTxPreference = -1;
    p.capClassesH239RxEnabled = p.capClassesH239RxPreference = -1;
    p.capClassesH239TxEnabled = p.capClassesH239TxPreference = -1;
    p.videoFormatsRxEnabled = p.videoFormatsRxPreference = -1;
    p.videoFormatsTxEnabled = p.videoFormatsTxPreference = -1;
    return p;
}

// The plan's class masks are the configured masks cut down to what the engine and the call allow.
// The table shows the coding switches act per direction: without a software decoder 0x4000 leaves
// only rx, and without an encoder it leaves only tx. Configured 0x20006 comes out as 0x40006 even
// with H.224 off, while a configured 0x40000 on its own adds nothing beyond 0x6. The call's filter
// of 0x2 leaves 0x2.
TEST(LocalMediaPlan, ClassMasksOfferOnlyWhatThisEngineCanCode) {
    struct Case {
        const char* name;
        int32_t configured;
        bool h224;
        bool decoder;
        bool encoder;
        int32_t filter;
        int32_t rx;
        int32_t tx;
    } cases[] = {
        {"all ones, both codec switches", -1, true, true, true, -1, 0x2 | 0x4 | 0x2000 | 0x4000 | 0x40000,
         0x2 | 0x4 | 0x2000 | 0x4000 | 0x40000},
        {"no software decoder", -1, true, false, true, -1, 0x2 | 0x4 | 0x2000 | 0x40000,
         0x2 | 0x4 | 0x2000 | 0x4000 | 0x40000},
        {"no software encoder", -1, true, true, false, -1, 0x2 | 0x4 | 0x2000 | 0x4000 | 0x40000,
         0x2 | 0x4 | 0x2000 | 0x40000},
        // G.722, G.722.1 and its Annex C, H.261, VP8 and Opus stay out.
        {"classes this engine does not code", 0x200 | 0x400 | 0x800 | 0x1000 | 0x10000 | 0x80, false, true, true, -1,
         0, 0},
        {"H.224 switched off", 0x6, false, true, true, -1, 0x6, 0x6},
        {"configured 0x20000 is H.224", 0x20006, false, true, true, -1, 0x40006, 0x40006},
        {"configured 0x40000 alone is ignored", 0x40006, false, true, true, -1, 0x6, 0x6},
        {"the call's class filter", -1, true, true, true, 0x2, 0x2, 0x2},
    };
    // Only the enabled masks change per case; the preferences stay all ones. Both H.224 switches
    // move together, and one filter value goes to both directions.
    for (const Case& c : cases) {
        VorlixCfgParams p = allClasses();
        p.capClassesRxEnabled = p.capClassesTxEnabled = c.configured;
        p.enableH224 = p.useH224 = c.h224;
        Limits limits;
        limits.rxClasses = limits.txClasses = c.filter;
        Facts facts;
        facts.softwareDecoder = c.decoder;
        facts.softwareEncoder = c.encoder;
        // makeLocalMediaPlan is static and depends only on its three arguments, so it is checked
        // here without placing a call.
        const Plan plan = CallHandler::makeLocalMediaPlan(p, limits, facts);
        EXPECT_EQ(plan.rxClasses, c.rx) << c.name;
        EXPECT_EQ(plan.txClasses, c.tx) << c.name;
    }
}

// The device class decides the people formats: above iPhone 4 adds 0x40 | 0x1000 to rx and 0x1000
// to tx. With presentation on, the H.239 receive formats become 0xbff0 (above) or 0x7f0, the send
// format limit equals that mask, and the presentation share is 70. Without presentation all three
// are 0.
TEST(LocalMediaPlan, FormatsFollowTheDeviceClass) {
    struct Case {
        bool above;
        bool presentation;
        int32_t rx, tx, h239Rx;
        int share;
    } cases[] = {
        {true, false, 0x2 | 0x10 | 0x40 | 0x1000, 0x2 | 0x10 | 0x1000, 0, 0},
        {false, false, 0x2 | 0x10, 0x2 | 0x10, 0, 0},
        {true, true, 0x2 | 0x10 | 0x40 | 0x1000, 0x2 | 0x10 | 0x1000, 0xbff0, 70},
        {false, true, 0x2 | 0x10, 0x2 | 0x10, 0x7f0, 70},
    };
    for (const Case& c : cases) {
        VorlixCfgParams p = allClasses();
        p.enableH239 = p.useH239 = c.presentation;
        Facts facts;
        facts.aboveIPhone4 = c.above;
        const Plan plan = CallHandler::makeLocalMediaPlan(p, Limits(), facts);
        const std::string name = std::string(c.above ? "current" : "iPhone 4") + (c.presentation ? " +H.239" : "");
        EXPECT_EQ(plan.rxFormats, c.rx) << name;
        EXPECT_EQ(plan.txFormats, c.tx) << name;
        EXPECT_EQ(plan.h239RxFormats, c.h239Rx) << name;
        EXPECT_EQ(plan.h239TxFormatLimit, c.h239Rx) << name;
        EXPECT_EQ(plan.presentationShare, c.share) << name;
        if (c.presentation) {
            // The configured mask's rules, without the G.722.1 classes.
            EXPECT_EQ(plan.h239RxClasses, (0x63f07f3f & ~0xc00) | 0x40000) << name;
            // Send and receive presentation classes follow one rule, so they are compared to each
            // other.
            EXPECT_EQ(plan.h239TxClasses, plan.h239RxClasses) << name;
        } else {
            EXPECT_EQ(plan.h239RxClasses | plan.h239TxClasses, 0) << name;
        }
    }
    // Only QCIF asked for, and the call's filters.
    VorlixCfgParams p = allClasses();
    // A preference narrows the result even though the enabled mask is still all ones: 0x2 in gives
    // rx formats 0x2.
    p.videoFormatsRxPreference = p.videoFormatsTxPreference = 0x2;
    EXPECT_EQ(CallHandler::makeLocalMediaPlan(p, Limits(), Facts()).rxFormats, 0x2);
    p = allClasses();
    // The call's format filters apply per direction: rx is cut to 0x10 and tx to 0x1000
    // independently.
    Limits limits;
    limits.rxVideoFormats = 0x10;
    limits.txVideoFormats = 0x1000;
    const Plan filtered = CallHandler::makeLocalMediaPlan(p, limits, Facts());
    EXPECT_EQ(filtered.rxFormats, 0x10);
    EXPECT_EQ(filtered.txFormats, 0x1000);
}

// Each total is the smaller of the call limit and the endpoint maximum, with -1 meaning no bound,
// divided by 100 and rounded down. For example 384000 against 1000000 gives 3840; -1 against
// 512099 would use 512099 and give 5120; 64050 against -1 gives 640. When both are -1 the total
// stays -1.
TEST(LocalMediaPlan, TotalsAndFlags) {
    struct Case {
        int limit, endpoint, total;
    } totals[] = {
        {384000, 1000000, 3840}, {-1, 512000, 5120}, {2000000, 512099, 5120}, {-1, -1, -1}, {64050, -1, 640},
    };
    for (const auto& t : totals) {
        Limits limits;
        limits.maxRxBitrate = limits.maxTxBitrate = t.limit;
        Facts facts;
        facts.endpointMaxInput = facts.endpointMaxOutput = t.endpoint;
        const Plan plan = CallHandler::makeLocalMediaPlan(VorlixCfgParams(), limits, facts);
        EXPECT_EQ(plan.totalInput, t.total) << t.limit << " " << t.endpoint;
        EXPECT_EQ(plan.totalOutput, t.total) << t.limit << " " << t.endpoint;
    }
    // The plan's flags are 0x2a for encryption policy 0; policy 1 adds 0x500 and policy 2 adds
    // 0xa00.
    const std::pair<int, uint32_t> flags[] = {{0, 0x2a}, {1, 0x52a}, {2, 0xa2a}};
    for (const auto& [policy, expected] : flags) {
        Facts facts;
        facts.encryptionPolicy = policy;
        EXPECT_EQ(CallHandler::makeLocalMediaPlan(VorlixCfgParams(), Limits(), facts).flags, expected) << policy;
    }
}

// splitOutputBitrate takes off the audio first, counting at most 64000 and counting -1 as 64000,
// then gives the presentation its share (the last argument, 70 percent) and the people video the
// rest. Example: 1000000 - 64000 = 936000, so the presentation gets 655200 and the video 280800. A
// limit on one side caps it and hands its remainder to the other: a video limit of 200000 leaves
// 736000 for the presentation. When both sides are capped below their shares, the leftover stays
// unassigned. A limit of 0 counts as none. A call below the audio rate gives all zeros rather than
// negatives.
TEST(OutputSplit, PeopleAndPresentationShares) {
    struct Case {
        const char* name;
        int call, audio;
        bool v;
        int vMax;
        bool p;
        int pMax;
        int total, video, presentation;
    } cases[] = {
        {"both, no limits", 1000000, 64000, true, -1, true, -1, 936000, 280800, 655200},
        {"people limited", 1000000, 64000, true, 200000, true, -1, 936000, 200000, 736000},
        {"presentation limited", 1000000, 64000, true, -1, true, 300000, 936000, 636000, 300000},
        {"presentation limited, people too", 1000000, 64000, true, 500000, true, 300000, 936000, 500000, 300000},
        {"both limited below their shares", 1000000, 64000, true, 100000, true, 200000, 936000, 100000, 200000},
        {"people limit above the total", 100000, 64000, true, 50000, true, -1, 36000, 10800, 25200},
        {"unlimited audio counts 64000", 1000000, -1, true, -1, true, -1, 936000, 280800, 655200},
        {"audio above 64000 counts 64000", 1000000, 128000, true, -1, true, -1, 936000, 280800, 655200},
        {"smaller audio", 1000000, 24000, true, -1, true, -1, 976000, 292800, 683200},
        {"closed audio", 1000000, 0, true, -1, true, -1, 1000000, 300000, 700000},
        {"people only", 1000000, 64000, true, -1, false, -1, 936000, 936000, 0},
        {"people only, limited", 1000000, 64000, true, 300000, false, -1, 936000, 300000, 0},
        {"people only, limit 0 is none", 1000000, 64000, true, 0, false, -1, 936000, 936000, 0},
        {"presentation only, limited", 1000000, 64000, false, -1, true, 400000, 936000, 0, 400000},
        {"neither", 1000000, 64000, false, -1, false, -1, 936000, 0, 0},
        {"call below the audio", 50000, 64000, true, -1, true, -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The share is passed per call, so the 70 here matches the presentationShare the plan
        // reports when H.239 is used.
        const auto s = CallHandler::splitOutputBitrate(c.call, c.audio, c.v, c.vMax, c.p, c.pMax, 70);
        EXPECT_EQ(s.total, c.total) << c.name;
        EXPECT_EQ(s.video, c.video) << c.name;
        EXPECT_EQ(s.presentation, c.presentation) << c.name;
    }
}

// A test medium that keeps every proposal it is given.
class ProposalMedium : public tlctest::TestMedium {
public:
    using TestMedium::TestMedium;
    // Records the proposal under the lock, then forwards it so the test medium still behaves as
    // usual. Proposals may arrive while a test polls proposals() through waitFor.
    void proposeNegotiableState(const TlcNegotiableMediumState& proposal) override {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_proposals.push_back(proposal);
        }
        TestMedium::proposeNegotiableState(proposal);
    }
    // Returns a copy, so callers read and iterate it without holding the lock.
    std::vector<TlcNegotiableMediumState> proposals() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_proposals;
    }

private:
    std::mutex m_lock;
    std::vector<TlcNegotiableMediumState> m_proposals;
};

class CallMedia : public ::testing::Test {
protected:
    // All people classes are allowed and H.224 is on. H.239 is enabled but not used, so the
    // presentation medium exists yet receives no proposal unless a test turns useH239 on.
    void SetUp() override {
        ASSERT_TRUE(engine.ok);
        engine.change([](VorlixCfgParams& p) {
            const VorlixCfgParams all = allClasses();
            p.capClassesRxEnabled = all.capClassesRxEnabled;
            p.capClassesRxPreference = all.capClassesRxPreference;
            p.capClassesTxEnabled = all.capClassesTxEnabled;
            p.capClassesTxPreference = all.capClassesTxPreference;
            p.enableH224 = p.useH224 = true;
            p.enableH239 = true;
            p.useH239 = false;
        });
        // Every medium of every call becomes a ProposalMedium; medium() and placeWithMedia rely on
        // this for their static_cast.
        engine.endpoint()->callMediumFactory = [](tlctest::TestCall* c, int type) {
            return UniRef<TlcMedium>(new ProposalMedium(c, type));
        };
    }
    // Every test ends with a hang-up that must succeed, including tests that already hung up a
    // call themselves.
    void TearDown() override { EXPECT_TRUE(engine.hangUp()); }

    // The cast is valid only because SetUp installed a factory that creates ProposalMedium for
    // each medium.
    static ProposalMedium* medium(TlcCall* call, int type) {
        return static_cast<ProposalMedium*>(call->getMedium(type).get());
    }
    // The tests use a single line, 0, which is also why the awaited event strings end in ":0".
    UniRef<CallHandler> handler() { return engine.core().getCallHandler(0); }
    // A placed call whose four media the factory has seen (the H.224
    // medium comes last and always gets a proposal).
    UniRef<tlctest::TestCall> placeWithMedia() {
        // Returns null when placing fails or the H.224 proposal never shows up, so a test can
        // ASSERT on the result instead of hanging.
        UniRef<tlctest::TestCall> call = engine.place();
        if (!call || !waitFor([&] {
                TlcMedium* m = call->getMedium(TlcMedium::H224).get();
                return m && !static_cast<ProposalMedium*>(m)->proposals().empty();
            }))
            return nullptr;
        return call;
    }

    // A placed call with its media, connected.
    UniRef<tlctest::TestCall> connectedWithMedia() {
        UniRef<tlctest::TestCall> call = placeWithMedia();
        if (!call) return nullptr;
        // Ringback comes before connected, as the call would report it, and the function then
        // waits until the application hears "6:0".
        call->postStateChanged(TlcCall::CALLSTATE_RINGBACK, 0, "");
        call->postStateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL, "");
        return engine.waitEvent("6:0") ? call : nullptr;
    }
    // The position of a line event among those the application heard
    // (from the from-th on); -1 when it did not come.
    int eventAt(const std::string& e, size_t from = 0) {
        // Scans a snapshot of the events heard so far; `from` lets a test ignore everything heard
        // before a chosen point.
        const std::vector<std::string> all = engine.events();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i] == e) return static_cast<int>(i);
        return -1;
    }
    bool waitEventFrom(const std::string& e, size_t from) {
        return waitFor([&] { return eventAt(e, from) >= 0; });
    }
    // One received RTP packet for a handler: its first one reports reception.
    static void deliverRtp(MediumHandler* h) {
        // Builds a 16-byte zeroed packet, fills in its header fields, writes the header and parses
        // it back, so the parsed fields agree with the bytes the handler sees.
        std::vector<uint8_t> bytes(16, 0);
        PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
        rtp.payloadType = 96;
        rtp.sequenceNumber = 1;
        rtp.ssrc = 7;
        rtp.writeHeader();
        rtp.parse();
        // The handler is given a null first argument and offset 0; the tests only need the packet
        // itself.
        h->onRtpPacket(nullptr, &rtp, 0);
    }
    // An H.264 output capability an encoder can use, or one it cannot (no
    // packetization mode).
    static UniRef<Capability> h264(bool usable) {
        UniRef<CapabilityVideoH264> c(new CapabilityVideoH264());
        // A packetization mode of 1 is what separates a usable capability from an unusable one
        // here; a new capability has none set.
        if (usable) c->setPacketizationMode(1);
        return UniRef<Capability>::retain(c.get());
    }

    // Declared before engine, so it is built first and captures the engine's log from the engine's
    // construction on.
    LogCapture log{"CallTrace"};
    CallEngine engine;
};

TEST_F(CallMedia, TheFactoryProposesEachMediumsReceiveCapabilities) {
    UniRef<tlctest::TestCall> call = placeWithMedia();
    ASSERT_TRUE(call);
    // Walks the medium type values from AUDIO to H224 and expects option bit 0x10 on each of them.
    for (int type = TlcMedium::AUDIO; type <= TlcMedium::H224; ++type)
        EXPECT_EQ(call->getMedium(type)->getOptionBits() & 0x10, 0x10) << type;
    // A handler for each medium.
    const std::string name = handler()->getLogName().c_str();
    EXPECT_TRUE(handler()->getMediumHandlerA());
    EXPECT_EQ(handler()->getMediumHandlerA()->getMedium(), call->getMedium(TlcMedium::AUDIO).get());
    ASSERT_TRUE(handler()->getMediumHandlerV());
    EXPECT_EQ(handler()->getMediumHandlerV()->getMedium(), call->getMedium(TlcMedium::VIDEO).get());
    ASSERT_TRUE(handler()->getMediumHandlerH239());
    EXPECT_EQ(handler()->getMediumHandlerH239()->getMedium(), call->getMedium(TlcMedium::VIDEO_H239).get());
    ASSERT_TRUE(handler()->getMediumHandlerH224());
    EXPECT_EQ(handler()->getMediumHandlerH224()->getMedium(), call->getMedium(TlcMedium::H224).get());
    EXPECT_TRUE(log.appender().contains(name + ": Created AUDIO MediumHandler."));
    EXPECT_TRUE(log.appender().contains(name + ": Created VIDEO_PEOPLE MediumHandler."));
    EXPECT_TRUE(log.appender().contains(name + ": Created VIDEO_PRESENTATION MediumHandler."));
    EXPECT_TRUE(log.appender().contains(name + ": Created H.224 MediumHandler."));

    // Expects exactly one proposal for the medium. On failure it returns a default state, so the
    // checks that follow still run instead of indexing an empty vector.
    auto only = [&](int type) {
        auto all = medium(call.get(), type)->proposals();
        EXPECT_EQ(all.size(), 1u) << type;
        return all.empty() ? TlcNegotiableMediumState() : all[0];
    };
    const TlcNegotiableMediumState audio = only(TlcMedium::AUDIO);
    EXPECT_EQ(audio.getMediumDir(), TLC_MEDIUM_DIR_RXTX);
    UniRef<CapSet> a = audio.getCapSetIn();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->getClassMask(CAPMEDIA_AUDIO, 0), CAPCLASS_G711A | CAPCLASS_G711U);
    // Telephone events last, on SIP; every capability with the medium's
    // security modes.
    ASSERT_GT(a->getCount(), 2);
    EXPECT_EQ(a->getAt(a->getCount() - 1)->getClass(), CAPCLASS_UI_RFC2833);
    const uint32_t modes = static_cast<uint32_t>(call->getMedium(TlcMedium::AUDIO)->getAllowedSecurityModes());
    for (int i = 0; i < a->getCount(); ++i) EXPECT_EQ(a->getAt(i)->getCryptoSuites(), modes);

    UniRef<CapSet> v = only(TlcMedium::VIDEO).getCapSetIn();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->getVideoClassMask(0, 0), CAPCLASS_H263 | CAPCLASS_H264);
    // Every H.264 capability offered for reception carries packetization mode 1, and at least one
    // such capability must be present.
    int h264s = 0;
    for (int i = 0; i < v->getCount(); ++i)
        if (auto* h = dynamic_cast<CapabilityVideoH264*>(v->getAt(i))) {
            ++h264s;
            EXPECT_EQ(h->getPacketizationMode(), 1);
        }
    EXPECT_GT(h264s, 0);

    UniRef<CapSet> d = only(TlcMedium::H224).getCapSetIn();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getClassMask(CAPMEDIA_DATA, 0), CAPCLASS_H224);
    // Without presentation the presentation medium gets nothing.
    EXPECT_TRUE(medium(call.get(), TlcMedium::VIDEO_H239)->proposals().empty());

    // The negotiator of the call got the plan.
    const std::vector<int64_t> args = call->negotiatorArgs();
    // The negotiator gets seven arguments. Argument 2 equals the all-ones row of the class-mask
    // table, and argument 4 equals the flags for encryption policy 0, so the call carries the same
    // plan that makeLocalMediaPlan computes.
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[2], 0x2 | 0x4 | 0x2000 | 0x4000 | 0x40000);
    EXPECT_EQ(args[4], 0x2a);
    const Plan plan = handler()->getLocalMediaPlan();
    EXPECT_EQ(plan.rxClasses, args[2]);
    EXPECT_EQ(plan.presentationShare, 0);
    // Placing the call leaves a renegotiation pending on the handler.
    EXPECT_TRUE(handler()->isRenegotiationPending());

    // The negotiator's frame rates and limits come from the device.
    UniRef<Negotiator> n = handler()->createLocalNegotiator();
    ASSERT_TRUE(n);
    using hw = iOSHardwareCapabilities;
    EXPECT_EQ(n->getFrameRateH261(), hw::getMaxFrameRateH261());
    EXPECT_EQ(n->getFrameRateH263(), hw::getMaxFrameRateH263());
    EXPECT_EQ(n->getFrameRateH264(), hw::getMaxFrameRateH264());
    EXPECT_EQ(n->getFrameRateVP8(), 60.0);
    EXPECT_EQ(n->getEngineValue(0), hw::getMaxMacroblockRateH261());
    EXPECT_EQ(n->getEngineValue(1), hw::getMaxMacroblockRateH263());
    EXPECT_EQ(n->getH264MaxMBPS(), hw::getMaxMacroblockRateH264());
    EXPECT_EQ(n->getH264MaxFS(), hw::getMaxFrameSizeH264());
    EXPECT_EQ(n->getCapClassesRxH239(), 0);
}

TEST_F(CallMedia, PresentationOffersItsOwnCapabilitiesWithoutADirection) {
    // Turns presentation use on and opens all H.239 masks. The share then becomes 70, and the
    // presentation medium gets a proposal with capabilities but no direction.
    engine.change([](VorlixCfgParams& p) {
        p.useH239 = true;
        p.capClassesH239RxEnabled = p.capClassesH239RxPreference = -1;
        p.capClassesH239TxEnabled = p.capClassesH239TxPreference = -1;
    });
    UniRef<tlctest::TestCall> call = placeWithMedia();
    ASSERT_TRUE(call);
    ASSERT_FALSE(medium(call.get(), TlcMedium::VIDEO_H239)->proposals().empty());
    const TlcNegotiableMediumState p = medium(call.get(), TlcMedium::VIDEO_H239)->proposals()[0];
    EXPECT_FALSE(p.isMediumDirSet());
    ASSERT_TRUE(p.getCapSetIn());
    EXPECT_NE(p.getCapSetIn()->getVideoClassMask(1, 0), 0);
    EXPECT_EQ(handler()->getLocalMediaPlan().presentationShare, 70);
    UniRef<Negotiator> n = handler()->createLocalNegotiator();
    ASSERT_TRUE(n);
    // 0xbff0 is the H.239 receive mask the format table expects for a device above iPhone 4 with
    // presentation on.
    EXPECT_EQ(n->getVideoFormatsRxH239(), 0xbff0);
    EXPECT_EQ(n->getMinVideoFormatTxH239(), 0x40);
    EXPECT_EQ(n->getCapClassesRxH239(), handler()->getLocalMediaPlan().h239RxClasses);
}

TEST_F(CallMedia, RejectedProposalsAreLoggedByElement) {
    UniRef<tlctest::TestCall> call = placeWithMedia();
    ASSERT_TRUE(call);
    UniRef<CallHandler> h = handler();
    const std::string name = h->getLogName().c_str();
    // Each set bit of the first argument is logged as one line. The second argument decides
    // "retriable" or "not retriable" for every line of that call, and a bit that names no known
    // element is logged as an unknown element. Only containment is checked, not order.
    h->onProposalRejected(5, 1);
    h->onProposalRejected(2 | 8, 4);
    const std::string expected[] = {
        name + ": Proposed INPUT call bitrate was rejected (retriable).",
        name + ": Proposed presentation token status was rejected (not retriable).",
        name + ": Proposed call hold status was rejected (not retriable).",
        name + ": Unknown negotiable element rejected (retriable).",
    };
    for (const std::string& line : expected) EXPECT_TRUE(log.appender().contains(line)) << line;
}

TEST_F(CallMedia, OutputBitrateAdaptation) {
    UniRef<tlctest::TestCall> call = placeWithMedia();
    ASSERT_TRUE(call);
    UniRef<CallHandler> h = handler();
    const std::string name = h->getLogName().c_str();
    // The skip message is checked only when the test call really reports a negative, that is
    // unlimited, output bitrate after the limit of -1.
    call->setOutputLimit(-1);
    if (call->getMaxOutputBitrate() < 0) {
        h->adaptOutputBitrate();
        EXPECT_TRUE(log.appender().contains(name + ": Bitrate adaption skipped: session bitrate is unlimited."));
    }
    call->setOutputLimit(500000);
    const int out = call->getMaxOutputBitrate();
    ASSERT_GE(out, 0);
    log.appender().clear();
    // With no medium sending, the whole call rate shows up as the video-output total. The standard
    // and H.239 encoder rates stay 0 because neither medium has a maximum.
    h->adaptOutputBitrate();
    // No medium sends yet: everything goes to the (absent) people video.
    EXPECT_TRUE(log.appender().contains(name + ": Current output medium status: 0(A---) 0(V---) 0(H239---) " +
                                        std::to_string(out) + "(Call)."));
    EXPECT_TRUE(log.appender().contains(name + ": Performed output bitrate adaptation. Total VO bitrate = " +
                                        std::to_string(out) + "."));
    EXPECT_TRUE(log.appender().contains(name + ": Standard video encoder bitrate = 0. Medium max = 0."));
    EXPECT_TRUE(log.appender().contains(name + ": H.239 video encoder bitrate = 0 (max 0%). Medium max = 0."));
}

TEST_F(CallMedia, PresentationToken) {
    UniRef<tlctest::TestCall> call = placeWithMedia();
    ASSERT_TRUE(call);
    UniRef<CallHandler> h = handler();
    const std::string name = h->getLogName().c_str();
    ProposalMedium* presentation = medium(call.get(), TlcMedium::VIDEO_H239);

    // Not owned: nothing to do.
    h->endPresentation(true);
    EXPECT_TRUE(log.appender().contains(name + ": endPresentation(true): nothing to do (token: NOT owned)."));
    EXPECT_TRUE(presentation->proposals().empty());

    // Owned, and the remote asks with symmetryBreaking 0: the local
    // presentation ends without releasing the token, then the request is
    // accepted.
    h->onPresentationTokenStatusChanged(true);
    EXPECT_TRUE(h->isPresentationAllowed());
    log.appender().clear();
    // Order matters here: the local presentation must end, with a proposed DISABLED direction and
    // without releasing the token, before the request is accepted.
    h->onRemotePresentationTokenRequest(0);
    const std::vector<std::string> lines = log.appender().lines();
    const std::vector<std::string> expected = {
        name + ": endPresentation(false): desired direction is DISABLED.",
        name + ": Accepting remote presentation token request (symmetryBreaking: 0).",
    };
    std::vector<std::string> seen;
    for (const std::string& l : lines)
        if (l.find("endPresentation") != std::string::npos || l.find("Accepting") != std::string::npos)
            seen.push_back(l.substr(l.find('|') + 1));
    EXPECT_EQ(seen, expected);
    ASSERT_EQ(presentation->proposals().size(), 1u);
    EXPECT_EQ(presentation->proposals()[0].getMediumDir(), TLC_MEDIUM_DIR_DISABLED);

    // Another symmetryBreaking value leaves the local presentation alone.
    log.appender().clear();
    // With symmetryBreaking 1 there is no endPresentation line and no new proposal; the count
    // stays at one.
    h->onRemotePresentationTokenRequest(1);
    EXPECT_FALSE(log.appender().contains("endPresentation"));
    EXPECT_EQ(presentation->proposals().size(), 1u);

    // Switching to video sharing releases the token.
    h->switchToVideoSharing();
    EXPECT_TRUE(log.appender().contains(name + ": endPresentation(true): releasing token."));
    EXPECT_EQ(presentation->proposals().size(), 2u);

    // Losing the token ends the presentation.
    log.appender().clear();
    // After the token is lost, presentation is no longer allowed. The following
    // endPresentation(true) finds the token not owned and does nothing.
    h->onPresentationTokenStatusChanged(false);
    EXPECT_FALSE(h->isPresentationAllowed());
    EXPECT_TRUE(log.appender().contains(name + ": endPresentation(true): nothing to do (token: NOT owned)."));
}

// A presentation that the far end can no longer take falls back to video
// sharing: the call update after it reports the switch when people video
// sends with a capability the encoder can use (the application then shares
// the window there), and a failure otherwise (the application ends the
// sharing).
TEST_F(CallMedia, ACallUpdateReportsTheFallBackToVideoSharing) {
    struct Case {
        const char* name;
        bool videoOut;
        bool usable;
        int event;
        bool stillShared;
    } cases[] = {
        {"people video sends", true, true, CALL_EVENT_VIDEO_H239_TO_VIDEOSHARING, true},
        {"people video closed", false, true, CALL_EVENT_VIDEO_H239_TX_FAILED, false},
        {"people video without a usable capability", true, false, CALL_EVENT_VIDEO_H239_TX_FAILED, false},
    };
    // Each case runs on a fresh connected call and hangs up at its end, so the cases do not see
    // one another's events or sharing state.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UniRef<tlctest::TestCall> call = connectedWithMedia();
        ASSERT_TRUE(call);
        call->h239 = true;
        UniRef<CallHandler> h = handler();
        VorlixApplication& app = *engine.app;
        TlcMedium* video = call->getMedium(TlcMedium::VIDEO).get();
        TlcMedium* presentation = call->getMedium(TlcMedium::VIDEO_H239).get();
        // The people video is either sending or receive-only, with a usable or unusable H.264
        // capability; these two inputs decide the expected event.
        video->applyOutputCapability(h264(c.usable).get());
        video->setDirection(c.videoOut ? TLC_MEDIUM_DIR_RXTX : TLC_MEDIUM_DIR_RX);
        // The line presents a window.
        h->onPresentationTokenStatusChanged(true);
        presentation->applyOutputCapability(h264(true).get());
        presentation->setDirection(TLC_MEDIUM_DIR_TX);
        app.startSharingApplication(0, false, "1a2b", false, false);
        ASSERT_TRUE(app.setApplicationShareType(0, VorlixApplication::SHARE_TYPE_H239, true));

        // The far end's presentation capabilities change to none this engine
        // sends: the presentation ends and the next call update tells.
        UniRef<CapSet> none(new CapSet());
        none->add(UniRef<Capability>(Capability::createByClass(CAPCLASS_H261)).get());
        presentation->setOutputCapSet(none.get());
        log.appender().clear();
        // Events heard before the update are skipped, so only events caused by
        // onMediaSessionChanged count.
        const size_t from = engine.events().size();
        h->onMediaSessionChanged();
        EXPECT_TRUE(waitEventFrom(std::to_string(c.event) + ":0", from)) << ::testing::PrintToString(engine.events());
        // The outcome not expected in this case must never be reported after the update.
        const int other = c.event == CALL_EVENT_VIDEO_H239_TX_FAILED ? CALL_EVENT_VIDEO_H239_TO_VIDEOSHARING
                                                                      : CALL_EVENT_VIDEO_H239_TX_FAILED;
        EXPECT_EQ(eventAt(std::to_string(other) + ":0", from), -1) << ::testing::PrintToString(engine.events());
        EXPECT_EQ(engine.core().getMediaManager()->isVideoSharing(0), c.stillShared);
        EXPECT_STREQ(app.getSharedWindowId(0).c_str(), c.stillShared ? "1a2b" : "");
        if (c.stillShared) {
            EXPECT_EQ(app.getApplicationShareType(0), VorlixApplication::SHARE_TYPE_VIDEOSHARE);
        }
        // The update splits the send bit rate again.
        EXPECT_TRUE(log.appender().contains(h->getLogName().c_str() + std::string(": Current output medium status: ")));
        // Reported once: other events of the call may still come in, but a
        // second update tells neither outcome again.
        auto told = [&] {
            size_t n = 0;
            for (const std::string& e : engine.events())
                n += e == std::to_string(c.event) + ":0" || e == std::to_string(other) + ":0";
            return n;
        };
        const size_t heard = told();
        h->onMediaSessionChanged();
        // The wait must time out: within 200 the count must not move after a second update.
        EXPECT_FALSE(waitFor([&] { return told() != heard; }, 200)) << ::testing::PrintToString(engine.events());
        // The test's references to the handler and the call are dropped before the hang-up.
        h.reset();
        call.reset();
        ASSERT_TRUE(engine.hangUp());
    }
}

// The way back: a line that shares its window in people video, whose far
// end can take a presentation again, hears the switch at the next call
// update, and its sharing goes on as the presentation.
TEST_F(CallMedia, ACallUpdateReportsTheSwitchBackToPresentation) {
    // Opens the H.239 send masks and uses presentation, so the presentation medium can send again
    // once the far end offers a capability for it.
    engine.change([](VorlixCfgParams& p) {
        const VorlixCfgParams all = allClasses();
        p.capClassesH239TxEnabled = all.capClassesH239TxEnabled;
        p.capClassesH239TxPreference = all.capClassesH239TxPreference;
        p.useH239 = true;
    });
    UniRef<tlctest::TestCall> call = connectedWithMedia();
    ASSERT_TRUE(call);
    call->h239 = true;
    UniRef<CallHandler> h = handler();
    VorlixApplication& app = *engine.app;
    TlcMedium* video = call->getMedium(TlcMedium::VIDEO).get();
    TlcMedium* presentation = call->getMedium(TlcMedium::VIDEO_H239).get();
    video->applyOutputCapability(h264(true).get());
    video->setDirection(TLC_MEDIUM_DIR_RXTX);
    app.startSharingApplication(0, false, "1a2b", false, false);
    ASSERT_TRUE(app.setApplicationShareType(0, VorlixApplication::SHARE_TYPE_VIDEOSHARE, true));

    presentation->setDirection(TLC_MEDIUM_DIR_TX);
    // H.264 Baseline at level 3.1: formats a presentation is sent in.
    UniRef<Capability> baseline = h264(true);
    // Profile 0x40 and level 31 give the Baseline capability that the comment above describes.
    static_cast<CapabilityVideoH264*>(baseline.get())->setProfile(0x40, false);
    static_cast<CapabilityVideoH264*>(baseline.get())->setLevel(31);
    UniRef<CapSet> sendable(new CapSet());
    sendable->add(baseline.get());
    presentation->setOutputCapSet(sendable.get());
    const std::string switched = std::to_string(CALL_EVENT_VIDEOSHARING_TO_VIDEO_H239) + ":0";
    // Only the call update may report the switch; setting the direction and the capability set
    // must not report it.
    EXPECT_EQ(eventAt(switched), -1) << "told at the call update, not before";
    h->onMediaSessionChanged();
    EXPECT_TRUE(engine.waitEvent(switched)) << ::testing::PrintToString(engine.events());
    EXPECT_EQ(app.getApplicationShareType(0), VorlixApplication::SHARE_TYPE_H239);
    EXPECT_STREQ(app.getSharedWindowId(0).c_str(), "1a2b");
    // Once: the next update tells nothing more.
    h->onMediaSessionChanged();
    // The switch event must remain exactly one while the wait times out after a second update.
    EXPECT_FALSE(waitFor([&] {
        const std::vector<std::string> e = engine.events();
        return std::count(e.begin(), e.end(), switched) != 1;
    }, 200)) << ::testing::PrintToString(engine.events());
}

// The far end stops presenting: the presentation handler, which reports
// its direction changes only while it sends, has the end of reception told
// by the next call update, not when the call ends.
TEST_F(CallMedia, TheEndOfTheFarEndsPresentationIsReportedAtTheNextCallUpdate) {
    UniRef<tlctest::TestCall> call = connectedWithMedia();
    ASSERT_TRUE(call);
    UniRef<CallHandler> h = handler();
    UniRef<MediumHandler> presentation = h->getMediumHandlerH239();
    ASSERT_TRUE(presentation);
    TlcMedium* medium = call->getMedium(TlcMedium::VIDEO_H239).get();
    // Receive direction plus one RTP packet makes the handler report reception with "22:0".
    medium->setDirection(TLC_MEDIUM_DIR_RX);
    deliverRtp(presentation.get());
    ASSERT_TRUE(engine.waitEvent("22:0"));

    medium->setDirection(TLC_MEDIUM_DIR_DISABLED);
    // Disabling the medium does not by itself produce "23:0"; only the next onMediaSessionChanged
    // reports it, and after that the handler no longer reports receiving.
    EXPECT_EQ(eventAt("23:0"), -1) << "the direction change alone does not tell";
    h->onMediaSessionChanged();
    EXPECT_TRUE(engine.waitEvent("23:0")) << ::testing::PrintToString(engine.events());
    EXPECT_FALSE(presentation->isReceiving());
}

// A presentation still coming in when the call ends ends for the
// application before the line is given back.
TEST_F(CallMedia, APresentationComingInEndsBeforeTheLineIsFree) {
    UniRef<tlctest::TestCall> call = connectedWithMedia();
    ASSERT_TRUE(call);
    UniRef<MediumHandler> presentation = handler()->getMediumHandlerH239();
    ASSERT_TRUE(presentation);
    call->getMedium(TlcMedium::VIDEO_H239)->setDirection(TLC_MEDIUM_DIR_RX);
    deliverRtp(presentation.get());
    ASSERT_TRUE(engine.waitEvent("22:0"));
    // References are dropped first, so the hang-up must itself report the end of the presentation.
    // "23:0" must come before "8:0", and exactly once.
    presentation.reset();
    call.reset();
    ASSERT_TRUE(engine.hangUp());
    ASSERT_TRUE(engine.waitEvent("23:0"));
    const int terminated = eventAt("8:0");
    ASSERT_GE(terminated, 0) << ::testing::PrintToString(engine.events());
    EXPECT_LT(eventAt("23:0"), terminated) << ::testing::PrintToString(engine.events());
    const std::vector<std::string> e = engine.events();
    EXPECT_EQ(std::count(e.begin(), e.end(), "23:0"), 1) << ::testing::PrintToString(e);
}

// The call controller lets its media handlers go in the order of the media,
// each with its line.
TEST_F(CallMedia, TheHandlersGoInTheOrderOfTheMedia) {
    UniRef<tlctest::TestCall> call = connectedWithMedia();
    ASSERT_TRUE(call);
    call.reset();
    ASSERT_TRUE(engine.hangUp());
    // Keeps the text after "released " (9 characters) from each release line of ~CallHandler,
    // giving the order in which the handlers are released.
    std::vector<std::string> released;
    for (const std::string& l : log.appender().lines())
        if (l.find("->~CallHandler(): released ") != std::string::npos)
            released.push_back(l.substr(l.find("released ") + 9));
    EXPECT_EQ(released, (std::vector<std::string>{"MediumHandlerA", "MediumHandlerV", "MediumHandlerH239",
                                                  "MediumHandlerH224"}));
}

}  // namespace
