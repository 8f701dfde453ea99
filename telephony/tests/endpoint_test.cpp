/*
 * Tests TlcEndpoint through TestEndpoint, whose hook and flags (protocolHook, the fake clock,
 * registerWorks and similar) let a test watch, block or fail protocol work.
 * RecordingEndpointListener records what the endpoint reports. A Fixture sets the listener,
 * initializes with a test configuration, and on destruction uninitializes before the calls are
 * released. Commands go through postCommand onto the endpoint's queue threads, whose count depends
 * on the call limit. A Gate lets the hook hold a thread so that later commands pile up behind it.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/UniLogLimiter.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Threads.h"
#include "base/tests/support/Wait.h"
#include "net/auth/AuthCertificate.h"
#include "net/sockets/DSocketUDP.h"
#include "rtp/RtpEndpoint.h"
#include "telephony/call/TlcGatekeeper.h"
#include "telephony/call/TlcInstantMsg.h"
#include "telephony/call/TlcSocketFactory.h"
#include "telephony/tests/support/TestProtocol.h"

using namespace tlctest;

namespace {

// Counts running threads with exactly this name; each matching comparison adds 1.
int countThreads(const std::string& name) {
    int n = 0;
    for (const std::string& t : threadNames()) n += t == name;
    return n;
}

// A latch the protocol hook waits on, so a test can hold an endpoint thread.
class Gate {
public:
    // The flag is set under the lock before notifying, so a waiter cannot miss the opening. Once
    // open, the gate stays open and later waits return at once.
    void open() {
        std::lock_guard<std::mutex> g(m);
        opened = true;
        cv.notify_all();
    }
    // Returns true when the gate opened within ms milliseconds (10 s by default), and false on
    // timeout. The predicate also guards against spurious wakeups.
    bool wait(int ms = 10000) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return opened; });
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool opened = false;
};

struct Fixture {
    // The listener is attached before initialize, so anything reported during initialization
    // reaches it. result keeps initialize's return code for tests that check a failure.
    explicit Fixture(const TlcEpConfig& config, int type = TLC_PROTOCOL_SIP)
        : ep(std::make_unique<TestEndpoint>(type)), el(std::make_unique<RecordingEndpointListener>()) {
        ep->setListener(el.get());
        result = ep->initialize(0, config);
    }
    // Members would be destroyed in reverse order, listener first. Resetting ep explicitly
    // destroys the endpoint while its listener is still alive, after uninitialize and after the
    // listener has let go of its calls.
    ~Fixture() {
        ep->uninitialize();
        el->releaseCalls();
        ep.reset();
    }
    std::unique_ptr<TestEndpoint> ep;
    std::unique_ptr<RecordingEndpointListener> el;
    int result = 0;
};

}  // namespace

// Queue threads by protocol and call limit: SIP gets one thread for a limit of 0 or 1 and two for
// 2 or 5, EMU gets one even at 5, and H323 gets two at 2. Threads are named
// "TlcEpH_<protocol>_<index>".
TEST(TlcEndpoint, ThreadsByCallLimit) {
    struct Row {
        int type;
        int maxCalls;
        const char* word;
        int threads;
    } rows[] = {
        {TLC_PROTOCOL_SIP, 0, "SIP", 1},  {TLC_PROTOCOL_SIP, 1, "SIP", 1}, {TLC_PROTOCOL_SIP, 2, "SIP", 2},
        {TLC_PROTOCOL_SIP, 5, "SIP", 2},  {TLC_PROTOCOL_EMU, 5, "EMU", 1}, {TLC_PROTOCOL_H323, 2, "H323", 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + "/" + std::to_string(r.maxCalls));
        LoggersCapture logs({"libbranteltlc.TlcEndpoint"}, UniLogger::INFO);
        {
            Fixture f(testConfig(r.maxCalls), r.type);
            const std::string prefix = std::string("TlcEpH_") + r.word + "_";
            // Each thread logs "Starting thread." once, so the log count shows when all of them
            // have started.
            ASSERT_TRUE(waitFor([&] { return logs.count("Starting thread.") == r.threads; }));
            EXPECT_EQ(countThreads(prefix + "0"), 1);
            EXPECT_EQ(countThreads(prefix + "1"), r.threads - 1);
        }
        // Leaving the scope destroys the fixture, and the first thread must then disappear.
        EXPECT_TRUE(waitFor([&] { return countThreads(std::string("TlcEpH_") + r.word + "_0") == 0; }));
    }
}

TEST(TlcEndpoint, NamesAndProtocols) {
    TestEndpoint sip;
    EXPECT_EQ(sip.getProtocol(), TLC_PROTOCOL_SIP);
    EXPECT_EQ(sip.getName().rfind("SIP_0x", 0), 0u);
    EXPECT_STREQ(sip.getSignalingProtocolName(), "SIP");
    // An unknown protocol number, 9, gives protocol 0, and unknown numbers give "?" from both name
    // lookups.
    EXPECT_EQ(TestEndpoint(9).getProtocol(), 0);
    EXPECT_STREQ(TlcEndpoint::getImplementationName(5), "EMU Brantel");
    EXPECT_STREQ(TlcEndpoint::getImplementationName(0), "?");
    EXPECT_STREQ(TlcEndpoint::getProtocolName(1, true), "h323");
    EXPECT_STREQ(TlcEndpoint::getProtocolName(6, false), "?");
    // Without a configuration there is nothing to limit.
    EXPECT_EQ(sip.getMaxBitrateTx(), 0);
    EXPECT_FALSE(sip.setMaxBitrateTx(1000));
    // An endpoint that was never initialized makes no calls.
    EXPECT_EQ(sip.makeCall("sip:x@127.0.0.1"), nullptr);
}

// The first address list is split on ';' with empty pieces dropped, so "a;b;;c" gives three pieces
// and ";;" gives none. The RTP endpoint's reader threads grow with the call limit: 1 at 1 call, 8
// at 5 and 16 at 11. Its worker groups are 2 below 3 calls, 4 up to 10 and 8 above.
TEST(TlcEndpoint, AddressListsAndRtpEndpoint) {
    struct Row {
        int maxCalls;
        const char* list1;
        std::vector<std::string> pieces;
        const char* rtpLine;
    } rows[] = {
        {1, "a;b;;c", {"a", "b", "c"}, "port range 40000 -> 40100, diffServ 0, numReaderThread 1, "},
        {5, "single", {"single"}, "numReaderThread 8, rtpReaderControlAddress (may be overridden) 127.0.0.1."},
        {11, ";;", {}, "numReaderThread 16, "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.list1);
        LoggersCapture logs({"libbranteltlc.TlcEndpoint"}, UniLogger::INFO);
        TlcEpConfig config = testConfig(r.maxCalls);
        config.addressList1 = r.list1;
        Fixture f(config);
        EXPECT_EQ(f.ep->getLocalAddressList1(), r.pieces);
        EXPECT_TRUE(f.ep->getLocalAddressList2().empty());
        // The configuration line is logged once per initialize, and r.rtpLine is a fragment of it.
        EXPECT_EQ(logs.count(std::string("Created RTP endpoint with follow configuration: ")), 1);
        EXPECT_EQ(logs.count(r.rtpLine), 1) << logs.all();
        ASSERT_TRUE(f.ep->getRtpEndpoint());
        EXPECT_EQ(f.ep->getRtpEndpoint()->getWorkerGroups(), r.maxCalls < 3 ? 2 : (r.maxCalls <= 10 ? 4 : 8));
        // The bind address stands in for a missing first local address.
        EXPECT_EQ(f.ep->getConfig()->localIpAddresses[0], INADDR_LOOPBACK);
    }

    // More than 128 pieces keep the first 128.
    std::string many;
    // The list has 130 pieces, h0 to h129, each followed by ';'. Only h0 to h127 are kept.
    for (int i = 0; i < 130; ++i) many += "h" + std::to_string(i) + ";";
    TlcEpConfig config = testConfig(1);
    config.addressList2 = many;
    Fixture f(config);
    ASSERT_EQ(f.ep->getLocalAddressList2().size(), 128u);
    EXPECT_EQ(f.ep->getLocalAddressList2().back(), "h127");
}

TEST(TlcEndpoint, HostNameResolvesWhenNatIsSet) {
    TlcEpConfig config = testConfig(1);
    // With no bind address and a NAT address set, the endpoint looks up this machine's own name
    // for its local address.
    config.bindAddress = 0;
    config.natAddress = 0x0A000001;
    LoggersCapture logs({"libbranteltlc.TlcEndpoint"});
    Fixture f(config);
    // Either this machine's name resolves, or the endpoint says it does not.
    if (f.result == -4)
        EXPECT_EQ(logs.count("gethostbyname() failed for"), 1);
    else
        EXPECT_NE(f.ep->getConfig()->localIpAddresses[0], 0u);
}

// The fake clock lets queue times be set exactly. A command's wait is the fakeNow when it is taken
// minus the fakeNow when it was posted.
TEST(TlcEndpoint, StarvationAndSlownessOnTheQueueClock) {
    LoggersCapture logs({"libbranteltlc.TlcEndpoint"});
    Fixture f(testConfig(1));  // one thread: the queue is served in order
    TestEndpoint& ep = *f.ep;
    ep.useFakeClock = true;
    Gate gate;
    Inbox<int> started;
    // The hook records each command as it starts, and the blocker waits on the gate.
    // remoteEndpointCreated advances the fake clock by its first int, so the endpoint measures
    // that many fake ms of running time.
    ep.protocolHook = [&](TlcMethodContext& c) {
        started.add(c.id);
        if (c.id == TlcEndpointH323_onReceiveSignalPDU) gate.wait();
        if (c.id == TlcGatekeeper_remoteEndpointCreated) ep.fakeNow += c.ints[0];  // "runs" that long
    };
    // A blocker holds the thread; the next two wait exactly 100 and 101 ms.
    ep.fakeNow = 1000;
    ep.postCommand(std::make_unique<TlcMethodContext>(TlcEndpointH323_onReceiveSignalPDU));
    ASSERT_TRUE(started.waitFor(1));
    // Only a wait above 100 ms counts as starvation. The log also gives the queue size left, which
    // is 0 here.
    ep.fakeNow = 2000;
    ep.postCommand(std::make_unique<TlcMethodContext>(TlcEndpointSIP_onNewSIPMessage));
    ep.fakeNow = 1999;
    ep.postCommand(std::make_unique<TlcMethodContext>(TlcEndpointSIP_onTransactionTimerExpired));
    ep.fakeNow = 2100;
    gate.open();
    ASSERT_TRUE(started.waitFor(3));
    EXPECT_EQ(logs.count("Possible method context starvation. ms in queue: 100,"), 0);
    EXPECT_EQ(logs.count("Possible method context starvation. ms in queue: 101, method: "
                         "TlcEndpointSIP_onTransactionTimerExpired, queue size: 0."),
              1)
        << logs.all();

    // Running 100 ms is fine, 101 ms is slow.
    for (int ms : {100, 101}) {
        auto c = std::make_unique<TlcMethodContext>(TlcGatekeeper_remoteEndpointCreated);
        c->ints[0] = ms;
        ep.postCommand(std::move(c));
    }
    // Commands 4 and 5 are the two timed runs.
    ASSERT_TRUE(started.waitFor(5));
    ASSERT_TRUE(waitFor([&] {
        return logs.count("Method context slow (101 ms), method: TlcGatekeeper_remoteEndpointCreated.") == 1;
    }));
    EXPECT_EQ(logs.count("Method context slow (100 ms)"), 0);
    // The blocker itself ran 1100 fake ms.
    EXPECT_EQ(logs.count("Method context slow (1100 ms), method: TlcEndpointH323_onReceiveSignalPDU."), 1);
}

TEST(TlcEndpoint, AFloodOfLateCommandsIsToldAFewTimes) {
    LoggersCapture logs({"libbranteltlc.TlcEndpoint"});
    Fixture f(testConfig(1));
    TestEndpoint& ep = *f.ep;
    ep.useFakeClock = true;
    Gate gate;
    Inbox<int> started;
    ep.protocolHook = [&](TlcMethodContext& c) {
        started.add(c.id);
        if (c.id == TlcEndpointH323_onReceiveSignalPDU) gate.wait();
    };
    ep.fakeNow = 1000;
    ep.postCommand(std::make_unique<TlcMethodContext>(TlcEndpointH323_onReceiveSignalPDU));
    ASSERT_TRUE(started.waitFor(1));
    // Messages pile up behind a blocked thread, each one taken late.
    constexpr int kFlood = 500;
    for (int i = 0; i < kFlood; ++i)
        ep.postCommand(std::make_unique<TlcMethodContext>(TlcEndpointSIP_onNewSIPMessage));
    // All 500 commands are posted at 1000 and taken at 5000, so each waited 4000 ms. UniLogLimiter
    // must let at least one starvation line through and cap them at kBurst.
    ep.fakeNow = 5000;
    gate.open();
    ASSERT_TRUE(started.waitFor(1 + kFlood));
    const int lines = logs.count("Possible method context starvation.");
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, UniLogLimiter::kBurst);
}

// A limit of 2 calls gives two queue threads. Each hook blocks until both are inside, so if the
// commands ran one after the other the first wait would time out after 5 s and fail.
TEST(TlcEndpoint, TwoThreadsDrainOneQueue) {
    Fixture f(testConfig(2));
    Gate bothIn;
    std::atomic<int> inside{0};
    f.ep->protocolHook = [&](TlcMethodContext&) {
        // Each command waits until the other runs at the same time.
        if (++inside == 2) bothIn.open();
        EXPECT_TRUE(bothIn.wait(5000));
    };
    f.ep->postCommand(std::make_unique<TlcMethodContext>(TlcEndpointSIP_onNewSIPMessage));
    f.ep->postCommand(std::make_unique<TlcMethodContext>(TlcEndpointSIP_onNewSIPMessage));
    ASSERT_TRUE(f.ep->actions.waitFor(2));
    EXPECT_TRUE(bothIn.wait(5000));
}

// Adding the same client twice keeps one entry, and an index past the end gives nullptr.
TEST(TlcEndpoint, RegistrationCommands) {
    LoggersCapture logs({"libbranteltlc.TlcEndpoint"});
    Fixture f(testConfig(1));
    TestEndpoint& ep = *f.ep;
    UniRef<TestRegClient> client(new TestRegClient(&ep));
    ep.addRegClient(client.get());
    ep.addRegClient(client.get());
    EXPECT_EQ(ep.getRegClientCount(), 1);
    EXPECT_EQ(ep.getRegClient(0).get(), client.get());
    EXPECT_EQ(ep.getRegClient(1).get(), nullptr);

    // A successful gkRegister records one action. With registerWorks off, the endpoint logs a
    // failure instead.
    ep.gkRegister(client.get());
    ASSERT_TRUE(ep.actions.waitFor(1));
    ep.registerWorks = false;
    ep.gkRegister(client.get());
    ASSERT_TRUE(waitFor([&] { return logs.count(": Registration failed for TlcRegClient[") == 1; }));

    const UniIPAndPort server(0x7F000001, 5060, UniIPAndPort::TRANSPORT_UDP);
    ep.changeRegStatus(client.get(), TlcRegClient::REGISTERED, &server, "OK");
    ASSERT_TRUE(f.el->events.waitFor(1));
    EXPECT_EQ(f.el->events.all()[0], "reg:2:127.0.0.1:5060_UDP:OK");
    EXPECT_EQ(client->getStatus(), TlcRegClient::REGISTERED);
    EXPECT_EQ(logs.count(": posting REGISTERED status changeserver: 127.0.0.1:5060_UDP  (OK)."), 1) << logs.all();

    // Setting REGISTERING directly reports status 1, with "-" because no server was given.
    ep.handle_setRegStatus(client.get(), TlcRegClient::REGISTERING, "again");
    EXPECT_EQ(f.el->events.all().at(1), "reg:1:-:again");

    // The presence change runs as an action recorded as "presence:<status>:<text>".
    ep.changeLocalPresenceStatus(client.get(), 3, "busy");
    ASSERT_TRUE(waitFor([&] { return ep.actions.count() >= 3; }));
    EXPECT_EQ(ep.actions.all().back(), "presence:3:busy");

    ep.removeRegClient(client.get());
    EXPECT_EQ(ep.getRegClientCount(), 0);
}

// There are three clients: good is registered, stuck is registering, and idle has no status set. A
// call that never ends and unregistering that never completes make uninitialize wait for both and
// then give up.
TEST(TlcEndpoint, UninitializeUnregistersAndGivesUp) {
    LoggersCapture logs({"libbranteltlc.TlcEndpoint"});
    auto f = std::make_unique<Fixture>(testConfig(2));
    TestEndpoint& ep = *f->ep;
    UniRef<TestRegClient> good(new TestRegClient(&ep));
    UniRef<TestRegClient> stuck(new TestRegClient(&ep));
    UniRef<TestRegClient> idle(new TestRegClient(&ep));
    for (TestRegClient* c : {good.get(), stuck.get(), idle.get()}) ep.addRegClient(c);
    good->setStatus(TlcRegClient::REGISTERED);
    stuck->setStatus(TlcRegClient::REGISTERING);
    // A call whose drop never ends it.
    ep.callsNeverEnd = true;
    ASSERT_NE(ep.makeCall("sip:x@127.0.0.1"), nullptr);
    ASSERT_TRUE(f->el->calls.waitFor(1));
    ASSERT_TRUE(f->el->callListener(0).events.waitFor(1));
    ep.unregisterWorks = false;

    // The stuck client stays: only the good one is unregistered by hand.
    const auto begin = std::chrono::steady_clock::now();
    std::thread helper([&] {
        // Unregistering is logged for good and stuck but not for idle, and the helper waits for
        // both lines before answering for good.
        waitFor([&] { return logs.count("Unregistering TlcRegClient[") == 2; });
        ep.handle_setRegStatus(good.get(), TlcRegClient::UNREGISTERED, "");
    });
    ep.uninitialize();
    helper.join();
    const long took = msSince(begin);
    // Shutdown takes 4 to 9 s in total, spent waiting for the call and for the stuck client before
    // giving up.
    EXPECT_GE(took, 4000);
    EXPECT_LT(took, 9000);
    EXPECT_EQ(logs.count("Uninitializing endpoint with 1 active call."), 1);
    EXPECT_EQ(logs.count("Giving up waiting for calls to be dropped, 1 remaining."), 1);
    EXPECT_EQ(logs.count("Giving up waiting for stack to unregister TlcRegClient["), 1);
    EXPECT_EQ(logs.count("Destroying queue thread(s)."), 1);
    EXPECT_TRUE(waitFor([&] { return ep.actions.count() > 0; }));
    // uninitializeProtocol is the last action, after all the waiting.
    EXPECT_EQ(ep.actions.all().back(), "uninitializeProtocol");
    // Every client is let go and marked UNREGISTERED without the listener.
    EXPECT_EQ(ep.getRegClientCount(), 0);
    EXPECT_EQ(idle->getStatus(), TlcRegClient::UNREGISTERED);
    EXPECT_FALSE(stuck->hasTimer());
    // The call asked for with shutdown reason 26.
    EXPECT_EQ(static_cast<TestCall*>(f->el->calls.all()[0])->getDisconnectMode(), TlcEndpoint::kDropShuttingDown);
    // After uninitialize, new calls are refused.
    EXPECT_EQ(ep.makeCall("sip:y@127.0.0.1"), nullptr);
    // Destroying the fixture calls uninitialize again on the already uninitialized endpoint.
    f.reset();
}

// uninitialize leaves the endpoint flagged as uninitializing until a new initialize clears the
// flag. The endpoint then places calls again, and the call to "unreachable" reports three events
// and is removed.
TEST(TlcEndpoint, ReinitializeAfterUninitialize) {
    Fixture f(testConfig(1));
    f.ep->uninitialize();
    EXPECT_TRUE(f.ep->isUninitializing());
    EXPECT_EQ(f.ep->initialize(0, testConfig(1)), 0);
    EXPECT_FALSE(f.ep->isUninitializing());
    ASSERT_NE(f.ep->makeCall("unreachable"), nullptr);
    ASSERT_TRUE(f.el->calls.waitFor(1));
    EXPECT_TRUE(f.el->callListener(0).events.waitFor(3));
    EXPECT_TRUE(waitFor([&] { return f.ep->getCallCount() == 0; }));
}

TEST(TlcEndpoint, PublishAndPresenceNotification) {
    Fixture f(testConfig(2));
    TestEndpoint& ep = *f.ep;
    TestEndpoint other;
    // This call belongs to another endpoint, so publishing with it posts nothing on this one.
    UniRef<TestCall> foreign(new TestCall(&other));
    ep.sendPublish("sip:a@127.0.0.1", "x-vorlix-im", UniBody(UniStr("text/plain"), UniStr("hi")), foreign.get());
    ep.sendPublish("sip:a@127.0.0.1", "x-vorlix-im", UniBody(UniStr("text/plain"), UniStr("hi")), nullptr);
    ASSERT_TRUE(ep.actions.waitFor(1));
    // all[1] holds this direct call. all[2] comes from a posted command whose three string args
    // are passed on in order.
    ep.sendPresenceNotification("a", "b", "c");  // direct protocol call for comparison
    auto c = std::make_unique<TlcMethodContext>(TlcEndpoint_sendPresenceNotification);
    for (const char* s : {"x", "y", "z"}) c->args.emplace_back(std::string(s));
    ep.postCommand(std::move(c));
    ASSERT_TRUE(ep.actions.waitFor(3));
    const auto all = ep.actions.all();
    EXPECT_EQ(all[0], "publish:sip:a@127.0.0.1:x-vorlix-im:hi");  // the foreign call posted nothing
    EXPECT_EQ(all[2], "presenceNotification:x:y:z");

    // A call of this endpoint publishes through its own queue.
    ASSERT_NE(ep.makeCall("sip:b@127.0.0.1"), nullptr);
    ASSERT_TRUE(f.el->calls.waitFor(1));
    ASSERT_TRUE(f.el->callListener(0).events.waitFor(1));
    // A call's publish ends up as an action tagged ":call".
    f.el->calls.all()[0]->sendPublish("sip:c@127.0.0.1", "ev", UniBody(UniStr("text/plain"), UniStr("body")));
    EXPECT_TRUE(waitFor([&] {
        for (const std::string& a : ep.actions.all())
            if (a == "publish:sip:c@127.0.0.1:ev:body:call") return true;
        return false;
    }));
    // notifyInstantMessage succeeds even with no call given.
    EXPECT_TRUE(ep.notifyInstantMessage("127.0.0.1:5060", "x-vorlix-im", "text/plain", "hi", nullptr));
}

TEST(TlcEndpoint, CertificateAndBitrates) {
    Fixture f(testConfig(1));
    // 384000 is the transmit limit from testConfig.
    EXPECT_EQ(f.ep->getMaxBitrateTx(), 384000);
    EXPECT_TRUE(f.ep->setMaxBitrateRx(128000));
    EXPECT_EQ(f.ep->getMaxBitrateRx(), 128000);
    EXPECT_FALSE(f.ep->getCertificate());
    // A call takes the smaller of its own limit and the endpoint's; its
    // media get 94 % of that.
    UniRef<TestCall> low(new TestCall(f.ep.get(), 64000, 500000));
    // For output, 64000 is below the endpoint's 384000, giving 60160. For input, 500000 is above
    // the 128000 set above, so 128000 * 94 / 100 = 120320.
    EXPECT_EQ(low->getMaxOutputBitrate(), 64000 * 94 / 100);
    EXPECT_EQ(low->getMaxInputBitrate(), 128000 * 94 / 100);
    // -1 takes the endpoint's limit: 384000 * 94 / 100 = 360960.
    UniRef<TestCall> keep(new TestCall(f.ep.get(), -1, -1));
    EXPECT_EQ(keep->getMaxOutputBitrate(), 384000 * 94 / 100);
}

TEST(TlcSocketFactory, DefaultAndInstalled) {
    // The default factory makes a DSocketUDP for SOCK_DGRAM, which can bind to loopback on any
    // port.
    UniRef<DSocketIP> udp(TlcSocketFactory::createSocket(SOCK_DGRAM, 0));
    ASSERT_TRUE(udp);
    EXPECT_NE(dynamic_cast<DSocketUDP*>(udp.get()), nullptr);
    EXPECT_TRUE(udp->bind(0x7F000001, 0));

    struct Counting : TlcSocketFactory {
        std::atomic<int> made{0};
        // Counts each socket it makes and delegates to the default newSocket.
        DSocketIP* newSocket(int type, int protocol) override {
            ++made;
            return TlcSocketFactory::newSocket(type, protocol);
        }
    };
    UniRef<Counting> mine(new Counting);
    TlcSocketFactory::setInstance(mine.get());
    EXPECT_EQ(TlcSocketFactory::getInstance().get(), mine.get());
    // createSocket goes through the installed instance, so made becomes 1.
    UniRef<DSocketIP> made(TlcSocketFactory::createSocket(SOCK_DGRAM, 0));
    EXPECT_EQ(mine->made.load(), 1);
    // Installing nullptr takes the counting factory out, and getInstance then returns some other
    // factory.
    TlcSocketFactory::setInstance(nullptr);
    EXPECT_NE(TlcSocketFactory::getInstance().get(), mine.get());
}

TEST(TlcInstantMsg, Defaults) {
    // A new message has id -1, a UTF-8 plain text content type and an empty sender.
    TlcInstantMsg msg;
    EXPECT_EQ(msg.id, -1);
    EXPECT_STREQ(msg.body.contentType.c_str(), "text/plain; charset=utf-8");
    EXPECT_TRUE(msg.sender.empty());
}
