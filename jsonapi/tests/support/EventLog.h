#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "base/JSON.h"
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
    return waitFor([&] {
        const auto all = l.got.all();
        return !all.empty() && all.back().find(text) != std::string::npos;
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
