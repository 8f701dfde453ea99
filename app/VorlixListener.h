#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/platform/AppValue.h"

class VorlixCoreSDK;
class VorlixListener;

// A completion gets the response's "result" (null when the text did not
// parse or had none).
using VorlixCompletion = std::function<void(const AppValue& result)>;
// An event receiver's action gets the event's "details".
using VorlixEventAction = std::function<void(const AppValue& details)>;

// A command held behind the gate, or (with only the completion set) one
// waiting for its response.
class VorlixListenerCommand {
public:
    std::string command;
    AppValue params;
    VorlixCompletion completionBlock;

    void performOnListener(VorlixListener& listener) const;
    void notifyOfResult(const AppValue& result) const;
};

// An event receiver: the receiving object and the name of its action. Two
// entries are the same receiver when object and action are, so adding one
// twice runs it once per event.
class VorlixListenerDelegate {
public:
    const void* object = nullptr;
    std::string selector;
    VorlixEventAction action;

    bool isEqualToVorlixListenerDelegate(const VorlixListenerDelegate& other) const {
        return object == other.object && selector == other.selector;
    }
};

// The application's only road to the engine. Commands go out as JSON
// envelopes {appID, seqN, command, params}; until the engine has registered
// with its server only "setUserSettings", "getAppInfo" and
// "performAuthentication" pass, the rest are held and replayed in order
// after registration. Completions wait per command name; responses and
// events are moved from the SDK's delivery thread to the main loop.
//
// A response runs a completion only when it answers a seqN this bridge sent
// and has not seen answered: a response relayed from elsewhere runs nothing.
//
// Locks: m_commandsMutex guards the held commands, the waiting completions
// and seqN (one lock, so a replay and a stop cannot take them in opposite
// orders); m_eventsMutex guards the receivers and is the only lock taken on
// the SDK's delivery thread. Completions and actions run with no lock held.
class VorlixListener {
public:
    // sdk: the engine SDK object to use (the offline one in tests); when
    // null, the shared one of VorlixSDK is taken on the first start.
    explicit VorlixListener(VorlixCoreSDK* sdk = nullptr);
    ~VorlixListener();
    VorlixListener(const VorlixListener&) = delete;
    VorlixListener& operator=(const VorlixListener&) = delete;

    // The shared bridge, created on first request. The application does not
    // use it: the call handler creates its own, and creating one after the
    // shared one exists is a fault that stops the process.
    static VorlixListener& instance();

    // Commands that pass the gate in every state.
    static bool isPreRegistrationCommand(const std::string& name);
    // The authentication user name: the calling number percent-encoded.
    static std::string encodeUserName(const std::string& number);

    // Main thread.
    void startCore();
    void createCore();
    // Any thread. Stops now, or (with responses pending) when the last one
    // has run; blocks while the SDK object stops.
    void stopCore();
    void setCallingNumber(const std::string& number, const std::string& password);
    void performLoginCommand();
    void performCommand(const std::string& name, const AppValue& params = AppValue(),
                        VorlixCompletion completion = nullptr);
    void processCommand(const AppValue& envelope, VorlixCompletion completion);
    void addEventListener(const void* object, const std::string& selector, VorlixEventAction action,
                          const std::string& event);
    void removeEventListener(const void* object, const std::string& event);
    void hitCommandStack();
    void updateCoreSettings();

    // The SDK's delivery thread.
    void onEvent(const std::string& eventName, const std::string& json);
    void onResponse(const std::string& commandName, const std::string& json);
    void notifyDelegateOfEvent(const std::string& eventName, const AppValue& details);
    void notifyDelegateOfResponse(const std::string& commandName, int64_t seqN, const AppValue& result);

    // Main thread: the bridge's own "endpointNotification" receiver.
    void performAuthenticationEvent(const AppValue& details);

    int loginState() const { return m_loginState.load(); }
    int32_t seqN() const;
    int appID() const { return m_appID.load(); }
    VorlixCoreSDK* coreSDK() const { return m_coreSDK; }
    size_t heldCommandCount() const;

private:
    class SdkListener;

    VorlixCoreSDK* m_coreSDK = nullptr;
    std::shared_ptr<SdkListener> m_sdkListener;
    // Tasks posted to the main loop check this before touching the bridge.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);

    std::atomic<int> m_appID{-1};
    std::atomic<int> m_loginState{0};
    std::atomic<bool> m_stopRequested{false};

    mutable std::recursive_mutex m_commandsMutex;
    int32_t m_seqN = 0;
    std::string m_callingNumber;
    std::string m_password;
    std::vector<VorlixListenerCommand> m_commandStack;
    std::map<std::string, VorlixListenerCommand> m_commandDelegates;
    std::set<int64_t> m_unanswered;

    std::mutex m_eventsMutex;
    std::map<std::string, std::vector<VorlixListenerDelegate>> m_eventDelegates;
};
