#pragma once

#include "jsonapi/VorlixCoreJSONListener.h"

class UniLogger;

// Held by the JSON front end while the in-call screen is shown: turns the
// start and end of a call's received presentation into the notification
// the in-call presentation button follows.
class iosOGLViewControllerJSONListener : public VorlixCoreJSONListener {
public:
    // Posted (object null) with the state under kStateKey as a bool: true
    // when the presentation starts arriving, false when it ends.
    static constexpr const char* kPresentationStateNotification = "VorliosInternalNotificationPresentationState";
    static constexpr const char* kStateKey = "value";

    iosOGLViewControllerJSONListener();

    bool isAppID(int appID) override { return appID == getAppID(); }
    // On the event pump's thread; the notification's observers run there.
    void onEvent(const UniStr& eventName, const UniStr& envelope) override;
    void onResponse(const UniStr&, const UniStr&) override {}

    // A new listener (one reference, the caller's): the front end's hook.
    static VorlixCoreJSONListener* create();

protected:
    ~iosOGLViewControllerJSONListener() override = default;

private:
    UniLogger* m_logger;
};
