#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "app/CallHandler.h"
#include "app/VorlixListener.h"

class VorlixCoreSDK;

// The call handler over the engine bridge: each request becomes a JSON
// command through the bridge, each engine event a delegate call, an error
// of "CallHandlerErrorDomain" or a change of its small state (0 signed out,
// 1 registered, 2 unregistering). Every call goes to line 0.
//
// The first "credentialNotValid" of a login is the engine asking for the
// credentials; only a second one is a refusal.
class VorlixCallHandler : public qel::CallHandler {
public:
    static constexpr const char* kInvalidAccountText =
        "Could not log in with this account. Are you sure that you are using a valid Qel5 number?";

    // sdk: the engine SDK object (null: the shared one of VorlixSDK).
    explicit VorlixCallHandler(VorlixCoreSDK* sdk = nullptr);
    ~VorlixCallHandler() override;

    std::string version() const override;
    std::string buildNumber() const override;
    void setDelegate(std::weak_ptr<qel::CallHandlerDelegate> delegate) override;
    void setNumber(const std::string& number) override;
    void setPassword(const std::string& password) override;
    void login() override;
    void logout() override;
    void setMicMutedDefault(bool muted) override;
    void setMicMuted(bool muted) override;
    void setCameraPrivacy(bool privacy) override;
    void sendDTMF(const std::string& digits) override;
    void makeCallToNumber(const std::string& number, MakeCallResult result) override;
    void answerCall() override;
    void endCall() override;

    void setInCallControl(std::shared_ptr<qel::InCallProtocol> control);
    std::shared_ptr<qel::InCallProtocol> inCallControl() const { return m_inCallControl; }
    int state() const { return m_state.load(); }
    VorlixListener& vorlixListener() { return *m_vorlixListener; }

    // Event receivers (main thread).
    void applicationNotificationEvent(const AppValue& details);
    void authenticationNotificationEvent(const AppValue& details);
    void endpointNotificationEvent(const AppValue& details);
    void callNotificationEvent(const AppValue& details);
    void provisioningErrorEvent(const AppValue& details);

private:
    void handlePXSSeized();
    void forceSeizedDisconnect();
    void notifyLoginFailureCode(int code, const std::string& reason);
    std::shared_ptr<qel::CallHandlerDelegate> delegate() const { return m_delegate.lock(); }
    // A liveness token for completions that outlive the handler.
    std::weak_ptr<int> life() const { return m_life; }

    std::shared_ptr<qel::InCallProtocol> m_inCallControl;
    std::atomic<int> m_state{0};
    std::unique_ptr<VorlixListener> m_vorlixListener;
    bool m_forceSeizeAfterCall = false;
    std::weak_ptr<qel::CallHandlerDelegate> m_delegate;

    mutable std::mutex m_mutex;  // the strings below
    std::string m_number;
    std::string m_password;
    std::string m_version;
    std::string m_buildNumber;
    int64_t m_loginCount = 0;
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
};
