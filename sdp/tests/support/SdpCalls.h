#pragma once

#include "base/tests/support/TestPorts.h"

// Calls and media of the SDP layer for tests: the protocol operations only
// record, media write their sections with mergeMediaFromCapDescriptors,
// and each medium holds a real UDP RTP session on 127.0.0.1.

#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/core/UniRef.h"
#include "base/tests/support/Inbox.h"
#include "base/tests/support/Wait.h"
#include "net/auth/AuthCertificate.h"
#include "sdp/SDPDescSession.h"
#include "sdp/TlcCallSDP.h"
#include "sdp/TlcMediumSDP.h"
#include "telephony/capabilities/CapSet.h"
#include "telephony/capabilities/Capability.h"
#include "telephony/capabilities/CapabilityVideoH264.h"
#include "telephony/tests/support/TestMedia.h"
#include "telephony/tests/support/TestProtocol.h"

namespace sdptest {

class SdpMedium : public tlctest::HeldCapabilityMedium<TlcMediumSDP> {
public:
    SdpMedium(TlcCall* call, int type) : HeldCapabilityMedium(call, type) {}
    UniRef<TlcInChannel> createInChannel(Capability* c) override {
        return UniRef<TlcInChannel>(new tlctest::TestInChannel(this, c));
    }
    UniRef<TlcOutChannel> createOutChannel(Capability* c) override {
        return UniRef<TlcOutChannel>(new tlctest::TestOutChannel(this, c));
    }
    bool sendFastUpdateRequest() override { return true; }
    int sendBitrateRequest(int bps) override { return bps; }
    int getNegotiableElements() override { return 7; }
    // Much as the SIP medium does: a first offer makes new sections; a later
    // offer uses the medium's section (or the first of its kind, else a new
    // one); an answer only the section the remote offer bound. The section
    // is cleared before it is written.
    bool writeSDP(SDPDescSession* d, int flags) override {
        UniRef<CapSet> in = getInputCapSet();
        const bool hasInput = in && in->getCount() > 0;
        const bool offer = flags & SDPDESC_OFFER;
        if (offer && (flags & SDPDESC_FIRST)) {
            if (!hasInput) return true;
            return d->mergeMediaFromCapDescriptors(this, false, -1, flags);
        }
        int index = getMediumIndex();
        if (offer && hasInput && !d->hasMedium(index)) {
            index = d->findMediumByKind(getType());  // the kinds number as the types
        }
        if (!d->hasMedium(index)) {
            if (offer && hasInput) return d->mergeMediaFromCapDescriptors(this, false, -1, flags);
            checkNegotiationComplete(0, 0, 0x7FFFFFFF);
            return true;
        }
        d->clearMedium(index, hasInput ? 0 : 1);
        return d->mergeMediaFromCapDescriptors(this, false, index, flags);
    }
};

class SdpCall : public TlcCallSDP {
public:
    explicit SdpCall(TlcEndpoint* endpoint) : TlcCallSDP(endpoint, -1, -1) {}
    Inbox<std::string> actions;
    std::string getCallID() override { return "sdp-call"; }
    std::string getLocalURI() override { return "sip:me@127.0.0.1"; }
    std::string getRemoteURI() override { return "sip:you@127.0.0.1"; }
    UniRef<Negotiator> createNegotiator(int, int, int32_t, int32_t, uint32_t, uint32_t, uint32_t) override {
        return nullptr;
    }
    void process_answer(const char*, const TlcAliasList*) override { actions.add("answer"); }
    void process_drop() override {
        handle_stateChanged(CALLSTATE_DISCONNECTED, CALLSTATEMODE_DISCONNECTED_LOCAL, "");
        handle_stateChanged(CALLSTATE_IDLE, CALLSTATEMODE_DISCONNECTED_LOCAL, "");
    }
    void process_redirect(const std::string&) override {}
    void process_transfer(const std::string&, TlcCall*) override {}
    void process_ring() override {}
    void process_sendCapabilities() override { actions.add("sendCapabilities"); }
    void process_sendZEZARequest(const std::string&) override {}
    void process_sendUserInput(const std::string&) override {}
    bool isInstantMessageAllowed() override { return false; }
    void process_startDirectMediaPathProcedure(ReferencedObject*) override {}
    bool onAttachToLine(bool value) override { return value; }
    UniRef<TlcMedium> createMedium(int type) override { return UniRef<TlcMedium>(new SdpMedium(this, type)); }
    // Runs the function a test posted (see run).
    void handleProtocolCommand(TlcMethodContext& c) override {
        if (const auto* f = c.arg<std::function<void()>>(0)) (*f)();
    }
    SdpMedium* medium(int type) const { return static_cast<SdpMedium*>(getMedium(type).get()); }

    // A received description as text, applied on the call thread; the
    // text as parsed and written back.
    std::string applyText(const std::string& text, int flags) {
        UniRef<SDPDescSession> d(new SDPDescSession(text.c_str()));
        run([&] { processRemoteSDP(d.get(), flags); });
        return d->toString().c_str();
    }
    // A local description filled on the call thread, as text.
    std::string fillText(int flags, uint32_t id = 300);

    // Runs f on the call thread and waits for it.
    bool run(const std::function<void()>& f) {
        std::atomic<bool> done{false};
        auto c = std::make_unique<TlcMethodContext>(SIP_onNewSIPMessage);
        c->args.emplace_back(std::function<void()>([&] {
            f();
            done = true;
        }));
        postCommand(std::move(c));
        return waitFor([&] { return done.load(); }, 20000);
    }
};

// A session description with the lines the SIP manager writes.
inline UniRef<SDPDescSession> sessionLines(uint32_t id = 1234) {
    const std::string text = "v=0\r\no=- " + std::to_string(id) + " " + std::to_string(id) +
                             " IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
    return UniRef<SDPDescSession>(new SDPDescSession(text.c_str()));
}

inline std::string SdpCall::fillText(int flags, uint32_t id) {
    UniRef<SDPDescSession> d = sessionLines(id);
    run([&] { fillLocalSDP(d.get(), flags); });
    return d->toString().c_str();
}

class SdpEndpoint : public tlctest::TestEndpoint {
public:
    TlcCall* createCall(ReferencedObject*, TlcCall*, TlcCall*, int, int, int) override { return new SdpCall(this); }
    using TlcEndpoint::createCall;
};

// The certificate every endpoint of a test program shares: made once.
inline AuthCertificate* sharedCertificate() {
    static UniRef<AuthCertificate> cert(new AuthCertificate("sip:test@127.0.0.1", 0, 30, 2048,
                                                            AuthCertificate::CERT_ENC_X509_ASN,
                                                            AuthCertificate::KEY_TYPE_RSA, AuthCertificate::FP_SHA256));
    return cert.get();
}

inline UniRef<Capability> capability(int32_t cls, int pt = -1, uint32_t feedback = 0) {
    UniRef<Capability> c(Capability::createByClass(cls));
    if (pt >= 0) c->setPayloadType(pt);
    c->setRtcpFlags(feedback);
    return c;
}

// PCMU, PCMA and telephone events for audio; H.264 and H.263 for video.
inline void giveDefaultCapabilities(TlcMedium* audio, TlcMedium* video) {
    UniRef<CapSet> a(new CapSet());
    a->add(capability(CAPCLASS_G711U).get());
    a->add(capability(CAPCLASS_G711A).get());
    a->add(capability(CAPCLASS_UI_RFC2833).get());
    audio->setInputCapSet(a.get());
    audio->setDirection(TLC_MEDIUM_DIR_RXTX);
    if (!video) return;
    UniRef<CapSet> v(new CapSet());
    UniRef<Capability> h264 = capability(CAPCLASS_H264, 96, TlcMedium::FB_NACK | TlcMedium::FB_PLI | TlcMedium::FB_FIR);
    static_cast<CapabilityVideoH264*>(h264.get())->setPacketizationMode(1);
    static_cast<CapabilityVideoH264*>(h264.get())->setProfileLevelId("42E01F");
    v->add(h264.get());
    v->add(capability(CAPCLASS_H263, 34, TlcMedium::FB_FIR).get());
    video->setInputCapSet(v.get());
    video->setDirection(TLC_MEDIUM_DIR_RXTX);
}

// An endpoint whose calls are SdpCalls, on RTP ports no other test
// program is given.
struct SdpCalls {
    // endpoint: one whose calls are SdpCall subclasses (an SdpEndpoint when
    // none is given).
    explicit SdpCalls(std::unique_ptr<SdpEndpoint> endpoint = nullptr)
        : ep(endpoint ? std::move(endpoint) : std::make_unique<SdpEndpoint>()),
          el(std::make_unique<tlctest::RecordingEndpointListener>()) {
        TlcEpConfig config = tlctest::testConfig(8);
        config.rtpPortMin = vorlix_test::reservePorts(400);
        config.rtpPortMax = config.rtpPortMin + 400;
        ep->setListener(el.get());
        ep->initialize(0, config);
        ep->setCertificate(sharedCertificate());
    }
    ~SdpCalls() {
        for (TlcCall* c : el->calls.all()) c->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
        ep->uninitialize();
        el->releaseCalls();
        ep.reset();
    }
    // A started call with its four media and the given policy.
    SdpCall* make(int policy = TlcMedium::POLICY_DISABLED) {
        const size_t n = el->calls.all().size();
        ep->makeCall("bob@127.0.0.1");
        if (!el->calls.waitFor(n + 1)) return nullptr;
        auto* call = static_cast<SdpCall*>(el->calls.all()[n]);
        waitFor([&] { return call->getState() == TlcCall::CALLSTATE_DIALTONE; });
        if (policy != TlcMedium::POLICY_DISABLED) call->setMediaEncryptionPolicy(policy);
        return call;
    }

    // A's offer applied by B, B's answer applied by A; the two texts.
    std::pair<std::string, std::string> exchange(SdpCall* a, SdpCall* b) {
        UniRef<SDPDescSession> offer = sessionLines(100);
        a->run([&] { a->fillLocalSDP(offer.get(), a->nextLocalFlags(true)); });
        const std::string offerText = offer->toString().c_str();
        UniRef<SDPDescSession> received(new SDPDescSession(offerText.c_str()));
        UniRef<SDPDescSession> answer = sessionLines(200);
        b->run([&] {
            b->processRemoteSDP(received.get(), b->nextRemoteFlags(true));
            b->fillLocalSDP(answer.get(), b->nextLocalFlags(false));
        });
        const std::string answerText = answer->toString().c_str();
        UniRef<SDPDescSession> back(new SDPDescSession(answerText.c_str()));
        a->run([&] { a->processRemoteSDP(back.get(), a->nextRemoteFlags(false)); });
        return {offerText, answerText};
    }

    std::unique_ptr<SdpEndpoint> ep;
    std::unique_ptr<tlctest::RecordingEndpointListener> el;
};

}  // namespace sdptest
