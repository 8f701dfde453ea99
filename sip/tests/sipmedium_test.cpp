// The SIP medium: its sections of local descriptions (presentation modes,
// media without capabilities, later offers), its negotiable elements, and
// its INFO requests sent through a real dialog over loopback UDP to a
// hand-written peer.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "sdp/SDPDescSession.h"
#include "sdp/tests/support/SdpCalls.h"
#include "sip/TlcCallSIP.h"
#include "sip/TlcMediumSIP.h"
#include "sip/tests/support/SipStack.h"
#include "sip/tests/support/SipText.h"
#include "telephony/capabilities/CapabilityVideoH263.h"

using namespace sip_test;
using sdptest::SdpCall;
using sdptest::SdpCalls;

namespace {

constexpr uint32_t kTokenControl = 2;
constexpr uint32_t kRfc4796 = 1;

// The medium with the call's SIP side set by the test: the dialog, the
// emulation mode.
class MediumUnderTest : public TlcMediumSIP {
public:
    using TlcMediumSIP::TlcMediumSIP;
    void setDialog(SIPDialog* d) {
        std::lock_guard<std::mutex> g(m_lock);
        m_dialog = UniRef<SIPDialog>::retain(d);
    }
    std::atomic<uint32_t> mode{kTokenControl};

protected:
    UniRef<SIPDialog> getCallDialog() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_dialog;
    }
    int isCallMethodAllowed(int bit) override {
        UniRef<SIPDialog> d = getCallDialog();
        return d ? d->isMethodAllowed(bit) : -1;
    }
    uint32_t getCallH239EmulationMode() override { return mode.load(); }

private:
    std::mutex m_lock;
    UniRef<SIPDialog> m_dialog;
};

class MediumCall : public SdpCall {
public:
    using SdpCall::SdpCall;
    UniRef<TlcMedium> createMedium(int type) override {
        return UniRef<TlcMedium>(new MediumUnderTest(this, type));
    }
    MediumUnderTest* sip(int type) const { return static_cast<MediumUnderTest*>(getMedium(type).get()); }
    void setMode(uint32_t mode) {
        for (int t = 0; t < kMediumCount; ++t) sip(t)->mode = mode;
    }
};

class MediumEndpoint : public sdptest::SdpEndpoint {
public:
    TlcCall* createCall(ReferencedObject*, TlcCall*, TlcCall*, int, int, int) override { return new MediumCall(this); }
    using TlcEndpoint::createCall;
};

struct MediumCalls : SdpCalls {
    MediumCalls() : SdpCalls(std::make_unique<MediumEndpoint>()) {}
    MediumCall* call() { return static_cast<MediumCall*>(make()); }
};

// The m= lines of a description without their ports ("video RTP/AVP 96").
std::vector<std::string> sections(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = text.find("\r\nm="); at != std::string::npos; at = text.find("\r\nm=", at)) {
        at += 4;
        const std::string line = text.substr(at, text.find("\r\n", at) - at);
        const size_t port = line.find(' ');
        out.push_back(line.substr(0, port) + line.substr(line.find(' ', port + 1)));
    }
    return out;
}

// The lines of the n-th section (from 1), its m= line first.
std::string section(const std::string& text, int n) {
    size_t at = std::string::npos;
    for (int i = 0; i < n; ++i) {
        at = text.find("\r\nm=", at == std::string::npos ? 0 : at + 1);
        if (at == std::string::npos) return std::string();
    }
    const size_t end = text.find("\r\nm=", at + 1);
    return text.substr(at + 2, end == std::string::npos ? std::string::npos : end - at);
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

void givePresentation(TlcMedium* medium) {
    UniRef<CapSet> set(new CapSet());
    set->add(sdptest::capability(CAPCLASS_H263, 34).get());
    medium->setInputCapSet(set.get());
    medium->setDirection(TLC_MEDIUM_DIR_RXTX);
}

}  // namespace

// --- Sections of local descriptions. ---

TEST(MediumSections, FirstOfferByPresentationModeAndCapabilities) {
    struct Case {
        uint32_t mode;
        bool video;
        bool presentation;
        std::vector<std::string> media;
        bool slides;
    } cases[] = {
        {kTokenControl, true, true, {"audio", "video", "control"}, false},
        {kRfc4796, true, true, {"audio", "video", "video"}, true},
        // Media that cannot receive anything get no section at all.
        {kRfc4796, false, true, {"audio", "video"}, true},
        {kTokenControl, false, false, {"audio"}, false},
    };
    MediumCalls calls;
    for (const Case& c : cases) {
        MediumCall* call = calls.call();
        ASSERT_TRUE(call);
        call->setMode(c.mode);
        sdptest::giveDefaultCapabilities(call->sip(TlcMedium::AUDIO), c.video ? call->sip(TlcMedium::VIDEO) : nullptr);
        if (c.presentation) givePresentation(call->sip(TlcMedium::VIDEO_H239));
        ASSERT_EQ(call->nextLocalFlags(true), 0x15);
        const std::string offer = call->fillText(call->nextLocalFlags(true));
        const std::vector<std::string> m = sections(offer);
        ASSERT_EQ(m.size(), c.media.size()) << offer;
        for (size_t i = 0; i < m.size(); ++i) EXPECT_EQ(m[i].substr(0, m[i].find(' ')), c.media[i]) << offer;
        EXPECT_EQ(count(offer, "a=content:"), c.slides ? 1 : 0) << offer;
        if (c.slides) {
            EXPECT_NE(section(offer, static_cast<int>(m.size())).find("a=content:slides\r\n"), std::string::npos);
        }
        if (c.presentation) {
            const int index = call->sip(TlcMedium::VIDEO_H239)->getMediumIndex();
            EXPECT_EQ(index, static_cast<int>(m.size()));
            EXPECT_NE(section(offer, index).find(" 34\r\n"), std::string::npos) << offer;
        }
        EXPECT_EQ(call->sip(TlcMedium::H224)->getMediumIndex(), -1);
        EXPECT_EQ(count(offer, "m=application"), 0);
    }
}

// A medium that gains capabilities after the first exchange gets a section
// of its own in the next offer; the answer of a peer whose medium has no
// section leaves that medium out.
TEST(MediumSections, LaterOfferAddsASectionAndAnswersKeepTheOfferedOnes) {
    MediumCalls calls;
    MediumCall* a = calls.call();
    MediumCall* b = calls.call();
    ASSERT_TRUE(a && b);
    sdptest::giveDefaultCapabilities(a->sip(TlcMedium::AUDIO), nullptr);
    sdptest::giveDefaultCapabilities(b->sip(TlcMedium::AUDIO), b->sip(TlcMedium::VIDEO));
    givePresentation(b->sip(TlcMedium::VIDEO_H239));
    const auto [offer, answer] = calls.exchange(a, b);
    EXPECT_EQ(sections(offer).size(), 1u) << offer;
    ASSERT_EQ(sections(answer).size(), 1u) << answer;
    EXPECT_EQ(sections(answer)[0].substr(0, 5), "audio");
    EXPECT_EQ(b->sip(TlcMedium::VIDEO)->getMediumIndex(), -1);

    // a now can receive presentation video: the update appends a section.
    a->setMode(kRfc4796);
    givePresentation(a->sip(TlcMedium::VIDEO_H239));
    EXPECT_EQ(a->nextLocalFlags(true), 0x25);
    const std::string update = a->fillText(a->nextLocalFlags(true));
    const std::vector<std::string> m = sections(update);
    ASSERT_EQ(m.size(), 2u) << update;
    EXPECT_EQ(m[0].substr(0, 5), "audio");
    EXPECT_EQ(m[1].substr(0, 5), "video");
    EXPECT_EQ(a->sip(TlcMedium::AUDIO)->getMediumIndex(), 1);
    EXPECT_EQ(a->sip(TlcMedium::VIDEO_H239)->getMediumIndex(), 2);
    EXPECT_NE(section(update, 2).find("a=content:slides\r\n"), std::string::npos) << update;
    EXPECT_EQ(count(update, "a=content:"), 1);
}

// --- Negotiable elements. ---

TEST(MediumElements, ByStateAndLastDescription) {
    MediumCalls calls;
    MediumCall* a = calls.call();
    MediumCall* b = calls.call();
    ASSERT_TRUE(a && b);
    sdptest::giveDefaultCapabilities(a->sip(TlcMedium::AUDIO), a->sip(TlcMedium::VIDEO));
    sdptest::giveDefaultCapabilities(b->sip(TlcMedium::AUDIO), b->sip(TlcMedium::VIDEO));
    // Nothing known of the remote, nothing offered by it.
    EXPECT_EQ(a->sip(TlcMedium::AUDIO)->getNegotiableElements(), 0);

    // b holds a's offer and has not answered yet: its input set and
    // direction are open, and it knows what a can receive.
    UniRef<SDPDescSession> offer = sdptest::sessionLines(100);
    a->run([&] { a->fillLocalSDP(offer.get(), a->nextLocalFlags(true)); });
    UniRef<SDPDescSession> received(new SDPDescSession(offer->toString()));
    b->run([&] { b->processRemoteSDP(received.get(), b->nextRemoteFlags(true)); });
    EXPECT_TRUE(b->lastDescriptionIsRemoteOffer());
    EXPECT_EQ(b->sip(TlcMedium::AUDIO)->getNegotiableElements(), 7);
    // A medium the offer had no capability for: only input set and direction.
    EXPECT_EQ(b->sip(TlcMedium::H224)->getNegotiableElements(), 3);

    // Once b answered, before it is connected: only the output capability.
    UniRef<SDPDescSession> answer = sdptest::sessionLines(200);
    b->run([&] { b->fillLocalSDP(answer.get(), b->nextLocalFlags(false)); });
    EXPECT_EQ(b->sip(TlcMedium::AUDIO)->getNegotiableElements(), 4);

    struct Case {
        int state;
        int elements;
    } cases[] = {
        {TlcCall::CALLSTATE_RINGBACK, 4},
        {TlcCall::CALLSTATE_CONNECTED, 7},
        {TlcCall::CALLSTATE_DISCONNECTED, 4},
    };
    for (const Case& c : cases) {
        b->run([&] { b->TlcCall::handle_stateChanged(c.state, 0, ""); });
        ASSERT_EQ(b->getState(), c.state);
        EXPECT_EQ(b->sip(TlcMedium::AUDIO)->getNegotiableElements(), c.elements) << c.state;
    }
}

// In RFC 4796 mode the presentation medium's next offer sends exactly
// while this side is to hold the token.
TEST(MediumElements, PresentationDirectionFollowsTheProposedToken) {
    struct Case {
        uint32_t mode;
        int type;
        int token;
        uint32_t proposed;
    } cases[] = {
        {kRfc4796, TlcMedium::VIDEO_H239, 1, TLC_MEDIUM_DIR_TX},
        {kRfc4796, TlcMedium::VIDEO_H239, 0, TLC_MEDIUM_DIR_RX},
        {kTokenControl, TlcMedium::VIDEO_H239, 1, TlcNegotiableMediumState::kDirUnset},
        {kRfc4796, TlcMedium::VIDEO, 1, TlcNegotiableMediumState::kDirUnset},
    };
    MediumCalls calls;
    for (const Case& c : cases) {
        MediumCall* call = calls.call();
        ASSERT_TRUE(call);
        call->setMode(c.mode);
        MediumUnderTest* medium = call->sip(c.type);
        medium->setDirection(TLC_MEDIUM_DIR_RXTX);
        call->proposeNegotiableState(TlcNegotiableCallState(-1, -1, c.token));
        call->run([&] { medium->onNegotiationStarted(); });
        EXPECT_EQ(medium->getProposedDirection(), c.proposed) << c.mode << " " << c.type << " " << c.token;
    }
}

// --- INFO requests through a dialog. ---

class MediumInfo : public ::testing::Test {
protected:
    void SetUp() override {
        config = loopbackConfig(freeSipPort());
        config.useTCP = false;
        manager = std::make_unique<TestSIPManager>(nullptr, config);
        manager->setTiming(fastTiming(50));
        manager->ring = false;
        manager->inviteAnswer = 0;
        ASSERT_EQ(manager->openSignalingSockets(), 0);
        call = calls.call();
        ASSERT_TRUE(call);
    }
    void TearDown() override {
        for (int t = 0; t < TlcCall::kMediumCount; ++t)
            if (call) call->sip(t)->setDialog(nullptr);
        for (auto& d : manager->lastDialog.all()) {
            d->setCall(nullptr);
            d->terminate(SIPDialog::SIGNALING_FAILURE, 0);
        }
        manager->stopSignaling();
    }

    // A confirmed outgoing dialog whose 200 carried allowHeader (a whole
    // header line, or nothing); every medium of the call uses it.
    UniRef<SIPDialog> dialogWith(const std::string& allowHeader) {
        manager->uacDialogs = true;
        manager->ackAndBye = false;
        UniRef<SIPRequest> r = manager->newRequest(SIPMethodMask::INVITE, peer.port, "UDP");
        const size_t n = manager->lastDialog.count();
        const size_t invites = peer.starting("INVITE ").size();
        EXPECT_GT(manager->sendRequest(r.get()), 0);
        EXPECT_TRUE(peer.waitStarting("INVITE ", invites + 1));
        const std::string invite = peer.starting("INVITE ").back().text;
        std::string ok = answerText(invite, 200);
        ok.insert(ok.find("Content-Length:"),
                  "Contact: <sip:bob@127.0.0.1:" + std::to_string(peer.port) + ">\r\n" + allowHeader);
        peer.send(ok, config.sipPort);
        if (!manager->lastDialog.waitFor(n + 1)) return nullptr;
        UniRef<SIPDialog> d = manager->lastDialog.all()[n];
        for (int t = 0; t < TlcCall::kMediumCount; ++t) call->sip(t)->setDialog(d.get());
        return d;
    }
    // The INFO requests in order of first arrival: an unanswered one is
    // resent on a loaded machine, and a resend is not a new request.
    std::vector<UdpPeer::Datagram> infos(size_t n) {
        std::vector<UdpPeer::Datagram> distinct;
        auto collect = [&] {
            distinct.clear();
            std::set<std::string> seen;
            for (const auto& d : peer.starting("INFO "))
                if (seen.insert(headerOf(d.text, "CSeq")).second) distinct.push_back(d);
            return distinct.size() >= n;
        };
        EXPECT_TRUE(waitFor(collect, 10000)) << "INFO x" << n;
        return distinct;
    }
    static std::string bodyOf(const std::string& text) { return text.substr(text.find("\r\n\r\n") + 4); }

    MediumCalls calls;
    MediumCall* call = nullptr;
    TlcEpConfig config;
    std::unique_ptr<TestSIPManager> manager;
    UdpPeer peer;
};

TEST_F(MediumInfo, OneFastUpdateAtATimeAndTheBodiesAsWritten) {
    LogCapture log("libbranteltlc.TlcMedium");
    ASSERT_TRUE(dialogWith("Allow: INVITE, ACK, CANCEL, BYE, INFO\r\n"));
    MediumUnderTest* video = call->sip(TlcMedium::VIDEO);
    EXPECT_TRUE(video->sendFastUpdateRequest());
    const auto first = infos(1);
    EXPECT_EQ(headerOf(first[0].text, "Content-Type"), "application/media_control+xml");
    EXPECT_EQ(bodyOf(first[0].text),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?><media_control><vc_primitive><to_encoder>"
              "<picture_fast_update></picture_fast_update></to_encoder></vc_primitive></media_control>");
    ASSERT_TRUE(video->getFastUpdateTransaction());

    // Unanswered: the next one waits; the bitrate request has its own slot.
    EXPECT_FALSE(video->sendFastUpdateRequest());
    EXPECT_TRUE(log.appender().contains(video->getName() +
                                        ": Cannot request fast update using RFC-5168 (previous transaction still in "
                                        "progress)."));
    EXPECT_EQ(call->sip(TlcMedium::VIDEO_H239)->sendBitrateRequest(256000), 256000);
    const auto second = infos(2);
    EXPECT_EQ(bodyOf(second[1].text),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?><media_control><vcpres_primitive><to_encoder>"
              "<change_bitrate>256000</change_bitrate></to_encoder></vcpres_primitive></media_control>");
    EXPECT_EQ(call->sip(TlcMedium::VIDEO_H239)->sendBitrateRequest(128000), -1);
    EXPECT_TRUE(log.appender().contains(": Cannot request change bitrate to 128000 bps using custom-INFO (previous "
                                        "transaction still in progress)."));

    // The answer completes the transaction: the next request goes out.
    peer.send(answerText(first[0].text, 200), config.sipPort);
    ASSERT_TRUE(waitFor([&] {
        return video->getFastUpdateTransaction()->getState() >= SIPTRANSACTION_COMPLETED;
    }));
    EXPECT_TRUE(video->sendFastUpdateRequest());
    const auto third = infos(3);
    EXPECT_EQ(bodyOf(third[2].text), bodyOf(first[0].text));
    // In the dialog: its Call-ID and rising CSeq numbers.
    EXPECT_EQ(headerOf(third[2].text, "Call-ID"), headerOf(first[0].text, "Call-ID"));
    EXPECT_NE(headerOf(third[2].text, "CSeq"), headerOf(first[0].text, "CSeq"));
}

TEST_F(MediumInfo, RemoteAllowDecides) {
    struct Case {
        const char* allow;
        bool sent;
    } cases[] = {
        {"Allow: INVITE, ACK, CANCEL, BYE, OPTIONS\r\n", false},
        {"", true},  // no Allow header: taken as allowing
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        LogCapture log("libbranteltlc.TlcMedium");
        ASSERT_TRUE(dialogWith(c.allow));
        MediumUnderTest* video = call->sip(TlcMedium::VIDEO);
        MediumUnderTest* audio = call->sip(TlcMedium::AUDIO);
        EXPECT_EQ(video->sendFastUpdateRequest(), c.sent) << c.allow;
        EXPECT_EQ(audio->sendBitrateRequest(64000), c.sent ? 64000 : -1) << c.allow;
        if (c.sent) {
            sent += 2;
            const auto got = infos(sent);
            EXPECT_NE(bodyOf(got.back().text).find("<ac_primitive><to_encoder><change_bitrate>64000<"),
                      std::string::npos);
        } else {
            EXPECT_TRUE(log.appender().contains(video->getName() +
                                                ": Cannot request fast update using RFC-5168 (unsupported by remote)."));
            EXPECT_TRUE(log.appender().contains(audio->getName() +
                                                ": Cannot request change bitrate to 64000 bps using custom-INFO "
                                                "(unsupported by remote)."));
        }
    }
    EXPECT_EQ(peer.starting("INFO ").size(), sent);
}

// What never becomes an INFO: fast update for audio and data, bitrate for
// data; without a dialog the requests count as done and nothing is sent.
TEST_F(MediumInfo, RefusedKindsAndNoDialog) {
    EXPECT_FALSE(call->sip(TlcMedium::AUDIO)->sendFastUpdateRequest());
    EXPECT_FALSE(call->sip(TlcMedium::H224)->sendFastUpdateRequest());
    EXPECT_EQ(call->sip(TlcMedium::H224)->sendBitrateRequest(64000), -1);
    EXPECT_TRUE(call->sip(TlcMedium::VIDEO_H239)->sendFastUpdateRequest());
    EXPECT_EQ(call->sip(TlcMedium::VIDEO)->sendBitrateRequest(300000), 300000);
    EXPECT_FALSE(call->sip(TlcMedium::VIDEO)->getBitrateTransaction());
    EXPECT_EQ(TlcMediumSIP::makeBitrateBody(TlcMedium::H224, 1), "");
    EXPECT_TRUE(peer.starting("INFO ").empty());
}

// The medium of a real SIP call reads the dialog and its Allow from the
// call.
TEST_F(MediumInfo, ThroughTheSipCall) {
    UniRef<SIPDialog> d = dialogWith("Allow: INVITE, ACK, BYE, INFO\r\n");
    ASSERT_TRUE(d);
    call->sip(TlcMedium::VIDEO)->setDialog(nullptr);
    UniRef<TlcCallSIP> sipCall(new TlcCallSIP(calls.ep.get(), manager.get()));
    sipCall->setSIPDialog(d.get());
    {
        UniRef<TlcMediumSIP> medium(new TlcMediumSIP(sipCall.get(), TlcMedium::VIDEO_H239));
        EXPECT_EQ(medium->getDirection(), TLC_MEDIUM_DIR_DISABLED);
        EXPECT_EQ(medium->sendBitrateRequest(512000), 512000);
        const auto got = infos(1);
        EXPECT_NE(bodyOf(got[0].text).find("<vcpres_primitive><to_encoder><change_bitrate>512000</"),
                  std::string::npos);
        EXPECT_TRUE(medium->getBitrateTransaction());
        EXPECT_EQ(medium->sendBitrateRequest(256000), -1);
    }
    sipCall->clearSIPDialog();
}
