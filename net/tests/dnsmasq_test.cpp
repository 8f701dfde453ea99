// The resolver against dnsmasq as a real name server on 127.0.0.1.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "net/dns/DNSClient.h"
#include "net/dns/DNSResourceRecord.h"
#include "support/dns_support.h"

namespace {

constexpr int kSrvSetSize = 60;  // far beyond 512 bytes over UDP
// Generous: only a failing test waits this long.
constexpr int kTimeoutMs = 10000;

std::vector<std::string> serverArgs() {
    std::vector<std::string> a = {
        "--host-record=sip.test,10.0.0.1",
        "--host-record=sip2.test,10.0.0.2",
        "--host-record=v6.test,2001:db8::5",
        "--cname=alias.test,sip.test",
        "--cname=alias2.test,alias.test",
        "--srv-host=_sip._udp.test,sip.test,5060,10,60",
        "--srv-host=_sip._udp.test,sip2.test,5062,20,40",
        "--naptr-record=test,10,50,s,SIP+D2U,,_sip._udp.test",
        "--naptr-record=test,20,50,s,SIP+D2T,,_sip._tcp.test",
        "--txt-record=txt.test,hello",
    };
    // Record i targets host<i>.big.test on port 5000+i with priority 1 and weight i. For example,
    // i = 7 gives host7.big.test, port 5007 and weight 7.
    for (int i = 0; i < kSrvSetSize; ++i)
        a.push_back("--srv-host=_sip._udp.big.test,host" + std::to_string(i) + ".big.test," +
                    std::to_string(5000 + i) + ",1," + std::to_string(i));
    return a;
}

// One dnsmasq process serves the whole suite. Each test gets its own temporary directory and its
// own DNSClient aimed at that process.
class DNSClientDnsmasq : public ::testing::Test {
protected:
    // Without dnsmasq installed, server stays null, and SetUp turns that into a skip rather than a
    // failure.
    static void SetUpTestSuite() {
        if (!dnstest::Dnsmasq::available()) return;
        server = new dnstest::Dnsmasq(serverArgs());
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        // The availability check comes first, so a missing binary is reported as a skip and never
        // reaches the start assertion on a null server.
        if (!dnstest::Dnsmasq::available()) GTEST_SKIP() << "dnsmasq is not installed";
        ASSERT_TRUE(server && server->started()) << "dnsmasq did not start";
        client = std::make_unique<DNSClient>(0x7F000001, server->port(), 0, 0, 16384, 1024,
                                             tmp.file("hosts").c_str());
    }

    static dnstest::Dnsmasq* server;
    dnstest::TempDir tmp;
    std::unique_ptr<DNSClient> client;
};

dnstest::Dnsmasq* DNSClientDnsmasq::server = nullptr;

// Counts the occurrences of line in log. Searching again from p + 1 also counts overlapping
// matches.
size_t countInLog(const std::string& log, const std::string& line) {
    size_t count = 0;
    for (size_t p = log.find(line); p != std::string::npos; p = log.find(line, p + 1)) ++count;
    return count;
}

// Returns the record data of entry i cast to T, or null when that data is of another type.
template <class T>
const T* data(const DNSResourceRecordArray& a, int i) {
    return dynamic_cast<const T*>(a.get(i)->getRData());
}

}  // namespace

TEST_F(DNSClientDnsmasq, ResolvesAddressesAndAliasChains) {
    DNSResourceRecordArray a;
    ASSERT_EQ(client->resolve("sip.test", 1, 1, a, kTimeoutMs), 0);
    ASSERT_EQ(a.getCount(), 1);
    EXPECT_EQ(data<DNSRDataA>(a, 0)->getAddress(), 0x0A000001u);

    DNSResourceRecordArray v6;
    ASSERT_EQ(client->resolve("v6.test", 28, 1, v6, kTimeoutMs), 0);
    ASSERT_EQ(v6.getCount(), 1);
    // The 16 bytes of 2001:db8::5 in network order.
    const uint8_t expect[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
    EXPECT_TRUE(std::equal(expect, expect + 16, data<DNSRDataAAAA>(v6, 0)->getAddress()));

    // The upper-case ALIAS2 spelling checks that the name lookup ignores case.
    for (const char* name : {"alias.test", "ALIAS2.test"}) {
        DNSResourceRecordArray out;
        ASSERT_EQ(client->resolve(name, 1, 1, out, kTimeoutMs), 0) << name;
        ASSERT_GE(out.getCount(), 1) << name;
        EXPECT_EQ(data<DNSRDataA>(out, 0)->getAddress(), 0x0A000001u) << name;
        EXPECT_STREQ(out.get(0)->getName().c_str(), "sip.test") << name;
    }

    DNSResourceRecordArray cname;
    // Asking for type 5 itself returns the single CNAME record rather than following it to an
    // address.
    ASSERT_EQ(client->resolve("alias.test", 5, 1, cname, kTimeoutMs), 0);
    ASSERT_EQ(cname.getCount(), 1);
    EXPECT_STREQ(data<DNSRDataCNAME>(cname, 0)->getCName().c_str(), "sip.test");

    DNSResourceRecordArray txt;
    ASSERT_EQ(client->resolve("txt.test", 16, 1, txt, kTimeoutMs), 0);
    ASSERT_EQ(txt.getCount(), 1);
    // The TXT data is printed as hex, beginning with the length byte 5 and the first letters of
    // hello.
    EXPECT_NE(txt.get(0)->toString(false).indexOf("{05 68 65 6c ...}"), -1);

    DNSResourceRecordArray none;
    EXPECT_EQ(client->resolve("unknown.test", 1, 1, none, kTimeoutMs), DNSClient::DNS_RESULT_ERROR_UNABLE_TO_RESOLVE);
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(DNSClientDnsmasq, ResolvesSrvAndNaptrSets) {
    // no resends: the queries dnsmasq logs are then exactly ours
    client->setResendInterval(0);
    DNSResourceRecordArray srv;
    // Type 33 is SRV. The two records may come back in either order, so their fields are joined
    // into strings and sorted before comparing.
    ASSERT_EQ(client->resolve("_sip._udp.test", 33, 1, srv, kTimeoutMs), 0);
    ASSERT_EQ(srv.getCount(), 2);
    std::vector<std::string> seen;
    for (int i = 0; i < srv.getCount(); ++i) {
        const auto* s = data<DNSRDataSRV>(srv, i);
        seen.push_back(std::string(s->getTarget().c_str()) + ":" + std::to_string(s->getPort()) + "/" +
                       std::to_string(s->getPriority()) + "/" + std::to_string(s->getWeight()));
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"sip.test:5060/10/60", "sip2.test:5062/20/40"}));

    DNSResourceRecordArray naptr;
    // Type 35 asks for the NAPTR records on the bare name test.
    ASSERT_EQ(client->resolve("test", 35, 1, naptr, kTimeoutMs), 0);
    ASSERT_EQ(naptr.getCount(), 2);
    std::vector<std::string> services;
    for (int i = 0; i < naptr.getCount(); ++i) {
        const auto* n = data<DNSRDataNAPTR>(naptr, i);
        EXPECT_STREQ(n->getFlags().c_str(), "s");
        services.push_back(std::string(n->getService().c_str()) + " " + n->getReplacement().c_str() + " " +
                           std::to_string(n->getOrder()));
    }
    std::sort(services.begin(), services.end());
    EXPECT_EQ(services, (std::vector<std::string>{"SIP+D2T _sip._tcp.test 20", "SIP+D2U _sip._udp.test 10"}));

    // the second time from the cache: dnsmasq sees no further query
    const size_t asked = countInLog(server->log(), "query[SRV] _sip._udp.test ");
    // Exactly one SRV query for this name has reached dnsmasq so far, which holds only because
    // resends are off. The trailing space in the search text keeps longer names with the same
    // prefix from matching.
    EXPECT_EQ(asked, 1u);
    DNSResourceRecordArray again;
    // The mixed-case spelling must be answered without a new query.
    ASSERT_EQ(client->resolve("_SIP._udp.TEST", 33, 1, again, kTimeoutMs), 0);
    EXPECT_EQ(again.getCount(), 2);
    const std::string log = server->log();
    EXPECT_EQ(countInLog(log, "query[SRV] _sip._udp.test "), asked) << log;
}

TEST_F(DNSClientDnsmasq, FetchesATruncatedSetWholeOverTcp) {
    DNSResourceRecordArray big;
    ASSERT_EQ(client->resolve("_sip._udp.big.test", 33, 1, big, kTimeoutMs), 0);
    // All kSrvSetSize records must arrive, not just the part of the set that fits one UDP answer.
    ASSERT_EQ(big.getCount(), kSrvSetSize);
    std::vector<int> ports;
    for (int i = 0; i < big.getCount(); ++i) ports.push_back(data<DNSRDataSRV>(big, i)->getPort());
    std::sort(ports.begin(), ports.end());
    // After sorting, entry i must be port 5000 + i, which catches both missing and duplicated
    // records.
    for (int i = 0; i < kSrvSetSize; ++i) EXPECT_EQ(ports[size_t(i)], 5000 + i);
    // 60 records never fit a plain UDP answer; dnsmasq logs the UDP query
    // (perhaps resent on a slow machine) and the TCP one (served by a child
    // process)
    EXPECT_GE(countInLog(server->log(), "query[SRV] _sip._udp.big.test "), 2u);
}
