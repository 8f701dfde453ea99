#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "base/json/JSON.h"
#include "base/tests/support/Wait.h"
#include "jsonapi/VorlixCoreJSON.h"
#include "jsonapi/tests/support/RecordingListener.h"

// Posts a marker event and waits for it: everything the front end queued
// before has then reached the listener.
inline bool drainEvents(VorlixCoreJSON& fe, RecordingListener& l) {
    static std::atomic<int> markers{0};
    const int n = ++markers;
    JSON_object d;
    d.set("marker", n);
    fe.postEvent("sentinel", d);
    const std::string text = "\"marker\":" + std::to_string(n) + "}";
    // Looked for anywhere: what came after the marker must not hide it.
    return waitFor([&] {
        for (const std::string& e : l.got.all())
            if (e.find(text) != std::string::npos) return true;
        return false;
    });
}

// The events as "name details" (the network event by its name only),
// responses as "R " + envelope; the marker left out.
inline std::vector<std::string> eventTexts(RecordingListener& l) {
    std::vector<std::string> out;
    for (const std::string& e : l.got.all()) {
        if (e.rfind("E ", 0) != 0) {
            out.push_back(e);
            continue;
        }
        JSON_object o;
        if (!o.parse(UniStr(e.substr(2).c_str()))) continue;
        const std::string name = o.getStringForKey("event").c_str();
        if (name == "sentinel") continue;
        if (name == "networkNotification") {
            out.push_back(name);
            continue;
        }
        JSON_abstract* d = o.getValuePtrForKey("details");
        out.push_back(name + " " + (d ? std::string(d->toString().c_str()) : std::string()));
    }
    return out;
}

// Sends a command with the next sequence numbers and returns its result as
// text. A command that may answer nothing is followed by a probe: "none"
// when only the probe's answer came. Commands that answer wait for their
// own (the workers run in parallel). Empty when nothing came in time.
inline std::string askCommand(VorlixCoreJSON& fe, RecordingListener& l, int& seqCounter, const std::string& command,
                              const std::string& params, bool answers = false) {
    const int seq = ++seqCounter;
    fe.processCommand(UniStr(
        (R"({"seqN":)" + std::to_string(seq) + R"(,"command":")" + command + R"(","params":)" + params + "}").c_str()));
    const int probe = answers ? -2 : ++seqCounter;
    if (!answers)
        fe.processCommand(UniStr((R"({"seqN":)" + std::to_string(probe) + R"(,"command":"probe","params":{}})").c_str()));
    std::string found = "none";
    const bool answered = waitFor([&] {
        for (const std::string& e : l.got.all()) {
            if (e.rfind("R ", 0) != 0) continue;
            JSON_object o;
            if (!o.parse(UniStr(e.substr(2).c_str()))) continue;
            const int n = o.getIntForKey("seqN");
            if (n == seq) {
                JSON_abstract* r = o.getValuePtrForKey("result");
                found = r ? std::string(r->toString().c_str()) : "";
                return true;
            }
            if (n == probe) return true;
        }
        return false;
    });
    return answered ? found : std::string();
}

// The first event named name whose text holds every piece, waited for;
// empty when none came in time.
inline std::string waitEventText(RecordingListener& l, const std::string& name,
                                 const std::vector<std::string>& pieces, int timeoutMs = 20000) {
    std::string found;
    waitFor(
        [&] {
            for (const std::string& e : eventTexts(l)) {
                if (e.rfind(name + " ", 0) != 0) continue;
                bool all = true;
                for (const std::string& p : pieces) all = all && e.find(p) != std::string::npos;
                if (all) {
                    found = e;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}
