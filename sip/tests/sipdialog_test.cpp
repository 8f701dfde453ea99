// Dialogs on real loopback UDP with a hand-written peer and scaled timers
// (T1 = 50 ms): identity and routing of both sides (the RFC 3261 section
// 12 and 16.12 examples), CSeq numbering, the 2xx repeat schedule, the ACK,
// the closing tables and Replaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "sdp/SDPDescSession.h"
#include "sip/tests/support/DialogCall.h"
#include "sip/tests/support/SipStack.h"
#include "sip/tests/support/SipText.h"

using namespace sip_test;

namespace {

// Scaled T1 in milliseconds; every wait below is counted in it. For example, the 2xx repeats stop
// once their total passes 64 * 50 = 3200 ms, and the 3 * kT1 and 8 * kT1 pauses are 150 ms and 400
// ms.
constexpr int kT1 = 50;
// Compared as whole text against the Accept line of a 2xx and of a re-INVITE, so the order of the
// types and the ", " separators must match exactly.
const std::string kAccept =
    "application/sdp, application/media_control+xml, application/presentation_token_control+xml";

// The request line or status line.
std::string firstLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// Every value of a header, in order, one per line of that name.
std::vector<std::string> headersOf(const std::string& text, const std::string& name) {
    std::vector<std::string> out;
    // The key begins with CRLF, so the first line is never matched, and a name that ends another
    // name is not matched either. For example, "Route" does not pick up "Record-Route" lines.
    // Exactly one space must follow the colon.
    const std::string key = "\r\n" + name + ": ";
    // Searching again from at + 1 steps past the CRLF just found. Two Record-Route lines therefore
    // give two entries, while one line holding comma-joined values gives one entry.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const size_t start = at + key.size();
        // If the last line has no CRLF, find returns npos and substr takes the rest of the text.
        out.push_back(text.substr(start, text.find("\r\n", start) - start));
    }
    return out;
}

// answerText with header lines added (each ending in CRLF) and a body.
std::string answerWith(const std::string& request, int code, const std::string& extra,
                       const std::string& body = std::string(), const std::string& toTag = "peer-to") {
    // The peer's To tag defaults to "peer-to"; outgoing dialogs are expected to keep it as their
    // remote tag.
    std::string text = answerText(request, code, toTag);
    // Extra headers and the Content-Type go just before Content-Length, so the blank line that
    // ends the headers stays in place. This needs "Content-Length:" in the text; otherwise insert
    // at npos throws std::out_of_range.
    const size_t at = text.find("Content-Length:");
    text.insert(at, extra + (body.empty() ? "" : "Content-Type: application/sdp\r\n"));
    // Seventeen is the length of "Content-Length: 0", which is replaced by the body's real length.
    // For example, a 120-byte body gives "Content-Length: 120".
    if (!body.empty()) text.replace(text.find("Content-Length: 0"), 17, "Content-Length: " + std::to_string(body.size()));
    return text + body;
}

// One audio stream on port 40000 offering payload type 0 (PCMU/8000). It serves as our INVITE
// offer and as the peer's offer in a late-offer 2xx.
const char* kOffer =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0\r\n"
    "a=rtpmap:0 PCMU/8000\r\n";

// Each test gets a new manager on a free port and its own UDP peer, so dialogs, CSeq counters and
// captured datagrams never carry over between tests.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        config = loopbackConfig(freeSipPort());
        // TCP is turned off so that every message the manager sends goes over UDP, where the peer
        // can read it.
        config.useTCP = false;  // the peer speaks UDP only
        manager = std::make_unique<TestSIPManager>(nullptr, config);
        // With the scaled timing, retransmission and dialog timers run in units of kT1 rather than
        // the standard 500 ms.
        manager->setTiming(fastTiming(kT1));
        manager->ring = false;
        manager->inviteAnswer = 0;
        // A nonzero result means the sockets did not open; the fatal failure in SetUp stops gtest
        // from running the test body.
        ASSERT_EQ(manager->openSignalingSockets(), 0);
    }
    void TearDown() override {
        // Every recorded dialog is ended before signalling stops, so no dialog is left open when
        // the sockets close. The closing-table test shows that a second terminate of a dialog acts
        // only once.
        for (auto& d : manager->lastDialog.all()) d->terminate(SIPDialog::SIGNALING_FAILURE, 0);
        manager->stopSignaling();
    }

    // Builds a peer INVITE to our port. Its branch is derived from the Call-ID, so each call gets
    // its own transaction. Its CSeq is 5, which the identity test reads back as the remote CSeq.
    RequestSpec invite(const std::string& callId, const std::string& extra = std::string()) {
        RequestSpec s;
        s.method = "INVITE";
        s.toPort = config.sipPort;
        s.fromPort = peer.port;
        s.callId = callId;
        s.branch = "z9hG4bK-" + callId;
        s.cseq = 5;
        s.extra = extra;
        return s;
    }
    // Sends an INVITE from the peer and returns the dialog it made.
    UniRef<SIPDialog> incoming(const RequestSpec& s) {
        // Counting first means that the dialog at index n is the one this INVITE creates. A
        // timeout returns null, which callers assert against.
        const size_t n = manager->lastDialog.count();
        peer.send(requestText(s), config.sipPort);
        if (!manager->lastDialog.waitFor(n + 1)) return nullptr;
        return manager->lastDialog.all()[n];
    }
    // A timeout is only an EXPECT failure. The returned list holds every datagram with the prefix,
    // including earlier ones, so callers pick entries by index or with back().
    std::vector<UdpPeer::Datagram> await(const std::string& prefix, size_t n, int ms = 10000) {
        EXPECT_TRUE(peer.waitStarting(prefix, n, ms)) << prefix << " x" << n;
        return peer.starting(prefix);
    }
    // Our INVITE to the peer (with an SDP offer unless lateOffer), and the
    // dialog the peer's answer (code, extra header lines) makes.
    UniRef<SIPDialog> outgoing(int code, const std::string& extra, bool lateOffer = false,
                               const std::string& answerBody = std::string()) {
        manager->uacDialogs = true;
        manager->ackAndBye = false;
        // A bare INVITE to the peer's port; the manager fills in the headers.
        UniRef<SIPRequest> r = manager->newRequest(SIPMethodMask::INVITE, peer.port, "UDP");
        if (!lateOffer) {
            UniRef<SDPDescSession> offer(new SDPDescSession(kOffer));
            r->setSDP(offer.get());
        }
        const size_t n = manager->lastDialog.count();
        // Earlier INVITEs are counted so that the wait needs a new one. back() is then the newest
        // INVITE, which the peer answers.
        const size_t invites = peer.starting("INVITE ").size();
        // A positive return is read as the request having been sent.
        EXPECT_GT(manager->sendRequest(r.get()), 0);
        const auto got = await("INVITE ", invites + 1);
        // The answer copies the INVITE's Via, Call-ID and CSeq through answerText, so the response
        // matches our client transaction and creates the dialog.
        peer.send(answerWith(got.back().text, code, extra, answerBody), config.sipPort);
        if (!manager->lastDialog.waitFor(n + 1)) return nullptr;
        return manager->lastDialog.all()[n];
    }

    TlcEpConfig config;
    std::unique_ptr<TestSIPManager> manager;
    UdpPeer peer;
};

// --- Pieces without the network. ---

TEST(DialogId, EqualityAndSides) {
    // The dialog ID pairs a Call-ID with a remote tag and a local tag, and equality is strict.
    // Swapping the tags gives a different dialog, and the Call-ID is compared with case, so "C1"
    // differs from "c1". Two default IDs compare equal.
    const SIPDialogID a(UniStr("c1"), UniStr("r"), UniStr("l"));
    EXPECT_TRUE(a.equals(SIPDialogID(UniStr("c1"), UniStr("r"), UniStr("l"))));
    EXPECT_FALSE(a.equals(SIPDialogID(UniStr("c1"), UniStr("l"), UniStr("r"))));
    EXPECT_FALSE(a.equals(SIPDialogID(UniStr("c1"), UniStr("r"), UniStr("l2"))));
    EXPECT_FALSE(a.equals(SIPDialogID(UniStr("C1"), UniStr("r"), UniStr("l"))));
    EXPECT_TRUE(SIPDialogID().equals(SIPDialogID()));

    RequestSpec s;
    s.fromTag = "from-t";
    s.toTag = "to-t";
    UniRef<SIPMessage> m(SIPMessage::createFromText(nullptr, requestText(s)));
    // With the second argument 2, the message is read as received: the From tag becomes the remote
    // tag. With 1, the tags swap, as the two checks below show.
    const SIPDialogID asRequest = SIPDialogID::fromMessage(m.get(), 2);
    EXPECT_STREQ(asRequest.getRemoteTag().c_str(), "from-t");
    EXPECT_STREQ(asRequest.getLocalTag().c_str(), "to-t");
    const SIPDialogID asResponse = SIPDialogID::fromMessage(m.get(), 1);
    EXPECT_STREQ(asResponse.getRemoteTag().c_str(), "to-t");
    EXPECT_STREQ(asResponse.getLocalTag().c_str(), "from-t");
}

TEST(DialogNames, StatesCausesAndOptionTags) {
    // Out-of-range states give "?", and causes without a name give "UNKNOWN". For example, 5 and
    // 42 both give "UNKNOWN", while 9 has its own long name.
    EXPECT_STREQ(SIPDialog::stateName(1), "TRYING");
    EXPECT_STREQ(SIPDialog::stateName(5), "TERMINATED");
    EXPECT_STREQ(SIPDialog::stateName(6), "?");
    EXPECT_STREQ(SIPDialog::causeName(2), "BYE_SEND");
    EXPECT_STREQ(SIPDialog::causeName(5), "UNKNOWN");
    EXPECT_STREQ(SIPDialog::causeName(9), "SIPDLGTERMCAUSE_SIGNALING_FAILURE");
    EXPECT_STREQ(SIPDialog::causeName(42), "UNKNOWN");
    struct Case {
        const char* tag;
        int bit;
    } cases[] = {{"100rel", 1}, {"replaces", 2048}, {"timer", 65536}, {"tdialog", 32768},
                 {"Timer", 0},  {"gruu", 0},        {"", 0}};
    for (const Case& c : cases) EXPECT_EQ(SIPDialog::optionTagBit(c.tag), c.bit) << c.tag;
}

// --- Incoming dialogs. ---

TEST_F(Dialogs, IncomingIdentityRouteSetAndFirstRequest) {
    // A 180 followed by accept: the peer should see both answers with the same local To tag.
    manager->onInvite = [this](SIPDialog* d, SIPRequest* invite) {
        manager->answer(d, invite, 180);
        d->accept();
    };
    // The first route points back at the peer itself, so loose-routed requests sent to the first
    // hop still reach the test peer.
    const std::string p1 = "<sip:127.0.0.1:" + std::to_string(peer.port) + ";lr>";
    // The Allow line's three methods give the mask 19 that is checked below. Supported gives
    // replaces 2048 plus timer 65536, which is 67584; gruu adds no bit, as DialogNames shows.
    const std::string extra =
        "Record-Route: " + p1 + "\r\nRecord-Route: <sip:p2.example.test;lr>\r\n"
        "Allow: INVITE, ACK, BYE\r\nSupported: replaces, timer, gruu\r\nAccept: application/sdp, text/plain\r\n";
    RequestSpec s = invite("uas-1", extra);
    // The epid parameter rides on the From line after the tag. The dialog splits them into remote
    // tag "alice-tag" and epid "ep42".
    s.fromTag = "alice-tag;epid=ep42";
    UniRef<SIPDialog> d = incoming(s);
    ASSERT_TRUE(d);
    const auto ok = await("SIP/2.0 200", 1);
    const auto ringing = await("SIP/2.0 180", 1);
    ASSERT_TRUE(waitFor([&] { return d->getState() == SIPDialog::CONFIRMED; }));
    EXPECT_FALSE(d->isOutgoing());

    // Both answers carry the same local tag, the request's Record-Route
    // and the dialog's Allow/Accept (no Supported on the 2xx).
    const std::string tag = headerOf(ok[0].text, "To").substr(headerOf(ok[0].text, "To").find("tag=") + 4);
    EXPECT_EQ(headerOf(ringing[0].text, "To"), headerOf(ok[0].text, "To"));
    EXPECT_STREQ(d->getId().getLocalTag().c_str(), tag.c_str());
    EXPECT_EQ(headersOf(ok[0].text, "Record-Route").size(), 2u);
    EXPECT_EQ(headerOf(ok[0].text, "Allow"), SIPManager::kAllow);
    EXPECT_EQ(headerOf(ok[0].text, "Accept"), kAccept);
    EXPECT_TRUE(headersOf(ok[0].text, "Supported").empty());
    EXPECT_FALSE(headerOf(ok[0].text, "Contact").empty());

    EXPECT_STREQ(d->getCallID().c_str(), "uas-1");
    EXPECT_STREQ(d->getId().getRemoteTag().c_str(), "alice-tag");
    EXPECT_STREQ(d->getRemoteEpid().c_str(), "ep42");
    EXPECT_EQ(d->getRemoteCSeq(), 5);
    // The local CSeq is -1 until the dialog sends its first request; the INFO below makes it 1.
    EXPECT_EQ(d->getLocalCSeq(), -1);
    // As the answering side, the route set keeps the INVITE's Record-Route order. The outgoing
    // test shows the reversed order used by the caller.
    EXPECT_EQ(std::string(d->getRouteSet().toString().c_str()), p1 + ",<sip:p2.example.test;lr>");
    EXPECT_STREQ(d->getRemoteTarget().toString().c_str(), ("sip:peer@127.0.0.1:" + std::to_string(peer.port)).c_str());
    // isMethodAllowed reports 1 for a listed method and 0 for an unlisted one. With no Allow line
    // at all it reports -1, as the next test shows.
    EXPECT_EQ(d->getRemoteAllow(), 19);
    EXPECT_EQ(d->isMethodAllowed(SIPMethodMask::REFER), 0);
    EXPECT_EQ(d->isMethodAllowed(SIPMethodMask::BYE), 1);
    EXPECT_EQ(d->getRemoteSupported(), 2048 | 65536);
    // -1 means that no Require line was received.
    EXPECT_EQ(d->getRemoteRequire(), -1);
    EXPECT_EQ(d->getAcceptTypes(), (std::vector<std::string>{"application/sdp", "text/plain"}));

    // Our first request of the dialog: loose routing (RFC 3261 12.2.1.1),
    // CSeq from 1, the remote's tag and epid on To, ours on From.
    UniRef<SIPRequest> info(new SIPRequest(manager.get(), SIPMethodMask::INFO, URI()));
    EXPECT_EQ(d->sendRequest(info.get()), 1);
    const auto sent = await("INFO ", 1);
    const std::string& t = sent[0].text;
    EXPECT_EQ(firstLine(t), "INFO sip:peer@127.0.0.1:" + std::to_string(peer.port) + " SIP/2.0");
    // Both routes go out on one comma-joined Route line, so headersOf finds exactly one value.
    EXPECT_EQ(headersOf(t, "Route"), (std::vector<std::string>{p1 + ",<sip:p2.example.test;lr>"}));
    EXPECT_EQ(headerOf(t, "CSeq"), "1 INFO");
    EXPECT_EQ(headerOf(t, "Call-ID"), "uas-1");
    EXPECT_NE(headerOf(t, "To").find("tag=alice-tag"), std::string::npos);
    EXPECT_NE(headerOf(t, "To").find("epid=ep42"), std::string::npos);
    EXPECT_NE(headerOf(t, "From").find("tag=" + tag), std::string::npos);
    EXPECT_EQ(d->getLocalCSeq(), 1);
}

TEST_F(Dialogs, NoAllowLeavesMethodsUnknown) {
    manager->onInvite = [](SIPDialog*, SIPRequest*) {};
    UniRef<SIPDialog> d = incoming(invite("uas-noallow"));
    ASSERT_TRUE(d);
    // With no Allow line, the mask stays -1 and every method is unknown (-1) rather than refused,
    // and no Accept types are recorded.
    EXPECT_EQ(d->getRemoteAllow(), -1);
    EXPECT_EQ(d->isMethodAllowed(SIPMethodMask::INVITE), -1);
    EXPECT_TRUE(d->getAcceptTypes().empty());
}

// The 2xx goes again at 0.5, 1.5, 3.5, 7.5, 11.5 ... s (scaled) until the
// total passes 32 s; then the call ends with BYE.
TEST_F(Dialogs, Unacknowledged2xxFollowsItsScheduleThenBye) {
    // Accepts without any ACK from the peer, so the 2xx keeps repeating until the dialog gives up.
    manager->onInvite = [](SIPDialog* d, SIPRequest*) { d->accept(); };
    UniRef<SIPDialog> d = incoming(invite("uas-noack"));
    ASSERT_TRUE(d);
    // The 20 s wait leaves ample room beyond the 64 * 50 = 3200 ms limit.
    const auto bye = await("BYE ", 1, 20000);
    const auto copies = peer.starting("SIP/2.0 200");
    // The first 200 and one copy per firing until the total passed 64 T1.
    const std::vector<int> expected = {1, 3, 7, 15, 23, 31, 39, 47, 55, 63};
    ASSERT_EQ(copies.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) {
        const long at = std::chrono::duration_cast<std::chrono::milliseconds>(copies[i + 1].at - copies[0].at).count();
        // Up to 20 ms early is allowed, and the upper slack grows by 40 ms per copy because timer
        // delays add up. For example, copy 10 is due at 3150 ms and may arrive between 3130 and
        // 3550 ms.
        EXPECT_GE(at, expected[i] * kT1 - 20) << "copy " << i + 1;
        EXPECT_LE(at, expected[i] * kT1 + 40 + static_cast<int>(i) * 40) << "copy " << i + 1;
    }
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(bye[0].at - copies[0].at).count(), 64 * kT1);
    EXPECT_EQ(d->getTermCause(), SIPDialog::BYE_SEND);
    EXPECT_TRUE(waitFor([&] { return d->getState() == SIPDialog::TERMINATED; }));
    EXPECT_GT(d->getResendTotal(), 64 * kT1);
}

TEST_F(Dialogs, AckStopsThe2xxRepeats) {
    manager->onInvite = [](SIPDialog* d, SIPRequest*) { d->accept(); };
    UniRef<SIPDialog> d = incoming(invite("uas-ack"));
    ASSERT_TRUE(d);
    // Two 200s are awaited, so a repeat has already started and the ACK is shown stopping the
    // repeats rather than preventing them.
    const auto ok = await("SIP/2.0 200", 2);
    // The ACK reuses the INVITE's CSeq 5 and Call-ID, with a new branch and our local tag in To,
    // so it matches the dialog.
    RequestSpec ack = invite("uas-ack");
    ack.method = "ACK";
    ack.branch = "z9hG4bK-ack";
    ack.toTag = d->getId().getLocalTag().c_str();
    peer.send(requestText(ack), config.sipPort);
    ASSERT_TRUE(waitFor([&] { return d->isAckDone(); }));
    EXPECT_FALSE(d->isResendTimerRunning());
    const size_t n = peer.starting("SIP/2.0 200").size();
    // 400 ms is long enough to cover the next scheduled copies, at 150 ms and 350 ms, had the
    // repeats not stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(8 * kT1));
    EXPECT_EQ(peer.starting("SIP/2.0 200").size(), n);
    EXPECT_EQ(d->getState(), SIPDialog::CONFIRMED);
}

// What an incoming dialog sends when it ends, by state, cause and code.
TEST_F(Dialogs, IncomingClosingTable) {
    struct Case {
        const char* name;
        // Each ring value sets the starting state: none leaves TRYING, 180 gives EARLY, and an
        // accepted call gives CONFIRMED.
        int ring;  // 0 none, 180, or 200 (accepted)
        int cause;
        int code;
        const char* redirect;
        const char* expected;  // start of what the peer gets
    } cases[] = {
        {"early BYE_SEND answers 603", 180, SIPDialog::BYE_SEND, 0, "", "SIP/2.0 603"},
        {"early BYE_SEND keeps a given code", 180, SIPDialog::BYE_SEND, 486, "", "SIP/2.0 486"},
        {"302 with a valid target", 0, SIPDialog::TERM_RESPONSE_SEND, 302, "carol@127.0.0.1", "SIP/2.0 302"},
        {"302 with an invalid target gives 500", 0, SIPDialog::TERM_RESPONSE_SEND, 302, "", "SIP/2.0 500"},
        {"a 2xx code gives 500", 180, SIPDialog::TERM_RESPONSE_SEND, 200, "", "SIP/2.0 500"},
        {"confirmed BYE_SEND sends BYE", 200, SIPDialog::BYE_SEND, 0, "", "BYE "},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Captures at INFO level for each case, so the "Terminating dialogID" lines of this case
        // alone can be counted.
        LogCapture log("dudarodezozer.SIPDialog");
        log.logger()->setLevel(UniLogger::INFO);
        // The handler captures the current case by reference and is replaced on each iteration,
        // before the case's INVITE is sent.
        manager->onInvite = [&](SIPDialog* d, SIPRequest* req) {
            if (c.ring == 180) manager->answer(d, req, 180);
            if (c.ring == 200) d->accept();
        };
        // Every case has its own Call-ID, so mine() picks out only this dialog's messages from the
        // shared peer log.
        const std::string callId = "uas-close-" + std::to_string(++n);
        UniRef<SIPDialog> d = incoming(invite(callId));
        ASSERT_TRUE(d);
        const int state = c.ring == 180 ? SIPDialog::EARLY : c.ring == 200 ? SIPDialog::CONFIRMED : SIPDialog::TRYING;
        ASSERT_TRUE(waitFor([&] { return d->getState() == state; }));
        // Set in every case. An empty target on a 302 gives 500, as the table expects.
        d->setRedirectTarget(UniStr(c.redirect));
        auto mine = [&] {
            std::vector<UdpPeer::Datagram> out;
            for (auto& g : peer.starting(c.expected))
                if (headerOf(g.text, "Call-ID") == callId) out.push_back(g);
            return out;
        };
        const size_t before = mine().size();
        d->terminate(c.cause, c.code);
        // The second call must send nothing new and log nothing; the single "Terminating" line
        // counted below shows this.
        d->terminate(c.cause, c.code);  // acts once
        ASSERT_TRUE(waitFor([&] { return mine().size() > before; }));
        const auto got = mine();
        if (std::string(c.expected) == "SIP/2.0 302") {
            EXPECT_EQ(headerOf(got.back().text, "Contact"), "<sip:carol@127.0.0.1>");
        }
        if (c.code == 200) {
            EXPECT_TRUE(log.appender().contains("Invalid local dialog termination code 200, replaced with 500."));
        }
        int terminating = 0;
        for (const auto& l : log.appender().lines())
            terminating += l.find("Terminating dialogID [" + callId) != std::string::npos;
        EXPECT_EQ(terminating, 1);
        EXPECT_EQ(d->getState(), SIPDialog::TERMINATED);
        // One message (its transaction may repeat it on UDP).
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * kT1));
        for (const auto& g : mine()) EXPECT_EQ(g.text, got.back().text);
    }
}

TEST_F(Dialogs, ByeReceivedIsAnsweredAndSendsNothingMore) {
    manager->onInvite = [](SIPDialog* d, SIPRequest*) { d->accept(); };
    UniRef<SIPDialog> d = incoming(invite("uas-bye"));
    ASSERT_TRUE(d);
    await("SIP/2.0 200", 1);
    RequestSpec bye = invite("uas-bye");
    bye.method = "BYE";
    bye.branch = "z9hG4bK-bye";
    // CSeq 6 follows the INVITE's 5, as a new in-dialog request must.
    bye.cseq = 6;
    bye.toTag = d->getId().getLocalTag().c_str();
    peer.send(requestText(bye), config.sipPort);
    ASSERT_TRUE(waitFor([&] { return d->getState() == SIPDialog::TERMINATED; }));
    EXPECT_EQ(d->getTermCause(), SIPDialog::BYE_RECEIVED);
    // Two 200s are awaited because the first answered the INVITE; the latest must carry "6 BYE".
    const auto ok = await("SIP/2.0 200", 2);
    EXPECT_EQ(headerOf(ok.back().text, "CSeq"), "6 BYE");
    // A received BYE ends the dialog without us sending a BYE of our own.
    EXPECT_TRUE(peer.starting("BYE ").empty());
}

// Replaces (RFC 3891): an incoming early dialog is not replaced (481), a
// confirmed one not with "early-only" (486) but otherwise is, ending with
// cause 5; a dialog made over TLS or sips is replaced only from TLS.
TEST_F(Dialogs, ReplacesRules) {
    // Mode 0 rings, mode 1 accepts, and mode 2 records accept()'s return. In mode 2, 0 means
    // refused and 1 means accepted, as the checks below show.
    std::atomic<int> mode{0};
    std::atomic<int> result{-1};
    manager->onInvite = [&](SIPDialog* d, SIPRequest* req) {
        if (mode == 0) manager->answer(d, req, 180);
        else if (mode == 1) d->accept();
        else result = d->accept();
    };
    // An early incoming dialog.
    UniRef<SIPDialog> early = incoming(invite("old-early"));
    ASSERT_TRUE(early);
    await("SIP/2.0 180", 1);
    const std::string earlyTag = early->getId().getLocalTag().c_str();
    // result starts at -1, and each step resets it to -1, so every wait sees only the new INVITE's
    // outcome.
    mode = 2;
    // The to-tag is the early dialog's local tag. The early dialog is still not replaced: the
    // answer is 481 and the old dialog stays EARLY.
    UniRef<SIPDialog> a = incoming(
        invite("new-1", "Replaces: old-early;from-tag=peer-tag;to-tag=" + earlyTag + "\r\n"));
    ASSERT_TRUE(waitFor([&] { return result == 0; }));
    await("SIP/2.0 481", 1);
    EXPECT_EQ(early->getState(), SIPDialog::EARLY);

    // A confirmed one.
    mode = 1;
    UniRef<SIPDialog> confirmed = incoming(invite("old-conf"));
    ASSERT_TRUE(confirmed);
    ASSERT_TRUE(waitFor([&] { return confirmed->getState() == SIPDialog::CONFIRMED; }));
    const std::string tag = confirmed->getId().getLocalTag().c_str();
    mode = 2;
    result = -1;
    UniRef<SIPDialog> b =
        incoming(invite("new-2", "Replaces: old-conf;to-tag=" + tag + ";from-tag=peer-tag;early-only\r\n"));
    ASSERT_TRUE(waitFor([&] { return result == 0; }));
    await("SIP/2.0 486", 1);
    EXPECT_EQ(confirmed->getState(), SIPDialog::CONFIRMED);

    // Wrong tags name no dialog: nothing is replaced.
    result = -1;
    // accept() returns 1 here: the INVITE goes on as an ordinary call, and the old dialog is
    // untouched.
    UniRef<SIPDialog> c = incoming(invite("new-3", "Replaces: old-conf;to-tag=other;from-tag=peer-tag\r\n"));
    ASSERT_TRUE(waitFor([&] { return result == 1; }));
    EXPECT_EQ(confirmed->getState(), SIPDialog::CONFIRMED);

    // The exact id: the old dialog ends with cause 5 (a BYE) and the new
    // one is answered 200.
    result = -1;
    const size_t byes = peer.starting("BYE ").size();
    // Parameter order does not matter; this one gives to-tag first and still matches.
    UniRef<SIPDialog> e = incoming(invite("new-4", "Replaces: old-conf;to-tag=" + tag + ";from-tag=peer-tag\r\n"));
    ASSERT_TRUE(waitFor([&] { return result == 1; }));
    EXPECT_EQ(confirmed->getTermCause(), SIPDialog::REPLACED);
    const auto bye = await("BYE ", byes + 1);
    EXPECT_EQ(headerOf(bye.back().text, "Call-ID"), "old-conf");
    ASSERT_TRUE(waitFor([&] { return e->getState() == SIPDialog::CONFIRMED; }));

    // A dialog begun with a sips Request-URI is not replaced over UDP.
    mode = 1;
    RequestSpec secure = invite("old-sips");
    // The sips Request-URI over plain UDP marks the old dialog as secure, so the same Replaces
    // from UDP is refused with 481.
    secure.uri = "sips:tester@127.0.0.1:" + std::to_string(config.sipPort);
    UniRef<SIPDialog> s = incoming(secure);
    ASSERT_TRUE(s);
    ASSERT_TRUE(waitFor([&] { return s->getState() == SIPDialog::CONFIRMED; }));
    mode = 2;
    result = -1;
    const size_t refused = peer.starting("SIP/2.0 481").size();
    const std::string sTag = s->getId().getLocalTag().c_str();
    UniRef<SIPDialog> f = incoming(invite("new-5", "Replaces: old-sips;to-tag=" + sTag + ";from-tag=peer-tag\r\n"));
    ASSERT_TRUE(waitFor([&] { return result == 0; }));
    await("SIP/2.0 481", refused + 1);
    EXPECT_EQ(s->getState(), SIPDialog::CONFIRMED);
}

TEST_F(Dialogs, AcceptRefusesOutgoingAndConfirmed) {
    LogCapture log("dudarodezozer.SIPDialog");
    manager->onInvite = [](SIPDialog* d, SIPRequest*) { d->accept(); };
    UniRef<SIPDialog> d = incoming(invite("uas-twice"));
    ASSERT_TRUE(d);
    ASSERT_TRUE(waitFor([&] { return d->getState() == SIPDialog::CONFIRMED; }));
    // Accepting twice returns 0 and logs; accepting an outgoing dialog is refused the same way.
    EXPECT_EQ(d->accept(), 0);
    EXPECT_TRUE(log.appender().contains("Cannot accept dialog. Dialog already in CONFIRMED state."));
    UniRef<SIPDialog> out = outgoing(200, "Contact: <sip:bob@127.0.0.1:" + std::to_string(peer.port) + ">\r\n");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->accept(), 0);
    EXPECT_TRUE(log.appender().contains("Cannot accept an outgoing dialog request."));
}

// --- Outgoing dialogs. ---

// RFC 3261 12.1.2 and 12.2.1.1: the route set is the Record-Route of the
// 2xx reversed; the ACK and later requests go to the remote target with
// those routes; each new request takes the next CSeq.
TEST_F(Dialogs, OutgoingRouteSetAckReInviteAndBye) {
    const std::string contact = "sip:bob@127.0.0.1:" + std::to_string(peer.port);
    const std::string p1 = "<sip:127.0.0.1:" + std::to_string(peer.port) + ";lr>";
    // The 2xx lists p2 then p1. Reversed, the route set starts at p1, the peer, so the ACK and
    // later requests reach it.
    UniRef<SIPDialog> d = outgoing(200,
                                   "Record-Route: <sip:p2.example.test;lr>\r\nRecord-Route: " + p1 + "\r\n"
                                   "Contact: <" + contact + ">\r\n",
                                   false);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->isOutgoing());
    const auto ack = await("ACK ", 1);
    ASSERT_TRUE(waitFor([&] { return d->getState() == SIPDialog::CONFIRMED && d->isAckDone(); }));
    const auto invites = peer.starting("INVITE ");
    const int cseq = std::stoi(headerOf(invites[0].text, "CSeq"));
    // The ACK goes to the Contact of the 2xx, not to the INVITE's Request-URI.
    EXPECT_EQ(firstLine(ack[0].text), "ACK " + contact + " SIP/2.0");
    EXPECT_EQ(headerOf(ack[0].text, "Route"), p1 + ",<sip:p2.example.test;lr>");
    // The 2xx ACK reuses the INVITE's CSeq number; only the method changes.
    EXPECT_EQ(headerOf(ack[0].text, "CSeq"), std::to_string(cseq) + " ACK");
    EXPECT_NE(headerOf(ack[0].text, "Via"), headerOf(invites[0].text, "Via"));  // a new branch
    EXPECT_STREQ(d->getId().getRemoteTag().c_str(), "peer-to");

    // A re-INVITE: next CSeq, the dialog's Call-ID and both tags.
    UniRef<SIPRequest> reinvite(new SIPRequest(manager.get(), SIPMethodMask::INVITE, URI()));
    // This re-INVITE takes cseq + 1 and the BYE cseq + 2, so the ACK used no number of its own.
    EXPECT_EQ(d->sendRequest(reinvite.get()), 1);
    // Found by its CSeq: under load the first INVITE may have been
    // retransmitted before its 200 arrived.
    std::string r;
    ASSERT_TRUE(waitFor([&] {
        for (const auto& g : peer.starting("INVITE "))
            if (headerOf(g.text, "CSeq") == std::to_string(cseq + 1) + " INVITE") {
                r = g.text;
                return true;
            }
        return false;
    }));
    EXPECT_EQ(headerOf(r, "Call-ID"), headerOf(invites[0].text, "Call-ID"));
    EXPECT_NE(headerOf(r, "To").find("tag=peer-to"), std::string::npos);
    EXPECT_EQ(headerOf(r, "From"), headerOf(invites[0].text, "From"));
    EXPECT_EQ(headerOf(r, "Accept"), kAccept);
    EXPECT_EQ(firstLine(r), "INVITE " + contact + " SIP/2.0");

    // The BYE after it.
    d->terminate(SIPDialog::BYE_SEND, 0);
    const auto bye = await("BYE ", 1);
    EXPECT_EQ(firstLine(bye[0].text), "BYE " + contact + " SIP/2.0");
    EXPECT_EQ(headerOf(bye[0].text, "Route"), p1 + ",<sip:p2.example.test;lr>");
    EXPECT_EQ(headerOf(bye[0].text, "CSeq"), std::to_string(cseq + 2) + " BYE");
    // 150 ms allows UDP retransmits; each must be a copy of the single BYE.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kT1));
    for (const auto& g : peer.starting("BYE ")) EXPECT_EQ(g.text, bye[0].text);  // copies of one BYE
}

// RFC 3261 16.12.1.2: a route set whose first entry is a strict router.
// The request goes to that route; the rest and the remote target follow
// in Route.
TEST_F(Dialogs, StrictRouteFirstEntry) {
    const std::string contact = "sip:bob@127.0.0.1:" + std::to_string(peer.port);
    // Reversed, the route set begins with the peer's address without ;lr, which makes the first
    // hop a strict router.
    UniRef<SIPDialog> d = outgoing(200,
                                   "Record-Route: <sip:p2.example.test;lr>\r\nRecord-Route: <sip:127.0.0.1:" +
                                       std::to_string(peer.port) + ">\r\nContact: <" + contact + ">\r\n");
    ASSERT_TRUE(d);
    await("ACK ", 1);
    UniRef<SIPRequest> info(new SIPRequest(manager.get(), SIPMethodMask::INFO, URI()));
    EXPECT_EQ(d->sendRequest(info.get()), 1);
    EXPECT_FALSE(info->isLooseRouting());
    const auto got = await("INFO ", 1);
    // In strict routing, the Request-URI becomes the strict router, while the remaining route and
    // then the remote target are carried in Route.
    EXPECT_EQ(firstLine(got[0].text), "INFO sip:127.0.0.1:" + std::to_string(peer.port) + " SIP/2.0");
    EXPECT_EQ(headerOf(got[0].text, "Route"), "<sip:p2.example.test;lr>,<" + contact + ">");

    // With the strict router as the only route, there is no Route at all
    // after the target... the target itself is the only Route entry.
    d->setRouteSet(UniStr("<sip:127.0.0.1:" + std::to_string(peer.port) + ">"));
    UniRef<SIPRequest> second(new SIPRequest(manager.get(), SIPMethodMask::INFO, URI()));
    EXPECT_EQ(d->sendRequest(second.get()), 1);
    const auto more = await("INFO ", 2);
    EXPECT_EQ(headerOf(more[1].text, "Route"), "<" + contact + ">");
    // No route set: straight to the target, no Route.
    d->setRouteSet(UniStr());
    UniRef<SIPRequest> third(new SIPRequest(manager.get(), SIPMethodMask::INFO, URI()));
    EXPECT_EQ(d->sendRequest(third.get()), 1);
    const auto last = await("INFO ", 3);
    EXPECT_EQ(firstLine(last[2].text), "INFO " + contact + " SIP/2.0");
    EXPECT_TRUE(headersOf(last[2].text, "Route").empty());
    // The number on the CSeq line equals the dialog's current local CSeq, showing that each
    // request advanced it.
    EXPECT_EQ(headerOf(last[2].text, "CSeq").substr(0, headerOf(last[2].text, "CSeq").find(' ')),
              std::to_string(d->getLocalCSeq()));
}

TEST_F(Dialogs, OutgoingEarlyByeSendCancels) {
    UniRef<DialogCall> call = DialogCall::started();
    // The owner links new dialogs to the started call, so the call hears the dialog's state
    // changes.
    manager->owner = call.get();
    // A 180 with a To tag creates an early dialog without a final answer.
    UniRef<SIPDialog> d = outgoing(180, "Contact: <sip:bob@127.0.0.1:" + std::to_string(peer.port) + ">\r\n");
    ASSERT_TRUE(d);
    ASSERT_TRUE(waitFor([&] { return d->getState() == SIPDialog::EARLY; }));
    // BYE_SEND on an early outgoing dialog cancels the INVITE and sends no BYE.
    d->terminate(SIPDialog::BYE_SEND, 0);
    await("CANCEL ", 1);
    EXPECT_TRUE(peer.starting("BYE ").empty());
    // The call heard DISCONNECTED (local) then IDLE, and was let go.
    ASSERT_TRUE(call->states.waitFor(2));
    EXPECT_EQ(call->states.all()[0], "6:8:");
    EXPECT_EQ(call->states.all()[1], "7:0:");
    EXPECT_FALSE(d->getCall());
    // Cleared so that later dialogs of this manager do not attach to this call.
    manager->owner = nullptr;
}

// The call's disconnect mode for each cause.
TEST_F(Dialogs, TerminationModes) {
    struct Case {
        int cause;
        int dropMode;
        // The report reads state, mode and text, joined by colons. Only the Timer B cause carries
        // text.
        const char* told;
    } cases[] = {
        {SIPDialog::BYE_RECEIVED, -1, "6:4:"},
        {SIPDialog::TERM_RESPONSE_SEND, -1, "6:4:"},
        {SIPDialog::TERM_RESPONSE_RECEIVED, -1, "6:7:"},
        {SIPDialog::REPLACED, -1, "6:12:"},
        {SIPDialog::ICT_TIMER_B, -1, "6:6:INVITE request timeout (Timer B)"},
        {SIPDialog::SIGNALING_FAILURE, -1, "6:16:"},
        {SIPDialog::CALL_DESTROYED, -1, "6:4:"},
        {42, -1, "6:7:"},
    };
    int n = 0;
    for (const Case& c : cases) {
        UniRef<DialogCall> call = DialogCall::started();
        // With no answer, each dialog stays TRYING when it is ended.
        manager->onInvite = [](SIPDialog*, SIPRequest*) {};
        UniRef<SIPDialog> d = incoming(invite("modes-" + std::to_string(++n)));
        ASSERT_TRUE(d);
        // The call is attached by hand because no owner is set for incoming dialogs here.
        d->setCall(call.get());
        d->terminate(c.cause, 0);
        // Each cause gives two reports: the disconnect carrying the mapped mode, then IDLE with
        // mode 0.
        ASSERT_TRUE(call->states.waitFor(2));
        EXPECT_EQ(call->states.all()[0], c.told) << c.cause;
        EXPECT_EQ(call->states.all()[1], "7:0:") << c.cause;
        // The call is marked as having received the drop for every cause.
        EXPECT_TRUE(call->isDropReceived());
    }
}

// A late offer: the 2xx carries the offer, the ACK waits for the call's
// answer and carries it.
TEST_F(Dialogs, LateOfferAckCarriesTheAnswer) {
    sdptest::SdpCalls calls;
    auto* call = calls.make();
    ASSERT_TRUE(call);
    // The call needs audio capabilities before it can build the SDP answer the ACK carries.
    sdptest::giveDefaultCapabilities(call->getAudioMedium().get(), nullptr);
    manager->owner = call;
    // With lateOffer, the INVITE has no SDP and the peer's 200 carries kOffer, so the dialog must
    // hold its ACK.
    UniRef<SIPDialog> d = outgoing(200, "Contact: <sip:bob@127.0.0.1:" + std::to_string(peer.port) + ">\r\n", true, kOffer);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->isLateOffer());
    ASSERT_TRUE(waitFor([&] { return d->getPendingAckCount() == 1; }));
    EXPECT_TRUE(peer.starting("ACK ").empty());
    UniRef<SIPResponse> ok;
    // The offer is the call's to apply; then the held ACK goes out.
    call->run([&] {
        UniRef<SIPRequest> invite = d->getLastInvite();
        UniRef<SDPDescSession> offer(new SDPDescSession(kOffer));
        call->processRemoteSDP(offer.get(), call->nextRemoteFlags(true));
        d->sendPendingAcks();
    });
    const auto ack = await("ACK ", 1);
    EXPECT_EQ(headerOf(ack[0].text, "Content-Type"), "application/sdp");
    EXPECT_NE(ack[0].text.find("m=audio "), std::string::npos);
    EXPECT_TRUE(d->isAckDone());
    EXPECT_EQ(d->getPendingAckCount(), 0);
    // Detached before TearDown terminates the dialog, so that no report reaches a call owned by
    // calls.
    d->setCall(nullptr);
    manager->owner = nullptr;
}

TEST_F(Dialogs, SendAckRefusals) {
    LogCapture log("dudarodezozer.SIPDialog");
    UniRef<SIPDialog> d = outgoing(200, "Contact: <sip:bob@127.0.0.1:" + std::to_string(peer.port) + ">\r\n");
    ASSERT_TRUE(d);
    UniRef<SIPResponse> busy(new SIPResponse(manager.get(), 486));
    // Returns 0 for a non-2xx answer; that ACK is left to the transaction.
    EXPECT_EQ(d->sendACK(busy.get()), 0);
    EXPECT_TRUE(log.appender().contains("SIPDialog::sendACK(): ACK to non-2xx request must be handled by the transaction."));
    // With no last INVITE recorded, even a 200 cannot be acknowledged.
    d->setLastInvite(nullptr);
    UniRef<SIPResponse> ok(new SIPResponse(manager.get(), 200));
    EXPECT_EQ(d->sendACK(ok.get()), 0);
    EXPECT_TRUE(log.appender().contains("SIPDialog::sendACK(): Cannot find request for last outgoing INVITE."));
    UniRef<SIPRequest> options(new SIPRequest(manager.get(), SIPMethodMask::OPTIONS, URI()));
    // Only an INVITE can become the last INVITE; an OPTIONS request returns false.
    EXPECT_FALSE(d->setLastInvite(options.get()));
}

// A secure dialog keeps its remote target sips.
TEST_F(Dialogs, SecureDialogRewritesTheTarget) {
    LogCapture log("dudarodezozer.SIPDialog");
    manager->onInvite = [](SIPDialog*, SIPRequest*) {};
    RequestSpec s = invite("uas-secure");
    // TLS transport with a sips Request-URI makes the incoming dialog secure.
    s.transport = "TLS";
    s.uri = "sips:tester@127.0.0.1:" + std::to_string(config.sipPort);
    UniRef<SIPDialog> d = incoming(s);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->isSecure());
    EXPECT_EQ(d->getContactSecurity(), SIPDialog::CONTACT_SIPS);
    EXPECT_STREQ(d->getRemoteTarget().getScheme().c_str(), "sips");
    EXPECT_TRUE(log.appender().contains("'Secure' flag is on: remote target URI"));
    // Given a sip URI with a transport parameter, the secure dialog stores it as sips and drops
    // the parameter.
    d->setRemoteTarget(URI("sip:x@example.test;transport=UDP", "sip"));
    EXPECT_STREQ(d->getRemoteTarget().toString().c_str(), "sips:x@example.test");
}

}  // namespace
