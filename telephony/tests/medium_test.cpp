/*
 * Drives TlcMedium and TlcChannel through TestCall and TestMedium from the shared media fixture,
 * with RecordingMediumListener collecting listener events as strings. Much of the work runs on the
 * call's thread, so assertions either poll with waitFor or first call drain, which returns only
 * after every command posted earlier has run. Two calls made by one fixture are connected with
 * connectMedia and exchange RTP, letting RTCP feedback travel between them. The tests cover name
 * tables, bandwidth limits and FEC scaling, fast-update merging and retries, crypto and FEC
 * reports, direction resets, channel states and the teardown on IDLE.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "rtp/RtpSession.h"
#include "rtp/tests/support/RtpSamples.h"
#include "telephony/call/TlcMediumUdp.h"
#include "telephony/tests/support/TestMedia.h"

using namespace tlctest;

namespace {

struct Calls : MediaCalls {};

// Sends one sample RTP packet from each medium every 5 ms, with rising sequence numbers and a
// timestamp of 3000 per step, until both listeners have counted more than two packets.
void exchangeRtp(TestMedium* a, RecordingMediumListener& la, TestMedium* b, RecordingMediumListener& lb) {
    uint16_t sn = 1;
    ASSERT_TRUE(waitFor([&] {
        for (TestMedium* m : {a, b}) {
            auto pkt = sampleRtp(sn, sn * 3000u, m->getSession()->getLocalSsrc(), 96, 40, 0x11);
            m->sendRtpPacket(pkt.data(), static_cast<int>(pkt.size()), 96);
        }
        ++sn;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return la.rtpPackets.load() > 2 && lb.rtpPackets.load() > 2;
    }));
}

// Returns once the call thread has run everything posted before.
void drain(TestCall* call) {
    // Posting one more command and waiting for the protocol:76 count to rise by one relies on the
    // call thread running commands in posting order.
    const int n = countOf(call->actions, "protocol:76");
    call->postCommand(SIP_onNewSIPMessage);
    ASSERT_TRUE(waitFor([&] { return countOf(call->actions, "protocol:76") == n + 1; }));
}

}  // namespace

TEST(TlcMedium, NameTables) {
    struct Row {
        const char* got;
        const char* want;
    };
    // Values outside a table give ?, while direction 0x80000000 has its own UNKNOWN name.
    const Row rows[] = {
        {TlcMedium::getTypeName(0), "AUDIO"},          {TlcMedium::getTypeName(2), "VIDEO_H239"},
        {TlcMedium::getTypeName(4), "?"},              {TlcMedium::getStateName(1), "IDLE"},
        {TlcMedium::getDirectionName(3), "RX&TX"},     {TlcMedium::getDirectionName(16), "INACTIVE"},
        {TlcMedium::getDirectionName(0x80000000u), "UNKNOWN"}, {TlcMedium::getDirectionName(5), "?"},
        {TlcMedium::getFecModeName(1), "KXv1"},        {TlcMedium::getFecModeName(2), "RFC2733"},
        {TlcMedium::getEncryptionPolicyName(2), "REQUIRED"}, {TlcMedium::getEncryptionPolicyName(3), "?"},
        {TlcChannel::getStateName(2), "DialTone"},     {TlcChannel::getStateName(7), "?"},
        {TlcChannel::getStateModeName(7), "DISCONNECTEDMASTERSLAVECONFLICT"},
    };
    for (const Row& r : rows) EXPECT_STREQ(r.got, r.want);
}

TEST(TlcMedium, NameLimitsAndFecScale) {
    Calls f;
    LoggersCapture log({"libbranteltlc.TlcMedium"});
    TestCall* call = f.make();
    TestMedium* audio = Calls::medium(call, TlcMedium::AUDIO);
    ASSERT_NE(audio, nullptr);
    // 384000 configured, 94 % of it for the call.
    EXPECT_EQ(audio->getMaxInput(), 360960);
    // The name starts with the call name, the type and both limits in whole kbps, 360960 bps shown
    // as 360kbps, followed by a 0x suffix.
    EXPECT_EQ(audio->getName().rfind(call->getName() + "-Med_AUDIO_VALID_DISABLED_360kbps_360kbps_0x", 0), 0u)
        << audio->getName();

    RecordingMediumListener l;
    audio->setListener(&l);
    // 64000 bps with overhead leaves 64000 - 16100 = 47900 bps, which the listener also hears as
    // maxIn.
    audio->setMaxInputWithOverhead(64000);
    EXPECT_EQ(audio->getMaxInput(), 47900);
    EXPECT_TRUE(hasEvent(l.events, "maxIn:47900"));
    EXPECT_GT(log.count("Setting max input to max input (64000 bps) without ovh (16100 bps)."), 0);

    // The scale applies through the last request, which the call runs.
    TestMedium* video = Calls::medium(call, TlcMedium::VIDEO);
    video->setDirection(TLC_MEDIUM_DIR_TX);
    // With FEC at (4, 1, -1) the output scale is 80 %, so the max output settles at 360960 * 80 /
    // 100 = 288768 once the call has applied it.
    video->setFec(true, 4, 1, -1);
    EXPECT_DOUBLE_EQ(video->getOutputScalePercent(), 80.0);
    EXPECT_TRUE(waitFor([&] { return video->getMaxOutput() == 360960 * 80 / 100; }));
    // A last argument of 50 halves the output to 180480; turning FEC off restores 360960.
    video->setFec(true, 4, 1, 50);
    EXPECT_TRUE(waitFor([&] { return video->getMaxOutput() == 360960 / 2; }));
    video->setFec(false, 0, 0, 0);
    EXPECT_TRUE(waitFor([&] { return video->getMaxOutput() == 360960; }));
    audio->setListener(nullptr);
}

TEST(TlcMedium, FastUpdatesAreMergedAndFallBackToSignalling) {
    Calls f;
    LoggersCapture log({"libbranteltlc.TlcMedium"}, UniLogger::INFO);
    TestCall* call = f.make();
    TestMedium* video = Calls::medium(call, TlcMedium::VIDEO);
    const auto t0 = std::chrono::steady_clock::now();
    // The second request, made 100 ms after the first, is held back: its impl call comes at least
    // 240 ms after the start.
    video->requestFastUpdate();
    ASSERT_TRUE(video->actions.waitFor(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    video->requestFastUpdate();
    ASSERT_TRUE(video->actions.waitFor(2));
    EXPECT_GE(msSince(t0), 240);
    EXPECT_EQ(log.count("Requesting fast update (1 pending) using impl."), 1);
    EXPECT_EQ(log.count("Requesting fast update (2 pending) using impl."), 1);
    EXPECT_TRUE(waitFor([&] { return video->getFastUpdatesSent() == 2; }));

    // A failing signalling request is retried after a second.
    video->fastUpdateWorks = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    video->requestFastUpdate();
    ASSERT_TRUE(video->actions.waitFor(3));
    video->fastUpdateWorks = true;
    // The failed third attempt is retried; the 3 s wait covers the one-second retry delay.
    ASSERT_TRUE(video->actions.waitFor(4, std::chrono::milliseconds(3000)));
    EXPECT_EQ(log.count("Failed to request fast update using impl."), 1);
}

TEST(TlcMedium, RtcpFeedbackTravelsBetweenTwoCalls) {
    Calls f;
    LoggersCapture log({"libbranteltlc.TlcMedium"}, UniLogger::INFO);
    TestCall* ca = f.make();
    TestCall* cb = f.make();
    struct Row {
        int type;
        uint32_t feedback;
        const char* how;
    };
    const Row rows[] = {
        {TlcMedium::VIDEO, TlcMedium::FB_FIR | TlcMedium::FB_PLI, "using RTCP-FIR."},
        {TlcMedium::VIDEO_H239, TlcMedium::FB_PLI, "using RTCP-PLI."},
        {TlcMedium::AUDIO, TlcMedium::FB_PLI, "using impl."},
    };
    // Video with FIR and PLI uses FIR, H.239 video with PLI uses PLI, and audio falls back to the
    // signalling impl even with PLI set.
    for (const Row& r : rows) {
        SCOPED_TRACE(TlcMedium::getTypeName(r.type));
        TestMedium* a = Calls::medium(ca, r.type);
        TestMedium* b = Calls::medium(cb, r.type);
        RecordingMediumListener la, lb;
        a->setListener(&la);
        b->setListener(&lb);
        EXPECT_TRUE(connectMedia(a, b));
        exchangeRtp(a, la, b, lb);
        a->setRtcpFeedback(r.feedback);
        a->requestFastUpdate();
        EXPECT_TRUE(waitFor([&] { return log.count(std::string(TlcMedium::getTypeName(r.type)) + "_VALID") > 0; }));
        EXPECT_TRUE(waitFor([&] { return a->getFastUpdatesSent() == 1; }));
        // Over RTCP the far medium counts and reports the request and the local impl is never
        // called; by signalling the impl is called once.
        if (std::string(r.how) == "using impl.") {
            EXPECT_EQ(countOf(a->actions, "fastUpdate"), 1);
        } else {
            EXPECT_TRUE(hasEvent(lb.events, "fastUpdateRequest"));
            EXPECT_EQ(b->getFastUpdateRequestsReceived(), 1);
            EXPECT_EQ(countOf(a->actions, "fastUpdate"), 0);
        }
        EXPECT_GT(log.count(r.how), 0);
        a->setListener(nullptr);
        b->setListener(nullptr);
    }

    // TMMBR: the other side's output limit follows the request.
    TestMedium* a = Calls::medium(ca, TlcMedium::VIDEO);
    TestMedium* b = Calls::medium(cb, TlcMedium::VIDEO);
    RecordingMediumListener lb;
    b->setListener(&lb);
    a->setRtcpFeedback(TlcMedium::FB_TMMBR);
    a->requestChangeBitrate(300000);
    EXPECT_TRUE(waitFor([&] { return b->getLastRequestedBitrate() > 0; }));
    // Before the first statistics the sender's packet rate counts as 0.
    EXPECT_EQ(b->getLastRequestedBitrate(), 300000);
    EXPECT_TRUE(hasEvent(lb.events, "maxOut:300000"));
    // The asking side records its request once the packet went out.
    EXPECT_TRUE(waitFor([&] { return a->getLastRxRequest() == 300000; }));
    // With TMMBR the signalling bitrate hook is not used at all.
    EXPECT_EQ(countOf(a->actions, "bitrate:300000"), 0);
    EXPECT_GT(log.count("Requested change bitrate to 300000 bps using RTCP-TMMBR."), 0);
    b->setListener(nullptr);

    // Without TMMBR the request goes by signalling; a failure is retried.
    a->setRtcpFeedback(0);
    // -1 makes the signalling bitrate request fail, so a retry follows; 0 lets the retry succeed,
    // giving two bitrate actions.
    a->bitrateAnswer = -1;
    a->requestChangeBitrate(200000);
    ASSERT_TRUE(hasEvent(a->actions, "bitrate:200000"));
    a->bitrateAnswer = 0;
    EXPECT_TRUE(waitFor([&] { return countOf(a->actions, "bitrate:200000") == 2; }, 3000));
    EXPECT_TRUE(waitFor([&] { return a->getLastRxSignalledRequest() == 200000; }));
}

TEST(TlcMedium, CryptoSuiteReportsAndDirectionReset) {
    Calls f;
    TestCall* call = f.make();
    TestMedium* m = Calls::medium(call, TlcMedium::VIDEO);
    RecordingMediumListener l;
    m->setListener(&l);
    struct Row {
        int rx, tx;
        std::vector<std::string> want;
    };
    // The last field is 3 when receive and transmit share a suite, else 1 for receive and 2 for
    // transmit; a repeat of the current suites reports nothing, and only a changed side is
    // reported.
    const Row rows[] = {
        {4, 4, {"crypto:4:2:3"}},
        {4, 4, {}},
        {8, 16, {"crypto:8:2:1", "crypto:16:2:2"}},
        {8, 4, {"crypto:4:2:2"}},
    };
    for (const Row& r : rows) {
        const size_t before = l.events.all().size();
        m->postCryptoSuiteChanged(r.rx, r.tx, 2);
        // drain ensures the posted change has reached the listener before the new events are
        // sliced off.
        drain(call);
        const auto all = l.events.all();
        std::vector<std::string> got(all.begin() + static_cast<long>(before), all.end());
        EXPECT_EQ(got, r.want);
    }

    // The session's FEC news reach the listener through the call thread.
    m->onRemoteFecModeChanged(1);
    m->onRemoteFecModeChanged(1);
    m->onRequestFecStart(2, 4, 4, 1);
    m->onRequestFecStop();
    drain(call);
    // The repeated mode 1 gives a single event; the start request reports its mode 2 before
    // fecStart, and the mode stays RFC2733 after the stop.
    const std::vector<std::string> fec = {"fecMode:1", "fecMode:2", "fecStart:2:4:4:1", "fecStop"};
    const auto all = l.events.all();
    EXPECT_EQ(std::vector<std::string>(all.end() - 4, all.end()), fec);
    EXPECT_EQ(m->getFecMode(), TlcMedium::FEC_RFC2733);

    // Leaving RX forgets the receive requests, not the transmit ones.
    m->setDirection(TLC_MEDIUM_DIR_RXTX);
    m->requestChangeBitrate(100000);
    ASSERT_TRUE(waitFor([&] { return m->getLastRxRequest() == 100000; }));
    // Sets the transmit-side request directly, to show which values the direction changes keep.
    m->setLastRequestedBitrate(200000);
    m->setDirection(TLC_MEDIUM_DIR_TX);
    EXPECT_EQ(m->getLastRxRequest(), -1);
    EXPECT_EQ(m->getLastRxSignalledRequest(), -1);
    EXPECT_EQ(m->getLastRequestedBitrate(), 200000);
    // Disabling clears the transmit request as well.
    m->setDirection(TLC_MEDIUM_DIR_DISABLED);
    EXPECT_EQ(m->getLastRequestedBitrate(), -1);
    m->setListener(nullptr);
}

TEST(TlcMedium, CapabilitiesByPayloadType) {
    Calls f;
    TestCall* call = f.make();
    TestMedium* m = Calls::medium(call, TlcMedium::VIDEO);
    UniRef<CapSet> set(new CapSet());
    UniRef<Capability> c(new Capability());
    c->setPayloadType(96);
    set->add(c.get());
    m->setInputCapSet(set.get());
    EXPECT_TRUE(m->findCapabilityByPayloadType(96));
    EXPECT_FALSE(m->findCapabilityByPayloadType(97));
    // 128 is above the 0 to 127 range of RTP payload types.
    EXPECT_FALSE(m->findCapabilityByPayloadType(128));
    EXPECT_FALSE(m->isInputCapSetEmpty());
    // REQUIRED leaves out the unencrypted mode, DISABLED keeps only it.
    m->setEncryptionPolicy(TlcMedium::POLICY_REQUIRED);
    EXPECT_EQ(m->getAllowedSecurityModes(), 6);
    m->setEncryptionPolicy(TlcMedium::POLICY_DISABLED);
    EXPECT_EQ(m->getAllowedSecurityModes(), 1);
}

TEST(TlcMedium, EmptyPacketsAfterAnAddressChange) {
    Calls f;
    LoggersCapture log({"libbranteltlc.TlcMedium"}, UniLogger::INFO);
    TestCall* call = f.make();
    TestMedium* m = Calls::medium(call, TlcMedium::AUDIO);
    // The first address set sends empty RTP and RTCP packets; the same addresses again send
    // nothing.
    m->setRtpAddresses(RtpSession::CTX_SIGNALING, INADDR_LOOPBACK, 9, INADDR_LOOPBACK, 0, 11, true);
    EXPECT_EQ(log.count("Empty RTP and RTCP packets sent."), 1);
    m->setRtpAddresses(RtpSession::CTX_SIGNALING, INADDR_LOOPBACK, 9, INADDR_LOOPBACK, 0, 11, true);
    EXPECT_EQ(log.count("packets sent."), 1);
    // Changing only the 9 to 13 sends empty RTP packets alone.
    m->setRtpAddresses(RtpSession::CTX_SIGNALING, INADDR_LOOPBACK, 13, INADDR_LOOPBACK, 0, 11, true);
    EXPECT_EQ(log.count("Empty RTP packets sent."), 1);
}

TEST(TlcChannel, PayloadTypesStatesAndRequests) {
    Calls f;
    TestCall* call = f.make();
    TestMedium* video = Calls::medium(call, TlcMedium::VIDEO);
    UniRef<TestOutChannel> out(new TestOutChannel(video, nullptr));
    // Only -1 and 96 to 127 are accepted; the last accepted value, -1, remains.
    const std::pair<int, bool> pts[] = {{95, false}, {128, false}, {96, true}, {127, true}, {-1, true}, {0, false}};
    for (auto [pt, ok] : pts) EXPECT_EQ(out->setDynamicPayloadType(pt), ok) << pt;
    EXPECT_EQ(out->getDynamicPayloadType(), -1);
    EXPECT_NE(out->getName().find("-ChnOUT_0x"), std::string::npos);
    // With payload type -1 the name ends in [?].
    EXPECT_EQ(out->getName().substr(out->getName().size() - 3), "[?]");

    // Requests count only while CONNECTED.
    EXPECT_EQ(out->onRemoteFastUpdateRequest(), -1);
    EXPECT_EQ(out->onRemoteBitrateRequest(100000), -1);
    EXPECT_EQ(video->getFastUpdateRequestsReceived(), 0);
    // Entering CONNECTED counts one connected channel and lets requests through to the medium;
    // repeating the same state does not count again.
    out->handleStateChanged(TlcChannel::CONNECTED, TlcChannel::CONNECTEDACTIVE);
    EXPECT_EQ(video->channelsConnected.load(), 1);
    EXPECT_EQ(out->onRemoteFastUpdateRequest(), 0);
    EXPECT_EQ(out->onRemoteBitrateRequest(100000), 0);
    EXPECT_EQ(video->getFastUpdateRequestsReceived(), 1);
    EXPECT_EQ(video->getLastRequestedBitrate(), 100000);
    out->handleStateChanged(TlcChannel::CONNECTED, TlcChannel::CONNECTEDACTIVE);
    EXPECT_EQ(video->channelsConnected.load(), 1);

    // Straight from OFFERING to STATEIDLE: one closed-without-connecting.
    UniRef<TestInChannel> in(new TestInChannel(video, nullptr));
    in->handleStateChanged(TlcChannel::OFFERING, TlcChannel::OFFERINGREMOTE);
    in->handleStateChanged(TlcChannel::STATEIDLE, TlcChannel::DISCONNECTEDREMOTE);
    EXPECT_EQ(video->channelsClosedWithoutConnecting.load(), 1);
    UniRef<TestInChannel> in2(new TestInChannel(video, nullptr));
    in2->handleStateChanged(TlcChannel::OFFERING, TlcChannel::OFFERINGREMOTE);
    // Passing through DISCONNECTED before STATEIDLE still counts as closed without connecting, and
    // not as disconnected.
    in2->handleStateChanged(TlcChannel::DISCONNECTED, TlcChannel::DISCONNECTEDMASTERSLAVECONFLICT);
    in2->handleStateChanged(TlcChannel::STATEIDLE, TlcChannel::DISCONNECTEDREMOTE);
    EXPECT_EQ(video->channelsClosedWithoutConnecting.load(), 2);
    EXPECT_EQ(video->channelsDisconnected.load(), 0);
    // An idle channel can move on to DIALTONE.
    in2->handleStateChanged(TlcChannel::DIALTONE, 0);
    EXPECT_EQ(in2->getState(), TlcChannel::DIALTONE);
}

TEST(TlcChannel, CreatedByTheCallAndPresentationActivity) {
    Calls f;
    TestCall* call = f.make();
    TestMedium* h239 = Calls::medium(call, TlcMedium::VIDEO_H239);
    RecordingMediumListener l;
    h239->setListener(&l);
    UniRef<CapSet> set(new CapSet());
    UniRef<Capability> cap(new Capability());
    cap->setPayloadType(97);
    set->add(cap.get());
    h239->setOutputCapSet(set.get());

    h239->postCreateChannelIn(nullptr);
    h239->postCreateChannelOut(nullptr);  // the first output capability is used
    ASSERT_TRUE(hasEvent(l.events, "inChannel"));
    ASSERT_TRUE(hasEvent(l.events, "outChannel"));
    UniRef<TlcOutChannel> out = h239->getOutChannel();
    ASSERT_TRUE(out);
    // The listener is set, so the channel was opened on the call thread.
    ASSERT_TRUE(waitFor([&] { return out->getState() == TlcChannel::CONNECTED; }));
    // A connected out channel alone leaves the direction DISABLED; presentation activity is what
    // moves it.
    EXPECT_EQ(TlcMedium::getDirectionName(h239->getDirection()), std::string("DISABLED"));

    // Presentation activity moves the direction.
    out->handleStateChanged(TlcChannel::CONNECTED, TlcChannel::CONNECTEDINACTIVE);
    out->handleStateChanged(TlcChannel::CONNECTED, TlcChannel::CONNECTEDACTIVE);
    EXPECT_EQ(h239->getDirection(), TLC_MEDIUM_DIR_TX);
    UniRef<TlcInChannel> in = h239->getInChannel();
    in->handleStateChanged(TlcChannel::CONNECTED, TlcChannel::CONNECTEDACTIVE);
    // The in channel ends active after the toggle, so with the out channel active the direction is
    // RX&TX.
    in->handleStateChanged(TlcChannel::CONNECTED, TlcChannel::CONNECTEDINACTIVE);
    in->handleStateChanged(TlcChannel::CONNECTED, TlcChannel::CONNECTEDACTIVE);
    EXPECT_EQ(h239->getDirection(), TLC_MEDIUM_DIR_RXTX);

    // A second creation does nothing; the mask refuses an out channel.
    h239->elements = 1;
    h239->postCreateChannelIn(nullptr);
    h239->postCreateChannelOut(nullptr);
    // Closing both channel sets empties the medium; each creation was heard only once.
    call->closeAllOutputChannels();
    call->closeAllInputChannels();
    EXPECT_TRUE(waitFor([&] { return !h239->getOutChannel() && !h239->getInChannel(); }));
    EXPECT_EQ(countOf(l.events, "inChannel"), 1);
    EXPECT_EQ(countOf(l.events, "outChannel"), 1);
    h239->setListener(nullptr);
}

TEST(TlcMedium, IdleClosesTheSessionAndDropsTheCall) {
    Calls f;
    TestCall* call = f.make();
    UniRef<TlcMedium> m = call->getMedium(TlcMedium::AUDIO);
    RecordingMediumListener l;
    m->setListener(&l);
    m->postCreateChannelIn(nullptr);
    ASSERT_TRUE(hasEvent(l.events, "inChannel"));
    UniRef<TlcInChannel> in = m->getInChannel();
    // Dropping the call moves the medium to IDLE, heard as state:1.
    call->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
    ASSERT_TRUE(hasEvent(l.events, "state:1"));
    EXPECT_EQ(m->getState(), TlcMedium::IDLE);
    // The listener hears IDLE first; the call and the session go right after.
    EXPECT_TRUE(waitFor([&] { return !m->getCall() && m->getSession()->isClosing() && !m->getInChannel(); }));
    // The in channel's first recorded action is its close.
    EXPECT_EQ(static_cast<TestInChannel*>(in.get())->actions.all().front(), "close");
    // An IDLE medium ignores what still arrives.
    m->requestFastUpdate();
    // Neither a local request nor an RTCP fast-update request reaches the listener.
    m->handle_onRequestFastUpdateRTCP();
    EXPECT_EQ(countOf(l.events, "fastUpdateRequest"), 0);
    m->setListener(nullptr);
}
