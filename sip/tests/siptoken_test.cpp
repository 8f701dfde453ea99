// The presentation token of a SIP call: the token-control INFO bodies sent
// through a real dialog to a hand-written UDP peer, the mode names, the
// presentation channel check, and the RFC 4796 emulation seen by the call's
// real token handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "net/sockets/NetUtils.h"
#include "rtp/RtpSession.h"
#include "sip/TlcCallSIP.h"
#include "sip/TlcMediumSIP.h"
#include "sip/tests/support/SipCalls.h"
#include "sip/tests/support/SipText.h"
#include "telephony/h239/H239Handler.h"
#include "telephony/h239/H239Message.h"

using namespace sip_test;

namespace {

// Mode values are treated as bit sets: the name test expects 1, 2 and 4 to name single modes and 3
// to name RFC 4796 together with token control.
constexpr int kRfc4796 = TlcCallSIP::H239_EMU_MODE_RFC_4796;
constexpr int kTokenControl = TlcCallSIP::H239_EMU_MODE_KX_TOKEN_CONTROL;

// The peer's SDP answer has one PCMU audio section and no video section, so the presentation
// medium's remote address is set by openChannel instead.
const std::string kAnswerSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

// Sets each (id, value) pair as a parameter in list order; an empty list leaves the message
// without parameters, which the request case relies on to see symmetryBreaking written as -1.
H239Message message(int type, std::initializer_list<std::pair<int, int>> params = {}) {
    H239Message m(type);
    for (const auto& [id, value] : params) m.setParam(id, value);
    return m;
}

// Expects a full SIP message containing the blank line after the headers; with none, npos + 4
// wraps to 3 and the slice would start at index 3.
std::string bodyOf(const std::string& text) { return text.substr(text.find("\r\n\r\n") + 4); }

}  // namespace

// Names list the set known bits from lowest to highest, comma-separated, then any remaining bits
// as one ?(0x........) group of eight hex digits; 0 alone has its own name. For example 9 = 1 + 8
// gives the RFC 4796 name followed by ?(0x00000008), and 0x80000002 keeps the high bit as its own
// unknown group.
TEST(TokenModeNames, BitsInOrderThenUnknownBits) {
    const struct {
        int mode;
        const char* name;
    } cases[] = {
        {0, "H239_EMU_MODE_UNKNOWN"},
        {1, "H239_EMU_MODE_RFC_4796"},
        {2, "H239_EMU_MODE_KX_TOKEN_CONTROL"},
        {3, "H239_EMU_MODE_RFC_4796,H239_EMU_MODE_KX_TOKEN_CONTROL"},
        {4, "H239_EMU_MODE_BFCP"},
        {7, "H239_EMU_MODE_RFC_4796,H239_EMU_MODE_KX_TOKEN_CONTROL,H239_EMU_MODE_BFCP"},
        {9, "H239_EMU_MODE_RFC_4796,?(0x00000008)"},
        {0x30, "?(0x00000030)"},
        {static_cast<int>(0x80000002u), "H239_EMU_MODE_KX_TOKEN_CONTROL,?(0x80000000)"},
    };
    // The mode is streamed on failure so the failing row can be told apart.
    for (const auto& c : cases) EXPECT_EQ(TlcCallSIP::getH239EmulationModeName(c.mode), c.name) << c.mode;
}

TEST(TokenBodies, EachMessageTypeAsWritten) {
    // head and tail are the fixed XML wrapper that makePresentationTokenBody puts around every
    // element, including an empty one.
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<media_control>\n<presentation_token_control>\n"
        "<vc_primitive>\n";
    const std::string tail = "</vc_primitive>\n</presentation_token_control>\n</media_control>";
    using M = H239Message;
    // A request without symmetryBreaking is written with -1. A response counts as accepted only
    // with acknowledge 1, so acknowledge 0 and reject 1 both give status false. Flow-control and
    // unknown types (9 here) give an empty element.
    const struct {
        H239Message message;
        const char* element;
    } cases[] = {
        {message(M::PRESENTATION_TOKEN_REQUEST, {{M::PARAM_SYMMETRY_BREAKING, 57}}),
         "<pres_token_request>\n<symmetryBreaking value=\"57\"/>\n</pres_token_request>\n"},
        {message(M::PRESENTATION_TOKEN_REQUEST),
         "<pres_token_request>\n<symmetryBreaking value=\"-1\"/>\n</pres_token_request>\n"},
        {message(M::PRESENTATION_TOKEN_RESPONSE, {{M::PARAM_ACKNOWLEDGE, 1}}),
         "<pres_token_response>\n<accepted status=\"true\"/>\n</pres_token_response>\n"},
        {message(M::PRESENTATION_TOKEN_RESPONSE, {{M::PARAM_ACKNOWLEDGE, 0}}),
         "<pres_token_response>\n<accepted status=\"false\"/>\n</pres_token_response>\n"},
        {message(M::PRESENTATION_TOKEN_RESPONSE, {{M::PARAM_REJECT, 1}}),
         "<pres_token_response>\n<accepted status=\"false\"/>\n</pres_token_response>\n"},
        {message(M::PRESENTATION_TOKEN_RELEASE), "<pres_token_release>\n</pres_token_release>\n"},
        {message(M::PRESENTATION_TOKEN_INDICATE_OWNER), "<pres_token_owner>\n</pres_token_owner>\n"},
        {message(M::FLOW_CONTROL_RELEASE_REQUEST), ""},
        {message(9), ""},
    };
    // For an empty element the body is still built: the head followed directly by the tail.
    for (const auto& c : cases) {
        const std::string element = TlcCallSIP::makePresentationTokenElement(c.message);
        EXPECT_EQ(element, c.element) << c.message.toString();
        // The body is made from the element string rather than from the message, so the wrapper is
        // checked on its own.
        const UniBody body = TlcCallSIP::makePresentationTokenBody(element);
        EXPECT_EQ(std::string(body.getContent().c_str()), head + c.element + tail) << c.message.toString();
        EXPECT_STREQ(body.contentType.c_str(), "application/presentation_token_control+xml");
    }
    // The static content type is the same one every body carries.
    EXPECT_STREQ(TlcCallSIP::getPresentationTokenContentType(), "application/presentation_token_control+xml");
}

// Alice's call to a bare UDP peer that answers by hand; the presentation
// medium gets its remote RTP address by hand too.
class Token : public ::testing::Test {
protected:
    // A failed start is fatal in SetUp, so the test body is then skipped.
    void SetUp() override { ASSERT_TRUE(alice.start()); }

    std::string target() const { return "sip:peer@127.0.0.1:" + std::to_string(peer.port) + ";transport=udp"; }

    // A call that is offered to the peer and not answered: no dialog yet.
    CallSIP* dial() {
        // The peer sees the INVITE but never answers it, so the call stays without a dialog.
        alice.ep->makeCall(target());
        // Waits until at least one datagram starting with INVITE has arrived; on timeout the
        // caller gets null and fails its ASSERT.
        if (!peer.waitStarting("INVITE ", 1)) return nullptr;
        return alice.call();
    }
    // The call answered by the peer: CONNECTED with its dialog.
    // transport: the one of the peer's Contact.
    CallSIP* connect(const char* transport = "udp") {
        CallSIP* call = dial();
        if (!call) return nullptr;
        // Answers the first INVITE received with a 200 carrying SDP, addressed to Alice's SIP
        // port.
        peer.send(okWithSdp(peer.starting("INVITE ")[0].text, transport), alice.config.sipPort);
        // Without the connected:2 event in Alice's log the call is treated as not established.
        if (!alice.heard("connected:2")) return nullptr;
        return call;
    }
    std::string okWithSdp(const std::string& invite, const char* transport) {
        std::string ok = answerText(invite, 200);
        // Cuts the generated 200 at Content-Length so the added headers and a new length can
        // follow; if the text had no Content-Length, find gives npos and substr keeps the whole
        // text.
        ok = ok.substr(0, ok.find("Content-Length:"));
        // The Contact's transport decides where in-dialog requests such as INFO are sent; the TCP
        // variant is used to make the INFO fail.
        ok += "Contact: <sip:peer@127.0.0.1:" + std::to_string(peer.port) + ";transport=" + transport + ">\r\n";
        ok += "Allow: INVITE, ACK, CANCEL, BYE, INFO\r\nContent-Type: application/sdp\r\n";
        // Content-Length is the SDP's byte count, followed by the blank line and the SDP itself.
        return ok + "Content-Length: " + std::to_string(kAnswerSdp.size()) + "\r\n\r\n" + kAnswerSdp;
    }
    static TlcMedium* presentation(TlcCall* call) { return call->getMedium(TlcMedium::VIDEO_H239).get(); }
    // Gives the presentation medium a remote RTP destination.
    static void openChannel(TlcCall* call) {
        const uint32_t ip = NetUtils::parseIPv4Address("127.0.0.1");
        presentation(call)->setRtpAddresses(RtpSession::CTX_SIGNALING, ip, 41000, ip, 41001, 41001, false);
    }
    // sendH239MessageToRemote on the call thread.
    static bool send(CallSIP* call, const H239Message& m) {
        bool sent = false;
        // If run reports failure the test fails and sent stays false, so the caller sees a
        // refusal.
        EXPECT_TRUE(call->run([&] { sent = call->sendH239MessageToRemote(m); }));
        return sent;
    }
    // The distinct INFOs received (retransmissions left out), each answered
    // 200; waits for n of them.
    std::vector<std::string> infos(size_t n, int ms = 10000) {
        std::vector<std::string> distinct;
        waitFor(
            [&] {
                // Rebuilt from scratch on every poll, since the peer's list keeps growing.
                distinct.clear();
                for (const auto& d : peer.starting("INFO ")) {
                    bool seen = false;
                    // Retransmissions carry the same CSeq, so an equal CSeq marks a copy of an
                    // INFO already listed.
                    for (const std::string& t : distinct) seen |= headerOf(t, "CSeq") == headerOf(d.text, "CSeq");
                    if (seen) continue;
                    distinct.push_back(d.text);
                    // m_answered counts INFOs answered across all calls of infos, so each distinct
                    // INFO gets exactly one 200 even when infos is called again for a larger n.
                    if (distinct.size() > m_answered) {
                        peer.send(answerText(d.text, 200, ""), alice.config.sipPort);
                        ++m_answered;
                    }
                }
                // Done once n distinct INFOs are seen; on timeout the partial list is returned, so
                // callers check its size.
                return distinct.size() >= n;
            },
            ms);
        return distinct;
    }
    // Lines of the call's logger about the token.
    static int tokenLines(LogCapture& log) {
        int n = 0;
        for (const std::string& l : log.appender().lines())
            n += l.find("H.239") != std::string::npos || l.find("INFO req") != std::string::npos;
        return n;
    }

    SipParty alice{"alice"};
    UdpPeer peer;

private:
    // Number of distinct INFOs already answered, in arrival order; only indices at or past it get
    // a 200.
    size_t m_answered = 0;
};

TEST_F(Token, ChannelOpenOnlyWithAModeAndARemoteDestination) {
    CallSIP* call = connect();
    ASSERT_TRUE(call);
    // The call must have a presentation medium with a session before its channel can be judged.
    ASSERT_TRUE(presentation(call) && presentation(call)->getSession());
    // Connected, but with no remote RTP address yet, the channel reports closed.
    EXPECT_FALSE(call->isPresentationChannelOpen());  // no address yet
    openChannel(call);
    const struct {
        int mode;
        bool open;
    } cases[] = {{kTokenControl, true}, {kRfc4796, true}, {TlcCallSIP::H239_EMU_MODE_BFCP, true}, {0, false}};
    for (const auto& c : cases) {
        call->setH239EmulationMode(c.mode);
        EXPECT_EQ(call->isPresentationChannelOpen(), c.open) << c.mode;
    }
}

// The token handler's request leaves as an INFO in the dialog; answers and
// indications carry their element; flow control is done without a message.
TEST_F(Token, TokenControlSendsInfoBodies) {
    CallSIP* call = connect();
    ASSERT_TRUE(call);
    openChannel(call);
    // The capture starts after the call is connected, so only lines from the token traffic are
    // seen.
    LogCapture log("libbranteltlc.TlcCall");
    // The request goes through the call's token handler on the call thread; 57 must come out as
    // the symmetryBreaking value.
    ASSERT_TRUE(call->run([&] { EXPECT_TRUE(call->getH239Handler()->requestToken(57)); }));
    // at(0) throws if no INFO arrived within the wait, failing the test.
    const std::string first = infos(1).at(0);
    EXPECT_EQ(headerOf(first, "Content-Type"), "application/presentation_token_control+xml");
    EXPECT_EQ(std::string(TlcCallSIP::makePresentationTokenBody(
                              "<pres_token_request>\n<symmetryBreaking value=\"57\"/>\n</pres_token_request>\n")
                              .getContent()
                              .c_str()),
              bodyOf(first));
    // The same Call-ID as the INVITE shows the INFO was sent inside the call's dialog.
    EXPECT_EQ(headerOf(first, "Call-ID"), headerOf(peer.starting("INVITE ")[0].text, "Call-ID"));

    using M = H239Message;
    EXPECT_TRUE(send(call, message(M::PRESENTATION_TOKEN_RESPONSE, {{M::PARAM_ACKNOWLEDGE, 0}})));
    // Calling infos again does not answer the first INFO twice, because m_answered is already 1.
    ASSERT_EQ(infos(2).size(), 2u);
    EXPECT_NE(bodyOf(infos(2)[1]).find("<accepted status=\"false\"/>"), std::string::npos);
    EXPECT_TRUE(send(call, message(M::PRESENTATION_TOKEN_INDICATE_OWNER)));
    ASSERT_EQ(infos(3).size(), 3u);
    EXPECT_NE(bodyOf(infos(3)[2]).find("<pres_token_owner>\n</pres_token_owner>\n"), std::string::npos);
    // Both flow-control messages report success though no INFO is sent for them; the final count
    // checks this.
    EXPECT_TRUE(send(call, message(M::FLOW_CONTROL_RELEASE_REQUEST)));
    EXPECT_TRUE(send(call, message(M::FLOW_CONTROL_RELEASE_RESPONSE)));
    // Type 7 is refused and logged as an unknown message ID.
    EXPECT_FALSE(send(call, message(7)));
    EXPECT_TRUE(log.appender().contains("ERROR|" + call->getName() + ": Unknown H.239 message ID=7"));
    // Only 200 ms are allowed for a fourth INFO; the count staying at 3 shows that flow control
    // and type 7 put nothing on the wire.
    EXPECT_EQ(infos(4, 200).size(), 3u);
}

// Refusals: no channel, no dialog, an unknown mode (BFCP, a combination),
// mode 0 without a log line.
TEST_F(Token, RefusedWithoutChannelDialogOrKnownMode) {
    // Only dialed, so the call has no dialog for the refusals below.
    CallSIP* call = dial();
    ASSERT_TRUE(call);
    LogCapture log("libbranteltlc.TlcCall");
    const H239Message request = message(H239Message::PRESENTATION_TOKEN_REQUEST);
    // Refused first for lack of a remote destination.
    EXPECT_FALSE(send(call, request));  // no destination
    openChannel(call);
    EXPECT_FALSE(send(call, request));  // no dialog yet
    // Neither refusal writes a token line.
    EXPECT_EQ(tokenLines(log), 0);

    // BFCP and 3 are nonzero, so the channel counts as open, yet sending is refused as an unknown
    // emulation mode.
    for (int mode : {TlcCallSIP::H239_EMU_MODE_BFCP, 3}) {
        call->setH239EmulationMode(mode);
        log.appender().clear();
        // Types 1 to 6 are each refused with one log line, six lines in all per mode.
        for (int type = 1; type <= 6; ++type) EXPECT_FALSE(send(call, message(type))) << mode << " " << type;
        char text[64];
        // The mode is printed as eight hex digits, e.g. 3 gives 00000003.
        std::snprintf(text, sizeof text, ": Unknown H.239 emulation mode=%08x", mode);
        EXPECT_EQ(tokenLines(log), 6);
        EXPECT_TRUE(log.appender().contains(text)) << text;
    }
    // Mode 0 is refused without any log line.
    call->setH239EmulationMode(0);
    log.appender().clear();
    EXPECT_FALSE(send(call, request));
    EXPECT_EQ(tokenLines(log), 0);
    // No INFO reached the peer in any of these cases.
    EXPECT_TRUE(peer.starting("INFO ").empty());
}

// The peer's Contact names TCP where nothing listens: the INFO cannot go.
TEST_F(Token, InfoThatCannotBeSentIsReported) {
    CallSIP* call = connect("tcp");
    ASSERT_TRUE(call);
    openChannel(call);
    LogCapture log("libbranteltlc.TlcCall");
    // The Contact says TCP on a port where nothing listens, so the send fails and the call reports
    // it.
    EXPECT_FALSE(send(call, message(H239Message::PRESENTATION_TOKEN_RELEASE)));
    EXPECT_TRUE(log.appender().contains("ERROR|" + call->getName() + ": Failed to send CMD on INFO req."));
}

TEST_F(Token, ModeSwitchIsLoggedAndDecidesAvailability) {
    CallSIP* call = dial();
    ASSERT_TRUE(call);
    LogCapture log("libbranteltlc.TlcCall");
    // A freshly dialed call starts in token-control mode, with H.239 available.
    EXPECT_EQ(call->getH239EmulationMode(), kTokenControl);
    EXPECT_TRUE(call->isH239Available());
    call->setH239EmulationMode(kRfc4796);
    // Pure RFC 4796 is the only value tested here that reports H.239 unavailable.
    EXPECT_FALSE(call->isH239Available());
    EXPECT_TRUE(log.appender().contains(call->getName() +
                                        ": Switching H.239 emulation mode from H239_EMU_MODE_KX_TOKEN_CONTROL to "
                                        "H239_EMU_MODE_RFC_4796"));
    log.appender().clear();
    // Setting the mode it already has writes no switching line.
    call->setH239EmulationMode(kRfc4796);
    EXPECT_EQ(tokenLines(log), 0);
    // 0, 3 and 4 all report available again.
    for (int mode : {0, 3, 4}) {
        call->setH239EmulationMode(mode);
        EXPECT_TRUE(call->isH239Available()) << mode;
    }
}

// RFC 4796: the remote's messages made from the presentation direction, as
// the call's token handler receives them.
TEST_F(Token, Rfc4796DirectionChangesBecomeRemoteMessages) {
    // Only dialed: direction changes need no dialog.
    CallSIP* call = dial();
    ASSERT_TRUE(call);
    constexpr uint32_t RX = TLC_MEDIUM_DIR_RX, TX = TLC_MEDIUM_DIR_TX, RXTX = TLC_MEDIUM_DIR_RXTX,
                       OFF = TLC_MEDIUM_DIR_DISABLED;
    const struct {
        uint32_t from, to;
        // An empty text means the handler must receive nothing.
        const char* received;  // "" none
    } cases[] = {
        {RXTX, TX, "presentationTokenResponse(4) { acknowledge(126)=1 }"},
        {RX, TX, "presentationTokenResponse(4) { acknowledge(126)=1 }"},
        {OFF, TX, "presentationTokenResponse(4) { acknowledge(126)=1 }"},
        {TX, RX, "presentationTokenRequest(3) { }"},
        {RXTX, RX, "presentationTokenRequest(3) { }"},
        {RX, RXTX, "presentationTokenRelease(5) { }"},
        {RX, OFF, "presentationTokenRelease(5) { }"},
        {TX, RXTX, ""},
        {RXTX, OFF, ""},
    };
    // The same table run in token-control mode must produce no handler lines at all.
    for (int mode : {kRfc4796, kTokenControl}) {
        call->setH239EmulationMode(mode);
        for (const auto& c : cases) {
            // A new capture per case, so lines[0] is this case's first line.
            LogCapture log("H239");
            // The arguments are the new direction, then the old one.
            ASSERT_TRUE(call->run([&] { call->onPresentationDirectionChanged(c.to, c.from); }));
            const std::vector<std::string> lines = log.appender().lines();
            // A line is expected only in RFC 4796 mode and only for rows with a message.
            const bool expected = mode == kRfc4796 && *c.received;
            ASSERT_EQ(lines.empty(), !expected) << mode << " " << c.from << "->" << c.to;
            if (expected) {
                EXPECT_NE(lines[0].find(std::string("|IN: ") + c.received), std::string::npos) << c.from << "->" << c.to;
            }
            // The handler is reset so the token state of one row does not leak into the next.
            ASSERT_TRUE(call->run([&] { call->getH239Handler()->reset(); }));
        }
    }
}

// After the direction change, a proposed token that the direction does not
// meet closes the negotiation.
TEST_F(Token, Rfc4796ProposedTokenAgainstTheNewDirection) {
    CallSIP* call = dial();
    ASSERT_TRUE(call);
    call->setH239EmulationMode(kRfc4796);
    const struct {
        int token;
        uint32_t to;
        bool closes;
    } cases[] = {
        {-1, TLC_MEDIUM_DIR_RX, false}, {1, TLC_MEDIUM_DIR_TX, false}, {1, TLC_MEDIUM_DIR_RX, true},
        {0, TLC_MEDIUM_DIR_RX, false},  {0, TLC_MEDIUM_DIR_TX, true},
    };
    for (const auto& c : cases) {
        // Proposes a state whose token field is c.token, the two other fields -1: a -1 token never
        // closes, 1 closes against RX and 0 against TX.
        call->proposeNegotiableState(TlcNegotiableCallState(-1, -1, c.token));
        // Counts events before the change, so only events raised by this change are scanned.
        const size_t before = alice.events().events.count();
        ASSERT_TRUE(call->run([&] { call->onPresentationDirectionChanged(c.to, TLC_MEDIUM_DIR_RXTX); }));
        bool closed = false;
        for (size_t i = before; i < alice.events().events.count(); ++i)
            closed |= alice.events().events.all()[i].rfind("proposalRejected:", 0) == 0;
        EXPECT_EQ(closed, c.closes) << c.token << " " << c.to;
        // Reset between rows as in the previous test.
        ASSERT_TRUE(call->run([&] { call->getH239Handler()->reset(); }));
    }
}

// RFC 4796: the local side's own messages.
TEST_F(Token, Rfc4796LocalMessages) {
    CallSIP* call = dial();
    ASSERT_TRUE(call);
    openChannel(call);
    call->setH239EmulationMode(kRfc4796);
    TlcMedium* medium = presentation(call);
    using M = H239Message;

    // A request while the stream goes both ways: refused at once (after the
    // current command); while receiving only, it waits for the direction.
    LogCapture h239("H239");
    // Receive only: the request is accepted but held, so no reply reaches the handler.
    medium->setDirection(TLC_MEDIUM_DIR_RX);
    EXPECT_TRUE(send(call, message(M::PRESENTATION_TOKEN_REQUEST, {{M::PARAM_SYMMETRY_BREAKING, 20}})));
    // An empty job on the call thread runs after the jobs queued before it, so an immediate reply
    // would already be logged.
    ASSERT_TRUE(call->run([] {}));
    EXPECT_TRUE(h239.appender().lines().empty());
    // Both ways: the same request is answered at once with a reject, seen by the handler as an
    // incoming message.
    medium->setDirection(TLC_MEDIUM_DIR_RXTX);
    EXPECT_TRUE(send(call, message(M::PRESENTATION_TOKEN_REQUEST, {{M::PARAM_SYMMETRY_BREAKING, 20}})));
    EXPECT_TRUE(waitFor([&] { return h239.appender().contains("IN: presentationTokenResponse(4) { reject(127)=1 }"); }));

    // Refusing the remote's request is impossible: the token is released.
    LogCapture log("libbranteltlc.TlcCall");
    // Under RFC 4796 a reject of the remote's request turns into a release, with a log line saying
    // so.
    EXPECT_TRUE(send(call, message(M::PRESENTATION_TOKEN_RESPONSE, {{M::PARAM_REJECT, 1}})));
    EXPECT_TRUE(log.appender().contains(call->getName() +
                                        ": Cannot reject remote token request because H.239 emulation mode is "
                                        "RFC-4796. Releasing the token."));
    log.appender().clear();
    // An acknowledge needs no such fallback.
    EXPECT_TRUE(send(call, message(M::PRESENTATION_TOKEN_RESPONSE, {{M::PARAM_ACKNOWLEDGE, 1}})));
    EXPECT_FALSE(log.appender().contains("Cannot reject"));

    // A release while sending stops the presentation in the next offer.
    const struct {
        uint32_t direction;
        bool stops;
    } releases[] = {{TLC_MEDIUM_DIR_RX, false}, {TLC_MEDIUM_DIR_RXTX, true}};  // the flag stays set
    for (const auto& r : releases) {
        medium->setDirection(r.direction);
        bool queued = false;
        uint32_t proposed = 0;
        ASSERT_TRUE(call->run([&] {
            // Unset before each release, so the proposed direction read afterwards comes from this
            // release alone.
            static_cast<TlcMediumSIP*>(medium)->setNegotiatedDirection(TlcNegotiableMediumState::kDirUnset);
            EXPECT_TRUE(call->sendH239MessageToRemote(message(M::PRESENTATION_TOKEN_RELEASE)));
            queued = call->isNegotiationQueued();
            proposed = medium->getProposedDirection();
        }));
        EXPECT_EQ(queued, r.stops) << r.direction;
        EXPECT_EQ(proposed, r.stops ? 0u : TlcNegotiableMediumState::kDirUnset) << r.direction;
    }
    // Types 1, 2 and 6 report success in this mode; type 0 does not.
    for (int type : {1, 2, 6}) EXPECT_TRUE(send(call, message(type))) << type;
    EXPECT_FALSE(send(call, message(0)));
    // In RFC 4796 mode no message became an INFO.
    EXPECT_TRUE(peer.starting("INFO ").empty());
}
