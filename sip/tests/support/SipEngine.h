#pragma once

// The SIP endpoint on loopback as end-to-end tests and benchmarks use it:
// recording listeners on the endpoint and on every call, and media that
// can receive PCMU, PCMA, telephone events, H.264 and H.263, so that each
// INVITE carries an offer.

#include <unistd.h>

#include <functional>
#include <string>

#include "base/tests/support/Wait.h"
#include "sdp/tests/support/SdpCalls.h"
#include "sip/TlcEndpointSIP.h"
#include "sip/tests/support/SipStack.h"
#include "telephony/tests/support/TestProtocol.h"

namespace sip_test {

class SipEngine {
public:
    // config: loopbackConfig with the port; its RTP range is moved by the
    // process id so that programs running side by side do not collide.
    explicit SipEngine(TlcEpConfig c, const SIPTiming& timing = SIPTiming()) : config(std::move(c)) {
        if (config.maxCalls < 4) config.maxCalls = 4;
        config.rtpPortMin = 30000 + static_cast<int>(getpid() % 400) * 50;
        config.rtpPortMax = config.rtpPortMin + 48;
        endpoint.setSIPTiming(timing);
        listener.onCall = [this](TlcCall* call) {
            auto* calls = static_cast<tlctest::RecordingCallListener*>(call->getListener());
            // Media are made on the endpoint thread before the call starts:
            // they get their capabilities as the last one appears.
            calls->setHook([this, call](const std::string& event) {
                if (event == "medium:VIDEO")
                    sdptest::giveDefaultCapabilities(call->getAudioMedium().get(), call->getVideoMedium().get());
                if (onEvent) onEvent(call, event);
            });
        };
        endpoint.setListener(&listener);
        result = endpoint.initialize(0, config);
    }
    ~SipEngine() {
        for (TlcCall* c : listener.calls.all()) c->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
        for (TlcCall* c : listener.calls.all()) waitFor([&] { return c->getState() == TlcCall::CALLSTATE_IDLE; }, 5000);
        endpoint.uninitialize();
        listener.releaseCalls();
    }

    // A new call to target and its place in listener.calls; -1 when the
    // endpoint made none.
    int call(const std::string& target) {
        const size_t n = listener.calls.count();
        if (!endpoint.makeCall(target)) return -1;
        return listener.calls.waitFor(n + 1) ? static_cast<int>(n) : -1;
    }
    TlcCall* at(int n) { return listener.calls.all().at(static_cast<size_t>(n)); }
    tlctest::RecordingCallListener& events(int n) { return listener.callListener(static_cast<size_t>(n)); }
    // Waits until call n reports an event that starts with prefix.
    bool waitEvent(int n, const std::string& prefix, int ms = 10000) {
        auto& e = events(n);
        return waitFor(
            [&] {
                for (const std::string& s : e.events.all())
                    if (s.compare(0, prefix.size(), prefix) == 0) return true;
                return false;
            },
            ms);
    }

    // Runs for every event of every call, on the call's thread (set it
    // before the first call).
    std::function<void(TlcCall*, const std::string&)> onEvent;
    TlcEpConfig config;
    TlcEndpointSIP endpoint;
    tlctest::RecordingEndpointListener listener;
    int result = -99;
};

}  // namespace sip_test
