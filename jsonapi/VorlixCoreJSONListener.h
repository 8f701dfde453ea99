#pragma once

#include <atomic>

#include "base/core/ReferencedObject.h"
#include "base/strings/UniStr.h"

// A receiver of the JSON interface's responses and events. Both callbacks
// run on the event pump's thread with the pump's (recursive) mutex held: a
// callback may register or unregister listeners, but must hand long work
// to another thread.
class VorlixCoreJSONListener : public ReferencedObject {
public:
    // Set by the pump when the listener is registered.
    int getAppID() const noexcept { return m_appID.load(); }
    void setAppID(int appID) noexcept { m_appID.store(appID); }

    // Whether a response addressed to appID is this listener's.
    virtual bool isAppID(int appID) = 0;
    virtual void onEvent(const UniStr& eventName, const UniStr& envelope) = 0;
    virtual void onResponse(const UniStr& commandName, const UniStr& envelope) = 0;

protected:
    ~VorlixCoreJSONListener() override = default;

private:
    std::atomic<int> m_appID{0};
};
