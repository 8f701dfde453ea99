// The signalling reader on loopback: what it drops, what it answers (the
// RFC 3261 section 8.2 answers and the RFC 4475 torture requests), the Via
// it stamps, the CANCEL paths, the routing to a call, and the bookkeeping
// of stream connections on scaled time-outs; sipp as the outside client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/SIPRFC2616Connection.h"
#include "sip/tests/support/Fixtures.h"
#include "sip/tests/support/SipStack.h"
#include "telephony/call/TlcCall.h"

using namespace sip_test;

namespace {

// A manager whose call look-ups the test decides.
class ProbeManager : public SIPManager {
public:
    using SIPManager::SIPManager;
    // Set by a test to choose the call each transaction belongs to. Left empty,
    // findCallForTransaction answers nullptr for every transaction.
    std::function<UniRef<TlcCall>()> callForTransaction;
    // Collects the id of each connection the manager reports closed, so a test can wait until
    // enough closures have been counted.
    Inbox<int> closed;

    // Ignores the transaction it is given, so every transaction gets the same answer from
    // callForTransaction.
    UniRef<TlcCall> findCallForTransaction(SIPTransaction*) override {
        return callForTransaction ? callForTransaction() : nullptr;
    }
    void onConnectionClosed(SIPRFC2616Connection* c) override { closed.add(c->getConnectionId()); }
};

// Test endpoint that creates a ProbeManager during initialize and hands it the commands posted to
// the endpoint. It holds the reader limits until initializeProtocol applies them.
class ProbeEndpoint : public tlctest::TestEndpoint {
public:
    explicit ProbeEndpoint(SIPManager::ReaderLimits limits = SIPManager::ReaderLimits()) : m_limits(limits) {}
    // Skips uninitialize while uninitializing is already under way, or when no configuration was
    // ever set.
    ~ProbeEndpoint() override {
        if (!isUninitializing() && getConfig()) uninitialize();
    }
    // Creates the manager with the shortened timing and the constructor's limits before the
    // signalling sockets open. The result of openSignalingSockets becomes the endpoint's result,
    // which the tests require to be 0.
    int initializeProtocol(int, const TlcEpConfig&) override {
        m_manager = std::make_unique<ProbeManager>(this, *getConfig());
        m_manager->setTiming(fastTiming());
        m_manager->setReaderLimits(m_limits);
        return m_manager->openSignalingSockets();
    }
    // Stops signalling only if a manager was created. The manager object itself lives until the
    // endpoint is destroyed.
    void uninitializeProtocol() override {
        if (m_manager) m_manager->stopSignaling();
    }
    // Routes the two commands the manager posts to the endpoint: a new message and a transaction
    // timer. Only messages are counted in posted, which lets a test tell whether a message went to
    // the endpoint or to a call.
    void handleProtocolCommand(TlcMethodContext& c) override {
        if (!m_manager) return;
        if (c.id == TlcEndpointSIP_onNewSIPMessage) {
            ++posted;
            m_manager->handleIncomingMessage(c.objectAs<SIPMessage>());
        } else if (c.id == TlcEndpointSIP_onTransactionTimerExpired) {
            m_manager->handleTransactionTimer(c.objectAs<SIPTransaction>(), c.ints[0], c.ints[1]);
        }
    }
    // Null until initialize has run initializeProtocol.
    ProbeManager* manager() { return m_manager.get(); }
    // Atomic because it is raised where commands are handled and read from the test's thread.
    std::atomic<int> posted{0};

private:
    SIPManager::ReaderLimits m_limits;
    std::unique_ptr<ProbeManager> m_manager;
};

std::string request(const std::string& method, int peerPort, const std::string& callId, const std::string& extra = "",
                    const std::string& via = "") {
    const std::string top = via.empty() ? "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peerPort) +
                                              ";branch=z9hG4bK-" + callId
                                        : via;
    return method + " sip:tester@127.0.0.1 SIP/2.0\r\nVia: " + top +
           "\r\nFrom: <sip:peer@127.0.0.1>;tag=p1\r\nTo: <sip:tester@127.0.0.1>\r\nCall-ID: " + callId +
           "\r\nCSeq: 1 " + method + "\r\nMax-Forwards: 70\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

// Starts a ProbeEndpoint on a free loopback port and gives each test a UDP peer. manager points
// into the endpoint and is valid only while that endpoint lives.
class Reader : public ::testing::Test {
protected:
    // Replacing endpoint destroys any earlier one, so a test may call start again with other
    // limits.
    void start(SIPManager::ReaderLimits limits = SIPManager::ReaderLimits()) {
        config = loopbackConfig(freeSipPort());
        endpoint = std::make_unique<ProbeEndpoint>(limits);
        ASSERT_EQ(endpoint->initialize(0, config), 0);
        // Read only after initialize, because initializeProtocol is what creates the manager.
        manager = endpoint->manager();
    }
    void SetUp() override { start(); }
    void TearDown() override {
        if (endpoint) endpoint->uninitialize();
    }
    // Sends text, then an OPTIONS whose 200 shows the reader got past it;
    // the answers that came before that 200.
    std::vector<std::string> answersTo(const std::string& text, const std::string& sentinel) {
        // Only datagrams received from this index on are considered answers to this call.
        const size_t before = peer.got.count();
        peer.send(text, config.sipPort);
        // The sentinel OPTIONS is sent after the text on the same socket. Its 200 shows the reader
        // has moved past the text, so any answer to the text should already be in.
        peer.send(request("OPTIONS", peer.port, sentinel), config.sipPort);
        std::vector<std::string> out;
        // Waits up to 10 s for any datagram carrying the sentinel's Call-ID. Callers pass a
        // distinct sentinel so an earlier 200 cannot satisfy the wait.
        const bool seen = waitFor(
            [&] {
                for (auto& d : peer.got.all())
                    if (d.text.find("Call-ID: " + sentinel) != std::string::npos) return true;
                return false;
            },
            10000);
        EXPECT_TRUE(seen) << sentinel;
        // Takes everything since before that lacks the sentinel Call-ID. An answer to text
        // arriving after the sentinel's 200 is left out.
        auto all = peer.got.all();
        for (size_t i = before; i < all.size(); ++i)
            if (all[i].text.find("Call-ID: " + sentinel) == std::string::npos) out.push_back(all[i].text);
        return out;
    }

    TlcEpConfig config;
    std::unique_ptr<ProbeEndpoint> endpoint;
    ProbeManager* manager = nullptr;
    // The outside party: it sends datagrams to the endpoint and records every datagram it
    // receives, in order.
    UdpPeer peer;
};

// Everything before the first CRLF, or the whole text when there is none.
std::string firstLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

TEST_F(Reader, FiltersAndAnswers) {
    // Captures the manager's log so the later checks can look for the drop line and count INCOMING
    // DATA lines.
    LogCapture log("dudarodezozer.SIPManager");
    struct Case {
        const char* name;
        std::string text;
        const char* answer;  // start of the status line; empty: none
    };
    const int p = peer.port;
    // The cases that expect no answer are keep-alives, scanner User-Agents, text that is not SIP,
    // a missing line end, a two-word start line and a request without Via. For bad version,
    // "SIP/2.0" + 4 points at "2.0" in the request line, and 3 characters become "3.0". For bad
    // Max-Forwards, extra adds a second Max-Forwards after the 70 already present.
    const std::vector<Case> cases = {
        {"keep-alive", "\r\n\r\n", ""},
        {"keep-alive then OPTIONS", "\r\n\r\n" + request("OPTIONS", p, "c2"), "SIP/2.0 200"},
        {"unknown method", request("FOO", p, "c3"), "SIP/2.0 501"},
        {"scanner", request("OPTIONS", p, "c4", "User-Agent: friendly-SCANNER\r\n"), ""},
        {"sipcli", request("OPTIONS", p, "c5", "User-Agent: sipcli/v1.8\r\n"), ""},
        {"not SIP", "hello there, reader\r\n\r\n", ""},
        {"no line end", "OPTIONS sip:tester@127.0.0.1 SIP/2.0", ""},
        {"short line", "A B\r\n\r\n", ""},
        {"bad version", request("OPTIONS", p, "c9").replace(request("OPTIONS", p, "c9").find("SIP/2.0") + 4, 3, "3.0"),
         "SIP/2.0 505"},
        {"bad Max-Forwards", request("OPTIONS", p, "c10", "Max-Forwards: 71\r\n"), "SIP/2.0 400"},
        {"no Via", "OPTIONS sip:tester@127.0.0.1 SIP/2.0\r\nCSeq: x\r\n\r\n", ""},
    };
    // Case i uses sentinel i, e.g. sentinel0 and sentinel1, so no earlier case's 200 ends this
    // wait.
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        log.appender().clear();
        const auto answers = answersTo(c.text, "sentinel" + std::to_string(i));
        // An empty prefix means nothing may come back. Otherwise exactly one answer must come, and
        // rfind at 0 tests that its status line starts with the prefix.
        if (std::string(c.answer).empty()) {
            EXPECT_TRUE(answers.empty()) << c.name << ": " << (answers.empty() ? "" : answers[0]);
        } else {
            ASSERT_EQ(answers.size(), 1u) << c.name;
            EXPECT_EQ(firstLine(answers[0]).rfind(c.answer, 0), 0u) << c.name << ": " << answers[0];
        }
    }
    // A status line in lower case is a response; this one answers nothing.
    log.appender().clear();
    // Lower-case sip/2.0 is still read as a response. No client transaction exists for it, so the
    // log names it by code, CSeq method and Call-ID and drops it.
    peer.send("sip/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:1;branch=z9hG4bK-none\r\nFrom: <sip:a@b>;tag=1\r\n"
              "To: <sip:c@d>\r\nCall-ID: stray\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
              config.sipPort);
    EXPECT_TRUE(waitFor([&] { return log.appender().contains("incoming response 200_OPTIONS_stray, DROPPING"); }));
    // The keep-alive of the first case left no trace at all.
    log.appender().clear();
    // Sends a lone CRLF and then a double CRLF. Had either been taken as data it would log
    // INCOMING DATA, so exactly one such line, the sentinel's, must appear.
    peer.send("\r\n", config.sipPort);
    answersTo("\r\n\r\n", "after-keepalive");
    int incoming = 0;
    for (const auto& l : log.appender().lines()) incoming += l.find("INCOMING DATA") != std::string::npos;
    EXPECT_EQ(incoming, 1) << "only the sentinel's";
}

// The 501 for an unknown method must list the supported methods in Allow, in this order.
TEST_F(Reader, UnknownMethodGetsAllow) {
    const auto answers = answersTo(request("FOO", peer.port, "allow1"), "allow-sentinel");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].find("Allow: INVITE,CANCEL,ACK,OPTIONS"), std::string::npos) << answers[0];
}

// The torture requests over UDP: a top Via of ours leads the answer back.
TEST_F(Reader, TortureRequests) {
    struct Case {
        const char* name;
        const char* answer;
    };
    // Fixtures are read by name. intmeth must get 501 and badvers 505; every other one must get
    // 400.
    const Case cases[] = {
        {"intmeth", "SIP/2.0 501"}, {"badvers", "SIP/2.0 505"}, {"clerr", "SIP/2.0 400"},
        {"ncl", "SIP/2.0 400"},     {"scalar02", "SIP/2.0 400"}, {"quotbal", "SIP/2.0 400"},
        {"mismatch01", "SIP/2.0 400"}, {"mcl01", "SIP/2.0 400"}, {"multi01", "SIP/2.0 400"},
        {"insuf", "SIP/2.0 400"},
    };
    for (const Case& c : cases) {
        std::string text = readFixture(c.name);
        ASSERT_FALSE(text.empty()) << c.name;
        // Inserting the Via right after the start line makes it the top Via, so the answer comes
        // back to peer.port whatever Via the fixture carries.
        const size_t end = text.find("\r\n");
        text.insert(end + 2, "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) + ";branch=z9hG4bK-" +
                                 c.name + "\r\n");
        const auto answers = answersTo(text, std::string("after-") + c.name);
        ASSERT_EQ(answers.size(), 1u) << c.name;
        EXPECT_EQ(firstLine(answers[0]).rfind(c.answer, 0), 0u) << c.name << ": " << answers[0];
    }
}

TEST_F(Reader, StampsReceivedAndRport) {
    const std::string via = "SIP/2.0/UDP 192.0.2.5:40000;branch=z9hG4bK-stamp;rport";
    peer.send(request("OPTIONS", peer.port, "stamp", "", via), config.sipPort);
    ASSERT_TRUE(peer.waitStarting("SIP/2.0 200", 1));
    const std::string answer = peer.starting("SIP/2.0 200")[0].text;
    EXPECT_NE(answer.find("received=127.0.0.1"), std::string::npos) << answer;
    EXPECT_NE(answer.find("rport=" + std::to_string(peer.port)), std::string::npos) << answer;
}

// A CANCEL that matches no transaction must be answered 481 and logged.
TEST_F(Reader, CancelWithoutTransactionGets481) {
    LogCapture log("dudarodezozer.SIPManager");
    peer.send(request("CANCEL", peer.port, "lonely"), config.sipPort);
    ASSERT_TRUE(peer.waitStarting("SIP/2.0 481", 1));
    EXPECT_TRUE(waitFor([&] { return log.appender().contains("Cannot find transaction of incoming CANCEL"); }, 5000));
}

// Our INVITE gets 180; the answer to our CANCEL is consumed, the 487 ends
// the transaction with its ACK.
TEST_F(Reader, AnswerToOurCancelIsConsumed) {
    LogCapture log("dudarodezozer.SIPManager");
    UniRef<SIPRequest> invite(new SIPRequest(manager, SIPMethodMask::INVITE,
                                             URI(("sip:peer@127.0.0.1:" + std::to_string(peer.port) + ";transport=udp").c_str(), "sip")));
    // The To field is built from the request URI and added before complete(). The four address
    // fields then fix the socket the INVITE leaves from and the peer it goes to.
    UniRef<SIPHeaderField_ToFrom> to(new SIPHeaderField_ToFrom(true, UniStr(), invite->getRequestURI()));
    invite->addField(to.get());
    ASSERT_TRUE(invite->complete());
    invite->setTransport("UDP");
    invite->localAddress = kLoopback;
    invite->localPort = config.sipPort;
    invite->remoteAddress = kLoopback;
    invite->remotePort = peer.port;
    ASSERT_GT(manager->sendRequest(invite.get()), 0);
    ASSERT_TRUE(peer.waitStarting("INVITE", 1));
    // Builds a response by copying the Via, From, To and Call-ID lines of our INVITE and adding a
    // CSeq with our number and the given method. A header found at offset at spans from at+2
    // through its own CRLF, since the length find(...) - at ends two bytes past the CRLF's start.
    auto answer = [&](const std::string& inviteText, int code, const char* method) {
        std::string r = "SIP/2.0 " + std::to_string(code) + " X\r\n";
        for (const char* h : {"Via:", "From:", "To:", "Call-ID:"}) {
            const size_t at = inviteText.find(std::string("\r\n") + h);
            r += inviteText.substr(at + 2, inviteText.find("\r\n", at + 2) - at);
        }
        r += "CSeq: " + std::to_string(invite->getCSeqNumber()) + " " + method + "\r\nContent-Length: 0\r\n\r\n";
        return r;
    };
    const std::string inviteText = peer.starting("INVITE")[0].text;
    peer.send(answer(inviteText, 180, "INVITE"), config.sipPort);
    // Only the INVITE's client transaction exists. The wait for PROCEEDING ensures the 180 has
    // been taken before cancel() is called.
    auto transactions = manager->getTransactions(SIPTransaction::ROLE_CLIENT);
    ASSERT_EQ(transactions.size(), 1u);
    ASSERT_TRUE(waitFor([&] { return transactions[0]->getState() == SIPTRANSACTION_PROCEEDING; }, 5000));
    transactions[0]->cancel();
    ASSERT_TRUE(peer.waitStarting("CANCEL", 1));
    // The 200 to CANCEL carries the INVITE's branch and CSeq number, and must be matched rather
    // than logged as unknown. The 487 that follows must then be acknowledged.
    peer.send(answer(inviteText, 200, "CANCEL"), config.sipPort);
    peer.send(answer(inviteText, 487, "INVITE"), config.sipPort);
    ASSERT_TRUE(peer.waitStarting("ACK", 1));
    EXPECT_FALSE(log.appender().contains("Cannot find transaction nor dialog"));
}

TEST_F(Reader, RoutesToTheCallAndDropsForAnIdleCall) {
    // Creates a test call, records every command id sent to its protocol, and tells the manager
    // this call owns every transaction.
    UniRef<TlcCall> live(endpoint->createCall(nullptr, true, 0, nullptr, nullptr));
    ASSERT_TRUE(live);
    Inbox<int> commands;
    static_cast<tlctest::TestCall*>(live.get())->protocolHook = [&](TlcMethodContext& c) { commands.add(c.id); };
    live->start("", "", "", "");
    manager->callForTransaction = [&] { return live; };
    // Sends our own OPTIONS to the peer, built like the INVITE above. The peer's 200 to it is what
    // gets routed.
    auto options = [&](const char* user) {
        UniRef<SIPRequest> r(new SIPRequest(
            manager, SIPMethodMask::OPTIONS,
            URI(("sip:" + std::string(user) + "@127.0.0.1:" + std::to_string(peer.port) + ";transport=udp").c_str(),
                "sip")));
        UniRef<SIPHeaderField_ToFrom> to(new SIPHeaderField_ToFrom(true, UniStr(), r->getRequestURI()));
        r->addField(to.get());
        r->complete();
        r->setTransport("UDP");
        r->localAddress = kLoopback;
        r->localPort = config.sipPort;
        r->remoteAddress = kLoopback;
        r->remotePort = peer.port;
        manager->sendRequest(r.get());
    };
    // Builds a 200 by copying the Via, From, To, Call-ID and CSeq lines of the request, each with
    // its CRLF.
    auto okTo = [&](const std::string& req) {
        std::string r = "SIP/2.0 200 OK\r\n";
        for (const char* h : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"}) {
            const size_t at = req.find(std::string("\r\n") + h);
            r += req.substr(at + 2, req.find("\r\n", at + 2) - at);
        }
        return r + "Content-Length: 0\r\n\r\n";
    };
    options("first");
    ASSERT_TRUE(peer.waitStarting("OPTIONS", 1));
    // Records the endpoint's message count before the 200, to show that the 200 skips the endpoint
    // while the call is live.
    const int postedBefore = endpoint->posted;
    peer.send(okTo(peer.starting("OPTIONS")[0].text), config.sipPort);
    // The call's transaction timers come to it too (78).
    auto messagesToCall = [&] {
        const auto all = commands.all();
        return std::count(all.begin(), all.end(), static_cast<int>(SIP_onNewSIPMessage));
    };
    // The 200 must reach the call as exactly one new-message command, while posted stays where it
    // was.
    ASSERT_TRUE(waitFor([&] { return messagesToCall() == 1; }, 5000));
    EXPECT_EQ(endpoint->posted.load(), postedBefore);

    // A call that has ended takes nothing more: the answer still completes
    // its transaction, on the endpoint's thread.
    live->drop(0);
    // Once the call is idle, the 200 to a second OPTIONS must be posted to the endpoint instead,
    // and the call's count must stay at one.
    ASSERT_TRUE(waitFor([&] { return live->getState() == TlcCall::CALLSTATE_IDLE; }, 5000));
    options("second");
    ASSERT_TRUE(peer.waitStarting("OPTIONS", 2));
    peer.send(okTo(peer.starting("OPTIONS")[1].text), config.sipPort);
    EXPECT_TRUE(waitFor([&] { return endpoint->posted.load() == postedBefore + 1; }, 5000));
    EXPECT_EQ(messagesToCall(), 1);
    // Cleared before the test returns, because the lambda holds live and the locals by reference.
    manager->callForTransaction = nullptr;
}

// A request reaches a dialog only by its Call-ID and both tags: a BYE
// with the right Call-ID and a stranger's tag gets 481.
TEST(ReaderDialogs, RequestsNeedBothTags) {
    // Uses the stock test endpoint, whose 200 to the INVITE the test waits for and then reads.
    TlcEpConfig config = loopbackConfig(freeSipPort());
    SipTestEndpoint endpoint(fastTiming());
    ASSERT_EQ(endpoint.initialize(0, config), 0);
    UdpPeer peer;
    // Builds an in-dialog request with Call-ID dlg1. The branch joins method, CSeq and both tags,
    // so each request starts a new transaction. An empty toTag leaves To without a tag.
    auto inDialog = [&](const std::string& method, int cseq, const std::string& fromTag, const std::string& toTag) {
        return method + " sip:tester@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) +
               ";branch=z9hG4bK-" + method + std::to_string(cseq) + fromTag + toTag +
               "\r\nFrom: <sip:peer@127.0.0.1>;tag=" + fromTag + "\r\nTo: <sip:tester@127.0.0.1>" +
               (toTag.empty() ? "" : ";tag=" + toTag) + "\r\nCall-ID: dlg1\r\nCSeq: " + std::to_string(cseq) +
               " " + method + "\r\nContact: <sip:peer@127.0.0.1:" + std::to_string(peer.port) +
               ">\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    };
    peer.send(inDialog("INVITE", 1, "p1", ""), config.sipPort);
    ASSERT_TRUE(peer.waitStarting("SIP/2.0 200", 1));
    const std::string ok = peer.starting("SIP/2.0 200")[0].text;
    // Our local tag runs from just after tag= in the 200's To header up to the next ; or CR.
    const size_t at = ok.find("tag=", ok.find("\r\nTo:"));
    const std::string tag = ok.substr(at + 4, ok.find_first_of(";\r", at + 4) - at - 4);
    peer.send(inDialog("ACK", 1, "p1", tag), config.sipPort);
    // A wrong To tag, then a wrong From tag: each must get 481, and the one dialog must remain.
    peer.send(inDialog("BYE", 2, "p1", "stranger"), config.sipPort);
    ASSERT_TRUE(peer.waitStarting("SIP/2.0 481", 1));
    peer.send(inDialog("BYE", 3, "stranger", tag), config.sipPort);
    ASSERT_TRUE(peer.waitStarting("SIP/2.0 481", 2));
    EXPECT_EQ(endpoint.manager()->getDialogCount(), 1);
    // Only the matching pair of tags reaches the dialog: this BYE gets 200 and the dialog count
    // falls to zero.
    peer.send(inDialog("BYE", 4, "p1", tag), config.sipPort);
    EXPECT_TRUE(peer.waitStarting("SIP/2.0 200", 2));
    EXPECT_TRUE(waitFor([&] { return endpoint.manager()->getDialogCount() == 0; }, 5000));
    endpoint.uninitialize();
}

// --- Stream connections. ---

int connectTcp(int port) {
    // Returns -1 if the connect fails. The 100 ms receive time-out keeps each recv in the polling
    // loops from blocking.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{0, 100 * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// True once the peer closed fd (EOF or reset) within ms.
bool closedByPeer(int fd, int ms) {
    // recv returns 0 at EOF. Any error other than the time-out, EAGAIN or EWOULDBLOCK, counts as a
    // reset. Data that arrives meanwhile is read and discarded.
    return waitFor(
        [&] {
            char b[4096];
            const ssize_t n = recv(fd, b, sizeof b, 0);
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        },
        ms);
}

std::string tcpOptions(int fd, const std::string& callId) {
    const std::string text = request("OPTIONS", 1, callId, "", "SIP/2.0/TCP 127.0.0.1:1;branch=z9hG4bK-" + callId);
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string got;
    // Appends data until a blank line ends the headers, which is the whole answer here because
    // bodies are empty. Whatever came within 5 s is returned, even if it is incomplete.
    waitFor(
        [&] {
            char b[4096];
            const ssize_t n = recv(fd, b, sizeof b, 0);
            if (n > 0) got.append(b, static_cast<size_t>(n));
            return got.find("\r\n\r\n") != std::string::npos;
        },
        5000);
    return got;
}

TEST(ReaderConnections, IdleSilentAndSurplusConnectionsGo) {
    SIPManager::ReaderLimits limits;
    // Idle time well above a loaded machine's scheduling delays: the held and
    // surplus steps below must act before an idle removal does.
    limits.idleConnectionMs = 1500;
    // A connection that sends nothing within 300 ms counts as silent. At most two accepted
    // connections may be held at once.
    limits.firstMessageMs = 300;
    limits.maxAccepted = 2;
    TlcEpConfig config = loopbackConfig(freeSipPort());
    ProbeEndpoint endpoint(limits);
    ASSERT_EQ(endpoint.initialize(0, config), 0);
    ProbeManager* manager = endpoint.manager();
    LogCapture log("dudarodezozer.SIPManager");

    // Talks, then falls idle: removed after the idle time.
    const int talker = connectTcp(config.sipPort);
    ASSERT_GE(talker, 0);
    // The OPTIONS marks the talker as active, so it falls under the idle time rather than the
    // first-message time.
    EXPECT_EQ(firstLine(tcpOptions(talker, "t1")), "SIP/2.0 200 OK");
    // Never says anything: removed after the first-message time.
    const int silent = connectTcp(config.sipPort);
    ASSERT_GE(silent, 0);
    EXPECT_TRUE(closedByPeer(silent, 5000));
    EXPECT_TRUE(log.appender().contains("Removing SILENT connection"));
    // The talker goes only after 1500 ms without traffic, which is logged as an INACTIVE (LRU)
    // removal.
    EXPECT_TRUE(closedByPeer(talker, 8000));
    EXPECT_TRUE(log.appender().contains("Removing INACTIVE (LRU) connection to 127.0.0.1:"));
    // Both removals must be reported through onConnectionClosed.
    EXPECT_TRUE(waitFor([&] { return manager->closed.count() >= 2; }, 5000));
    close(silent);
    close(talker);

    // In use: kept however long it is idle, until the policy applies again.
    const int held = connectTcp(config.sipPort);
    ASSERT_GE(held, 0);
    const std::string ok = tcpOptions(held, "h1");
    ASSERT_EQ(firstLine(ok), "SIP/2.0 200 OK");
    int id = -1;
    // Finds the held connection by probing ids 1 to 999 for one that exists and is not closing.
    // The earlier connections are expected to be closing or no longer found.
    for (int i = 1; i < 1000 && id < 0; ++i)
        if (UniRef<SIPRFC2616Connection> c = manager->getConnectionById(i); c && !c->isClosing()) id = i;
    ASSERT_GT(id, 0);
    manager->setLRUTimeoutPolicy(id, false);
    EXPECT_TRUE(log.appender().contains("Deactivating LRU timeout policy on connection: ID=" + std::to_string(id)));
    // With the policy off, the connection must survive 2 s, longer than the 1500 ms idle time.
    EXPECT_FALSE(closedByPeer(held, 2000));
    manager->setLRUTimeoutPolicy(id, true);
    EXPECT_TRUE(log.appender().contains("Activating LRU timeout policy on connection: ID="));
    // Turning the policy back on lets the idle removal close the connection.
    EXPECT_TRUE(closedByPeer(held, 8000));
    close(held);
    // An id with no connection only logs that the policy could not be enabled.
    manager->setLRUTimeoutPolicy(99999, true);
    EXPECT_TRUE(log.appender().contains("Could not enable LRU timeout policy on connection ID=99999"));

    // A third accepted connection pushes out the longest idle one.
    const int a = connectTcp(config.sipPort);
    tcpOptions(a, "a1");
    const int b = connectTcp(config.sipPort);
    tcpOptions(b, "b1");
    const int c = connectTcp(config.sipPort);
    EXPECT_TRUE(closedByPeer(a, 3000));
    EXPECT_EQ(firstLine(tcpOptions(c, "c1")), "SIP/2.0 200 OK");
    EXPECT_TRUE(log.appender().contains("too many accepted connections"));
    close(a);
    close(b);
    close(c);
    endpoint.uninitialize();
}

// The registrar's connection closing unregisters the local clients.
TEST(ReaderConnections, RegistrarSocketLossUnregisters) {
    TlcEpConfig config = loopbackConfig(freeSipPort());
    ProbeEndpoint endpoint;
    ASSERT_EQ(endpoint.initialize(0, config), 0);
    ProbeManager* manager = endpoint.manager();
    LogCapture log("dudarodezozer.SIPManager");
    // The client is registered first, so that losing the registrar's connection has a registration
    // to undo.
    UniRef<tlctest::TestRegClient> client(new tlctest::TestRegClient(&endpoint));
    endpoint.addRegClient(client.get());
    endpoint.handle_setRegStatus(client.get(), TlcRegClient::REGISTERED, "");

    const int fd = connectTcp(config.sipPort);
    ASSERT_GE(fd, 0);
    tcpOptions(fd, "r1");
    UniRef<SIPRFC2616Connection> connection;
    // Probes ids the same way as the held-connection search above.
    for (int i = 1; i < 1000 && !connection; ++i)
        if (auto c = manager->getConnectionById(i); c && !c->isClosing()) connection = c;
    ASSERT_TRUE(connection);
    // Marks the accepted connection as the registrar's. Closing our end must lead the manager to
    // unregister the client and clear its registrar socket.
    manager->setRegistrarSocket(connection->getSocket());
    close(fd);
    EXPECT_TRUE(waitFor([&] { return client->getStatus() == TlcRegClient::UNREGISTERED; }, 5000));
    EXPECT_TRUE(log.appender().contains("closed, setting endpoint to UNREGISTERED."));
    EXPECT_EQ(manager->getRegistrarSocket(), nullptr);
    endpoint.removeRegClient(client.get());
    endpoint.uninitialize();
}

// --- sipp as the client, over UDP and TCP. ---

TEST(ReaderSipp, OptionsUnknownMethodsKeepAlivesAndScanners) {
    if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
    TlcEpConfig config = loopbackConfig(freeSipPort());
    ProbeEndpoint endpoint;
    ASSERT_EQ(endpoint.initialize(0, config), 0);
    tls_test::TempDir dir;
    // sipp sends one request of the scenario per call.
    const auto request = sippRequest;
    // The scanner's OPTIONS goes unanswered: the next answer sipp sees is
    // the one to CSeq 4, which it checks.
    const std::string xml = std::string(R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="reader">)") + request("OPTIONS", 1, "") + R"(
  <recv response="200" timeout="5000"/>)" + request("FOO", 2, "") + R"(
  <recv response="501" timeout="5000"/>)" + request("OPTIONS", 3, "      User-Agent: friendly-scanner\n") +
                            request("OPTIONS", 4, "") + R"(
  <recv response="200" timeout="5000">
    <action>
      <ereg regexp="CSeq: 4 OPTIONS" search_in="msg" check_it="true" assign_to="cseq"/>
    </action>
  </recv>
  <Reference variables="cseq"/>
</scenario>
)";
    const std::string file = dir.file("reader.xml");
    tls_test::writeFile(file, xml);
    // u1 runs sipp over UDP and t1 over TCP, each from a fresh local port. Exit code 0 means every
    // expected answer came and the CSeq 4 check matched.
    for (const char* transport : {"u1", "t1"}) {
        int exitCode = -1;
        std::vector<std::string> args{"timeout", "60", "sipp", "-sf", file, "127.0.0.1:" + std::to_string(config.sipPort),
                                      "-t", transport, "-i", "127.0.0.1", "-p", std::to_string(freeSipPort()),
                                      "-m", "1", "-nostdin", "-timeout", "30s", "-timeout_error", "-trace_err",
                                      "-error_file", dir.file("errors.log")};
        // The error file is appended so that a failing run shows sipp's own trace.
        const std::string out = tls_test::runCommand(args, &exitCode) + tls_test::readFile(dir.file("errors.log"));
        EXPECT_EQ(exitCode, 0) << transport << "\n" << out;
    }
    endpoint.uninitialize();
}

}  // namespace
