#pragma once

#include <functional>
#include <string>

#include "base/tests/support/Inbox.h"
#include "jsonapi/VorlixCoreJSONListener.h"

// A JSON listener that keeps every envelope it gets, "E " + text for
// events and "R " + text for responses, in arrival order. onEventHook runs
// inside onEvent (on the pump's thread, pump mutex held).
class RecordingListener : public VorlixCoreJSONListener {
public:
    bool isAppID(int appID) override { return appID == getAppID(); }
    void onEvent(const UniStr&, const UniStr& envelope) override {
        got.add("E " + std::string(envelope.view()));
        if (onEventHook) onEventHook();
    }
    void onResponse(const UniStr&, const UniStr& envelope) override {
        got.add("R " + std::string(envelope.view()));
    }
    Inbox<std::string> got;
    std::function<void()> onEventHook;
};
