#pragma once

// An engine whose endpoint handlers run the call model's test protocol: the
// calls are real TlcCalls with their own threads, driven from the test by
// posting the state changes a peer would cause.

#include <atomic>
#include <memory>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/tests/support/TestPorts.h"
#include "base/tests/support/Wait.h"
#include "engine/calls/CallHandler.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/calls/LinesManager.h"
#include "engine/config/VorlixCfg.h"
#include "engine/tests/support/CoreApp.h"
#include "telephony/tests/support/TestProtocol.h"

// An endpoint handler over the test protocol's endpoint.
class ProtocolEndpointHandler : public EndpointHandler {
public:
    ProtocolEndpointHandler(VorlixCore* core, int kind, int maxCalls)
        : EndpointHandler(core, kind), m_maxCalls(maxCalls) {
        setLogger(UniLogger::getLogger("EndpointHandlerTest"));
    }
    ~ProtocolEndpointHandler() override { uninit(); }

    TlcEndpoint* getEndpoint() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_endpoint.get();
    }
    tlctest::TestEndpoint* testEndpoint() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_endpoint.get();
    }
    // The registration status the core sees.
    void setStatus(int status) { setAppRegStatus(status); }
    // Disconnect details replaced by the registration handling, when set.
    std::atomic<int> replaceDetail{-1};
    int checkDisconnectDetail(int detail, const std::string& verbose) override {
        const int r = replaceDetail.load();
        return r >= 0 ? r : EndpointHandler::checkDisconnectDetail(detail, verbose);
    }

protected:
    void configureProtocol() override { epConfig().maxCalls = m_maxCalls; }
    bool createEndpoint() override {
        auto ep = std::make_unique<tlctest::TestEndpoint>(getProtocol());
        if (ep->initialize(0, getEpConfig()) != 0) return false;
        std::lock_guard<std::mutex> g(m_lock);
        m_endpoint = std::move(ep);
        return true;
    }
    bool destroyEndpoint() override {
        std::unique_ptr<tlctest::TestEndpoint> ep;
        {
            std::lock_guard<std::mutex> g(m_lock);
            ep = std::move(m_endpoint);
        }
        if (ep) ep->uninitialize();
        return true;
    }
    bool registerEndpoint() override { return true; }
    void redirectRegistration(const std::string&, int) override {}
    void onRetryTimer() override {}

private:
    const int m_maxCalls;
    std::mutex m_lock;
    std::unique_ptr<tlctest::TestEndpoint> m_endpoint;
};

// An initialised engine on loopback with a test-protocol handler for each
// kind asked for.
class CallEngine {
public:
    explicit CallEngine(std::set<int> kinds = {EndpointHandler::KIND_SIP}, int maxCalls = 4,
                        const std::string& productLines = "",
                        const std::function<void(VorlixCfgParams&)>& settings = nullptr,
                        bool realHandlers = false)
        : m_kinds(std::move(kinds)) {
        writeProduct(root, "localAddresses = loopback\n" + productLines);
        app = std::make_unique<RecordingApp>();
        core().setEndpointHandlerFactory([this, maxCalls, realHandlers](VorlixCore* c, int kind) -> EndpointHandler* {
            if (!m_kinds.count(kind)) return nullptr;
            if (realHandlers) return EndpointHandler::createHandler(c, kind);
            return new ProtocolEndpointHandler(c, kind, maxCalls);
        });
        core().setProvisioning([](VorlixCore*, VorlixCfg*) { return uint64_t{0}; });
        core().init();
        core().setUserSettings(UserSettingsParams());
        initResult = core().init();
        ok = initResult == 0;
        change([&](VorlixCfgParams& p) {
            const auto [rtpLow, rtpHigh] = vorlix_test::engineRtpPorts();
            p.rtpPortLow = std::to_string(rtpLow).c_str();
            p.rtpPortHigh = std::to_string(rtpHigh).c_str();
            if (settings) settings(p);
        });
        ok = ok && startKinds(m_kinds);
    }
    // Starts the endpoint handlers of these kinds as well (a test that must
    // set something up before an endpoint registers gives none above).
    bool startKinds(const std::set<int>& kinds) {
        m_kinds.insert(kinds.begin(), kinds.end());
        for (int k : kinds) core().postEvent(initEvent(k), "");
        return waitFor([&] {
            for (int k : kinds)
                if (!tlcEndpoint(k)) return false;
            return true;
        });
    }
    ~CallEngine() {
        // The calls end with their endpoints; then the engine goes.
        app.reset();
    }

    VorlixCore& core() { return app->core(); }
    // The handler of a kind (reference held by the core).
    ProtocolEndpointHandler* handler(int kind = EndpointHandler::KIND_SIP) {
        UniRef<EndpointHandler> h(core().getEndpointHandler(kind));
        return static_cast<ProtocolEndpointHandler*>(h.get());
    }
    // The protocol endpoint of a kind's handler, whichever handler it is.
    TlcEndpoint* tlcEndpoint(int kind = EndpointHandler::KIND_SIP) {
        UniRef<EndpointHandler> h(core().getEndpointHandler(kind));
        return h ? h->getEndpoint() : nullptr;
    }
    tlctest::TestEndpoint* endpoint(int kind = EndpointHandler::KIND_SIP) {
        ProtocolEndpointHandler* h = handler(kind);
        return h ? h->testEndpoint() : nullptr;
    }
    // Replaces the current settings as provisioning does: nothing is
    // re-initialised, the running handlers read the new values.
    void change(const std::function<void(VorlixCfgParams&)>& edit) {
        VorlixCfgParams p = core().getCfgParams();
        edit(p);
        VorlixCfg* cfg = core().getCfg();
        const VorlixCfgParams defaults = cfg->getDefaultParams();
        cfg->setDefaultParams(p);
        cfg->applyDefaults();
        cfg->setDefaultParams(defaults);
    }
    // The n-th call of the endpoint (creation order), waited for; the
    // reference keeps it from going when it ends.
    UniRef<tlctest::TestCall> call(size_t n, int kind = EndpointHandler::KIND_SIP) {
        UniRef<tlctest::TestCall> found;
        waitFor([&] {
            tlctest::TestEndpoint* ep = endpoint(kind);
            if (!ep) return false;
            auto calls = ep->getCalls();
            if (calls.size() <= n) return false;
            found = uniRetain(static_cast<tlctest::TestCall*>(calls[n].get()));
            return true;
        });
        return found;
    }
    // A call the user places on line 0, once its controller is there; null
    // when the engine refused it.
    UniRef<tlctest::TestCall> place(const char* dial = "sip:bob@127.0.0.1", const UniStrArray* channels = nullptr) {
        if (core().makeCall(-1, UniStr(dial), true, UniStr(), UniStr(), UniStr(), channels) != 0) return nullptr;
        UniRef<tlctest::TestCall> c = call(0);
        if (!c || !waitFor([&] { return bool(core().getCallHandler(0)); })) return nullptr;
        return c;
    }
    // Drops line 0's call and waits until everything is gone.
    bool hangUp() {
        core().dropCall(0, 0);
        return waitIdle();
    }
    // An incoming call on the endpoint, offered as a peer's INVITE would.
    // Without a dialog holding it, a refused call may end and go on the
    // endpoint's threads at once: it is told through the endpoint's list,
    // while still listed. The pointer answered is only for comparing then.
    TlcCall* incoming(TlcCall* replaced = nullptr) {
        TlcCall* c = endpoint()->onIncomingCall(nullptr, replaced);
        if (!c) return nullptr;
        for (const UniRef<TlcCall>& listed : endpoint()->getCalls())
            if (listed.get() == c)
                listed->postStateChanged(TlcCall::CALLSTATE_OFFERING, TlcCall::CALLSTATEMODE_OFFERING_INVITE, "");
        return c;
    }

    // "event:detail" of every line event the application heard so far.
    std::vector<std::string> events(int line = 0) {
        // The number after "key": in a JSON line.
        auto number = [](const std::string& l, const char* key) {
            const size_t at = l.find(std::string("\"") + key + "\":");
            return at == std::string::npos ? -1 : std::atoi(l.c_str() + at + std::strlen(key) + 3);
        };
        std::vector<std::string> out;
        for (const std::string& l : app->of("onCallEvent"))
            if (number(l, "line") == line)
                out.push_back(std::to_string(number(l, "event")) + ":" + std::to_string(number(l, "detail")));
        return out;
    }
    bool waitEvent(const std::string& e, int line = 0) {
        return waitFor([&] {
            for (const std::string& x : events(line))
                if (x == e) return true;
            return false;
        });
    }
    // Waits until every controller is gone and every line is free.
    bool waitIdle() {
        return waitFor([&] {
            for (int k : m_kinds)
                if (tlcEndpoint(k) && tlcEndpoint(k)->getCallCount() > 0) return false;
            return CallHandler::getLiveCount() == 0 && !core().hasActiveCall();
        });
    }

    EngineRoot root;
    std::unique_ptr<RecordingApp> app;
    bool ok = false;
    uint64_t initResult = 1;

private:
    static int initEvent(int kind) {
        switch (kind) {
            case EndpointHandler::KIND_H323: return CORE_EV_INIT_ENDPOINT_H323;
            case EndpointHandler::KIND_RTSP: return CORE_EV_INIT_ENDPOINT_RTSP;
            case EndpointHandler::KIND_EMU: return CORE_EV_INIT_ENDPOINT_EMU;
            default: return CORE_EV_INIT_ENDPOINT_SIP;
        }
    }
    std::set<int> m_kinds;
};
