/*
 * Records every event and response an application listener receives, as "name envelope" strings,
 * for tests to inspect later. Deliveries come from engine threads, so one mutex guards both
 * vectors. The getters return copies taken under the mutex, which lets a test read while
 * deliveries continue.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ios/sdk/VorlixCoreSDK.h"

// An application listener that keeps every delivery as "name envelope".
class SdkListener : public VorlixCoreSDKListener {
public:
    // The name and the JSON envelope are joined by one space, e.g. "initCompleted {}".
    void onEvent(const std::string& name, const std::string& json) override {
        std::lock_guard<std::mutex> g(m_mutex);
        m_events.push_back(name + " " + json);
    }
    void onResponse(const std::string& name, const std::string& json) override {
        std::lock_guard<std::mutex> g(m_mutex);
        m_responses.push_back(name + " " + json);
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_events;
    }
    std::vector<std::string> responses() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_responses;
    }
    // Deliveries whose text holds part.
    int countEvents(const std::string& part) {
        // Scans only events, not responses; a copy is taken first, so the lock is not held during
        // the search.
        int n = 0;
        for (const std::string& e : events()) n += e.find(part) != std::string::npos;
        return n;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::vector<std::string> m_responses;
};
