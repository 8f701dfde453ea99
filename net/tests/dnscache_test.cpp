// The resolver's host entries and cache.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/core/UniRef.h"
#include "base/tests/support/LogCapture.h"
#include "base/time/UniTime.h"
#include "net/dns/DNSClient.h"
#include "net/dns/DNSResourceRecord.h"
#include "support/dns_support.h"

using dnstest::Query;
using dnstest::ScriptedServer;

namespace {

// The address the scripted server listens on and the client sends its queries to.
constexpr uint32_t kLoopback = 0x7F000001;

// Returns 0 when the record at i carries no A data, so a wrong record type shows up as a failed
// address comparison rather than a crash.
uint32_t addressOf(const DNSResourceRecordArray& a, int i) {
    auto* d = dynamic_cast<const DNSRDataA*>(a.get(i)->getRData());
    return d ? d->getAddress() : 0;
}

// Parses one record from its text form, then overrides its TTL so each test controls the lifetime
// directly.
UniRef<DNSResourceRecord> record(const char* line, int ttl) {
    UniRef<DNSResourceRecord> r(DNSResourceRecord::fromText(line, 0));
    r->setTTL(ttl);
    return r;
}

class DNSClientLocal : public ::testing::Test {
protected:
    // The hosts file is written before the client is built, because the tests check host counts
    // and parse warnings right after this call. The handler answers an A query (type 1) with one A
    // record of TTL 300 and any other type with an empty answer.
    void start(const std::string& hosts, int cacheLimit = 16384, int hostsLimit = 1024) {
        hostsPath = tmp.file("hosts");
        dnstest::TempDir::write(hostsPath, hosts);
        server.setHandler([](ScriptedServer& s, const Query& q) {
            dnstest::Wire w = ScriptedServer::answerHead(q, q.type == 1 ? 1 : 0);
            if (q.type == 1) w.rr(q.name, 1, 300, dnstest::rdA(0x0A0A0A0A));
            s.reply(q, w.b);
        });
        // The client is given the server's address and port, the cache limit and the hosts limit,
        // and reads hosts from the temporary file.
        client = std::make_unique<DNSClient>(kLoopback, server.port(), 0, 0, cacheLimit, hostsLimit,
                                             hostsPath.c_str());
        // No resends: the queries the server counts are exactly the asked ones.
        client->setResendInterval(0);
    }

    // Members are destroyed in reverse order, so the client goes before the server and the
    // temporary directory it depends on.
    dnstest::TempDir tmp;
    std::string hostsPath;
    ScriptedServer server;
    std::unique_ptr<DNSClient> client;
};

}  // namespace

// Every character of a hosts-file name is checked as the DNS decoder checks
// a label: a control character anywhere refuses the name.
TEST_F(DNSClientLocal, HostsNamesWithControlCharactersAreRefused) {
    // The capture is created before start() so that the warnings logged while the client parses
    // the hosts file are caught.
    LogCapture log("raderudiravuv.DNSClient");
    // A bad name drops only itself, and each rule is tried once. The line with "a\x01b" still
    // yields "good", and the line with "al\x7fias" still yields "ok". Both extended entries are
    // refused: one has a bad owner, the other a bad SRV target.
    start("0.1.2.3\t\x04\n"
          "10.0.0.1 a\x01b good\n"
          "10.0.0.2 ok al\x7fias\n"
          "#VORLIX_DNSCLIENT_ENTRY# x\x02y IN A 10.0.0.3\n"
          "#VORLIX_DNSCLIENT_ENTRY# _s._udp.example.com IN SRV 5070 1 2 t\x03\n");
    EXPECT_EQ(client->getHostsCount(), 2);  // good and ok
    EXPECT_TRUE(log.appender().contains("Hosts: invalid hostname [\x04] in configuration string [0.1.2.3\t\x04]."));
    EXPECT_TRUE(log.appender().contains("Hosts: invalid hostname [a\x01b]"));
    EXPECT_TRUE(log.appender().contains("Hosts: invalid host alias [al\x7fias]"));
    EXPECT_TRUE(log.appender().contains("Hosts: invalid extended configuration string [#VORLIX_DNSCLIENT_ENTRY# x\x02y"));
    DNSResourceRecordArray out;
    EXPECT_TRUE(client->lookupHosts("good", 1, 1, out));
    // A refused name is never stored, so it cannot be found later.
    EXPECT_FALSE(client->lookupHosts("a\x01b", 1, 1, out));
}

TEST_F(DNSClientLocal, HostsFileEntriesAnswerWithoutAQuery) {
    start("# ordinary comment\n"
          "\t192.168.7.1   Proxy.Example.com  proxy  # trailing comment\r\n"
          "192.168.7.2 registrar.example.com 10.1.1.1 -bad bad- 1abc .dot dot. good\n"
          "0.0.0.0 zero.example.com\n"
          "255.255.255.255 all.example.com\n"
          "192.168.7.300 big.example.com\n"
          "192.168.7.3\n"
          "#VORLIX_DNSCLIENT_ENTRY# _sip._udp.example.com IN SRV 5070 1 2 proxy.example.com\n"
          "#vorlix_dnsclient_entry# example.com in naptr 10 50 s SIP+D2U \"\" _sip._udp.example.com\n"
          "#VORLIX_DNSCLIENT_ENTRY# broken.example.com IN TXT hello\n"
          "# _sip._tcp.example.com IN SRV 5071 1 2 proxy.example.com\n");
    // Proxy.Example.com, proxy, registrar.example.com, good, the SRV and the NAPTR
    EXPECT_EQ(client->getHostsCount(), 6);

    DNSResourceRecordArray out;
    // Names match regardless of case.
    ASSERT_EQ(client->resolve("PROXY.example.COM", 1, 1, out, 1000), 0);
    ASSERT_EQ(out.getCount(), 1);
    EXPECT_EQ(addressOf(out, 0), 0xC0A80701u);
    // out is not cleared between calls, so this answer is appended after the first and sits at
    // index 1.
    ASSERT_EQ(client->resolve("good", 1, 1, out, 1000), 0);
    EXPECT_EQ(addressOf(out, 1), 0xC0A80702u);

    DNSResourceRecordArray srv;
    // Types 33 (SRV) and 35 (NAPTR) come from the extended entries; together with the A lookups
    // they leave the server's query count at zero.
    ASSERT_EQ(client->resolve("_sip._udp.example.com", 33, 1, srv, 1000), 0);
    ASSERT_EQ(srv.getCount(), 1);
    EXPECT_EQ(dynamic_cast<const DNSRDataSRV*>(srv.get(0)->getRData())->getPort(), 5070);
    DNSResourceRecordArray naptr;
    ASSERT_EQ(client->resolve("example.com", 35, 1, naptr, 1000), 0);
    EXPECT_EQ(naptr.getCount(), 1);
    EXPECT_EQ(server.queryCount(), 0);

    for (const char* name : {"zero.example.com", "bad-", "10.1.1.1"}) {
        DNSResourceRecordArray none;
        EXPECT_FALSE(client->lookupHosts(name, 1, 1, none)) << name;
    }
    DNSResourceRecordArray none;
    EXPECT_FALSE(client->lookupHosts("_sip._tcp.example.com", 33, 1, none));

    // another type for a listed name goes to the server
    DNSResourceRecordArray v6;
    // Only the listed type is answered locally. This AAAA (type 28) query reaches the server,
    // whose empty answer still counts as success.
    EXPECT_EQ(client->resolve("proxy", 28, 1, v6, 10000), 0);
    EXPECT_EQ(server.queryCount(), 1);
}

// The file is re-read only when its size differs from the last read. "two.test" has the same
// length as "one.test", so that rewrite goes unnoticed, while "three.test" is one byte longer.
TEST_F(DNSClientLocal, HostsFileIsReloadedWhenItsSizeChanges) {
    start("10.0.0.1 one.test\n");
    client->setHostsCheckPeriod(2);
    DNSResourceRecordArray out;
    ASSERT_TRUE(client->lookupHosts("one.test", 1, 1, out));

    // Polls up to 500 times at 20 ms intervals, returning true as soon as the lookup result
    // matches the expectation.
    auto waitFor = [&](const char* name, bool present) {
        for (int i = 0; i < 500; ++i) {  // 10 s at most, for a stalled machine
            DNSResourceRecordArray probe;
            if (client->lookupHosts(name, 1, 1, probe) == present) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    // same size: not read again
    dnstest::TempDir::write(hostsPath, "10.0.0.1 two.test\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    DNSResourceRecordArray probe;
    EXPECT_TRUE(client->lookupHosts("one.test", 1, 1, probe));
    EXPECT_FALSE(client->lookupHosts("two.test", 1, 1, probe));

    dnstest::TempDir::write(hostsPath, "10.0.0.1 three.test\n");
    EXPECT_TRUE(waitFor("three.test", true));
    EXPECT_FALSE(client->lookupHosts("one.test", 1, 1, probe));

    // a removed file keeps the entries
    std::remove(hostsPath.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(client->lookupHosts("three.test", 1, 1, probe));
}

// The limit counts names, not lines. h0, a0 and h1 fill the three slots, so a1 on the second line
// is dropped.
TEST_F(DNSClientLocal, HostsParsingStopsAtTheLimit) {
    std::string text;
    for (int i = 0; i < 10; ++i) text += "10.0.0." + std::to_string(i + 1) + " h" + std::to_string(i) + " a" + std::to_string(i) + "\n";
    start(text, 16384, 3);
    EXPECT_EQ(client->getHostsCount(), 3);
    DNSResourceRecordArray out;
    EXPECT_TRUE(client->lookupHosts("a0", 1, 1, out));
    EXPECT_TRUE(client->lookupHosts("h1", 1, 1, out));
    EXPECT_FALSE(client->lookupHosts("a1", 1, 1, out));
}

// The TTL is in seconds and times are in milliseconds, and expiry is exclusive. With TTL 30 a
// record is valid up to arrival + 29999 ms and invalid at arrival + 30000.
TEST_F(DNSClientLocal, CacheExpiresRecordsAndCapsTheirLifetime) {
    start("");
    auto r = record("a.test IN A 10.0.0.1", 30);
    ASSERT_TRUE(client->cacheAdd(r.get()));
    const uint32_t arrival = r->getArrivalTime();
    EXPECT_TRUE(client->isRecordValid(r.get(), arrival + 29999));
    EXPECT_FALSE(client->isRecordValid(r.get(), arrival + 30000));

    // A TTL of 10000000 s is capped at 604800 s, so validity ends at 1000 + 604800000 ms.
    auto longLived = record("b.test IN A 10.0.0.2", 10000000);
    longLived->setArrivalTime(1000);
    EXPECT_TRUE(client->isRecordValid(longLived.get(), 1000 + 604800u * 1000u - 1));
    EXPECT_FALSE(client->isRecordValid(longLived.get(), 1000 + 604800u * 1000u));
    auto zero = record("c.test IN A 10.0.0.3", 0);
    // A TTL of 0 is invalid even at the moment of arrival.
    EXPECT_FALSE(client->isRecordValid(zero.get(), zero->getArrivalTime()));

    // an expired record is dropped by the lookup that finds it
    r->setArrivalTime(UniTime::currentTimeMillis() - 31000);
    DNSResourceRecordArray out;
    EXPECT_EQ(client->lookupCache("A.TEST", 1, 1, out), 0);
    EXPECT_EQ(client->getCacheSize(), 0);

    // an equal record replaces the cached one
    auto first = record("d.test IN A 10.0.0.4", 60);
    auto second = record("D.test IN A 10.0.0.4", 60);
    client->cacheAdd(first.get());
    client->cacheAdd(second.get());
    EXPECT_EQ(client->getCacheSize(), 1);
    EXPECT_EQ(client->lookupCache("d.test", 1, 1, out), 1);
    EXPECT_EQ(out.get(0), second.get());
    EXPECT_TRUE(client->cacheRemove(second.get()));
    EXPECT_FALSE(client->cacheRemove(second.get()));
}

// The cache limit is 4. The first overflow evicts r2, which expired even though r0 is older, and
// the next overflow evicts r0 as the oldest.
TEST_F(DNSClientLocal, FullCacheDropsExpiredRecordsFirstThenTheOldest) {
    start("", 4);
    std::vector<UniRef<DNSResourceRecord>> rs;
    for (int i = 0; i < 4; ++i) {
        rs.push_back(record(("r" + std::to_string(i) + ".test IN A 10.0.0." + std::to_string(i + 1)).c_str(), 60));
        client->cacheAdd(rs.back().get());
    }
    rs[2]->setArrivalTime(UniTime::currentTimeMillis() - 61000);  // expired, not the oldest
    auto extra = record("r4.test IN A 10.0.0.5", 60);
    client->cacheAdd(extra.get());
    EXPECT_EQ(client->getCacheSize(), 4);
    DNSResourceRecordArray out;
    EXPECT_EQ(client->lookupCache("r0.test", 1, 1, out), 1);
    EXPECT_EQ(client->lookupCache("r2.test", 1, 1, out), 0);

    auto more = record("r5.test IN A 10.0.0.6", 60);
    client->cacheAdd(more.get());
    EXPECT_EQ(client->getCacheSize(), 4);
    EXPECT_EQ(client->lookupCache("r0.test", 1, 1, out), 0);  // the oldest went
    EXPECT_EQ(client->lookupCache("r1.test", 1, 1, out), 1);

    // the daily trim removes only what expired
    rs[3]->setArrivalTime(UniTime::currentTimeMillis() - 61000);
    // With the second argument true, only expired records are removed, so r3 goes and the size
    // drops from 4 to 3.
    client->limitCache(4, true);
    EXPECT_EQ(client->getCacheSize(), 3);
}

TEST_F(DNSClientLocal, NegativeEntriesAnswerUntilTheyExpire) {
    start("");
    // From here on, any real query would fail, so each answer below must come from the cache.
    client->setServerPort(1);  // nothing answers there any more
    // The negative entry stores -7 as the result code, and resolve returns it with no records.
    client->cacheNegative("gone.test", 1, 1, -7, nullptr);
    DNSResourceRecordArray out;
    EXPECT_EQ(client->resolve("gone.test", 1, 1, out, 300), -7);
    EXPECT_TRUE(out.isEmpty());

    // A negative entry with code 0 stands for an empty answer and gives success with nothing in
    // out.
    client->cacheNegative("empty.test", 33, 1, 0, nullptr);
    EXPECT_EQ(client->resolve("empty.test", 33, 1, out, 300), 0);
    EXPECT_TRUE(out.isEmpty());

    // positive records beside a negative entry win
    auto positive = record("gone.test IN A 10.0.0.9", 60);
    client->cacheAdd(positive.get());
    ASSERT_EQ(client->resolve("gone.test", 1, 1, out, 300), 0);
    ASSERT_EQ(out.getCount(), 1);
    EXPECT_EQ(addressOf(out, 0), 0x0A000009u);

    // With a negative TTL of 0, negative entries are not stored at all.
    client->setNegativeTTL(0);
    client->cacheNegative("off.test", 1, 1, -7, nullptr);
    DNSResourceRecordArray probe;
    EXPECT_EQ(client->lookupCache("off.test", 1, 1, probe), 0);
    EXPECT_EQ(server.queryCount(), 0);
}
