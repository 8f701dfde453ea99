/*
 * Tests the SNMP-over-HTTP pieces end to end on loopback. It covers the text forms of elements and
 * traps, and an HTTP read handler that looks values up by name and passes other requests to a next
 * listener. It also covers a trap sender that queues traps and posts each one as a single encoded
 * GET to an agent. Read tests start an HttpServer with the handler as listener and query it
 * through HttpAction. Trap tests start an agent server whose Recorder logs every request and can
 * hold it with a gate, so queue limits, drops and shutdown can be watched while a send is in
 * flight. LogCapture checks that logged names and values carry no raw line breaks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "net/http/HttpAction.h"
#include "net/http/HttpServer.h"
#include "net/snmp/SnmpElement.h"
#include "net/snmp/SnmpHttpListener.h"
#include "net/snmp/TrapSender.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// The engine side: values by name.
class TestManager : public HttpActionListenerSNMP {
public:
    using HttpActionListenerSNMP::HttpActionListenerSNMP;
    // Answers from the map only. A name the map lacks returns false, and the read table below
    // expects that as error 500, "Unknown OID".
    bool getElement(SNMPElement& element) override {
        auto it = values.find(element.name.c_str());
        if (it == values.end()) return false;
        element.value = it->second.c_str();
        return true;
    }
    // Fixed values the read cases check against; for example, snmpGet of sysUpTime must give
    // value=12345.
    std::map<std::string, std::string> values{{"sysUpTime", "12345"}, {"callCount", "2"}};
};

// A listener that answers with a fixed result and records what it saw.
class Recorder : public HttpServerListener {
public:
    // Records the request before running the gate, so a test waiting on seen() learns a request
    // arrived while the gate still holds its answer.
    HttpActionResult handleRequest(const Url& request, unsigned, int) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(request);
        }
        // A gate that blocks keeps this server thread busy, which is how the trap tests pin one
        // trap in flight.
        if (gate) gate();
        HttpActionResult r;
        // With answerOk false every trap gets a failure answer, which the no-retry test relies on.
        r.setResult(answerOk);
        r.setValue("from", "next");
        return r;
    }
    void onStarted() override { ++started; }
    void onStopped() override { ++stopped; }
    // Returns a copy taken under the mutex, so the test thread can read while server threads
    // append.
    std::vector<Url> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

    std::mutex mutex;
    std::vector<Url> requests;
    std::function<void()> gate;
    std::atomic<bool> answerOk{true};
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
};

HttpActionResult get(int port, const std::string& target) {
    UrlList urls;
    urls.add(("http://127.0.0.1:" + std::to_string(port) + target).c_str());
    HttpAction action(urls);
    HttpActionResult* r = action.execute(3000, 0, 1, -1);
    return r ? *r : HttpActionResult();
}

// An element prints its quoted name and value. A trap prints its two names, then its elements
// inside double brackets. An element built from a name only prints value="".
TEST(SnmpTextTest, ElementAndTrapTextForms) {
    SNMPElement e(UniStr("sysUpTime"), UniStr("12"));
    EXPECT_STREQ(e.toString().c_str(), "name=\"sysUpTime\" value=\"12\"");
    TrapMessage* trap = new TrapMessage(UniStr("vorlix"), UniStr("callConnected"));
    EXPECT_STREQ(trap->toString().c_str(), "enterpriseName=\"vorlix\" trapName=\"callConnected\"");
    SNMPElement copy(e);
    trap->addElement(copy);
    trap->addElement(SNMPElement(UniStr("peer")));
    // Two elements are held, so the valid indices are 0 and 1; 2 and -1 both give null.
    EXPECT_EQ(trap->getElementCount(), 2);
    EXPECT_EQ(trap->getElement(2), nullptr);
    EXPECT_EQ(trap->getElement(-1), nullptr);
    EXPECT_STREQ(trap->toString().c_str(),
                 "enterpriseName=\"vorlix\" trapName=\"callConnected\" "
                 "[[name=\"sysUpTime\" value=\"12\"][name=\"peer\" value=\"\"]]");
    // Traps are reference counted and released, not deleted.
    trap->release();
}

struct ReadFixture : ::testing::Test {
    void serve(HttpServerListener* listener) {
        // The real listening port is read back after start instead of being fixed in the test.
        server = std::make_unique<HttpServer>(kLoopback, 0, 4, 1000, 1);
        server->setListener(listener);
        ASSERT_TRUE(server->start());
        port = server->getPort();
    }
    // Tests that pass a local listener reset the server themselves before returning, since
    // TearDown runs only after that local is gone.
    void TearDown() override { server.reset(); }
    std::unique_ptr<HttpServer> server;
    int port = 0;
};

TEST_F(ReadFixture, ReadsAnswerValuesOrErrors) {
    TestManager manager;
    serve(&manager);
    // Each row gives a request path, then the expected res, value, errorNumber and
    // errorDescription. Parameter order does not matter, the api name is matched case-sensitively
    // (SNMPGET is refused), a path other than /processor gives 100, and a read without name gives
    // 200.
    struct Case {
        const char* target;
        const char* res;
        const char* value;
        const char* errorNumber;
        const char* description;
    } cases[] = {
        {"/processor?api=snmpGet&name=sysUpTime", "OK", "12345", "", ""},
        {"/processor?name=callCount&api=snmpGet", "OK", "2", "", ""},
        {"/processor?api=snmpGet&name=ifSpeed", "ERR", "", "500", "Unknown OID"},
        {"/processor?api=snmpSet&name=sysUpTime", "ERR", "", "100", "Unknown API"},
        {"/processor?api=SNMPGET&name=sysUpTime", "ERR", "", "100", "Unknown API"},
        {"/processor", "ERR", "", "100", "Unknown API"},
        {"/status", "ERR", "", "100", "Wrong request url"},
        {"/processor?api=snmpGet", "ERR", "", "200", "Missing mandatory parameter(s): name"},
    };
    for (const Case& c : cases) {
        HttpActionResult r = get(port, c.target);
        EXPECT_STREQ(r.getValue("res").c_str(), c.res) << c.target;
        EXPECT_STREQ(r.getValue("value").c_str(), c.value) << c.target;
        EXPECT_STREQ(r.getValue("errorNumber").c_str(), c.errorNumber) << c.target;
        EXPECT_STREQ(r.getValue("errorDescription").c_str(), c.description) << c.target;
    }
    // The answer text itself, as the agent gets it.
    HttpActionResult direct = manager.handleRequest(Url("http://127.0.0.1:64004/processor?api=snmpGet&name=sysUpTime"),
                                                    kLoopback, 0);
    // A direct call, with no server between. toString(false) renders a found name as just res and
    // value, each line ended by CR LF.
    EXPECT_STREQ(direct.toString(false).c_str(), "res=OK\r\nvalue=12345\r\n");
    // Stops the server while manager, a local of this test, still exists.
    server.reset();
}

TEST_F(ReadFixture, RequestedNamesCannotForgeLogLines) {
    TestManager manager;
    LogCapture log("libbrantelsnmphttp.HttpActionListenerSNMP");
    // The name carries an encoded CR LF and an encoded pipe. The logged line must keep CR LF as
    // %0D%0A, while %7C shows decoded as a plain '|'.
    manager.handleRequest(Url("http://127.0.0.1:64004/processor?api=snmpGet&name=sysUpTime%0D%0AFATAL%7Cforged"),
                          kLoopback, 0);
    bool seen = false;
    for (const std::string& line : log.appender().lines()) {
        if (line.find("SNMP GET") == std::string::npos) continue;
        seen = true;
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        EXPECT_NE(line.find("sysUpTime%0D%0AFATAL|forged"), std::string::npos) << line;
    }
    EXPECT_TRUE(seen);
}

TEST_F(ReadFixture, UnhandledRequestsGoToTheNextListener) {
    Recorder next;
    // The manager forwards what it does not handle to next. The started count shows that the
    // server's start notification reaches next too.
    TestManager manager(&next);
    serve(&manager);
    EXPECT_EQ(next.started.load(), 1);

    // A path other than /processor and an api other than snmpGet both reach next, which tags its
    // answer with from=next.
    HttpActionResult other = get(port, "/status?cmd=listCalls");
    EXPECT_STREQ(other.getValue("from").c_str(), "next");
    HttpActionResult set = get(port, "/processor?api=snmpSet&name=x");
    EXPECT_STREQ(set.getValue("from").c_str(), "next");
    // Reads stay here, answered or not.
    HttpActionResult read = get(port, "/processor?api=snmpGet&name=ifSpeed");
    EXPECT_STREQ(read.getValue("errorNumber").c_str(), "500");
    HttpActionResult missing = get(port, "/processor?api=snmpGet");
    EXPECT_STREQ(missing.getValue("errorNumber").c_str(), "200");

    auto seen = next.seen();
    // Only the two forwarded requests reach next. The unknown read and the nameless read are
    // answered here with 500 and 200.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_STREQ(seen[0].getPath(), "/status");
    EXPECT_STREQ(seen[1].getParameter("api").c_str(), "snmpSet");
    server.reset();
    // Stopping the server passes the stop notification on to next exactly once.
    EXPECT_EQ(next.stopped.load(), 1);
}

// ---------------------------------------------------------------- traps

struct TrapFixture : ::testing::Test {
    void SetUp() override {
        agent = std::make_unique<HttpServer>(kLoopback, 0, 4, 1000, 1);
        agent->setListener(&recorder);
        ASSERT_TRUE(agent->start());
    }
    void TearDown() override {
        // The sender goes first, so its worker is gone before the agent it posts to.
        sender.reset();
        agent.reset();
    }
    void makeSender(int limit) {
        // Called from each test body, so that each test can pick its own queue limit.
        sender = std::make_unique<TrapSender>(kLoopback, agent->getPort(), 2000, 2000, limit);
    }
    static TrapMessage* trap(const std::string& name) {
        return new TrapMessage(UniStr("vorlix"), UniStr(name.c_str()));
    }
    // Drops the test's own reference right after send. ClearAndStop shows that a refused send
    // leaves the count at 1, so this release then frees the trap.
    bool queue(TrapMessage* t) {
        bool ok = sender->send(t);
        t->release();
        return ok;
    }

    Recorder recorder;
    std::unique_ptr<HttpServer> agent;
    std::unique_ptr<TrapSender> sender;
};

TEST_F(TrapFixture, TrapGoesOutAsOneEncodedRequest) {
    makeSender(1000);
    // The query begins with api, then the enterprise and trap names, then each element as
    // var.N.name and var.N.value counting from 0. Reserved characters are percent-encoded in
    // lowercase hex: ':' as %3a, ' ' as %20, '&' as %26, '=' as %3d. getParameter decodes them
    // back.
    EXPECT_EQ(sender->getUrlText(), "http://127.0.0.1:" + std::to_string(agent->getPort()) + "/processor");
    TrapMessage* t = new TrapMessage(UniStr("vorlix phone"), UniStr("callConnected"));
    t->addElement(SNMPElement(UniStr("remote"), UniStr("sip:a b@example.com")));
    t->addElement(SNMPElement(UniStr("id"), UniStr("1&2=3")));
    EXPECT_TRUE(queue(t));
    ASSERT_TRUE(waitFor([&] { return recorder.seen().size() == 1; }));
    Url seen = recorder.seen()[0];
    EXPECT_STREQ(seen.getPath(), "/processor");
    EXPECT_STREQ(seen.getQuery(),
                 "?api=snmpSendTrap&enterpriseName=vorlix%20phone&trapName=callConnected"
                 "&var.0.name=remote&var.0.value=sip%3aa%20b%40example.com"
                 "&var.1.name=id&var.1.value=1%262%3d3");
    EXPECT_STREQ(seen.getParameter("var.0.value").c_str(), "sip:a b@example.com");
    EXPECT_TRUE(waitFor([&] { return sender->getQueueLength() == 0; }));
}

TEST_F(TrapFixture, TrapValuesAndAnswersCannotForgeLogLines) {
    LogCapture log("libbrantelsnmphttp.TrapSender");
    makeSender(1000);
    TrapMessage* t = trap("callConnected");
    t->addElement(SNMPElement(UniStr("remote"), UniStr("Bob\r\n<entry>")));
    EXPECT_TRUE(queue(t));
    ASSERT_TRUE(waitFor([&] { return recorder.seen().size() == 1; }));
    EXPECT_STREQ(recorder.seen()[0].getParameter("var.0.value").c_str(), "Bob\r\n<entry>");
    // Waits for the response line, so both log lines are captured before the scan.
    ASSERT_TRUE(waitFor([&] { return log.appender().contains("HTTP Response"); }));
    int sending = 0;
    for (const std::string& line : log.appender().lines()) {
        if (line.find("Sending trap") != std::string::npos) {
            ++sending;
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
            EXPECT_NE(line.find("Bob%0D%0A<entry>"), std::string::npos) << line;
        }
        // The answer's own line breaks are escaped; only the format's stays.
        const size_t answer = line.find("HTTP Response: \r\n");
        if (answer != std::string::npos) {
            // 17 is the length of "HTTP Response: \r\n" (15 characters plus CR LF), so the search
            // starts just past the one line break the format adds.
            EXPECT_EQ(line.find_first_of("\r\n", answer + 17), std::string::npos) << line;
        }
    }
    EXPECT_EQ(sending, 1);
}

TEST_F(TrapFixture, FailedTrapIsNotRetried) {
    recorder.answerOk = false;
    makeSender(1000);
    EXPECT_TRUE(queue(trap("first")));
    EXPECT_TRUE(queue(trap("second")));
    ASSERT_TRUE(waitFor([&] { return recorder.seen().size() == 2; }));
    // Leaves room for a retry to arrive. Exactly two requests, in order, means each failed trap
    // went out once.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto seen = recorder.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_STREQ(seen[0].getParameter("trapName").c_str(), "first");
    EXPECT_STREQ(seen[1].getParameter("trapName").c_str(), "second");
}

TEST_F(TrapFixture, AgentDownDropsTheTrapAndGoesOn) {
    int port = agent->getPort();
    // The agent is stopped so its port refuses, and the sender gets shorter 500 ms time-outs.
    agent.reset();
    sender = std::make_unique<TrapSender>(kLoopback, port, 500, 500, 10);
    EXPECT_TRUE(queue(trap("lost")));
    // The undeliverable trap is given up, and the queue still drains to 0.
    EXPECT_TRUE(waitFor([&] { return sender->getQueueLength() == 0; }));
}

TEST_F(TrapFixture, FullQueueDropsTheOldestAndCounts) {
    std::atomic<bool> open{false};
    std::atomic<int> inside{0};
    // Counts each request entering the agent and holds it until open is set.
    recorder.gate = [&] {
        ++inside;
        while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    makeSender(3);
    // The first trap is taken and held at the agent; then the queue fills.
    EXPECT_TRUE(queue(trap("t0")));
    ASSERT_TRUE(waitFor([&] { return inside == 1; }));
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(queue(trap("t" + std::to_string(i))));
    // t0 is held at the agent while t1 to t4 wait, which makes four waiting with a limit of 3.
    EXPECT_EQ(sender->getQueueLength(), 4);  // limit + 1 may wait
    EXPECT_EQ(sender->getDroppedCount(), 0u);
    // Each further trap drops the oldest waiting one: t5 drops t1 and t6 drops t2. The length
    // stays 4 and the dropped count becomes 2.
    EXPECT_TRUE(queue(trap("t5")));
    EXPECT_TRUE(queue(trap("t6")));
    EXPECT_EQ(sender->getQueueLength(), 4);
    EXPECT_EQ(sender->getDroppedCount(), 2u);
    open = true;
    ASSERT_TRUE(waitFor([&] { return recorder.seen().size() == 5; }));
    std::vector<std::string> names;
    for (const Url& u : recorder.seen()) names.push_back(u.getParameter("trapName").c_str());
    // t0 was already taken, so the agent sees it first and then the four survivors in queue order.
    EXPECT_EQ(names, (std::vector<std::string>{"t0", "t3", "t4", "t5", "t6"}));
}

TEST_F(TrapFixture, ClearAndStop) {
    std::atomic<bool> open{false};
    recorder.gate = [&] {
        while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    makeSender(10);
    EXPECT_TRUE(queue(trap("held")));
    // The held trap blocks the sender at the agent, so a and b stay queued until clearQueue
    // discards them.
    ASSERT_TRUE(waitFor([&] { return recorder.seen().size() == 1; }));
    EXPECT_TRUE(queue(trap("a")));
    EXPECT_TRUE(queue(trap("b")));
    sender->clearQueue();
    EXPECT_EQ(sender->getQueueLength(), 0);
    // Once stop is requested, send refuses the trap and takes no reference, so the count stays 1.
    sender->setStopRequested(true);
    TrapMessage* late = trap("late");
    EXPECT_FALSE(sender->send(late));
    EXPECT_EQ(late->getRefCount(), 1);
    late->release();
    open = true;
    // The gate opens before the sender is destroyed so its in-flight send can finish. Only the
    // held trap ever reached the agent.
    sender.reset();
    EXPECT_EQ(recorder.seen().size(), 1u);
}

}  // namespace
