#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "ios/sdk/VorlixCoreSDK.h"

// An engine SDK object that runs no engine: start plays the events of a
// successful sign-in to its listener on the calling thread's main loop
// (application notification at 0.001 s, credential request at 3 s,
// authentication success at 5 s, registration at 5.5 s). Commands go
// nowhere and are never answered.
class MockVorlixCoreSDK : public VorlixCoreSDK {
public:
    bool start() override;
    void stop() override {}
    // Always application id 1.
    int registerListener(std::shared_ptr<VorlixCoreSDKListener> listener) override;
    void unregisterListener(const std::shared_ptr<VorlixCoreSDKListener>& listener) override;
    void processCommand(const std::string&) override {}

    std::shared_ptr<VorlixCoreSDKListener> listener() const;

    void sendApplicationNotification();
    void sendAuthenticationNotification1();
    void sendAuthenticationNotification2();
    void sendEndpointNotification();

private:
    void deliver(const std::string& event, const std::string& json);

    mutable std::mutex m_mutex;
    std::weak_ptr<VorlixCoreSDKListener> m_listener;
};

// Access to the one offline SDK object.
class MockVorlixSDK {
public:
    MockVorlixSDK() = delete;
    // Created on the first call; lives as long as the process.
    static MockVorlixCoreSDK* getVorlixCoreSDK();
};
