// The transaction layer on real loopback UDP and TCP sockets, with the
// RFC 3261 timers scaled down (T1 = 30 ms): the shape of every schedule of
// the RFC's timer table, the ACK rules, CANCEL and the server handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "base/threads/UniTimer.h"
#include "base/threads/UniTimerManager.h"
#include "sdp/SDPDescSession.h"
#include "sip/tests/support/SipStack.h"
#include "sip/tests/support/SipText.h"

using namespace sip_test;

namespace {

// The expectations imply T2 = 8 x T1 (gaps cap at 240 ms) and T4 = 10 x T1 (300 ms).
constexpr int kT1 = 30;

// Offsets (ms from the first copy) of every copy after the first, checked
// against the expected ones with room for a loaded machine.
void expectSchedule(const std::vector<UdpPeer::Datagram>& copies, const std::vector<int>& expected) {
    // One more copy than offsets is needed, since every offset is measured from the first copy.
    ASSERT_GE(copies.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) {
        const long at = std::chrono::duration_cast<std::chrono::milliseconds>(copies[i + 1].at - copies[0].at).count();
        // The first copy may leave late on a loaded machine: the timer runs
        // from the state change, not from the first send.
        EXPECT_GE(at, expected[i] * 4 / 5 - 40) << "copy " << i + 1;
        // For an expected 90 ms the accepted range is 32 to 195 ms.
        EXPECT_LE(at, expected[i] * 3 / 2 + 60) << "copy " << i + 1;
    }
}

class Transactions : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override { manager->stopSignaling(); }
    // The establishment timeout is 0 unless a caller passes one.
    void start(int callEstablishmentTimeout = 0) {
        // A fresh free port for each start keeps managers from sharing a socket.
        config = loopbackConfig(freeSipPort());
        config.callEstablishmentTimeout = callEstablishmentTimeout;
        manager = std::make_unique<TestSIPManager>(nullptr, config);
        // Timing is set before the sockets open.
        manager->setTiming(fastTiming(kT1));
        // A fatal failure here ends start; raised from SetUp, it also makes the test body be
        // skipped.
        ASSERT_EQ(manager->openSignalingSockets(), 0);
    }
    UniRef<SIPTransaction> only(int role) {
        auto all = manager->getTransactions(role);
        // The first transaction of the role, or null; used where one transaction is expected.
        return all.empty() ? nullptr : all.front();
    }
    UniRef<SIPTransaction> sendClient(int method) {
        UniRef<SIPRequest> r = manager->newRequest(method, peer.port, "UDP");
        // A positive count means the request went out.
        EXPECT_GT(manager->sendRequest(r.get()), 0);
        return only(SIPTransaction::ROLE_CLIENT);
    }
    RequestSpec spec(const std::string& method) {
        RequestSpec s;
        s.method = method;
        s.toPort = config.sipPort;
        // A request from the peer to the manager's port.
        s.fromPort = peer.port;
        return s;
    }
    // The datagrams the peer got that start with prefix, waiting for n.
    std::vector<UdpPeer::Datagram> await(const std::string& prefix, size_t n, int ms = 10000) {
        // A timeout fails the test, but what did arrive is still returned.
        EXPECT_TRUE(peer.waitStarting(prefix, n, ms)) << prefix << " x" << n;
        return peer.starting(prefix);
    }

    TlcEpConfig config;
    std::unique_ptr<TestSIPManager> manager;
    UdpPeer peer;
};

TEST_F(Transactions, UnansweredInviteOverUdpFollowsTimersAAndB) {
    // Taken before the INVITE is sent, so the elapsed time covers all of Timer B.
    const auto start = std::chrono::steady_clock::now();
    UniRef<SIPTransaction> t = sendClient(SIPMethodMask::INVITE);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->getState(), SIPTRANSACTION_CALLING);
    EXPECT_TRUE(t->isTimerRunning(SIPTransaction::TIMER_A));
    // RFC 3261: A doubles without a cap (0.5, 1.5, 3.5, 7.5, 15.5 s ...).
    expectSchedule(await("INVITE ", 6), {kT1, 3 * kT1, 7 * kT1, 15 * kT1, 31 * kT1});
    ASSERT_TRUE(waitFor([&] { return t->getState() == SIPTRANSACTION_TERMINATED; }));
    // 5 ms of slack under 64 x T1 = 1920 ms.
    EXPECT_GE(msSince(start), 64 * kT1 - 5);  // Timer B = 64 x T1
    const size_t copies = peer.starting("INVITE ").size();
    // Six copies by 31 x T1; a seventh at 63 x T1 may still leave before B at 64 x T1.
    EXPECT_GE(copies, 6u);
    EXPECT_LE(copies, 7u);
    EXPECT_FALSE(t->isTimerRunning(SIPTransaction::TIMER_A));
    // The clean-up job takes it out of the list.
    EXPECT_TRUE(waitFor([&] { return manager->getTransactionCount() == 0; }));
    // The retransmissions are copies of one request.
    const auto all = peer.starting("INVITE ");
    // Same Via, so the same branch: copies of one request, not new ones.
    EXPECT_EQ(headerOf(all.front().text, "Via"), headerOf(all.back().text, "Via"));
}

TEST_F(Transactions, InviteOverTcpIsSentOnce) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    // Reads back the port chosen by binding to port 0.
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    UniRef<SIPRequest> r = manager->newRequest(SIPMethodMask::INVITE, ntohs(a.sin_port), "TCP");
    ASSERT_GT(manager->sendRequest(r.get()), 0);
    UniRef<SIPTransaction> t = only(SIPTransaction::ROLE_CLIENT);
    // Over TCP no retransmission timer runs; only Timer B does.
    EXPECT_FALSE(t->isTimerRunning(SIPTransaction::TIMER_A));
    EXPECT_TRUE(t->isTimerRunning(SIPTransaction::TIMER_B));
    const int fd = accept(listener, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    std::string got;
    const auto start = std::chrono::steady_clock::now();
    char buffer[8192];
    // Reads for 20 x T1, long enough for several Timer A copies had there been any.
    while (msSince(start) < 20 * kT1) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) == 1) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
    }
    size_t count = 0;
    // Counts every request line in the byte stream, which may arrive in pieces.
    for (size_t at = got.find("INVITE sip:"); at != std::string::npos; at = got.find("INVITE sip:", at + 1)) ++count;
    EXPECT_EQ(count, 1u);
    close(fd);
    close(listener);
}

TEST_F(Transactions, TimerBAfterA1xxSendsCancelAndEndsWithinT4) {
    UniRef<SIPTransaction> t = sendClient(SIPMethodMask::INVITE);
    const auto invite = await("INVITE ", 1);
    // Measured from the INVITE's arrival, just before the 180.
    const auto start = std::chrono::steady_clock::now();
    peer.send(answerText(invite[0].text, 180), config.sipPort);
    ASSERT_TRUE(waitFor([&] { return t->getState() == SIPTRANSACTION_PROCEEDING; }));
    // Timer B: CANCEL instead of the end, and the end one T4 later.
    const auto cancel = await("CANCEL ", 1);
    // The CANCEL has the INVITE's Via, branch included, and its CSeq names CANCEL.
    EXPECT_EQ(headerOf(cancel[0].text, "Via"), headerOf(invite[0].text, "Via"));
    EXPECT_NE(headerOf(cancel[0].text, "CSeq").find(" CANCEL"), std::string::npos);
    EXPECT_TRUE(t->isCancelSent());
    ASSERT_TRUE(waitFor([&] { return t->getState() == SIPTRANSACTION_TERMINATED; }));
    const long cancelAt = std::chrono::duration_cast<std::chrono::milliseconds>(cancel[0].at - start).count();
    // At least 60 x T1 rather than 64, since start is taken after the INVITE left.
    EXPECT_GE(cancelAt, 60 * kT1);
    // The end follows the CANCEL within T4 (10 x T1) plus 300 ms of load slack.
    EXPECT_LE(msSince(start) - cancelAt, 10 * kT1 + 300);
    EXPECT_EQ(peer.starting("CANCEL ").size(), 1u);
}

TEST_F(Transactions, CancelRules) {
    LogCapture log("dudarodezozer.SIPTransaction");
    // Before any response: scheduled, and sent on the first 1xx.
    UniRef<SIPTransaction> invite = sendClient(SIPMethodMask::INVITE);
    // Before any response cancel returns 1 and only schedules the CANCEL.
    EXPECT_EQ(invite->cancel(), 1);
    EXPECT_TRUE(invite->isCancelScheduled());
    EXPECT_TRUE(log.appender().contains("must wait for a provisional response; scheduling cancel when it is received."));
    const auto sent = await("INVITE ", 1);
    EXPECT_TRUE(peer.starting("CANCEL ").empty());
    // The first provisional response releases the scheduled CANCEL.
    peer.send(answerText(sent[0].text, 100), config.sipPort);
    await("CANCEL ", 1);
    EXPECT_TRUE(invite->isCancelSent());
    // Once a final response has come, cancel refuses.
    peer.send(answerText(sent[0].text, 487), config.sipPort);
    ASSERT_TRUE(waitFor([&] { return invite->getState() == SIPTRANSACTION_COMPLETED; }));
    // After a final response cancel returns 0.
    EXPECT_EQ(invite->cancel(), 0);
    // A NICT cannot be cancelled; a terminated transaction refuses quietly.
    UniRef<SIPRequest> options = manager->newRequest(SIPMethodMask::OPTIONS, peer.port, "UDP");
    manager->sendRequest(options.get());
    UniRef<SIPTransaction> nict = manager->findTransaction(options.get(), false, SIPTransaction::ROLE_CLIENT);
    ASSERT_TRUE(nict);
    // A non-INVITE client transaction cannot be cancelled; the refusal is logged as an error.
    EXPECT_EQ(nict->cancel(), 0);
    EXPECT_TRUE(log.appender().contains("ERROR|" + std::string(nict->getName().view()) + ": Cannot cancel a NICT."));
    nict->changeState(SIPTRANSACTION_TERMINATED);
    // A terminated transaction also refuses, and no second CANCEL goes out.
    EXPECT_EQ(nict->cancel(), 0);
    EXPECT_EQ(peer.starting("CANCEL ").size(), 1u);
}

TEST_F(Transactions, EachNon2xxFinalGetsOneAck) {
    UniRef<SIPTransaction> t = sendClient(SIPMethodMask::INVITE);
    const auto invite = await("INVITE ", 1);
    // The response carries a To tag, which the ACK must copy.
    const std::string busy = answerText(invite[0].text, 486, "busy-tag");
    peer.send(busy, config.sipPort);
    // The transaction sends the ACK itself.
    const auto first = await("ACK ", 1);
    EXPECT_TRUE(waitFor([&] { return t->getState() == SIPTRANSACTION_COMPLETED; }));
    // Same branch as the INVITE, To from the response.
    EXPECT_EQ(headerOf(first[0].text, "Via"), headerOf(invite[0].text, "Via"));
    EXPECT_NE(headerOf(first[0].text, "To").find("tag=busy-tag"), std::string::npos);
    // Each copy of the 486 gets its own ACK: three in all.
    peer.send(busy, config.sipPort);
    peer.send(busy, config.sipPort);
    await("ACK ", 3);
    // 5 x T1 of quiet to show no further ACK follows.
    UniThread::sleepMillis(5 * kT1);
    EXPECT_EQ(peer.starting("ACK ").size(), 3u);
    // Only the first response is passed up; copies are absorbed by the transaction.
    EXPECT_EQ(manager->responses.count(), 1u);  // copies are not processed again
    // Timer D keeps it in COMPLETED for the 32 s wait (scaled).
    EXPECT_EQ(t->getState(), SIPTRANSACTION_COMPLETED);
    ASSERT_TRUE(waitFor([&] { return t->getState() == SIPTRANSACTION_TERMINATED; }));
}

TEST_F(Transactions, NonInviteRetransmissionsCapAtT2) {
    UniRef<SIPTransaction> t = sendClient(SIPMethodMask::OPTIONS);
    // 0.5, 1.5, 3.5, 7.5 s, then every 4 s.
    expectSchedule(await("OPTIONS ", 7), {kT1, 3 * kT1, 7 * kT1, 15 * kT1, 23 * kT1, 31 * kT1});
    ASSERT_TRUE(waitFor([&] { return t->getState() == SIPTRANSACTION_TERMINATED; }));
}

TEST_F(Transactions, NonInviteAfterA1xxRetransmitsEveryT2) {
    UniRef<SIPTransaction> t = sendClient(SIPMethodMask::OPTIONS);
    const auto first = await("OPTIONS ", 1);
    peer.send(answerText(first[0].text, 100), config.sipPort);
    ASSERT_TRUE(waitFor([&] { return t->getState() == SIPTRANSACTION_PROCEEDING; }));
    // Copies counted from the state change on.
    const size_t before = peer.starting("OPTIONS ").size();
    const auto copies = await("OPTIONS ", before + 3);
    // T2 apart (a late firing may shorten the next gap: take the mean).
    const long span = std::chrono::duration_cast<std::chrono::milliseconds>(copies[before + 2].at -
                                                                            copies[before].at).count();
    // The mean must lie between 7 and 12 x T1 (+80 ms), around T2 = 8 x T1.
    EXPECT_GE(span / 2, 7 * kT1);
    EXPECT_LE(span / 2, 12 * kT1 + 80);
    // The 200 ends the retransmissions.
    peer.send(answerText(first[0].text, 200), config.sipPort);
    ASSERT_TRUE(waitFor([&] { return t->getState() >= SIPTRANSACTION_COMPLETED; }));
}

TEST_F(Transactions, ServerInviteRetransmitsItsFinalResponseUntilTheAck) {
    // The manager answers every INVITE 486 at once, without ringing.
    manager->ring = false;
    manager->inviteAnswer = 486;
    RequestSpec s = spec("INVITE");
    peer.send(requestText(s), config.sipPort);
    // G doubles up to T2: 0.5, 1.5, 3.5, 7.5, 11.5 s.
    const auto copies = await("SIP/2.0 486", 6);
    expectSchedule(copies, {kT1, 3 * kT1, 7 * kT1, 15 * kT1, 23 * kT1});
    UniRef<SIPTransaction> t = only(SIPTransaction::ROLE_SERVER);
    EXPECT_EQ(t->getState(), SIPTRANSACTION_COMPLETED);
    // The ACK (same branch, To from the 486).
    RequestSpec ack = spec("ACK");
    // The tag is everything after tag= in the 486's To.
    ack.toTag = headerOf(copies[0].text, "To").substr(headerOf(copies[0].text, "To").find("tag=") + 4);
    // Timer I starts when the ACK arrives: measured from before it is sent,
    // since this thread may see the new state late under load.
    const auto confirmed = std::chrono::steady_clock::now();
    peer.send(requestText(ack), config.sipPort);
    ASSERT_TRUE(waitFor([&] { return t->getState() == SIPTRANSACTION_CONFIRMED; }));
    const size_t sent = peer.starting("SIP/2.0 486").size();
    ASSERT_TRUE(waitFor([&] { return t->getState() == SIPTRANSACTION_TERMINATED; }));
    EXPECT_GE(msSince(confirmed), 10 * kT1 - 20);  // Timer I = T4
    // At most one 486 may still cross the ACK.
    EXPECT_LE(peer.starting("SIP/2.0 486").size(), sent + 1);
}

TEST_F(Transactions, ServerInviteWithoutAckEndsOnTimerH) {
    manager->ring = false;
    manager->inviteAnswer = 603;
    const auto start = std::chrono::steady_clock::now();
    peer.send(requestText(spec("INVITE")), config.sipPort);
    await("SIP/2.0 603", 1);
    UniRef<SIPTransaction> t = only(SIPTransaction::ROLE_SERVER);
    ASSERT_TRUE(waitFor([&] { return t->getState() == SIPTRANSACTION_TERMINATED; }));
    // A 603 never ACKed ends on Timer H, 64 x T1.
    EXPECT_GE(msSince(start), 64 * kT1 - 10);
}

// A flood of INVITEs, each refused and never acknowledged (the flood's
// ACKs, if any, carry branches of their own), leaves a server transaction
// per INVITE with Timers G and H until Timer H. With every ordinary timer of
// the process taken, their timers still start, and every one ends.
TEST_F(Transactions, RefusedInviteFloodEndsOnTimerHWithTheTimerQueueFull) {
    manager->ring = false;
    manager->inviteAnswer = 486;
    std::vector<std::unique_ptr<UniTimer>> fillers;
    // Up to kMaxTimers + 1 attempts; the loop stops at the first refused start, so the queue ends
    // up full.
    for (int i = 0; i <= UniTimerManager::kMaxTimers; ++i) {
        // Hour-long timers, so none fires during the test.
        auto filler = std::make_unique<UniTimer>("filler", 3600000, 0);
        if (!filler->start()) break;
        fillers.push_back(std::move(filler));
    }
    ASSERT_FALSE(fillers.empty());
    constexpr int kInvites = 50;
    for (int i = 0; i < kInvites; ++i) {
        RequestSpec s = spec("INVITE");
        // A branch and Call-ID of its own, so each INVITE makes its own server transaction.
        s.branch = "z9hG4bK-flood-" + std::to_string(i);
        s.callId = "flood-" + std::to_string(i) + "@127.0.0.1";
        peer.send(requestText(s), config.sipPort);
    }
    ASSERT_TRUE(waitFor([&] {
        auto all = manager->getTransactions(SIPTransaction::ROLE_SERVER);
        return all.size() == static_cast<size_t>(kInvites) &&
               std::all_of(all.begin(), all.end(), [](auto& t) { return t->getState() == SIPTRANSACTION_COMPLETED; });
    }));
    for (const UniRef<SIPTransaction>& t : manager->getTransactions(SIPTransaction::ROLE_SERVER)) {
        EXPECT_TRUE(t->isTimerRunning(SIPTransaction::TIMER_G));
        EXPECT_TRUE(t->isTimerRunning(SIPTransaction::TIMER_H));
    }
    // The fillers are freed before the final wait.
    fillers.clear();
    // Allows Timer H plus 10 s.
    EXPECT_TRUE(waitFor([&] { return manager->getTransactionCount() == 0; }, 64 * kT1 + 10000))
        << manager->getTransactionCount() << " transactions left";
}

// A 2xx leaves the INVITE server transaction ACCEPTED for Timer L: copies
// of the INVITE (crossing the 2xx, after the ACK, after the BYE) are
// absorbed (the dialog alone repeats the 2xx, until the ACK) and make no
// new call.
TEST_F(Transactions, AcceptedServerInviteAbsorbsCopiesUntilTimerL) {
    manager->ring = false;
    // The same text is reused, so every copy has the INVITE's branch.
    const std::string invite = requestText(spec("INVITE"));
    // Timer L starts with the 2xx, after the INVITE went out.
    const auto accepted = std::chrono::steady_clock::now();
    peer.send(invite, config.sipPort);
    const auto ok = await("SIP/2.0 200", 1);
    UniRef<SIPTransaction> t = only(SIPTransaction::ROLE_SERVER);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->getState(), SIPTRANSACTION_ACCEPTED);
    EXPECT_NE(std::string(t->getName().view()).find("_INVITE_ACCEPTED]"), std::string::npos);
    EXPECT_TRUE(t->isTimerRunning(SIPTransaction::TIMER_L));
    // A copy crossing the 2xx.
    peer.send(invite, config.sipPort);
    const std::string toTag = headerOf(ok[0].text, "To").substr(headerOf(ok[0].text, "To").find("tag=") + 4);
    RequestSpec ack = spec("ACK");
    // The ACK for a 2xx has its own branch and is matched by the dialog, not the INVITE
    // transaction.
    ack.branch = "z9hG4bK-peer-ack";
    ack.toTag = toTag;
    peer.send(requestText(ack), config.sipPort);
    ASSERT_TRUE(manager->lastDialog.waitFor(1));
    UniRef<SIPDialog> dialog = manager->lastDialog.all()[0];
    ASSERT_TRUE(waitFor([&] { return dialog->isAckDone(); }));
    // Waits so that any repeat of the 2xx has had time to arrive before counting.
    UniThread::sleepMillis(4 * kT1);
    const size_t answers = peer.starting("SIP/2.0 200").size();
    // A copy after the ACK draws no new 200.
    peer.send(invite, config.sipPort);
    UniThread::sleepMillis(4 * kT1);
    EXPECT_EQ(peer.starting("SIP/2.0 200").size(), answers);
    RequestSpec bye = spec("BYE");
    bye.branch = "z9hG4bK-peer-bye";
    bye.toTag = toTag;
    // CSeq 2, after the INVITE's 1.
    bye.cseq = 2;
    peer.send(requestText(bye), config.sipPort);
    // The BYE gets exactly one 200.
    await("SIP/2.0 200", answers + 1);
    ASSERT_TRUE(waitFor([&] { return dialog->isTerminated(); }));
    // A copy after the BYE gets no answer at all: the peer's total is answers + 1.
    peer.send(invite, config.sipPort);
    UniThread::sleepMillis(4 * kT1);
    EXPECT_EQ(peer.starting("SIP/2.0").size(), answers + 1);
    // Only one INVITE ever reached the manager, and only one dialog was made.
    EXPECT_EQ(manager->invites.load(), 1);
    EXPECT_EQ(manager->lastDialog.count(), 1u);
    // The transaction stays ACCEPTED until Timer L ends it.
    EXPECT_EQ(t->getState(), SIPTRANSACTION_ACCEPTED);
    ASSERT_TRUE(waitFor([&] { return t->getState() == SIPTRANSACTION_TERMINATED; }));
    EXPECT_GE(msSince(accepted), 64 * kT1 - 10);  // Timer L = 64 x T1
}

// A 2xx leaves the INVITE client transaction ACCEPTED for Timer M: every
// copy of the 2xx reaches the dialog, which ACKs it again, and is not
// processed as a new answer; what else follows changes nothing.
TEST_F(Transactions, AcceptedClientInviteAcksEach2xxCopyUntilTimerM) {
    // The manager sends no ACK or BYE of its own here; client dialogs are made instead.
    manager->ackAndBye = false;
    manager->uacDialogs = true;
    // With an offer: the dialog ACKs at once.
    UniRef<SIPRequest> r = manager->newRequest(SIPMethodMask::INVITE, peer.port, "UDP");
    UniRef<SDPDescSession> offer(new SDPDescSession(
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n"));
    r->setSDP(offer.get());
    ASSERT_GT(manager->sendRequest(r.get()), 0);
    UniRef<SIPTransaction> t = only(SIPTransaction::ROLE_CLIENT);
    const auto invite = await("INVITE ", 1);
    const std::string ok = answerText(invite[0].text, 200, "uas-tag");
    // Timer M starts when the 2xx arrives, after it went out.
    const auto accepted = std::chrono::steady_clock::now();
    peer.send(ok, config.sipPort);
    await("ACK ", 1);
    ASSERT_TRUE(waitFor([&] { return t->getState() == SIPTRANSACTION_ACCEPTED; }));
    EXPECT_TRUE(t->isTimerRunning(SIPTransaction::TIMER_M));
    EXPECT_FALSE(t->isTimerRunning(SIPTransaction::TIMER_A));
    EXPECT_FALSE(t->isTimerRunning(SIPTransaction::TIMER_B));
    peer.send(ok, config.sipPort);
    peer.send(ok, config.sipPort);
    // Each copy is ACKed again, with the same To as the first ACK.
    const auto acks = await("ACK ", 3);
    EXPECT_EQ(headerOf(acks[2].text, "To"), headerOf(acks[0].text, "To"));
    // A later 486 with the same tag draws no ACK and does not replace the 200 as the last
    // response.
    peer.send(answerText(invite[0].text, 486, "uas-tag"), config.sipPort);
    UniThread::sleepMillis(4 * kT1);
    EXPECT_EQ(peer.starting("ACK ").size(), 3u);
    EXPECT_EQ(manager->responses.count(), 1u);
    EXPECT_EQ(t->getLastResponseCode(), 200);
    ASSERT_TRUE(waitFor([&] { return t->getState() == SIPTRANSACTION_TERMINATED; }));
    EXPECT_GE(msSince(accepted), 64 * kT1 - 10);  // Timer M = 64 x T1
    // The peer ends the call.
    const std::string from = headerOf(invite[0].text, "From");
    // The peer's BYE swaps the tags: the From tag is the peer's, the To tag is the INVITE's From
    // tag.
    RequestSpec bye = spec("BYE");
    bye.fromTag = "uas-tag";
    bye.toTag = from.substr(from.find("tag=") + 4);
    bye.callId = headerOf(invite[0].text, "Call-ID");
    peer.send(requestText(bye), config.sipPort);
    EXPECT_TRUE(waitFor([&] { return manager->lastDialog.all()[0]->isTerminated(); }));
}

TEST_F(Transactions, NonInviteServerCopies) {
    LogCapture log("dudarodezozer.SIPTransaction");
    RequestSpec s = spec("INFO");
    const std::string info = requestText(s);
    peer.send(info, config.sipPort);
    await("SIP/2.0 200", 1);
    UniRef<SIPTransaction> t = only(SIPTransaction::ROLE_SERVER);
    EXPECT_EQ(t->getState(), SIPTRANSACTION_COMPLETED);
    // A copy of the INFO gets the same final response and makes no second transaction.
    peer.send(info, config.sipPort);
    const auto answers = await("SIP/2.0 200", 2);
    EXPECT_EQ(answers[0].text, answers[1].text);  // the same final response
    EXPECT_EQ(manager->getTransactionCount(), 1);
    // Timer J ends the transaction.
    ASSERT_TRUE(waitFor([&] { return t->getState() == SIPTRANSACTION_TERMINATED; }));  // Timer J
}

// A manager whose registrar never answers: the NIST stays in TRYING.
class SilentRegistrar : public TestSIPManager {
public:
    using TestSIPManager::TestSIPManager;
    // Counts each REGISTER it is given and never answers, so the transaction stays in TRYING.
    void onRegisterRequest(SIPTransaction*, SIPRequest*) override { ++registers; }
    std::atomic<int> registers{0};
};

TEST_F(Transactions, NonInviteServerInTryingDiscardsCopies) {
    // The default manager stops first, so the new one can open the same port from config.
    manager->stopSignaling();
    auto silent = std::make_unique<SilentRegistrar>(nullptr, config);
    silent->setTiming(fastTiming(kT1));
    ASSERT_EQ(silent->openSignalingSockets(), 0);
    LogCapture log("dudarodezozer.SIPTransaction");
    const std::string reg = requestText(spec("REGISTER"));
    peer.send(reg, config.sipPort);
    ASSERT_TRUE(waitFor([&] { return silent->registers == 1; }));
    // A copy while in TRYING is discarded and not passed up again.
    peer.send(reg, config.sipPort);
    ASSERT_TRUE(waitFor([&] { return log.appender().contains("NIST in TRYING state. Discarding request."); }));
    EXPECT_EQ(silent->registers.load(), 1);
    // Nothing at all went back to the peer.
    EXPECT_TRUE(peer.got.all().empty());
    silent->stopSignaling();
    // Moved into manager so that TearDown stops it.
    manager = std::move(silent);
}

TEST_F(Transactions, StatesOnlyMoveForward) {
    LogCapture log("dudarodezozer.SIPTransaction");
    UniRef<SIPTransaction> t = sendClient(SIPMethodMask::OPTIONS);
    const auto first = await("OPTIONS ", 1);
    peer.send(answerText(first[0].text, 200), config.sipPort);
    ASSERT_TRUE(waitFor([&] { return t->getState() == SIPTRANSACTION_COMPLETED; }));
    // Going back to PROCEEDING is refused, logged, and leaves the state as it was.
    t->changeState(SIPTRANSACTION_PROCEEDING);
    EXPECT_EQ(t->getState(), SIPTRANSACTION_COMPLETED);
    EXPECT_TRUE(log.appender().contains("ERROR|" + std::string(t->getName().view()) +
                                        ": Tried to change the transaction state to a prior state (PROCEEDING)."));
    // The same state again is accepted without change.
    t->changeState(SIPTRANSACTION_COMPLETED);
    EXPECT_EQ(t->getState(), SIPTRANSACTION_COMPLETED);
    const std::string name(t->getName().view());
    // The name starts with SIPTransaction@ and includes the kind, the method and the state.
    EXPECT_EQ(name.rfind("SIPTransaction@", 0), 0u);
    EXPECT_NE(name.find("[NICT_"), std::string::npos);
    EXPECT_NE(name.find("_OPTIONS_COMPLETED]"), std::string::npos);
}

TEST_F(Transactions, ResponseWithTwoViasChangesNothing) {
    UniRef<SIPTransaction> t = sendClient(SIPMethodMask::INVITE);
    const auto invite = await("INVITE ", 1);
    // The 486 is built with the extra argument 1, the case the test name calls two Vias.
    UniRef<SIPMessage> twoVias(SIPMessage::createFromText(manager.get(), answerText(invite[0].text, 486, "x", 1)));
    // onResponse returns 0 and the transaction keeps its state and last response code.
    EXPECT_EQ(t->onResponse(static_cast<SIPResponse*>(twoVias.get())), 0);
    EXPECT_EQ(t->getState(), SIPTRANSACTION_CALLING);
    EXPECT_EQ(t->getLastResponseCode(), 0);
    // 3 x T1 of quiet shows no ACK was sent for it.
    UniThread::sleepMillis(3 * kT1);
    EXPECT_TRUE(peer.starting("ACK ").empty());
}

// What the server handlers answer, request by request.
TEST_F(Transactions, ServerHandlers) {
    struct Case {
        const char* method;
        std::string toTag, body, contentType;
        int status;
        // allow says whether the answer must carry SIPManager::kAllow in Allow.
        bool allow;
    } cases[] = {
        {"OPTIONS", "", "", "", 200, true},
        {"SUBSCRIBE", "", "", "", 501, true},
        {"REFER", "", "", "", 501, true},
        {"NOTIFY", "", "", "", 501, true},
        {"NOTIFY", "gone", "", "", 501, true},
        {"SERVICE", "", "", "", 501, false},
        {"FOO", "", "", "", 501, true},
        {"BYE", "no-dialog", "", "", 481, false},
        {"INFO", "no-dialog", "", "", 481, false},
        {"INFO", "", "", "", 200, false},
        {"UPDATE", "", "", "", 200, false},
        {"MESSAGE", "", "hello", "text/plain", 200, false},
        {"PUBLISH", "", "", "", 200, false},
        {"PRACK", "", "", "", 200, false},
        {"REGISTER", "", "", "", 501, false},
        {"INVITE", "", "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n",
         "application/sdp", 603, false},
        {"INVITE", "",
         "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=x-ms-message 5060 sip null\r\n",
         "application/sdp", 603, false},
    };
    manager->ring = false;
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        RequestSpec s = spec(c.method);
        // A unique branch and Call-ID per row, so every request makes its own transaction.
        s.branch = "z9hG4bK-handler-" + std::to_string(n);
        s.callId = "handler-" + std::to_string(n);
        s.toTag = c.toTag;
        s.body = c.body;
        s.contentType = c.contentType;
        const size_t before = peer.got.count();
        peer.send(requestText(s), config.sipPort);
        ASSERT_TRUE(peer.got.waitFor(before + 1)) << c.method;
        const std::string answer = peer.got.all()[before].text;
        // Characters 8 to 10 of the status line are the code, after SIP/2.0 and a space.
        EXPECT_EQ(answer.substr(8, 3), std::to_string(c.status)) << c.method << " " << answer;
        EXPECT_NE(headerOf(answer, "CSeq").find(c.method), std::string::npos) << answer;
        EXPECT_EQ(headerOf(answer, "Allow"), c.allow ? SIPManager::kAllow : "") << c.method;
        EXPECT_EQ(answer.find("Supported:"), std::string::npos);
        // Every answer carries a To tag.
        EXPECT_NE(headerOf(answer, "To").find("tag="), std::string::npos);
        // For INVITE, Timer G repeats the final response, so the one-answer check is skipped.
        if (std::string(c.method) == "INVITE") continue;  // Timer G repeats the final response
        UniThread::sleepMillis(2 * kT1);
        // After 2 x T1, still a single answer for this request.
        EXPECT_EQ(peer.got.count(), before + 1) << c.method << ": one answer only";
    }
}

TEST_F(Transactions, LoopedRequestGets482) {
    LogCapture log("dudarodezozer.SIPTransaction");
    UniRef<SIPTransaction> t = sendClient(SIPMethodMask::OPTIONS);
    const auto ours = await("OPTIONS ", 1);
    // Our own request comes back through another branch.
    std::string looped = ours[0].text;
    // Our own request comes back with only its branch changed: same From tag, Call-ID and CSeq.
    const std::string branch = t->getBranch().c_str();
    looped.replace(looped.find(branch), branch.size(), "z9hG4bK-elsewhere");
    peer.send(looped, config.sipPort);
    // The manager answers 482 and logs the loop.
    const auto answer = await("SIP/2.0 482", 1);
    EXPECT_TRUE(log.appender().contains(": Loop detected."));
}

class InternalError : public SIPDialog {
public:
    using SIPDialog::SIPDialog;
    // Returns -3 for every request; the server answers 500 with the reason shown below.
    int processRequest(SIPTransaction*, SIPRequest*) override { return -3; }
};

TEST_F(Transactions, DialogInternalErrorAnswers500) {
    RequestSpec s = spec("INFO");
    s.callId = "broken-dialog";
    s.toTag = "known";
    const std::string text = requestText(s);
    UniRef<SIPRequest> request(static_cast<SIPRequest*>(SIPMessage::createFromText(manager.get(), text)));
    UniRef<SIPDialog> broken(new InternalError(manager.get(), request.get(), nullptr));
    // Requests find their dialog by both tags.
    broken->setLocalTag(request->getToTag());
    broken->setRemoteTag(request->getFromTag());
    peer.send(requestText(s), config.sipPort);
    const auto answer = await("SIP/2.0 500", 1);
    EXPECT_EQ(answer[0].text.substr(0, answer[0].text.find("\r\n")), "SIP/2.0 500 SIPDialog internal error");
    // Released so the dialog does not outlive the test.
    manager->releaseDialog(broken.get());
}

TEST(PresenceStatus, Extraction) {
    struct Case {
        const char* body;
        const char* status;
        const char* substatus;
    } cases[] = {
        {"<availability aggregate=\"300\"/>", "open", "keep"},
        {"<availability aggregate=\"999\"/>", "open", "keep"},
        {"<availability aggregate=\"150\"/>", "inactive", "keep"},
        {"<availability aggregate=\"1000\"/>", "", "keep"},
        {"<availability aggregate=\"50\"/>", "closed", "keep"},
        {"<nothing/>", "closed", "keep"},
        {"<presence><status status=\"busy\"/><msnsubstatus substatus=\"away\"/></presence>", "busy", "away"},
        {"<presence><tuple><status><basic>open</basic></status></tuple></presence>", "open", "keep"},
        {"<presence></presence>", "keep", "keep"},
    };
    for (const Case& c : cases) {
        // keep marks the outputs the parser did not write.
        UniStr status("keep"), substatus("keep");
        SIPTransaction::parsePresenceStatus(UniStr(c.body), status, substatus);
        EXPECT_EQ(std::string(status.view()), c.status) << c.body;
        EXPECT_EQ(std::string(substatus.view()), c.substatus) << c.body;
    }
}

}  // namespace
