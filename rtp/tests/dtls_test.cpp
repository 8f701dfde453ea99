// DTLS-SRTP between two of our sessions over loopback: the handshake, the
// fingerprint check, key installation and encrypted media both ways, the
// retransmission and failure rules, and a repeated ClientHello.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "rtp/DtlsConnection.h"
#include "rtp/tests/support/DtlsMedium.h"

using namespace dtls_test;

namespace {

// Certificates for the two sides. a goes with session a and b with session b, and each side is
// started with the other's fingerprint, so passing the wrong one is how the tests make a mismatch.
struct Certs {
    UniRef<AuthCertificate> a{makeCertificate("alice")};
    UniRef<AuthCertificate> b{makeCertificate("bob")};
};

Certs& certs() {
    // Built on the first call and never deleted, so every test in the program shares the same two
    // certificates and no destructor runs for them at exit.
    static Certs* c = new Certs();  // one RSA key pair per program is enough
    return *c;
}

// Two sessions of one endpoint, each pointed at the other.
struct Pair : ::testing::Test {
    void SetUp() override {
        // Slot 1 gives this fixture its own 64-port range on loopback; DtlsAlone uses slot 2, so
        // the two fixtures never share ports.
        ep = UniRef<RtpEndpointDSocket>(new RtpEndpointDSocket(kLoop, firstPort(1), firstPort(1) + 63, 0, 1, 2, kLoop));
        a = UniRef<RtpSession>(ep->openSession("AUDIO"));
        b = UniRef<RtpSession>(ep->openSession("AUDIO"));
        // If either open fails the test stops here; TearDown still runs and checks each pointer
        // before shutting it down.
        ASSERT_TRUE(a && b);
        // Each session sends RTP and RTCP to the other's local ports, so the pair talks directly
        // with nothing in between.
        pointAt(a.get(), localRtpPort(b.get()), localRtcpPort(b.get()));
        pointAt(b.get(), localRtpPort(a.get()), localRtcpPort(a.get()));
        // Each Medium holds its own side's certificate and is installed as that session's
        // listener, so the session's events reach it.
        ma = std::make_unique<Medium>(certs().a.get(), a.get());
        mb = std::make_unique<Medium>(certs().b.get(), b.get());
        a->setListener(ma.get());
        b->setListener(mb.get());
    }
    void TearDown() override {
        // The sessions hold raw pointers to ma and mb as listeners, so they are shut down before
        // those objects are freed.
        if (a) a->shutdown();
        if (b) b->shutdown();
        ma.reset();
        mb.reset();
    }
    UniRef<RtpEndpointDSocket> ep;
    UniRef<RtpSession> a, b;
    std::unique_ptr<Medium> ma, mb;
};

}  // namespace

// The server is started first so it is already waiting when the client's first hello arrives; each
// side expects the SHA-256 fingerprint of the other's certificate.
TEST_F(Pair, HandshakeInstallsKeysAndMediaFlowsEncryptedBothWays) {
    LogCapture log("davizavadadiz.DtlsConnection");
    mb->start(DtlsNegotiator::ROLE_SERVER, AuthCertificate::FP_SHA256, fingerprintOf(certs().a.get()));
    ma->start(DtlsNegotiator::ROLE_CLIENT, AuthCertificate::FP_SHA256, fingerprintOf(certs().b.get()));
    // waitFor gives false on timeout; the streamed states then show where each side stopped.
    ASSERT_TRUE(waitFor([&] { return ma->completed == 1 && mb->completed == 1; }))
        << ma->state() << "/" << mb->state();
    EXPECT_EQ(ma->state(), DtlsConnection::COMPLETED);
    EXPECT_EQ(mb->state(), DtlsConnection::COMPLETED);
    // Both directions of both sessions must carry the same suite, with SRTP and SRTCP both on.
    for (RtpSession* s : {a.get(), b.get()}) {
        EXPECT_EQ(s->getEncryptSuite(), CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80);
        EXPECT_EQ(s->getDecryptSuite(), CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80);
        EXPECT_TRUE(s->isSrtpActive());
        EXPECT_TRUE(s->isSrtcpActive());
    }
    // a sends sequence numbers 1 to 5 and b sends 101 to 105, so each receiver's list shows which
    // way the packets went.
    for (uint16_t sn = 1; sn <= 5; ++sn) {
        sendRtp(a.get(), sn);
        sendRtp(b.get(), static_cast<uint16_t>(100 + sn));
    }
    ASSERT_TRUE(waitFor([&] { return ma->received().size() == 5 && mb->received().size() == 5; }));
    EXPECT_EQ(mb->received(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ma->received(), (std::vector<int>{101, 102, 103, 104, 105}));
    // Reports go out every second, protected, and are accepted.
    ASSERT_TRUE(waitFor([&] { return a->getStats().srtcpUnprotected >= 1 && b->getStats().srtcpUnprotected >= 1; }));
    // Five protected on a's side and five unprotected on b's match the five sends, and no discards
    // on either side means both ends hold matching keys.
    const RtpStats sa = a->getStats(), sb = b->getStats();
    EXPECT_EQ(sa.srtpProtected, 5);
    EXPECT_EQ(sb.srtpUnprotected, 5);
    EXPECT_EQ(sa.undecipherableSrtpDiscarded + sb.undecipherableSrtpDiscarded, 0);
    EXPECT_EQ(sa.undecipherableSrtcpDiscarded + sb.undecipherableSrtcpDiscarded, 0);
    // One start and no failure on each side: the handshake succeeded on its first attempt, with no
    // restart.
    EXPECT_EQ(ma->started, 1);
    EXPECT_EQ(mb->started, 1);
    EXPECT_EQ(ma->failed + mb->failed, 0);
    EXPECT_TRUE(log.appender().contains("Handshake completed (remote certificate matches)."));
    EXPECT_TRUE(log.appender().contains("(COMPLETED): CLIENT KEY[16]  = SRTP_AES128_CM_SHA1_80"));
}

// Every letter of a's fingerprint is lowered before b gets it; b still completes and installs a
// decrypt suite, so the comparison ignores case.
TEST_F(Pair, FingerprintDifferingOnlyInCaseMatches) {
    std::string lower = fingerprintOf(certs().a.get());
    for (char& c : lower) c = static_cast<char>(tolower(c));
    mb->start(DtlsNegotiator::ROLE_SERVER, AuthCertificate::FP_SHA256, lower);
    ma->start(DtlsNegotiator::ROLE_CLIENT, AuthCertificate::FP_SHA256, fingerprintOf(certs().b.get()));
    ASSERT_TRUE(waitFor([&] { return ma->completed == 1 && mb->completed == 1; }));
    EXPECT_EQ(b->getDecryptSuite(), CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80);
}

// Each case needs a fresh pair: the first uses the sessions from the fixture's SetUp, and later
// ones call SetUp again after the previous case's TearDown.
TEST_F(Pair, MismatchingOrWeakFingerprintNeverInstallsKeys) {
    LogCapture log("davizavadadiz.DtlsConnection");
    struct Case {
        int type;
        std::string fp;
    } cases[] = {
        // the other certificate's fingerprint
        {AuthCertificate::FP_SHA256, fingerprintOf(certs().b.get())},
        // md5 no longer binds a certificate, even when it matches
        {AuthCertificate::FP_MD5, [] {
             UniRef<AuthCertificate> c(new AuthCertificate(certs().a->getX509(), AuthCertificate::CERT_ENC_X509_ASN,
                                                           AuthCertificate::FP_MD5));
             return std::string(c->getFingerprint().c_str());
         }()},
    };
    bool first = true;
    for (const Case& c : cases) {
        if (!first) SetUp();
        first = false;
        // Only b gets the case's fingerprint; a is given b's correct one, so the refusal can only
        // come from b's check.
        mb->start(DtlsNegotiator::ROLE_SERVER, c.type, c.fp);
        ma->start(DtlsNegotiator::ROLE_CLIENT, AuthCertificate::FP_SHA256, fingerprintOf(certs().b.get()));
        // The server finishes the handshake, then refuses the certificate.
        ASSERT_TRUE(waitFor([&] { return log.appender().contains("Handshake FAILED (remote certificate doesn't match)."); }))
            << c.type;
        // A suite of 0 in both directions means b installed no keys, and b's Medium records no
        // completion.
        EXPECT_EQ(b->getDecryptSuite(), 0);
        EXPECT_EQ(b->getEncryptSuite(), 0);
        EXPECT_EQ(mb->completed, 0);
        // Nothing goes out in clear meanwhile: media are refused.
        sendRtp(b.get(), 7);
        // The send is counted as a protect failure and rtpPacketsSent stays 0, so no packet left
        // b.
        ASSERT_TRUE(waitFor([&] { return b->getStats().srtpProtectFailures >= 1; }));
        EXPECT_EQ(b->getStats().rtpPacketsSent, 0);
        // Ends this case's sessions. Clearing the log keeps the next case's wait from matching the
        // failure line already captured.
        TearDown();
        log.appender().clear();
    }
}

// One session with a medium, pointed at a plain socket of the test.
struct DtlsAlone : ::testing::Test {
    void SetUp() override {
        // Same endpoint setup as Pair, but on slot 2. The single session sends RTP to peer.port
        // and RTCP to peer.port + 1, where the test reads raw datagrams.
        ep = UniRef<RtpEndpointDSocket>(new RtpEndpointDSocket(kLoop, firstPort(2), firstPort(2) + 63, 0, 1, 2, kLoop));
        s = UniRef<RtpSession>(ep->openSession("AUDIO"));
        ASSERT_TRUE(s);
        pointAt(s.get(), peer.port, peer.port + 1);
        m = std::make_unique<Medium>(certs().a.get(), s.get());
        s->setListener(m.get());
    }
    void TearDown() override {
        if (s) s->shutdown();
        m.reset();
    }
    Udp peer;
    UniRef<RtpEndpointDSocket> ep;
    UniRef<RtpSession> s;
    std::unique_ptr<Medium> m;
};

TEST_F(DtlsAlone, SilentPeerGetsTwentyOneSendsThenARestart) {
    Udp& silent = peer;
    LogCapture log("davizavadadiz.DtlsConnection");
    m->start(DtlsNegotiator::ROLE_CLIENT, AuthCertificate::FP_SHA256, fingerprintOf(certs().b.get()));
    std::vector<std::vector<uint8_t>> got;
    std::vector<double> at;  // arrivals: a reader late under load sees two sends close together
    // Reads until 22 datagrams have arrived or one read waits 3 s in vain; the 22nd is needed to
    // see the new attempt after the failure.
    while (got.size() < 22) {
        auto d = silent.recv(3000);
        if (d.empty()) break;
        got.push_back(d);
        at.push_back(silent.arrivedMs());
    }
    ASSERT_EQ(got.size(), 22u);
    EXPECT_EQ(m->failed, 1);
    // Entries 1 to 20 are the twenty resends of the first hello, each at least 150 ms after the
    // one before, measured by arrival time.
    for (size_t i = 1; i < 21; ++i) {
        EXPECT_EQ(got[i], got[0]) << i;  // the same ClientHello again
        EXPECT_GE(at[i] - at[i - 1], 150) << i;
    }
    EXPECT_NE(got[21], got[0]);  // a new attempt: a new ClientHello
    EXPECT_EQ(got[21][0], 22);   // handshake record
    EXPECT_TRUE(log.appender().contains("Handshake FAILED (timeout)."));
    EXPECT_TRUE(log.appender().contains("REtransmit size: "));
}

// Our client s sends its hello to tap. The test replays that exact datagram twice from other to a
// second session acting as server, which must answer the repeat with the same bytes it sent the
// first time.
TEST_F(DtlsAlone, RepeatedClientHelloGetsTheLastFlightAgain) {
    Udp& tap = peer;  // takes our client's ClientHello
    Udp other;        // plays the client toward our server
    // This server session is not part of the fixture, so it is shut down and its Medium freed by
    // hand at the end.
    UniRef<RtpSession> server(ep->openSession("AUDIO"));
    pointAt(server.get(), other.port, other.port + 1);
    // The server holds b's certificate and expects a's fingerprint, which belongs to the
    // certificate s used to make the replayed hello.
    auto ms = std::make_unique<Medium>(certs().b.get(), server.get());
    server->setListener(ms.get());
    LogCapture log("davizavadadiz.DtlsConnection");
    m->start(DtlsNegotiator::ROLE_CLIENT, AuthCertificate::FP_SHA256, fingerprintOf(certs().b.get()));
    const auto hello = tap.recv();
    ASSERT_FALSE(hello.empty());
    // The server starts only after the hello is captured, so the only client it ever hears from is
    // other.
    ms->start(DtlsNegotiator::ROLE_SERVER, AuthCertificate::FP_SHA256, fingerprintOf(certs().a.get()));
    // One flight: its datagrams leave together, the timed resend only
    // after 200 ms.
    auto collect = [&] {
        std::vector<uint8_t> all;
        for (auto d = other.recv(3000); !d.empty(); d = other.recv(60)) all.insert(all.end(), d.begin(), d.end());
        return all;
    };
    other.sendTo(localRtpPort(server.get()), hello);
    const auto first = collect();
    ASSERT_FALSE(first.empty());
    // A second copy of the same hello; the server logs it as retransmitted and sends its last
    // flight again unchanged.
    other.sendTo(localRtpPort(server.get()), hello);
    const auto second = collect();
    EXPECT_EQ(second, first);
    EXPECT_TRUE(log.appender().contains("Input packet is retransmitted."));
    // No client finishes the handshake, so the server stays in progress.
    EXPECT_EQ(ms->state(), DtlsConnection::INPROGRESS);
    server->shutdown();
    ms.reset();
}

TEST_F(DtlsAlone, DeferredStartAndOversizedDatagram) {
    Udp& tap = peer;
    LogCapture log("davizavadadiz.DtlsConnection");
    {
        // negotiate without startHandshake turns SRTP on but sends nothing and reports no start:
        // tap sees no datagram within 400 ms and started stays 0.
        std::lock_guard<std::mutex> g(m->m);
        m->negotiator->setRole(DtlsNegotiator::ROLE_CLIENT);
        m->negotiator->negotiate(s.get());
    }
    EXPECT_TRUE(s->isSrtpActive());  // nothing in clear from here on
    EXPECT_TRUE(tap.recv(400).empty());
    EXPECT_EQ(m->started, 0);
    // startHandshake is what sends the first hello and reports the start.
    m->negotiator->startHandshake();
    EXPECT_EQ(m->started, 1);
    EXPECT_FALSE(tap.recv().empty());
    // 5000 bytes, each 22, are fed straight to the negotiator; it cuts them to 4096 and the
    // connection stays in progress.
    std::vector<uint8_t> big(5000, 22);
    m->negotiator->onDtlsPacket(big.data(), static_cast<int>(big.size()));
    EXPECT_TRUE(log.appender().contains("Truncating input packet from 5000 to 4096 bytes."));
    EXPECT_EQ(m->state(), DtlsConnection::INPROGRESS);
    // The same fingerprint in other letters is no change; another one or a
    // new role replaces the connection, reporting the old one.
    DtlsConnection* first = m->negotiator->getConnection();
    m->negotiator->setRemoteFingerprint(AuthCertificate::FP_SHA256, "aa:bb");
    m->negotiator->setRemoteFingerprint(AuthCertificate::FP_SHA256, "AA:BB");
    // "aa:bb" and "AA:BB" differ only in case, so negotiate keeps the same connection and reports
    // nothing.
    m->negotiator->negotiate(s.get());
    EXPECT_EQ(m->negotiator->getConnection(), first);
    EXPECT_EQ(m->completed, 0);
    // Switching to server replaces the connection: the old one is reported once (completed 1) and
    // the new one is started (started 2).
    m->negotiator->setRole(DtlsNegotiator::ROLE_SERVER);
    m->negotiator->negotiate(s.get());
    EXPECT_EQ(m->completed, 1);
    EXPECT_EQ(m->started, 2);
    ASSERT_NE(m->negotiator->getConnection(), nullptr);
    EXPECT_FALSE(m->negotiator->getConnection()->isClient());
    // A fingerprint that differs in one character also replaces the server connection, bringing
    // completed to 2.
    m->negotiator->setRemoteFingerprint(AuthCertificate::FP_SHA256, "AA:BC");
    m->negotiator->negotiate(s.get());
    EXPECT_EQ(m->completed, 2);
    // Role 3 and state 9 are out of range and get the fallback names.
    EXPECT_STREQ(DtlsNegotiator::getRoleName(0), "SERVER (provisional)");
    EXPECT_STREQ(DtlsNegotiator::getRoleName(3), "unknown");
    EXPECT_STREQ(DtlsConnection::getStateName(4), "FAILED");
    EXPECT_STREQ(DtlsConnection::getStateName(9), "???");
}

TEST_F(DtlsAlone, DecodeErrorAlertMarksTheNextAttemptLegacy) {
    LogCapture log("davizavadadiz.DtlsConnection");
    m->start(DtlsNegotiator::ROLE_CLIENT, AuthCertificate::FP_SHA256, fingerprintOf(certs().b.get()));
    // The first hello is read off here, so later reads only see what comes after the alert.
    ASSERT_FALSE(peer.recv().empty());
    // A pre-standard server rejects the hello: fatal alert, decode error.
    peer.sendTo(localRtpPort(s.get()), {21, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 50});
    // The alert ends the attempt, which is reported as one failure.
    ASSERT_TRUE(waitFor([&] { return m->failed == 1; }));
    EXPECT_TRUE(log.appender().contains("(SSL reason 1050), backward compatibility with OpenSSL 0.9.8g SRTP patch is "
                                        "enabled."));
    // The next attempt runs under the legacy mark with tickets off, and
    // sends a ClientHello again.
    std::vector<uint8_t> hello;
    // Reads in 100 ms steps, keeping the latest datagram whose first byte is 22, until one such
    // datagram has been seen and the session ticket line has been logged.
    ASSERT_TRUE(waitFor([&] {
        auto d = peer.recv(100);
        if (!d.empty() && d[0] == 22) hello = d;
        return !hello.empty() && log.appender().contains("SessionTicket been disabled");
    }));
    EXPECT_TRUE(log.appender().contains("OpenSSL uses the backward compatibility with OpenSSL (0.9.8g) SRTP-DTLS."));
    // The connection now in place belongs to the new attempt: it is marked legacy and has " (old)"
    // in its log name.
    EXPECT_TRUE(m->negotiator->getConnection()->isLegacy());
    EXPECT_NE(std::string(m->negotiator->getConnection()->getLogName().c_str()).find(" (old)"), std::string::npos);
}
