// SRTP and DTLS-SRTP against outside peers on loopback: ffmpeg's own SRTP
// (libavformat's, not libsrtp) both ways, openssl's DTLS in both roles with
// bare libsrtp checking our key assignment, and our own sessions learning
// the peer's address only from authenticated packets.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <srtp2/srtp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "net/tests/support/tls_support.h"
#include "rtp/DtlsConnection.h"
#include "rtp/tests/support/DtlsMedium.h"

using namespace dtls_test;

namespace {

// 30 bytes: a 16-byte AES-128 master key followed by a 14-byte salt, the length the AES_CM_128
// suites take. Each call yields the same bytes, so both sides of a test can share the key.
std::vector<uint8_t> testKey() {
    std::vector<uint8_t> k(30);
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0x11 * (i % 15) + i);
    return k;
}

std::string base64(const std::vector<uint8_t>& b) {
    // EVP_EncodeBlock writes 4 characters for each 3 bytes, rounding up, and then a NUL. For 30
    // bytes that is 40 characters in a 41-byte buffer, and the resize drops the NUL.
    std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), b.data(), static_cast<int>(b.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

bool haveProgram(const char* name) {
    // command -v prints a path only when the program exists.
    return tls_test::runCommand({"sh", "-c", std::string("command -v ") + name}).find(name) != std::string::npos;
}

// Collects delivered sequence numbers and payload copies under m, plus the ports the session
// reports when it learns a peer's RTP or RTCP address.
class Reflect : public RtpSessionListener {
public:
    void onRtpReceived(RtpSession*, PacketRtp* p, uint32_t) override {
        std::lock_guard<std::mutex> g(m);
        seqs.push_back(p->sequenceNumber);
        payloads.emplace_back(p->getPayload(), p->getPayload() + p->getPayloadLength());
    }
    void setReflectiveRtpDestination(RtpSession*, uint32_t, int port) override { rtpPorts.push_back(port); }
    void setReflectiveRtcpDestination(RtpSession*, uint32_t, int port) override { rtcpPorts.push_back(port); }
    size_t count() {
        std::lock_guard<std::mutex> g(m);
        return seqs.size();
    }
    std::mutex m;
    std::vector<int> seqs;
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<int> rtpPorts, rtcpPorts;  // delivery worker
};

// Each test calls open first with a slot no other test uses; TearDown shuts the session down only
// if open got that far.
struct OneSession : ::testing::Test {
    void open(int slot) {
        ep = UniRef<RtpEndpointDSocket>(
            new RtpEndpointDSocket(kLoop, firstPort(10 + slot), firstPort(10 + slot) + 63, 0, 1, 2, kLoop));
        s = UniRef<RtpSession>(ep->openSession("AUDIO"));
        ASSERT_TRUE(s);
        s->setListener(&r);
    }
    void TearDown() override {
        if (s) s->shutdown();
    }
    UniRef<RtpEndpointDSocket> ep;
    UniRef<RtpSession> s;
    Reflect r;
};

}  // namespace

TEST_F(OneSession, PeerAddressIsLearnedOnlyFromAuthenticatedPackets) {
    open(0);
    const auto key = testKey();
    // The session decrypts with the test key, so anything not protected with that key must be
    // rejected.
    ASSERT_TRUE(s->setKeyDecrypt(CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, key.data(), 30, 1));
    // The genuine peer protects with the same key.
    RtpStats st;
    // peerStage plays the genuine peer: a processor with an encrypt context made from the same
    // key.
    SrtpProcessor peerStage(nullptr, &st);
    SrtpContext c = nullptr;
    SrtpSuiteDescriptor* d = nullptr;
    ASSERT_TRUE(SrtpProcessor::makePolicy(2, true, 0, key.data(), 30, &c, &d));
    peerStage.setEncryptContext(c, d);
    Udp stranger, peer;
    const int port = localRtpPort(s.get());
    // A forged packet and a plain one from a stranger first.
    auto forged = rtpPacket(1);
    // Ten 0xAB bytes stand in for a tag that cannot authenticate, and the plain packet carries no
    // tag at all. Before any peer is known, both are tried and counted as undecipherable.
    forged.insert(forged.end(), 10, 0xAB);
    stranger.sendTo(port, forged);
    stranger.sendTo(port, rtpPacket(2));
    ASSERT_TRUE(waitFor([&] { return s->getStats().undecipherableSrtpDiscarded == 2; }));
    for (uint16_t sn = 3; sn <= 6; ++sn) {
        auto b = rtpPacket(sn);
        // protectRtp needs kMaxTrailer spare bytes for the tag. len goes in as the plain length
        // and comes back as the protected length, and the buffer is trimmed to it.
        b.resize(b.size() + SrtpProcessor::kMaxTrailer);
        int len = static_cast<int>(b.size()) - SrtpProcessor::kMaxTrailer;
        ASSERT_EQ(peerStage.protectRtp(b.data(), len, static_cast<int>(b.size())), 0);
        b.resize(static_cast<size_t>(len));
        peer.sendTo(port, b);
    }
    ASSERT_TRUE(waitFor([&] { return r.count() == 4; }));
    // A stranger's packet after media flow is dropped untried.
    stranger.sendTo(port, forged);
    // Once the peer's address is known, the stranger's packet counts as foreign, and
    // undecipherableSrtpDiscarded stays at 2, so it was never decrypted.
    ASSERT_TRUE(waitFor([&] { return s->getStats().foreignRtpDropped == 1; }));
    EXPECT_EQ(s->getStats().undecipherableSrtpDiscarded, 2);
    s->shutdown();
    // Only the peer's port was reported, and only once; rtpPorts is read after shutdown, when the
    // delivery worker no longer writes it.
    EXPECT_EQ(r.rtpPorts, std::vector<int>{peer.port});
}

TEST_F(OneSession, FfmpegSrtpIntoOurSession) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    open(1);
    const auto key = testKey();
    ASSERT_TRUE(s->setKeyDecrypt(CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, key.data(), 30, 1));
    const int port = localRtpPort(s.get());
    // ffmpeg protects 1 s of a 440 Hz sine as 8 kHz μ-law with the same key and salt, given in
    // base64, and sends it to the session's RTP port.
    const std::string out =
        tls_test::runCommand({"timeout", "20", "ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                              "sine=frequency=440:duration=1", "-c:a", "pcm_mulaw", "-ar", "8000", "-f", "rtp",
                              "-srtp_out_suite", "AES_CM_128_HMAC_SHA1_80", "-srtp_out_params", base64(key),
                              "srtp://127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(waitFor([&] { return r.count() >= 40; }, 5000)) << r.count() << " packets; " << out;
    const RtpStats st = s->getStats();
    // No packet may fail authentication or arrive unprotected.
    EXPECT_EQ(st.undecipherableSrtpDiscarded, 0);
    EXPECT_EQ(st.nonSrtpDiscarded, 0);
    EXPECT_GE(st.srtpUnprotected, 40);
    // Decrypted μ-law: a sine has more than one sample value.
    std::lock_guard<std::mutex> g(r.m);
    EXPECT_NE(r.payloads[5], std::vector<uint8_t>(r.payloads[5].size(), r.payloads[5][0]));
}

TEST_F(OneSession, FfmpegDecodesOurSrtpFromACryptoLine) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    open(2);
    const auto key = testKey();
    ASSERT_TRUE(s->setKeyEncrypt(CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, key.data(), 30, 1));
    TempDir dir;
    // Clearing the low bit makes the port even, so ffPort + 1 serves as its RTCP port: 40001
    // becomes 40000, with RTCP on 40001.
    const int ffPort = tls_test::freePort() & ~1;
    pointAt(s.get(), ffPort, ffPort + 1);
    // The SDP tells ffmpeg to expect PCMU, payload type 0, on ffPort, protected with
    // AES_CM_128_HMAC_SHA1_80 under the same key given inline in base64.
    TempDir::write(dir / "rx.sdp", "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                                       std::to_string(ffPort) +
                                       " RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 "
                                       "inline:" +
                                       base64(key) + "\r\n");
    std::atomic<bool> done{false};
    std::string out;
    // ffmpeg reads 1 s of the stream and writes it as signed 16-bit samples; done stops the
    // sending loop below.
    std::thread ff([&] {
        out = tls_test::runCommand({"timeout", "20", "ffmpeg", "-nostdin", "-loglevel", "error", "-protocol_whitelist",
                                    "file,udp,rtp", "-i", dir / "rx.sdp", "-t", "1", "-f", "s16le", "-y",
                                    dir / "out.raw"});
        done = true;
    });
    // Media until ffmpeg has its second: constant μ-law 0x5A, 20 ms each.
    uint16_t sn = 1;
    const auto t0 = std::chrono::steady_clock::now();
    while (!done && msSince(t0) < 15000) {
        // Packets go out every 4 ms, faster than their 20 ms of media, and sending stops after 15
        // s if ffmpeg never finishes.
        sendRtp(s.get(), sn++, 160, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    ff.join();
    const std::string pcm = tls_test::readFile(dir / "out.raw");
    EXPECT_EQ(out.find("HMAC mismatch"), std::string::npos) << out;
    ASSERT_GE(pcm.size(), 8000u) << out;
    // Every sample decodes from the same byte.
    for (size_t i = 2; i + 1 < pcm.size(); i += 2) ASSERT_EQ(pcm.compare(i, 2, pcm, 0, 2), 0) << i;
    // The shared sample must also be nonzero, so the constant byte did not decode to silence.
    EXPECT_NE(pcm.compare(0, 2, std::string(2, '\0')), 0);
}

// ---------------------------------------------------------------- openssl DTLS

namespace {

// An openssl key pair in PEM files and its sha-256 fingerprint.
struct OpenSslCert {
    explicit OpenSslCert(const TempDir& dir) {
        cert = dir / "peer.pem";
        key = dir / "peer.key";
        tls_test::runCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "1",
                              "-subj", "/CN=peer", "-keyout", key, "-out", cert});
        const std::string out = tls_test::runCommand({"openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-sha256"});
        const auto eq = out.find('=');
        // The command prints "Fingerprint=" followed by 32 bytes in hex joined by colons, 32 × 2 +
        // 31 = 95 characters; substr takes exactly those and leaves the newline behind.
        // fingerprint stays empty if no '=' appears.
        if (eq != std::string::npos) fingerprint = out.substr(eq + 1, 95);
    }
    std::string cert, key, fingerprint;
};

// Returns the 60 bytes after the tag, read as 120 hex digits. It returns an empty vector when the
// tag is missing, the output is too short or a digit is not hex, so the caller's size check
// catches every failure.
std::vector<uint8_t> keyingMaterial(const std::string& output) {
    const std::string tag = "Keying material: ";
    const auto at = output.find(tag);
    if (at == std::string::npos || output.size() < at + tag.size() + 120) return {};
    const std::string h = output.substr(at + tag.size(), 120);
    if (h.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) return {};
    std::vector<uint8_t> out;
    for (size_t i = 0; i < 120; i += 2) out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// Bare libsrtp keyed with one side's write key and salt of the RFC 5764
// layout; true when it authenticates and decrypts the packet to plain.
bool bareLibsrtpOpens(const std::vector<uint8_t>& material, bool clientKey, std::vector<uint8_t> packet,
                      const std::vector<uint8_t>& plain) {
    srtp_init();
    uint8_t key[30];
    // The 60 bytes are in order: client key 0–15, server key 16–31, client salt 32–45, server salt
    // 46–59. One side's key and salt together make libsrtp's 30-byte master key.
    std::memcpy(key, material.data() + (clientKey ? 0 : 16), 16);
    std::memcpy(key + 16, material.data() + (clientKey ? 32 : 46), 14);
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    srtp_crypto_policy_set_rtp_default(&policy.rtp);
    srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
    policy.key = key;
    // ssrc_any_inbound accepts the packet whatever SSRC the session chose.
    policy.ssrc.type = ssrc_any_inbound;
    policy.window_size = 128;
    srtp_t session = nullptr;
    if (srtp_create(&session, &policy) != srtp_err_status_ok) return false;
    int len = static_cast<int>(packet.size());
    // On success len shrinks by the tag.
    const bool ok = srtp_unprotect(session, packet.data(), &len) == srtp_err_status_ok;
    srtp_dealloc(session);
    packet.resize(static_cast<size_t>(len));
    // The session stamps its own SSRC (bytes 8-11).
    return ok && packet.size() == plain.size() && std::equal(packet.begin(), packet.begin() + 8, plain.begin()) &&
           std::equal(packet.begin() + 12, packet.end(), plain.begin() + 12);
}

struct OpenSslDtls : ::testing::Test {
    void SetUp() override {
        if (!haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
        cert = std::make_unique<OpenSslCert>(dir);
        // bareLibsrtpOpens and the handshake both need the full 95-character fingerprint;
        // GTEST_SKIP above also skips the test body.
        ASSERT_EQ(cert->fingerprint.size(), 95u);
        ours = UniRef<AuthCertificate>(makeCertificate("us"));
        ep = UniRef<RtpEndpointDSocket>(new RtpEndpointDSocket(kLoop, firstPort(20), firstPort(20) + 63, 0, 1, 2, kLoop));
        s = UniRef<RtpSession>(ep->openSession("AUDIO"));
        ASSERT_TRUE(s);
        m = std::make_unique<Medium>(ours.get(), s.get());
        s->setListener(m.get());
    }
    // The session is shut down before the Medium it calls back into is destroyed.
    void TearDown() override {
        if (s) s->shutdown();
        m.reset();
    }
    // Our protected RTP packet, caught on a socket of the test.
    std::vector<uint8_t> protectedPacket() {
        Udp tap;
        // tap stands in for the peer: the session's RTP goes to its port and RTCP to port + 1.
        pointAt(s.get(), tap.port, tap.port + 1);
        sendRtp(s.get(), 42);
        // Other datagrams are skipped. Only version 2 with byte 1 equal to 96 (marker clear,
        // payload type 96) counts, until tap.recv returns nothing.
        for (auto d = tap.recv(); !d.empty(); d = tap.recv())
            if (d.size() > 12 && (d[0] & 0xC0) == 0x80 && d[1] == 96) return d;
        return {};
    }
    TempDir dir;
    std::unique_ptr<OpenSslCert> cert;
    UniRef<AuthCertificate> ours;
    UniRef<RtpEndpointDSocket> ep;
    UniRef<RtpSession> s;
    std::unique_ptr<Medium> m;
};

// Offers the SRTP_AES128_CM_SHA1_80 profile and makes openssl print 60 bytes exported with the
// DTLS-SRTP label, which keyingMaterial parses.
const std::vector<std::string> kSrtpArgs = {"-use_srtp", "SRTP_AES128_CM_SHA1_80", "-keymatexport",
                                            "EXTRACTOR-dtls_srtp", "-keymatexportlen", "60"};

}  // namespace

TEST_F(OpenSslDtls, OpensslClientAgainstOurServer) {
    const int port = localRtpPort(s.get());
    // The client binds a known port so the session can be pointed at it before the handshake
    // starts.
    const int clientPort = tls_test::freePort();
    pointAt(s.get(), clientPort, clientPort + 1);
    // Our side is the server and accepts only the certificate whose fingerprint openssl printed.
    m->start(DtlsNegotiator::ROLE_SERVER, AuthCertificate::FP_SHA256, cert->fingerprint);
    tls_test::OpenSSLProcess client;
    std::vector<std::string> args = {"s_client", "-dtls", "-connect", "127.0.0.1:" + std::to_string(port), "-bind",
                                     "127.0.0.1:" + std::to_string(clientPort), "-cert", cert->cert, "-key", cert->key};
    args.insert(args.end(), kSrtpArgs.begin(), kSrtpArgs.end());
    ASSERT_TRUE(client.start(args));
    ASSERT_TRUE(waitFor([&] { return m->completed == 1; })) << client.output();
    ASSERT_TRUE(client.waitOutput("Keying material: ", 5000)) << client.output();
    const auto material = keyingMaterial(client.output());
    ASSERT_EQ(material.size(), 60u) << client.output();
    // The negotiated profile sets the session's encrypt suite.
    EXPECT_EQ(s->getEncryptSuite(), CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80);
    const auto packet = protectedPacket();
    ASSERT_FALSE(packet.empty());
    // We are the server: our packets open with the server write key only.
    EXPECT_TRUE(bareLibsrtpOpens(material, false, packet, rtpPacket(42)));
    // The client key must fail, so the session cannot have used the wrong half of the material.
    EXPECT_FALSE(bareLibsrtpOpens(material, true, packet, rtpPacket(42)));
}

TEST_F(OpenSslDtls, OurClientAgainstOpensslServer) {
    tls_test::OpenSSLProcess server;
    const int serverPort = tls_test::freePort();
    std::vector<std::string> args = {"s_server", "-dtls", "-accept", "127.0.0.1:" + std::to_string(serverPort),
                                     "-cert", cert->cert, "-key", cert->key, "-verify", "1"};
    args.insert(args.end(), kSrtpArgs.begin(), kSrtpArgs.end());
    ASSERT_TRUE(server.start(args));
    // Waiting for ACCEPT ensures the server is listening before our client sends.
    ASSERT_TRUE(server.waitOutput("ACCEPT", 5000)) << server.output();
    pointAt(s.get(), serverPort, serverPort + 1);
    m->start(DtlsNegotiator::ROLE_CLIENT, AuthCertificate::FP_SHA256, cert->fingerprint);
    ASSERT_TRUE(waitFor([&] { return m->completed == 1; })) << server.output();
    ASSERT_TRUE(server.waitOutput("Keying material: ", 5000)) << server.output();
    const auto material = keyingMaterial(server.output());
    ASSERT_EQ(material.size(), 60u);
    const auto packet = protectedPacket();
    ASSERT_FALSE(packet.empty());
    // As client, our packets open with the client write key only.
    EXPECT_TRUE(bareLibsrtpOpens(material, true, packet, rtpPacket(42)));
    EXPECT_FALSE(bareLibsrtpOpens(material, false, packet, rtpPacket(42)));
}

TEST_F(OpenSslDtls, DtlsOneAloneIsRefused) {
    LogCapture log("davizavadadiz.DtlsConnection");
    tls_test::OpenSSLProcess server;
    const int serverPort = tls_test::freePort();
    // -dtls1 limits the server to DTLS 1.0, and SECLEVEL=0 lets it use old ciphers, leaving the
    // protocol version as what our side must refuse.
    std::vector<std::string> args = {"s_server", "-dtls1", "-cipher", "DEFAULT:@SECLEVEL=0", "-accept",
                                     "127.0.0.1:" + std::to_string(serverPort), "-cert", cert->cert, "-key", cert->key};
    args.insert(args.end(), kSrtpArgs.begin(), kSrtpArgs.end());
    ASSERT_TRUE(server.start(args));
    ASSERT_TRUE(server.waitOutput("ACCEPT", 5000)) << server.output();
    pointAt(s.get(), serverPort, serverPort + 1);
    m->start(DtlsNegotiator::ROLE_CLIENT, AuthCertificate::FP_SHA256, cert->fingerprint);
    // The handshake must fail, be logged as failed and leave no encrypt suite.
    ASSERT_TRUE(waitFor([&] { return m->failed >= 1; })) << server.output();
    EXPECT_TRUE(log.appender().contains("Handshake FAILED (error:"));
    EXPECT_EQ(m->completed, 0);
    EXPECT_EQ(s->getEncryptSuite(), 0);
}
