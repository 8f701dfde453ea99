// The call's SDP layer: renegotiation scheduling, the encryption policy and
// certificate, DTLS roles of a medium, and RFC 5939 configurations offered
// by a peer.
#include <gtest/gtest.h>

#include <string>

#include "base/tests/support/LogCapture.h"
#include "rtp/RtpSession.h"
#include "sdp/tests/support/SdpCalls.h"

using namespace sdptest;

namespace {


// Session part shared by every remote offer here: version, origin, name, an IPv4 loopback
// connection and an unbounded time line; each case appends its own attributes and m= line after
// it.
const std::string kHead = "v=0\r\no=- 9 9 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";

}  // namespace

// Walks scheduleNegotiation through four situations: nothing pending, a pending change with no
// offer out, our offer still unanswered, and a remote offer awaiting our answer; each one is told
// apart by its INFO log line and by how many sendCapabilities actions follow.
TEST(TlcCallSDP, ScheduleNegotiationChoosesHowTheChangeGoesOut) {
    SdpCalls calls;
    LoggersCapture logs({"libbranteltlc.TlcCall"}, UniLogger::INFO);
    SdpCall* a = calls.make();
    ASSERT_NE(a, nullptr);
    // The audio medium needs capabilities before there is anything to offer or answer.
    giveDefaultCapabilities(a->medium(TlcMedium::AUDIO), nullptr);
    SdpMedium* m = a->medium(TlcMedium::AUDIO);
    // Nothing is proposed yet, so scheduling only logs that the SDP is unchanged and sends
    // nothing.
    a->run([&] { a->scheduleNegotiation(); });
    EXPECT_EQ(logs.count("Identical SDP does not need to be updated."), 1);

    // A direction change is pending from here on.
    a->run([&] {
        // Proposes a receive-only direction; negotiateProposed turns the proposal into the pending
        // change that hasPendingChange reports.
        m->handle_proposeNegotiableState(TlcNegotiableMediumState(nullptr, TLC_MEDIUM_DIR_RX, nullptr));
        m->negotiateProposed();
    });
    ASSERT_TRUE(m->hasPendingChange());
    a->run([&] { a->scheduleNegotiation(); });
    EXPECT_EQ(logs.count("Nego in SDP offer."), 1);
    EXPECT_EQ(tlctest::countOf(a->actions, "sendCapabilities"), 1);

    // Our offer is out: postponed, one 300 ms timer however often asked.
    const std::string offer = a->fillText(a->nextLocalFlags(true));
    EXPECT_NE(offer.find("a=recvonly"), std::string::npos) << offer;
    // Asked twice while our offer is unanswered: each call logs the postponement, yet both share
    // one timer.
    a->run([&] {
        a->scheduleNegotiation();
        a->scheduleNegotiation();
    });
    EXPECT_EQ(logs.count("Nego postponed after remote SDP answer."), 2);
    // The timer fires once, giving the second send; the count is checked again after the timer
    // stops, to show no third send followed.
    EXPECT_TRUE(waitFor([&] { return tlctest::countOf(a->actions, "sendCapabilities") == 2; }, 5000));
    EXPECT_TRUE(waitFor([&] { return !a->getSendCapabilitiesTimer()->isRunning(); }, 5000));
    EXPECT_EQ(tlctest::countOf(a->actions, "sendCapabilities"), 2);

    // A remote offer arrived: the change rides on our answer.
    // The offer gives the receive-only direction we asked for; now we want
    // to send as well.
    a->applyText(kHead + "m=audio 40000 RTP/AVP 0\r\n", a->nextRemoteFlags(true));
    EXPECT_EQ(m->getDirection(), TLC_MEDIUM_DIR_RX);
    a->run([&] {
        m->handle_proposeNegotiableState(TlcNegotiableMediumState(nullptr, TLC_MEDIUM_DIR_RXTX, nullptr));
        m->negotiateProposed();
        // With a remote offer applied and unanswered, the change is only marked to go out in the
        // local answer.
        a->scheduleNegotiation();
    });
    EXPECT_EQ(logs.count("Nego scheduled for local SDP answer."), 1);
    const std::string answer = a->fillText(a->nextLocalFlags(false));
    // The answer no longer says recvonly, so the send-and-receive proposal went out with it and
    // left no active proposal behind.
    EXPECT_EQ(answer.find("a=recvonly"), std::string::npos) << answer;
    EXPECT_FALSE(m->hasActiveProposal());
}

// A call made with a policy keeps it, and its certificate is the endpoint's or, when the endpoint
// has none, one the call makes itself.
TEST(TlcCallSDP, EncryptionPolicyAndCertificate) {
    SdpCalls calls;
    SdpCall* a = calls.make(TlcMedium::POLICY_ENABLED);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getCertificate().get(), sharedCertificate());
    // Both changes of the policy are refused, and the policy stays ENABLED.
    EXPECT_FALSE(a->setMediaEncryptionPolicy(TlcMedium::POLICY_REQUIRED));
    EXPECT_FALSE(a->setMediaEncryptionPolicy(TlcMedium::POLICY_DISABLED));
    EXPECT_EQ(a->getMediaEncryptionPolicy(), TlcMedium::POLICY_ENABLED);

    // Without an endpoint certificate the call makes its own.
    calls.ep->setCertificate(nullptr);
    SdpCall* b = calls.make(TlcMedium::POLICY_REQUIRED);
    ASSERT_NE(b, nullptr);
    UniRef<AuthCertificate> own = b->getCertificate();
    ASSERT_TRUE(own && own->isValid());
    EXPECT_NE(own.get(), sharedCertificate());
    EXPECT_EQ(own->getFingerprintType(), AuthCertificate::FP_SHA256);
    const std::string fp = b->medium(TlcMedium::AUDIO)->getLocalFingerprint();
    EXPECT_EQ(fp, std::string("SHA-256 ") + own->getFingerprint().c_str());
    // "SHA-256 " is 8 characters; a SHA-256 digest is 32 bytes written as 32 hex pairs joined by
    // 31 colons, 64 + 31 = 95.
    EXPECT_EQ(fp.size(), 8u + 95u);
}

TEST(TlcMediumSDP, DtlsRolesFromTheRemoteSetup) {
    SdpCalls calls;
    LoggersCapture logs({"libbranteltlc.TlcMedium"});
    SdpCall* a = calls.make(TlcMedium::POLICY_ENABLED);
    ASSERT_NE(a, nullptr);
    const std::string fp = sharedCertificate()->getFingerprint().c_str();
    SdpMedium* m = a->medium(TlcMedium::AUDIO);
    // The media were made before the policy: their negotiators come with
    // the first offer, or here.
    EXPECT_FALSE(m->hasDtlsNegotiator());
    // True because the medium had no negotiator; before any remote setup the local role is
    // actpass.
    EXPECT_TRUE(m->initDtlsNegotiator(nullptr));
    EXPECT_TRUE(a->medium(TlcMedium::VIDEO)->initDtlsNegotiator(nullptr));
    EXPECT_EQ(m->getLocalSetupRole(), SDPSETUP_ACTPASS);

    // Behind a NAT (reflective context) we take the server's part.
    m->switchAddressContext(RtpSession::CTX_REFLECTIVE);
    EXPECT_TRUE(m->isReflective());
    // With the reflective context, a remote actpass makes this medium passive, the DTLS server.
    m->setRemoteDtlsSetup(SDPSETUP_ACTPASS, AuthCertificate::FP_SHA256, fp.c_str(), false);
    EXPECT_EQ(m->getLocalSetupRole(), SDPSETUP_PASSIVE);
    EXPECT_EQ(logs.count("choosing DTLS mode SERVER (SDP setup: passive)."), 1);
    EXPECT_EQ(logs.count("Remote intial DTLS setup = actpass."), 1);

    SdpMedium* v = a->medium(TlcMedium::VIDEO);
    // The video medium was not switched to the reflective context, so the same actpass makes it
    // active.
    v->setRemoteDtlsSetup(SDPSETUP_ACTPASS, AuthCertificate::FP_SHA256, fp.c_str(), false);
    EXPECT_EQ(v->getLocalSetupRole(), SDPSETUP_ACTIVE);
    // An update with actpass keeps matching roles without a word.
    v->setRemoteDtlsSetup(SDPSETUP_ACTPASS, AuthCertificate::FP_SHA256, fp.c_str(), true);
    EXPECT_EQ(v->getLocalSetupRole(), SDPSETUP_ACTIVE);
    EXPECT_EQ(logs.count("Must re-negotiate DTLS"), 0);
    // An update that says active flips the local role to passive.
    v->setRemoteDtlsSetup(SDPSETUP_ACTIVE, AuthCertificate::FP_SHA256, fp.c_str(), true);
    EXPECT_EQ(v->getLocalSetupRole(), SDPSETUP_PASSIVE);
    // holdconn clears the stored setup to none while the negotiator stays a server.
    v->setRemoteDtlsSetup(SDPSETUP_HOLDCONN, AuthCertificate::FP_SHA256, fp.c_str(), true);
    EXPECT_EQ(v->getDtlsSetup(), SDPSETUP_NONE);
    // An actpass update now meets setup none against a server negotiator, which logs the need to
    // renegotiate once.
    v->setRemoteDtlsSetup(SDPSETUP_ACTPASS, AuthCertificate::FP_SHA256, fp.c_str(), true);
    EXPECT_EQ(logs.count("Must re-negotiate DTLS, current SDP setup:  (0), DTLS mode: SERVER (1)."), 1) << logs.all();

    v->destroyDtlsNegotiator("test");
    EXPECT_EQ(v->getLocalSetupRole(), SDPSETUP_NONE);
    EXPECT_EQ(logs.count("Destroying DTLS Negotiator = test."), 1);
    // Only a call that makes a negotiator logs its reason: the second init finds one in place and
    // returns false.
    EXPECT_TRUE(v->initDtlsNegotiator("again"));
    EXPECT_FALSE(v->initDtlsNegotiator("twice"));
    EXPECT_EQ(logs.count("Initializing DTLS Negotiator = again."), 1);

    // Names both ways.
    EXPECT_STREQ(TlcMediumSDP::getProfileName(SDPPROFILE_UDP_TLS_RTP_SAVPF), "UDP/TLS/RTP/SAVPF");
    // 3 is TCP (1) and TCP/RTP/AVP (2) together, which is not a single profile, so no name fits.
    EXPECT_STREQ(TlcMediumSDP::getProfileName(3), "UNKNOWN");
    // Names match ignoring case.
    EXPECT_EQ(TlcMediumSDP::getProfileFromName("rtp/savp"), SDPPROFILE_RTP_SAVP);
    // "UDP" gives bit 8, not the second bit of that name.
    EXPECT_EQ(TlcMediumSDP::getProfileFromName("UDP"), SDPPROFILE_UDP);
    EXPECT_EQ(TlcMediumSDP::getProfileFromName("RTP/XYZ"), 0);
    EXPECT_STREQ(TlcMediumSDP::getSetupName(4), "holdconn");
    EXPECT_EQ(TlcMediumSDP::getSetupFromName("passive"), SDPSETUP_PASSIVE);
    EXPECT_EQ(TlcMediumSDP::getSetupFromName("other"), 0);
}

// Each case makes a fresh call under its policy, applies one remote offer, writes the answer and
// checks the answered profile or a refusal, the acfg line and one log line.
TEST(TlcCallSDP, RemoteCapabilityNegotiationOffers) {
    struct Case {
        const char* what;
        int policy;
        std::string offer;
        const char* answerProfile;  // nullptr: refused
        const char* acfg;
        const char* log;
    };
    // The remote fingerprint is that of the shared certificate the calls use.
    const std::string fp = std::string("a=fingerprint:SHA-256 ") + sharedCertificate()->getFingerprint().c_str() + "\r\n";
    // With pcfg t=2 no tcap 2 exists, and with acap plus tcap the configuration is not taken; both
    // answer the plain m= profile without acfg. SDES with REQUIRED but no keys, DTLS without a
    // fingerprint, and SAVP under DISABLED are all refused.
    const Case cases[] = {
        {"AVPF by configuration", TlcMedium::POLICY_DISABLED,
         kHead + "a=tcap:1 RTP/AVPF\r\nm=audio 40000 RTP/AVP 0\r\na=pcfg:1 t=1\r\n", "RTP/AVPF", "a=acfg:1 t=1",
         "TCAP \"RTP/AVPF\" is SUPPORTED"},
        {"SDES profile without keys", TlcMedium::POLICY_REQUIRED,
         kHead + "a=tcap:1 RTP/SAVP\r\nm=audio 40000 RTP/AVP 0\r\na=pcfg:1 t=1\r\n", nullptr, nullptr,
         "TCAP \"RTP/SAVP\" is NOT SUPPORTED"},
        {"configuration with attributes", TlcMedium::POLICY_ENABLED,
         kHead + "a=tcap:1 UDP/TLS/RTP/SAVP\r\nm=audio 40000 RTP/AVP 0\r\na=acap:1 setup:actpass\r\na=pcfg:1 t=1 a=1\r\n",
         "RTP/AVP", nullptr, "acap=\"1\" tcap=\"1\""},
        {"transport number without tcap", TlcMedium::POLICY_ENABLED,
         kHead + "a=tcap:1 RTP/AVPF\r\nm=audio 40000 RTP/AVP 0\r\na=pcfg:1 t=2\r\n", "RTP/AVP", nullptr,
         "tcap=\"2\""},
        {"RFC 5763 active offer", TlcMedium::POLICY_REQUIRED,
         kHead + "a=setup:active\r\n" + fp + "m=audio 40000 UDP/TLS/RTP/SAVP 0\r\n", "UDP/TLS/RTP/SAVP", nullptr,
         "Remote intial DTLS setup = active."},
        {"RFC 5763 offer without fingerprint", TlcMedium::POLICY_REQUIRED,
         kHead + "a=setup:actpass\r\nm=audio 40000 UDP/TLS/RTP/SAVP 0\r\n", nullptr, nullptr, nullptr},
        {"SAVP refused without encryption", TlcMedium::POLICY_DISABLED,
         kHead + "m=audio 40000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 "
                 "inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:32\r\n",
         nullptr, nullptr, nullptr},
        {"RFC 4568 example line", TlcMedium::POLICY_ENABLED,
         kHead + "m=audio 40000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 "
                 "inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:32\r\n",
         "RTP/SAVP", nullptr, "Encryption contex has changed, reinitializing."},
    };
    SdpCalls calls;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Capture starts again for each case, so the log counts belong to that case alone.
        LoggersCapture logs({"libbrantelsdp.SDPDescSession", "libbranteltlc.TlcMedium"});
        SdpCall* b = calls.make(c.policy);
        ASSERT_NE(b, nullptr);
        giveDefaultCapabilities(b->medium(TlcMedium::AUDIO), nullptr);
        b->applyText(c.offer, b->nextRemoteFlags(true));
        const std::string answer = b->fillText(b->nextLocalFlags(false));
        if (c.answerProfile) {
            // The profile followed by " 0" and the line end matches only the answered m= line with
            // its single payload format.
            EXPECT_NE(answer.find(std::string(" ") + c.answerProfile + " 0\r\n"), std::string::npos) << answer;
            EXPECT_EQ(answer.find("m=audio 0 "), std::string::npos) << answer;
        } else {
            EXPECT_NE(answer.find("m=audio 0 "), std::string::npos) << answer;
        }
        if (c.acfg) {
            EXPECT_NE(answer.find(std::string(c.acfg) + "\r\n"), std::string::npos) << answer;
        } else {
            EXPECT_EQ(answer.find("a=acfg"), std::string::npos) << answer;
        }
        if (c.log) {
            EXPECT_EQ(logs.count(c.log), 1) << logs.all();
        }
        // Each call is dropped before the next case makes its own.
        b->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
    }
}
