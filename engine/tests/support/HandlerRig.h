#pragma once

// Endpoint handlers driven straight from a test: an engine that creates no
// handlers by itself (so the core events a handler posts only show in the
// core's log), a registration client that does nothing, and a handler over
// the call model's test endpoint whose protocol hooks only record.

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/tests/support/Inbox.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TestPorts.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/tests/support/CallEngine.h"
#include "telephony/call/TlcRegClient.h"
#include "telephony/tests/support/TestProtocol.h"

// Whether the inbox holds what (after its first items), waited for.
inline bool waitAction(Inbox<std::string>& inbox, const std::string& what, size_t after = 0, int ms = 10000) {
    return waitFor(
        [&] {
            const std::vector<std::string> all = inbox.all();
            for (size_t i = after; i < all.size(); ++i)
                if (all[i] == what) return true;
            return false;
        },
        ms);
}

// SIP on a local port (UDP, or TCP only), registering as alice@127.0.0.1
// at a registrar on loopback.
inline void useLoopbackRegistrar(VorlixCfgParams& p, int localPort, int registrarPort, bool udp = true) {
    p.sip_localport = std::to_string(localPort).c_str();
    const auto [rtpLow, rtpHigh] = vorlix_test::engineRtpPorts();
    p.rtpPortLow = std::to_string(rtpLow).c_str();
    p.rtpPortHigh = std::to_string(rtpHigh).c_str();
    p.sip_useUDP = udp;
    p.sip_useTCP = !udp;
    p.sip_useTLS = false;
    p.sip_useRegistrar = true;
    p.sip_registrar = "127.0.0.1";
    p.sip_customportRegistrar = std::to_string(registrarPort).c_str();
    p.sip_alias = "alice@127.0.0.1";
}

class TestRegClient : public TlcRegClientLocal {
public:
    explicit TestRegClient(TlcEndpoint* endpoint = nullptr) : TlcRegClientLocal(endpoint) {}
    void onEvent(EvEvent*) override {}
};

// The engine of a handler test. Every core event the handlers post is seen
// in coreEvents(); every endpoint event in endpointEvents().
class HandlerRig {
public:
    explicit HandlerRig(const std::string& productLines = "",
                        const std::function<void(VorlixCfgParams&)>& settings = nullptr)
        : engine({}, 4, productLines, settings) {}

    VorlixCore& core() { return engine.core(); }
    RecordingApp& app() { return *engine.app; }

    // "name(params)" of every core event the reporter thread handled.
    std::vector<std::string> coreEvents() {
        std::vector<std::string> out;
        const std::string marker = "VORLIX CORE EVENT: \"";
        for (const std::string& l : coreLog.appender().lines()) {
            const size_t at = l.find(marker);
            if (at == std::string::npos) continue;
            const size_t nameEnd = l.find('"', at + marker.size());
            const size_t paramsAt = l.find("params: \"", nameEnd);
            const size_t paramsEnd = l.rfind('"');
            out.push_back(l.substr(at + marker.size(), nameEnd - at - marker.size()) + "(" +
                          l.substr(paramsAt + 9, paramsEnd - paramsAt - 9) + ")");
        }
        return out;
    }
    bool waitCoreEvent(const std::string& e) {
        return waitFor([&] {
            for (const std::string& x : coreEvents())
                if (x == e) return true;
            return false;
        });
    }
    // "status:subtype:protocol" of every endpoint event, in order.
    std::vector<std::string> endpointEvents() {
        auto number = [](const std::string& l, const char* key) {
            const size_t at = l.find(std::string("\"") + key + "\":");
            return at == std::string::npos ? -1 : std::atoi(l.c_str() + at + std::strlen(key) + 3);
        };
        std::vector<std::string> out;
        for (const std::string& l : app().of("onEndpointEvent"))
            out.push_back(std::to_string(number(l, "status")) + ":" + std::to_string(number(l, "subtype")) + ":" +
                          std::to_string(number(l, "protocol")));
        return out;
    }
    // The endpoint events after the UNINIT reports of init.
    std::vector<std::string> statusEvents() {
        std::vector<std::string> out;
        for (const std::string& e : endpointEvents())
            if (e.rfind("6:", 0) != 0) out.push_back(e);
        return out;
    }
    // True once `event` has been reported at least n times.
    bool waitStatus(const std::string& event, size_t n = 1, int ms = 20000) {
        return waitFor(
            [&] {
                const auto all = statusEvents();
                return static_cast<size_t>(std::count(all.begin(), all.end(), event)) >= n;
            },
            ms);
    }

    CallEngine engine;
    LogCapture coreLog{"VorlixCore"};
};

// A handler of a kind over the test endpoint (when withEndpoint), whose
// registration hooks record "<hook> <code>".
class RecordingHandler : public EndpointHandler {
public:
    RecordingHandler(VorlixCore* core, int kind = KIND_SIP, bool withEndpoint = true)
        : EndpointHandler(core, kind), m_withEndpoint(withEndpoint) {
        setLogger(UniLogger::getLogger("EndpointHandlerTest"));
    }

    Inbox<std::string> hooks;
    std::atomic<int> eventCode{0};
    std::atomic<bool> useRegistrar{true};
    UniRef<TestRegClient> client;

    TlcEndpoint* getEndpoint() override { return m_endpoint.get(); }
    tlctest::TestEndpoint* testEndpoint() { return m_endpoint.get(); }
    using EndpointHandler::epConfig;
    using EndpointHandler::setRedirectPending;

protected:
    ~RecordingHandler() override { uninit(); }
    void configureProtocol() override { epConfig().registrarEnabled = useRegistrar; }
    bool createEndpoint() override {
        if (!m_withEndpoint) return false;
        m_endpoint = std::make_unique<tlctest::TestEndpoint>(getProtocol());
        return m_endpoint->initialize(0, getEpConfig()) == 0;
    }
    bool destroyEndpoint() override {
        if (m_endpoint) m_endpoint->uninitialize();
        m_endpoint.reset();
        return true;
    }
    bool registerEndpoint() override {
        client = UniRef<TestRegClient>(new TestRegClient(m_endpoint.get()));
        setRegClient(client.get());
        return true;
    }
    int onRegistrationEvent(TlcRegClient*, int status, const UniStr&) override {
        hooks.add("event " + std::string(regClientStatusName(status)));
        return eventCode;
    }
    void onRegistrationFailure(int code) override { hooks.add("failure " + std::to_string(code)); }
    void onUnregistered(int code) override { hooks.add("unregistered " + std::to_string(code)); }

private:
    const bool m_withEndpoint;
    std::unique_ptr<tlctest::TestEndpoint> m_endpoint;
};
