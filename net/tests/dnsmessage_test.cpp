/*
 * Checks the DNS wire-format code with no network: name decoding and encoding in DNSMessage,
 * request encoding and resend timing in DNSRequest, and response decoding in DNSResponse. Test
 * messages are built byte by byte with dnstest::Wire, whose header, question, rr, name and pointer
 * calls append to its byte vector b. Decoders report the bytes they consumed or -1. The tests
 * compare that count with the exact message size to catch both early stops and overruns. The last
 * test feeds twenty thousand randomly damaged copies of one message to the decoder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/core/UniRef.h"
#include "net/dns/DNSMessage.h"
#include "net/dns/DNSResourceRecord.h"
#include "support/dns_support.h"

using dnstest::Wire;

namespace {

// RFC 1035 4.1.4: F.ISI.ARPA at 20, FOO.F.ISI.ARPA at 40 (pointer to 20),
// ARPA at 64 (pointer to 26), the root at 92.
std::vector<uint8_t> rfcCompressionExample() {
    // Bytes outside the placed names stay zero. A compression pointer is written as 0xC0 followed
    // by the target offset.
    std::vector<uint8_t> m(100, 0);
    const uint8_t fIsiArpa[] = {1, 'F', 3, 'I', 'S', 'I', 4, 'A', 'R', 'P', 'A', 0};
    std::memcpy(&m[20], fIsiArpa, sizeof(fIsiArpa));
    // FOO is a 4-byte label, followed by the pointer 0xC0 20 to F.ISI.ARPA.
    const uint8_t foo[] = {3, 'F', 'O', 'O', 0xC0, 20};
    std::memcpy(&m[40], foo, sizeof(foo));
    // Offset 26 is the ARPA label: 20 plus 2 bytes for F and 4 for ISI.
    m[64] = 0xC0;
    m[65] = 26;
    m[92] = 0;
    return m;
}

// Decodes w into a fresh response. If length is given, decode's result (the bytes consumed, or -1)
// is passed back through it.
UniRef<DNSResponse> decodeResponse(const Wire& w, int* length = nullptr) {
    UniRef<DNSResponse> r(new DNSResponse());
    int n = r->decode(w.data(), w.size());
    if (length) *length = n;
    return r;
}

}  // namespace

TEST(DNSName, DecodesTheRfc1035CompressionExample) {
    const std::vector<uint8_t> m = rfcCompressionExample();
    struct Case {
        int offset;
        const char* name;
        int length;
    } cases[] = {{20, "F.ISI.ARPA", 12}, {40, "FOO.F.ISI.ARPA", 6}, {64, "ARPA", 2}, {92, "", 1}};
    for (const Case& c : cases) {
        UniStr out;
        EXPECT_EQ(DNSMessage::decodeName(m.data(), int(m.size()), c.offset, out), c.length) << c.offset;
        EXPECT_STREQ(out.c_str(), c.name) << c.offset;
    }
}

TEST(DNSName, RefusesMalformedNames) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;  // the name starts at offset 12
    } cases[] = {
        {"pointer to itself", {0xC0, 12}},
        {"forward pointer", {0xC0, 14, 1, 'a', 0}},
        {"pointer into its own labels", {1, 'a', 0xC0, 12}},
        {"label type 01", {0x40, 'a', 0}},
        {"label type 10", {0x80, 'a', 0}},
        {"label past the end", {5, 'a', 'b'}},
        {"no terminating zero", {1, 'a'}},
        {"pointer cut in half", {0xC0}},
        {"control character", {3, 'a', '\r', 'b', 0}},
    };
    // Twelve zero bytes stand in for the header, so each name sits at offset 12. Every case must
    // yield -1: pointers that loop or lead forward, the reserved label types, lengths running past
    // the buffer, and a control character inside a label.
    for (const Case& c : cases) {
        std::vector<uint8_t> m(12, 0);
        m.insert(m.end(), c.bytes.begin(), c.bytes.end());
        UniStr out;
        EXPECT_EQ(DNSMessage::decodeName(m.data(), int(m.size()), 12, out), -1) << c.what;
    }

    // a two-pointer cycle behind an honest first label
    std::vector<uint8_t> cycle(12, 0);
    // Starting at 16, label x is followed by a pointer to 14, which points to 12, which points
    // back to 14. Decoding therefore never reaches a zero byte.
    cycle.insert(cycle.end(), {0xC0, 14, 0xC0, 12, 1, 'x', 0xC0, 14});
    UniStr out;
    EXPECT_EQ(DNSMessage::decodeName(cycle.data(), int(cycle.size()), 16, out), -1);

    // more than 255 bytes on the wire, spread over backward pointers
    Wire w;
    // The two leading bytes put segment 0 at offset 2. Segments then start at 2, 67, 133 and 199,
    // since the first ends in a zero byte and each later one in a 2-byte pointer to the one
    // before.
    w.u16(0);
    std::vector<int> segments;
    for (int i = 0; i < 4; ++i) {
        segments.push_back(w.size());
        w.u8(63);
        for (int k = 0; k < 63; ++k) w.u8('a');
        if (i == 0)
            w.u8(0);
        else
            w.pointer(segments[size_t(i) - 1]);
    }
    UniStr name;
    // From segment 2, the expanded name is three 64-byte labels plus the final zero, which is 193
    // bytes. The bytes at the offset itself are 64 plus a 2-byte pointer, which is 66. The text is
    // three labels of 63 letters joined by 2 dots.
    EXPECT_EQ(DNSMessage::decodeName(w.data(), w.size(), segments[2], name), 66);  // 193 bytes: fine
    EXPECT_EQ(name.length(), 3 * 63 + 2);
    EXPECT_EQ(DNSMessage::decodeName(w.data(), w.size(), segments[3], name), -1);  // 257 bytes
}

TEST(DNSName, EncodesWithoutEmptyLabelsAndRefusesOversizedOnes) {
    uint8_t plain[64], dotted[64];
    // sip.example.com encodes to 17 bytes: length bytes 3, 7 and 3, each followed by its label,
    // then the closing zero. Leading, trailing or doubled dots add no empty labels, so each
    // variant must give the same bytes.
    int n = DNSMessage::encodeName(plain, 64, 0, "sip.example.com");
    ASSERT_EQ(n, 17);
    for (const char* variant : {"sip.example.com.", ".sip.example.com", "sip..example.com"}) {
        EXPECT_EQ(DNSMessage::encodeName(dotted, 64, 0, variant), n) << variant;
        EXPECT_EQ(std::memcmp(plain, dotted, size_t(n)), 0) << variant;
    }
    // The empty name encodes as the root, a single zero byte.
    EXPECT_EQ(DNSMessage::encodeName(plain, 64, 0, ""), 1);
    EXPECT_EQ(plain[0], 0);

    uint8_t big[600];
    // A 64-byte label is refused, while 63 fits in 65 bytes. Five 60-byte labels would need 5 × 61
    // + 1 = 306 bytes, which is past 255.
    EXPECT_EQ(DNSMessage::encodeName(big, 600, 0, std::string(64, 'a').c_str()), -1);
    EXPECT_EQ(DNSMessage::encodeName(big, 600, 0, std::string(63, 'a').c_str()), 65);
    std::string tooLong;
    for (int i = 0; i < 5; ++i) tooLong += std::string(60, 'b') + ".";
    EXPECT_EQ(DNSMessage::encodeName(big, 600, 0, tooLong.c_str()), -1);
    EXPECT_EQ(DNSMessage::encodeName(big, 10, 0, "sip.example.com"), -1);  // no room
}

TEST(DNSRequest, EncodesOneQuestionWithRecursionDesired) {
    UniRef<DNSRequest> q(new DNSRequest("_sip._udp.example.com", 33, 1));
    q->setId(0xBEEF);
    q->setOpcode(0);
    q->setRecursionDesired(true);
    uint8_t buf[512];
    int n = q->encode(buf, sizeof(buf));
    Wire expected;
    // Flags 0x0100 set only recursion desired, the low bit of byte 2, with opcode 0 and every
    // other bit clear.
    expected.header(0xBEEF, 0x0100, 1, 0, 0, 0).question("_sip._udp.example.com", 33, 1);
    ASSERT_EQ(n, expected.size());
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), expected.b);
    EXPECT_EQ(buf[2], 0x01);
    EXPECT_EQ(buf[3], 0x00);

    // A single 70-byte label exceeds the 63-byte label limit, so encode returns -1.
    UniRef<DNSRequest> bad(new DNSRequest(std::string(70, 'x').c_str(), 1, 1));
    EXPECT_EQ(bad->encode(buf, sizeof(buf)), -1);
}

TEST(DNSResponse, DecodesEverySectionAndRecordKind) {
    Wire w;
    // Flags 0x8580 mark a response (0x8000) that is authoritative (0x0400), with recursion desired
    // (0x0100) and available (0x0080) and rcode 0. The counts are 1 question, 6 answers, 1
    // authority and 1 additional.
    w.header(7, 0x8580, 1, 6, 1, 1);
    w.question("x.test", 1);
    // answer owner as a pointer to the question's name
    const size_t ptrAt = w.b.size();
    // The owner is a pointer to offset 12, where the question name begins right after the 12-byte
    // header. It is followed by type A, class IN, TTL 300, RDLENGTH 4 and 10.0.0.1.
    w.pointer(12).u16(1).u16(1).u32(300).u16(4).u32(0x0A000001);
    w.rr("x.test", 28, 300, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    w.rr("y.test", 5, 60, dnstest::rdName("x.test"));
    w.rr("_sip._udp.x.test", 33, 60, dnstest::rdSrv(10, 20, 5060, "sip.x.test"));
    w.rr("x.test", 35, 60, dnstest::rdNaptr(10, 50, "s", "SIP+D2U", "", "_sip._udp.x.test"));
    w.rr("x.test", 16, 60, {5, 'h', 'e', 'l', 'l', 'o'});
    // SOA data holds two names, then serial, refresh, retry, expire and minimum, so the minimum
    // read back is 5.
    w.rr("test", 6, 60, Wire().name("ns.test").name("admin.test").u32(1).u32(2).u32(3).u32(4).u32(5).b);
    w.rr("test", 2, 60, dnstest::rdName("ns.test"));
    (void)ptrAt;

    int length = 0;
    auto r = decodeResponse(w, &length);
    // Consuming exactly w.size() bytes shows that every section was walked, including the
    // compressed owner.
    ASSERT_EQ(length, w.size());
    EXPECT_TRUE(r->isResponse());
    EXPECT_TRUE(r->isAuthoritative());
    EXPECT_TRUE(r->isRecursionDesired());
    EXPECT_TRUE(r->isRecursionAvailable());
    EXPECT_EQ(r->getRcode(), 0);
    ASSERT_EQ(r->getAnswerCount(), 6);
    ASSERT_EQ(r->getAuthorityCount(), 1);
    ASSERT_EQ(r->getAdditionalCount(), 1);
    // Index 6 is past the six answers, so null comes back.
    EXPECT_EQ(r->getAnswer(6), nullptr);

    const DNSResourceRecord* a = r->getAnswer(0);
    EXPECT_STREQ(a->getName().c_str(), "x.test");
    EXPECT_EQ(static_cast<const DNSRDataA*>(a->getRData())->getAddress(), 0x0A000001u);
    EXPECT_NE(a->toString(false).indexOf("ip=10.0.0.1"), -1);

    const DNSResourceRecord* aaaa = r->getAnswer(1);
    EXPECT_EQ(aaaa->getRData()->getTypeCode(), 28);
    EXPECT_NE(aaaa->toString(false).indexOf("ipv6=2001:0db8:0000:0000:0000:0000:0000:0001"), -1);

    EXPECT_STREQ(static_cast<const DNSRDataCNAME*>(r->getAnswer(2)->getRData())->getCName().c_str(), "x.test");
    const auto* srv = static_cast<const DNSRDataSRV*>(r->getAnswer(3)->getRData());
    EXPECT_EQ(srv->getPriority(), 10);
    EXPECT_EQ(srv->getWeight(), 20);
    EXPECT_EQ(srv->getPort(), 5060);
    EXPECT_STREQ(srv->getTarget().c_str(), "sip.x.test");
    EXPECT_NE(srv->toString(false).indexOf("target=[sip.x.test] port= 5060  pri=   10  weight=   20"), -1);
    const auto* naptr = static_cast<const DNSRDataNAPTR*>(r->getAnswer(4)->getRData());
    EXPECT_EQ(naptr->getOrder(), 10);
    EXPECT_EQ(naptr->getPreference(), 50);
    EXPECT_STREQ(naptr->getFlags().c_str(), "s");
    EXPECT_STREQ(naptr->getService().c_str(), "SIP+D2U");
    EXPECT_STREQ(naptr->getRegExp().c_str(), "");
    EXPECT_STREQ(naptr->getReplacement().c_str(), "_sip._udp.x.test");

    const DNSResourceRecord* txt = r->getAnswer(5);
    EXPECT_EQ(txt->getType(), 16);
    // TXT has no dedicated record-data class here, so it lands in DNSRDataUnknown. That class
    // prints the length 6 and the first bytes in hex.
    EXPECT_NE(dynamic_cast<const DNSRDataUnknown*>(txt->getRData()), nullptr);
    EXPECT_NE(txt->toString(false).indexOf("[6]{05 68 65 6c ...}"), -1);
    EXPECT_FALSE(txt->equals(txt));  // opaque data is never equal

    const auto* soa = static_cast<const DNSRDataSOA*>(r->getAuthority(0)->getRData());
    EXPECT_STREQ(soa->getMName().c_str(), "ns.test");
    EXPECT_EQ(soa->getMinimum(), 5);
    EXPECT_STREQ(static_cast<const DNSRDataNS*>(r->getAdditional(0)->getRData())->getNS().c_str(), "ns.test");

    const UniStr brief = r->toString(false);
    // The brief form holds the header flags and section counts in fixed-width fields.
    EXPECT_NE(brief.indexOf("RES id=    7 Q AA RD RA"), -1) << brief.c_str();
    EXPECT_NE(brief.indexOf("numAnswers=  6 numAuths=  1 numAdditionals=  1"), -1) << brief.c_str();
    const UniStr verbose = r->toString(true);
    EXPECT_NE(verbose.indexOf("\n Answer[  3]    : [_sip._udp.x.test]     IN   SRV"), -1) << verbose.c_str();
    EXPECT_NE(verbose.indexOf("\n Authority[  0]:  "), -1);
}

TEST(DNSResponse, FailsOnLengthsBeyondTheDatagram) {
    // Each block breaks one length in an otherwise valid message with one question. Decoding as a
    // whole must then fail with -1.
    auto base = [] {
        Wire w;
        w.header(1, 0x8180, 1, 1, 0, 0).question("x.test", 1);
        return w;
    };
    {
        Wire w = base();
        w.rr("x.test", 1, 60, {10, 0, 0, 1});
        w.b.pop_back();  // RDLENGTH 4 but only 3 bytes left
        int n = 0;
        decodeResponse(w, &n);
        EXPECT_EQ(n, -1);
    }
    {
        Wire w = base();
        // Offset 6 is the answer count in the header. Raising it to 3 leaves two announced records
        // missing.
        w.patch16(6, 3);  // three answers announced, one present
        w.rr("x.test", 1, 60, {10, 0, 0, 1});
        int n = 0;
        decodeResponse(w, &n);
        EXPECT_EQ(n, -1);
    }
    {
        Wire w = base();
        // Only the name, type and class of the answer are present; the TTL and RDLENGTH are
        // missing.
        w.name("x.test").u16(1).u16(1);  // fixed part cut short
        int n = 0;
        decodeResponse(w, &n);
        EXPECT_EQ(n, -1);
    }
    {
        Wire w;
        // The question name starts with 0x80, a reserved label type, so the question itself cannot
        // be read.
        w.header(1, 0x8180, 1, 0, 0, 0).u8(0x80).u8('a').u8(0).u16(1).u16(1);
        int n = 0;
        decodeResponse(w, &n);
        EXPECT_EQ(n, -1);
    }
}

TEST(DNSResponse, BadRecordDataKeepsDefaultsAndTheRecordSpansItsLength) {
    Wire w;
    w.header(1, 0x8180, 1, 4, 0, 0).question("x.test", 1);
    // Damaged record data does not fail the message. The record keeps its default values (address
    // 0, port -1 or an empty name), and decoding resumes after RDLENGTH.
    w.rr("x.test", 1, 60, {10, 0, 0, 1, 9, 9});                     // A of six bytes
    // These bytes hold priority 1, weight 2 and port 0x13C4, which is 5060. The target's 0x40
    // label is rejected, though, so the port still reads -1 rather than 5060.
    w.rr("x.test", 33, 60, {0, 1, 0, 2, 0x13, 0xC4, 0x40, 'a', 0});  // SRV target with type 01
    w.rr("x.test", 5, 60, {5, 'a', 'b', 'c'});                      // CNAME label runs past RDLENGTH
    w.rr("x.test", 1, 60, {10, 0, 0, 2});
    int n = 0;
    auto r = decodeResponse(w, &n);
    ASSERT_EQ(n, w.size());
    ASSERT_EQ(r->getAnswerCount(), 4);
    EXPECT_EQ(static_cast<const DNSRDataA*>(r->getAnswer(0)->getRData())->getAddress(), 0u);
    EXPECT_EQ(static_cast<const DNSRDataSRV*>(r->getAnswer(1)->getRData())->getPort(), -1);
    EXPECT_TRUE(static_cast<const DNSRDataCNAME*>(r->getAnswer(2)->getRData())->getCName().isEmpty());
    // the next record is read from where the RDLENGTH said, not where the data ended
    EXPECT_EQ(static_cast<const DNSRDataA*>(r->getAnswer(3)->getRData())->getAddress(), 0x0A000002u);
}

TEST(DNSQuestion, TypeNamesCoverOnlyTheClassicTypes) {
    EXPECT_STREQ(DNSQuestion("a", 1, 1).getTypeName(), "A");
    EXPECT_STREQ(DNSQuestion("a", 16, 1).getTypeName(), "TXT");
    for (int t : {28, 33, 35, 0, 17})
        EXPECT_STREQ(DNSQuestion("a", t, 1).getTypeName(), "") << t;
    EXPECT_STREQ(DNSResourceRecord::getTypeName(28), "AAAA");
    EXPECT_STREQ(DNSResourceRecord::getTypeName(33), "SRV");
    EXPECT_STREQ(DNSResourceRecord::getTypeName(35), "NAPTR");
    EXPECT_STREQ(DNSResourceRecord::getTypeName(0), "UNK");
    EXPECT_STREQ(DNSResourceRecord::getTypeName(-3), "???");
    EXPECT_STREQ(DNSResourceRecord::getClassName(4), "HESIOD");
    EXPECT_STREQ(DNSResourceRecord::getClassName(5), "???");
}

TEST(DNSRequest, ResendScheduleBacksOffAndSurvivesTheClockWrap) {
    UniRef<DNSRequest> q(new DNSRequest("a.test", 1, 1));
    uint32_t t = 1000;
    std::vector<uint32_t> gaps;
    for (int i = 0; i < 4; ++i) {
        // With the last argument true, each send doubles the wait, giving 500, 1000, 2000 and
        // 4000. Each next send happens exactly at the previous resend time.
        q->markSent(0x7F000001, 53, t, 500, true);
        gaps.push_back(q->getResendTime() - t);
        EXPECT_FALSE(q->isResendDue(t));  // not in the millisecond of the send
        EXPECT_FALSE(q->isResendDue(t + 1));
        EXPECT_TRUE(q->isResendDue(q->getResendTime()));
        t = q->getResendTime();
    }
    EXPECT_EQ(gaps, (std::vector<uint32_t>{500, 1000, 2000, 4000}));
    EXPECT_EQ(q->getSendCount(), 4);

    UniRef<DNSRequest> flat(new DNSRequest("a.test", 1, 1));
    // With false, the interval stays 500: a send at 500 is due again at 1000.
    flat->markSent(1, 53, 0, 500, false);
    flat->markSent(1, 53, 500, 500, false);
    EXPECT_EQ(flat->getResendTime(), 1000u);

    // sent just before the 32-bit wrap: due only once the clock passes the resend time
    UniRef<DNSRequest> wrap(new DNSRequest("a.test", 1, 1));
    // 0xFFFFFF00 + 500 wraps to 0xF4. The resend time is therefore numerically below 0xFFFFFFF0
    // yet still lies ahead of it, and 0x100 is past it.
    wrap->markSent(1, 53, 0xFFFFFF00u, 500, true);
    EXPECT_FALSE(wrap->isResendDue(0xFFFFFFF0u));
    EXPECT_TRUE(wrap->isResendDue(0x00000100u));

    const UniStr text = q->toString(false);
    // The id shows -1 because setId was never called on q. The address and port come from its last
    // markSent.
    EXPECT_NE(text.indexOf("REQ id=   -1 "), -1) << text.c_str();
    EXPECT_NE(text.indexOf(" dns=       127.0.0.1:53    sendCount=    4"), -1) << text.c_str();
    EXPECT_NE(text.indexOf("     IN     A a.test"), -1) << text.c_str();
}

TEST(DNSResponse, SurvivesMutatedAndCutDatagrams) {
    Wire w;
    w.header(9, 0x8180, 1, 4, 1, 1).question("_sip._udp.x.test", 33);
    // An SRV answer whose owner points at the question name. RDLENGTH 18 is 6 bytes of priority,
    // weight and port plus 12 for sip.x.test.
    w.pointer(12).u16(33).u16(1).u32(60).u16(18).u16(1).u16(2).u16(5060).name("sip.x.test");
    w.rr("x.test", 35, 60, dnstest::rdNaptr(10, 50, "s", "SIP+D2U", "", "_sip._udp.x.test"));
    w.rr("x.test", 5, 60, dnstest::rdName("y.test"));
    w.rr("y.test", 1, 60, dnstest::rdA(0x0A000001));
    // The SOA's second name is a compression pointer to offset 12.
    w.rr("test", 6, 60, Wire().name("ns.test").pointer(12).u32(1).u32(2).u32(3).u32(4).u32(5).b);
    w.rr("ns.test", 28, 60, std::vector<uint8_t>(16, 1));
    {
        int n = 0;
        decodeResponse(w, &n);
        // The undamaged message must decode in full before any mutation.
        ASSERT_EQ(n, w.size());
    }
    // A fixed seed makes every run apply the same damage in the same order.
    std::mt19937 rng(1234);
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> m = w.b;
        // Each round overwrites 1 to 4 random bytes. About one round in four also cuts the message
        // to a random shorter length, possibly zero.
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) m[rng() % m.size()] = uint8_t(rng());
        if (rng() % 4 == 0) m.resize(rng() % m.size());
        // exactly the received bytes on the heap, so reading past them is caught
        std::unique_ptr<uint8_t[]> exact(new uint8_t[m.size()]);
        std::copy(m.begin(), m.end(), exact.get());
        UniRef<DNSResponse> r(new DNSResponse());
        const int n = r->decode(exact.get(), int(m.size()));
        // decode may fail but must never report more bytes than it was given. When it succeeds,
        // the verbose printout walks every decoded record, damaged data included.
        EXPECT_LE(n, int(m.size()));
        if (n >= 0) (void)r->toString(true);
    }
}
