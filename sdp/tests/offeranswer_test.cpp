// Offer and answer between calls of the SDP layer: local sections, remote
// processing, the RFC 5939 plan, DTLS-SRTP and RFC 4568 keys, and the
// call's counters and renegotiation texts.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Shell.h"
#include "base/tests/support/TempDir.h"
#include "rtp/RtpSession.h"
#include "sdp/SDPFieldO.h"
#include "sdp/tests/support/SdpCalls.h"
#include "telephony/capabilities/CapabilityAudioG729.h"
#include "telephony/capabilities/CapabilityVideo.h"
#include "telephony/capabilities/CapabilityVideoH264.h"

using namespace sdptest;

namespace {


// True when the text holds line as the end of a CRLF-terminated line; the start is not checked, so
// a longer line ending in the same words matches too.
bool has(const std::string& text, const std::string& line) { return text.find(line + "\r\n") != std::string::npos; }

// Counts overlapping occurrences as well, since each search resumes one past the last hit: "aa" in
// "aaa" counts 2.
int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The m= lines of a description, in order.
std::vector<std::string> mLines(const std::string& text) {
    std::vector<std::string> out;
    // The search looks for CRLF before m=, so an m= on the first line is missed; every description
    // here starts with v=.
    for (size_t at = text.find("\r\nm="); at != std::string::npos; at = text.find("\r\nm=", at)) {
        // Skip the CRLF so the substring starts at m= and the next search begins past this hit; a
        // last line without CRLF is taken to the end of the text.
        at += 2;
        out.push_back(text.substr(at, text.find("\r\n", at) - at));
    }
    return out;
}

// "audio RTP/AVP 0 8" for "m=audio 49170 RTP/AVP 0 8" with a port above 0.
std::string withoutPort(const std::string& mline) {
    // substr(2) drops "m="; the port is read as a number, so a section refused with port 0 reduces
    // to "port 0" and its formats go uncompared.
    std::istringstream in(mline.substr(2));
    std::string media, port, rest, word;
    in >> media >> port;
    while (in >> word) rest += " " + word;
    return std::stoi(port) > 0 ? media + rest : "port 0";
}

// The Base64 key of the tag-1 candidate line, empty when the line is not
// of the expected form.
std::string candidateKey(const std::string& text) {
    const std::string head = "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:";
    const size_t at = text.find(head);
    if (at == std::string::npos) return std::string();
    // 40 Base64 characters carry 40 × 6 = 240 bits, the 30 key bytes, with no padding, so '=' is
    // not accepted; the lifetime must follow at once.
    const std::string key = text.substr(at + head.size(), 40);
    if (text.compare(at + head.size() + 40, 7, "|2^31\r\n") != 0) return std::string();
    for (char c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return std::string();
    return key;
}

// Loggers whose output the tests capture to count messages and to check that no key is logged.
const char* kLoggers[] = {"libbrantelsdp.SDPDescSession", "libbranteltlc.TlcMedium", "libbranteltlc.TlcCall"};

}  // namespace

TEST(OfferAnswer, FirstOfferUnderEnabledPolicyAndItsUpdate) {
    SdpCalls calls;
    LoggersCapture logs({kLoggers[0], kLoggers[1], kLoggers[2], "libbrantelrtp.RtpSession"});
    SdpCall* a = calls.make(TlcMedium::POLICY_ENABLED);
    ASSERT_NE(a, nullptr);
    giveDefaultCapabilities(a->medium(TlcMedium::AUDIO), a->medium(TlcMedium::VIDEO));
    // The flags for the next local description are read before fillText uses them: 0x15 for this
    // first offer, and 0x25 once one has been sent.
    EXPECT_EQ(a->nextLocalFlags(true), 0x15);
    // 777 becomes the o= session id; the later descriptions pass 999 but keep 777.
    const std::string offer = a->fillText(a->nextLocalFlags(true), 777);
    const std::vector<std::string> m = mLines(offer);
    ASSERT_EQ(m.size(), 2u) << offer;
    // The default capabilities give this order of formats; 101 is telephone-event, as the rtpmap
    // check below shows.
    EXPECT_EQ(withoutPort(m[0]), "audio RTP/AVP 0 8 101");
    EXPECT_EQ(withoutPort(m[1]), "video RTP/AVP 96 34");
    EXPECT_TRUE(has(offer, "a=tcap:1 UDP/TLS/RTP/SAVP")) << offer;
    // A single tcap carries the DTLS transport for both sections.
    EXPECT_EQ(count(offer, "a=tcap:"), 1);
    // The DTLS setup and fingerprint are plain session lines: a DTLS peer
    // that negotiates no capabilities reads them too.
    EXPECT_EQ(count(offer, "a=pcfg:1 t=1\r\n"), 2);
    // Two pcfg lines, one per section, while setup appears once, at session level; default options
    // add no acap, unlike SDPCAPNEG_DTLS_ACAP in the last test.
    EXPECT_EQ(count(offer, "a=setup:actpass"), 1);
    EXPECT_EQ(count(offer, "a=acap:"), 0);
    EXPECT_TRUE(has(offer, "a=label:AUDIO") && has(offer, "a=label:VIDEO"));
    EXPECT_TRUE(has(offer, "a=rtpmap:101 telephone-event/8000") && has(offer, "a=fmtp:101 0-16"));
    EXPECT_TRUE(has(offer, "a=fmtp:96 profile-level-id=42e01f;packetization-mode=1")) << offer;
    EXPECT_TRUE(has(offer, "a=rtcp-fb:96 nack") && has(offer, "a=rtcp-fb:96 nack pli") &&
                has(offer, "a=rtcp-fb:* ccm fir"))
        << offer;
    // The session-level tcap, setup and fingerprint follow t=.
    EXPECT_LT(offer.find("t=0 0"), offer.find("a=tcap:1")) << offer;
    EXPECT_LT(offer.find("a=fingerprint"), offer.find("m=audio")) << offer;
    // Candidate: tag 1, the 80-bit suite, 30 key bytes in Base64, 2^31.
    const std::string key = candidateKey(offer);
    ASSERT_FALSE(key.empty()) << offer;
    // Two crypto lines in all for this two-section offer.
    EXPECT_EQ(count(offer, "a=crypto:"), 2);
    // Line order within the audio section.
    const size_t audio = offer.find("m=audio");
    const char* order[] = {"a=label:AUDIO", "a=rtpmap:0 ", "a=rtpmap:101", "a=fmtp:101", "a=crypto:1", "a=pcfg:1"};
    // Each search starts at m=audio, so comparing every entry with the one before checks the whole
    // chain; a missing line returns npos and fails at least one comparison.
    for (size_t i = 1; i < std::size(order); ++i)
        EXPECT_LT(offer.find(order[i - 1], audio), offer.find(order[i], audio)) << order[i];

    // The fingerprint line is what openssl says of the certificate.
    TempDir dir;
    const std::string pem = dir / "cert.pem";
    FILE* f = fopen(pem.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The certificate is written out for the openssl command line, which prints a name, '=', then
    // colon-separated hex; that hex without its line end is what the fingerprint line must carry.
    PEM_write_X509(f, sharedCertificate()->getX509());
    fclose(f);
    int code = -1;
    // timeout bounds the run at 20 seconds; a nonzero exit code fails the test before the output
    // is parsed.
    std::string fp = runShell("timeout 20 openssl x509 -noout -fingerprint -sha256 -in " + pem, &code);
    ASSERT_EQ(code, 0);
    fp = fp.substr(fp.find('=') + 1);
    fp.erase(fp.find_last_not_of("\r\n") + 1);
    EXPECT_TRUE(has(offer, "a=fingerprint:SHA-256 " + fp)) << offer << fp;

    // No key reaches a log line at any level.
    EXPECT_EQ(logs.all().find(key), std::string::npos);

    // Same o= id, version raised by one, with each later description.
    EXPECT_EQ(a->getLastDescriptionFlags(), 0x15);
    EXPECT_EQ(a->getSessionId(), 777u);
    EXPECT_EQ(a->nextLocalFlags(true), 0x25);
    const std::string update = a->fillText(a->nextLocalFlags(true), 999);
    EXPECT_TRUE(has(update, "o=- 777 778 IN IP4 127.0.0.1")) << update;
    const std::string again = a->fillText(a->nextLocalFlags(true), 999);
    EXPECT_TRUE(has(again, "o=- 777 779 IN IP4 127.0.0.1")) << again;
    // Three: the first offer and the two updates.
    EXPECT_EQ(a->getLocalOffers(), 3);
    // Later offers keep the candidate and plan no more configurations.
    EXPECT_EQ(count(update, "a=pcfg:"), 0);
    EXPECT_NE(update.find(key), std::string::npos);
}

TEST(OfferAnswer, AnswerKeepsEveryOfferedSectionInOrder) {
    SdpCalls calls;
    SdpCall* b = calls.make();
    ASSERT_NE(b, nullptr);
    giveDefaultCapabilities(b->medium(TlcMedium::AUDIO), b->medium(TlcMedium::VIDEO));
    // RFC 4317 §2.3 with an application section we do not support, the
    // audio one only sending, the video one only receiving.
    const std::string offer =
        "v=0\r\no=alice 2890844526 2890844526 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 49170 RTP/AVP 0 97\r\na=rtpmap:97 iLBC/8000\r\na=sendonly\r\n"
        "m=video 51372 RTP/AVP 31 32\r\na=rtpmap:31 H261/90000\r\na=rtpmap:32 MPV/90000\r\na=recvonly\r\n"
        "m=application 32416 udp wb\r\na=orient:portrait\r\n";
    // Flags from nextRemoteFlags(true) mark the text as a remote offer.
    b->applyText(offer, b->nextRemoteFlags(true));
    EXPECT_TRUE(b->lastDescriptionIsRemoteOffer());
    // One template per m= section, the unsupported application one included.
    EXPECT_EQ(b->getTemplateCount(), 3);
    UniRef<CapSet> out = b->medium(TlcMedium::AUDIO)->getOutputCapSet();
    // PCMU from static type 0, and the iLBC entry, which no local format matches, kept in its
    // place with class NONE.
    ASSERT_TRUE(out && out->getCount() == 2);
    EXPECT_EQ(out->getAt(0)->getClass(), CAPCLASS_G711U);
    EXPECT_EQ(out->getAt(1)->getClass(), CAPCLASS_NONE);
    // Directions mirror the offer: sendonly audio is received, recvonly video is sent.
    EXPECT_EQ(b->medium(TlcMedium::AUDIO)->getDirection(), TLC_MEDIUM_DIR_RX);
    EXPECT_EQ(b->medium(TlcMedium::VIDEO)->getDirection(), TLC_MEDIUM_DIR_TX);
    // The udp wb section binds no local medium.
    EXPECT_EQ(b->medium(TlcMedium::H224)->getSdpState(), TlcMediumSDP::SDPSTATE_UNUSED);

    EXPECT_EQ(b->nextLocalFlags(false), 0x19);
    const std::string answer = b->fillText(b->nextLocalFlags(false));
    const std::vector<std::string> m = mLines(answer);
    ASSERT_EQ(m.size(), 3u) << answer;
    // Only what the offer has; video in no format of ours is refused.
    EXPECT_EQ(withoutPort(m[0]), "audio RTP/AVP 0");
    // Compared whole, because withoutPort would reduce a refused line to "port 0": the refused
    // video still lists the offered 31.
    EXPECT_EQ(m[1], "m=video 0 RTP/AVP 31");
    EXPECT_EQ(m[2], "m=application 0 udp wb");
    EXPECT_TRUE(has(answer, "a=recvonly")) << answer;
    EXPECT_LT(answer.find("a=recvonly"), answer.find("m=video"));
    // Nothing follows m=video in the answer, so refused sections, the application one too, carry
    // no attributes.
    EXPECT_EQ(answer.find("a=", answer.find("m=video")), std::string::npos) << answer;
    EXPECT_EQ(b->medium(TlcMedium::VIDEO)->getSdpState(), TlcMediumSDP::SDPSTATE_REFUSED);
    // No feedback offered by the remote: none answered.
    EXPECT_EQ(count(answer, "rtcp-fb"), 0);
    EXPECT_EQ(b->getLocalAnswers(), 1);

    // A re-offer putting audio on hold (inactive) gets inactive; a section
    // whose port is 0 is answered with port 0.
    const std::string hold =
        "v=0\r\no=alice 2890844526 2890844527 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 49170 RTP/AVP 0\r\na=inactive\r\n"
        "m=video 0 RTP/AVP 31\r\n"
        "m=application 0 udp wb\r\n";
    // A second remote offer with the o= version raised; the flags asked next are 0x26.
    b->applyText(hold, b->nextRemoteFlags(true));
    EXPECT_EQ(b->nextRemoteFlags(true), 0x26);
    const std::string answer2 = b->fillText(b->nextLocalFlags(false));
    const std::vector<std::string> m2 = mLines(answer2);
    ASSERT_EQ(m2.size(), 3u) << answer2;
    EXPECT_TRUE(has(answer2, "a=inactive")) << answer2;
    // The video offered with port 0 stays refused.
    EXPECT_EQ(withoutPort(m2[1]), "port 0");
    EXPECT_EQ(b->medium(TlcMedium::VIDEO)->getSdpState(), TlcMediumSDP::SDPSTATE_REFUSED);
}

// RFC 3264 §6.1: an answer lists formats of the offer only, by the offer's
// payload type numbers, and sends and receives with those.
TEST(OfferAnswer, AnswerUsesTheOffersFormatsAndNumbers) {
    struct Case {
        const char* what;
        std::string section;
        const char* mline;  // without the port; "port 0" when refused
        // Lines the answer must hold, each as the end of a CRLF line, so the first case also
        // proves no packetization-mode follows in its fmtp.
        std::vector<std::string> lines;
    };
    // Traced: mode 0 keeps 96 and writes only profile-level-id; the second answer lists 100 before
    // 34; H.264 of mode 2 and VP8 leave nothing, so the section is refused; H263-1998 is dropped
    // beside H.263; static 9 is dropped while 8 and the offer's telephone-event 96 stay.
    const Case cases[] = {
        {"H.264 of mode 0 under another number",
         "m=video 34322 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
         "a=fmtp:96 packetization-mode=0;profile-level-id=42e01f\r\n",
         "video RTP/AVP 96", {"a=rtpmap:96 H264/90000", "a=fmtp:96 profile-level-id=42e01f"}},
        {"H.264 and H.263 in the offer's order of numbers",
         "m=video 34322 RTP/AVP 34 100\r\na=rtpmap:100 H264/90000\r\n"
         "a=fmtp:100 profile-level-id=42801f;packetization-mode=1\r\n",
         "video RTP/AVP 100 34", {"a=rtpmap:100 H264/90000", "a=rtpmap:34 H263/90000"}},
        {"only an interleaved H.264 and VP8", "m=video 34322 RTP/AVP 97 98\r\na=rtpmap:97 H264/90000\r\n"
         "a=fmtp:97 packetization-mode=2\r\na=rtpmap:98 VP8/90000\r\n",
         "port 0", {}},
        {"H.263 of 1996 beside H.263-1998", "m=video 34322 RTP/AVP 34 99\r\na=rtpmap:34 H263/90000\r\n"
         "a=rtpmap:99 H263-1998/90000\r\n",
         "video RTP/AVP 34", {"a=rtpmap:34 H263/90000"}},
        {"audio with telephone events elsewhere", "m=audio 30000 RTP/AVP 8 9 96\r\na=rtpmap:96 telephone-event/8000\r\n",
         "audio RTP/AVP 8 96", {"a=rtpmap:96 telephone-event/8000", "a=fmtp:96 0-16"}},
    };
    SdpCalls calls;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs on a new call from the same SdpCalls, dropped at the end of the loop.
        SdpCall* b = calls.make();
        ASSERT_NE(b, nullptr);
        giveDefaultCapabilities(b->medium(TlcMedium::AUDIO), b->medium(TlcMedium::VIDEO));
        // Our H.264 goes by another number than the offer's.
        UniRef<CapSet> video = b->medium(TlcMedium::VIDEO)->getInputCapSet();
        // 117 is set before the offer arrives, so the answer must use the offer's numbers and
        // never show 117.
        video->getAt(0)->setPayloadType(117);
        b->applyText("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + c.section,
                     b->nextRemoteFlags(true));
        const std::string answer = b->fillText(b->nextLocalFlags(false));
        const std::vector<std::string> m = mLines(answer);
        ASSERT_EQ(m.size(), 1u) << answer;
        EXPECT_EQ(withoutPort(m[0]), c.mline) << answer;
        for (const std::string& line : c.lines) EXPECT_TRUE(has(answer, line)) << line << "\n" << answer;
        EXPECT_EQ(answer.find("117"), std::string::npos) << answer;
        // The single m= line tells which medium the case used.
        SdpMedium* medium = b->medium(answer.find("m=video") != std::string::npos ? TlcMedium::VIDEO : TlcMedium::AUDIO);
        if (std::string(c.mline) == "port 0") {
            EXPECT_EQ(medium->getSdpState(), TlcMediumSDP::SDPSTATE_REFUSED);
        } else {
            // What the peer sends by the offer's first number is ours, and
            // we send only what the answer lists.
            const int first = std::stoi(m[0].substr(m[0].rfind("RTP/AVP ") + 8));
            UniRef<Capability> receive = medium->findCapabilityByPayloadType(first);
            ASSERT_TRUE(receive) << first;
            EXPECT_EQ(receive->getPayloadType(), first);
            UniRef<CapSet> send = medium->getOutputCapSet();
            ASSERT_TRUE(send);
            for (int i = 0; i < send->getCount(); ++i)
                EXPECT_NE((" " + withoutPort(m[0]) + " ").find(" " + std::to_string(send->getAt(i)->getPayloadType()) + " "),
                          std::string::npos)
                    << send->getAt(i)->getPayloadType();
        }
        // Dropped with a local disconnect before the next case makes its call.
        b->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
    }
}

TEST(OfferAnswer, RemoteSectionsBindToMedia) {
    SdpCalls calls;
    SdpCall* b = calls.make();
    ASSERT_NE(b, nullptr);
    const std::string offer =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 40000 RTP/AVP 0\r\na=inactive\r\n"
        "m=audio 40002 RTP/AVP 0 8\r\na=maxptime:40\r\n"
        "m=video 40004 RTP/AVP 96\r\nb=TIAS:512000\r\na=rtpmap:96 h264/90000\r\na=fmtp:96 "
        "profile-level-id=42801f;packetization-mode=1;max-br=900\r\na=rtcp-fb:* nack\r\n"
        "m=video 40006 RTP/AVP 97\r\na=rtpmap:97 H263-1998/90000\r\na=fmtp:97 CIF=1;QCIF=2\r\n"
        "a=content:slides\r\n"
        "m=application 40008 RTP/AVP 100\r\na=rtpmap:100 h224/4800\r\n";
    // Five sections, bound by position counting from 1: audio, audio, video, video, application.
    b->applyText(offer, b->nextRemoteFlags(true));
    SdpMedium* audio = b->medium(TlcMedium::AUDIO);
    // The inactive section bound AUDIO and shut it; the second binds nothing.
    EXPECT_EQ(audio->getMediumIndex(), 1);
    EXPECT_EQ(audio->getSdpState(), TlcMediumSDP::SDPSTATE_REFUSED);
    // Refused: no formats to send and no direction.
    EXPECT_EQ(audio->getOutputCapSet()->getCount(), 0);
    EXPECT_EQ(audio->getDirection(), TLC_MEDIUM_DIR_DISABLED);

    SdpMedium* video = b->medium(TlcMedium::VIDEO);
    // The first video section is bound; h264 in lower case still maps to H.264, and max-br and
    // rtcp-fb:* nack carry over.
    EXPECT_EQ(video->getMediumIndex(), 3);
    ASSERT_EQ(video->getOutputCapSet()->getCount(), 1);
    auto* h264 = dynamic_cast<CapabilityVideoH264*>(video->getOutputCapSet()->getAt(0));
    ASSERT_NE(h264, nullptr);
    EXPECT_EQ(h264->getPacketizationMode(), 1);
    EXPECT_EQ(h264->getCustomMaxBR(), 900);
    // Roles read -1 for the main video, unlike the presentation below.
    EXPECT_EQ(h264->getH239Roles(), -1);
    EXPECT_EQ(video->getDirection(), TLC_MEDIUM_DIR_RXTX);
    EXPECT_EQ(video->getRtcpFeedback(), static_cast<uint32_t>(TlcMedium::FB_NACK));

    // Presentation: roles of "slides" on its capability, and sendrecv
    // gives it no direction.
    SdpMedium* slides = b->medium(TlcMedium::VIDEO_H239);
    EXPECT_EQ(slides->getMediumIndex(), 4);
    ASSERT_EQ(slides->getOutputCapSet()->getCount(), 1);
    auto* h263 = dynamic_cast<CapabilityVideo*>(slides->getOutputCapSet()->getAt(0));
    ASSERT_NE(h263, nullptr);
    EXPECT_EQ(h263->getClass(), CAPCLASS_H263);
    EXPECT_EQ(h263->getH239Roles() & 1, 1);
    EXPECT_EQ(slides->getDirection(), TLC_MEDIUM_DIR_DISABLED);

    // The application section over RTP/AVP with h224 binds H224 at position 5.
    EXPECT_EQ(b->medium(TlcMedium::H224)->getMediumIndex(), 5);
    EXPECT_EQ(b->medium(TlcMedium::H224)->getOutputCapSet()->getAt(0)->getClass(), CAPCLASS_H224);

    // Static payload type 0 without rtpmap: PCMU at 8000 Hz, the frames
    // of maxptime.
    const std::string plain =
        "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 40002 RTP/AVP 0 18\r\na=maxptime:40\r\na=fmtp:18 annexb=no\r\n";
    // A second offer, version 2, with one audio section; audio and video still point to the same
    // media as before.
    b->applyText(plain, b->nextRemoteFlags(true));
    UniRef<CapSet> caps = audio->getOutputCapSet();
    ASSERT_EQ(caps->getCount(), 2);
    EXPECT_EQ(caps->getAt(0)->getClass(), CAPCLASS_G711U);
    EXPECT_EQ(caps->getAt(0)->getClockRate(), 8000);
    // maxptime 40 shows in the capability's text form.
    EXPECT_NE(caps->getAt(0)->toString(1).indexOf("40"), -1) << caps->getAt(0)->toString(1).c_str();
    ASSERT_EQ(caps->getAt(1)->getClass(), CAPCLASS_G729);
    // annexb=no on payload 18 clears Annex B.
    EXPECT_FALSE(static_cast<CapabilityAudioG729*>(caps->getAt(1))->getAnnexB());
    // Media the new offer left out are shut.
    EXPECT_EQ(video->getSdpState(), TlcMediumSDP::SDPSTATE_UNUSED);
    EXPECT_EQ(video->getDirection(), TLC_MEDIUM_DIR_DISABLED);
}

TEST(OfferAnswer, LocalSectionDetails) {
    SdpCalls calls;
    LoggersCapture logs({kLoggers[0]});
    SdpCall* a = calls.make();
    ASSERT_NE(a, nullptr);
    UniRef<CapSet> audio(new CapSet());
    UniRef<Capability> g729b = capability(CAPCLASS_G729);
    // The Annex A G.729 entry is added before the Annex B one, yet only one is offered as 18, with
    // annexb=yes, and one "(better annexes found)" line is logged.
    static_cast<CapabilityAudioG729*>(g729b.get())->setAnnexA(false);
    static_cast<CapabilityAudioG729*>(g729b.get())->setAnnexB(true);
    UniRef<Capability> g729a = capability(CAPCLASS_G729);
    static_cast<CapabilityAudioG729*>(g729a.get())->setAnnexA(true);
    static_cast<CapabilityAudioG729*>(g729a.get())->setAnnexB(false);
    audio->add(g729a.get());
    audio->add(g729b.get());
    // 115 is used in both sections: G.722.1 here, H.264 in the video set below.
    audio->add(capability(CAPCLASS_G7221, 115).get());
    audio->add(capability(CAPCLASS_OPUS, 99).get());
    // No number given: the offer lists it as 101 with fmtp 0-16.
    audio->add(capability(CAPCLASS_UI_RFC2833).get());
    a->medium(TlcMedium::AUDIO)->setInputCapSet(audio.get());
    a->medium(TlcMedium::AUDIO)->setDirection(TLC_MEDIUM_DIR_RXTX);

    UniRef<CapSet> video(new CapSet());
    UniRef<Capability> low = capability(CAPCLASS_H264, 114, TlcMedium::FB_NACK);
    // Two H.264 entries that differ only in number and bitrate: 115, at 5120, is offered and 114
    // is skipped with one "(better bitrate found)" line.
    static_cast<CapabilityVideoH264*>(low.get())->setMaxBitrateField(3840);
    UniRef<Capability> high = capability(CAPCLASS_H264, 115, TlcMedium::FB_NACK);
    static_cast<CapabilityVideoH264*>(high.get())->setMaxBitrateField(5120);
    video->add(low.get());
    video->add(high.get());
    // All three video entries carry FB_NACK; the offer holds one a=rtcp-fb:* nack and no line for
    // 114.
    video->add(capability(CAPCLASS_RTVIDEO, 121, TlcMedium::FB_NACK).get());
    a->medium(TlcMedium::VIDEO)->setInputCapSet(video.get());
    // Receive-only video gives a=recvonly.
    a->medium(TlcMedium::VIDEO)->setDirection(TLC_MEDIUM_DIR_RX);

    UniRef<CapSet> slides(new CapSet());
    slides->add(capability(CAPCLASS_H263, 34).get());
    a->medium(TlcMedium::VIDEO_H239)->setInputCapSet(slides.get());

    const std::string offer = a->fillText(a->nextLocalFlags(true));
    const std::vector<std::string> m = mLines(offer);
    ASSERT_EQ(m.size(), 3u) << offer;
    // G.729 takes static 18; the formats keep the order of the cap set.
    EXPECT_EQ(withoutPort(m[0]), "audio RTP/AVP 18 115 99 101");
    EXPECT_EQ(logs.count("(better annexes found)"), 1);
    EXPECT_TRUE(has(offer, "a=fmtp:18 annexb=yes"));
    EXPECT_TRUE(has(offer, "a=rtpmap:99 opus/48000/2")) << offer;
    EXPECT_TRUE(has(offer, "a=fmtp:101 0-16"));
    EXPECT_NE(offer.find("a=fmtp:115 bitrate="), std::string::npos);
    // 114 is skipped before its feedback is listed: only listed formats
    // get rtcp-fb lines.
    EXPECT_EQ(withoutPort(m[1]), "video RTP/AVP 115 121");
    EXPECT_EQ(logs.count("(better bitrate found)"), 1);
    EXPECT_TRUE(has(offer, "a=rtcp-fb:* nack")) << offer;
    EXPECT_EQ(count(offer, "rtcp-fb:114"), 0);
    // The RTVIDEO format 121 gets an x-caps line with the four entries shown, largest first.
    EXPECT_TRUE(has(offer, "a=x-caps:121 720:1280:720:30.0:1500000:1;480:640:480:30.0:1000000:1;"
                           "288:352:288:30.0:600000:1;144:176:144:15.0:300000:1"))
        << offer;
    EXPECT_TRUE(has(offer, "a=recvonly"));
    EXPECT_TRUE(has(offer, "a=label:VIDEO_H239"));
    EXPECT_TRUE(has(offer, "a=inactive"));  // the presentation has no direction
}

namespace {

// How a pair of policies ends for the audio section.
enum Outcome { PLAIN, DTLS, REFUSED };

// Policies as passed to calls.make, and how the audio section should end.
struct PolicyCase {
    int offerer, answerer;
    Outcome outcome;
};

}  // namespace

TEST(OfferAnswer, EveryPairOfPolicies) {
    // Traced: 0 against 2, either way round, is refused; 0 with 0 or 1 stays plain; 1 or 2 on both
    // sides gives DTLS.
    const PolicyCase cases[] = {
        {0, 0, PLAIN}, {0, 1, PLAIN}, {0, 2, REFUSED}, {1, 0, PLAIN}, {1, 1, DTLS},
        {1, 2, DTLS},  {2, 0, REFUSED}, {2, 1, DTLS},  {2, 2, DTLS},
    };
    for (const PolicyCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.offerer) + " offers to " + std::to_string(c.answerer));
        // Fresh SdpCalls for each pair, so no state carries between cases.
        SdpCalls calls;
        SdpCall* a = calls.make(c.offerer);
        SdpCall* b = calls.make(c.answerer);
        ASSERT_TRUE(a && b);
        giveDefaultCapabilities(a->medium(TlcMedium::AUDIO), nullptr);
        giveDefaultCapabilities(b->medium(TlcMedium::AUDIO), nullptr);
        // exchange returns the offer a sent and the answer b made.
        const auto [offer, answer] = calls.exchange(a, b);
        SdpMedium* ma = a->medium(TlcMedium::AUDIO);
        SdpMedium* mb = b->medium(TlcMedium::AUDIO);
        const std::vector<std::string> m = mLines(answer);
        ASSERT_EQ(m.size(), 1u) << answer;
        if (c.outcome == REFUSED) {
            EXPECT_EQ(withoutPort(m[0]), "port 0") << answer;
            EXPECT_EQ(mb->getSdpState(), TlcMediumSDP::SDPSTATE_REFUSED);
            EXPECT_EQ(mb->getDirection(), TLC_MEDIUM_DIR_DISABLED);
            continue;
        }
        EXPECT_NE(withoutPort(m[0]), "port 0") << answer;
        EXPECT_EQ(ma->getDirection(), TLC_MEDIUM_DIR_RXTX);
        EXPECT_EQ(mb->getDirection(), TLC_MEDIUM_DIR_RXTX);
        if (c.outcome == PLAIN) {
            EXPECT_EQ(mb->getTransportProfile(), SDPPROFILE_RTP_AVP);
            EXPECT_EQ(count(answer, "a=crypto"), 0);
            // Plain: the offerer's session has no encryption suite.
            EXPECT_EQ(ma->getSession()->getEncryptSuite(), 0);
            continue;
        }
        // DTLS-SRTP: acfg names the configuration taken, b is the client.
        EXPECT_TRUE(has(answer, "a=acfg:1 t=1")) << answer;
        // b answers actpass with active, so a ends passive.
        EXPECT_TRUE(has(answer, "a=setup:active")) << answer;
        EXPECT_EQ(mb->getTransportProfile(), SDPPROFILE_UDP_TLS_RTP_SAVP);
        EXPECT_EQ(ma->getTransportProfile(), SDPPROFILE_UDP_TLS_RTP_SAVP);
        EXPECT_EQ(ma->getLocalSetupRole(), SDPSETUP_PASSIVE);
        EXPECT_EQ(mb->getLocalSetupRole(), SDPSETUP_ACTIVE);
        for (SdpMedium* medium : {ma, mb}) {
            RtpSession* s = medium->getSession().get();
            // The handshake runs after the exchange, so both sides are polled until each direction
            // reads suite 2 and the key exchange kind is DTLS-SRTP.
            EXPECT_TRUE(waitFor([&] { return s->getEncryptSuite() == 2 && s->getDecryptSuite() == 2; }, 15000));
            EXPECT_TRUE(waitFor([&] { return medium->getKeyExchangeKind() == SDPKX_DTLS_SRTP; }, 5000));
        }
    }
}

// A DTLS-SRTP peer that knows no RFC 5939 answers the SDES offer (DTLS only
// as a configuration) on the offered transport with its setup and
// fingerprint and no crypto line: the answer takes the DTLS configuration
// and the handshake keys both sides. Without a fingerprint, or on a
// transport the policy refuses, nothing is taken.
TEST(OfferAnswer, ADtlsAnswerWithoutCryptoTakesTheOfferedDtlsConfiguration) {
    // The policy for both calls, the transport written into the answer's m=audio, whether
    // fingerprint and setup stay in the answer, and whether DTLS should be taken.
    struct Case {
        const char* name;
        int policy;
        const char* transport;  // the answer's m= transport
        bool fingerprint;
        bool dtls;
    } cases[] = {
        {"required, RTP/SAVP", TlcMedium::POLICY_REQUIRED, "RTP/SAVP", true, true},
        {"enabled, RTP/AVP", TlcMedium::POLICY_ENABLED, "RTP/AVP", true, true},
        {"required, no fingerprint", TlcMedium::POLICY_REQUIRED, "RTP/SAVP", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SdpCalls calls;
        SdpCall* a = calls.make(c.policy);
        SdpCall* b = calls.make(c.policy);
        ASSERT_TRUE(a && b);
        giveDefaultCapabilities(a->medium(TlcMedium::AUDIO), nullptr);
        giveDefaultCapabilities(b->medium(TlcMedium::AUDIO), nullptr);
        const std::string offer = a->fillText(a->nextLocalFlags(true));
        b->applyText(offer, b->nextRemoteFlags(true));
        // b knows RFC 5939, so its own answer carries acfg and setup:active; the loop below
        // rewrites it.
        std::string answer = b->fillText(b->nextLocalFlags(false));
        ASSERT_TRUE(has(answer, "a=setup:active")) << answer;
        // What such a peer sends: the offer's transport, no acfg.
        std::string rewritten;
        std::istringstream lines(answer);
        for (std::string line; std::getline(lines, line);) {
            // getline splits at LF; the trailing CR is removed here and put back with the line
            // end.
            line.erase(line.find_last_not_of('\r') + 1);
            if (line.rfind("a=acfg:", 0) == 0) continue;
            if (!c.fingerprint && (line.rfind("a=fingerprint:", 0) == 0 || line.rfind("a=setup:", 0) == 0)) continue;
            // Keep media, port and formats, and replace only the transport.
            if (line.rfind("m=audio ", 0) == 0) {
                std::istringstream m(line);
                std::string media, port, proto, rest, word;
                m >> media >> port >> proto;
                while (m >> word) rest += " " + word;
                line = media + " " + port + " " + c.transport + rest;
            }
            rewritten += line + "\r\n";
        }
        // The answer already has no crypto line, since b took DTLS.
        ASSERT_EQ(count(rewritten, "a=crypto"), 0) << rewritten;
        // nextRemoteFlags(false): the text is a remote answer.
        a->applyText(rewritten, a->nextRemoteFlags(false));
        SdpMedium* ma = a->medium(TlcMedium::AUDIO);
        if (!c.dtls) {
            EXPECT_EQ(ma->getSdpState(), TlcMediumSDP::SDPSTATE_REFUSED);
            EXPECT_EQ(ma->getDirection(), TLC_MEDIUM_DIR_DISABLED);
            continue;
        }
        EXPECT_EQ(ma->getSdpState(), TlcMediumSDP::SDPSTATE_ACCEPTED);
        EXPECT_EQ(ma->getTransportProfile(), SDPPROFILE_UDP_TLS_RTP_SAVP);
        // b was active, so a is passive.
        EXPECT_EQ(ma->getLocalSetupRole(), SDPSETUP_PASSIVE);
        EXPECT_EQ(ma->getDirection(), TLC_MEDIUM_DIR_RXTX);
        for (SdpMedium* medium : {ma, b->medium(TlcMedium::AUDIO)}) {
            RtpSession* s = medium->getSession().get();
            EXPECT_TRUE(waitFor([&] { return s->getEncryptSuite() == 2 && s->getDecryptSuite() == 2; }, 15000));
            EXPECT_TRUE(waitFor([&] { return medium->getKeyExchangeKind() == SDPKX_DTLS_SRTP; }, 5000));
        }
    }
}

// Offers in turn from a peer whose address the engine cannot send to
// (IPv6, a name): its media go where the peer's come from (the reflective
// context), with the DTLS role that waits for the peer; a usable address,
// or a hold address (nothing to send to), goes back to the signalled one.
TEST(OfferAnswer, AnOfferedAddressThatCannotBeUsedFollowsThePeersMedia) {
    SdpCalls calls;
    SdpCall* b = calls.make(TlcMedium::POLICY_ENABLED);
    ASSERT_NE(b, nullptr);
    giveDefaultCapabilities(b->medium(TlcMedium::AUDIO), nullptr);
    // The shared certificate's fingerprint, so each offer carries one that matches.
    const std::string fp = sharedCertificate()->getFingerprint().c_str();
    struct Step {
        const char* connection;
        bool reflective;
    } steps[] = {
        {"IN IP6 fd00::2", true},           {"IN IP4 0.0.0.0", false}, {"IN IP6 fd00::2", true},
        {"IN IP4 127.0.0.1", false},        {"IN IP6 ::", false},      {"IN IP4 peer.example.test", true},
        {"IN IP4 127.0.0.2", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.connection);
        const std::string offer = std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=") + step.connection +
                                  "\r\nt=0 0\r\nm=audio 40000 UDP/TLS/RTP/SAVP 0\r\na=setup:actpass\r\n"
                                  "a=fingerprint:SHA-256 " + fp + "\r\n";
        b->applyText(offer, b->nextRemoteFlags(true));
        // The answer is built before the checks; its text is not used.
        b->fillText(b->nextLocalFlags(false));
        SdpMedium* audio = b->medium(TlcMedium::AUDIO);
        EXPECT_EQ(audio->isFollowingPeerMedia(), step.reflective);
        EXPECT_EQ(audio->getSession()->getContext(),
                  step.reflective ? RtpSession::CTX_REFLECTIVE : RtpSession::CTX_SIGNALING);
        // Every step is accepted, in either context.
        EXPECT_EQ(audio->getSdpState(), TlcMediumSDP::SDPSTATE_ACCEPTED);
    }
    // The first offer's actpass was answered passive: the peer, whose
    // address is not known, connects to us.
    SdpCalls fresh;
    SdpCall* c = fresh.make(TlcMedium::POLICY_ENABLED);
    ASSERT_NE(c, nullptr);
    giveDefaultCapabilities(c->medium(TlcMedium::AUDIO), nullptr);
    c->applyText("v=0\r\no=- 1 1 IN IP6 fd00::2\r\ns=-\r\nc=IN IP6 fd00::2\r\nt=0 0\r\n"
                 "m=audio 40000 UDP/TLS/RTP/SAVP 0\r\na=setup:actpass\r\na=fingerprint:SHA-256 " + fp + "\r\n",
                 c->nextRemoteFlags(true));
    const std::string answer = c->fillText(c->nextLocalFlags(false));
    EXPECT_TRUE(has(answer, "a=setup:passive")) << answer;
    EXPECT_EQ(c->medium(TlcMedium::AUDIO)->getLocalSetupRole(), SDPSETUP_PASSIVE);
}

TEST(OfferAnswer, CapabilityNegotiationPlanWithAvpfAndDtlsAcaps) {
    SdpCalls calls;
    SdpCall* a = calls.make(TlcMedium::POLICY_ENABLED);
    ASSERT_NE(a, nullptr);
    giveDefaultCapabilities(a->medium(TlcMedium::AUDIO), a->medium(TlcMedium::VIDEO));
    for (int t : {TlcMedium::AUDIO, TlcMedium::VIDEO})
        a->medium(t)->setCapNegOptions(SDPCAPNEG_DEFAULT | SDPCAPNEG_AVPF_PCFG | SDPCAPNEG_DTLS_ACAP);
    const std::string offer = a->fillText(a->nextLocalFlags(true));
    // Audio lists no feedback: no AVPF configuration, DTLS by its acaps.
    EXPECT_TRUE(has(offer, "a=acap:1 setup:actpass")) << offer;
    EXPECT_TRUE(has(offer, "a=acap:2 fingerprint:SHA-256 " + std::string(sharedCertificate()->getFingerprint().c_str())));
    // tcap numbers transports by position: 1 UDP/TLS/RTP/SAVP, 2 UDP/TLS/RTP/SAVPF, 3 RTP/AVPF.
    EXPECT_TRUE(has(offer, "a=tcap:1 UDP/TLS/RTP/SAVP UDP/TLS/RTP/SAVPF RTP/AVPF")) << offer;
    const size_t video = offer.find("m=video");
    ASSERT_NE(video, std::string::npos);
    const std::string audioPart = offer.substr(0, video), videoPart = offer.substr(video);
    // Audio has one configuration: transport 1 with acaps 1 and 2.
    EXPECT_TRUE(has(audioPart, "a=pcfg:1 t=1 a=1,2")) << audioPart;
    // Video: the feedback lines become acaps 3 to 5 and belong to the
    // AVPF configurations.
    EXPECT_TRUE(has(videoPart, "a=acap:3 rtcp-fb:96 nack")) << videoPart;
    EXPECT_TRUE(has(videoPart, "a=acap:4 rtcp-fb:96 nack pli")) << videoPart;
    EXPECT_TRUE(has(videoPart, "a=acap:5 rtcp-fb:* ccm fir")) << videoPart;
    // Traced with those numbers: configuration 1 is DTLS with feedback (t=2, all five acaps), 2 is
    // DTLS without feedback, and 3 is feedback without DTLS.
    EXPECT_TRUE(has(videoPart, "a=pcfg:1 t=2 a=1,2,3,4,5")) << videoPart;
    EXPECT_TRUE(has(videoPart, "a=pcfg:2 t=1 a=1,2")) << videoPart;
    EXPECT_TRUE(has(videoPart, "a=pcfg:3 t=3 a=3,4,5")) << videoPart;
    // Feedback appears only as acaps, never as plain lines.
    EXPECT_EQ(count(offer, "a=rtcp-fb"), 0);
    // The m= line still names plain RTP/AVP, with 96 and 34 as before.
    EXPECT_EQ(withoutPort(mLines(offer)[1]), "video RTP/AVP 96 34");
}
