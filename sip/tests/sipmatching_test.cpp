// Transaction matching (RFC 3261 branches and RFC 2543 peers), the loop
// check and the message builders of the SIP manager.
#include <gtest/gtest.h>

#include <string>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "sip/tests/support/SipStack.h"
#include "sip/tests/support/SipText.h"

using namespace sip_test;

namespace {

// Builds messages from text with requestText and answerText for a manager that never opens
// sockets. Matching and builder rules can therefore be checked without any network traffic.
class Matching : public ::testing::Test {
protected:
    // config is declared before manager, so it is already initialised when the manager is built
    // from it. Swapping the two declarations would hand the constructor a configuration that is
    // not yet constructed.
    Matching() : manager(nullptr, config) {}

    UniRef<SIPRequest> parse(const RequestSpec& s) {
        UniRef<SIPMessage> m(SIPMessage::createFromText(&manager, requestText(s)));
        // EXPECT rather than ASSERT lets the helper still return, and the request text is printed
        // when parsing fails.
        EXPECT_TRUE(m && m->isValid()) << requestText(s);
        // The cast relies on the text holding a request.
        return UniRef<SIPRequest>::retain(static_cast<SIPRequest*>(m.get()));
    }
    UniRef<SIPResponse> parseResponse(const std::string& text) {
        UniRef<SIPMessage> m(SIPMessage::createFromText(&manager, text));
        EXPECT_TRUE(m && m->isValid()) << text;
        // The cast relies on the text holding a response.
        return UniRef<SIPResponse>::retain(static_cast<SIPResponse*>(m.get()));
    }
    UniRef<SIPTransaction> transaction(const RequestSpec& s, int role = SIPTransaction::ROLE_SERVER) {
        UniRef<SIPRequest> r = parse(s);
        // The transaction wraps the freshly parsed request and takes the server role unless told
        // otherwise.
        return UniRef<SIPTransaction>(new SIPTransaction(&manager, r.get(), role));
    }

    TlcEpConfig config = loopbackConfig(5070);
    TestSIPManager manager;
};

// Each row builds a transaction from the base request and matches a changed copy against it. It
// checks whether the copy matches and whether it is marked as a retransmission. With an RFC 3261
// branch, branch, sent-by and method decide; a CANCEL with the INVITE's branch matches without
// being marked. For an RFC 2543 peer, the tags, Call-ID, CSeq, Request-URI and Via are compared,
// but a changed branch alone still matches.
TEST_F(Matching, Requests) {
    RequestSpec invite;
    invite.method = "INVITE";
    // Branch 1 lacks the RFC 3261 prefix, which selects the older comparison.
    RequestSpec old = invite;  // an RFC 2543 peer
    old.branch = "1";
    struct Case {
        const char* what;
        RequestSpec base;
        std::function<void(RequestSpec&)> change;
        bool match;
        bool marked;
    } cases[] = {
        {"copy of the INVITE", invite, [](RequestSpec&) {}, true, true},
        {"CANCEL with the INVITE's branch", invite, [](RequestSpec& s) { s.method = "CANCEL"; }, true, false},
        {"another branch", invite, [](RequestSpec& s) { s.branch = "z9hG4bK-other"; }, false, false},
        {"another sent-by", invite, [](RequestSpec& s) { s.fromPort = 5999; }, false, false},
        {"BYE with the INVITE's branch", invite, [](RequestSpec& s) { s.method = "BYE"; }, false, false},
        {"2543: identical INVITE", old, [](RequestSpec&) {}, true, true},
        {"2543: other From tag", old, [](RequestSpec& s) { s.fromTag = "x"; }, false, false},
        {"2543: other To tag", old, [](RequestSpec& s) { s.toTag = "x"; }, false, false},
        {"2543: other Call-ID", old, [](RequestSpec& s) { s.callId = "x@y"; }, false, false},
        {"2543: other CSeq", old, [](RequestSpec& s) { s.cseq = 2; }, false, false},
        {"2543: other Request-URI", old, [](RequestSpec& s) { s.uri = "sip:other@127.0.0.1"; }, false, false},
        {"2543: other Via", old, [](RequestSpec& s) { s.fromPort = 5999; }, false, false},
        {"2543: other branch only", old, [](RequestSpec& s) { s.branch = "2"; }, true, true},
    };
    for (Case& c : cases) {
        UniRef<SIPTransaction> t = transaction(c.base);
        RequestSpec m = c.base;
        c.change(m);
        UniRef<SIPRequest> r = parse(m);
        EXPECT_EQ(manager.matchTransaction(t.get(), r.get(), true), c.match) << c.what;
        // matchTransaction itself sets retransmitted on a matching duplicate.
        EXPECT_EQ(r->retransmitted != 0, c.marked) << c.what;
    }
}

// With an old-style branch, a copy of the request matches and is marked. A CANCEL with the same
// fields still matches, while an INFO does not.
TEST_F(Matching, OtherMethodsOfOldPeers) {
    RequestSpec options;
    options.branch = "7";
    UniRef<SIPTransaction> t = transaction(options);
    UniRef<SIPRequest> copy = parse(options);
    EXPECT_TRUE(manager.matchTransaction(t.get(), copy.get(), true));
    EXPECT_TRUE(copy->retransmitted);
    RequestSpec cancel = options;
    cancel.method = "CANCEL";
    EXPECT_TRUE(manager.matchTransaction(t.get(), parse(cancel).get(), false));
    RequestSpec info = options;
    // Both the request line and the CSeq method change, so the INFO is consistent and differs only
    // by its method.
    info.cseqMethod = "INFO";
    info.method = "INFO";
    EXPECT_FALSE(manager.matchTransaction(t.get(), parse(info).get(), false));
}

// Runs the same steps for an RFC 3261 branch and an old-style one. A 486 is stored as the last
// response. The first ACK carrying its To tag matches and sets the mark to 1 without being marked
// as retransmitted. A second, identical ACK is marked.
TEST_F(Matching, AckMarksTheInviteTransaction) {
    for (const char* branch : {"z9hG4bK-ack", "2543"}) {
        RequestSpec invite;
        invite.method = "INVITE";
        invite.branch = branch;
        UniRef<SIPTransaction> t = transaction(invite);
        UniRef<SIPRequest> request = t->getRequest();
        UniRef<SIPResponse> busy(manager.createResponseFor(request.get(), 486));
        t->setLastResponse(busy.get());
        RequestSpec ack = invite;
        ack.method = "ACK";
        // The ACK must carry the To tag that createResponseFor added to the 486.
        ack.toTag = std::string(busy->getToTag().view());
        UniRef<SIPRequest> first = parse(ack);
        EXPECT_TRUE(manager.matchTransaction(t.get(), first.get(), true)) << branch;
        EXPECT_EQ(t->getMark(), 1);
        EXPECT_FALSE(first->retransmitted);
        UniRef<SIPRequest> second = parse(ack);
        EXPECT_TRUE(manager.matchTransaction(t.get(), second.get(), true)) << branch;
        EXPECT_TRUE(second->retransmitted);
        // Only with the old-style branch must an ACK with a foreign To tag fail to match.
        if (std::string(branch) == "2543") {
            ack.toTag = "not-ours";
            EXPECT_FALSE(manager.matchTransaction(t.get(), parse(ack).get(), true));
        }
    }
}

// Checks client-side matching of responses. The first 180 matches unmarked; once it is stored as
// the last response, an identical 180 matches as a retransmission. A response to the CANCEL, or
// one with another branch, does not match the INVITE transaction.
TEST_F(Matching, Responses) {
    RequestSpec invite;
    invite.method = "INVITE";
    UniRef<SIPTransaction> t = transaction(invite, SIPTransaction::ROLE_CLIENT);
    const std::string text = requestText(invite);
    UniRef<SIPResponse> ringing = parseResponse(answerText(text, 180));
    EXPECT_TRUE(manager.matchTransaction(t.get(), ringing.get(), true));
    EXPECT_FALSE(ringing->retransmitted);
    t->setLastResponse(ringing.get());
    UniRef<SIPResponse> again = parseResponse(answerText(text, 180));
    EXPECT_TRUE(manager.matchTransaction(t.get(), again.get(), true));
    EXPECT_TRUE(again->retransmitted);
    RequestSpec cancel = invite;
    cancel.method = "CANCEL";
    // The branch is the same, but this response answers the CANCEL, so the method decides.
    EXPECT_FALSE(manager.matchTransaction(t.get(), parseResponse(answerText(requestText(cancel), 200)).get(), true));
    RequestSpec other = invite;
    other.branch = "z9hG4bK-else";
    EXPECT_FALSE(manager.matchTransaction(t.get(), parseResponse(answerText(requestText(other), 200)).get(), true));
    t->changeState(SIPTRANSACTION_TERMINATED);
}

// isLoopedRequest compares a request against the manager's live client transactions. A clone with
// only its branch changed counts as looped, while the original still matches its own transaction.
TEST_F(Matching, LoopCheckSeesClientTransactions) {
    // Through the manager's own list.
    UniRef<SIPRequest> r = manager.newRequest(SIPMethodMask::OPTIONS, 5999, "UDP");
    manager.sendRequest(r.get());  // no socket: the transaction still exists
    // The clone keeps every field of the sent request; only the Via branch is changed below.
    UniRef<SIPRequest> looped(static_cast<SIPRequest*>(r->clone()));
    UniRef<SIPHeaderField> via(looped->getField(SIP_HDR_VIA));
    static_cast<SIPHeaderField_Via*>(via.get())->setBranch(UniStr("z9hG4bK-looped"));
    EXPECT_TRUE(manager.isLoopedRequest(looped.get()));
    EXPECT_FALSE(manager.isLoopedRequest(r.get()));  // it matches: not a loop
    // terminateCallTransactions without a call ends every transaction.
    manager.terminateCallTransactions(nullptr);
    // Once terminated, the transaction no longer counts toward loop detection.
    EXPECT_FALSE(manager.isLoopedRequest(looped.get()));
    // Removes the transactions from the manager's list, leaving none.
    manager.destroyTransactions(true);
    EXPECT_EQ(manager.getTransactionCount(), 0);
}

// The rows show the rules. Only a 100 copies the Timestamp. A provisional response gets a To tag
// only while provisionalToTag is set; a final one always does. Every response copies both Vias in
// order, the Call-ID and the method, adds no Contact, and keeps the request's addresses and ports.
TEST_F(Matching, CreateResponseFor) {
    LogCapture log("dudarodezozer.SIPManager");
    RequestSpec invite;
    invite.method = "INVITE";
    // A second Via and a Timestamp are added so the copying of both can be checked.
    invite.extra = "Via: SIP/2.0/UDP 127.0.0.9:5000;branch=z9hG4bK-second\r\nTimestamp: 54.2\r\n";
    UniRef<SIPRequest> r = parse(invite);
    // Distinct values 1 to 4 show that each address and port lands in the same field of the
    // response, not swapped.
    r->localAddress = 1;
    r->localPort = 2;
    r->remoteAddress = 3;
    r->remotePort = 4;
    struct Case {
        int code;
        bool provisionalToTag;
        bool tag;
        bool timestamp;
    } cases[] = {{100, true, true, true}, {180, true, true, false}, {180, false, false, false},
                 {100, false, false, true}, {200, false, true, false}, {486, true, true, false}};
    for (const Case& c : cases) {
        // The setting stays on the manager, so each row sets it anew.
        manager.setProvisionalToTag(c.provisionalToTag);
        UniRef<SIPResponse> response(manager.createResponseFor(r.get(), c.code));
        EXPECT_EQ(!response->getToTag().isEmpty(), c.tag) << c.code;
        EXPECT_EQ(response->hasField(SIP_HDR_TIMESTAMP), c.timestamp) << c.code;
        EXPECT_EQ(response->countFields(SIP_HDR_VIA), 2) << c.code;
        UniRef<SIPHeaderField> second(response->getField(SIP_HDR_VIA, 1));
        UniRef<SIPHeaderField> first(response->getField(SIP_HDR_VIA));
        // The top Via keeps the branch that requestText puts there by default.
        EXPECT_EQ(std::string(static_cast<SIPHeaderField_Via*>(first.get())->getBranch().view()), "z9hG4bK-peer-1");
        EXPECT_EQ(response->getCallID().view(), r->getCallID().view());
        EXPECT_EQ(response->getMethod(), SIPMethodMask::INVITE);
        EXPECT_FALSE(response->hasField(SIP_HDR_CONTACT));
        EXPECT_EQ(response->localAddress, 1u);
        EXPECT_EQ(response->localPort, 2);
        EXPECT_EQ(response->remoteAddress, 3u);
        EXPECT_EQ(response->remotePort, 4);
    }
    // None of the INVITE provisional responses triggered the warning, whereas a 100 to an OPTIONS
    // does.
    EXPECT_FALSE(log.appender().contains("provisional response for a non-INVITE/REFER"));
    RequestSpec options;
    UniRef<SIPResponse> trying(manager.createResponseFor(parse(options).get(), 100));
    EXPECT_TRUE(log.appender().contains(
        "WARN |createResponseFor() is creating a provisional response for a non-INVITE/REFER request."));
}

// Each row replaces the request's Via and checks where sendStatelessResponse aims the response.
// received replaces the host, and a nonzero rport replaces the port. An empty or zero rport leaves
// the sent-by port, or 5060. With maddr, the address comes from maddr and the port from sent-by,
// ignoring rport. A bare numeric host gives that host at 5060.
TEST_F(Matching, StatelessAddressing) {
    struct Case {
        const char* via;
        uint32_t address;
        int port;
    } cases[] = {
        {"SIP/2.0/UDP host.example;received=192.0.2.7;rport=5090", 0xC0000207, 5090},
        {"SIP/2.0/UDP host.example;received=192.0.2.7", 0xC0000207, 5060},
        {"SIP/2.0/UDP host.example;received=192.0.2.7;rport", 0xC0000207, 5060},
        {"SIP/2.0/UDP host.example:5080;received=192.0.2.7;rport", 0xC0000207, 5080},
        {"SIP/2.0/UDP host.example;received=192.0.2.7;rport=0", 0xC0000207, 5060},
        {"SIP/2.0/UDP 192.0.2.8:5070;maddr=192.0.2.9;rport=5090", 0xC0000209, 5070},
        {"SIP/2.0/UDP 192.0.2.8", 0xC0000208, 5060},
        // A name is not resolved: the request's own origin stays.
        {"SIP/2.0/UDP host.example:5090", 0x7F000005, 5555},
    };
    for (const Case& c : cases) {
        RequestSpec s;
        UniRef<SIPRequest> r = parse(s);
        r->removeField(SIP_HDR_VIA);
        // A known origin is set so the last row, whose host is a name, can expect it back.
        r->remoteAddress = 0x7F000005;
        r->remotePort = 5555;
        r->localAddress = kLoopback;
        r->localPort = 5070;
        UniRef<SIPHeaderField_Via> via(new SIPHeaderField_Via());
        ASSERT_TRUE(via->setValueAndParams(c.via)) << c.via;
        // Inserted at index 0, so it is the top Via.
        r->insertField(0, via.get());
        UniRef<SIPResponse> response(manager.createResponseFor(r.get(), 200));
        // No socket is open: nothing is sent, the destination is computed.
        EXPECT_FALSE(manager.sendStatelessResponse(r.get(), response.get()));
        EXPECT_EQ(response->remoteAddress, c.address) << c.via;
        EXPECT_EQ(response->remotePort, c.port) << c.via;
        // Content-Length and User-Agent are added even though nothing is sent.
        EXPECT_TRUE(response->hasField(SIP_HDR_CONTENT_LENGTH));
        EXPECT_TRUE(response->hasField(SIP_HDR_USER_AGENT));
    }
    LogCapture log("dudarodezozer.SIPManager");
    // With no Via there is no target, so the send fails and logs an error.
    UniRef<SIPRequest> noVia = parse(RequestSpec());
    noVia->removeField(SIP_HDR_VIA);
    UniRef<SIPResponse> response(manager.createResponseFor(noVia.get(), 200));
    EXPECT_FALSE(manager.sendStatelessResponse(noVia.get(), response.get()));
    EXPECT_TRUE(log.appender().contains(
        "ERROR|Cannot send response to a request that does not contain a \"Via\" field. Response not sent."));
}

// With sockets open, the stateless 404 reaches the peer through received and rport, although the
// request's recorded source port differs.
TEST(StatelessResponse, ReachesReceivedAndRport) {
    TlcEpConfig config = loopbackConfig(freeSipPort());
    TestSIPManager manager(nullptr, config);
    ASSERT_EQ(manager.openSignalingSockets(), 0);
    UdpPeer peer;
    RequestSpec s;
    // The Request-URI port is the manager's own signaling port.
    s.toPort = config.sipPort;
    UniRef<SIPMessage> r(SIPMessage::createFromText(&manager, requestText(s)));
    auto* request = static_cast<SIPRequest*>(r.get());
    request->removeField(SIP_HDR_VIA);
    UniRef<SIPHeaderField_Via> via(new SIPHeaderField_Via());
    ASSERT_TRUE(via->setValueAndParams(("SIP/2.0/UDP peer.example;branch=z9hG4bK-s;received=127.0.0.1;rport=" +
                            std::to_string(peer.port)).c_str()));
    request->insertField(0, via.get());
    request->localAddress = kLoopback;
    request->localPort = config.sipPort;
    request->remoteAddress = kLoopback;
    request->remotePort = 9;  // the datagram's source is not the answer's target
    UniRef<SIPResponse> response(manager.createResponseFor(request, 404));
    EXPECT_TRUE(manager.sendStatelessResponse(request, response.get()));
    EXPECT_TRUE(peer.waitStarting("SIP/2.0 404", 1));
    manager.stopSignaling();
}

// The ACK for a non-2xx answer keeps the INVITE's Request-URI and CSeq number. It keeps only the
// top Via with its branch, the Route and the Digest Authorization. It takes the To tag from the
// 486 and is addressed to the INVITE's remote address and port.
TEST_F(Matching, CreateAck) {
    RequestSpec invite;
    invite.method = "INVITE";
    invite.cseq = 17;
    invite.extra = "Via: SIP/2.0/UDP 127.0.0.9:5000;branch=z9hG4bK-second\r\n"
                   "Route: <sip:proxy.example;lr>\r\n"
                   "Authorization: Digest username=\"a\", realm=\"r\", nonce=\"n\", uri=\"sip:x\", response=\"0\"\r\n"
                   "Proxy-Authorization: NTLM qop=\"auth\", realm=\"r\"\r\n";
    UniRef<SIPRequest> r = parse(invite);
    // Distinct remote values show that the ACK inherits the INVITE's destination.
    r->remoteAddress = 0x7F000002;
    r->remotePort = 5999;
    // busy becomes the To tag of the 486 and so of the ACK.
    UniRef<SIPResponse> busy = parseResponse(answerText(requestText(invite), 486, "busy"));
    UniRef<SIPRequest> ack(manager.createACK(r.get(), busy.get()));
    EXPECT_EQ(ack->getMethod(), SIPMethodMask::ACK);
    EXPECT_EQ(ack->getCSeqNumber(), 17);
    const std::string text(ack->toString(false).view());
    EXPECT_EQ(text.rfind("ACK sip:tester@127.0.0.1:5060 SIP/2.0\r\n", 0), 0u) << text;
    EXPECT_EQ(ack->countFields(SIP_HDR_VIA), 1);
    EXPECT_EQ(std::string(ack->getBranch().view()), "z9hG4bK-peer-1");
    EXPECT_EQ(std::string(ack->getToTag().view()), "busy");
    EXPECT_EQ(headerOf(text, "CSeq"), "17 ACK");
    EXPECT_EQ(ack->countFields(SIP_HDR_ROUTE), 1);
    EXPECT_EQ(ack->countFields(SIP_HDR_AUTHORIZATION), 1);
    EXPECT_EQ(ack->countFields(SIP_HDR_PROXY_AUTHORIZATION), 0);  // only Digest credentials
    EXPECT_EQ(ack->remoteAddress, 0x7F000002u);
    EXPECT_EQ(ack->remotePort, 5999);
}

// Unlike the ACK, the CANCEL keeps both Vias with the INVITE's top branch. It keeps the same CSeq
// number under method CANCEL, the Route, and the From and To tags of the INVITE.
TEST_F(Matching, CreateCancel) {
    RequestSpec invite;
    invite.method = "INVITE";
    invite.cseq = 3;
    invite.extra = "Via: SIP/2.0/UDP 127.0.0.9:5000;branch=z9hG4bK-second\r\nRoute: <sip:proxy.example;lr>\r\n";
    UniRef<SIPRequest> r = parse(invite);
    UniRef<SIPRequest> cancel(manager.createCANCEL(r.get()));
    const std::string text(cancel->toString(false).view());
    EXPECT_EQ(text.rfind("CANCEL sip:tester@127.0.0.1:5060 SIP/2.0\r\n", 0), 0u) << text;
    EXPECT_EQ(cancel->countFields(SIP_HDR_VIA), 2);
    EXPECT_EQ(std::string(cancel->getBranch().view()), "z9hG4bK-peer-1");
    EXPECT_EQ(headerOf(text, "CSeq"), "3 CANCEL");
    EXPECT_EQ(cancel->countFields(SIP_HDR_ROUTE), 1);
    EXPECT_EQ(cancel->getToTag().view(), r->getToTag().view());
    EXPECT_EQ(cancel->getFromTag().view(), r->getFromTag().view());
}

}  // namespace
