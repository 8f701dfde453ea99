// SIP subscriptions and presence on their own: the rich-presence document,
// the event ids a subscription takes, which answers and NOTIFYs belong to
// it, and the SERVICE publication of a SIP-TLS mode client received by a
// plain UDP peer on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/tests/support/Inbox.h"
#include "base/tests/support/Wait.h"
#include "sip/SIPManager.h"
#include "sip/SIPMessage.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/SIPRFC2616Connection.h"
#include "sip/SIPTransaction.h"
#include "sip/TlcGatekeeperRegistrationRequestSIP.h"
#include "sip/TlcRegClientRemoteSIP.h"
#include "sip/tests/support/FakeManager.h"
#include "telephony/call/TlcGatekeeper.h"
#include "sip/TlcEndpointSIP.h"
#include "sip/TlcRegClientLocalSIP.h"
#include "sip/TlcSubscriptionSIP.h"
#include "sip/tests/support/SipStack.h"

using namespace sip_test;

namespace {

// Counts non-overlapping matches, because each search resumes just past the end of the previous
// match; for example, "aaaa" with "aa" gives 2, not 3.
size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Parses with a null manager and casts without a check, so the caller must pass a request's text
// for SIPRequest and a response's text for SIPResponse.
template <class T>
UniRef<T> parse(const std::string& text) {
    return UniRef<T>(static_cast<T*>(SIPMessage::createFromText(nullptr, text)));
}

// Builds a bodiless message from a start line, a fixed UDP Via and the caller's fields. Every
// field line in fields must end in CRLF, or it runs into Max-Forwards; the trailing blank line
// closes the headers.
std::string head(const std::string& startLine, const std::string& fields) {
    return startLine + "\r\nVia: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKx1\r\n" + fields +
           "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

// Each presence status maps to one availability value, which is written once per container, so
// three times. Only PRESENCE_INUSE adds the on-the-phone activity, and the note argument never
// reaches the document.
TEST(RichPresence, AvailabilityAndActivityPerStatus) {
    struct Case {
        int status;
        const char* availability;
        bool onThePhone;
    };
    // OPEN and INACTIVE share one availability value, and CLOSED and NONE share another; the test
    // pins these values and does not explain them.
    const std::vector<Case> cases = {{TlcSubscription::PRESENCE_OPEN, "3500", false},
                                     {TlcSubscription::PRESENCE_INACTIVE, "3500", false},
                                     {TlcSubscription::PRESENCE_INUSE, "6501", true},
                                     {TlcSubscription::PRESENCE_CLOSED, "18500", false},
                                     {TlcSubscription::PRESENCE_NONE, "18500", false}};
    const URI uri("sip:alice@example.test", "sip");
    for (const Case& c : cases) {
        // Instance 77 and version 5 are arbitrary; they matter only in the exact comparison at the
        // end of the test.
        const std::string text = SIPManager::buildRichPresence(uri, 77, 5, c.status, "a note");
        SCOPED_TRACE(c.status);
        // Three matches, one per container; a status that wrote its availability into only some
        // containers would fail here.
        EXPECT_EQ(countOf(text, std::string("<availability>") + c.availability + "</availability>"), 3u);
        EXPECT_EQ(countOf(text, "<activity token=\"on-the-phone\"/>"), c.onThePhone ? 3u : 0u);
        EXPECT_EQ(text.find("a note"), std::string::npos);
        // The containers in order 3, 0, 2.
        const size_t c3 = text.find("container=\"3\""), c0 = text.find("container=\"0\""),
                     c2 = text.find("container=\"2\"");
        // A missing container makes find return npos, the largest size_t. That breaks the
        // ordering, so the check also fails when a container is absent.
        EXPECT_TRUE(c3 < c0 && c0 < c2) << text;
    }
    // One publication element with the placeholder "C" as its container; the loop below copies it
    // once per container in the expected order.
    const std::string publication =
        "<publication categoryName=\"state\" instance=\"77\" version=\"5\" container=\"C\" expireType=\"endpoint\">"
        "<state xmlns=\"http://schemas.microsoft.com/2006/09/sip/state\" manual=\"false\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"machineState\">"
        "<availability>6501</availability><activity token=\"on-the-phone\"/></state></publication>";
    std::string expected =
        "<publish xmlns=\"http://schemas.microsoft.com/2006/09/sip/rich-presence\">"
        "<publications uri=\"sip:alice@example.test\">";
    for (const char* container : {"3", "0", "2"}) {
        std::string p = publication;
        // The quotes are included in the search, so the length is 3 and only the container
        // attribute's value is replaced, not some other C in the text.
        p.replace(p.find("\"C\""), 3, std::string("\"") + container + "\"");
        expected += p;
    }
    expected += "</publications></publish>";
    // Compares the whole INUSE document exactly, so the namespaces, the attribute order and the
    // missing note are all fixed byte for byte.
    EXPECT_EQ(SIPManager::buildRichPresence(uri, 77, 5, TlcSubscription::PRESENCE_INUSE, ""), expected);
}

// Only subscribers with the refer event take numbers from a process-wide counter. The presence
// subscriber and the notifier built between the two refer subscribers take none, which is why the
// second one gets "2". The test assumes no earlier refer subscriber in the same process.
TEST(SubscriptionSIP, EventIds) {
    const URI local("sip:alice@192.0.2.1", "sip");
    const URI remote("sip:bob@192.0.2.2", "sip");
    UniRef<TlcSubscriptionSIP> first(
        new TlcSubscriptionSIP(nullptr, TlcSubscription::ROLE_SUBSCRIBER, local, remote, "refer"));
    UniRef<TlcSubscriptionSIP> presence(
        new TlcSubscriptionSIP(nullptr, TlcSubscription::ROLE_SUBSCRIBER, local, remote, "presence"));
    UniRef<TlcSubscriptionSIP> notifier(
        new TlcSubscriptionSIP(nullptr, TlcSubscription::ROLE_NOTIFIER, local, remote, "refer"));
    UniRef<TlcSubscriptionSIP> second(
        new TlcSubscriptionSIP(nullptr, TlcSubscription::ROLE_SUBSCRIBER, local, remote, "refer"));
    // The first of the process.
    EXPECT_EQ(first->getEventId(), "1");
    EXPECT_EQ(second->getEventId(), "2");
    // A presence subscriber and a notifier start with an empty event id.
    EXPECT_EQ(presence->getEventId(), "");
    EXPECT_EQ(notifier->getEventId(), "");
    EXPECT_EQ(first->getLocalParty(), "sip:alice@192.0.2.1");
    // A fresh subscription's document counter starts at 1024.
    EXPECT_EQ(first->getDocumentCounter(), 1024u);

    // The stored request gives the id: a REFER its CSeq number, else the
    // Event's id.
    first->setRequest(parse<SIPRequest>(head("REFER sip:bob@192.0.2.2 SIP/2.0",
                                             "From: <sip:alice@192.0.2.1>;tag=f1\r\nTo: <sip:bob@192.0.2.2>\r\n"
                                             "Call-ID: c1\r\nCSeq: 7 REFER\r\n"))
                          .get());
    // Storing the REFER replaces the counter value "1" with the request's CSeq number, 7.
    EXPECT_EQ(first->getEventId(), "7");
    presence->setRequest(parse<SIPRequest>(head("SUBSCRIBE sip:bob@192.0.2.2 SIP/2.0",
                                                "From: <sip:alice@192.0.2.1>;tag=f1\r\nTo: <sip:bob@192.0.2.2>\r\n"
                                                "Call-ID: c1\r\nCSeq: 3 SUBSCRIBE\r\nEvent: presence;id=ab9\r\n"))
                             .get());
    // For a SUBSCRIBE, the id comes from the Event field's id parameter, here ab9.
    EXPECT_EQ(presence->getEventId(), "ab9");
    second->setRequest(parse<SIPRequest>(head("SUBSCRIBE sip:bob@192.0.2.2 SIP/2.0",
                                              "From: <sip:alice@192.0.2.1>;tag=f1\r\nTo: <sip:bob@192.0.2.2>\r\n"
                                              "Call-ID: c1\r\nCSeq: 3 SUBSCRIBE\r\nEvent: refer\r\n"))
                           .get());
    // An Event field without an id parameter clears the id, even though this subscription had been
    // given "2" by the counter.
    EXPECT_EQ(second->getEventId(), "");

    // Without a dialog nothing can be notified; a notifier never subscribes.
    EXPECT_FALSE(notifier->notify());
    EXPECT_FALSE(notifier->protocolSubscribe(60));
    // Unsubscribing a notifier returns the int 1 rather than a boolean; the test pins that value
    // as it stands.
    EXPECT_EQ(notifier->protocolUnsubscribe(0), 1);
}

TEST(SubscriptionSIP, OwnAnswersAndNotifies) {
    const URI local("sip:alice@192.0.2.1", "sip");
    const URI remote("sip:bob@192.0.2.2", "sip");
    UniRef<TlcSubscriptionSIP> subscribe(
        new TlcSubscriptionSIP(nullptr, TlcSubscription::ROLE_SUBSCRIBER, local, remote, "presence"));
    UniRef<TlcSubscriptionSIP> refer(
        new TlcSubscriptionSIP(nullptr, TlcSubscription::ROLE_SUBSCRIBER, local, remote, "refer"));
    UniRef<SIPResponse> before = parse<SIPResponse>(head("SIP/2.0 200 OK", "From: <sip:alice@192.0.2.1>;tag=f1\r\n"
                                                                           "To: <sip:bob@192.0.2.2>;tag=t1\r\n"
                                                                           "Call-ID: c1\r\nCSeq: 5 SUBSCRIBE\r\n"));
    EXPECT_FALSE(subscribe->isResponseToRequest(before.get()));  // nothing stored yet
    subscribe->setRequest(parse<SIPRequest>(head("SUBSCRIBE sip:bob@192.0.2.2 SIP/2.0",
                                                 "From: <sip:alice@192.0.2.1>;tag=f1\r\nTo: <sip:bob@192.0.2.2>\r\n"
                                                 "Call-ID: c1\r\nCSeq: 5 SUBSCRIBE\r\nEvent: presence;id=7\r\n"))
                              .get());
    refer->setRequest(parse<SIPRequest>(head("REFER sip:bob@192.0.2.2 SIP/2.0",
                                             "From: <sip:alice@192.0.2.1>;tag=f1\r\nTo: <sip:bob@192.0.2.2>\r\n"
                                             "Call-ID: c1\r\nCSeq: 5 REFER\r\nRefer-To: <sip:carol@192.0.2.3>\r\n"))
                          .get());

    struct ResponseCase {
        const char* fields;
        bool own;
    };
    // A response is the subscription's own only if its From tag, Call-ID, CSeq number and CSeq
    // method all match the stored SUBSCRIBE. Each row after the first changes just one of these,
    // so each one shows that the check depends on that part.
    const std::vector<ResponseCase> responses = {
        {"From: <sip:alice@192.0.2.1>;tag=f1\r\nCall-ID: c1\r\nCSeq: 5 SUBSCRIBE\r\n", true},
        {"From: <sip:alice@192.0.2.1>;tag=f1\r\nCall-ID: c1\r\nCSeq: 5 NOTIFY\r\n", false},
        {"From: <sip:alice@192.0.2.1>;tag=f1\r\nCall-ID: c2\r\nCSeq: 5 SUBSCRIBE\r\n", false},
        {"From: <sip:alice@192.0.2.1>;tag=f2\r\nCall-ID: c1\r\nCSeq: 5 SUBSCRIBE\r\n", false},
        {"From: <sip:alice@192.0.2.1>;tag=f1\r\nCall-ID: c1\r\nCSeq: 6 SUBSCRIBE\r\n", false},
    };
    for (const ResponseCase& c : responses) {
        UniRef<SIPResponse> r =
            parse<SIPResponse>(head("SIP/2.0 200 OK", std::string(c.fields) + "To: <sip:bob@192.0.2.2>;tag=t1\r\n"));
        EXPECT_EQ(subscribe->isResponseToRequest(r.get()), c.own) << c.fields;
    }

    struct NotifyCase {
        const char* method;
        const char* fields;
        bool forSubscribe;
        bool forRefer;
    };
    // A NOTIFY's To tag and Call-ID must equal the stored request's From tag and Call-ID. Its
    // Event must then either be absent, or carry an id equal to the subscription's event id: 7
    // from the presence Event, or 5 from the REFER's CSeq. A presence Event without an id, or with
    // id 8, matches neither. A request that is not a NOTIFY matches no subscription.
    const std::vector<NotifyCase> notifies = {
        {"NOTIFY", "To: <sip:alice@192.0.2.1>;tag=f1\r\nCall-ID: c1\r\nEvent: presence;id=7\r\n", true, false},
        {"NOTIFY", "To: <sip:alice@192.0.2.1>;tag=f1\r\nCall-ID: c1\r\n", true, true},
        {"NOTIFY", "To: <sip:alice@192.0.2.1>;tag=f1\r\nCall-ID: c1\r\nEvent: presence\r\n", false, false},
        {"NOTIFY", "To: <sip:alice@192.0.2.1>;tag=f1\r\nCall-ID: c1\r\nEvent: presence;id=8\r\n", false, false},
        {"NOTIFY", "To: <sip:alice@192.0.2.1>;tag=f1\r\nCall-ID: c1\r\nEvent: refer;id=5\r\n", false, true},
        {"NOTIFY", "To: <sip:alice@192.0.2.1>;tag=f9\r\nCall-ID: c1\r\nEvent: presence;id=7\r\n", false, false},
        {"NOTIFY", "To: <sip:alice@192.0.2.1>;tag=f1\r\nCall-ID: c9\r\nEvent: refer\r\n", false, false},
        {"MESSAGE", "To: <sip:alice@192.0.2.1>;tag=f1\r\nCall-ID: c1\r\n", false, false},
    };
    for (const NotifyCase& c : notifies) {
        UniRef<SIPRequest> n = parse<SIPRequest>(
            head(std::string(c.method) + " sip:alice@192.0.2.1 SIP/2.0",
                 std::string(c.fields) + "From: <sip:bob@192.0.2.2>;tag=t1\r\nCSeq: 1 " + c.method + "\r\n"));
        EXPECT_EQ(subscribe->isOwnNotify(n.get()), c.forSubscribe) << c.fields;
        EXPECT_EQ(refer->isOwnNotify(n.get()), c.forRefer) << c.fields;
    }
}

// Two publications of one SIP-TLS mode client: versions n and n + 1 of the
// same instance, as SERVICE requests with the rich-presence type.
TEST(RichPresence, SuccessivePublicationsOverUdp) {
    // The UDP peer acts as the client's domain and records each datagram that reaches it.
    UdpPeer server;
    TlcEpConfig config = loopbackConfig(freeSipPort(true));
    config.useTLS = false;
    // With TLS and TCP both off, the publications can only leave over UDP, although SIP-TLS mode
    // is set below.
    config.useTCP = false;
    TlcEndpointSIP endpoint;
    endpoint.setSIPTiming(fastTiming());
    ASSERT_EQ(endpoint.initialize(0, config), 0);
    UniRef<TlcRegClientLocalSIP> client(new TlcRegClientLocalSIP(&endpoint));
    client->setUserName("alice");
    // Pointing the domain at the peer's port sends the SERVICE requests, and the publications'
    // URI, to that peer.
    client->setDomain(("127.0.0.1:" + std::to_string(server.port)).c_str());
    client->setSipTlsMode(true);
    // Read before publishing; each successful publishPresence uses the current version and then
    // advances it by one, as the check against version + 2 shows.
    const int version = client->getPublicationVersion();

    SIPManager* manager = endpoint.getSIPManager();
    ASSERT_TRUE(manager->publishPresence(client.get(), TlcSubscription::PRESENCE_INUSE, "busy"));
    ASSERT_TRUE(manager->publishPresence(client.get(), TlcSubscription::PRESENCE_OPEN, ""));
    // Waits until at least two SERVICE datagrams have arrived; retransmissions count toward this,
    // so the second publication is searched for by its content.
    ASSERT_TRUE(server.waitStarting("SERVICE ", 2));
    std::vector<std::string> texts;
    // The texts keep their order of arrival, so the front one is the INUSE publication sent first.
    for (const auto& d : server.starting("SERVICE ")) texts.push_back(d.text);
    const std::string instance = "instance=\"" + std::to_string(client->getInstance()) + "\"";
    EXPECT_EQ(client->getPublicationVersion(), version + 2);
    // Retransmissions repeat the first; the second publication is the
    // first text with another version.
    std::string first = texts.front(), second;
    // The OPEN publication is the only one with availability 3500; the last match is taken, so a
    // retransmission of it does no harm.
    for (const auto& t : texts)
        if (t.find("<availability>3500") != std::string::npos) second = t;
    ASSERT_FALSE(second.empty());
    // Three matches, one per container, each carrying the version that was current when the
    // publication was sent.
    EXPECT_EQ(countOf(first, "version=\"" + std::to_string(version) + "\""), 3u) << first;
    EXPECT_EQ(countOf(second, "version=\"" + std::to_string(version + 1) + "\""), 3u) << second;
    EXPECT_EQ(countOf(first, instance), 3u);
    EXPECT_EQ(countOf(second, instance), 3u);
    // The Content-Type value is checked without the field's name, so the match holds whether the
    // long or the compact header name is used.
    EXPECT_NE(first.find(": application/msrtc-category-publish+xml\r\n"), std::string::npos) << first;
    EXPECT_NE(first.find("<availability>6501</availability><activity token=\"on-the-phone\"/>"), std::string::npos);
    EXPECT_NE(first.find("SERVICE sip:alice@127.0.0.1:" + std::to_string(server.port) + " SIP/2.0"), std::string::npos);
    EXPECT_NE(first.find("<publications uri=\"sip:alice@127.0.0.1:" + std::to_string(server.port) + "\">"),
              std::string::npos);
    // Not secure: no transport parameter, a plain Contact.
    EXPECT_EQ(first.find("transport=tls"), std::string::npos);
    endpoint.uninitialize();
}

// A MESSAGE's record waits for its transaction's end; the clean-up job then
// lets it go, and only it.
TEST(InstantMessages, RecordsLeaveOnceFinished) {
    // Inherits the manager's constructors and makes the protected finish callback callable from
    // the test.
    struct Manager : SIPManager {
        using SIPManager::SIPManager;
        using SIPManager::onInstantMessageFinished;
    };
    TlcEpConfig config = loopbackConfig(freeSipPort(true));
    // A manager with no endpoint, which is enough for the pending-message bookkeeping tested here.
    Manager manager(nullptr, config);
    auto transaction = [&](const char* callId) {
        UniRef<SIPRequest> r = parse<SIPRequest>(head(
            "MESSAGE sip:bob@192.0.2.2 SIP/2.0",
            std::string("From: <sip:alice@192.0.2.1>;tag=f1\r\nTo: <sip:bob@192.0.2.2>\r\nCall-ID: ") + callId +
                "\r\nCSeq: 1 MESSAGE\r\n"));
        // Each MESSAGE gets its own client transaction, told apart by its Call-ID.
        return UniRef<SIPTransaction>(new SIPTransaction(&manager, r.get(), SIPTransaction::ROLE_CLIENT));
    };
    UniRef<SIPTransaction> first = transaction("m1"), second = transaction("m2");
    UniRef<SIPManager::PendingMessage> a(new SIPManager::PendingMessage(first.get()));
    UniRef<SIPManager::PendingMessage> b(new SIPManager::PendingMessage(second.get()));
    manager.addPendingMessage(a.get());
    manager.addPendingMessage(b.get());
    // Clean-up keeps unfinished records, so both are still counted afterwards.
    manager.runCleanup();
    EXPECT_EQ(manager.getPendingMessageCount(), 2);
    EXPECT_FALSE(a->isFinished());
    // The transaction's end marks only the record that holds this transaction; b stays pending.
    manager.onInstantMessageFinished(first.get());
    EXPECT_TRUE(a->isFinished());
    EXPECT_FALSE(b->isFinished());
    // Now only a is finished, and clean-up drops just that record.
    manager.runCleanup();
    EXPECT_EQ(manager.getPendingMessageCount(), 1);
    // A record can also be marked finished directly, without its transaction ending.
    manager.markMessageFinished(b.get());
    manager.runCleanup();
    EXPECT_EQ(manager.getPendingMessageCount(), 0);
}

// A plain TCP client on loopback that writes SIP requests and reads the
// status of each answer.
class TcpClient {
public:
    // A failed connect leaves connected false. The local port that getsockname returns is the one
    // the engine sees, so it is used in the Via and when looking up the connection.
    explicit TcpClient(int port) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopback);
        a.sin_port = htons(static_cast<uint16_t>(port));
        connected = connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        localPort = ntohs(a.sin_port);
    }
    ~TcpClient() { close(m_fd); }
    // The status line of the answer, empty after 15 s without one.
    std::string ask(const std::string& request) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a signal; a
        // short or failed send gives an empty status.
        if (send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return std::string();
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // Reads until the end of the headers or the deadline. The 100 ms poll slices let the
        // deadline be checked even when nothing arrives, and any body after the headers is
        // ignored.
        while (got.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            // A closed connection or a read error ends the wait with whatever has been gathered.
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        // Keeps only the status line; if nothing came, find gives npos and the empty text is
        // returned whole.
        return got.substr(0, got.find("\r\n"));
    }

    bool connected = false;
    int localPort = 0;

private:
    int m_fd;
};

// Refuses every call and records each instant message as "source|event", in order of arrival, so
// tests can wait for a count and then read the entries by index.
class MessageListener : public TlcEndpointListener {
public:
    bool onNewCall(TlcCall*, CallApplicationParameters*) override { return false; }
    // Returning true accepts the message; the TCP client then expects a 200 OK.
    bool onInstantMessage(const std::string& source, const std::string& event, const std::string&,
                          const std::string&, TlcCall*) override {
        heard.add(source + "|" + event);
        return true;
    }
    Inbox<std::string> heard;
};

// A PUBLISH over TCP whose Via names the client's own local port. The Call-ID also goes into the
// branch, so each request is a new transaction. The two-byte body "hi" matches Content-Length 2.
std::string publishText(int enginePort, int localPort, const char* event, const char* callId) {
    return "PUBLISH sip:alice@127.0.0.1:" + std::to_string(enginePort) +
           " SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:" + std::to_string(localPort) +
           ";branch=z9hG4bK-p" + callId + "\r\nFrom: <sip:bob@example.test>;tag=b1\r\nTo: <sip:alice@127.0.0.1>\r\n"
           "Call-ID: " + callId + "\r\nCSeq: 1 PUBLISH\r\nMax-Forwards: 70\r\nEvent: " + event +
           "\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi";
}

// With the registrar role, a PUBLISH over the connection a remote endpoint
// registered on names it by its address of record and device; the same
// from another connection by its address and port.
TEST(PublishSource, RegisteredRemoteClientOnItsConnection) {
    TlcEpConfig config = loopbackConfig(freeSipPort(true));
    config.useTLS = false;
    TlcGatekeeper registrar;
    MessageListener listener;
    TlcEndpointSIP endpoint;
    endpoint.setSIPTiming(fastTiming());
    endpoint.setListener(&listener);
    // Passing the gatekeeper to initialize gives the endpoint the registrar role that the
    // attribution below depends on.
    ASSERT_EQ(endpoint.initialize(0, config, &registrar), 0);
    SIPManager* manager = endpoint.getSIPManager();

    // Two separate connections from two different local ports; only own will be tied to the
    // registration.
    TcpClient own(config.sipPort), other(config.sipPort);
    ASSERT_TRUE(own.connected && other.connected);
    // The first request makes the engine's side of the connection known.
    EXPECT_EQ(own.ask(publishText(config.sipPort, own.localPort, "dialog", "first")), "SIP/2.0 200 OK");
    // Waits until the first PUBLISH has been heard before the connection is looked up by the
    // client's address and port.
    ASSERT_TRUE(listener.heard.waitFor(1, std::chrono::seconds(15)));
    UniRef<SIPRFC2616Connection> connection = manager->findConnection(kLoopback, own.localPort, false);
    ASSERT_TRUE(connection);

    // The REGISTER's Call-ID holds a slash, an at sign and a space, so the device id built from it
    // must be percent-encoded.
    FakeManager fake;
    UniRef<SIPRequest> reg(static_cast<SIPRequest*>(SIPMessage::createFromText(
        &fake, head("REGISTER sip:127.0.0.1 SIP/2.0", "From: <sip:bob@example.test>;tag=r1\r\n"
                                                      "To: \"Bob\" <sip:bob@example.test;user=phone>\r\n"
                                                      "Call-ID: dev/1@host a\r\nCSeq: 1 REGISTER\r\n"
                                                      "Contact: <sip:bob@127.0.0.1>\r\n"))));
    ASSERT_TRUE(reg);
    // Ties the registration to own's connection, which makes later requests on that connection
    // attributable to this remote endpoint.
    reg->connectionId = connection->getConnectionId();
    UniRef<TlcRegClientRemoteSIP> client(new TlcRegClientRemoteSIP(&endpoint, nullptr));
    UniRef<TlcGatekeeperRegistrationRequestSIP> request(
        new TlcGatekeeperRegistrationRequestSIP(client.get(), reg.get()));
    client->setRequest(request.get());
    registrar.addRemoteEndpoint(client.get());

    EXPECT_EQ(own.ask(publishText(config.sipPort, own.localPort, "x-acme-status", "second")), "SIP/2.0 200 OK");
    EXPECT_EQ(other.ask(publishText(config.sipPort, other.localPort, "x-acme-status", "third")), "SIP/2.0 200 OK");
    ASSERT_TRUE(listener.heard.waitFor(3, std::chrono::seconds(15)));
    const auto heard = listener.heard.all();
    // The source is the To URI's address of record, without the display name or user=phone, plus
    // x-deviceId with the Call-ID encoded: slash as %2F, at sign as %40, space as %20.
    EXPECT_EQ(heard[1], "sip:bob@example.test;x-deviceId=dev%2F1%40host%20a|x-acme-status");
    // The same PUBLISH on the other connection has no registration behind it, so its source is
    // only the peer's address and port.
    EXPECT_EQ(heard[2], "127.0.0.1:" + std::to_string(other.localPort) + "|x-acme-status");

    // Undoes the registration and drops the request before shutting down, so nothing refers to the
    // stack-held objects once the endpoint goes away.
    registrar.removeRemoteEndpoint(client.get());
    client->setRequest(nullptr);
    endpoint.uninitialize();
}

}  // namespace
