/*
 * Exercises the a= attribute lines one at a time: parsing a single line picks a subclass by
 * attribute name, and each subclass exposes its own fields. Every line must be written back
 * exactly as read, both directly and through clone, except where a normal form is defined: rtcp-fb
 * collapses runs of blanks, and x-ssrc-range drops the blanks around its dash. The tests also pin
 * the acap prefix rules, covering parsing, building, negative indexes, and the types that never
 * take a prefix. Rejected input still yields an object, whose fields read -1 or 0.
 */
#include <gtest/gtest.h>

#include "sdp/SDPFieldA.h"
#include "sdp/SDPFieldA_fmtp.h"
#include "sdp/SDPFieldA_rtcp_fb.h"
#include "sdp/SDPFieldA_rtpmap.h"
#include "sdp/SDPFieldA_ssrc_range.h"
#include "sdp/SDPFieldA_tcap.h"
#include "sdp/tests/support/SdpLine.h"
#include "telephony/capabilities/CapabilityAudioG711.h"
#include "telephony/capabilities/CapabilityVideoH261.h"

// Names match without regard to case, so RTPMAP still gives the rtpmap class. Unknown names, and
// any line behind an acap prefix, stay generic.
TEST(SDPAttribute, FactoryPicksTheClassByNameIgnoringCase) {
    struct Case {
        const char* line;
        int kind;
    } cases[] = {
        {"a=rtpmap:97 H264/90000", SDPATTR_RTPMAP},
        {"a=RTPMAP:8 PCMA/8000", SDPATTR_RTPMAP},
        {"a=fmtp:101 0-15", SDPATTR_FMTP},
        {"a=tcap:1 RTP/SAVP", SDPATTR_TCAP},
        {"a=rtcp-fb:* nack", SDPATTR_RTCP_FB},
        {"a=rtcp-rsize", SDPATTR_RTCP_RSIZE},
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz", SDPATTR_CRYPTO},
        {"a=x-ssrc-range:1-2", SDPATTR_SSRC_RANGE},
        {"a=sendrecv", SDPATTR_GENERIC},
        {"a=acap:1 rtpmap:97 H264/90000", SDPATTR_GENERIC},
    };
    for (const Case& c : cases) {
        auto a = sdpLineAs<SDPFieldA>(c.line);
        EXPECT_EQ(a->getKind(), c.kind) << c.line;
        EXPECT_EQ(a->getType(), SDPFIELD_A);
    }
}

// Case, a trailing "/1" and an attribute without a value all survive, both directly and through
// clone.
TEST(SDPAttribute, AttributesRoundTripAsWritten) {
    const char* lines[] = {
        "a=sendrecv",
        "a=RTPMAP:8 PCMA/8000",
        "a=rtpmap:97 H264/90000",
        "a=rtpmap:101 telephone-event/8000",
        "a=rtpmap:0 PCMU/8000/1",
        "a=rtpmap:97",
        "a=fmtp:97 profile-level-id=42e01f;packetization-mode=1",
        "a=fmtp:101",
        "a=rtcp-fb:* ccm fir",
        "a=rtcp-fb:97 nack",
        "a=rtcp-fb:97 ccm tmmbr smaxpr=120",
        "a=tcap:1 RTP/SAVPF RTP/SAVP RTP/AVPF",
        "a=acap:2 rtcp-fb:* nack pli",
        "a=acap:1 crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32",
        "a=pcfg:1 t=1 a=1",
        "a=fingerprint:SHA-1 4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B:19:E5:7C:AB",
        "a=x-ssrc-range:1000-2000",
    };
    for (const char* text : lines) {
        UniRef<SDPField> f = sdpLine(text);
        EXPECT_STREQ(f->toString().c_str(), text);
        UniRef<SDPField> copy(f->clone());
        EXPECT_STREQ(copy->toString().c_str(), text);
    }
}

TEST(SDPAttribute, NameValueAndAcapIndex) {
    auto plain = sdpLineAs<SDPFieldA>("a=sendrecv");
    EXPECT_FALSE(plain->hasValue());
    EXPECT_STREQ(plain->getName().c_str(), "sendrecv");

    // The lower-case "acap:N " prefix is split off into the index, and the name and value are
    // those of the wrapped attribute.
    auto acap = sdpLineAs<SDPFieldA>("a=acap:2 rtcp-fb:* nack pli");
    EXPECT_EQ(acap->getAcapIndex(), 2);
    EXPECT_STREQ(acap->getName().c_str(), "rtcp-fb");
    EXPECT_STREQ(acap->getValue().c_str(), "* nack pli");

    SDPFieldA built(1);
    built.setName("crypto");
    built.setValueText("1 AES_CM_128_HMAC_SHA1_80 inline:abcd");
    built.setAcapIndex(2);
    EXPECT_STREQ(built.toString().c_str(), "a=acap:2 crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abcd");
    // A negative index is stored as 0, and 0 writes no prefix.
    built.setAcapIndex(-4);
    EXPECT_EQ(built.getAcapIndex(), 0);
    // An empty value drops the colon along with it.
    built.setValueText("");
    EXPECT_FALSE(built.hasValue());
    EXPECT_STREQ(built.toString().c_str(), "a=crypto");

    // "acap" must be written in lower case to be a prefix.
    auto upper = sdpLineAs<SDPFieldA>("a=ACAP:2 foo");
    EXPECT_EQ(upper->getAcapIndex(), 0);
    EXPECT_STREQ(upper->getName().c_str(), "ACAP");
}

TEST(SDPAttribute, RtpmapFields) {
    auto r = sdpLineAs<SDPFieldA_rtpmap>("a=rtpmap:97 H264/90000");
    EXPECT_STREQ(r->getPayloadType().c_str(), "97");
    EXPECT_STREQ(r->getEncodingName().c_str(), "H264");
    EXPECT_EQ(r->getClockRate(), 90000);
    EXPECT_STREQ(r->getEncodingParams().c_str(), "");
    EXPECT_FALSE(r->isExperimental());

    EXPECT_STREQ(sdpLineAs<SDPFieldA_rtpmap>("a=rtpmap:0 PCMU/8000/1")->getEncodingParams().c_str(), "1");
    auto bare = sdpLineAs<SDPFieldA_rtpmap>("a=rtpmap:97");
    EXPECT_STREQ(bare->getPayloadType().c_str(), "97");
    EXPECT_STREQ(bare->getEncodingName().c_str(), "");

    // A clock rate of 0, a malformed or an oversized one is not written.
    for (const char* line : {"a=rtpmap:96 H263-1998/0", "a=rtpmap:96 H263-1998/x", "a=rtpmap:96 H263-1998/99999999999"}) {
        auto h = sdpLineAs<SDPFieldA_rtpmap>(line);
        EXPECT_EQ(h->getClockRate(), -1) << line;
        EXPECT_STREQ(h->toString().c_str(), "a=rtpmap:96 H263-1998") << line;
    }
    // The X- encoding name here counts as experimental, while H264 above does not.
    EXPECT_TRUE(sdpLineAs<SDPFieldA_rtpmap>("a=rtpmap:121 X-RTVC1/90000")->isExperimental());

    SDPFieldA_rtpmap built;
    built.setPayloadType("9");
    built.setEncodingName("G722");
    built.setClockRate(8000);
    EXPECT_STREQ(built.toString().c_str(), "a=rtpmap:9 G722/8000");
}

// fillFromCapability replaces the payload type, name and clock rate, and the "2" set before it is
// not written afterwards. A null capability returns false.
TEST(SDPAttribute, RtpmapFromCapability) {
    SDPFieldA_rtpmap r(1);
    r.setEncodingParams("2");
    UniRef<Capability> h261(new CapabilityVideoH261());
    EXPECT_TRUE(r.fillFromCapability(h261.get()));
    EXPECT_STREQ(r.toString().c_str(), "a=rtpmap:31 H261/90000");
    UniRef<Capability> pcma(new CapabilityAudioG711A());
    pcma->setPayloadType(118);
    pcma->setClockRate(16000);
    EXPECT_TRUE(r.fillFromCapability(pcma.get()));
    EXPECT_STREQ(r.toString().c_str(), "a=rtpmap:118 PCMA/16000");
    EXPECT_FALSE(r.fillFromCapability(nullptr));
}

// The format is the first token, and the parameters are everything after it. setParams rebuilds
// the value from the two.
TEST(SDPAttribute, FmtpAndRtcpFbFields) {
    auto f = sdpLineAs<SDPFieldA_fmtp>("a=fmtp:97 profile-level-id=42e01f;packetization-mode=1");
    EXPECT_STREQ(f->getFormat().c_str(), "97");
    EXPECT_STREQ(f->getParams().c_str(), "profile-level-id=42e01f;packetization-mode=1");
    auto bare = sdpLineAs<SDPFieldA_fmtp>("a=fmtp:101");
    EXPECT_STREQ(bare->getFormat().c_str(), "101");
    EXPECT_STREQ(bare->getParams().c_str(), "");
    bare->setParams("0-16");
    EXPECT_STREQ(bare->getValue().c_str(), "101 0-16");

    auto fb = sdpLineAs<SDPFieldA_rtcp_fb>("a=rtcp-fb:* ccm fir");
    EXPECT_STREQ(fb->getFormat().c_str(), "*");
    EXPECT_STREQ(fb->getFeedbackType().c_str(), "ccm");
    EXPECT_STREQ(fb->getParams().c_str(), "fir");
    auto nack = sdpLineAs<SDPFieldA_rtcp_fb>("a=rtcp-fb:97 nack");
    EXPECT_STREQ(nack->getParams().c_str(), "");
    EXPECT_STREQ(nack->toString().c_str(), "a=rtcp-fb:97 nack");
    // Runs of blanks collapse: the line is written in its normal form.
    EXPECT_STREQ(sdpLine("a=rtcp-fb:97  nack   pli")->toString().c_str(), "a=rtcp-fb:97 nack pli");
}

// Protocols are numbered from the tcap's first number on, so three protocols starting at 1 end at
// 3. findProtocol ignores case but needs an exact name, and adding a protocol extends the last
// number.
TEST(SDPAttribute, TcapNumbersItsProtocols) {
    bool ok = false;
    auto t = sdpLineAs<SDPFieldA_tcap>("a=tcap:1 RTP/SAVPF RTP/SAVP RTP/AVPF", 0, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(t->getFirstNumber(), 1);
    EXPECT_EQ(t->getLastNumber(), 3);
    EXPECT_EQ(t->findProtocol("rtp/savp"), 2);
    EXPECT_EQ(t->findProtocol("RTP/SAV"), -1);
    EXPECT_TRUE(t->addProtocol("UDP/TLS/RTP/SAVP"));
    EXPECT_EQ(t->getLastNumber(), 4);
    EXPECT_STREQ(t->toString().c_str(), "a=tcap:1 RTP/SAVPF RTP/SAVP RTP/AVPF UDP/TLS/RTP/SAVP");

    // Refused lines: a tag that is not a number, a tag with no protocols, an empty tag, and a
    // first number whose protocols would number past the int range (2147483647 plus one more). A
    // refused tcap reads -1 and will not take more protocols.
    for (const char* bad : {"a=tcap:x RTP/AVP", "a=tcap:1", "a=tcap: RTP/AVP", "a=tcap:2147483647 RTP/AVP RTP/SAVP"}) {
        auto f = sdpLineAs<SDPFieldA_tcap>(bad, 0, &ok);
        EXPECT_FALSE(ok) << bad;
        EXPECT_EQ(f->getFirstNumber(), -1) << bad;
        EXPECT_EQ(f->getLastNumber(), -1) << bad;
        EXPECT_FALSE(f->addProtocol("RTP/AVP")) << bad;
    }
    // A tcap never carries an acap prefix.
    t->setAcapIndex(3);
    EXPECT_EQ(t->getAcapIndex(), 0);
}

// Blanks around the dash are allowed, and a bound may reach 4294967295. On a failure, fields
// already read can remain set: the over-range line keeps its first value of 1000 with a last of 0.
TEST(SDPAttribute, SsrcRangeReadsWhatItWrites) {
    struct Case {
        const char* line;
        bool ok;
        uint32_t first, last;
    } cases[] = {
        {"a=x-ssrc-range:1000 - 2000", true, 1000, 2000},
        {"a=x-ssrc-range:1000-2000", true, 1000, 2000},
        {"a=x-ssrc-range:0-4294967295", true, 0, 4294967295u},
        {"a=x-ssrc-range:1000-4294967296", false, 1000, 0},
        {"a=x-ssrc-range:1000", false, 0, 0},
        {"a=x-ssrc-range:1000 2000", false, 0, 0},
        {"a=x-ssrc-range:a-b", false, 0, 0},
    };
    for (const Case& c : cases) {
        bool ok = false;
        auto r = sdpLineAs<SDPFieldA_ssrc_range>(c.line, 0, &ok);
        EXPECT_EQ(ok, c.ok) << c.line;
        EXPECT_EQ(r->getFirst(), c.first) << c.line;
        EXPECT_EQ(r->getLast(), c.last) << c.line;
    }
    auto r = sdpLineAs<SDPFieldA_ssrc_range>("a=x-ssrc-range:1000 - 2000");
    // The normal form has no blanks around the dash, and it parses back.
    EXPECT_STREQ(r->toString().c_str(), "a=x-ssrc-range:1000-2000");
    bool ok = false;
    auto back = sdpLineAs<SDPFieldA_ssrc_range>(r->toString().c_str(), 0, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(back->getLast(), 2000u);
}
