/*
 * Exercises DNS resource records built from single text lines and the array that holds them. The
 * helper parses one line per record with a fixed arrival time of 77. The tests check the parsed
 * fields of A, SRV and NAPTR data, the lines the parser refuses, the printed text forms, the
 * equality rules of each data kind, copying and cloning, and the reference counting of the record
 * array. Records come back in UniRef holders, so a refused line shows up as an empty holder that
 * tests false.
 */
#include <gtest/gtest.h>

#include "base/core/UniRef.h"
#include "net/dns/DNSResourceRecord.h"

namespace {

// Wraps the parser's result in a UniRef so each test releases its record at scope exit; 77 is the
// arrival time handed to the parser, which getArrivalTime then reports.
UniRef<DNSResourceRecord> text(const char* line) { return UniRef<DNSResourceRecord>(DNSResourceRecord::fromText(line, 77)); }

}  // namespace

TEST(DNSResourceRecordText, ParsesTheExtendedHostLines) {
    auto a = text("  sip.example.com in a 192.168.1.20 ");
    ASSERT_TRUE(a);
    EXPECT_STREQ(a->getName().c_str(), "sip.example.com");
    EXPECT_EQ(a->getType(), 1);
    EXPECT_EQ(a->getClass(), 1);
    EXPECT_EQ(a->getTTL(), 0);
    EXPECT_EQ(a->getArrivalTime(), 77u);
    EXPECT_EQ(static_cast<const DNSRDataA*>(a->getRData())->getAddress(), 0xC0A80114u);

    // port first in the line, target first in the text form
    auto srv = text("_sip._udp.example.com IN SRV 5062 10 20 sip.example.com");
    ASSERT_TRUE(srv);
    EXPECT_EQ(srv->getType(), 33);
    const auto* s = static_cast<const DNSRDataSRV*>(srv->getRData());
    EXPECT_EQ(s->getPort(), 5062);
    EXPECT_EQ(s->getPriority(), 10);
    EXPECT_EQ(s->getWeight(), 20);
    // The text form pads its fields to fixed widths, so the expected substring keeps those spaces;
    // on a miss the whole string goes into the failure message.
    EXPECT_NE(srv->toString(false).indexOf("target=[sip.example.com] port= 5062  pri=   10  weight=   20"), -1)
        << srv->toString(false).c_str();

    // CHAOS is reported as class 3, and the two quotes stand for an empty regular expression.
    auto naptr = text("example.com CHAOS NAPTR 10 50 s SIP+D2U \"\" _sip._udp.example.com");
    ASSERT_TRUE(naptr);
    EXPECT_EQ(naptr->getClass(), 3);
    const auto* n = static_cast<const DNSRDataNAPTR*>(naptr->getRData());
    EXPECT_EQ(n->getOrder(), 10);
    EXPECT_EQ(n->getPreference(), 50);
    EXPECT_STREQ(n->getFlags().c_str(), "s");
    EXPECT_STREQ(n->getService().c_str(), "SIP+D2U");
    EXPECT_STREQ(n->getRegExp().c_str(), "");
    EXPECT_STREQ(n->getReplacement().c_str(), "_sip._udp.example.com");

    // numbers as atoi reads them
    auto loose = text("x IN SRV 12abc foo 3 t");
    ASSERT_TRUE(loose);
    // 12abc reads as 12 and foo as 0, since atoi stops at the first non-digit; the line is still
    // accepted because SRV gets its four fields.
    EXPECT_EQ(static_cast<const DNSRDataSRV*>(loose->getRData())->getPort(), 12);
    EXPECT_EQ(static_cast<const DNSRDataSRV*>(loose->getRData())->getPriority(), 0);

    // Each line breaks a different rule: empty or no type, an unknown class, a surplus field, an
    // octet over 255, too few, too many or non-numeric octets, missing SRV or NAPTR fields, and
    // kinds the text form does not take.
    const char* refused[] = {
        "",
        "onlyname",
        "x XX A 1.2.3.4",
        "x IN A 1.2.3.4 extra",
        "x IN A 1.2.3.256",
        "x IN A 1.2.3",
        "x IN A 1.2.3.4.5",
        "x IN A a.b.c.d",
        "x IN SRV 1 2 3",
        "x IN NAPTR 1 2 s SIP+D2U \"\"",
        "x IN CNAME y",
        "x IN AAAA ::1",
        "x IN MX 10 y",
    };
    for (const char* line : refused) EXPECT_FALSE(text(line)) << line;
}

TEST(DNSResourceRecordText, ShowsNameClassTypeAndResult) {
    auto a = text("Sip.Example.com IN A 10.1.2.3");
    // The result code -7 prints as its symbolic name, as the expected string below shows.
    a->setResult(-7);
    const UniStr t = a->toString(false);
    // The owner name keeps its case, class and type are right-aligned, and arrival and TTL are
    // padded to fixed widths.
    EXPECT_STREQ(t.c_str(), "[Sip.Example.com]     IN     A arrival=      77 TTL=     0 DNS_RESULT_ERROR_UNABLE_TO_RESOLVE ip=10.1.2.3");
    // With true the text starts with a 0x-prefixed value ahead of the same fields.
    EXPECT_EQ(a->toString(true).indexOf("0x"), 0);

    // the name kinds: their own label, the name in brackets; the clone of
    // one keeps its kind and its name
    DNSRDataCNAME cname;
    cname.setCName("Target.test");
    EXPECT_STREQ(cname.toString(false).c_str(), " cname=[Target.test]");
    DNSRData* copy = cname.clone();
    EXPECT_STREQ(copy->toString(false).c_str(), " cname=[Target.test]");
    EXPECT_TRUE(copy->sameAs(&cname));
    delete copy;
    // create(2, -1) makes empty NS data, which prints empty brackets; sameAs fails across kinds
    // even though both hold a name.
    DNSRData* ns = DNSRData::create(2, -1);
    EXPECT_STREQ(ns->toString(false).c_str(), " ns=[]");
    EXPECT_FALSE(ns->sameAs(&cname));
    delete ns;
}

TEST(DNSResourceRecord, EqualityFollowsTheKindsRules) {
    auto a1 = text("host.test IN A 10.0.0.1");
    auto a2 = text("HOST.TEST IN A 10.0.0.1");
    auto a3 = text("host.test IN A 10.0.0.2");
    auto a4 = text("host.tes IN A 10.0.0.1");
    EXPECT_TRUE(a1->equals(a2.get()));  // owner names ignore case
    EXPECT_FALSE(a1->equals(a3.get()));
    EXPECT_FALSE(a1->equals(a4.get()));
    EXPECT_FALSE(a1->equals(nullptr));

    // order and preference take no part
    auto n1 = text("x IN NAPTR 10 50 s SIP+D2U \"\" _sip._udp.x");
    auto n2 = text("x IN NAPTR 20 60 s SIP+D2U \"\" _sip._udp.x");
    auto n3 = text("x IN NAPTR 10 50 s SIP+D2T \"\" _sip._tcp.x");
    EXPECT_TRUE(n1->equals(n2.get()));
    EXPECT_FALSE(n1->equals(n3.get()));

    // target names compare exactly
    auto s1 = text("x IN SRV 5060 1 1 Sip.x");
    auto s2 = text("x IN SRV 5060 1 1 sip.x");
    EXPECT_FALSE(s1->equals(s2.get()));

    // the opaque kind is never equal, not even to itself
    UniRef<DNSResourceRecord> u(new DNSResourceRecord("t", 1, 60, 0, DNSRData::create(16, 3)));
    EXPECT_EQ(u->getType(), 0);  // the opaque kind's type code
    EXPECT_FALSE(u->equals(u.get()));
}

TEST(DNSResourceRecord, CopyAndCloneTakeEveryDataField) {
    auto srv = text("x IN SRV 5060 1 2 sip.x");
    srv->setResult(-1);
    srv->setNegative(true);
    UniRef<DNSResourceRecord> copy(new DNSResourceRecord());
    // copyFrom refuses both a null source and a default-constructed record, returning false each
    // time.
    EXPECT_FALSE(copy->copyFrom(nullptr));
    UniRef<DNSResourceRecord> empty(new DNSResourceRecord());
    EXPECT_FALSE(copy->copyFrom(empty.get()));
    ASSERT_TRUE(copy->copyFrom(srv.get()));
    EXPECT_TRUE(copy->equals(srv.get()));
    // The data is duplicated rather than shared, so the copy owns its own RData; the result and
    // negative flag travel with it, but the arrival time stays 0.
    EXPECT_NE(copy->getRData(), srv->getRData());
    EXPECT_EQ(copy->getResult(), -1);
    EXPECT_TRUE(copy->isNegative());
    EXPECT_EQ(copy->getArrivalTime(), 0u);  // not copied

    // Type 99 has no dedicated kind, so create takes the given size of 6; its clone keeps that
    // size but does not compare equal to the source.
    DNSRData* unknown = DNSRData::create(99, 6);
    EXPECT_EQ(unknown->getSize(), 6);
    DNSRData* twin = unknown->clone();
    EXPECT_EQ(twin->getSize(), 6);
    EXPECT_FALSE(twin->sameAs(unknown));
    delete twin;
    delete unknown;

    // Each listed type code comes back unchanged from getTypeCode after create.
    for (int t : {1, 2, 5, 6, 28, 33, 35}) {
        DNSRData* d = DNSRData::create(t, -1);
        EXPECT_EQ(d->getTypeCode(), t);
        delete d;
    }
    DNSRData* a = DNSRData::create(1, -1);
    EXPECT_EQ(a->getSize(), 4);  // no size given: the kind's length
    delete a;
}

TEST(DNSResourceRecordArray, HoldsOneReferencePerEntry) {
    auto r = text("a IN A 1.2.3.4");
    // The base count covers the UniRef holder; each add takes one more reference, so five adds of
    // the same record raise it by five, duplicates included.
    const int base = r->getRefCount();
    DNSResourceRecordArray arr;
    EXPECT_TRUE(arr.isEmpty());
    EXPECT_FALSE(arr.add(nullptr));
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(arr.add(r.get()));
    EXPECT_EQ(r->getRefCount(), base + 5);
    DNSResourceRecordArray other;
    // addAll takes its own reference for each entry, so both arrays must be cleared before the
    // count returns to base.
    EXPECT_TRUE(other.addAll(arr));
    EXPECT_EQ(other.getCount(), 5);
    EXPECT_TRUE(arr.removeAt(4));
    // Index 4 is past the end once the fifth entry is gone, so the second removal fails and get
    // returns null.
    EXPECT_FALSE(arr.removeAt(4));
    EXPECT_EQ(arr.get(4), nullptr);
    EXPECT_TRUE(arr.clear());
    EXPECT_TRUE(arr.isEmpty());
    EXPECT_TRUE(other.clear());
    EXPECT_EQ(r->getRefCount(), base);
}
