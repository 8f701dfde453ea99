// What the answers to a call's INVITE (and their absence) do to the call:
// real SDP calls of the call model send their INVITE over loopback UDP to a
// plain peer that answers by hand; a recording listener hears the states.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "sdp/tests/support/SdpCalls.h"
#include "sip/tests/support/SipStack.h"
#include "sip/tests/support/SipText.h"
#include "telephony/call/TlcAlias.h"

using namespace sip_test;

namespace {

// Set by start() once the sockets are open and cleared last in TearDown. OutcomeCall objects are
// made by the endpoint and cannot reach the fixture, so they reach the manager through this
// pointer. While it is null, every command falls through to the plain SDP call.
std::atomic<SIPManager*> g_manager{nullptr};

// An SDP call whose SIP messages and transaction timers run on its thread,
// as the SIP call's do.
class OutcomeCall : public sdptest::SdpCall {
public:
    using SdpCall::SdpCall;
    // This runs on the call's own thread. A new-message command goes to the manager only when its
    // object is a SIPMessage, and a transaction-timer command passes its two ints on unchanged.
    // Every other command, and any command that arrives while no manager is set, goes to the base
    // SDP call.
    void handleProtocolCommand(TlcMethodContext& c) override {
        SIPManager* manager = g_manager.load();
        if (manager && c.id == SIP_onNewSIPMessage && c.objectAs<SIPMessage>()) {
            manager->handleIncomingMessage(c.objectAs<SIPMessage>());
        } else if (manager && c.id == SIP_handleSIPTransactionTimer) {
            manager->handleTransactionTimer(c.objectAs<SIPTransaction>(), c.ints[0], c.ints[1]);
        } else {
            SdpCall::handleProtocolCommand(c);
        }
    }
};

// createCall returns an OutcomeCall for every call, whatever its arguments, so each call this
// endpoint makes routes its SIP work through the manager. The using-declaration keeps the base
// class's other createCall overloads from being hidden by this override.
class OutcomeEndpoint : public sdptest::SdpEndpoint {
public:
    TlcCall* createCall(ReferencedObject*, TlcCall*, TlcCall*, int, int, int) override { return new OutcomeCall(this); }
    using TlcEndpoint::createCall;
};

// Binds each call to its current INVITE transaction, as the SIP call does.
class OutcomeManager : public TestSIPManager {
public:
    using TestSIPManager::TestSIPManager;
    using SIPManager::getCallDialog;
    // Set directly by the tests. findSubscription hands this out for any SUBSCRIBE or REFER, and
    // the manager stores the dialog a subscription gets in subscriptionDialog.
    UniRef<TlcSubscription> subscription;
    UniRef<SIPDialog> subscriptionDialog;

    // Looks the transaction up under the lock. It gives an empty reference for any transaction
    // that was never bound, such as a CANCEL, an OPTIONS or an in-dialog request.
    UniRef<TlcCall> findCallForTransaction(SIPTransaction* t) override {
        std::lock_guard<std::mutex> lock(m_bindLock);
        auto it = m_bound.find(t);
        return it == m_bound.end() ? UniRef<TlcCall>() : it->second;
    }

protected:
    // Only the INVITE that makes the call is its current transaction.
    void bindCallTransaction(TlcCall* call, SIPTransaction* t) override {
        // An INVITE that already carries a To tag is a request inside an existing dialog, so only
        // the first, tagless INVITE becomes the call's transaction. Any other method is skipped as
        // well.
        if (t->getMethod() != SIPMethodMask::INVITE || !t->request()->getToTag().isEmpty()) return;
        std::lock_guard<std::mutex> lock(m_bindLock);
        // The map retains the call. Entries are never erased, so every bound call stays referenced
        // until the manager is destroyed.
        m_bound[t] = UniRef<TlcCall>::retain(call);
    }
    UniRef<TlcSubscription> findSubscription(SIPRequest* r) override {
        const int method = r->getMethod();
        return method == SIPMethodMask::SUBSCRIBE || method == SIPMethodMask::REFER ? subscription : nullptr;
    }
    // Only one subscription dialog is kept, whatever subscription is asked about. SubscribeGrants
    // clears it before each case so that the dialog it checks is the one made by that case's 200.
    UniRef<SIPDialog> getSubscriptionDialog(TlcSubscription*) override { return subscriptionDialog; }
    void setSubscriptionDialog(TlcSubscription*, SIPDialog* d) override {
        subscriptionDialog = UniRef<SIPDialog>::retain(d);
    }

private:
    // m_bindLock guards m_bound. Binding and lookup can run on different threads, for example on
    // the call's thread and in UnansweredInvites' cancel loop.
    std::mutex m_bindLock;
    std::map<SIPTransaction*, UniRef<TlcCall>> m_bound;
};

// Records the call's events in order, and also records a redirect as one event built from its
// lists.
class RedirectListener : public tlctest::RecordingCallListener {
public:
    // The call states and redirects heard so far (media left out).
    std::string heard() {
        // Keeps every event that does not start with "medium:" and joins them with single spaces,
        // for example "dialTone:0 ringback:0 disconnected:6:Not Found idle:0".
        std::string all;
        for (const std::string& e : events.all())
            if (e.rfind("medium:", 0) != 0) all += (all.empty() ? "" : " ") + e;
        return all;
    }
    void onRedirectRequested(const TlcAliasList& requested, const TlcAliasList& targets, const std::string& first,
                             const std::string& params) override {
        std::string offered;
        for (int i = 0; i < targets.getCount(); ++i)
            offered += (i ? "," : "") + std::to_string(targets.get(i).getType()) + "=" + targets.get(i).getValue();
        events.add("redirect:" + std::to_string(requested.getCount()) + "=" + requested.get(0).getValue() + "|" +
                   offered + "|" + first + "|" + params);
    }
};

// The answer text with its status line replaced, extra header lines and an
// SDP body.
std::string answer(const std::string& request, int code, const std::string& reason, const std::string& lines = "",
                   const std::string& sdp = "") {
    // answerText gives a reply to the request with "peer-tag" as the To tag. Its status line, up
    // to the first CRLF, is swapped for the given code and reason.
    std::string text = answerText(request, code, "peer-tag");
    text = "SIP/2.0 " + std::to_string(code) + " " + reason + text.substr(text.find("\r\n"));
    // Everything from Content-Length on is cut off and rebuilt. The extra lines go first,
    // Content-Type is added only when there is a body, and the length always matches the body. For
    // example, a 200 with kAnswerSdp gets "Content-Length: " followed by that SDP's byte count.
    const size_t length = text.find("Content-Length:");
    text = text.substr(0, length) + lines + (sdp.empty() ? "" : "Content-Type: application/sdp\r\n") +
           "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    return text;
}

// A single PCMU audio stream on loopback. It serves as the 183's early media and as the 200's
// answer when the INVITE carried the offer.
const char* const kAnswerSdp =
    "v=0\r\no=- 7 7 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 40990 RTP/AVP 0\r\n"
    "a=rtpmap:0 PCMU/8000\r\n";

class Outcomes : public ::testing::Test {
protected:
    // The defaults leave all three options off. The tests pass 1 as a timeout to make Timer B or
    // Timer F short. The credentials are used only when a challenge is answered. With
    // outboundProxy set, the fixture's peer is the configured proxy, so its 407 counts as coming
    // from a known server.
    void start(int callEstablishmentTimeout = 0, bool outboundProxy = false, int nonInviteTimeout = 0) {
        config = loopbackConfig(freeSipPort());
        config.callEstablishmentTimeout = callEstablishmentTimeout;
        config.nonInviteTimeout = nonInviteTimeout;
        config.authUserName = "alice";
        config.authPassword = "secret";
        if (outboundProxy) {
            config.outboundProxyEnabled = true;
            config.outboundProxyHost = "127.0.0.1";
            config.outboundProxyPort = peer.port;
        }
        // timing is handed over here, so any test that changes it, such as
        // ChallengeFromTheProxyIsAnswered, must do so before calling start().
        manager = std::make_unique<OutcomeManager>(nullptr, config);
        manager->setTiming(timing);
        manager->callDialogs = true;
        manager->ackAndBye = false;
        // If this assertion fails, it returns only from start(). The test body keeps running with
        // a manager whose sockets are not open.
        ASSERT_EQ(manager->openSignalingSockets(), 0);
        // Published after the sockets open and before the endpoint makes any call, so every
        // OutcomeCall finds a ready manager.
        g_manager = manager.get();
        TlcEpConfig epConfig = tlctest::testConfig(64);
        // Reserves a block of 400 RTP ports and confines the endpoint's media to it.
        epConfig.rtpPortMin = vorlix_test::reservePorts(400);
        epConfig.rtpPortMax = epConfig.rtpPortMin + 400;
        // Each new call gets its own listener, appended in creation order. Index n here therefore
        // matches index n of el.calls, which is what listenerOf and untilIdle rely on. The call
        // keeps only a raw pointer, and the fixture owns the listener.
        el.onCall = [this](TlcCall* call) {
            auto listener = std::make_unique<RedirectListener>();
            call->setListener(listener.get());
            std::lock_guard<std::mutex> lock(m_listenersLock);
            m_listeners.push_back(std::move(listener));
        };
        ep.setListener(&el);
        ep.initialize(0, epConfig);
        ep.setCertificate(sdptest::sharedCertificate());
    }
    // Every call is dropped first and then waited on for up to 5 s each, so the calls reach IDLE
    // while the endpoint and signaling still run. g_manager is cleared last so that late commands
    // fall through to the base call.
    void TearDown() override {
        for (TlcCall* c : el.calls.all()) c->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
        for (TlcCall* c : el.calls.all()) waitFor([&] { return c->getState() == TlcCall::CALLSTATE_IDLE; }, 5000);
        ep.uninitialize();
        el.releaseCalls();
        if (manager) manager->stopSignaling();
        g_manager = nullptr;
    }

    // Returns null if no new call appears. The DIALTONE wait is not checked; the "dialTone:0" that
    // each expected string starts with comes from this state.
    OutcomeCall* makeCall() {
        const size_t n = el.calls.all().size();
        ep.makeCall("bob@127.0.0.1");
        if (!el.calls.waitFor(n + 1)) return nullptr;
        auto* call = static_cast<OutcomeCall*>(el.calls.all()[n]);
        waitFor([&] { return call->getState() == TlcCall::CALLSTATE_DIALTONE; });
        return call;
    }
    // at() throws if no call with this index was ever created.
    RedirectListener& listenerOf(size_t n) {
        std::lock_guard<std::mutex> lock(m_listenersLock);
        return *m_listeners.at(n);
    }
    // Sends the call's INVITE to peer; the INVITE as the peer got it.
    std::string invite(OutcomeCall* call, UdpPeer& to, const std::string& user = "bob") {
        // The target points at the given peer's port over UDP. sendInvite runs on the call's
        // thread, like the rest of its SIP work. The INVITE returned is the latest one the peer
        // has recorded.
        const URI target(("sip:" + user + "@127.0.0.1:" + std::to_string(to.port) + ";transport=udp").c_str(), "sip");
        bool ok = false;
        call->run([&] { ok = manager->sendInvite(UniStr("Alice"), UniStr("Bob"), target, call, UniStr()); });
        if (!ok || !to.waitStarting("INVITE", 1)) return std::string();
        return to.starting("INVITE").back().text;
    }
    // The call's INVITE answered 200 (without SDP) by peer: its dialog once
    // the call is connected, or null.
    UniRef<SIPDialog> connect(OutcomeCall* call) {
        // The 200 carries no SDP, and its Contact names the fixture's peer, so the dialog's later
        // requests (OPTIONS, REFER, BYE) reach that peer.
        const std::string inv = invite(call, peer);
        if (inv.empty()) return nullptr;
        peer.send(answer(inv, 200, "OK", "Contact: <sip:bob@127.0.0.1:" + std::to_string(peer.port) +
                                              ";transport=udp>\r\n"),
                  config.sipPort);
        if (!waitFor([&] { return call->getState() == TlcCall::CALLSTATE_CONNECTED; })) return nullptr;
        return manager->getCallDialog(call);
    }
    // The events of call n once it is idle.
    std::string untilIdle(size_t n, int ms = 10000) {
        RedirectListener& l = listenerOf(n);
        waitFor([&] { return l.heard().find("idle:") != std::string::npos; }, ms);
        return l.heard();
    }

    TlcEpConfig config;
    // Members are destroyed in reverse order. The manager goes before the endpoint, and the
    // listeners outlive both the endpoint and its recording listener.
    SIPTiming timing = fastTiming(100);
    UdpPeer peer;
    std::mutex m_listenersLock;
    std::vector<std::unique_ptr<RedirectListener>> m_listeners;
    tlctest::RecordingEndpointListener el;
    OutcomeEndpoint ep;
    std::unique_ptr<OutcomeManager> manager;
};

// Mode and text of every failure class, in and out of RINGBACK.
TEST(OutcomeTable, ModesAndTexts) {
    // The rows show that the state matters for some codes. For 486 and 600, PROCEEDING gives mode
    // 3 with the busy text, while RINGBACK gives mode 5 with the rejected text. A 408 gives mode 6
    // in PROCEEDING and 10 in RINGBACK.
    constexpr int RB = TlcCall::CALLSTATE_RINGBACK;
    constexpr int PR = TlcCall::CALLSTATE_PROCEEDING;
    const char* busy = "Called party is busy";
    const char* rejected = "Called party rejected the call";
    struct Row {
        int code;
        int state;
        int mode;
        const char* text;
    } rows[] = {
        {300, PR, 12, nullptr}, {302, RB, 12, nullptr}, {305, PR, 6, nullptr}, {380, PR, 6, nullptr},
        {399, PR, 7, nullptr},  {400, PR, 7, nullptr},  {401, PR, 0, nullptr}, {407, RB, 0, nullptr},
        {403, PR, 7, nullptr},  {404, PR, 6, nullptr},  {481, RB, 6, nullptr}, {408, PR, 6, nullptr},
        {408, RB, 10, nullptr}, {415, PR, 15, nullptr}, {480, PR, 18, nullptr}, {486, PR, 3, busy},
        {486, RB, 5, rejected}, {487, RB, 10, nullptr}, {488, PR, 15, nullptr}, {499, PR, 7, nullptr},
        {500, PR, 7, nullptr},  {503, PR, 6, nullptr},  {504, RB, 6, nullptr}, {599, PR, 7, nullptr},
        {600, PR, 3, busy},     {600, RB, 5, rejected}, {603, PR, 5, nullptr}, {604, PR, 6, nullptr},
        {606, PR, 15, nullptr}, {699, RB, 7, nullptr},
    };
    for (const Row& r : rows) {
        const SIPManager::CallOutcome o = SIPManager::getCallOutcome(r.code, r.state);
        EXPECT_EQ(o.mode, r.mode) << r.code << " in " << r.state;
        // A null text is compared as an empty string, so a row with nullptr also accepts an
        // outcome whose text is empty.
        EXPECT_STREQ(o.text ? o.text : "", r.text ? r.text : "") << r.code << " in " << r.state;
    }
}

// Final failures with and without a 180 first: the listener hears the
// mode and text, then IDLE; every failure is acknowledged.
TEST_F(Outcomes, FailureAnswersEndTheCall) {
    // Each case uses a new callee and a new call, so n follows the listener index one to one.
    // Where the table gives no text, the listener hears the answer's reason phrase, as in
    // "disconnected:6:Not Found". The 486 and 600 cases instead carry the table's text.
    start();
    struct Case {
        int code;
        const char* reason;
        bool ring;
        const char* expected;
    } cases[] = {
        {486, "Busy Here", false, "disconnected:3:Called party is busy idle:0"},
        {486, "Busy Here", true, "ringback:0 disconnected:5:Called party rejected the call idle:0"},
        {408, "Request Timeout", true, "ringback:0 disconnected:10:Request Timeout idle:0"},
        {408, "Request Timeout", false, "disconnected:6:Request Timeout idle:0"},
        {404, "Not Found", false, "disconnected:6:Not Found idle:0"},
        {415, "Unsupported Media Type", false, "disconnected:15:Unsupported Media Type idle:0"},
        {480, "Temporarily Unavailable", true, "ringback:0 disconnected:18:Temporarily Unavailable idle:0"},
        {487, "Request Terminated", true, "ringback:0 disconnected:10:Request Terminated idle:0"},
        {488, "Not Acceptable Here", false, "disconnected:15:Not Acceptable Here idle:0"},
        {499, "Odd", false, "disconnected:7:Odd idle:0"},
        {500, "Server Internal Error", true, "ringback:0 disconnected:7:Server Internal Error idle:0"},
        {503, "Service Unavailable", false, "disconnected:6:Service Unavailable idle:0"},
        {600, "Busy Everywhere", false, "disconnected:3:Called party is busy idle:0"},
        {600, "Busy Everywhere", true, "ringback:0 disconnected:5:Called party rejected the call idle:0"},
        {603, "Decline", true, "ringback:0 disconnected:5:Decline idle:0"},
        {604, "Does Not Exist Anywhere", false, "disconnected:6:Does Not Exist Anywhere idle:0"},
        {606, "Not Acceptable", false, "disconnected:15:Not Acceptable idle:0"},
        {305, "Use Proxy", false, "disconnected:6:Use Proxy idle:0"},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        UdpPeer callee;
        OutcomeCall* call = makeCall();
        ASSERT_TRUE(call);
        const std::string inv = invite(call, callee);
        ASSERT_FALSE(inv.empty());
        if (c.ring) {
            callee.send(answer(inv, 180, "Ringing"), config.sipPort);
            // Waiting for ringback ensures the final answer arrives in RINGBACK and not in
            // PROCEEDING, which changes the mode for 408, 486 and 600.
            waitFor([&] { return listenerOf(n).heard().find("ringback") != std::string::npos; });
        }
        callee.send(answer(inv, c.code, c.reason), config.sipPort);
        EXPECT_EQ(untilIdle(n), "dialTone:0 " + std::string(c.expected)) << c.code << (c.ring ? " after 180" : "");
        // Every final failure must be acknowledged, whether or not a 180 came first.
        EXPECT_TRUE(callee.waitStarting("ACK", 1)) << c.code;
        ++n;
    }
}

// 302 with two Contacts, one the INVITE's own target: one alias offered
// with "stack=sip", then DISCONNECTED_REPLACED; a replacing call is not
// redirected.
TEST_F(Outcomes, RedirectOffersTheOtherContacts) {
    // The count is taken before makeCall, so index n is the redirected call's listener. In the
    // replacing round, the second call made gets index n+1.
    start();
    for (const bool replacing : {false, true}) {
        UdpPeer callee;
        const size_t n = el.calls.all().size();
        OutcomeCall* call = makeCall();
        ASSERT_TRUE(call);
        UniRef<TlcCall> other;
        if (replacing) {
            other = UniRef<TlcCall>::retain(makeCall());
            call->setReplacedCall(other.get());
        }
        const std::string inv = invite(call, callee);
        ASSERT_FALSE(inv.empty());
        // The first Contact is the INVITE's own target and must not be offered back. Only Carol's
        // contact shows up in the targets list.
        const std::string self = "sip:bob@127.0.0.1:" + std::to_string(callee.port) + ";transport=udp";
        callee.send(answer(inv, 302, "Moved Temporarily",
                           "Contact: <" + self + ">\r\nContact: \"Carol\" <sip:carol@127.0.0.1:5999;transport=udp>\r\n"),
                    config.sipPort);
        const std::string events = untilIdle(n);
        // The trailing space separates the redirect event from the disconnected event that follows
        // it. Mode 12 for a 302 matches the table.
        const std::string redirect = "redirect:1=\"Bob\" sip:bob@127.0.0.1:" + std::to_string(callee.port) +
                                     "|64=\"Carol\" sip:carol@127.0.0.1:5999"
                                     "|sip:carol@127.0.0.1:5999;transport=udp|stack=sip ";
        const std::string expected = "dialTone:0 " + (replacing ? std::string() : redirect) +
                                     "disconnected:12:Moved Temporarily idle:0";
        EXPECT_EQ(events, expected) << (replacing ? "replacing" : "plain");
        // TearDown would drop this call too; dropping it here ends it before the next round
        // starts.
        if (other) other->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
    }
}

// 180, 183 with SDP and 200: early media is the answer only when the
// INVITE carried the offer; the 200 connects (CALL, or CALL_SETUP while
// the late offer's answer waits for the ACK) and confirms the call's
// dialog.
TEST_F(Outcomes, ProgressAndSuccess) {
    // In each round the call either makes the offer in its INVITE or leaves the offer to the
    // callee's SDP.
    start();
    for (const bool offer : {true, false}) {
        UdpPeer callee;
        const size_t n = el.calls.all().size();
        OutcomeCall* call = makeCall();
        ASSERT_TRUE(call);
        // Only with capabilities does the INVITE get an SDP body, and the next check confirms
        // that.
        if (offer) sdptest::giveDefaultCapabilities(call->getAudioMedium().get(), nullptr);
        const std::string inv = invite(call, callee);
        ASSERT_FALSE(inv.empty());
        EXPECT_EQ(inv.find("Content-Type: application/sdp") != std::string::npos, offer);
        callee.send(answer(inv, 180, "Ringing"), config.sipPort);
        callee.send(answer(inv, 183, "Session Progress", "", kAnswerSdp), config.sipPort);
        // The 183's SDP counts as the remote answer when the INVITE made the offer. Otherwise it
        // counts as the remote offer. Either way the two counts add up to exactly 1.
        ASSERT_TRUE(waitFor([&] { return call->getRemoteOffers() + call->getRemoteAnswers() == 1; }));
        EXPECT_EQ(call->getRemoteAnswers(), offer ? 1 : 0);
        callee.send(answer(inv, 200, "OK", "Contact: <sip:bob@127.0.0.1:" + std::to_string(callee.port) +
                                               ";transport=udp>\r\n",
                           offer ? kAnswerSdp : ""),
                    config.sipPort);
        RedirectListener& l = listenerOf(n);
        ASSERT_TRUE(waitFor([&] { return l.heard().find("connected") != std::string::npos; }));
        // The events show connected:2 with an early answer and connected:1 when the late offer's
        // answer still waits for the ACK.
        EXPECT_EQ(l.heard(), std::string("dialTone:0 ringback:0 proceeding:0 connected:") + (offer ? "2" : "1"));
        UniRef<SIPDialog> dialog = manager->getCallDialog(call);
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(waitFor([&] { return dialog->getState() == SIPDialog::CONFIRMED; }));
        // The remote tag is the "peer-tag" that answer() put in each reply.
        EXPECT_EQ(std::string(dialog->getId().getRemoteTag().view()), "peer-tag");
        if (offer) {
            EXPECT_TRUE(callee.waitStarting("ACK", 1));
        } else {
            // The late offer's ACK carries our answer once the call sends it.
            call->run([&] { dialog->sendPendingAcks(); });
            ASSERT_TRUE(callee.waitStarting("ACK", 1));
            EXPECT_TRUE(waitFor([&] { return l.heard().find("connected:2") != std::string::npos; }));
        }
        call->run([&] { dialog->terminate(SIPDialog::BYE_SEND, 0); });
        EXPECT_TRUE(callee.waitStarting("BYE", 1));
        // Only the part from the first "disconnected" on is compared, because the earlier events
        // differ between the two rounds.
        EXPECT_EQ(untilIdle(n).substr(l.heard().find("disconnected")), "disconnected:8 idle:0");
    }
}

// No answer: Timer B ends the call as unreachable; a cancel asked before
// any answer makes it local; after a 180 only the call was unanswered
// (and the INVITE is cancelled).
TEST_F(Outcomes, UnansweredInvites) {
    // Passing 1 makes Timer B short enough for the silent case to fail within untilIdle's 15 s.
    start(1);  // Timer B: 2 x T1
    struct Case {
        const char* name;
        bool ring;
        bool cancel;
        const char* expected;
    } cases[] = {
        {"silent", false, false, "disconnected:6:INVITE request timeout (Timer B) idle:0"},
        {"cancelled", false, true, "disconnected:8 idle:0"},
        {"ringing", true, false, "ringback:0 disconnected:10 idle:0"},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        UdpPeer callee;
        OutcomeCall* call = makeCall();
        ASSERT_TRUE(call);
        const std::string inv = invite(call, callee);
        ASSERT_FALSE(inv.empty());
        if (c.cancel) {
            call->run([&] {
                // Only the first INVITE is bound to the call, so this cancels just that client
                // transaction before any answer arrives.
                for (auto& t : manager->getTransactions(SIPTransaction::ROLE_CLIENT))
                    if (manager->findCallForTransaction(t.get()).get() == call) t->cancel();
            });
        }
        // After a 180 and no final answer, the expected mode is 10 with no text, and the callee
        // must then receive a CANCEL.
        if (c.ring) callee.send(answer(inv, 180, "Ringing"), config.sipPort);
        EXPECT_EQ(untilIdle(n, 15000), "dialTone:0 " + std::string(c.expected)) << c.name;
        if (c.ring) {
            EXPECT_TRUE(callee.waitStarting("CANCEL", 1)) << c.name;
        } else {
            // Without any answer over UDP, the INVITE is sent again before Timer B fires, so at
            // least two copies arrive.
            EXPECT_GE(callee.starting("INVITE").size(), 2u) << c.name << ": retransmitted";
        }
        ++n;
    }
}

// A challenge from a called party that is no configured server gets no
// credentials: the call is unauthorised; a challenge without its header
// too.
TEST_F(Outcomes, ChallengesThatAreNotAnswered) {
    // start() enables no outbound proxy here, so a realm from the callee does not belong to a
    // configured server.
    start();
    struct Case {
        const char* lines;
        const char* log;
    } cases[] = {
        {"WWW-Authenticate: Digest realm=\"phish.test\", nonce=\"1\"\r\n", "does not come from the configured"},
        {"", "Cannot find WWW-Authenticate field for incoming 401 response."},
    };
    // Captures WARN and above from both the transaction and the manager logs. Each case then needs
    // at least one line that contains its text.
    LoggersCapture log({"dudarodezozer.SIPTransaction", "dudarodezozer.SIPManager"}, UniLogger::WARN);
    size_t n = 0;
    for (const Case& c : cases) {
        UdpPeer callee;
        OutcomeCall* call = makeCall();
        ASSERT_TRUE(call);
        const std::string inv = invite(call, callee);
        ASSERT_FALSE(inv.empty());
        callee.send(answer(inv, 401, "Unauthorized", c.lines), config.sipPort);
        // Both cases end with mode 11 and the 401's reason phrase.
        EXPECT_EQ(untilIdle(n), "dialTone:0 disconnected:11:Unauthorized idle:0");
        EXPECT_GE(log.count(c.log), 1) << c.log;
        // Every copy of the INVITE is checked, so a retransmission sent with credentials would
        // also be caught.
        for (const auto& d : callee.starting("INVITE"))
            EXPECT_EQ(d.text.find("Authorization:"), std::string::npos) << "no credentials";
        ++n;
    }
}

// The configured outbound proxy's challenge: ACK first, then the INVITE
// again with CSeq + 1 and credentials, whose 200 connects the same call.
// The challenged transaction ends at once here (no wait for copies of the
// answer, as over TCP) while the credentials are still being made.
TEST_F(Outcomes, ChallengeFromTheProxyIsAnswered) {
    // Set before start(), which hands timing to the manager. The challenged transaction then ends
    // almost at once, while the credentials are still being made.
    timing.waitMs = 1;
    start(0, true);
    OutcomeCall* call = makeCall();
    ASSERT_TRUE(call);
    const std::string inv = invite(call, peer);
    ASSERT_FALSE(inv.empty());
    peer.send(answer(inv, 407, "Proxy Authentication Required",
                     "Proxy-Authenticate: Digest realm=\"example.test\", nonce=\"ab12\", qop=\"auth\"\r\n"),
              config.sipPort);
    ASSERT_TRUE(peer.waitStarting("INVITE", 2));
    const std::string again = peer.starting("INVITE")[1].text;
    const auto got = peer.got.all();
    // Both indexes start past the end. ackAt takes the first ACK seen, and inviteAt takes the
    // position of the exact second INVITE.
    size_t ackAt = got.size(), inviteAt = got.size();
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i].text.rfind("ACK", 0) == 0 && ackAt == got.size()) ackAt = i;
        if (got[i].text == again) inviteAt = i;
    }
    EXPECT_LT(ackAt, inviteAt) << "the ACK of the 407 goes first";
    // The first INVITE has CSeq 1, so the retry carries 2 on the same Call-ID.
    EXPECT_EQ(headerOf(again, "CSeq"), "2 INVITE");
    EXPECT_EQ(headerOf(again, "Call-ID"), headerOf(inv, "Call-ID"));
    EXPECT_NE(headerOf(again, "Proxy-Authorization").find("Digest response="), std::string::npos);
    peer.send(answer(again, 200, "OK", "Contact: <sip:bob@127.0.0.1:" + std::to_string(peer.port) + ";transport=udp>\r\n"),
              config.sipPort);
    RedirectListener& l = listenerOf(0);
    ASSERT_TRUE(waitFor([&] { return l.heard().find("connected") != std::string::npos; })) << l.heard();
    // The 407 produces no ringback or proceeding event; the call moves straight from dial tone to
    // connected.
    EXPECT_EQ(l.heard(), "dialTone:0 connected:1");
    if (UniRef<SIPDialog> dialog = manager->getCallDialog(call))
        call->run([&] { dialog->terminate(SIPDialog::BYE_SEND, 0); });
    untilIdle(0);
}

// An in-dialog OPTIONS answered 481 ends the call as unreachable.
TEST_F(Outcomes, KeepAliveAnswered481EndsTheCall) {
    start();
    OutcomeCall* call = makeCall();
    ASSERT_TRUE(call);
    UniRef<SIPDialog> dialog = connect(call);
    ASSERT_TRUE(dialog);
    call->run([&] {
        // Built and sent on the call's thread. connect's Contact makes the dialog address the
        // fixture's peer.
        UniRef<SIPRequest> options(new SIPRequest(manager.get(), SIPMethodMask::OPTIONS, URI()));
        dialog->sendRequest(options.get());
    });
    ASSERT_TRUE(peer.waitStarting("OPTIONS", 1));
    peer.send(answer(peer.starting("OPTIONS")[0].text, 481, "Call/Transaction Does Not Exist"), config.sipPort);
    // The 481 gives mode 6 with the reason phrase as its text, and it also ends the dialog.
    EXPECT_EQ(untilIdle(0), "dialTone:0 connected:1 disconnected:6:Call/Transaction Does Not Exist idle:0");
    EXPECT_TRUE(dialog->isTerminated());
}

// A REFER that is never answered fails the transfer ("SIP REFER Timeout")
// and ends its subscription.
TEST_F(Outcomes, UnansweredReferFailsTheTransfer) {
    // A non-INVITE timeout of 1 makes Timer F short, so the unanswered REFER fails quickly.
    start(0, false, 1);  // Timer F: 2 x T1
    OutcomeCall* call = makeCall();
    ASSERT_TRUE(call);
    UniRef<SIPDialog> dialog = connect(call);
    ASSERT_TRUE(dialog);
    RedirectListener& l = listenerOf(0);
    // A subscriber for the "refer" event. Once it is placed in the manager, findSubscription
    // returns it for the REFER.
    UniRef<tlctest::TestSubscription> s(new tlctest::TestSubscription(
        nullptr, TlcSubscription::ROLE_SUBSCRIBER, "sip:tester@127.0.0.1", "sip:bob@127.0.0.1", "refer"));
    manager->subscription = UniRef<TlcSubscription>::retain(s.get());
    call->run([&] {
        // Marks the transfer as proceeding before the REFER is sent. The timeout then moves it to
        // status 5.
        call->onRemoteTransferStatusChanged(TlcCall::CALLTRANSFERSTATUS_PROCEEDING, "");
        UniRef<SIPRequest> refer(new SIPRequest(manager.get(), SIPMethodMask::REFER, URI()));
        dialog->sendRequest(refer.get());
    });
    ASSERT_TRUE(peer.waitStarting("REFER", 1));
    EXPECT_TRUE(waitFor([&] { return l.heard().find("remoteTransfer:5") != std::string::npos; })) << l.heard();
    EXPECT_TRUE(waitFor([&] { return s->getState() == TlcSubscription::STATE_TERMINATED; }));
    // The REFER's timeout ends the subscription with the no-resource reason.
    EXPECT_EQ(s->getReason(), TlcSubscription::REASON_NORESOURCE);
    call->run([&] { dialog->terminate(SIPDialog::BYE_SEND, 0); });
    untilIdle(0);
}

// A 200 to SUBSCRIBE grants its Expires, or (with a WARN) the requested
// time when it has none; 0 ends the subscription.
TEST_F(Outcomes, SubscribeGrants) {
    start();
    struct Case {
        const char* lines;
        int state;
        unsigned granted;
        bool warned;
    } cases[] = {
        {"Expires: 300\r\n", TlcSubscription::STATE_ACTIVE, 300, false},
        {"", TlcSubscription::STATE_ACTIVE, 600, true},
        {"Expires: 0\r\n", TlcSubscription::STATE_TERMINATED, 0, false},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so the warning check sees only that case's lines.
        LogCapture log("dudarodezozer.SIPTransaction");
        UdpPeer notifier;
        UniRef<tlctest::TestSubscription> s(new tlctest::TestSubscription(
            nullptr, TlcSubscription::ROLE_SUBSCRIBER, "sip:tester@127.0.0.1", "sip:bob@127.0.0.1", "presence"));
        // Asks for 600 s. This is the value granted when the 200 has no Expires.
        s->subscribe(600);
        manager->subscription = UniRef<TlcSubscription>::retain(s.get());
        // Cleared so that the dialog asserted below is the one created by this case's 200.
        manager->subscriptionDialog = nullptr;
        UniRef<SIPRequest> r = manager->newRequest(SIPMethodMask::SUBSCRIBE, notifier.port, "UDP");
        // The send must succeed with a positive result before the notifier can be expected to
        // receive anything.
        ASSERT_GT(manager->sendRequest(r.get()), 0);
        ASSERT_TRUE(notifier.waitStarting("SUBSCRIBE", 1));
        notifier.send(answer(notifier.starting("SUBSCRIBE")[0].text, 200, "OK", c.lines), config.sipPort);
        EXPECT_TRUE(waitFor([&] { return s->getState() == c.state; })) << c.lines;
        // The granted time is 300 from the header, 600 requested with a warning when there is no
        // header, or 0 for an Expires of 0, which also ends the subscription.
        EXPECT_EQ(s->getGrantedDuration(), c.granted) << c.lines;
        EXPECT_EQ(log.appender().contains("has no \"Expires\" field (not compliant with RFC-3265). Assuming original "
                                          "requested value (600 sec)."),
                  c.warned);
        ASSERT_TRUE(manager->subscriptionDialog);
        // The subscription dialog is ended so that the next case starts without it.
        manager->subscriptionDialog->terminate(SIPDialog::BYE_SEND, 0);
    }
}

}  // namespace
