// The SIP manager's construction, sockets, reader thread and transport
// layer, against real loopback sockets.
#include <gtest/gtest.h>

#include <string>

#include "base/threads/UniThread.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "net/sockets/DSocketTCPServer.h"
#include "net/sockets/DSocketUDP.h"
#include "sip/tests/support/SipStack.h"

using namespace sip_test;

namespace {

// The rows show how the constructor derives its values. M1 is twice the call-establishment
// time-out and M2 twice the non-INVITE time-out, so 45 gives 90 and 16 gives 32. Zero or negative
// time-outs fall back to 64, and a zero SIP port falls back to 5060. The TLS port is the signaling
// port plus one, so 5070 gives 5071.
TEST(SIPManagerConfig, MultipliersAndPorts) {
    struct Case {
        // The first three fields are configuration inputs; the last four are the values the
        // manager must report for them.
        int callEstablishment, nonInvite, sipPort, m1, m2, port, tlsPort;
    } cases[] = {
        {0, 0, 0, 64, 64, 5060, 5061},
        {45, 16, 5070, 90, 32, 5070, 5071},
        {-3, -1, 0, 64, 64, 5060, 5061},
        {1, 32, 6000, 2, 64, 6000, 6001},
    };
    // Each row builds its own configuration and manager, so nothing carries over from one row to
    // the next.
    for (const Case& c : cases) {
        TlcEpConfig config;
        config.callEstablishmentTimeout = c.callEstablishment;
        config.nonInviteTimeout = c.nonInvite;
        config.sipPort = c.sipPort;
        // Construction alone opens no socket and starts no reader thread; both appear only after
        // openSignalingSockets.
        SIPManager manager(nullptr, config);
        // The streamed input names the failing row in the output.
        EXPECT_EQ(manager.getM1(), c.m1) << c.callEstablishment;
        EXPECT_EQ(manager.getM2(), c.m2) << c.nonInvite;
        EXPECT_EQ(manager.getSignalingPort(), c.port);
        EXPECT_EQ(manager.getSignalingPortTLS(), c.tlsPort);
        EXPECT_EQ(manager.getSocketCount(), 0);
        EXPECT_EQ(manager.getReaderThread(), nullptr);
    }
}

// Each transport name maps to a single bit whatever its letter case. A name other than UDP, TCP,
// TLS or SCTP, the empty one included, maps to 0.
TEST(SIPManagerConfig, TransportBits) {
    const std::pair<const char*, int> cases[] = {{"UDP", 1}, {"tcp", 2}, {"Tls", 4}, {"SCTP", 8}, {"WS", 0}, {"", 0}};
    for (auto& [name, bit] : cases) EXPECT_EQ(SIPManager::getTransportBit(UniStr(name)), bit) << name;
}

// Follows the manager's whole signaling life. The sockets open and the reader thread starts. The
// clean-up job idles, then wakes while a transaction is pending. Finally stopSignaling takes all
// of it down.
TEST(SIPManagerSockets, OpensListensAndStartsTheReader) {
    LogCapture log("dudarodezozer.SIPManager");
    const int port = freeSipPort(true);
    ASSERT_GT(port, 0);
    TlcEpConfig config = loopbackConfig(port);
    // With the TLS server socket enabled, three sockets are expected. TCP and UDP use the chosen
    // port and TLS the next one up, as the expected bind lines show.
    config.tlsServerSocket = true;
    TestSIPManager manager(nullptr, config);
    // Zero means every socket opened and the reader was started.
    ASSERT_EQ(manager.openSignalingSockets(), 0);
    EXPECT_EQ(manager.getSocketCount(), 3);
    const std::string p = std::to_string(port), t = std::to_string(port + 1);
    // Each line is searched for anywhere in the capture, so the order in which the sockets open is
    // not checked here.
    for (const std::string& line :
         {"INFO |TCP signaling socket bound to 127.0.0.1:" + p, "INFO |Listening on TCP signaling socket to 127.0.0.1:" + p,
          "INFO |TLS signaling socket bound to 127.0.0.1:" + t, "INFO |Listening on TLS signaling socket to 127.0.0.1:" + t,
          "INFO |UDP signaling socket bound to 127.0.0.1:" + p})
        EXPECT_TRUE(log.appender().contains(line)) << line;
    // The reader thread exists only between a successful openSignalingSockets and stopSignaling,
    // which resets it to null.
    UniThread* reader = manager.getReaderThread();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getName(), "SIPManager signaling reader");
    EXPECT_EQ(reader->getStackSizeKB(), 1024);
    EXPECT_EQ(reader->getPriority(), 3);
    // The state is waited for rather than read once, since the thread may not be running yet when
    // openSignalingSockets returns.
    EXPECT_TRUE(waitFor([&] { return reader->isRunning(); }));
    // The clean-up job runs on the shared executor every 50 ms while there
    // is something to clean up, and sleeps while there is nothing.
    EXPECT_TRUE(waitFor([&] { return manager.isCleanupIdle(); }));
    // The baseline is taken only once the job is idle. With nothing to clean up, the 200 ms that
    // follow must add no passes.
    const int idle = manager.getCleanupCount();
    UniThread::sleepMillis(200);
    EXPECT_EQ(manager.getCleanupCount(), idle);
    // A request's client transaction (unanswered: it lives for its time-out)
    // wakes it.
    const int silent = freeSipPort();
    // Nothing listens on the target port, so the OPTIONS is never answered and its client
    // transaction stays pending for its time-out.
    UniRef<SIPRequest> options = manager.newRequest(SIPMethodMask::OPTIONS, silent, "UDP");
    EXPECT_GE(manager.sendRequest(options.get()), 0);
    EXPECT_GT(manager.getTransactionCount(), 0);
    // Three passes beyond the baseline show that the job woke up, rather than counting a single
    // pass that was already under way.
    EXPECT_TRUE(waitFor([&] { return manager.getCleanupCount() >= idle + 3; }));
    EXPECT_FALSE(manager.isCleanupIdle());
    // About one pass a cycle while it lasts, not one after the other.
    const int busy = manager.getCleanupCount();
    UniThread::sleepMillis(500);
    // At one pass per 50 ms, 500 ms allows 10 passes. Three more are allowed for timing, so 13 is
    // the ceiling; passes run back to back would go far past it.
    EXPECT_LE(manager.getCleanupCount() - busy, 500 / 50 + 3);
    // stopSignaling closes every socket, drops the reader thread and halts the clean-up job, which
    // the count frozen over the next 150 ms confirms.
    manager.stopSignaling();
    EXPECT_EQ(manager.getSocketCount(), 0);
    EXPECT_EQ(manager.getReaderThread(), nullptr);
    const int after = manager.getCleanupCount();
    UniThread::sleepMillis(150);
    EXPECT_EQ(manager.getCleanupCount(), after);
}

// With pxsMode on and all three server sockets off, openSignalingSockets still returns 0. It opens
// nothing and logs that each socket is not needed. A later UDP send then fails with an error log.
TEST(SIPManagerSockets, PxsModeOpensNothingAndUdpSendsFail) {
    LogCapture log("dudarodezozer.SIPManager");
    TlcEpConfig config = loopbackConfig(freeSipPort());
    config.tcpServerSocket = config.udpServerSocket = config.tlsServerSocket = false;
    config.pxsMode = true;
    TestSIPManager manager(nullptr, config);
    ASSERT_EQ(manager.openSignalingSockets(), 0);
    EXPECT_EQ(manager.getSocketCount(), 0);
    for (const char* line : {"INFO |TCP server socket not needed.", "INFO |TLS server socket not needed.",
                             "INFO |UDP server socket not needed."})
        EXPECT_TRUE(log.appender().contains(line)) << line;
    UniRef<SIPRequest> r = manager.newRequest(SIPMethodMask::OPTIONS, 5099, "UDP");
    r->retransmitted = 1;  // no transaction
    // Without a UDP socket, the send returns SEND_NO_UDP instead of a byte count.
    EXPECT_EQ(manager.sendMessage(r.get(), false), SIPManager::SEND_NO_UDP);
    EXPECT_TRUE(log.appender().contains("ERROR|Cannot send message. UDP socket not created."));
    manager.stopSignaling();
}

// A bind failure makes openSignalingSockets return -2 without starting the reader. Sockets opened
// before the failure stay counted until stopSignaling closes them.
TEST(SIPManagerSockets, BindFailureStopsBeforeTheReader) {
    LogCapture log("dudarodezozer.SIPManager");
    const int port = freeSipPort();
    // Another socket holds the UDP port.
    auto* holder = new DSocketUDP();
    // The holder takes only the UDP port, so the manager's TCP bind on the same number succeeds
    // and only UDP fails.
    ASSERT_TRUE(holder->bind(kLoopback, port));
    TlcEpConfig config = loopbackConfig(port);
    SIPManager manager(nullptr, config);
    EXPECT_EQ(manager.openSignalingSockets(), -2);
    EXPECT_EQ(manager.getReaderThread(), nullptr);
    EXPECT_EQ(manager.getSocketCount(), 1);  // the TCP socket stays until stopSignaling
    EXPECT_TRUE(log.appender().contains("ERROR|Could not bind UDP signaling socket to 127.0.0.1:" + std::to_string(port) +
                                        ", DSocketError="));
    // stopSignaling also works after a failed open and releases the leftover TCP socket.
    manager.stopSignaling();
    EXPECT_EQ(manager.getSocketCount(), 0);
    // The holder is released only after the manager has stopped, so the UDP port stays taken for
    // the whole first half.
    holder->release();

    // Another socket listens on the TCP port: nothing is opened at all.
    const int tcpHolder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // A plain POSIX socket binds and listens on the TCP port, so the manager's TCP bind fails.
    ASSERT_EQ(bind(tcpHolder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(tcpHolder, 1), 0);
    SIPManager second(nullptr, config);
    EXPECT_EQ(second.openSignalingSockets(), -2);
    // Unlike the UDP failure above, a failed TCP bind leaves the socket count at zero.
    EXPECT_EQ(second.getSocketCount(), 0);
    EXPECT_TRUE(log.appender().contains("ERROR|Could not bind TCP signaling socket to 127.0.0.1:" + std::to_string(port)));
    // Closing the plain socket frees the port again.
    close(tcpHolder);
}

// Gives each transport test a manager with sockets open on a fresh loopback port, plus a UdpPeer
// whose port the requests target. TearDown stops signaling after every test, whether it passed or
// failed.
class Transport : public ::testing::Test {
protected:
    void SetUp() override {
        config = loopbackConfig(freeSipPort());
        manager = std::make_unique<TestSIPManager>(nullptr, config);
        // An assertion failure here ends the test before its body runs.
        ASSERT_EQ(manager->openSignalingSockets(), 0);
    }
    void TearDown() override { manager->stopSignaling(); }

    // A request that goes out without a transaction.
    UniRef<SIPRequest> bare(int method = SIPMethodMask::OPTIONS) {
        // Requests go over UDP to the peer's port, so anything sent arrives in peer.got.
        UniRef<SIPRequest> r = manager->newRequest(method, peer.port, "UDP");
        r->retransmitted = 1;
        return r;
    }

    TlcEpConfig config;
    std::unique_ptr<TestSIPManager> manager;
    UdpPeer peer;
};

// Each failure path returns its own SEND_ code instead of a byte count. The address checks also
// log the offending side, printing the address in hex.
TEST_F(Transport, SendErrors) {
    LogCapture log("dudarodezozer.SIPManager");
    EXPECT_EQ(manager->sendMessage(nullptr, true), SIPManager::SEND_NO_MESSAGE);

    UniRef<SIPRequest> r = bare();
    // A zero remote address is rejected before any datagram leaves.
    r->remoteAddress = 0;
    EXPECT_EQ(manager->sendDataUDP(r.get()), SIPManager::SEND_BAD_ADDRESS);
    EXPECT_TRUE(log.appender().contains("ERROR|Cannot send UDP message to remote 0x00000000:" + std::to_string(peer.port) + "."));
    r = bare();
    // A zero local port is rejected the same way; the log then names the local side instead of the
    // remote one.
    r->localPort = 0;
    EXPECT_EQ(manager->sendDataUDP(r.get()), SIPManager::SEND_BAD_ADDRESS);
    EXPECT_TRUE(log.appender().contains("ERROR|Cannot send UDP message from local 0x7f000001:0."));

    // Neither UDP nor a stream transport.
    r = bare();
    r->setTransport("SCTP");
    // Only UDP and stream transports can carry a message, so SCTP fails even when a new connection
    // may be opened.
    EXPECT_EQ(manager->sendMessage(r.get(), true), SIPManager::SEND_NO_CONNECTION);
    // TCP without a connection and without leave to open one.
    r = bare();
    r->setTransport("TCP");
    EXPECT_EQ(manager->sendMessage(r.get(), false), SIPManager::SEND_NO_CONNECTION);
}

// UDP messages are capped at 1300 bytes. An oversized message is first rendered in compact form.
// If it is still too long, its Allow fields are removed from the request itself before sending.
TEST_F(Transport, LargeUdpMessagesShrink) {
    LogCapture log("dudarodezozer.SIPManager");
    // Long names cost more than compact letters; Allow fields go last.
    auto grow = [&](SIPRequest* r, int subjects, int allows) {
        for (int i = 0; i < subjects; ++i) {
            UniRef<SIPHeaderField> s(new SIPHeaderField(SIP_HDR_SUBJECT));
            s->setValue("x");
            r->addField(s.get());
        }
        for (int i = 0; i < allows; ++i) {
            UniRef<SIPHeaderField> a(new SIPHeaderField(SIP_HDR_ALLOW));
            a->setValue(SIPManager::kAllow);
            r->addField(a.get());
        }
    };
    UniRef<SIPRequest> compactFits = bare();
    // 120 Subject fields push the long form past 1300 bytes while the compact form stays within
    // it, so only the first shrinking step is needed. The two assertions guard that premise.
    grow(compactFits.get(), 120, 0);
    const int full = compactFits->toString(false).length();
    const int compact = compactFits->toString(true).length();
    ASSERT_GT(full, 1300);
    ASSERT_LE(compact, 1300);
    // The return value is the number of bytes sent, here the compact length.
    EXPECT_EQ(manager->sendMessage(compactFits.get(), false), compact);
    ASSERT_TRUE(peer.waitStarting("OPTIONS", 1));
    // The compact name s for Subject appears on the wire.
    EXPECT_NE(peer.got.all().back().text.find("\r\ns: x\r\n"), std::string::npos);
    EXPECT_TRUE(log.appender().contains("WARN |Message of " + std::to_string(full) + " bytes to send on UDP shrunk to " +
                                        std::to_string(compact) + "."));

    UniRef<SIPRequest> needsAllowGone = bare();
    // Twenty full Allow lists keep even the compact form above 1300 bytes, which forces the second
    // step.
    grow(needsAllowGone.get(), 60, 20);
    ASSERT_GT(needsAllowGone->toString(true).length(), 1300);
    const int sent = manager->sendMessage(needsAllowGone.get(), false);
    EXPECT_LE(sent, 1300);
    // The Allow fields are gone from the request object itself, not only from the text that was
    // sent.
    EXPECT_FALSE(needsAllowGone->hasField(SIP_HDR_ALLOW));
    ASSERT_TRUE(peer.waitStarting("OPTIONS", 2));
    EXPECT_EQ(peer.got.all().back().text.find("Allow"), std::string::npos);
    // The datagram's size matches the count that sendMessage returned.
    EXPECT_EQ(static_cast<int>(peer.got.all().back().text.size()), sent);
}

// Sends a REGISTER that carries an Authorization response and a custom token header. The peer must
// receive the credentials, while no captured log line may contain either secret.
TEST_F(Transport, DebugTraceRedactsCredentials) {
    LogCapture log("dudarodezozer.SIPManager");
    UniRef<SIPRequest> r = bare(SIPMethodMask::REGISTER);
    UniRef<SIPHeaderField> auth(new SIPHeaderField(SIP_HDR_AUTHORIZATION));
    auth->setValue("Digest username=\"tester\", response=\"0123456789abcdef0123456789abcdef\"");
    r->addField(auth.get());
    // The token travels in a header that has no dedicated field class.
    UniRef<SIPHeaderField> token(new SIPHeaderField_unknown(UniStr("X-Brantel-PXS-Token")));
    token->setValue("secret-token-value");
    r->addField(token.get());
    ASSERT_GT(manager->sendMessage(r.get(), false), 0);
    ASSERT_TRUE(peer.waitStarting("REGISTER", 1));
    // The wire carries the credentials; the log never does.
    EXPECT_NE(peer.got.all().back().text.find("0123456789abcdef"), std::string::npos);
    bool traced = false;
    // Every captured line is checked, not just the trace line.
    for (const std::string& line : log.appender().lines()) {
        EXPECT_EQ(line.find("0123456789abcdef"), std::string::npos) << line;
        EXPECT_EQ(line.find("secret-token-value"), std::string::npos) << line;
        // The TX trace toward the peer must be present; without it, the absence of secrets would
        // prove nothing.
        if (line.find(" --> 127.0.0.1:" + std::to_string(peer.port) + " TX  [") != std::string::npos) traced = true;
    }
    EXPECT_TRUE(traced);
}

// A connection accepted on the TCP listener can carry messages sent as TCP. It is not used for
// TLS, even when the request names it as its dialog connection.
TEST_F(Transport, TlsMessageIgnoresAPlainRegisteredClientConnection) {
    // A TCP connection accepted from a peer: its id stands in for a
    // registered client's connection.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    a.sin_port = htons(static_cast<uint16_t>(config.sipPort));
    // A plain client connects to the manager's TCP listener on the signaling port.
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string options = manager->newRequest(SIPMethodMask::MESSAGE, config.sipPort, "TCP")->toString(false).c_str();
    // The whole request must go out in one write.
    ASSERT_EQ(write(fd, options.data(), options.size()), static_cast<ssize_t>(options.size()));
    // The MESSAGE reaches its own server transaction over the connection.
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    // Waits up to 5 s for the manager's answer.
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    const ssize_t n = read(fd, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    // The first 12 bytes identify a 200 response to the MESSAGE.
    EXPECT_EQ(std::string(buffer, 12), "SIP/2.0 200 ");
    // The 200 may leave before the request reaches the manager's hook.
    ASSERT_TRUE(waitFor([&] { return manager->messageConnection >= 0; }));
    // The hook has recorded the id of the connection the MESSAGE arrived on.
    const int connectionId = manager->messageConnection;

    UniRef<SIPRequest> r = bare();
    r->setTransport("TLS");
    r->dialogConnectionId = connectionId;
    r->remotePort = config.sipPort;
    // As TLS, the plain connection is refused and the result is negative.
    EXPECT_LT(manager->sendMessage(r.get(), false), 0);
    r->setTransport("TCP");
    // The same request sent as TCP goes out over the accepted connection, and the plain client
    // reads it as an OPTIONS.
    EXPECT_GT(manager->sendMessage(r.get(), false), 0);
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_GT(read(fd, buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer, 8), "OPTIONS ");
    close(fd);
}

}  // namespace
