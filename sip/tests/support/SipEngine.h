/*
 * SipEngine owns a TlcEndpointSIP and is its listener. Each new call gets an EngineCallListener
 * that sets capabilities on each medium as it is created and, for incoming calls with autoAnswer,
 * a hook that rings on "proceeding:0" and answers on "ringing:0". The engine keeps every listener
 * and a retained reference to every call under m_lock, and tests wait on them through calls and
 * waitEvent. Construct it, call start(), and let stop() or the destructor uninitialize the
 * endpoint before the held calls are dropped.
 */
#pragma once

#include "base/tests/support/TestPorts.h"

// A whole SIP engine for end-to-end tests: the SIP endpoint with its
// manager, a listener that gives every call G.711 audio (and H.264/H.263
// video when asked) and records what each call reports, and, for incoming
// calls, an optional ring-and-answer.

#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/UniRef.h"
#include "base/tests/support/Inbox.h"
#include "base/tests/support/Wait.h"
#include "sdp/tests/support/SdpCalls.h"
#include "sip/SIPManager.h"
#include "sip/TlcCallSIP.h"
#include "sip/TlcEndpointSIP.h"
#include "sip/tests/support/SipStack.h"
#include "telephony/call/TlcAlias.h"
#include "telephony/tests/support/TestProtocol.h"

namespace sip_test {

// A recording call listener that equips each medium as it is made, and
// keeps the redirect callbacks.
class EngineCallListener : public tlctest::RecordingCallListener {
public:
    bool video = false;
    bool presentation = false;  // H.263 on the presentation medium
    Inbox<std::string> redirects;

    // The base records the event first. Audio always gets PCMU, PCMA and RFC 2833 events. Video
    // and presentation get capabilities only when their flag is set.
    void onMediumCreated(TlcMedium* medium) override {
        RecordingCallListener::onMediumCreated(medium);
        UniRef<CapSet> caps(new CapSet());
        if (medium->getType() == TlcMedium::AUDIO) {
            caps->add(sdptest::capability(CAPCLASS_G711U).get());
            caps->add(sdptest::capability(CAPCLASS_G711A).get());
            caps->add(sdptest::capability(CAPCLASS_UI_RFC2833).get());
        } else if (medium->getType() == TlcMedium::VIDEO && video) {
            // H.264 uses payload type 96 with FIR feedback, packetization mode 1 and
            // profile-level-id 42E01F. H.263 uses payload type 34.
            UniRef<Capability> h264 = sdptest::capability(CAPCLASS_H264, 96, TlcMedium::FB_FIR);
            static_cast<CapabilityVideoH264*>(h264.get())->setPacketizationMode(1);
            static_cast<CapabilityVideoH264*>(h264.get())->setProfileLevelId("42E01F");
            caps->add(h264.get());
            caps->add(sdptest::capability(CAPCLASS_H263, 34).get());
        } else if (medium->getType() == TlcMedium::VIDEO_H239 && presentation) {
            caps->add(sdptest::capability(CAPCLASS_H263, 34).get());
        } else {
            // Any other medium, or one whose flag is off, gets neither an input capability set nor
            // a direction.
            return;
        }
        medium->setInputCapSet(caps.get());
        medium->setDirection(TLC_MEDIUM_DIR_RXTX);
    }
    void onRedirectRequested(const TlcAliasList& requested, const TlcAliasList& targets, const std::string& firstUri,
                             const std::string& params) override {
        // For example, requested "a", targets "b" and "c", firstUri "u" and params "p" give
        // "a|2|b|c|u|p". An empty requested list gives a leading "|".
        std::string text = (requested.getCount() ? requested.get(0).getValue() : std::string()) + "|" +
                           std::to_string(targets.getCount());
        for (int i = 0; i < targets.getCount(); ++i) text += "|" + targets.get(i).getValue();
        redirects.add(text + "|" + firstUri + "|" + params);
    }
};

class SipEngine : public TlcEndpointListener {
public:
    // A loopback engine with SIP and RTP ports of its own.
    static TlcEpConfig config() {
        TlcEpConfig c = loopbackConfig(freeSipPort(true));
        c.maxCalls = 4;
        // Twenty ports are reserved, but only the first 18 above rtpPortMin are offered. For
        // example, min 40000 gives max 40018.
        c.rtpPortMin = vorlix_test::reservePorts(20);
        c.rtpPortMax = c.rtpPortMin + 18;
        return c;
    }

    explicit SipEngine(const TlcEpConfig& c, const SIPTiming& timing = fastTiming()) : cfg(c) {
        endpoint.setSIPTiming(timing);
        endpoint.setListener(this);
        endpoint.setCertificate(sdptest::sharedCertificate());
    }
    ~SipEngine() override { stop(); }

    int start() { return endpoint.initialize(0, cfg); }
    void stop() {
        // Uninitializes only when initialized and not already uninitializing, so stop() may run
        // again from the destructor.
        if (endpoint.getConfig() && !endpoint.isUninitializing()) endpoint.uninitialize();
        releaseCalls();
    }
    SIPManager* manager() { return endpoint.getSIPManager(); }
    int port() const { return cfg.sipPort; }

    // Incoming calls are rung and (unless ringOnly) answered.
    std::atomic<bool> autoAnswer{true};
    std::atomic<bool> ringOnly{false};
    std::atomic<bool> video{false};
    std::atomic<bool> presentation{false};
    Inbox<TlcCall*> calls;

    bool onNewCall(TlcCall* call, CallApplicationParameters*) override {
        auto listener = std::make_unique<EngineCallListener>();
        // The flags are copied when the call is created, so later changes affect only later calls.
        listener->video = video;
        listener->presentation = presentation;
        if (call->isIncoming() && autoAnswer) {
            listener->setHook([this, call](const std::string& e) {
                // ringOnly is read when "ringing:0" arrives, not when the hook is made.
                if (e == "proceeding:0") call->ring();
                else if (e == "ringing:0" && !ringOnly) call->answer(nullptr, nullptr);
            });
        }
        // The listener pointer stays valid because m_listeners owns it for the engine's lifetime.
        // releaseCalls never removes listeners.
        call->setListener(listener.get());
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_listeners.push_back(std::move(listener));
            // The retained reference keeps the call alive until releaseCalls.
            m_held.push_back(uniRetain(call));
        }
        // The call is added only after its listener is stored, so a call seen through calls
        // already has its listener.
        calls.add(call);
        return true;
    }
    bool onCredentialsRequest(const std::string&, std::string& user, std::string& password, std::string&,
                              bool) override {
        // An empty credentialUser declines the request.
        if (credentialUser.empty()) return false;
        user = credentialUser;
        password = credentialPassword;
        return true;
    }

    EngineCallListener& listener(size_t n) {
        std::lock_guard<std::mutex> lock(m_lock);
        // at() throws if the n-th call has not arrived yet.
        return *m_listeners.at(n);
    }
    // Whether the n-th call reported an event starting with prefix.
    bool hasEvent(size_t n, const std::string& prefix) {
        for (const std::string& e : listener(n).events.all())
            if (e.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }
    // Waits for the n-th call and such an event.
    bool waitEvent(size_t n, const std::string& prefix, int ms = 15000) {
        // The call and the event are each waited for up to ms, so the worst case is about twice
        // ms.
        if (!calls.waitFor(n + 1, std::chrono::milliseconds(ms))) return false;
        return waitFor([&] { return hasEvent(n, prefix); }, ms);
    }
    void releaseCalls() {
        // held is declared before the lock guard, so the guard unlocks first and the calls are
        // released outside m_lock.
        std::vector<UniRef<TlcCall>> held;
        std::lock_guard<std::mutex> lock(m_lock);
        held.swap(m_held);
    }

    TlcEpConfig cfg;
    TlcEndpointSIP endpoint;
    std::string credentialUser;
    std::string credentialPassword;

private:
    std::mutex m_lock;
    std::vector<UniRef<TlcCall>> m_held;
    std::vector<std::unique_ptr<EngineCallListener>> m_listeners;
};

}  // namespace sip_test
