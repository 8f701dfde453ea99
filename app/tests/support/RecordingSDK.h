#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/platform/AppValue.h"
#include "ios/sdk/VorlixCoreSDK.h"

// An SDK object that records what the application sends and lets the test
// play the engine's responses and events to the registered listener.
class RecordingSDK : public VorlixCoreSDK {
public:
    bool start() override {
        ++starts;
        return true;
    }
    void stop() override { ++stops; }
    int registerListener(std::shared_ptr<VorlixCoreSDKListener> l) override {
        listener = std::move(l);
        return ++appIDs;
    }
    void unregisterListener(const std::shared_ptr<VorlixCoreSDKListener>&) override { listener.reset(); }
    void processCommand(const std::string& command) override {
        std::lock_guard lock(mutex);
        sent.push_back(*JSONObject(command));
    }

    std::vector<AppValue> commands() {
        std::lock_guard lock(mutex);
        return sent;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const AppValue& c : commands()) out.push_back(c["command"].asString());
        return out;
    }
    // The last envelope of that command.
    AppValue last(const std::string& name) {
        auto all = commands();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if ((*it)["command"].asString() == name) return *it;
        return AppValue();
    }
    // Answers the last envelope of that command with result.
    void respond(const std::string& name, const AppValue& result) {
        respondSeq(name, last(name)["seqN"].asInteger(), result);
    }
    void respondSeq(const std::string& name, int64_t seqN, const AppValue& result) {
        AppValue r = AppValue::object();
        r.set("appID", appIDs).set("seqN", seqN).set("command", name).set("result", result);
        listener->onResponse(name, *JSONString(r));
    }
    void event(const std::string& name, const AppValue& details) {
        AppValue e = AppValue::object();
        e.set("seqN", 1).set("event", name).set("details", details);
        listener->onEvent(name, *JSONString(e));
    }

    std::mutex mutex;
    std::vector<AppValue> sent;
    std::shared_ptr<VorlixCoreSDKListener> listener;
    int appIDs = 0;
    int starts = 0;
    int stops = 0;
};

// A JSON object literal as a value.
inline AppValue J(const char* text) { return *JSONObject(text); }
