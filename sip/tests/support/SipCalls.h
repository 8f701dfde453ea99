#pragma once

#include "base/tests/support/TestPorts.h"

// SIP calls for tests: an endpoint of the call model's test protocol whose
// calls are real TlcCallSIP objects over a real SIP manager on 127.0.0.1.
// The manager stands in for what the SIP endpoint does around a call (its
// calls' transactions, dialogs for incoming INVITEs), so a call goes
// INVITE, 180, 200, ACK, BYE between two such endpoints or against sipp. Calls carry
// audio (PCMU, PCMA, telephone events) in their SDP.

#include <memory>
#include <string>

#include "base/tests/support/Inbox.h"
#include "base/tests/support/Wait.h"
#include "sdp/tests/support/SdpCalls.h"
#include "sip/SIPDialog.h"
#include "sip/SIPManager.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/tests/support/SipStack.h"
#include "sip/SIPTransaction.h"
#include "sip/TlcCallSIP.h"
#include "sip/tests/support/SipStack.h"
#include "telephony/call/TlcEpConfig.h"
#include "telephony/tests/support/TestProtocol.h"

namespace sip_test {

class CallSIP : public TlcCallSIP {
public:
    using TlcCallSIP::TlcCallSIP;
    // Runs f on the call thread and waits for it.
    bool run(const std::function<void()>& f) {
        std::atomic<bool> done{false};
        auto c = std::make_unique<TlcMethodContext>(kRunCommand);
        c->args.emplace_back(std::function<void()>([&] {
            f();
            done = true;
        }));
        postCommand(std::move(c));
        return waitFor([&] { return done.load(); }, 10000);
    }
    void handleProtocolCommand(TlcMethodContext& c) override {
        if (const auto* f = c.arg<std::function<void()>>(0)) (*f)();
        else TlcCallSIP::handleProtocolCommand(c);
    }
    // A command id no one else posts.
    static constexpr int kRunCommand = 70;
    UniRef<TlcMedium> createMedium(int type) override {
        UniRef<TlcMedium> medium = TlcCallSIP::createMedium(type);
        if (type == TlcMedium::AUDIO) sdptest::giveDefaultCapabilities(medium.get(), nullptr);
        return medium;
    }
};

class CallManager : public SIPManager {
public:
    using SIPManager::SIPManager;

    // "status:METHOD" of every response a client transaction processed.
    Inbox<std::string> responses;
    bool hasResponse(const std::string& text) {
        for (const std::string& r : responses.all())
            if (r == text) return true;
        return false;
    }

    UniRef<TlcCall> findCallForTransaction(SIPTransaction* transaction) override {
        if (!getEndpoint() || !transaction) return nullptr;
        for (const UniRef<TlcCall>& call : getEndpoint()->getCalls()) {
            auto* sip = dynamic_cast<TlcCallSIP*>(call.get());
            if (sip && sip->getTransaction().get() == transaction) return call;
        }
        return nullptr;
    }

    UniRef<SIPDialog> createDialog(SIPRequest* request) override {
        if (request->getMethod() != SIPMethodMask::INVITE) return nullptr;
        return UniRef<SIPDialog>(new SIPDialog(this, request, nullptr));
    }

    void processIncomingInvite(SIPTransaction*, SIPDialog* dialog, SIPRequest* invite) override {
        if (!dialog) return;
        UniRef<SIPResponse> trying(createResponseFor(invite, 100));
        dialog->sendResponse(invite, trying.get());
        TlcCall* call = getEndpoint()->onIncomingCall(dialog);
        if (auto* sip = dynamic_cast<TlcCallSIP*>(call)) {
            sip->onNewSIPInvite(invite);
        } else {
            UniRef<SIPResponse> busy(createResponseFor(invite, 486));
            dialog->sendResponse(invite, busy.get());
        }
    }

    void onTransactionResponse(SIPTransaction* t, SIPResponse* r) override {
        responses.add(std::to_string(r->getStatusCode()) + ":" + std::string(t->getMethodName().view()));
        SIPManager::onTransactionResponse(t, r);
    }

};

// An endpoint whose calls are CallSIPs over its CallManager.
class SipCallEndpoint : public tlctest::TestEndpoint {
public:
    explicit SipCallEndpoint(const SIPTiming& timing) : m_timing(timing) {}
    ~SipCallEndpoint() override {
        if (!isUninitializing() && getConfig()) uninitialize();
    }

    // Off: the call's INVITE is never sent (a call without transaction).
    std::atomic<bool> sendInvites{true};

    int initializeProtocol(int, const TlcEpConfig&) override {
        m_manager = std::make_unique<CallManager>(this, *getConfig());
        m_manager->setTiming(m_timing);
        return m_manager->openSignalingSockets();
    }
    void uninitializeProtocol() override {
        if (m_manager) m_manager->stopSignaling();
    }
    bool setCallDestination(TlcCall* call, const std::string& id, const std::string& local,
                            const std::string& remote, const std::string& suffix) override {
        if (!sendInvites) return true;
        return m_manager->sendInvite(UniStr(local.c_str()), UniStr(remote.c_str()), URI(id.c_str(), "sip"),
                                     static_cast<TlcCallSDP*>(call), UniStr(suffix.c_str()));
    }
    // The dialog of an incoming call is bound by attachDialog.
    TlcCall* createCall(ReferencedObject*, TlcCall*, TlcCall*, int, int, int) override {
        return new CallSIP(this, m_manager.get());
    }
    using TlcEndpoint::createCall;
    bool attachDialog(TlcCall* call, ReferencedObject* object) override {
        auto* dialog = dynamic_cast<SIPDialog*>(object);
        if (dialog && !static_cast<TlcCallSIP*>(call)->getSIPDialog())
            static_cast<TlcCallSIP*>(call)->setSIPDialog(dialog);
        return true;
    }
    void handleProtocolCommand(TlcMethodContext& c) override {
        if (m_manager) runSipCommand(*m_manager, c);
    }
    CallManager* manager() { return m_manager.get(); }

private:
    SIPTiming m_timing;
    std::unique_ptr<CallManager> m_manager;
};

// One engine: the endpoint on its own SIP port and a listener that records
// every call's states.
struct SipParty {
    explicit SipParty(const char* user, const SIPTiming& timing = fastTiming())
        : ep(std::make_unique<SipCallEndpoint>(timing)), el(std::make_unique<tlctest::RecordingEndpointListener>()) {
        config = loopbackConfig(freeSipPort(true));
        config.localAddress = std::string(user) + "@127.0.0.1";
        config.maxCalls = 4;
        config.rtpPortMin = vorlix_test::reservePorts(48);
        config.rtpPortMax = config.rtpPortMin + 48;
        ep->setListener(el.get());
    }
    ~SipParty() {
        for (TlcCall* c : el->calls.all()) c->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
        ep->uninitialize();
        el->releaseCalls();
        ep.reset();
    }
    bool start() {
        if (ep->initialize(0, config) != 0) return false;
        ep->setCertificate(sdptest::sharedCertificate());
        return true;
    }
    std::string uri(const char* user, const char* transport = "udp") const {
        return "sip:" + std::string(user) + "@127.0.0.1:" + std::to_string(config.sipPort) +
               ";transport=" + transport;
    }
    // The n-th call (onNewCall order), waited for.
    CallSIP* call(size_t n = 0, int ms = 10000) {
        if (!el->calls.waitFor(n + 1, std::chrono::milliseconds(ms))) return nullptr;
        return static_cast<CallSIP*>(el->calls.all()[n]);
    }
    tlctest::RecordingCallListener& events(size_t n = 0) { return el->callListener(n); }
    // Waits until the n-th call's listener heard event.
    bool heard(const std::string& event, size_t n = 0, int ms = 10000) {
        if (!call(n, ms)) return false;
        return waitFor([&] { return events(n).joined().find(event) != std::string::npos; }, ms);
    }
    CallManager* manager() { return ep->manager(); }

    TlcEpConfig config;
    std::unique_ptr<SipCallEndpoint> ep;
    std::unique_ptr<tlctest::RecordingEndpointListener> el;
};

}  // namespace sip_test
