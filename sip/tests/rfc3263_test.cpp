// Server location against dnsmasq on 127.0.0.1: the order of NAPTR, SRV
// and A look-ups, the ports and transports they give, and the log lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "net/dns/DNSClient.h"
#include "net/sockets/NetUtils.h"
#include "net/tests/support/dns_support.h"
#include "sip/RFC3263.h"

namespace {

// All three transports that the procedure accepts in its mask.
constexpr int kAll = kRFC3263UDP | kRFC3263TCP | kRFC3263TLS;

std::vector<std::string> serverArgs() {
    return {
        "--local=/test/",
        "--local-ttl=300",  // cached: repeated look-ups stay quick
        "--host-record=a.test,10.0.0.1",
        "--host-record=b.test,10.0.0.2",
        "--host-record=c.test,10.0.0.3",
        "--host-record=d.test,10.0.0.4",
        // NAPTR given out of order; each points at its own SRV set.
        "--naptr-record=naptr.test,20,10,s,SIP+D2T,,_sip._tcp.naptr.test",
        "--naptr-record=naptr.test,10,20,s,SIP+D2U,,_sip._udp.naptr.test",
        "--naptr-record=naptr.test,10,10,s,SIPS+D2T,,_sips._tcp.naptr.test",
        "--naptr-record=naptr.test,5,10,s,SIP+D2X,,_sip._x.naptr.test",
        "--srv-host=_sips._tcp.naptr.test,a.test,5061",
        "--srv-host=_sip._udp.naptr.test,b.test,5060",
        "--srv-host=_sip._tcp.naptr.test,c.test,5070",
        // Two priorities, weights inside the first.
        "--srv-host=_sip._tcp.srv.test,c.test,15080,20,100",
        "--srv-host=_sip._tcp.srv.test,a.test,5060,10,0",
        "--srv-host=_sip._tcp.srv.test,b.test,5062,10,50",
        "--srv-host=_sip._udp.srv.test,d.test,5060,10,10",
        "--srv-host=_sip._udp.udponly.test,d.test,5066,10,10",
        "--srv-host=_sips._tcp.tlsonly.test,a.test,5061",
    };
}

class RFC3263Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The server is started once for the whole suite, and only when dnsmasq is installed.
        // SetUp skips every test otherwise.
        if (dnstest::Dnsmasq::available()) server = new dnstest::Dnsmasq(serverArgs());
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!dnstest::Dnsmasq::available()) GTEST_SKIP() << "dnsmasq is not installed";
        // A server that was created but failed to start fails each test rather than skipping it.
        ASSERT_TRUE(server && server->started()) << "dnsmasq did not start";
        // Each test gets an empty hosts file in its own temporary folder and a new client pointed
        // at the dnsmasq port.
        dnstest::TempDir::write(tmp.file("hosts"), "");
        dns = std::make_unique<DNSClient>(0x7F000001, server->port(), 0, 0, 16384, 1024, tmp.file("hosts").c_str());
    }

    // Destinations as "a.b.c.d:port_TRANSPORT" texts.
    std::vector<std::string> locate(const char* uri, int mask = kAll, bool* result = nullptr) {
        UniIPAndPortArray out;
        out.add(UniIPAndPort(1, 1));  // emptied first
        // The boolean result is reported through result only when a pointer is given.
        bool ok = performRFC3263Procedure(log.logger(), dns.get(), mask, URI(uri, "sip"), out);
        if (result) *result = ok;
        std::vector<std::string> texts;
        // Each entry prints as "address:port", followed by a transport suffix such as "_TCP" only
        // when one was set, as the expected values show.
        for (int i = 0; i < out.size(); ++i) texts.emplace_back(out.get(i).toString().view());
        return texts;
    }
    // Position of the first query of the name in dnsmasq's log, npos when none.
    size_t queried(const std::string& what) { return server->log().find(what); }

    // One dnsmasq serves the whole suite, so its log also holds the queries of earlier tests.
    static dnstest::Dnsmasq* server;
    dnstest::TempDir tmp;
    std::unique_ptr<DNSClient> dns;
    LogCapture log{"dudarodezozer.SIPManager"};
};

dnstest::Dnsmasq* RFC3263Test::server = nullptr;

using V = std::vector<std::string>;

TEST_F(RFC3263Test, NumericTargetsAndMaddrNeedNoLookUp) {
    // A numeric host needs no look-up. Plain sip gets 5060 with no transport, and sips gets 5061
    // with TLS.
    EXPECT_EQ(locate("sip:192.0.2.10"), V{"192.0.2.10:5060"});
    EXPECT_EQ(locate("sips:192.0.2.10"), V{"192.0.2.10:5061_TLS"});
    EXPECT_EQ(locate("sip:192.0.2.10:5070;transport=tcp"), V{"192.0.2.10:5070_TCP"});
    // maddr takes the place of the host, which is why ignored.test is never queried.
    EXPECT_EQ(locate("sip:ignored.test;maddr=192.0.2.20"), V{"192.0.2.20:5060"});
    EXPECT_TRUE(log.appender().contains(
        "performRFC3263Procedure: target for URI \"sip:ignored.test;maddr=192.0.2.20\" is 192.0.2.20 (taken from maddr)."));

    // UDP on a sips URI is kept, with port 5061, but a warning is logged.
    EXPECT_EQ(locate("sips:192.0.2.10;transport=udp"), V{"192.0.2.10:5061_UDP"});
    EXPECT_TRUE(log.appender().contains(
        "WARN |performRFC3263Procedure: Invalid UDP transport for SIPS URI \"sips:192.0.2.10;transport=udp\"."));
    EXPECT_EQ(queried("ignored.test"), std::string::npos);
}

TEST_F(RFC3263Test, NaptrRecordsFollowedInOrderAndPreference) {
    // The order is NAPTR order, then preference: SIPS+D2T (10,10), then SIP+D2U (10,20), then
    // SIP+D2T (20,10). The SIP+D2X record at order 5 comes first but is dropped.
    EXPECT_EQ(locate("sip:naptr.test"), (V{"10.0.0.1:5061_TLS", "10.0.0.2:5060_UDP", "10.0.0.3:5070_TCP"}));
    // For a sips URI only the SIPS service is followed.
    EXPECT_EQ(locate("sips:naptr.test"), V{"10.0.0.1:5061_TLS"});
    EXPECT_EQ(queried("_sip._x.naptr.test"), std::string::npos);  // an unknown service is skipped
}

TEST_F(RFC3263Test, SrvByPriorityThenWeightWithTheirOwnPorts) {
    int heavyFirst = 0;
    // The choice within a priority is random by weight, so the order is sampled 60 times.
    for (int i = 0; i < 60; ++i) {
        V got = locate("sip:srv.test", kRFC3263UDP | kRFC3263TCP);
        ASSERT_EQ(got.size(), 3u);
        // The priority-20 entry always comes last, whatever the weights.
        EXPECT_EQ(got[2], "10.0.0.3:15080_TCP");
        EXPECT_TRUE((got[0] == "10.0.0.2:5062_TCP" && got[1] == "10.0.0.1:5060_TCP") ||
                    (got[1] == "10.0.0.2:5062_TCP" && got[0] == "10.0.0.1:5060_TCP"));
        if (got[0] == "10.0.0.2:5062_TCP") ++heavyFirst;
    }
    EXPECT_GT(heavyFirst, 40);  // weight 50 against 0: the zero weight leads about once in 51
    // TCP gave destinations: UDP was never asked.
    EXPECT_NE(queried("_sip._tcp.srv.test"), std::string::npos);
    EXPECT_EQ(queried("_sip._udp.srv.test"), std::string::npos);

    // udponly.test has no TCP SRV set, so TCP is asked first, finds nothing, and UDP supplies the
    // destination.
    EXPECT_EQ(locate("sip:udponly.test", kRFC3263UDP | kRFC3263TCP), V{"10.0.0.4:5066_UDP"});
    ASSERT_NE(queried("_sip._udp.udponly.test"), std::string::npos);
    EXPECT_LT(queried("_sip._tcp.udponly.test"), queried("_sip._udp.udponly.test"));

    // transport=tls makes the SRV search use the TLS service name.
    EXPECT_EQ(locate("sip:tlsonly.test;transport=tls"), V{"10.0.0.1:5061_TLS"});
    EXPECT_TRUE(log.appender().contains("performRFC3263Procedure: doing SRV search for protocol TLS..."));
    EXPECT_EQ(locate("sips:tlsonly.test"), V{"10.0.0.1:5061_TLS"});
}

TEST_F(RFC3263Test, AddressFallbackPortsAndFailures) {
    // a.test has only an A record, so the default port 5060 is used with no transport.
    EXPECT_EQ(locate("sip:a.test"), V{"10.0.0.1:5060"});
    EXPECT_TRUE(log.appender().contains("performRFC3263Procedure: found 1 results for URI \"sip:a.test\" (noSRVFound):"));
    EXPECT_TRUE(log.appender().contains("                         [  0]: 10.0.0.1:5060"));
    // An A-only name still gets the secure default of 5061 and TLS for sips.
    EXPECT_EQ(locate("sips:b.test"), V{"10.0.0.2:5061_TLS"});
    EXPECT_EQ(locate("sip:b.test;transport=tcp"), V{"10.0.0.2:5060_TCP"});
    // An explicit port is kept and skips NAPTR and SRV.
    EXPECT_EQ(locate("sip:c.test:5999"), V{"10.0.0.3:5999"});
    EXPECT_NE(queried("query[A] c.test"), std::string::npos);
    EXPECT_EQ(queried("query[NAPTR] c.test"), std::string::npos);  // a name with a port goes straight to A

    bool ok = true;
    // An unknown name gives an empty list and a false result.
    EXPECT_TRUE(locate("sip:nope.test", kAll, &ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.appender().contains("ERROR|performRFC3263Procedure: cannot resolve URI \"sip:nope.test\" (noSRVFound)."));
    // With a port given, only the A query is tried, and its failure is logged by the DNS client.
    EXPECT_TRUE(locate("sip:nope.test:5060", kAll, &ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.appender().contains("DNS QUERY A:     cannot resolve, error=DNS_RESULT_ERROR_UNABLE_TO_RESOLVE (-7)"));
    // An unsupported transport is logged, but the A look-up still yields one destination.
    EXPECT_TRUE(locate("sip:a.test;transport=sctp", kAll, &ok).size() == 1);
    EXPECT_TRUE(log.appender().contains("performRFC3263Procedure: unsupported protocol SCTP in URI \"sip:a.test;transport=sctp\"."));
}

}  // namespace
