// RFC 4568 keys through offer and answer: the keys of our crypto lines
// checked against libsrtp, candidate matching in remote answers, and crypto
// lines that are never applied.
#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/strings/Base64.h"
#include "base/tests/support/LogCapture.h"
#include "rtp/tests/support/DtlsMedium.h"
#include "sdp/SDPFieldA_crypto.h"
#include "sdp/tests/support/SdpCalls.h"

using namespace sdptest;

namespace {


// 30 bytes of master key and salt, and their Base64.
std::vector<uint8_t> keyBytes(uint8_t seed) {
    // Each byte is the seed plus seven times its index, cut to 8 bits, so seed 3 gives 3, 10, 17,
    // and so on. Keys from different seeds differ in every byte, which makes a mix-up between our
    // key and theirs easy to spot.
    std::vector<uint8_t> k(30);
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed + i * 7);
    return k;
}

// No lifetime and no MKI are passed, so the result is the bare Base64 text. Callers append "|2^20"
// or session parameters themselves, and the log check below searches for exactly this text.
std::string base64(const std::vector<uint8_t>& k) {
    return SDPFieldA_crypto::buildInlineKeyInfo(k.data(), static_cast<int>(k.size()), -1, false, -1, 0).c_str();
}

// The crypto text follows the m= line, so it becomes a media-level attribute of the one audio
// section, which offers payload type 0. An empty crypto gives an RTP/SAVP section that carries no
// key at all.
std::string offerWith(int port, const std::string& crypto, const char* profile = "RTP/SAVP") {
    return "v=0\r\no=- 5 5 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " + std::to_string(port) +
           " " + profile + " 0\r\n" + crypto;
}

// The key of the first crypto line of a text, and its tag and suite.
bool cryptoOf(const std::string& text, std::vector<uint8_t>& key, std::string* line = nullptr) {
    // Only the first crypto line is read. The substring stops before the next CRLF, so the line
    // excludes its terminator; if no CRLF follows, the length npos - at takes the rest of the
    // text.
    const size_t at = text.find("a=crypto:");
    if (at == std::string::npos) return false;
    const std::string l = text.substr(at, text.find("\r\n", at) - at);
    if (line) *line = l;
    UniRef<SDPFieldA_crypto> c(new SDPFieldA_crypto(1));
    // Dropping the first two characters removes "a=", leaving "crypto:..." for parse.
    if (!c->parse(UniStr(l.substr(2).c_str()))) return false;
    UniStr method, info;
    c->getKeyParam(0, method, info);
    // The buffer starts at the maximum key length, and n carries that capacity in.
    // parseInlineKeyInfo writes back the decoded length, and resize trims the vector to it: 30 for
    // the 40-character keys used here.
    key.assign(SDPFieldA_crypto::kMaxKeyLength, 0);
    int n = static_cast<int>(key.size());
    if (!SDPFieldA_crypto::parseInlineKeyInfo(info, key.data(), &n)) return false;
    key.resize(static_cast<size_t>(n));
    return true;
}

srtp_t libsrtpSession(const std::vector<uint8_t>& key, bool outbound) {
    // The default RTP and RTCP policies are libsrtp's AES-CM-128 with HMAC-SHA1-80, which matches
    // the AES_CM_128_HMAC_SHA1_80 lines. The 30-byte key is the 16-byte master key followed by the
    // 14-byte salt.
    srtp_init();
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    srtp_crypto_policy_set_rtp_default(&policy.rtp);
    srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
    policy.key = const_cast<uint8_t*>(key.data());
    // Any-SSRC policies let the session follow whatever SSRC the medium or sampleRtp chooses. The
    // result is null on any libsrtp failure, so callers can ASSERT on it.
    policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
    policy.window_size = 128;
    srtp_t s = nullptr;
    return srtp_create(&s, &policy) == srtp_err_status_ok ? s : nullptr;
}

}  // namespace

TEST(Sdes, OurKeysWorkWithLibsrtpBothWays) {
    SdpCalls calls;
    // Captured medium logs serve two checks: that no key is logged, and how often the contexts are
    // reinitialised.
    LoggersCapture logs({"libbranteltlc.TlcMedium"});
    SdpCall* b = calls.make(TlcMedium::POLICY_ENABLED);
    ASSERT_NE(b, nullptr);
    giveDefaultCapabilities(b->medium(TlcMedium::AUDIO), nullptr);
    SdpMedium* m = b->medium(TlcMedium::AUDIO);
    tlctest::RecordingMediumListener heard;
    m->setListener(&heard);
    dtls_test::Udp peer;
    const std::vector<uint8_t> theirKey = keyBytes(3);
    const std::string offer = offerWith(peer.port, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + base64(theirKey) + "|2^20\r\n");
    b->applyText(offer, b->nextRemoteFlags(true));
    const std::string answer = b->fillText(b->nextLocalFlags(false));
    std::vector<uint8_t> ourKey;
    std::string line;
    ASSERT_TRUE(cryptoOf(answer, ourKey, &line)) << answer;
    // rfind(prefix, 0) == 0 is a prefix test. The answer must keep the offer's tag 1 and its
    // suite.
    EXPECT_EQ(line.rfind("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:", 0), 0u) << line;
    EXPECT_EQ(ourKey.size(), 30u);
    EXPECT_NE(answer.find("RTP/SAVP"), std::string::npos);
    EXPECT_EQ(m->getSession()->getEncryptSuite(), 2);
    EXPECT_EQ(m->getSession()->getDecryptSuite(), 2);
    EXPECT_EQ(m->getKeyExchangeKind(), SDPKX_SDES);
    EXPECT_TRUE(tlctest::hasEvent(heard.events, "crypto:2:129:3"));
    // Our own key's Base64 must never reach the captured logs.
    EXPECT_EQ(logs.all().find(base64(ourKey)), std::string::npos);

    // Ours to libsrtp: our answer's key opens what the medium sends.
    srtp_t in = libsrtpSession(ourKey, false);
    ASSERT_NE(in, nullptr);
    bool opened = false;
    // Early packets may be lost, so up to 199 sequence numbers are tried, with the timestamp
    // advancing 160 per packet.
    for (uint16_t sn = 1; sn < 200 && !opened; ++sn) {
        std::vector<uint8_t> pkt = sampleRtp(sn, sn * 160u, 0, 0, 160, 0x33);
        m->sendRtpPacket(pkt.data(), static_cast<int>(pkt.size()), 0);
        std::vector<uint8_t> got = peer.recv(200);
        while (!got.empty() && !opened) {
            // Only version-2 packets with payload type 0 are tried, which skips RTCP and anything
            // else the peer socket receives.
            if (got.size() > 12 && (got[0] & 0xC0) == 0x80 && (got[1] & 0x7F) == 0) {
                int len = static_cast<int>(got.size());
                // Success means libsrtp's authentication passed, and the packet shrank back to 172
                // bytes, a 12-byte header plus 160 payload bytes, with its first payload byte
                // intact.
                opened = srtp_unprotect(in, got.data(), &len) == srtp_err_status_ok && len == 172 && got[12] == 0x33;
            }
            // The shorter wait drains any further datagrams that were queued behind the first.
            if (!opened) got = peer.recv(50);
        }
    }
    srtp_dealloc(in);
    EXPECT_TRUE(opened);

    // libsrtp to ours: the offer's key protects what the medium receives.
    const int ourPort = std::stoi(answer.substr(answer.find("m=audio ") + 8));
    srtp_t out = libsrtpSession(theirKey, true);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(waitFor([&] {
        // The static counter gives each protectRaw attempt a fresh sequence number, so retries are
        // not rejected as replays.
        static uint16_t sn = 1000;
        std::vector<uint8_t> pkt = sampleRtp(sn, sn * 160u, 0x1234, 0, 160, 0x44);
        ++sn;
        // srtp_protect appends the authentication tag, so the buffer needs trailer room. len goes
        // in as the plain 172 bytes and comes back larger.
        pkt.resize(pkt.size() + SRTP_MAX_TRAILER_LEN);
        int len = 172;
        if (srtp_protect(out, pkt.data(), &len) != srtp_err_status_ok) return false;
        pkt.resize(static_cast<size_t>(len));
        peer.sendTo(ourPort, pkt);
        return heard.rtpPackets.load() > 0;
    }, 5000));
    srtp_dealloc(out);

    // The same offer again changes nothing in either direction.
    b->applyText(offer, b->nextRemoteFlags(true));
    b->fillText(b->nextLocalFlags(false));
    // Re-applying the same offer logs "hasn't changed" once per direction. The two "has changed"
    // lines both date from the first negotiation, one per direction.
    EXPECT_EQ(logs.count("Decryption contex hasn't changed, do nothing."), 1) << logs.all();
    EXPECT_EQ(logs.count("Encryption contex hasn't changed, do nothing."), 1);
    EXPECT_EQ(logs.count("contex has changed, reinitializing."), 2);
    // The listener is detached before heard goes out of scope.
    m->setListener(nullptr);
}

TEST(Sdes, CryptoLinesThatAreNeverApplied) {
    struct Case {
        const char* what;
        std::string crypto;
    };
    const std::string key = base64(keyBytes(9));
    // The first three lines carry a session parameter that turns off part of the protection. The
    // fourth pairs an AES-256 suite with a 30-byte key. The last offers RTP/SAVP with no crypto
    // line at all.
    const Case cases[] = {
        {"switches off encryption", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key + " UNENCRYPTED_SRTP\r\n"},
        {"switches off authentication", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key + " UNAUTHENTICATED_SRTP\r\n"},
        {"switches off SRTCP", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key + " UNENCRYPTED_SRTCP\r\n"},
        {"a key too short for AES-256", "a=crypto:1 AES_256_CM_HMAC_SHA1_80 inline:" + key + "\r\n"},
        {"no line", ""},
    };
    SdpCalls calls;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh call per case, dropped at the end, keeps one case's keys from leaking into the
        // next.
        SdpCall* b = calls.make(TlcMedium::POLICY_ENABLED);
        ASSERT_NE(b, nullptr);
        giveDefaultCapabilities(b->medium(TlcMedium::AUDIO), nullptr);
        b->applyText(offerWith(40000, c.crypto), b->nextRemoteFlags(true));
        const std::string answer = b->fillText(b->nextLocalFlags(false));
        // The RTP/SAVP section depends on the keys: refused.
        EXPECT_NE(answer.find("m=audio 0 "), std::string::npos) << answer;
        EXPECT_EQ(answer.find("a=crypto"), std::string::npos) << answer;
        EXPECT_EQ(b->medium(TlcMedium::AUDIO)->getSession()->getDecryptSuite(), 0);
        b->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
    }
}

TEST(Sdes, RemoteAnswerPicksOurCandidate) {
    struct Case {
        const char* line;
        bool accepted;
        const char* log;
    };
    const std::string key = base64(keyBytes(20));
    // Each line is a remote answer to our offer, and the expected log gives the outcome. The
    // SHA1_32 line with tag 7 is refused. The SHA1_80 line with tag 5 is used, but only by forcing
    // candidate 0. The tag 1 line with a lifetime matches candidate 0.
    const std::string lines[] = {
        "a=crypto:7 AES_CM_128_HMAC_SHA1_32 inline:" + key + "\r\n",
        "a=crypto:5 AES_CM_128_HMAC_SHA1_80 inline:" + key + "\r\n",
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^20\r\n",
    };
    const Case cases[] = {
        {lines[0].c_str(), false, "Incorrect crypto attribute in remote RFC-4568 answer."},
        {lines[1].c_str(), true, "Cannot find RFC-4568 candidate matching remote SDP answer. Forcing candidate 0."},
        {lines[2].c_str(), true, "Found RFC-4568 candidate matching remote SDP answer. Using candidate 0."},
    };
    SdpCalls calls;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LoggersCapture logs({"libbranteltlc.TlcMedium"});
        // REQUIRED with SDES: the m= line says RTP/SAVP.
        SdpCall* a = calls.make(TlcMedium::POLICY_REQUIRED);
        ASSERT_NE(a, nullptr);
        giveDefaultCapabilities(a->medium(TlcMedium::AUDIO), nullptr);
        const std::string offer = a->fillText(a->nextLocalFlags(true));
        EXPECT_NE(offer.find(" RTP/SAVP 0 8 101"), std::string::npos) << offer;
        // The answer is applied with the remote flags for an answer (false), after our own offer
        // was produced with the local flags for an offer (true).
        a->applyText(offerWith(40000, c.line), a->nextRemoteFlags(false));
        EXPECT_EQ(logs.count(c.log), 1) << logs.all();
        SdpMedium* m = a->medium(TlcMedium::AUDIO);
        // Suite 0 in both directions means no SRTP context was set up for a refused answer.
        EXPECT_EQ(m->getSession()->getEncryptSuite(), c.accepted ? 2 : 0);
        EXPECT_EQ(m->getSession()->getDecryptSuite(), c.accepted ? 2 : 0);
        EXPECT_EQ(m->getSdpState(), c.accepted ? TlcMediumSDP::SDPSTATE_ACCEPTED : TlcMediumSDP::SDPSTATE_REFUSED);
        if (c.accepted) {
            EXPECT_EQ(m->getKeyExchangeKind(), SDPKX_SDES);
        }
        a->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
    }
}
