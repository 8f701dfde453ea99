#pragma once

#include <functional>
#include <memory>
#include <string>

// The application's own names: the engine has a call handler of its own,
// and one program links both.
namespace qel {

// The object an in-call control's buttons act on: the call handler until
// the first connected call, the application controller afterwards.
class InCallCore {
public:
    virtual ~InCallCore() = default;
    // The application controller's shared instance, once it installs
    // itself; null until then.
    static InCallCore* applicationCore();
    static void setApplicationCore(InCallCore* core);
};

// The in-call control's side that the call handler drives.
class InCallProtocol {
public:
    virtual ~InCallProtocol() = default;
    virtual void setQelCore(InCallCore* core) = 0;
    virtual void activateControls() = 0;
    virtual void deactivateControls() = 0;
};

// An error of "CallHandlerErrorDomain".
struct CallHandlerError {
    static constexpr const char* kDomain = "CallHandlerErrorDomain";
    std::string domain = kDomain;
    int code = 0;
    std::string localizedDescription;
};

class CallHandler;

// The call handler's reports, on the main thread.
class CallHandlerDelegate {
public:
    virtual ~CallHandlerDelegate() = default;
    virtual void callHandlerInitializationError(CallHandler& handler, const CallHandlerError& error) = 0;
    virtual void callHandlerLoginError(CallHandler& handler, const CallHandlerError& error) = 0;
    virtual void callHandlerLoginSuccessful(CallHandler& handler) = 0;
    virtual void callHandlerLoginSuspended(CallHandler& handler) = 0;
    virtual void callHandlerForcedLogout(CallHandler& handler) = 0;
    virtual void callHandlerReceivedIncomingCall(CallHandler& handler, const std::string& number,
                                                 const std::string& callerID) = 0;
    virtual void callHandlerReceivedDialtone(CallHandler& handler) = 0;
    virtual void callHandlerReceivedRing(CallHandler& handler) = 0;
    virtual void callHandlerCallConnected(CallHandler& handler) = 0;
    virtual void callHandlerCallTerminated(CallHandler& handler) = 0;
    virtual void callHandlerDroppedCall(CallHandler& handler) = 0;
};

// What the application controller asks of the engine. Requests on the main
// thread; logout on a background thread (it waits for the core to quit).
class CallHandler : public InCallCore {
public:
    // Error or none, on the main thread.
    using MakeCallResult = std::function<void(const CallHandlerError* error)>;

    virtual std::string version() const = 0;
    virtual std::string buildNumber() const = 0;
    virtual void setDelegate(std::weak_ptr<CallHandlerDelegate> delegate) = 0;
    virtual void setNumber(const std::string& number) = 0;
    virtual void setPassword(const std::string& password) = 0;
    virtual void login() = 0;
    virtual void logout() = 0;
    virtual void setMicMutedDefault(bool muted) = 0;
    virtual void setMicMuted(bool muted) = 0;
    virtual void setCameraPrivacy(bool privacy) = 0;
    virtual void sendDTMF(const std::string& digits) = 0;
    virtual void makeCallToNumber(const std::string& number, MakeCallResult result) = 0;
    virtual void answerCall() = 0;
    virtual void endCall() = 0;
};

}  // namespace qel
