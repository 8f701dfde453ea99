#pragma once

#include <memory>

#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "jsonapi/VorlixCoreJSONListener.h"

class UniLogger;
class VorlixCoreJSON;
class VorlixCoreSDKListener;
class iosJSONListenerInternal;

// One delivery on its way from the engine-side listener to the SDK object.
// The texts are borrowed from the event pump for that delivery only; any
// member may be missing.
struct iosJSONMessageContainer {
    iosJSONListenerInternal* listener = nullptr;
    const UniStr* msg_parsed = nullptr;  // the event or command name
    const UniStr* msg_json = nullptr;    // the envelope
};

// What the engine-side listener forwards to: the SDK object.
class iosJSONListenerBridgeProtocol {
public:
    virtual void eventReceived(const iosJSONMessageContainer& container) = 0;
    virtual void responseReceived(const iosJSONMessageContainer& container) = 0;

protected:
    ~iosJSONListenerBridgeProtocol() = default;
};

// The front end's listener for one application registration. It holds the
// application's listener for as long as it lives and hands every delivery
// to its bridge, on the pump's thread with the pump's lock held.
class iosJSONListenerInternal : public VorlixCoreJSONListener {
public:
    // frontEnd: not owned; bridge: not owned (the SDK object outlives it);
    // appListener may be null.
    iosJSONListenerInternal(VorlixCoreJSON* frontEnd, iosJSONListenerBridgeProtocol* bridge,
                            std::shared_ptr<VorlixCoreSDKListener> appListener);

    bool isAppID(int appID) override { return appID == getAppID(); }
    void onEvent(const UniStr& eventName, const UniStr& envelope) override;
    void onResponse(const UniStr& commandName, const UniStr& envelope) override;

    VorlixCoreJSON* getFrontEnd() const noexcept { return m_frontEnd; }
    VorlixCoreSDKListener* getApplicationListener() const noexcept { return m_appListener.get(); }

protected:
    ~iosJSONListenerInternal() override;

private:
    VorlixCoreJSON* m_frontEnd;
    iosJSONListenerBridgeProtocol* m_bridge;
    std::shared_ptr<VorlixCoreSDKListener> m_appListener;
    UniLogger* m_logger;
};

// The SDK's dictionary entry for one registration: it owns the engine-side
// listener and lets it go when the entry is dropped. The SDK unregisters the
// listener from the front end before dropping the entry, so no delivery is
// running on it then.
class iosJSONListenerInternalWrapper {
public:
    explicit iosJSONListenerInternalWrapper(UniRef<iosJSONListenerInternal> listener);
    ~iosJSONListenerInternalWrapper();
    iosJSONListenerInternalWrapper(const iosJSONListenerInternalWrapper&) = delete;
    iosJSONListenerInternalWrapper& operator=(const iosJSONListenerInternalWrapper&) = delete;

    iosJSONListenerInternal* getListener() const noexcept { return m_listener.get(); }

private:
    UniLogger* m_logger;
    UniRef<iosJSONListenerInternal> m_listener;
};
