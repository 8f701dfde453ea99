#pragma once

#include <memory>
#include <string>

// The application's side of the engine's JSON interface. Both callbacks run
// on the engine's event pump thread while the pump holds its lock: move the
// work to another thread (the application's bridge moves it to the main
// loop) and never call back into the SDK object from here.
class VorlixCoreSDKListener {
public:
    virtual ~VorlixCoreSDKListener() = default;
    // eventName: the envelope's "event"; json: the whole event envelope.
    virtual void onEvent(const std::string& eventName, const std::string& json) = 0;
    // commandName: the command answered; json: the whole response envelope.
    virtual void onResponse(const std::string& commandName, const std::string& json) = 0;
};

// The one door from the application to the engine. Every operation runs on
// the caller's thread, which is the application's main thread. The string
// cipher is a pair of class operations of the implementation
// (iosVorlixCoreSDK::encryptString / decryptString).
class VorlixCoreSDK {
public:
    virtual ~VorlixCoreSDK() = default;
    // Runs the engine's start-up pass before it returns; true when started
    // (or already running).
    virtual bool start() = 0;
    // Unregisters every listener, quits the engine and leaves the object
    // over a fresh engine that is not started. Blocks for the whole quit.
    virtual void stop() = 0;
    // The application id of this registration (1, 2, ... per engine); -1
    // when there is no engine. The listener is held until unregistered.
    virtual int registerListener(std::shared_ptr<VorlixCoreSDKListener> listener) = 0;
    virtual void unregisterListener(const std::shared_ptr<VorlixCoreSDKListener>& listener) = 0;
    // A JSON command envelope; the answer comes as a response.
    virtual void processCommand(const std::string& command) = 0;
};
