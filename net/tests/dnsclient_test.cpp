// The resolver against a scripted name server on 127.0.0.1: what a real
// server never sends (spoofs, malformed answers, duplicates, late answers).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <fstream>
#include <set>
#include <thread>

#include "base/core/UniRef.h"
#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "net/dns/DNSClient.h"
#include "net/dns/DNSMessage.h"
#include "net/dns/DNSResourceRecord.h"
#include "support/dns_support.h"

using dnstest::Query;
using dnstest::ScriptedServer;
using dnstest::Wire;

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
// Generous: only a failing test waits this long, and a loaded machine may
// stall for seconds.
constexpr int kTimeoutMs = 10000;

class DNSClientScripted : public ::testing::Test {
protected:
    void SetUp() override {
        hostsPath = tmp.file("hosts");
        dnstest::TempDir::write(hostsPath, "127.0.0.1 localhost\n");
        client = std::make_unique<DNSClient>(kLoopback, server.port(), 0, 0, 16384, 1024, hostsPath.c_str());
    }

    int resolve(const char* name, int type, DNSResourceRecordArray& out, int timeoutMs = kTimeoutMs) {
        return client->resolve(name, type, 1, out, timeoutMs);
    }

    static uint32_t addressOf(const DNSResourceRecordArray& a, int i) {
        auto* d = dynamic_cast<const DNSRDataA*>(a.get(i)->getRData());
        return d ? d->getAddress() : 0;
    }

    static std::vector<uint8_t> answerA(const Query& q, uint32_t ip, int ttl = 300) {
        Wire w = ScriptedServer::answerHead(q, 1);
        w.rr(q.name, 1, ttl, dnstest::rdA(ip));
        return w.b;
    }

    dnstest::TempDir tmp;
    std::string hostsPath;
    ScriptedServer server;
    std::unique_ptr<DNSClient> client;
};

}  // namespace

TEST_F(DNSClientScripted, AcceptsAnswersOnlyFromTheQueriedServerWithTheSameQuestion) {
    ScriptedServer otherHost(0x7F000002, server.port());  // same port, other address
    server.setHandler([&](ScriptedServer& s, const Query& q) {
        s.replyFromOtherPort(q, answerA(q, 0x0A060601));
        otherHost.reply(q, answerA(q, 0x0A060602));
        Query wrongId = q;
        wrongId.id = (q.id + 1) & 0xFFFF;
        s.reply(q, answerA(wrongId, 0x0A060603));
        Query wrongName = q;
        wrongName.name = "bank.test";
        s.reply(q, answerA(wrongName, 0x0A060604));
        Query otherCase = q;
        otherCase.name = "SIP.test";
        s.reply(q, answerA(otherCase, 0x0A060605));
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        s.reply(q, answerA(q, 0x0A000001));
    });
    DNSResourceRecordArray out;
    ASSERT_EQ(resolve("sip.test", 1, out), 0);
    ASSERT_EQ(out.getCount(), 1);
    EXPECT_EQ(addressOf(out, 0), 0x0A000001u);
    DNSResourceRecordArray cached;
    EXPECT_EQ(client->lookupCache("bank.test", 1, 1, cached), 0);
    EXPECT_EQ(client->getCacheSize(), 1);
    server.stop();
}

TEST_F(DNSClientScripted, DropsMalformedAnswersAndKeepsWaiting) {
    server.setHandler([&](ScriptedServer& s, const Query& q) {
        std::vector<std::vector<uint8_t>> bad;
        {
            Wire w = ScriptedServer::answerHead(q, 1);
            w.pointer(w.size()).u16(1).u16(1).u32(60).u16(4).u32(0x0A060601);  // owner points at itself
            bad.push_back(w.b);
        }
        {
            Wire w = ScriptedServer::answerHead(q, 1);
            w.pointer(w.size() + 2).u8(0).u16(1).u16(1).u32(60).u16(4).u32(0x0A060601);  // forward pointer
            bad.push_back(w.b);
        }
        {
            Wire w = ScriptedServer::answerHead(q, 1);
            w.rr(q.name, 1, 60, dnstest::rdA(0x0A060601));
            w.patch16(size_t(w.size()) - 6, 200);  // RDLENGTH beyond the datagram
            bad.push_back(w.b);
        }
        {
            Wire w = ScriptedServer::answerHead(q, 2);  // a second answer that is not there
            w.rr(q.name, 1, 60, dnstest::rdA(0x0A060601));
            bad.push_back(w.b);
        }
        {
            std::vector<uint8_t> notResponse = answerA(q, 0x0A060601);
            notResponse[2] &= 0x7F;
            bad.push_back(notResponse);
        }
        bad.push_back({uint8_t(q.id >> 8), uint8_t(q.id), 0x81, 0x80, 0, 1});  // shorter than a header
        for (const auto& b : bad) s.reply(q, b);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        s.reply(q, answerA(q, 0x0A000002));
    });
    DNSResourceRecordArray out;
    ASSERT_EQ(resolve("sip.test", 1, out), 0);
    ASSERT_EQ(out.getCount(), 1);
    EXPECT_EQ(addressOf(out, 0), 0x0A000002u);
}

TEST_F(DNSClientScripted, ResendsWithTheSameIdAndIgnoresTheDuplicateAnswer) {
    server.setHandler([&](ScriptedServer& s, const Query& q) {
        if (s.queryCount() < 2) return;  // the first datagram is "lost"
        s.reply(q, answerA(q, 0x0A000003));
        s.reply(q, answerA(q, 0x0A000004));  // duplicate with other data
    });
    const auto t0 = std::chrono::steady_clock::now();
    DNSResourceRecordArray out;
    ASSERT_EQ(resolve("sip.test", 1, out), 0);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(450));
    ASSERT_EQ(out.getCount(), 1);
    EXPECT_EQ(addressOf(out, 0), 0x0A000003u);
    const auto qs = server.queries();
    ASSERT_GE(qs.size(), 2u);
    EXPECT_EQ(qs[0].id, qs[1].id);
    EXPECT_EQ(qs[0].fromPort, qs[1].fromPort);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    DNSResourceRecordArray cached;
    EXPECT_EQ(client->lookupCache("sip.test", 1, 1, cached), 1);
}

TEST_F(DNSClientScripted, UnansweredQueryIsResentWithBackOffUntilTheTimeOut) {
    DNSResourceRecordArray out;
    // the third resend would come 3500 ms after the first send at the earliest
    EXPECT_EQ(resolve("mute.test", 1, out, 3300), DNSClient::DNS_RESULT_ERROR_TIMEOUT_EXPIRED);
    const auto qs = server.queries();
    ASSERT_EQ(qs.size(), 3u);  // at 0, about 500 and about 1500 ms
    auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    // never early, and the second wait twice the first; late only by what
    // a loaded machine may add
    EXPECT_GE(ms(qs[1].at - qs[0].at), 450);
    EXPECT_LE(ms(qs[1].at - qs[0].at), 2300);
    EXPECT_GE(ms(qs[2].at - qs[1].at), 950);
    EXPECT_LE(ms(qs[2].at - qs[1].at), 2800);
    EXPECT_EQ(qs[0].id, qs[2].id);
    // the time-out is not remembered: the next call asks again
    EXPECT_EQ(resolve("mute.test", 1, out, 100), DNSClient::DNS_RESULT_ERROR_TIMEOUT_EXPIRED);
    for (int i = 0; i < 200 && server.queryCount() < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.queryCount(), 4);
}

TEST_F(DNSClientScripted, TimeOutIsNotRememberedAndTheLateAnswerIsDropped) {
    std::atomic<int> calls{0};
    server.setHandler([&](ScriptedServer& s, const Query& q) {
        if (calls++ == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            s.reply(q, answerA(q, 0x0A060601));  // after the caller gave up
            return;
        }
        s.reply(q, answerA(q, 0x0A000005));
    });
    DNSResourceRecordArray out;
    EXPECT_EQ(resolve("sip.test", 1, out, 200), DNSClient::DNS_RESULT_ERROR_TIMEOUT_EXPIRED);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(client->getCacheSize(), 0);
    ASSERT_EQ(resolve("sip.test", 1, out), 0);
    ASSERT_EQ(out.getCount(), 1);
    EXPECT_EQ(addressOf(out, 0), 0x0A000005u);
}

TEST_F(DNSClientScripted, ServerFailuresAndEmptyAnswersAreRemembered) {
    // No resends: the queries the server counts are exactly the asked ones.
    client->setResendInterval(0);
    server.setHandler([&](ScriptedServer& s, const Query& q) {
        if (q.name == "gone.test") {
            s.reply(q, ScriptedServer::answerHead(q, 0, 3).b);  // NXDOMAIN
        } else if (q.name == "empty.test") {
            s.reply(q, ScriptedServer::answerHead(q, 0).b);
        } else {
            s.reply(q, answerA(q, 0x0A000006, 0));  // TTL 0
        }
    });
    for (int round = 0; round < 2; ++round) {
        DNSResourceRecordArray out;
        EXPECT_EQ(resolve("gone.test", 1, out), DNSClient::DNS_RESULT_ERROR_UNABLE_TO_RESOLVE);
        EXPECT_EQ(resolve("empty.test", 1, out), 0);
        EXPECT_TRUE(out.isEmpty());
        EXPECT_EQ(resolve("zero.test", 1, out), 0);
        EXPECT_EQ(out.getCount(), 1);
    }
    int gone = 0, empty = 0, zero = 0;
    for (const Query& q : server.queries()) {
        gone += q.name == "gone.test";
        empty += q.name == "empty.test";
        zero += q.name == "zero.test";
    }
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(empty, 1);
    EXPECT_EQ(zero, 2);  // TTL 0: handed out, never cached
}

TEST_F(DNSClientScripted, FollowsAliasesAndCachesOnlyTheChain) {
    // No resends: the queries the server counts are exactly the asked ones.
    client->setResendInterval(0);
    server.setHandler([&](ScriptedServer& s, const Query& q) {
        if (q.name == "www.test") {
            Wire w;
            w.header(q.id, 0x8180, 1, 4, 0, 1).question(q.name, q.type);
            w.rr("www.test", 5, 300, dnstest::rdName("web.test"));
            w.rr("web.test", 5, 300, dnstest::rdName("host.test"));
            w.rr("host.test", 1, 300, dnstest::rdA(0x0A000007));
            w.rr("bank.test", 1, 300, dnstest::rdA(0x0A060601));  // off the chain
            w.rr("login.test", 1, 300, dnstest::rdA(0x0A060602));  // additional
            s.reply(q, w.b);
        } else if (q.name == "web.test") {
            Wire w = ScriptedServer::answerHead(q, 2);
            w.rr("web.test", 5, 300, dnstest::rdName("host.test"));
            w.rr("host.test", 1, 300, dnstest::rdA(0x0A000007));
            s.reply(q, w.b);
        } else if (q.name == "only.test") {
            Wire w = ScriptedServer::answerHead(q, 1);
            w.rr("only.test", 5, 300, dnstest::rdName("target.test"));
            s.reply(q, w.b);
        } else if (q.name == "target.test") {
            s.reply(q, answerA(q, 0x0A000008));
        }
    });
    DNSResourceRecordArray out;
    ASSERT_EQ(resolve("www.test", 1, out), 0);
    ASSERT_EQ(out.getCount(), 1);
    EXPECT_EQ(addressOf(out, 0), 0x0A000007u);
    EXPECT_STREQ(out.get(0)->getName().c_str(), "host.test");
    DNSResourceRecordArray probe;
    EXPECT_EQ(client->lookupCache("host.test", 1, 1, probe), 1);
    EXPECT_EQ(client->lookupCache("web.test", 5, 1, probe), 1);
    EXPECT_EQ(client->lookupCache("bank.test", 1, 1, probe), 0);
    EXPECT_EQ(client->lookupCache("login.test", 1, 1, probe), 0);

    DNSResourceRecordArray alias;
    ASSERT_EQ(resolve("only.test", 1, alias), 0);
    ASSERT_EQ(alias.getCount(), 1);
    EXPECT_EQ(addressOf(alias, 0), 0x0A000008u);
    // www.test, then web.test (one alias level per answer), only.test, target.test
    EXPECT_EQ(server.queryCount(), 4);

    // asked again, the alias still leads to its address (the target's
    // record comes from the cache)
    DNSResourceRecordArray again;
    ASSERT_EQ(resolve("only.test", 1, again), 0);
    ASSERT_EQ(again.getCount(), 1);
    EXPECT_EQ(addressOf(again, 0), 0x0A000008u);
}

TEST_F(DNSClientScripted, FollowsAReferralToTheNamedServer) {
    // No resends: the queries the server counts are exactly the asked ones.
    client->setResendInterval(0);
    ScriptedServer referred(0x7F000002, server.port());
    referred.setHandler([&](ScriptedServer& s, const Query& q) { s.reply(q, answerA(q, 0x0A000009)); });
    server.setHandler([&](ScriptedServer& s, const Query& q) {
        if (q.name == "ns.other.test") {
            s.reply(q, answerA(q, 0x7F000002));
            return;
        }
        Wire w;
        w.header(q.id, 0x8100, 1, 0, 1, 0).question(q.name, q.type);
        w.rr("other.test", 2, 300, dnstest::rdName("ns.other.test"));
        s.reply(q, w.b);
    });
    DNSResourceRecordArray out;
    ASSERT_EQ(resolve("sip.other.test", 1, out), 0);
    ASSERT_EQ(out.getCount(), 1);
    EXPECT_EQ(addressOf(out, 0), 0x0A000009u);
    EXPECT_EQ(referred.queryCount(), 1);
    server.stop();
}

TEST_F(DNSClientScripted, TruncatedAnswerWithoutTcpIsNeverUsedOrCached) {
    server.setHandler([&](ScriptedServer& s, const Query& q) {
        Wire w = ScriptedServer::answerHead(q, 1, 0, true);
        w.rr(q.name, 1, 300, dnstest::rdA(0x0A060601));
        s.reply(q, w.b);
    });
    DNSResourceRecordArray out;
    EXPECT_EQ(resolve("sip.test", 1, out), DNSClient::DNS_RESULT_ERROR_SOCKET_READING);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(client->getCacheSize(), 0);
}

TEST_F(DNSClientScripted, QueriesUseRandomIdsAndConcurrentOnesStayApart) {
    // No resends: every query the server sees is a separate one.
    client->setResendInterval(0);
    // The two "one.test" queries are answered only once both are in, so
    // neither caller can take the other's answer from the cache however
    // late its thread runs. Touched on the server's thread only.
    auto heldOne = std::make_shared<std::vector<Query>>();
    server.setHandler([heldOne](ScriptedServer& s, const Query& q) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (q.name == "one.test") {
            heldOne->push_back(q);
            if (heldOne->size() == 2)
                for (const Query& h : *heldOne) s.reply(h, answerA(h, 0x0A000101));
            return;
        }
        s.reply(q, answerA(q, 0x0A000102));
    });
    auto worker = [&](const char* name, uint32_t expect) {
        DNSResourceRecordArray out;
        EXPECT_EQ(client->resolve(name, 1, 1, out, kTimeoutMs), 0);
        ASSERT_EQ(out.getCount(), 1);
        EXPECT_EQ(addressOf(out, 0), expect);
    };
    // the same question twice at once gets two ids, each answered on its own
    std::thread a(worker, "one.test", 0x0A000101u), b(worker, "two.test", 0x0A000102u),
        c(worker, "one.test", 0x0A000101u);
    a.join();
    b.join();
    c.join();
    for (int i = 0; i < 6; ++i) {
        DNSResourceRecordArray out;
        client->resolve(("n" + std::to_string(i) + ".test").c_str(), 1, 1, out, kTimeoutMs);
    }
    const auto qs = server.queries();
    ASSERT_EQ(qs.size(), 9u);
    std::set<int> ids, ports;
    int sequential = 0;
    for (size_t i = 0; i < qs.size(); ++i) {
        ids.insert(qs[i].id);
        if (i > 0 && qs[i].id == ((qs[i - 1].id + 1) & 0xFFFF)) ++sequential;
        if (i >= 3) ports.insert(qs[i].fromPort);
    }
    EXPECT_EQ(ids.size(), qs.size());
    EXPECT_LT(sequential, 3);
    // one after the other, the six queries leave from changing ports, all
    // in the system's ephemeral range, clear of the ports set for services
    EXPECT_GE(ports.size(), 3u);
    int low = 0, high = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    for (int port : ports) {
        EXPECT_GE(port, low);
        EXPECT_LE(port, high);
    }

    // two clients do not share a predictable source port
    DNSClient second(kLoopback, server.port(), 0, 0, 16, 16, hostsPath.c_str());
    EXPECT_NE(second.getSocketPort(), 0);
    EXPECT_NE(second.getSocketPort(), client->getSocketPort());
}

TEST(DNSClientSetup, ReportsResultNamesAndAMissingSocket) {
    EXPECT_STREQ(DNSClient::getResultName(0), "DNS_RESULT_NO_ERROR");
    EXPECT_STREQ(DNSClient::getResultName(-9), "DNS_RESULT_ERROR_TOO_MANY_CNAMES");
    EXPECT_STREQ(DNSClient::getResultName(-10), "DNS_RESULT_ERROR_UNKNOWN");
    EXPECT_STREQ(DNSClient::getResultName(1), "DNS_RESULT_ERROR_UNKNOWN");

    dnstest::TempDir tmp;
    // an address this host does not have: the socket cannot be bound
    DNSClient client(kLoopback, 53, 0xC0000201, 0, 16, 16, tmp.file("none").c_str());
    EXPECT_EQ(client.getSocketPort(), 0);
    DNSResourceRecordArray out;
    EXPECT_EQ(client.resolve("x.test", 1, 1, out, 500), DNSClient::DNS_RESULT_ERROR_SOCKET_BINDING);

    DNSClient noServer(0x7F000001, 53, 0, 0, 16, 16, tmp.file("none").c_str());
    noServer.setServerIP(0);
    EXPECT_EQ(noServer.resolve("x.test", 1, 1, out, 500), DNSClient::DNS_RESULT_ERROR_UNABLE_TO_RESOLVE);
}

TEST_F(DNSClientScripted, RecordsWithUndecodableDataAreNeverHandedOutOrCached) {
    client->setResendInterval(0);
    server.setHandler([&](ScriptedServer& s, const Query& q) {
        Wire w = ScriptedServer::answerHead(q, 3);
        w.rr(q.name, 1, 300, {10, 0, 0, 9, 9});  // five bytes: would read as 0.0.0.0
        w.rr(q.name, 1, 300, {10, 0, 0});        // three bytes
        w.rr(q.name, 1, 300, dnstest::rdA(0x0A000007));
        s.reply(q, w.b);
    });
    for (int round = 0; round < 2; ++round) {  // from the answer, then from the cache
        DNSResourceRecordArray out;
        ASSERT_EQ(resolve("sip.test", 1, out), 0);
        ASSERT_EQ(out.getCount(), 1) << round;
        EXPECT_EQ(addressOf(out, 0), 0x0A000007u);
    }
    EXPECT_EQ(server.queryCount(), 1);
}

TEST_F(DNSClientScripted, AnswersAreTakenAsSoonAsTheyArrive) {
    // A reader that slept 30 ms between looks, and a resolver that looked
    // every 5 ms, made each answer wait about 15 ms on average.
    server.setHandler([](ScriptedServer& s, const Query& q) { s.reply(q, answerA(q, 0x0A000101)); });
    std::vector<long> micros;
    for (int i = 0; i < 25; ++i) {
        DNSResourceRecordArray out;
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(resolve(("fast" + std::to_string(i) + ".test").c_str(), 1, out), 0);
        micros.push_back(long(std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now() - t0).count()));
    }
    std::sort(micros.begin(), micros.end());
    EXPECT_LT(micros[micros.size() / 2], 6000) << "median of 25 resolves, us";
}

namespace {

// Keeps the time of every line that contains a text.
class TimedAppender : public UniAppender {
public:
    explicit TimedAppender(std::string part) : UniAppender("%m"), m_part(std::move(part)) {}
    void write(const UniLogRecord*, const char* line) override {
        if (std::string(line).find(m_part) == std::string::npos) return;
        std::lock_guard<std::mutex> g(m_mutex);
        m_times.push_back(std::chrono::steady_clock::now());
    }
    std::vector<std::chrono::steady_clock::time_point> times() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_times;
    }

private:
    const std::string m_part;
    std::mutex m_mutex;
    std::vector<std::chrono::steady_clock::time_point> m_times;
};

}  // namespace

// A client that sat idle for a while (an engine waiting for its first call)
// keeps the resend pace for its first query: one look at the pending
// requests every nine reader cycles, not the idle time's looks all at once.
TEST_F(DNSClientScripted, AQueryAfterAnIdleSpellKeepsTheResendPace) {
    UniLogger* log = UniLogger::getLogger("raderudiravuv.DNSClient");
    auto* appender = new TimedAppender("pending request");
    log->addAppender(appender);
    log->setLevel(UniLogger::DEBUG);
    // The idle spell itself: nothing to wait for but time.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    DNSResourceRecordArray out;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(resolve("mute.test", 1, out, 1000), DNSClient::DNS_RESULT_ERROR_TIMEOUT_EXPIRED);
    const auto waited = std::chrono::steady_clock::now() - t0;
    log->removeAllAppenders();
    log->setLevel(UniLogger::OFF);
    const auto times = appender->times();
    appender->release();

    auto ms = [](auto d) { return long(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); };
    // 9 cycles of 30 ms between looks; a loaded machine only makes them rarer.
    EXPECT_LE(long(times.size()), ms(waited) / 270 + 1) << "looks in " << ms(waited) << " ms";
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(ms(times[i] - times[i - 1]), 200) << "look " << i;
    EXPECT_EQ(server.queryCount(), 2);  // at 0 and about 500 ms
}

// An empty name (a dial string without a host) is never asked for.
TEST_F(DNSClientScripted, AnEmptyNameIsNeverResolved) {
    DNSResourceRecordArray out;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(resolve("", 1, out, 2000), DNSClient::DNS_RESULT_ERROR_UNABLE_TO_RESOLVE);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(client->resolve(nullptr, 1, 1, out, 2000), DNSClient::DNS_RESULT_ERROR_UNABLE_TO_RESOLVE);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(server.queryCount(), 0);
}
