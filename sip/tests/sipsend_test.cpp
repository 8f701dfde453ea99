// Sending requests: completion, the next hop, the destination choice and
// its heuristic, the per-destination copy (Via, Contact, From, SDP), the
// switch of large requests to TCP, cached addresses, the proxy fallback and
// SRV ports against dnsmasq; sendResponse; and the small builders of local
// identity and standard header fields.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "net/tests/support/dns_support.h"
#include "sdp/SDPDescSession.h"
#include "sip/SIPMessageSDP.h"
#include "sip/SIPRouteSet.h"
#include "sip/tests/support/SipStack.h"
#include "sip/tests/support/SipText.h"

using namespace sip_test;

namespace {

// Accepts TCP connections on 127.0.0.1 (on a given port, or any) and keeps
// everything it reads.
class TcpPeer {
public:
    // Port 0 lets the kernel choose, and getsockname then stores the port actually bound in port.
    // If bind or listen fails, port stays 0 and no reader thread starts, so tests can assert port
    // > 0. SO_REUSEADDR lets a wantedPort that was just freed be bound again.
    explicit TcpPeer(int wantedPort = 0) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopback);
        a.sin_port = htons(static_cast<uint16_t>(wantedPort));
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_fd, 8) != 0) return;
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        m_thread = std::thread([this] { loop(); });
    }
    // The loop thread sees m_stop within one 20 ms poll timeout. The sockets are closed only after
    // the join, because the loop polls and reads them until then.
    ~TcpPeer() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        for (int c : m_clients) close(c);
        close(m_fd);
    }
    // Returns a copy taken under the lock, since the loop thread appends to m_text concurrently.
    std::string text() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_text;
    }
    // Searches the combined bytes of all connections, waiting up to ms milliseconds (10000 by
    // default).
    bool waitFor(const std::string& part, int ms = 10000) {
        return ::waitFor([&] { return text().find(part) != std::string::npos; }, ms);
    }

    int port = 0;

private:
    // Each pass polls the listener plus every accepted client, for at most 20 ms, so the stop flag
    // is checked at least that often. A ready listener yields one new client per pass. A client
    // whose recv returns 0 or fails is skipped but stays in the list. Bytes from all clients are
    // appended to one string in arrival order.
    void loop() {
        char buffer[65536];
        while (!m_stop) {
            std::vector<pollfd> fds{{m_fd, POLLIN, 0}};
            for (int c : m_clients) fds.push_back({c, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents) m_clients.push_back(accept(m_fd, nullptr, nullptr));
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) continue;
                std::lock_guard<std::mutex> g(m_lock);
                m_text.append(buffer, static_cast<size_t>(n));
            }
        }
    }

    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    // Touched only by the loop thread, and by the destructor after the join.
    std::vector<int> m_clients;
    // Guards m_text only.
    std::mutex m_lock;
    std::string m_text;
};

const char* const kOffer =
    "v=0\r\n"
    "o=tester 1 1 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "c=IN IP4 127.0.0.1\r\n"
    "t=0 0\r\n"
    "m=audio 4000 RTP/AVP 0\r\n"
    "c=IN IP4 127.0.0.1\r\n"
    "a=rtpmap:0 PCMU/8000\r\n";

class Send : public ::testing::Test {
protected:
    // Tests edit config before calling start(), which builds a new manager from it. freeSipPort
    // supplies the signalling port.
    void SetUp() override { config = loopbackConfig(freeSipPort(true)); }
    void TearDown() override {
        // Prints the captured log only when the test failed, to show what the manager logged.
        if (HasFailure())
            for (const std::string& line : log.appender().lines()) std::printf("  log: %s\n", line.c_str());
        if (manager) manager->stopSignaling();
    }
    void start() {
        manager = std::make_unique<TestSIPManager>(nullptr, config);
        manager->setTiming(fastTiming(50));
        // A fatal assertion here returns only from start(). The calling test keeps running, with
        // its failure recorded.
        ASSERT_EQ(manager->openSignalingSockets(), 0);
    }
    SIPManager* sip() { return manager.get(); }
    // A request as the call layer builds one: To, From with a tag, the
    // completed mandatory fields and the Contact.
    UniRef<SIPRequest> make(int method, const std::string& uri) {
        // The steps follow the call layer: To first, then From with a fresh tag, then complete(),
        // then the Contact. complete() fills in the mandatory fields, including the Via that tests
        // later strip or edit.
        UniRef<SIPRequest> r(new SIPRequest(manager.get(), method, URI(uri.c_str(), "sip")));
        UniRef<SIPHeaderField_ToFrom> to(new SIPHeaderField_ToFrom(true, UniStr(), URI(uri.c_str(), "sip")));
        r->addField(to.get());
        UniRef<SIPHeaderField_ToFrom> from(new SIPHeaderField_ToFrom(false, UniStr(), URI("sip:tester@127.0.0.1", "sip")));
        from->generateTag();
        r->addField(from.get());
        r->complete();
        sip()->addContact(r.get(), SIPManager::URI_KIND_SIP);
        return r;
    }
    // The default extra forces UDP. Passing "" gives a bare address that the heuristic must
    // handle, and other strings name a transport.
    std::string udpUri(int port, const char* extra = ";transport=udp") {
        return "sip:bob@127.0.0.1:" + std::to_string(port) + extra;
    }
    // Counts client-role transactions only, the kind a sent request can create.
    int clientTransactions() { return static_cast<int>(manager->getTransactions(SIPTransaction::ROLE_CLIENT).size()); }

    TlcEpConfig config;
    std::unique_ptr<TestSIPManager> manager;
    LogCapture log{"dudarodezozer.SIPManager"};
};

// --- Completion. ---

TEST_F(Send, RefusesWhatCannotBeSentAndCompletesTheRest) {
    // rportEnabled makes the generated Via carry an empty rport, which is checked below.
    config.rportEnabled = true;
    start();
    UdpPeer peer;

    // A request with no Via is refused with -1 and an error, and it creates no transaction.
    UniRef<SIPRequest> noVia = make(SIPMethodMask::OPTIONS, udpUri(peer.port));
    noVia->removeField(SIP_HDR_VIA);
    EXPECT_EQ(manager->sendRequest(noVia.get()), -1);
    EXPECT_TRUE(log.appender().contains(
        "ERROR|Cannot send a request that does not contain a \"Via\" field. Request not sent."));

    UniRef<SIPRequest> cancel = make(SIPMethodMask::CANCEL, udpUri(peer.port));
    UniRef<SIPHeaderField> via(cancel->getField(SIP_HDR_VIA));
    // A CANCEL with an empty branch is refused rather than given a new branch, unlike the OPTIONS
    // below.
    static_cast<SIPHeaderField_Via*>(via.get())->setBranch(UniStr());
    EXPECT_EQ(manager->sendRequest(cancel.get()), -1);
    EXPECT_TRUE(log.appender().contains(
        "ERROR|Cannot send a CANCEL request that does not contain a branch parameter. Request not sent."));
    EXPECT_EQ(clientTransactions(), 0);

    // Another method gets a branch, a Content-Length and an empty rport.
    UniRef<SIPRequest> options = make(SIPMethodMask::OPTIONS, udpUri(peer.port));
    UniRef<SIPHeaderField> optionsVia(options->getField(SIP_HDR_VIA));
    static_cast<SIPHeaderField_Via*>(optionsVia.get())->setBranch(UniStr());
    options->removeField(SIP_HDR_CONTENT_LENGTH);
    // Starts true so the test sees sendRequest clear it for a UDP destination.
    bool allTls = true;
    EXPECT_GT(manager->sendRequest(options.get(), nullptr, &allTls), 0);
    EXPECT_FALSE(allTls);
    ASSERT_TRUE(peer.waitStarting("OPTIONS ", 1));
    const std::string sent = peer.starting("OPTIONS ")[0].text;
    EXPECT_NE(sent.find(";branch=z9hG4bK"), std::string::npos) << sent;
    EXPECT_NE(sent.find(";rport"), std::string::npos) << sent;
    EXPECT_NE(sent.find("Content-Length: 0\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("Via: SIP/2.0/UDP 127.0.0.1:"), std::string::npos) << sent;
    // One client transaction, for the copy that went out.
    EXPECT_EQ(clientTransactions(), 1);
    // The transaction is found from the caller's request, though what went out was a
    // per-destination copy.
    EXPECT_TRUE(manager->findTransaction(options.get(), false, SIPTransaction::ROLE_CLIENT));

    // An ACK gets no transaction.
    EXPECT_GT(manager->sendRequest(make(SIPMethodMask::ACK, udpUri(peer.port)).get()), 0);
    EXPECT_EQ(clientTransactions(), 1);
    // sendRequestSimple reports success as a bool rather than a count.
    EXPECT_TRUE(sip()->sendRequestSimple(make(SIPMethodMask::MESSAGE, udpUri(peer.port)).get()));
}

// --- Destination choice and the heuristic for addresses of unknown kind. ---

struct ChoiceCase {
    const char* uri;
    // The transports enabled in config for this case.
    bool udp, tcp, tls;
    const char* expect;  // the Fork line's protocol, or the error's tail
};

TEST_F(Send, DestinationChoiceAndItsErrors) {
    // A bare numeric target takes TCP when TCP is enabled and UDP otherwise, and transport=udp
    // forces UDP. sips or transport=tls take TLS and fail when TLS is off, and sips with
    // transport=udp fails. With TCP and UDP both off, a sip target fails even with TLS on.
    const ChoiceCase cases[] = {
        // A numeric target without a transport: TCP before UDP.
        {"sip:bob@127.0.0.1:%d", true, true, true, "protocol=TCP"},
        {"sip:bob@127.0.0.1:%d", true, false, true, "protocol=UDP"},
        {"sip:bob@127.0.0.1:%d;transport=udp", true, true, true, "protocol=UDP"},
        {"sip:bob@127.0.0.1:%d;transport=tcp", true, true, false, "protocol=TCP"},
        {"sips:bob@127.0.0.1:%d", true, true, true, "protocol=TLS"},
        {"sip:bob@127.0.0.1:%d;transport=tls", true, true, true, "protocol=TLS"},
        {"sips:bob@127.0.0.1:%d", true, true, false, "\"127.0.0.1\" (TLS is disabled)."},
        {"sip:bob@127.0.0.1:%d;transport=tls", true, true, false, "\"127.0.0.1\" (TLS is disabled)."},
        {"sips:bob@127.0.0.1:%d;transport=udp", true, true, true,
         "\"127.0.0.1\" (UDP transport not allowed in SIPS URI)."},
        {"sip:bob@127.0.0.1:%d", false, false, true, "\"127.0.0.1\" (TCP and UDP are disabled)."},
    };
    TcpPeer tcp;
    UdpPeer udp;
    for (const ChoiceCase& c : cases) {
        config.useUDP = c.udp;
        config.useTCP = c.tcp;
        config.useTLS = c.tls;
        start();
        char uri[128];
        const bool tcpLike = std::string(c.expect).find("TCP") != std::string::npos;
        std::snprintf(uri, sizeof uri, c.uri, tcpLike ? tcp.port : udp.port);
        log.appender().clear();
        const int result = manager->sendRequest(make(SIPMethodMask::OPTIONS, uri).get());
        // rfind at position 0 is a prefix test, and it separates success cases from error cases.
        if (std::string(c.expect).rfind("protocol=", 0) == 0) {
            EXPECT_TRUE(log.appender().contains(std::string(c.expect) + ", local signaling IP: 127.0.0.1.")) << uri;
        } else {
            EXPECT_EQ(result, -1) << uri;
            EXPECT_TRUE(log.appender().contains(std::string("ERROR|Cannot resolve destinations for URI ") + c.expect))
                << uri;
            EXPECT_EQ(clientTransactions(), 0) << uri;
        }
        // The manager is rebuilt for each case because start() builds it from the transport
        // switches of that case.
        manager->stopSignaling();
        manager.reset();
    }
    // Checked after the loop: the TCP peer got an OPTIONS, and the UDP peer got at least two, one
    // for each UDP case.
    EXPECT_TRUE(tcp.waitFor("OPTIONS sip:bob@127.0.0.1"));
    EXPECT_TRUE(udp.waitStarting("OPTIONS ", 2));
}

TEST_F(Send, UdpOnlyIgnoresTheTransportItCannotHonour) {
    config.useTCP = false;
    config.useTLS = false;
    start();
    TcpPeer tcp;
    // transport=tcp with only UDP enabled: the resolved TCP address is used
    // as it is, with the heuristic's warning.
    EXPECT_GT(manager->sendRequest(make(SIPMethodMask::OPTIONS, udpUri(tcp.port, ";transport=tcp")).get()), 0);
    EXPECT_TRUE(log.appender().contains(
        "WARN |RFC-3263 Heuristic: cannot send request using current transport settings. Ignoring transport "
        "configuration."));
    // With forking disabled, the heuristic keeps a single destination.
    EXPECT_TRUE(log.appender().contains("RFC-3263 Heuristic: added 1 destination (forking disabled)."));
    // The TCP peer receiving the request shows it went over TCP, although useTCP is false.
    EXPECT_TRUE(tcp.waitFor("OPTIONS "));
}

// --- The per-destination copy. ---

TEST_F(Send, CopyCarriesTheSignallingAddress) {
    config.natAddress = 0xC0000207;  // 192.0.2.7
    start();
    UdpPeer peer;
    UniRef<SIPRequest> invite = make(SIPMethodMask::INVITE, udpUri(peer.port));
    UniRef<SDPDescSession> sdp(sipParseSDP(UniStr(kOffer)));
    invite->setSDP(sdp.get());
    ASSERT_GT(manager->sendRequest(invite.get()), 0);
    ASSERT_TRUE(peer.waitStarting("INVITE ", 1));
    const std::string sent = peer.starting("INVITE ")[0].text;
    EXPECT_NE(sent.find("Via: SIP/2.0/UDP 192.0.2.7:"), std::string::npos) << sent;
    EXPECT_NE(sent.find("@192.0.2.7:"), std::string::npos) << sent;  // Contact
    EXPECT_NE(sent.find("From: <sip:tester@192.0.2.7>;tag="), std::string::npos) << sent;
    EXPECT_NE(sent.find("o=tester 1 1 IN IP4 192.0.2.7\r\n"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("IN IP4 127.0.0.1"), std::string::npos) << sent;
    EXPECT_NE(sent.find("transport=udp"), std::string::npos) << sent;
    // UDP leaves the Contact's transport alone; the body length is right.
    EXPECT_EQ(sent.find("transport=tcp"), std::string::npos) << sent;
    // The body starts after the first blank line, and the Content-Length must equal the number of
    // bytes that follow it.
    const size_t body = sent.find("\r\n\r\n") + 4;
    EXPECT_NE(sent.find("Content-Length: " + std::to_string(sent.size() - body)), std::string::npos) << sent;
    // The caller's request got the same From (its CANCEL and ACK repeat it)
    // and remembers where it went.
    EXPECT_EQ(std::string(invite->getFromURI().getHost().view()), "192.0.2.7");
    EXPECT_EQ(invite->remotePort, peer.port);
    EXPECT_TRUE(log.appender().contains(
        "Fork[0]: using local=127.0.0.1:" + std::to_string(config.sipPort) + ", remote=127.0.0.1:" +
        std::to_string(peer.port) + ", protocol=UDP, local signaling IP: 192.0.2.7."));
}

TEST_F(Send, InviteOverTcpAsksForTcpInItsContact) {
    start();
    TcpPeer tcp;
    ASSERT_GT(manager->sendRequest(make(SIPMethodMask::INVITE, udpUri(tcp.port, ";transport=tcp")).get()), 0);
    ASSERT_TRUE(tcp.waitFor("\r\n\r\n"));
    const std::string sent = tcp.text();
    EXPECT_NE(sent.find("Via: SIP/2.0/TCP 127.0.0.1:"), std::string::npos) << sent;
    // The Contact ends in ";transport=tcp>", so the parameter sits inside the angle brackets, on
    // the URI.
    EXPECT_NE(sent.find(";transport=tcp>"), std::string::npos) << sent;
}

// Over TLS the Via asks for connection reuse and the Contact for TLS (or
// leaves it alone when the target already says transport=tls). Nobody
// listens, so the send trace shows what would have gone out.
TEST_F(Send, InviteOverTlsAddsAliasAndAsksForTls) {
    start();
    // A free port with no listener, so each connection fails and sendRequest returns a negative
    // value.
    const int closed = freeSipPort();
    struct Case {
        std::string uri;
        std::string contact;
    } cases[] = {
        {"sips:bob@127.0.0.1:" + std::to_string(closed), ";transport=tls>"},
        {"sip:bob@127.0.0.1:" + std::to_string(closed) + ";transport=tls", ":" + std::to_string(config.sipPort) + ">"},
    };
    for (const Case& c : cases) {
        log.appender().clear();
        bool allTls = true;
        EXPECT_LT(manager->sendRequest(make(SIPMethodMask::INVITE, c.uri).get(), nullptr, &allTls), 0) << c.uri;
        // allTls comes back false in these cases, where the TLS connection fails.
        EXPECT_FALSE(allTls);
        EXPECT_TRUE(log.appender().contains("protocol=TLS, local signaling IP: 127.0.0.1.")) << c.uri;
        // The trace holds the text that would have been sent, so the Via's alias parameter and the
        // Contact can be checked from the log.
        EXPECT_TRUE(log.appender().contains(";alias\r\n")) << c.uri;
        EXPECT_TRUE(log.appender().contains("Via: SIP/2.0/TLS 127.0.0.1:")) << c.uri;
        EXPECT_TRUE(log.appender().contains(c.contact + "\r\n")) << c.uri;
    }
}

// A peer that listens on UDP only (a desk phone, a gateway): the TCP the
// heuristic chose for its bare address is refused, and the INVITE goes over
// UDP instead, its Via, Contact and client transaction with it; so does its
// CANCEL, on the INVITE's branch.
TEST_F(Send, RefusedTcpGivesWayToUdpForAUdpOnlyPeer) {
    start();
    UdpPeer peer;  // nothing listens on TCP at its port
    UniRef<SIPRequest> invite = make(SIPMethodMask::INVITE, udpUri(peer.port, ""));
    ASSERT_GT(manager->sendRequest(invite.get()), 0);
    // The log names the refused address and port before the fallback.
    EXPECT_TRUE(log.appender().contains("No TCP connection to 127.0.0.1:" + std::to_string(peer.port) +
                                        ". Sending over UDP."));
    // The first copy and Timer A's.
    ASSERT_TRUE(peer.waitStarting("INVITE ", 2));
    const auto copies = peer.starting("INVITE ");
    const std::string sent = copies[0].text;
    EXPECT_NE(sent.find("Via: SIP/2.0/UDP 127.0.0.1:"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("transport=tcp"), std::string::npos) << sent;
    // The retransmitted copy repeats the first Via exactly, so retransmissions keep UDP and the
    // same branch.
    EXPECT_EQ(headerOf(copies[1].text, "Via"), headerOf(sent, "Via"));
    UniRef<SIPTransaction> t = manager->findTransaction(invite.get(), false, SIPTransaction::ROLE_CLIENT);
    ASSERT_TRUE(t);
    // An unreliable transaction runs Timer A, which is why a second INVITE arrives.
    EXPECT_TRUE(t->isUnreliable());
    EXPECT_TRUE(t->isTimerRunning(SIPTransaction::TIMER_A));
    EXPECT_EQ(clientTransactions(), 1);

    UniRef<SIPRequest> cancel(manager->createCANCEL(invite.get()));
    ASSERT_GT(manager->sendRequest(cancel.get()), 0);
    ASSERT_TRUE(peer.waitStarting("CANCEL ", 1));
    // The CANCEL's Via matches the INVITE's, transport and branch included.
    EXPECT_EQ(headerOf(peer.starting("CANCEL ")[0].text, "Via"), headerOf(sent, "Via"));
}

// The fallback is for TCP that nothing asked for: a URI that names TCP, or
// a manager without UDP, keeps the refusal.
TEST_F(Send, RefusedTcpStaysRefusedWhenTcpWasAskedForOrUdpIsOff) {
    struct Case {
        const char* extra;
        bool udp;
        bool overUdp;
    } cases[] = {{"", true, true}, {";transport=tcp", true, false}, {"", false, false}};
    UdpPeer peer;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.extra) + (c.udp ? " UDP on" : " UDP off"));
        config.useUDP = c.udp;
        start();
        log.appender().clear();
        // The UDP peer outlives the cases, so counts are taken relative to what earlier cases
        // sent.
        const size_t before = peer.starting("OPTIONS ").size();
        UniRef<SIPRequest> options = make(SIPMethodMask::OPTIONS, udpUri(peer.port, c.extra));
        const int result = manager->sendRequest(options.get());
        if (c.overUdp) {
            EXPECT_GT(result, 0);
            EXPECT_TRUE(peer.waitStarting("OPTIONS ", before + 1));
            UniRef<SIPTransaction> t = manager->findTransaction(options.get(), false, SIPTransaction::ROLE_CLIENT);
            ASSERT_TRUE(t);
            // Timer E running shows a non-INVITE transaction on an unreliable transport.
            EXPECT_TRUE(t->isTimerRunning(SIPTransaction::TIMER_E));
        } else {
            EXPECT_EQ(result, SIPManager::SEND_CONNECT_REFUSED);
            EXPECT_FALSE(log.appender().contains("Sending over UDP."));
        }
        manager->stopSignaling();
        manager.reset();
        if (!c.overUdp) {
            // Checked after the manager is gone: nothing reached the UDP peer for a refused case.
            EXPECT_EQ(peer.starting("OPTIONS ").size(), before);
        }
    }
}

// An INVITE above 1300 bytes leaves a UDP destination over TCP, unless the
// Request-URI insists on UDP. dnsmasq names a UDP-only service so that the
// destination is UDP without a transport parameter.
TEST_F(Send, LargeInviteSwitchesToTcpUnlessUdpIsForced) {
    if (!dnstest::Dnsmasq::available()) GTEST_SKIP() << "dnsmasq is not installed";
    TcpPeer tcp;
    ASSERT_GT(tcp.port, 0);
    UdpPeer udp;
    // The UDP SRV record points at the TCP peer's port. When the large INVITE switches to TCP, it
    // connects to that same port, where TcpPeer listens.
    dnstest::Dnsmasq dns({"--local=/example.test/", "--host-record=peer.example.test,127.0.0.1",
                          "--srv-host=_sip._udp.big.example.test,peer.example.test," + std::to_string(tcp.port)});
    ASSERT_TRUE(dns.started());
    start();
    // The manager's DNS client is pointed at dnsmasq on loopback.
    manager->getDNSClient()->setServerIP(kLoopback);
    manager->getDNSClient()->setServerPort(dns.port());
    // A 1400-byte body puts the INVITE above the 1300-byte limit.
    const std::string padding(1400, 'x');

    UniRef<SIPRequest> invite = make(SIPMethodMask::INVITE, "sip:bob@big.example.test");
    invite->setBody(UniBody("text/plain", UniStr(padding.c_str())));
    ASSERT_GT(manager->sendRequest(invite.get()), 0);
    ASSERT_TRUE(tcp.waitFor("Via: SIP/2.0/TCP "));
    EXPECT_TRUE(log.appender().contains("bytes long. Switching from UDP to TCP"));
    EXPECT_TRUE(log.appender().contains("INFO |REQ|TCP|"));
    // Its CANCEL is small but follows it onto the TCP connection.
    UniRef<SIPRequest> cancel(manager->createCANCEL(invite.get()));
    ASSERT_GE(manager->sendRequest(cancel.get()), 0);
    EXPECT_TRUE(tcp.waitFor("CANCEL sip:bob@big.example.test SIP/2.0"));
    // The UDP peer sees no CANCEL.
    EXPECT_TRUE(udp.starting("CANCEL ").empty());

    // udpUri adds transport=udp, which keeps this large INVITE on UDP.
    UniRef<SIPRequest> forced = make(SIPMethodMask::INVITE, udpUri(udp.port));
    forced->setBody(UniBody("text/plain", UniStr(padding.c_str())));
    ASSERT_GT(manager->sendRequest(forced.get()), 0);
    EXPECT_TRUE(udp.waitStarting("INVITE ", 1));
    EXPECT_TRUE(log.appender().contains(
        "bytes long. Skipping mandatory switch to TCP due to forced transport param in RURI."));
}

// --- Resolution: SRV ports, cached addresses, the proxy fallback. ---

class SendDns : public Send {
protected:
    void SetUp() override {
        Send::SetUp();
        // GTEST_SKIP in SetUp skips the test body. Send::SetUp runs first, so config is set either
        // way.
        if (!dnstest::Dnsmasq::available()) GTEST_SKIP() << "dnsmasq is not installed";
    }
    // Each test adds its own records on top of the shared host record. The manager is built only
    // after dnsmasq starts, and is then pointed at its port.
    void startWith(const std::vector<std::string>& records) {
        std::vector<std::string> args{"--local=/example.test/", "--host-record=peer.example.test,127.0.0.1"};
        args.insert(args.end(), records.begin(), records.end());
        dns = std::make_unique<dnstest::Dnsmasq>(args);
        ASSERT_TRUE(dns->started());
        start();
        manager->getDNSClient()->setServerIP(kLoopback);
        manager->getDNSClient()->setServerPort(dns->port());
    }
    size_t queries(const std::string& name) {
        const std::string text = dns->log();
        size_t n = 0;
        for (size_t at = text.find("query["); at != std::string::npos; at = text.find("query[", at + 1))
            if (text.compare(text.find(' ', at) + 1, name.size(), name) == 0) ++n;
        return n;
    }
    std::unique_ptr<dnstest::Dnsmasq> dns;
};

TEST_F(SendDns, SrvPortIsKeptAndRetransmissionsNeedNoLookup) {
    UdpPeer peer;
    startWith({"--srv-host=_sip._udp.example.test,peer.example.test," + std::to_string(peer.port)});
    UniRef<SIPRequest> message = make(SIPMethodMask::MESSAGE, "sip:bob@example.test");
    ASSERT_GT(manager->sendRequest(message.get()), 0);
    ASSERT_TRUE(peer.waitStarting("MESSAGE ", 1));
    const size_t asked = queries("peer.example.test");
    EXPECT_GE(asked, 1u);

    // The caller's retransmission goes where the first sending went.
    message->retransmitted = 1;
    ASSERT_GT(manager->sendRequest(message.get()), 0);
    ASSERT_TRUE(peer.waitStarting("MESSAGE ", 2));
    EXPECT_TRUE(log.appender().contains("sendRequest(): Retransmitting request using cached network address 127.0.0.1:" +
                                        std::to_string(peer.port) + " for URI \"sip:bob@example.test\"."));
    // So do the transaction's own retransmissions (Timer E).
    ASSERT_TRUE(peer.waitStarting("MESSAGE ", 4));
    EXPECT_EQ(queries("peer.example.test"), asked);
    EXPECT_EQ(queries("_sip._udp.example.test"), 1u);

    // An authentication retry takes the challenged request's address.
    UniRef<SIPRequest> retry = make(SIPMethodMask::MESSAGE, "sip:bob@example.test");
    // authRetry, with address, port and transport filled in directly, makes sendRequest use them
    // without a lookup, so the SRV count stays at one.
    retry->authRetry = 1;
    retry->remoteAddress = kLoopback;
    retry->remotePort = peer.port;
    retry->setTransport("UDP");
    const size_t before = peer.starting("MESSAGE ").size();
    ASSERT_GT(manager->sendRequest(retry.get()), 0);
    EXPECT_TRUE(peer.waitStarting("MESSAGE ", before + 1));
    EXPECT_TRUE(log.appender().contains("sendRequest(): Retrying authentication using cached network address"));
    EXPECT_EQ(queries("_sip._udp.example.test"), 1u);
}

// A large request whose server names UDP moved to TCP for its size; with
// TCP refused it goes over UDP after all, shrunk.
TEST_F(SendDns, LargeRequestGoesOverUdpWhenItsTcpIsRefused) {
    UdpPeer peer;
    startWith({"--srv-host=_sip._udp.example.test,peer.example.test," + std::to_string(peer.port)});
    UniRef<SIPRequest> invite = make(SIPMethodMask::INVITE, "sip:bob@example.test");
    invite->setBody(UniBody("text/plain", UniStr(std::string(1400, 'x').c_str())));
    // The SRV record makes the destination UDP, and the size switch then picks TCP, which nothing
    // accepts at that port. The request falls back to UDP, and its Via says UDP.
    ASSERT_GT(manager->sendRequest(invite.get()), 0);
    ASSERT_TRUE(peer.waitStarting("INVITE ", 1));
    EXPECT_TRUE(log.appender().contains("bytes long. Switching from UDP to TCP"));
    EXPECT_TRUE(log.appender().contains(". Sending over UDP."));
    EXPECT_NE(peer.starting("INVITE ")[0].text.find(" SIP/2.0/UDP 127.0.0.1:"), std::string::npos);
}

TEST_F(SendDns, UnresolvableTargetFallsBackToTheProxy) {
    UdpPeer proxy;
    // TCP is off, so the proxy is reached over UDP. nowhere.example.test has no record, and
    // dnsmasq answers for example.test only from its local data.
    config.useTCP = false;
    config.outboundProxyEnabled = true;
    config.outboundProxyHost = "127.0.0.1";
    config.outboundProxyPort = proxy.port;
    startWith({});
    // Resolution fails, and the request goes to the configured proxy with its Request-URI
    // unchanged.
    ASSERT_GT(manager->sendRequest(make(SIPMethodMask::OPTIONS, "sip:bob@nowhere.example.test").get()), 0);
    EXPECT_TRUE(proxy.waitStarting("OPTIONS sip:bob@nowhere.example.test ", 1));
    EXPECT_TRUE(log.appender().contains("ERROR|sendRequest(): Cannot resolve target URI \"sip:bob@nowhere.example.test\"."));
    EXPECT_TRUE(log.appender().contains("WARN |sendRequest(): Using configured remote proxy \"sip:127.0.0.1:" +
                                        std::to_string(proxy.port) + "\"."));

    // Without the proxy switch the send fails.
    config.outboundProxyEnabled = false;
    manager->stopSignaling();
    start();
    manager->getDNSClient()->setServerIP(kLoopback);
    manager->getDNSClient()->setServerPort(dns->port());
    EXPECT_EQ(manager->sendRequest(make(SIPMethodMask::OPTIONS, "sip:bob@nowhere.example.test").get()), -1);
    EXPECT_TRUE(log.appender().contains("Failed to resolve URI \"sip:bob@nowhere.example.test\"."));
}

// --- Routes. ---

TEST_F(Send, ForcedRoutingAndLooseRoutes) {
    // Two UDP peers let the test tell the proxy apart from the target.
    UdpPeer proxy;
    UdpPeer other;
    config.useTCP = false;
    config.outboundProxyEnabled = true;
    config.forceRouting = true;
    config.outboundProxyHost = "127.0.0.1";
    config.outboundProxyPort = proxy.port;
    start();
    // The Route to the proxy with "lr" takes the request there.
    ASSERT_GT(manager->sendRequest(make(SIPMethodMask::OPTIONS, udpUri(other.port)).get()), 0);
    ASSERT_TRUE(proxy.waitStarting("OPTIONS ", 1));
    const std::string sent = proxy.starting("OPTIONS ")[0].text;
    EXPECT_NE(sent.find("Route: <sip:127.0.0.1:" + std::to_string(proxy.port) + ";lr>\r\n"), std::string::npos)
        << sent;

    // A request with its own Route keeps it and goes to its first entry.
    UniRef<SIPRequest> routed = make(SIPMethodMask::OPTIONS, udpUri(proxy.port));
    UniRef<SIPHeaderField_routeset> route(new SIPHeaderField_routeset(
        SIP_HDR_ROUTE, SIPRouteSet(UniStr(("<sip:127.0.0.1:" + std::to_string(other.port) + ";lr>").c_str()))));
    routed->addField(route.get());
    ASSERT_GT(manager->sendRequest(routed.get()), 0);
    ASSERT_TRUE(other.waitStarting("OPTIONS ", 1));
    // No ";lr>," means the proxy Route was not put in front of the request's own Route as a second
    // entry.
    EXPECT_EQ(other.starting("OPTIONS ")[0].text.find(";lr>,"), std::string::npos);

    // Strict routing (the loose-route flag cleared) sends to the Request-URI.
    UniRef<SIPRequest> strict = make(SIPMethodMask::OPTIONS, udpUri(other.port));
    strict->addField(route.get());
    UniRef<SIPHeaderField_routeset> toProxy(new SIPHeaderField_routeset(
        SIP_HDR_ROUTE, SIPRouteSet(UniStr(("<sip:127.0.0.1:" + std::to_string(proxy.port) + ">").c_str()))));
    strict->removeField(SIP_HDR_ROUTE);
    strict->addField(toProxy.get());
    // Without loose routing, the request goes to the Request-URI, the other peer, rather than to
    // the Route's proxy.
    strict->setLooseRouting(false);
    ASSERT_GT(manager->sendRequest(strict.get()), 0);
    // The Call-ID picks out this request, since the other peer already holds earlier OPTIONS.
    const std::string callId = "Call-ID: " + std::string(strict->getCallID().view()) + "\r\n";
    auto carries = [&](UdpPeer& peer) {
        for (const auto& d : peer.starting("OPTIONS "))
            if (d.text.find(callId) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(waitFor([&] { return carries(other); }));
    EXPECT_FALSE(carries(proxy));
}

// --- Responses. ---

TEST_F(Send, ResponsesGoThroughTheirTransactionOrStatelessly) {
    start();
    UdpPeer peer;
    // Builds a request as if it had arrived from the peer. It parses the text and sets the
    // addresses the receive path would set, so responses are addressed back to peer.port.
    auto incoming = [&](const char* method, const char* branch) {
        const std::string text = std::string(method) + " sip:tester@127.0.0.1 SIP/2.0\r\n"
                                 "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) + ";branch=" + branch +
                                 "\r\nFrom: <sip:bob@127.0.0.1>;tag=1\r\nTo: <sip:tester@127.0.0.1>\r\n"
                                 "Call-ID: c1\r\nCSeq: 1 " + method + "\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        UniRef<SIPMessage> m(SIPMessage::createFromText(manager.get(), text));
        m->remoteAddress = kLoopback;
        m->remotePort = peer.port;
        m->localAddress = kLoopback;
        m->localPort = config.sipPort;
        return UniRef<SIPRequest>::retain(static_cast<SIPRequest*>(m.get()));
    };
    UniRef<SIPRequest> message = incoming("MESSAGE", "z9hG4bK-a");
    // Handling the MESSAGE creates the server transaction that is looked up next.
    manager->handleIncomingMessage(message.get());
    UniRef<SIPTransaction> nist = manager->findTransaction(message.get(), false, SIPTransaction::ROLE_SERVER);
    ASSERT_TRUE(nist);
    UniRef<SIPResponse> ok(manager->createResponseFor(message.get(), 200));
    // The 200 goes through that transaction, which then reads COMPLETED.
    sip()->sendResponse(ok.get(), message.get());
    ASSERT_TRUE(peer.waitStarting("SIP/2.0 200", 1));
    EXPECT_EQ(nist->getState(), SIPTRANSACTION_COMPLETED);

    // The INFO is never handled, so it has no transaction. Its 486 is still sent, statelessly,
    // with a warning.
    UniRef<SIPRequest> loose = incoming("INFO", "z9hG4bK-b");
    UniRef<SIPResponse> busy(manager->createResponseFor(loose.get(), 486));
    sip()->sendResponse(busy.get(), loose.get());
    EXPECT_TRUE(peer.waitStarting("SIP/2.0 486", 1));
    EXPECT_TRUE(log.appender().contains("WARN |Could not find transaction for res: INFO sip:tester@127.0.0.1"));
    sip()->sendResponse(busy.get(), nullptr);  // nothing happens
}

// --- Builders. ---

TEST_F(Send, LocalUrisAndServerPorts) {
    // While the registrar is off, the domain comes from localAddress. makeLocalURI(0) gives sip
    // with sipPort, (1) gives sips with sipPort + 1, and (2) gives sip with sipPort + 1 and
    // transport=tls. With 5070, the TLS forms use 5071.
    config.localAddress = "alice@example.test";
    config.registrarEnabled = false;
    config.sipPort = 5070;
    manager = std::make_unique<TestSIPManager>(nullptr, config);
    EXPECT_EQ(std::string(sip()->makeLocalURI(0).toString().view()), "sip:alice@example.test:5070");
    EXPECT_EQ(std::string(sip()->makeLocalURI(1).toString().view()), "sips:alice@example.test:5071");
    EXPECT_EQ(std::string(sip()->makeLocalURI(2).toString().view()), "sip:alice@example.test:5071;transport=tls");
    EXPECT_EQ(std::string(sip()->getLocalUser(false).view()), "alice");
    EXPECT_EQ(std::string(sip()->getLocalUser(true).view()), "alice@example.test");
    EXPECT_EQ(std::string(sip()->getBindAddress().view()), "127.0.0.1");

    config.localAddress = "alice";
    config.registrarEnabled = true;
    config.registrarHost = "registrar.test";
    // With a registrar host, the URI takes that domain and carries no port.
    manager = std::make_unique<TestSIPManager>(nullptr, config);
    EXPECT_EQ(std::string(sip()->makeLocalURI(1).toString().view()), "sips:alice@registrar.test");
    EXPECT_EQ(std::string(sip()->getLocalUser(false).view()), "alice");

    // Without a registrar domain: the address we listen on, never the
    // machine's host name.
    for (bool registrar : {true, false}) {
        config.registrarEnabled = registrar;
        config.registrarHost = "";
        manager = std::make_unique<TestSIPManager>(nullptr, config);
        EXPECT_EQ(std::string(sip()->makeLocalURI(0).toString().view()), "sip:alice@127.0.0.1:5070");
        EXPECT_EQ(std::string(sip()->makeLocalURI(1).toString().view()), "sips:alice@127.0.0.1:5071");
        // getCallIdHost also falls back to the address the manager listens on.
        EXPECT_EQ(std::string(sip()->getCallIdHost().view()), "127.0.0.1");
    }

    struct PortCase {
        bool udp, tcp, tls, proxyTls;
        int configured;
        int port;
        const char* uri;
    };
    // An unconfigured port defaults to 5060. It becomes 5061 when TLS to the proxy is asked for
    // and TLS is on, or when TLS is the only transport, and those rows use sips. A configured port
    // is kept and written into the URI, even 5060 with TLS only.
    const PortCase cases[] = {
        {true, true, true, false, 0, 5060, "sip:proxy.test"},
        {true, true, true, true, 0, 5061, "sips:proxy.test"},
        {true, true, false, true, 0, 5060, "sip:proxy.test"},
        {false, false, true, false, 0, 5061, "sips:proxy.test"},
        {true, false, false, false, 5080, 5080, "sip:proxy.test:5080"},
        {false, false, true, false, 5060, 5060, "sips:proxy.test:5060"},
    };
    for (const PortCase& c : cases) {
        config.useUDP = c.udp;
        config.useTCP = c.tcp;
        config.useTLS = c.tls;
        config.outboundProxyUseTls = c.proxyTls;
        config.registrarUseTls = c.proxyTls;
        config.outboundProxyHost = "proxy.test";
        config.outboundProxyPort = c.configured;
        config.registrarPort = c.configured;
        manager = std::make_unique<TestSIPManager>(nullptr, config);
        EXPECT_EQ(sip()->getOutboundProxyPort(), c.port) << c.uri;
        EXPECT_EQ(sip()->getRegistrarPort(), c.port) << c.uri;
        EXPECT_EQ(std::string(sip()->makeOutboundProxyURI().toString().view()), c.uri);
    }
    // The kinds match makeLocalURI's argument: 1 for a sips scheme, 2 for transport=tls in any
    // case, and 0 otherwise.
    EXPECT_EQ(SIPManager::getURITransportKind(URI("sips:a@b", "sip")), 1);
    EXPECT_EQ(SIPManager::getURITransportKind(URI("sip:a@b;transport=TLS", "sip")), 2);
    EXPECT_EQ(SIPManager::getURITransportKind(URI("sip:a@b;transport=tcp", "sip")), 0);
}

TEST_F(Send, HeaderFieldBuilders) {
    config.useTCP = false;
    config.useTLS = false;
    config.productName = "Vorlix";
    config.productVersion = "2.1";
    manager = std::make_unique<TestSIPManager>(nullptr, config);
    UniRef<SIPRequest> reg(new SIPRequest(manager.get(), SIPMethodMask::REGISTER, URI("sip:registrar.test", "sip")));
    UniRef<SIPHeaderField_ToFrom> to(new SIPHeaderField_ToFrom(true, UniStr(), URI("sip:tester@registrar.test", "sip")));
    reg->addField(to.get());
    reg->complete();
    // The first addContact adds a Contact with the instance parameter. A second call finds it
    // present, returns false and keeps the first.
    EXPECT_TRUE(sip()->addContact(reg.get(), 0, "+sip.instance=x"));
    EXPECT_FALSE(sip()->addContact(reg.get(), 0));
    UniRef<SIPHeaderField> contact(reg->getField(SIP_HDR_CONTACT));
    EXPECT_EQ(std::string(contact->toString(0).view()),
              "Contact: \"tester\" <sip:tester@127.0.0.1:" + std::to_string(config.sipPort) +
                  ";transport=udp;+sip.instance=x>;methods=\"INVITE,CANCEL,ACK,OPTIONS,INFO,BYE,MESSAGE,UPDATE,PUBLISH\"");

    UniRef<SIPHeaderField> oldAllow(new SIPHeaderField(SIP_HDR_ALLOW));
    oldAllow->setValue("INVITE");
    reg->addField(oldAllow.get());
    // setAllow replaces the existing INVITE-only field with a single field holding kAllow.
    sip()->setAllow(reg.get());
    EXPECT_EQ(reg->countFields(SIP_HDR_ALLOW), 1);
    EXPECT_EQ(std::string(reg->getFieldValues(SIP_HDR_ALLOW).view()), SIPManager::kAllow);

    sip()->setAccept(reg.get());
    EXPECT_EQ(std::string(reg->getFieldValues(SIP_HDR_ACCEPT).view()),
              "application/sdp, application/media_control+xml, application/presentation_token_control+xml");
    UniRef<SIPHeaderField> text(new SIPHeaderField(SIP_HDR_ACCEPT));
    text->setValue("text/plain");
    reg->removeField(SIP_HDR_ACCEPT);
    reg->addField(text.get());
    // With an Accept already present, the defaults are appended after its value in the same single
    // field.
    sip()->setAccept(reg.get());
    EXPECT_EQ(reg->countFields(SIP_HDR_ACCEPT), 1);
    EXPECT_EQ(std::string(reg->getFieldValues(SIP_HDR_ACCEPT).view()),
              "text/plain, application/sdp, application/media_control+xml, "
              "application/presentation_token_control+xml");

    UniRef<SIPHeaderField> supported(new SIPHeaderField(SIP_HDR_SUPPORTED));
    supported->setValue("timer");
    reg->addField(supported.get());
    // The same field is added twice, and removeSupported takes out both copies.
    reg->addField(supported.get());
    sip()->removeSupported(reg.get());
    EXPECT_FALSE(reg->hasField(SIP_HDR_SUPPORTED));

    sip()->addUserAgent(reg.get());
    // Calling twice still yields one User-Agent, built from product name and version.
    sip()->addUserAgent(reg.get());
    EXPECT_EQ(std::string(reg->getFieldValues(SIP_HDR_USER_AGENT).view()), "Vorlix 2.1");
    sip()->ensureExpires(reg.get(), 0);
    // ensureExpires only adds a missing field, so the later 3600 leaves the first value of 0.
    sip()->ensureExpires(reg.get(), 3600);
    EXPECT_EQ(std::string(reg->getFieldValues(SIP_HDR_EXPIRES).view()), "0");

    // The transport parameter: only with exactly one client transport.
    URI uri("sip:a@b", "sip");
    // With only UDP on, the parameter says udp.
    sip()->addTransportParam(uri);
    EXPECT_EQ(std::string(uri.toString().view()), "sip:a@b;transport=udp");
    config.useUDP = false;
    config.useTLS = true;
    manager = std::make_unique<TestSIPManager>(nullptr, config);
    URI tls("sip:a@b", "sip");
    sip()->addTransportParam(tls);
    EXPECT_EQ(std::string(tls.toString().view()), "sip:a@b;transport=tcp");
    config.useUDP = true;
    manager = std::make_unique<TestSIPManager>(nullptr, config);
    URI two("sip:a@b", "sip");
    sip()->addTransportParam(two);
    // With UDP and TLS both on, no parameter is added.
    EXPECT_EQ(std::string(two.toString().view()), "sip:a@b");

    // Without a configured address the Contact takes the message's local
    // address and mends a Via sent by 0.0.0.0.
    config.bindAddress = 0;
    manager = std::make_unique<TestSIPManager>(nullptr, config);
    UniRef<SIPRequest> any(new SIPRequest(manager.get(), SIPMethodMask::OPTIONS, URI("sip:b@127.0.0.1", "sip")));
    UniRef<SIPHeaderField_ToFrom> anyTo(new SIPHeaderField_ToFrom(true, UniStr(), URI("sip:b@127.0.0.1", "sip")));
    any->addField(anyTo.get());
    any->complete();
    UniRef<SIPHeaderField> anyVia(any->getField(SIP_HDR_VIA));
    static_cast<SIPHeaderField_Via*>(anyVia.get())->setHost(UniStr("0.0.0.0"));
    any->localAddress = 0x7F000002;
    // Kind 1 makes the Contact a sips URI.
    EXPECT_TRUE(sip()->addContact(any.get(), 1));
    EXPECT_NE(std::string(any->getContactURI().toString().view()).find("sips:tester@127.0.0.2:"), std::string::npos);
    EXPECT_EQ(std::string(static_cast<SIPHeaderField_Via*>(anyVia.get())->getHost().view()), "127.0.0.2");
}

}  // namespace
