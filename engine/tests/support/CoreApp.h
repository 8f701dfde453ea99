#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/streams/ArcHandler.h"
#include "base/core/UniRef.h"
#include "base/tests/support/Inbox.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/core/JsonLineApplication.h"
#include "engine/core/VorlixCore.h"
#include "engine/tests/support/EngineRoot.h"

// Writes the runtime root's product file ("key = value" lines).
inline void writeProduct(const EngineRoot& root, const std::string& lines) {
    std::ofstream(root / "product.ini") << lines;
}

// The recording application of the engine tests: every notification as
// one JSON line, in arrival order.
class RecordingApp : public JsonLineApplication {
public:
    RecordingApp() : JsonLineApplication("Vorlix", [this](const std::string& l) { lines.add(l); }) {}
    // The lines must outlive every notification: stop before they go.
    ~RecordingApp() override { stop(); }

    // The resource archive the engine plays notifications from; none unless set.
    void setArchive(ArcHandler* archive) {
        std::lock_guard<std::mutex> g(m_archiveLock);
        m_archive = UniRef<ArcHandler>::retain(archive);
    }
    void setResourceArchive(ArcHandler* archive) { setArchive(archive); }
    ArcHandler* getResourceArchive() override {
        std::lock_guard<std::mutex> g(m_archiveLock);
        UniRef<ArcHandler> a = m_archive;
        return a.detach();
    }

    VorlixCore& core() { return *getCore(); }
    // The lines of one operation.
    std::vector<std::string> of(const std::string& op) {
        std::vector<std::string> out;
        for (const std::string& l : lines.all())
            if (l.find("\"op\":\"" + op + "\"") != std::string::npos) out.push_back(l);
        return out;
    }
    bool waitFor(const std::string& op, size_t n = 1, int ms = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (of(op).size() < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            lines.waitFor(lines.count() + 1, std::chrono::milliseconds(20));
        }
        return true;
    }

    Inbox<std::string> lines;

private:
    std::mutex m_archiveLock;
    UniRef<ArcHandler> m_archive;
};

// Endpoint handlers that only record what the core asks of them, as
// "<operation> <kind>" texts, and on which thread.
struct HandlerRecord {
    Inbox<std::string> calls;
    Inbox<std::string> threads;
    std::atomic<int> created{0};
};

class TestEndpointHandler : public EndpointHandler {
public:
    TestEndpointHandler(VorlixCore* core, int kind, HandlerRecord* record)
        : EndpointHandler(core, kind), m_record(record) {}

    bool init() override { return note("init"); }
    bool uninit() override { return note("uninit"); }
    bool reRegister() override { return note("reRegister"); }
    void startReinitTimer() override { note("reinitTimer"); }
    void startReinitTimerIn(int32_t ms) override { note("reinitTimerIn" + std::to_string(ms)); }
    void setUSernameAndPassword(const UniStr& user, const UniStr& password, bool use) override {
        note(std::string("credentials ") + user.c_str() + "/" + password.c_str() + (use ? " use" : " refused"));
    }

    static const char* kindName(int kind) {
        switch (kind) {
            case KIND_SIP: return "SIP";
            case KIND_H323: return "H323";
            case KIND_RTSP: return "RTSP";
            default: return "EMU";
        }
    }
    // A factory for the core that counts what it creates.
    static VorlixCore::EndpointHandlerFactory factory(HandlerRecord* record) {
        return [record](VorlixCore* core, int kind) -> EndpointHandler* {
            ++record->created;
            return new TestEndpointHandler(core, kind, record);
        };
    }

private:
    bool note(const std::string& what) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        m_record->threads.add(name);
        m_record->calls.add(what + " " + kindName(getKind()));
        return true;
    }
    HandlerRecord* m_record;
};
