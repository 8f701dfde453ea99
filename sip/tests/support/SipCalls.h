#pragma once

// SIP calls for tests: an endpoint of the call model's test protocol whose
// calls are real TlcCallSIP objects over a real SIP manager on 127.0.0.1.
// The manager stands in for what the SIP endpoint and the transaction
// outcomes do around a call (its calls' transactions, dialogs for incoming
// INVITEs, the call states of INVITE answers), so a call goes INVITE, 180,
// 200, ACK, BYE between two such endpoints or against sipp. Calls carry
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
#include "sip/SIPTransaction.h"
#include "sip/TlcCallSIP.h"
#include "sip/tests/support/SipStack.h"
#include "telephony/TlcEpConfig.h"
#include "telephony/tests/support/TestProtocol.h"

namespace sip_test {

class CallSIP : public TlcCallSIP {
public:
    using TlcCallSIP::TlcCallSIP;
    UniRef<TlcMedium> createMedium(int type) override {
        if (type != TlcMedium::AUDIO) return nullptr;
        UniRef<TlcMedium> medium(new sdptest::SdpMedium(this, type));
        sdptest::giveDefaultCapabilities(medium.get(), nullptr);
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

    // What the transaction outcomes do with the answers to a call's INVITE.
    void onTransactionResponse(SIPTransaction* t, SIPResponse* r) override {
        responses.add(std::to_string(r->getStatusCode()) + ":" + std::string(t->getMethodName().view()));
        if (t->getMethod() != SIPMethodMask::INVITE || !t->isClient()) return;
        UniRef<SIPRequest> invite = t->getRequest();
        if (invite->isReInvite()) return;
        UniRef<TlcCall> found = findCallForTransaction(t);
        auto* call = dynamic_cast<TlcCallSIP*>(found.get());
        if (!call) return;
        call->readRemoteParty(r, true);
        const int code = r->getStatusCode();
        if (!r->getToTag().isEmpty() && !call->getSIPDialog() && code < 300) {
            UniRef<SIPDialog> dialog(new SIPDialog(this, invite.get(), r));
            call->setSIPDialog(dialog.get());
        }
        if (code < 200) {
            if (code > 100)
                call->handle_stateChanged(code == 180 ? TlcCall::CALLSTATE_RINGBACK : TlcCall::CALLSTATE_PROCEEDING, 0,
                                          "");
        } else if (code < 300) {
            const bool lateOffer = !invite->hasBody();
            if (UniRef<SIPDialog> dialog = call->getSIPDialog()) {
                dialog->setLateOffer(lateOffer);
                dialog->processSdp(r, (lateOffer ? 6 : 10) + 16);
            }
            call->handle_stateChanged(TlcCall::CALLSTATE_CONNECTED,
                                      lateOffer ? TlcCall::CALLSTATEMODE_CONNECTED_CALL_SETUP
                                                : TlcCall::CALLSTATEMODE_CONNECTED_CALL,
                                      "");
        } else {
            call->clearSIPDialog();
            const int mode = code == 486 ? TlcCall::CALLSTATEMODE_DISCONNECTED_BUSY
                                         : TlcCall::CALLSTATEMODE_DISCONNECTED_REJECT;
            call->handle_stateChanged(TlcCall::CALLSTATE_DISCONNECTED, mode, std::to_string(code));
            call->handle_stateChanged(TlcCall::CALLSTATE_IDLE, 0, "");
        }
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
    TlcCall* createCall(ReferencedObject* object, TlcCall*, TlcCall*, int, int, int) override {
        return new CallSIP(this, m_manager.get(), dynamic_cast<SIPDialog*>(object));
    }
    using TlcEndpoint::createCall;
    bool attachDialog(TlcCall* call, ReferencedObject* object) override {
        auto* dialog = dynamic_cast<SIPDialog*>(object);
        if (dialog && !static_cast<TlcCallSIP*>(call)->getSIPDialog())
            static_cast<TlcCallSIP*>(call)->setSIPDialog(dialog);
        return true;
    }
    void handleProtocolCommand(TlcMethodContext& c) override {
        if (!m_manager) return;
        if (c.id == TlcEndpointSIP_onNewSIPMessage) {
            m_manager->handleIncomingMessage(c.objectAs<SIPMessage>());
        } else if (c.id == TlcEndpointSIP_onTransactionTimerExpired) {
            m_manager->handleTransactionTimer(c.objectAs<SIPTransaction>(), c.ints[0], c.ints[1]);
        } else if (c.id == SIP_handleSIPDialogTimer) {
            if (auto* dialog = c.objectAs<SIPDialog>()) dialog->handleTimerEvent();
        }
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
        config.rtpPortMin = 20000 + static_cast<int>((getpid() * 7 + config.sipPort) % 400) * 50;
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
    TlcCallSIP* call(size_t n = 0, int ms = 10000) {
        if (!el->calls.waitFor(n + 1, std::chrono::milliseconds(ms))) return nullptr;
        return static_cast<TlcCallSIP*>(el->calls.all()[n]);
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
