#pragma once

// A SIP manager the tests can steer and watch (its incoming INVITEs get
// real dialogs), a test endpoint that owns the manager
// and hands it the endpoint commands of incoming messages and transaction
// timers, and a plain UDP peer that time-stamps what it receives.

#include "base/tests/support/TestPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/core/UniRef.h"
#include "base/tests/support/Inbox.h"
#include "sdp/TlcCallSDP.h"
#include "sip/SIPAuth.h"
#include "sip/SIPDialog.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPHeaderFieldVia.h"
#include "sip/SIPManager.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/SIPTransaction.h"
#include "sip/TlcRegClientLocalSIP.h"
#include "telephony/call/TlcEpConfig.h"
#include "telephony/tests/support/TestProtocol.h"

namespace sip_test {

// A callback the test may replace while another thread calls it.
template <class Signature>
class SharedHook {
public:
    SharedHook& operator=(std::function<Signature> f) {
        std::lock_guard<std::mutex> g(m_lock);
        m_f = std::move(f);
        return *this;
    }
    std::function<Signature> get() const {
        std::lock_guard<std::mutex> g(m_lock);
        return m_f;
    }

private:
    mutable std::mutex m_lock;
    std::function<Signature> m_f;
};

constexpr uint32_t kLoopback = 0x7F000001;

// What a test endpoint's thread does with the SIP manager's posted commands.
inline void runSipCommand(SIPManager& manager, TlcMethodContext& c) {
    if (c.id == TlcEndpointSIP_onNewSIPMessage) {
        manager.handleIncomingMessage(c.objectAs<SIPMessage>());
    } else if (c.id == TlcEndpointSIP_onTransactionTimerExpired) {
        manager.handleTransactionTimer(c.objectAs<SIPTransaction>(), c.ints[0], c.ints[1]);
    } else if (c.id == SIP_handleSIPDialogTimer) {
        if (auto* dialog = c.objectAs<SIPDialog>()) dialog->handleTimerEvent();
    }
}

// A port free for both UDP and TCP on 127.0.0.1 (and, with pair, the next
// one as well for TCP), given to no other test program while this one runs.
inline int freeSipPort(bool pair = false) { return vorlix_test::reservePorts(pair ? 2 : 1); }

// Whether a TCP socket listens on the port: one that is only bound still
// refuses connections, which a peer started a moment ago may be.
inline bool isTcpPortListening(int port) {
    char want[16];
    std::snprintf(want, sizeof want, ":%04X", static_cast<unsigned>(port) & 0xffffu);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0) return true;
        }
    }
    return false;
}

// Whether some process holds the port on 127.0.0.1 (an outside peer such
// as sipp listens; over TCP, once it accepts connections).
inline bool isPortHeld(int port, bool tcp = false) {
    if (tcp) return isTcpPortListening(port);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool held = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    close(fd);
    return held;
}

inline TlcEpConfig loopbackConfig(int port) {
    TlcEpConfig c;
    c.bindAddress = kLoopback;
    c.sipPort = port;
    std::tie(c.rtpPortMin, c.rtpPortMax) = vorlix_test::engineRtpPorts();
    c.tlsServerSocket = false;
    c.localAddress = "tester@127.0.0.1";
    c.productName = "VorlixTest";
    return c;
}

// Scaled RFC 3261 timing: the shapes of the schedules, a tenth of the time.
// A <send> element of a sipp scenario: an out-of-dialog request from sipp
// to the engine with its CSeq and extra header lines (each ending in "\n").
inline std::string sippRequest(const char* method, int cseq, const char* extra) {
    return std::string(R"(
  <send><![CDATA[

      )") + method + R"( sip:tester@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:tester@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: )" + std::to_string(cseq) + " " + method + R"(
      Contact: <sip:sipp@[local_ip]:[local_port]>
      Max-Forwards: 70
)" + extra + R"(      Content-Length: 0

    ]]></send>)";
}

inline SIPTiming fastTiming(int t1 = 50) {
    SIPTiming t;
    t.t1Ms = t1;
    t.t2Ms = t1 * 8;
    t.t4Ms = t1 * 10;
    t.waitMs = t1 * 64;
    return t;
}

class TestSIPManager : public SIPManager {
public:
    using SIPManager::SIPManager;

    // What happens to an incoming INVITE: a 180 first when ring is set,
    // then the final status (0 none).
    std::atomic<bool> ring{true};
    std::atomic<int> inviteAnswer{200};
    // Client side: after a 2xx to INVITE send ACK and then BYE.
    std::atomic<bool> ackAndBye{true};
    // "status:METHOD" of every response a client transaction processed.
    Inbox<std::string> responses;
    Inbox<std::string> terminated;
    std::atomic<int> byeDone{0};
    std::atomic<int> invites{0};
    // The connection id of the last incoming MESSAGE.
    std::atomic<int> messageConnection{-1};

    void processIncomingMessage(SIPTransaction*, SIPRequest* request) override {
        messageConnection = request->connectionId;
    }

    // Every incoming INVITE gets a real dialog, which answers it, repeats
    // its 2xx until the ACK and takes the BYE.
    UniRef<SIPDialog> createDialog(SIPRequest* request) override {
        if (request->getMethod() != SIPMethodMask::INVITE) return nullptr;
        UniRef<SIPDialog> dialog(new SIPDialog(this, request, nullptr));
        if (owner) dialog->setCall(owner);
        lastDialog.add(dialog);
        return dialog;
    }

    void processIncomingInvite(SIPTransaction*, SIPDialog* dialog, SIPRequest* invite) override {
        ++invites;
        if (!dialog) return;
        if (const auto hook = onInvite.get()) {
            hook(dialog, invite);
            return;
        }
        if (ring) answer(dialog, invite, 180);
        const int code = inviteAnswer;
        if (code >= 200 && code <= 299) dialog->accept();
        else if (code >= 300) dialog->terminate(SIPDialog::TERM_RESPONSE_SEND, code);
    }

    void answer(SIPDialog* dialog, SIPRequest* invite, int code) {
        UniRef<SIPResponse> r(createResponseFor(invite, code));
        dialog->sendResponse(invite, r.get());
    }

    // Client side: dialogs for our INVITEs, owned by owner (may be null).
    std::atomic<bool> uacDialogs{false};
    TlcCallSDP* owner = nullptr;
    // Replaces the default answering of an incoming INVITE; a test may set
    // it while the reader answers an earlier one.
    SharedHook<void(SIPDialog*, SIPRequest*)> onInvite;
    Inbox<UniRef<SIPDialog>> lastDialog;

    void addContact(SIPMessage* m, const UniStr& transport) {
        UniRef<SIPHeaderField_Contact> c(new SIPHeaderField_Contact(UniStr(), getLocalURI(transport)));
        m->addField(c.get());
    }

    void onTransactionTerminated(SIPTransaction* t) override {
        terminated.add(std::string(t->getMethodName().view()) + ":" + std::to_string(t->getRole()));
        SIPManager::onTransactionTerminated(t);
    }

    // Dialogs the outcome handlers make for our INVITEs' answers: only for
    // the tests of calls; otherwise a test's INVITE without a call gets
    // none (or, with uacDialogs, the one made below).
    std::atomic<bool> callDialogs{false};
    UniRef<SIPDialog> createClientDialog(SIPRequest* invite, SIPResponse* response) override {
        return callDialogs ? SIPManager::createClientDialog(invite, response) : nullptr;
    }

    void onTransactionResponse(SIPTransaction* t, SIPResponse* r) override {
        responses.add(std::to_string(r->getStatusCode()) + ":" + std::string(t->getMethodName().view()));
        // The first answer with a To tag to our INVITE makes its dialog.
        if (uacDialogs && t->getMethod() == SIPMethodMask::INVITE && !r->getToTag().isEmpty() &&
            !findDialog(r, SIPTransaction::ROLE_CLIENT)) {
            UniRef<SIPRequest> invite = t->getRequest();
            UniRef<SIPDialog> dialog(new SIPDialog(this, invite.get(), r));
            if (owner) dialog->setCall(owner);
            lastDialog.add(dialog);
        }
        if (t->getMethod() == SIPMethodMask::INVITE && r->is2xx() && ackAndBye) {
            UniRef<SIPRequest> invite = t->getRequest();
            sendAck2xx(invite.get(), r);
            sendBye(invite.get(), r);
        }
        if (t->getMethod() == SIPMethodMask::BYE && r->is2xx()) ++byeDone;
    }

    void onUnmatchedResponse(SIPResponse* r) override {
        // A copy of a 2xx to INVITE: its ACK was lost.
        if (!r->is2xx() || r->getMethod() != SIPMethodMask::INVITE) return;
        std::lock_guard<std::mutex> g(m_lock);
        for (auto& invite : m_sentInvites)
            if (invite->getCallID().view() == r->getCallID().view()) sendAck2xx(invite.get(), r);
    }

    // A new request to target ("UDP" or "TCP" as transport).
    UniRef<SIPRequest> newRequest(int method, int port, const char* transport, const char* user = "service") {
        // The transport is named: a bare numeric target would go over TCP.
        const std::string uri = "sip:" + std::string(user) + "@127.0.0.1:" + std::to_string(port) +
                                (std::string(transport) == "TCP" ? ";transport=tcp" : ";transport=udp");
        UniRef<SIPRequest> r(new SIPRequest(this, method, URI(uri.c_str(), "sip")));
        UniRef<SIPHeaderField_ToFrom> to(new SIPHeaderField_ToFrom(true, UniStr(), URI(uri.c_str(), "sip")));
        r->addField(to.get());
        UniRef<SIPHeaderField_ToFrom> from(new SIPHeaderField_ToFrom(false, UniStr(), getLocalURI(UniStr(transport))));
        from->generateTag();
        r->addField(from.get());
        r->complete();
        r->setTransport(transport);
        addContact(r.get(), UniStr(transport));
        UniRef<SIPHeaderField_integer> length(new SIPHeaderField_integer(SIP_HDR_CONTENT_LENGTH, 0));
        r->addField(length.get());
        r->localAddress = kLoopback;
        r->localPort = getSignalingPort();
        r->remoteAddress = kLoopback;
        r->remotePort = port;
        return r;
    }

    int call(int port, const char* transport) {
        UniRef<SIPRequest> invite = newRequest(SIPMethodMask::INVITE, port, transport);
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_sentInvites.push_back(invite);
        }
        return sendRequest(invite.get());
    }

    // The in-dialog request after a 2xx: To with the tag, the next CSeq.
    UniRef<SIPRequest> inDialog(SIPRequest* invite, SIPResponse* ok, int method, bool nextCSeq) {
        UniRef<SIPRequest> r(method == SIPMethodMask::ACK
                                 ? static_cast<SIPRequest*>(new SIPRequestACK(this, invite->getRequestURI()))
                                 : new SIPRequest(this, method, invite->getRequestURI()));
        r->copyFields(SIP_HDR_FROM, invite);
        r->copyFields(SIP_HDR_TO, ok);
        r->copyFields(SIP_HDR_CALL_ID, invite);
        UniRef<SIPHeaderField_CSeq> cseq(new SIPHeaderField_CSeq(method));
        cseq->setNumber(invite->getCSeqNumber() + (nextCSeq ? 1 : 0));
        r->addField(cseq.get());
        r->complete();
        r->setTransport(invite->getTransport());
        UniRef<SIPHeaderField_integer> length(new SIPHeaderField_integer(SIP_HDR_CONTENT_LENGTH, 0));
        r->addField(length.get());
        r->localAddress = invite->localAddress;
        r->localPort = invite->localPort;
        r->remoteAddress = invite->remoteAddress;
        r->remotePort = invite->remotePort;
        r->connectionId = invite->connectionId;
        return r;
    }

    void sendAck2xx(SIPRequest* invite, SIPResponse* ok) {
        sendRequest(inDialog(invite, ok, SIPMethodMask::ACK, false).get());
    }
    void sendBye(SIPRequest* invite, SIPResponse* ok) {
        sendRequest(inDialog(invite, ok, SIPMethodMask::BYE, true).get());
    }

private:
    std::mutex m_lock;
    std::vector<UniRef<SIPRequest>> m_sentInvites;
};

// An endpoint of the call model's test protocol that owns a TestSIPManager
// and gives it the endpoint commands 13 and 14.
class SipTestEndpoint : public tlctest::TestEndpoint {
public:
    explicit SipTestEndpoint(const SIPTiming& timing = SIPTiming()) : m_timing(timing) {}
    ~SipTestEndpoint() override {
        if (!isUninitializing() && getConfig()) uninitialize();
    }

    int initializeProtocol(int, const TlcEpConfig&) override {
        m_manager = std::make_unique<TestSIPManager>(this, *getConfig());
        m_manager->setTiming(m_timing);
        return m_manager->openSignalingSockets();
    }
    void uninitializeProtocol() override {
        if (m_manager) m_manager->stopSignaling();
    }
    void handleProtocolCommand(TlcMethodContext& c) override {
        if (m_manager) runSipCommand(*m_manager, c);
    }
    TestSIPManager* manager() { return m_manager.get(); }

    // The SIP endpoint's registration operations, over the manager.
    bool registerClient(TlcRegClientLocal* client) override {
        auto* sip = dynamic_cast<TlcRegClientLocalSIP*>(client);
        return sip && m_manager ? m_manager->registerWithRegistrar(sip, false)
                                : tlctest::TestEndpoint::registerClient(client);
    }
    bool unregisterClient(TlcRegClientLocal* client) override {
        auto* sip = dynamic_cast<TlcRegClientLocalSIP*>(client);
        return sip && m_manager ? m_manager->unregisterFromRegistrar(sip)
                                : tlctest::TestEndpoint::unregisterClient(client);
    }

private:
    SIPTiming m_timing;
    std::unique_ptr<TestSIPManager> m_manager;
};

// A UDP socket on 127.0.0.1 whose reader thread keeps every datagram with
// its arrival time; answers are written with send.
class UdpPeer {
public:
    struct Datagram {
        std::string text;
        std::chrono::steady_clock::time_point at;
    };

    UdpPeer() {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopback);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            char buffer[65536];
            while (!m_stop) {
                pollfd p{m_fd, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
                if (n > 0) got.add({std::string(buffer, static_cast<size_t>(n)), arrival()});
            }
        });
    }
    ~UdpPeer() {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    void send(const std::string& text, int toPort) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopback);
        a.sin_port = htons(static_cast<uint16_t>(toPort));
        sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Datagrams whose first line starts with prefix.
    std::vector<Datagram> starting(const std::string& prefix) {
        std::vector<Datagram> out;
        for (auto& d : got.all())
            if (d.text.compare(0, prefix.size(), prefix) == 0) out.push_back(d);
        return out;
    }
    bool waitStarting(const std::string& prefix, size_t n, int ms = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (starting(prefix).size() < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            got.waitFor(got.count() + 1, std::chrono::milliseconds(20));
        }
        return true;
    }

    int port = 0;
    Inbox<Datagram> got;

private:
    // When the datagram just read reached the socket: the kernel stamps it,
    // however late this thread comes to it on a loaded machine.
    std::chrono::steady_clock::time_point arrival() const {
        const auto now = std::chrono::steady_clock::now();
        timeval t{};
        if (ioctl(m_fd, SIOCGSTAMP, &t) != 0) return now;
        const auto stamp = std::chrono::system_clock::time_point(std::chrono::seconds(t.tv_sec) +
                                                                 std::chrono::microseconds(t.tv_usec));
        const auto age = std::chrono::system_clock::now() - stamp;
        return age > std::chrono::seconds(0) ? now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(age)
                                             : now;
    }

    int m_fd;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace sip_test
