// SIP framing over TCP and TLS on loopback: the test plays the signalling
// reader and the peer writes whatever cut of the byte stream it likes.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "sip/SIPRFC2616Connection.h"
#include "sip/tests/support/SipLink.h"

namespace {

using sip_test::SipLink;

const std::string kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n";

// The Subject line holds the text "Content-Length: 99" inside another field's value. A framer that
// found the length by searching the head's text, instead of by header name, would wait for 99 body
// bytes and stall the tests. lengthHeader picks the spelling of the real field's name, such as the
// compact "l" or lower case.
std::string invite(const std::string& lengthHeader = "Content-Length") {
    return "INVITE sip:bob@127.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
           "Subject: mentions Content-Length: 99 in passing\r\n"
           "From: <sip:alice@127.0.0.1>;tag=1\r\nTo: <sip:bob@127.0.0.1>\r\nCall-ID: 1@h\r\nCSeq: 1 INVITE\r\n"
           "Content-Type: application/sdp\r\n" +
           lengthHeader + ": " + std::to_string(kSdp.size()) + "\r\n\r\n" + kSdp;
}

// The parameter picks the transport: true runs each test over TLS and false over plain TCP,
// matching the names given in INSTANTIATE_TEST_SUITE_P.
class Framing : public ::testing::TestWithParam<bool> {};

TEST_P(Framing, OneMessageCutAtEveryBytePosition) {
    SipLink link(GetParam());
    ASSERT_TRUE(link.ok());
    const std::string msg = invite();
    // Each pass sends the same message split at byte k, so k = 1 sends only "I" and then the rest.
    // The pump with a never-true predicate lets the reader act on the partial bytes before the
    // count is checked.
    for (size_t k = 1; k < msg.size(); ++k) {
        ASSERT_TRUE(link.send(msg.substr(0, k)));
        // Nothing is delivered before the last body byte.
        link.pump([&] { return false; }, 2);
        // Each earlier pass delivered exactly one whole message, so after cut k the count must
        // still be k - 1. A larger count means a partial message was delivered.
        ASSERT_EQ(link.rx.count(), k - 1) << "cut at " << k;
        ASSERT_TRUE(link.send(msg.substr(k)));
        ASSERT_TRUE(link.pump([&] { return link.rx.count() == k; })) << "cut at " << k;
    }
    // Every delivery equals the sent message byte for byte, so no cut let bytes spill into the
    // next message.
    for (const auto& m : link.rx.all()) ASSERT_EQ(m.data, msg);
    EXPECT_FALSE(link.conn->isClosing());
    EXPECT_EQ(link.rx.all()[0].fromIp, 0x7F000001u);
}

// One send carries six messages back to back. Among them are a bare CRLFCRLF keep-alive, which is
// delivered as a message of its own, and a request with neither length nor body. The others are
// "Content-Length:0" written without a space, and a name and value padded with spaces.
TEST_P(Framing, SeveralMessagesOfOneReadInOrder) {
    SipLink link(GetParam());
    ASSERT_TRUE(link.ok());
    const std::string compact = invite("l");
    const std::string lower = invite("content-length");
    const std::string noLength = "OPTIONS sip:x SIP/2.0\r\nCSeq: 2 OPTIONS\r\n\r\n";
    const std::string zero = "BYE sip:x SIP/2.0\r\nCSeq: 3 BYE\r\nContent-Length:0\r\n\r\n";
    const std::string keepAlive = "\r\n\r\n";
    const std::string spaced = "ACK sip:x SIP/2.0\r\nContent-Length   :  3 \r\n\r\nabc";
    ASSERT_TRUE(link.send(compact + keepAlive + noLength + lower + zero + spaced));
    ASSERT_TRUE(link.pump([&] { return link.rx.count() >= 6; }));
    auto got = link.rx.all();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].data, compact);
    EXPECT_EQ(got[1].data, keepAlive);
    EXPECT_EQ(got[2].data, noLength);
    EXPECT_EQ(got[3].data, lower);
    EXPECT_EQ(got[4].data, zero);
    EXPECT_EQ(got[5].data, spaced);
    EXPECT_FALSE(link.conn->isClosing());
}

// Each case gets a fresh link. The cases are a negative, a non-numeric, an overflowing and a very
// large length, and two length fields that disagree (4 and l: 5). The last two are a body with no
// length at all and kMaxHead bytes with no blank line.
TEST_P(Framing, BrokenLengthsCloseTheConnection) {
    const std::string head = "MESSAGE sip:x SIP/2.0\r\nCSeq: 1 MESSAGE\r\n";
    const std::string cases[] = {
        head + "Content-Length: -4\r\n\r\nabcd",
        head + "Content-Length: four\r\n\r\nabcd",
        head + "Content-Length: 99999999999999999999\r\n\r\n",
        head + "Content-Length: 600000\r\n\r\n",
        head + "Content-Length: 4\r\nl: 5\r\n\r\nabcde",
        head + "Content-Type: text/plain\r\n\r\nabcd",  // a body nobody measured
        head + std::string(SIPRFC2616Connection::kMaxHead, 'a'),  // a head that never ends
    };
    for (const std::string& bytes : cases) {
        SipLink link(GetParam());
        ASSERT_TRUE(link.ok());
        link.send(bytes);
        EXPECT_TRUE(link.pump([&] { return link.conn->isClosing(); })) << bytes.substr(0, 80);
        EXPECT_EQ(link.rx.count(), 0u);
        EXPECT_EQ(link.rx.disconnects.load(), 1);
        // A second close() still returns true but must raise no second disconnect notice.
        EXPECT_TRUE(link.conn->close());  // again: no second notice
        EXPECT_EQ(link.rx.disconnects.load(), 1);
    }
}

// All but the last 10 body bytes are read during 50 pump rounds before the peer closes. The
// partial message is therefore buffered when the stream ends, and it must be dropped rather than
// delivered.
TEST_P(Framing, PeerClosingMidBodyClosesWithoutDelivery) {
    SipLink link(GetParam());
    ASSERT_TRUE(link.ok());
    const std::string msg = invite();
    link.send(msg.substr(0, msg.size() - 10));
    link.pump([] { return false; }, 50);
    link.closePeer();
    EXPECT_TRUE(link.pump([&] { return link.conn->isClosing(); }));
    EXPECT_EQ(link.rx.count(), 0u);
    EXPECT_EQ(link.rx.disconnects.load(), 1);
    EXPECT_FALSE(link.conn->readAvailable());
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, Framing, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Tcp"; });

// Links made one after another get consecutive connection ids. Peer names match without regard to
// case, and the alias port reads -1 until it is set.
TEST(SIPConnection, IdsNamesAliasAndRegistrations) {
    SipLink a(false), b(false);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_GE(a.conn->getConnectionId(), 1);
    EXPECT_EQ(b.conn->getConnectionId(), a.conn->getConnectionId() + 1);

    EXPECT_FALSE(a.conn->hasPeerName("example.com"));
    EXPECT_EQ(a.conn->getPeerNameCount(), 0);
    UniStrArray names;
    names.add("sip.example.com");
    names.add("example.com");
    a.conn->setPeerNames(names);
    EXPECT_TRUE(a.conn->hasPeerName("SIP.Example.com"));
    EXPECT_EQ(a.conn->getPeerNameCount(), 2);

    EXPECT_EQ(a.conn->getAliasPort(), -1);
    a.conn->setAliasPort(5062);
    EXPECT_EQ(a.conn->getAliasPort(), 5062);

    // Registrations are only compared by address here.
    auto* first = reinterpret_cast<TlcRegClientRemoteSIP*>(0x1000);
    auto* second = reinterpret_cast<TlcRegClientRemoteSIP*>(0x2000);
    EXPECT_FALSE(a.conn->hasBoundRegistration());
    a.conn->bindRegistration(first, true);
    EXPECT_TRUE(a.conn->hasBoundRegistration());
    // Binding the same registration again keeps it. Binding a different one clears the bound
    // registration, and repeating that second one does not bring it back.
    a.conn->bindRegistration(first, true);
    EXPECT_EQ(a.conn->getBoundRegistration(), first);
    a.conn->bindRegistration(second, true);  // a second one: nobody owns it any more
    EXPECT_FALSE(a.conn->hasBoundRegistration());
    a.conn->bindRegistration(second, true);
    EXPECT_FALSE(a.conn->hasBoundRegistration());

    b.conn->bindRegistration(first, true);
    // Passing false for the bound registration releases it, so link b is empty again and then
    // takes the next one.
    b.conn->bindRegistration(first, false);
    EXPECT_FALSE(b.conn->hasBoundRegistration());
    b.conn->bindRegistration(second, true);
    EXPECT_TRUE(b.conn->hasBoundRegistration());
}

TEST(SIPConnection, ListenerMayCloseWhileDelivering) {
    SipLink link(false);
    ASSERT_TRUE(link.ok());
    // The hook closes the connection from inside the first delivery. The second INVITE of the same
    // read must then not be delivered, and closing raises exactly one disconnect notice.
    link.rx.hook = [](RFC2616Connection* c, const std::string&) { c->close(); };
    link.send(invite() + invite());
    EXPECT_TRUE(link.pump([&] { return link.conn->isClosing(); }));
    EXPECT_EQ(link.rx.count(), 1u);
    EXPECT_EQ(link.rx.disconnects.load(), 1);
}

}  // namespace
