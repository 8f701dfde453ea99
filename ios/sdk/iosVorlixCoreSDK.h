#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "base/threads/UniMutex.h"
#include "ios/sdk/VorlixCoreSDK.h"
#include "ios/sdk/iosJSONListenerInternal.h"

class UniLogger;
class iosCoreJSONWrapper;

// The shared SDK object (VorlixSDK::sharedCoreSDK). It keeps one dictionary
// entry per registered application listener, keyed by the application id
// the front end gave it, and forwards every delivery of the front end to
// the listener it belongs to.
//
// Lock order: the dictionary mutex is taken before the front end's listener
// lock, never after. Deliveries run on the pump's thread with the pump's
// lock held and never take the dictionary mutex; an application listener
// that called back into this object from a delivery would break the order.
class iosVorlixCoreSDK : public VorlixCoreSDK, public iosJSONListenerBridgeProtocol {
public:
    // Null when there is no wrapper or it has no front end. The wrapper is
    // not owned: it belongs to VorlixSDK.
    static std::unique_ptr<iosVorlixCoreSDK> create(iosCoreJSONWrapper* wrapper);
    ~iosVorlixCoreSDK() override;
    iosVorlixCoreSDK(const iosVorlixCoreSDK&) = delete;
    iosVorlixCoreSDK& operator=(const iosVorlixCoreSDK&) = delete;

    // Runs on the caller's (main) thread.
    bool start() override;
    // Unregisters every listener, quits the engine (looking every 500 ms
    // whether the core has finished) and takes the recycled wrapper.
    void stop() override;
    int registerListener(std::shared_ptr<VorlixCoreSDKListener> listener) override;
    // Logs a warning for each entry that holds another listener.
    void unregisterListener(const std::shared_ptr<VorlixCoreSDKListener>& listener) override;
    void processCommand(const std::string& command) override;

    // Unregisters every listener from the front end and drops the
    // dictionary; recreate: start an empty one.
    void releaseListeners(bool recreate);

    // The bridge entries, on the pump's thread.
    void eventReceived(const iosJSONMessageContainer& container) override;
    void responseReceived(const iosJSONMessageContainer& container) override;

    // The engine's string cipher with the run-time key; an empty text on
    // failure (a malformed cipher text, no engine).
    static std::string encryptString(const std::string& text);
    static std::string decryptString(const std::string& cipherText);

    iosCoreJSONWrapper* getWrapper() const noexcept { return m_wrapper.load(); }
    // Registrations in the dictionary.
    size_t getListenerCount();

    static constexpr int kQuitPollMs = 500;

private:
    explicit iosVorlixCoreSDK(iosCoreJSONWrapper* wrapper);
    void deliver(const iosJSONMessageContainer& container, bool isEvent);

    using Dictionary = std::map<int, std::unique_ptr<iosJSONListenerInternalWrapper>>;

    UniLogger* m_logger;
    std::atomic<iosCoreJSONWrapper*> m_wrapper;
    UniMutex m_dictionaryMutex;
    std::unique_ptr<Dictionary> m_listenerDictionary;
};
