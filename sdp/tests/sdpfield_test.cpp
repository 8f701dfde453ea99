/*
 * Tests for the SDP line classes. They cover how a letter maps to its type code, how scope follows
 * the media index, which subclass the factory builds for each letter, and the text of default
 * lines. They also check exact round trips and the parsing of the m=, c=, b= and o= fields, range
 * checks on numbers, generated session ids, the removal of control characters, and copyTo. Most
 * cases build a line with the sdpLine and sdpLineAs helpers, which parse the line the way the
 * session parser does.
 */
#include <gtest/gtest.h>

#include "base/system/UniRand.h"
#include "base/core/UniRef.h"
#include "sdp/SDPField.h"
#include "sdp/SDPFieldB.h"
#include "sdp/SDPFieldC.h"
#include "sdp/SDPFieldM.h"
#include "sdp/SDPFieldO.h"
#include "sdp/tests/support/SdpLine.h"


// Each code puts the letter's 1-based rank in this string into bits 8 and up and the ASCII letter
// into the low byte. Numeric order of the codes therefore follows the string's order, an uppercase
// letter gives the same code, and EXPECT_GT checks that the codes strictly increase.
TEST(SDPField, TypeCodesRankLinesInRfcOrder) {
    const char letters[] = "mvosiuepcbtrzka";
    int previous = 0;
    for (int rank = 1; letters[rank - 1] != '\0'; ++rank) {
        char ch = letters[rank - 1];
        int code = SDPField::getTypeForLetter(ch);
        EXPECT_EQ(code, (rank << 8) | ch) << ch;
        EXPECT_EQ(SDPField::getTypeForLetter(static_cast<char>(ch - 'a' + 'A')), code) << ch;
        EXPECT_GT(code, previous);
        previous = code;
    }
    // Worked value: 'M' maps as 'm' does, so rank 1 gives (1 << 8) | 109 = 365.
    EXPECT_EQ(SDPField::getTypeForLetter('M'), 365);
    // Letters outside the table, digits, punctuation next to the letter ranges, NUL and a high
    // byte all give 0.
    for (char ch : {'x', 'd', 'q', 'w', '=', '1', '\0', '\xed', '@', '`'})
        EXPECT_EQ(SDPField::getTypeForLetter(ch), 0) << static_cast<int>(ch);
}

// As checked here, media index 0 means session scope, a positive index means media scope and a
// negative index means no scope.
TEST(SDPField, ScopeFollowsMediaIndex) {
    SDPField f(SDPFIELD_I, 0);
    EXPECT_EQ(f.getScope(), SDPSCOPE_SESSION);
    f.setMediaIndex(2);
    EXPECT_EQ(f.getScope(), SDPSCOPE_MEDIA);
    f.setMediaIndex(-1);
    EXPECT_EQ(f.getScope(), SDPSCOPE_NONE);
}

// A type code with no subclass still gives a field that keeps the type and media index passed to
// create.
TEST(SDPField, FactoryMakesTheClassOfEachLetter) {
    EXPECT_NE(dynamic_cast<SDPFieldM*>(sdpLine("m=audio 1 RTP/AVP 0").get()), nullptr);
    EXPECT_NE(dynamic_cast<SDPFieldO*>(sdpLine("o=- 1 1 IN IP4 1.2.3.4").get()), nullptr);
    EXPECT_NE(dynamic_cast<SDPFieldC*>(sdpLine("c=IN IP4 1.2.3.4").get()), nullptr);
    EXPECT_NE(dynamic_cast<SDPFieldB*>(sdpLine("b=AS:64").get()), nullptr);
    EXPECT_NE(dynamic_cast<SDPFieldS*>(sdpLine("s=x").get()), nullptr);
    EXPECT_NE(dynamic_cast<SDPFieldT*>(sdpLine("t=0 0").get()), nullptr);
    UniRef<SDPField> other(SDPField::create(0x1234, 3, "zz"));
    EXPECT_EQ(other->getType(), 0x1234);
    EXPECT_EQ(other->getMediaIndex(), 3);
}

// Default lines still write every separator. For example, b= with an empty type and a bandwidth of
// -1 gives ":-1", and m= with four empty tokens gives four spaces.
TEST(SDPField, DefaultsOfNewLines) {
    EXPECT_STREQ(SDPFieldS().toString().c_str(), "s=-");
    EXPECT_STREQ(SDPFieldV().toString().c_str(), "v=0");
    EXPECT_STREQ(SDPFieldO().toString().c_str(), "o=- 0 0 IN IP4 0.0.0.0");
    EXPECT_STREQ(SDPFieldC().toString().c_str(), "c=IN IP4 0.0.0.0");
    EXPECT_STREQ(SDPFieldB().toString().c_str(), "b=:-1");
    EXPECT_STREQ(SDPFieldM().toString().c_str(), "m=   ");
}

// Each line must come back byte for byte, both after parsing and after clone. The list includes a
// TTL with a count, an IPv6 count, a port count and an m= line that ends in a space and has no
// formats.
TEST(SDPField, LinesRoundTrip) {
    const char* lines[] = {
        "v=0",
        "o=jdoe 2890844526 2890842807 IN IP4 10.47.16.5",
        "s=SDP Seminar",
        "i=A Seminar on the session description protocol",
        "u=http://www.example.com/seminars/sdp.pdf",
        "e=j.doe@example.com (Jane Doe)",
        "p=+1 617 555-6011",
        "c=IN IP4 224.2.17.12/127",
        "c=IN IP4 224.2.1.1/127/3",
        "c=IN IP4 10.0.0.1",
        "c=IN IP6 FF15::101/3",
        "b=AS:512",
        "t=2873397496 2873404696",
        "r=7d 1h 0 25h",
        "z=2882844526 -1h 2898848070 0",
        "k=prompt",
        "m=audio 49170 RTP/AVP 0 8 101",
        "m=video 49170/2 RTP/AVP 31",
        "m=application 0 RTP/AVP ",
    };
    for (const char* text : lines) {
        UniRef<SDPField> f = sdpLine(text);
        EXPECT_STREQ(f->toString().c_str(), text);
        UniRef<SDPField> copy(f->clone());
        EXPECT_STREQ(copy->toString().c_str(), text);
        EXPECT_EQ(copy->getType(), f->getType());
    }
}

TEST(SDPField, MediaLineFields) {
    auto m = sdpLineAs<SDPFieldM>("m=audio 49170 RTP/AVP 0 8 101", 1);
    EXPECT_STREQ(m->getMedia().c_str(), "audio");
    EXPECT_EQ(m->getPort(), 49170);
    EXPECT_EQ(m->getPortCount(), 1);
    EXPECT_STREQ(m->getProtocol().c_str(), "RTP/AVP");
    EXPECT_EQ(m->getFormatCount(), 3);
    EXPECT_STREQ(m->getFirstFormat().c_str(), "0");
    EXPECT_STREQ(m->getFormat(2).c_str(), "101");
    EXPECT_STREQ(m->getFormat(3).c_str(), "");
    EXPECT_TRUE(m->hasFormat("101"));
    EXPECT_FALSE(m->hasFormat("10"));

    // A port count (RFC 4566 5.14): port, count, protocol and formats stay apart.
    auto pair = sdpLineAs<SDPFieldM>("m=video 49170/2 RTP/AVP 31");
    EXPECT_EQ(pair->getPort(), 49170);
    EXPECT_EQ(pair->getPortCount(), 2);
    EXPECT_STREQ(pair->getProtocol().c_str(), "RTP/AVP");
    EXPECT_STREQ(pair->getFormats().c_str(), "31");

    auto h263 = sdpLineAs<SDPFieldM>("m=video 5000 RTP/AVP H263-1998");
    EXPECT_TRUE(h263->hasFormat("h263-1998"));

    // Something that is no port: port text 0 and the token is the protocol.
    auto bad = sdpLineAs<SDPFieldM>("m=audio RTP/AVP 0 8");
    EXPECT_STREQ(bad->getPortText().c_str(), "0");
    EXPECT_STREQ(bad->getProtocol().c_str(), "RTP/AVP");
    EXPECT_STREQ(bad->getFormats().c_str(), "8");
    // Ports beyond 16 bits read as 0, not as a wrapped number.
    EXPECT_EQ(sdpLineAs<SDPFieldM>("m=audio 99999999999999999999 RTP/AVP 0")->getPort(), 0);
    EXPECT_EQ(sdpLineAs<SDPFieldM>("m=audio 70000 RTP/AVP 0")->getPort(), 0);
}

// A rejected setPort (port above 65535, negative port or count 0) returns false and leaves the
// earlier port text as it was. A count of 1 writes the port alone.
TEST(SDPField, SetPortChecksPortAndCount) {
    SDPFieldM m;
    EXPECT_TRUE(m.setPort(5004, 2));
    EXPECT_STREQ(m.getPortText().c_str(), "5004/2");
    EXPECT_FALSE(m.setPort(70000, 1));
    EXPECT_FALSE(m.setPort(5004, 0));
    EXPECT_FALSE(m.setPort(-1, 1));
    EXPECT_STREQ(m.getPortText().c_str(), "5004/2");
    EXPECT_TRUE(m.setPort(0, 1));
    EXPECT_STREQ(m.getPortText().c_str(), "0");
}

TEST(SDPField, ConnectionLineFields) {
    auto c = sdpLineAs<SDPFieldC>("c=IN IP4 224.2.1.1/127/3");
    EXPECT_STREQ(c->getAddress().c_str(), "224.2.1.1");
    EXPECT_EQ(c->getTTL(), 127);
    EXPECT_EQ(c->getAddressCount(), 3);
    EXPECT_EQ(c->getAddressIPv4(), 0xE0020101u);

    auto plain = sdpLineAs<SDPFieldC>("c=IN IP4 10.0.0.1");
    EXPECT_EQ(plain->getTTL(), -1);
    EXPECT_EQ(plain->getAddressCount(), 1);

    // Our own count without a TTL is not written where it would read back
    // as a TTL.
    SDPFieldC own;
    own.setAddressIPv4(0xC0A80001u);
    own.setAddressCount(3);
    EXPECT_STREQ(own.toString().c_str(), "c=IN IP4 192.168.0.1");
    own.setTTL(16);
    EXPECT_STREQ(own.toString().c_str(), "c=IN IP4 192.168.0.1/16/3");

    // For IP6 a single suffix is the address count, because there is no TTL, and the IPv4 accessor
    // gives 0.
    auto v6 = sdpLineAs<SDPFieldC>("c=IN IP6 FF15::101/3");
    EXPECT_EQ(v6->getTTL(), -1);
    EXPECT_EQ(v6->getAddressCount(), 3);
    EXPECT_EQ(v6->getAddressIPv4(), 0u);

    // Out-of-range numbers keep the defaults.
    auto big = sdpLineAs<SDPFieldC>("c=IN IP4 224.2.1.1/4096/99999999999");
    EXPECT_EQ(big->getTTL(), -1);
    EXPECT_EQ(big->getAddressCount(), 1);
}

// A missing ":value" reads as 0 and is written back as ":0". An overflowing value also reads as 0.
TEST(SDPField, BandwidthLineFields) {
    auto b = sdpLineAs<SDPFieldB>("b=AS:512");
    EXPECT_STREQ(b->getBandwidthType().c_str(), "AS");
    EXPECT_EQ(b->getBandwidth(), 512);
    EXPECT_EQ(sdpLineAs<SDPFieldB>("b=AS")->getBandwidth(), 0);
    EXPECT_STREQ(sdpLine("b=AS")->toString().c_str(), "b=AS:0");
    EXPECT_EQ(sdpLineAs<SDPFieldB>("b=TIAS:99999999999")->getBandwidth(), 0);
}

TEST(SDPField, OriginLineFields) {
    auto o = sdpLineAs<SDPFieldO>("o=jdoe 2890844526 2890842807 IN IP4 10.47.16.5");
    EXPECT_STREQ(o->getUser().c_str(), "jdoe");
    EXPECT_EQ(o->getSessionId(), 2890844526u);
    EXPECT_EQ(o->getSessionVersion(), 2890842807u);
    EXPECT_EQ(o->getAddressIPv4(), 0x0A2F1005u);
    // 64-bit ids of other stacks keep their low 32 bits.
    auto wide = sdpLineAs<SDPFieldO>("o=- 4611731400430051336 2 IN IP4 127.0.0.1");
    EXPECT_EQ(wide->getSessionId(), static_cast<uint32_t>(4611731400430051336ull));

    SDPFieldO own;
    own.setUser("Jane Doe");
    EXPECT_STREQ(own.getUser().c_str(), "Jane_Doe");
    own.setSessionId(0xFFFFFFFFu);
    own.incrementSessionVersion();
    EXPECT_STREQ(own.toString().c_str(), "o=Jane_Doe 4294967295 1 IN IP4 0.0.0.0");
}

// Reseeding with the same seed replays the same draws. The id's low three bytes come from draws 4,
// 3 and 2, bits 24 to 30 from draw 1, and bit 31 from the top bit of draw 4.
TEST(SDPField, GeneratedSessionIdTakesItsBytesFromFourDraws) {
    UniRand* rand = UniRand::getInstance();
    ASSERT_TRUE(rand->setSeed(1234));
    uint32_t d[4];
    for (uint32_t& x : d) x = rand->next32();
    ASSERT_TRUE(rand->setSeed(1234));
    SDPFieldO o;
    uint32_t id = o.generateSessionId();
    EXPECT_EQ(id & 0xFF, d[3] & 0xFF);
    EXPECT_EQ((id >> 8) & 0xFF, d[2] & 0xFF);
    EXPECT_EQ((id >> 16) & 0xFF, d[1] & 0xFF);
    EXPECT_EQ((id >> 24) & 0x7F, d[0] & 0x7F);
    EXPECT_EQ(id >> 31, d[3] >> 31);
}

// generateSessionId also stores the id it returns. Within nine calls at least one id must differ
// from the first.
TEST(SDPField, GeneratedSessionIdsVary) {
    SDPFieldO o;
    uint32_t first = o.generateSessionId();
    EXPECT_EQ(o.getSessionId(), first);
    bool differs = false;
    for (int i = 0; i < 8 && !differs; ++i) differs = o.generateSessionId() != first;
    EXPECT_TRUE(differs);
}

// A CR LF in an address, a newline in a user name and a 0x01 byte in a value must all be gone from
// the written text. No byte below 0x20 remains, so no extra line can be injected.
TEST(SDPField, WrittenLinesCarryNoControlCharacters) {
    SDPFieldC c;
    c.setAddress("10.0.0.1\r\na=evil");
    SDPFieldO o;
    o.setUser(UniStr("x\ny"));
    UniRef<SDPField> s(SDPField::create(SDPFIELD_S, 0, ""));
    s->setValue("a\x01" "b");
    for (const SDPField* f : {static_cast<SDPField*>(&c), static_cast<SDPField*>(&o), s.get()}) {
        UniStr text = f->toString();
        for (int i = 0; i < text.length(); ++i)
            EXPECT_GE(static_cast<unsigned char>(text.c_str()[i]), 0x20) << text.c_str();
    }
}

// copyTo carries the media index as well as the parsed values into the target line.
TEST(SDPField, CopyToCopiesFieldsIndexAndType) {
    UniRef<SDPField> src = sdpLine("c=IN IP4 224.2.1.1/127/3", 2);
    SDPFieldC dst;
    src->copyTo(&dst);
    EXPECT_EQ(dst.getMediaIndex(), 2);
    EXPECT_STREQ(dst.toString().c_str(), "c=IN IP4 224.2.1.1/127/3");
}

// readNumber skips a leading space and ignores trailing characters. Empty or non-digit text gives
// 0. Negative numbers, numbers above the maximum and numbers that overflow give the fallback of
// -1.
TEST(SDPField, ReadNumberIsBounded) {
    struct Case {
        const char* text;
        int64_t expect;
    } cases[] = {
        {"42", 42},   {" 42x", 42},  {"", 0},       {"abc", 0},
        {"-5", -1},   {"65536", -1}, {"65535", 65535}, {"999999999999999999999999999", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(SDPField::readNumber(c.text, 0, 65535, -1), c.expect) << c.text;
}
