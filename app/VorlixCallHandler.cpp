/*
 * Drives the Vorlix core through VorlixListener: commands go out with performCommand and optional
 * result callbacks, and notification events come back to handler methods registered by name. login
 * registers the authentication, application, endpoint and call listeners, starts the core and asks
 * for the app info; endpoint and call events then move m_state and report registration, calls,
 * forced logouts and errors to the weakly held delegate. Credentials, the login count and the
 * version strings are read and written under m_mutex. Callbacks that use this check a life() token
 * first, so a result that arrives after the handler is gone is dropped.
 */
#include "app/VorlixCallHandler.h"

#include "app/AppAlerts.h"
#include "app/InCallControl.h"
#include "app/platform/PhoneNumber.h"
#include "ios/sdk/VorlixLog.h"

namespace {

const char* yesNo(bool b) { return b ? "YES" : "NO"; }

AppValue lineZero() {
    AppValue p = AppValue::object();
    p.set("lineNum", 0);
    return p;
}

// Parameters for showVideoComposer, sent when a call connects and when it ends.
AppValue shown(bool visible) {
    AppValue p = AppValue::object();
    p.set("shown", visible);
    return p;
}

// A reason may be a word or a list of words.
std::string reasonText(const AppValue& reason) {
    if (reason.isString()) return reason.asString();
    // A null reason reads "(null)"; a list becomes JSON text, and a reason that cannot be written
    // as JSON gives an empty string.
    if (reason.isNull()) return "(null)";
    return JSONString(reason).value_or("");
}

}  // namespace

VorlixCallHandler::VorlixCallHandler(VorlixCoreSDK* sdk) : m_vorlixListener(std::make_unique<VorlixListener>(sdk)) {
    // Registered at construction rather than in login, so provisioning errors reach the delegate
    // before any login.
    m_vorlixListener->addEventListener(this, "provisioningErrorEvent:",
                                       [this](const AppValue& d) { provisioningErrorEvent(d); }, "provisioningError");
    setInCallControl(InCallControlFactory::create());
}

VorlixCallHandler::~VorlixCallHandler() = default;

void VorlixCallHandler::setInCallControl(std::shared_ptr<qel::InCallProtocol> control) {
    // The control gets this handler as its core before it is stored; a null control is stored too,
    // and the call events then skip it.
    if (control) control->setQelCore(this);
    m_inCallControl = std::move(control);
}

std::string VorlixCallHandler::version() const {
    std::lock_guard lock(m_mutex);
    return m_version;
}

std::string VorlixCallHandler::buildNumber() const {
    std::lock_guard lock(m_mutex);
    return m_buildNumber;
}

void VorlixCallHandler::setDelegate(std::weak_ptr<qel::CallHandlerDelegate> delegate) { m_delegate = std::move(delegate); }

void VorlixCallHandler::setNumber(const std::string& number) {
    std::lock_guard lock(m_mutex);
    m_number = number;
}

void VorlixCallHandler::setPassword(const std::string& password) {
    std::lock_guard lock(m_mutex);
    m_password = password;
}

void VorlixCallHandler::login() {
    {
        std::lock_guard lock(m_mutex);
        // Reset on each login, so every login allows one retry after invalid credentials.
        m_loginCount = 0;
    }
    VorlixListener& bridge = *m_vorlixListener;
    bridge.addEventListener(this, "authenticationNotificationEvent:",
                            [this](const AppValue& d) { authenticationNotificationEvent(d); },
                            "authenticationNotification");
    bridge.addEventListener(this, "applicationNotificationEvent:",
                            [this](const AppValue& d) { applicationNotificationEvent(d); }, "applicationNotification");
    bridge.addEventListener(this, "endpointNotificationEvent:",
                            [this](const AppValue& d) { endpointNotificationEvent(d); }, "endpointNotification");
    bridge.addEventListener(this, "callNotificationEvent:", [this](const AppValue& d) { callNotificationEvent(d); },
                            "callNotification");
    // The listeners are registered before the core starts, so notifications it sends while
    // starting find their handlers.
    bridge.startCore();
    std::weak_ptr<int> alive = life();
    bridge.performCommand("getAppInfo", AppValue(), [this, alive](const AppValue& result) {
        // The handler may be gone by the time the app info arrives; the token check keeps this
        // lambda from touching freed members.
        if (!alive.lock()) return;
        std::lock_guard lock(m_mutex);
        m_version = result["version"].asString();
        m_buildNumber = result["buildNumber"].asString();
    });
}

void VorlixCallHandler::logout() { m_vorlixListener->stopCore(); }

void VorlixCallHandler::setMicMutedDefault(bool muted) {
    AppValue core = AppValue::object();
    core.set("micDefaultMutedOnCall", muted);
    AppValue params = AppValue::object();
    params.set("coreSettings", core);
    // Only a failure is acted on, and then only by a warning; the current mute is set right after
    // through setMicMuted either way.
    m_vorlixListener->performCommand("setCoreSettings", params, [muted](const AppValue& result) {
        if (!result["returnValue"].asBool())
            VorlixLog::warnMsg(std::string("micDefaultMutedOnCall ") + yesNo(muted) +
                               " failed reason(s): " + reasonText(result["reason"]));
    });
    setMicMuted(muted);
}

void VorlixCallHandler::setMicMuted(bool muted) {
    AppValue params = AppValue::object();
    params.set("micMuted", muted);
    m_vorlixListener->performCommand("setMicMuted", params, [muted](const AppValue& result) {
        // A failed mute is only logged; no state changes and the delegate is not told.
        if (!result["returnValue"].asBool()) VorlixLog::warnMsg(std::string("setMicMuted ") + yesNo(muted) + " failed");
    });
}

void VorlixCallHandler::setCameraPrivacy(bool privacy) {
    AppValue params = AppValue::object();
    params.set("privacyMode", privacy);
    m_vorlixListener->performCommand("setCameraPrivacyMode", params, [privacy](const AppValue& result) {
        if (!result["returnValue"].asBool())
            VorlixLog::warnMsg(std::string("setCameraPrivacyMode ") + yesNo(privacy) + " failed");
    });
}

void VorlixCallHandler::sendDTMF(const std::string& digits) {
    AppValue params = lineZero();
    params.set("dtmf", digits);
    m_vorlixListener->performCommand("sendDTMF", params);
}

void VorlixCallHandler::makeCallToNumber(const std::string& number, MakeCallResult result) {
    AppValue params = AppValue::object();
    params.set("dialString", number);
    // The result runs once the core answers: "callNotStarted" gives error code 4 with the core's
    // reason, any other answer gives null, meaning the call started. A null result is skipped.
    m_vorlixListener->performCommand("makeCall", params, [result](const AppValue& r) {
        if (!result) return;
        if (r["notification"].asString() == "callNotStarted") {
            qel::CallHandlerError error{qel::CallHandlerError::kDomain, 4, r["reason"].asString()};
            result(&error);
        } else {
            result(nullptr);
        }
    });
}

void VorlixCallHandler::answerCall() { m_vorlixListener->performCommand("answerCall", lineZero()); }

void VorlixCallHandler::endCall() {
    std::weak_ptr<int> alive = life();
    // The delegate hears of the drop only after the core answers dropCall, and only while the
    // handler still lives.
    m_vorlixListener->performCommand("dropCall", lineZero(), [this, alive](const AppValue&) {
        if (!alive.lock()) return;
        if (auto d = delegate()) d->callHandlerDroppedCall(*this);
    });
}

void VorlixCallHandler::applicationNotificationEvent(const AppValue& details) {
    // Only "requestUserSettings" is handled: it is answered with an empty userSettings object and
    // the listener is then removed, so it is answered once per login.
    if (details["notification"].asString() != "requestUserSettings") return;
    AppValue params = AppValue::object();
    params.set("userSettings", AppValue::object());
    m_vorlixListener->performCommand("setUserSettings", params);
    m_vorlixListener->removeEventListener(this, "applicationNotification");
}

void VorlixCallHandler::authenticationNotificationEvent(const AppValue& details) {
    const std::string& word = details["notification"].asString();
    // The first invalid-credential notice sets the stored number and password again and retries
    // the login; the second reports code 2; any later one is ignored. The credentials are copied
    // under the lock, which is released before calling into the listener or the delegate.
    if (word == "credentialNotValid") {
        std::unique_lock lock(m_mutex);
        if (m_loginCount == 0) {
            m_loginCount = 1;
            std::string number = m_number, password = m_password;
            lock.unlock();
            m_vorlixListener->setCallingNumber(number, password);
            m_vorlixListener->performLoginCommand();
        } else if (m_loginCount == 1) {
            m_loginCount = 2;
            lock.unlock();
            notifyLoginFailureCode(2, kInvalidAccountText);
        }
        return;
    }
    if (word == "authenticationSuccessful") {
        // Once authenticated, further authentication notices are no longer delivered to this
        // handler.
        m_vorlixListener->removeEventListener(this, "authenticationNotification");
        return;
    }
    // Any other word reports code 3 with the word in the text, or "(null)" when the details carry
    // no notification.
    notifyLoginFailureCode(3, "There was a problem connecting to the server. Please contact Halvern. (" +
                                  (details.has("notification") ? word : std::string("(null)")) + ")");
}

// Codes used: 1 provisioning, 2 invalid account, 3 server problem; with no delegate left the error
// is dropped.
void VorlixCallHandler::notifyLoginFailureCode(int code, const std::string& reason) {
    qel::CallHandlerError error{qel::CallHandlerError::kDomain, code, reason};
    if (auto d = delegate()) d->callHandlerLoginError(*this, error);
}

void VorlixCallHandler::endpointNotificationEvent(const AppValue& details) {
    const std::string& type = details["type"].asString();
    // m_state becomes 1 on registration, 2 while unregistering, and 0 after a forced disconnect.
    if (type == "STATUS_NOTREGISTERED") {
        if (details["subtype"].asString() == "PXS_SEIZED") handlePXSSeized();
    } else if (type == "STATUS_REGISTERED") {
        // A registration notice with any subtype is ignored; only a plain one counts as a
        // successful login.
        if (details.has("subtype")) return;
        m_state = 1;
        if (auto d = delegate()) d->callHandlerLoginSuccessful(*this);
    } else if (type == "STATUS_UNREGISTERING") {
        m_state = 2;
    }
}

void VorlixCallHandler::handlePXSSeized() {
    // The state never reaches an in-call value, so a seizure logs out at
    // once, during a call too.
    if (m_state == 3) m_forceSeizeAfterCall = true;
    else forceSeizedDisconnect();
}

void VorlixCallHandler::forceSeizedDisconnect() {
    // The flag is cleared first, so a later call termination does not disconnect a second time.
    m_forceSeizeAfterCall = false;
    m_vorlixListener->stopCore();
    m_state = 0;
    if (auto d = delegate()) d->callHandlerForcedLogout(*this);
}

void VorlixCallHandler::callNotificationEvent(const AppValue& details) {
    const std::string& type = details["type"].asString();
    auto d = delegate();
    if (type == "STATE_CONNECTED") {
        // The in-call controls are pointed at the application core when one exists, else at this
        // handler, before they are activated and the delegate is told.
        m_vorlixListener->performCommand("showVideoComposer", shown(true));
        qel::InCallCore* core = qel::InCallCore::applicationCore();
        if (m_inCallControl) {
            m_inCallControl->setQelCore(core ? core : this);
            m_inCallControl->activateControls();
        }
        if (d) d->callHandlerCallConnected(*this);
    } else if (type == "STATE_DIALTONE") {
        if (d) d->callHandlerReceivedDialtone(*this);
    } else if (type == "STATE_INCOMING") {
        const AppValue& party = details["remotePartyInfo"];
        std::string alias = party["alias"].asString();
        std::string number;
        // A ten-digit alias is used as the number; otherwise the id up to '@' is kept as digits
        // only, for example "12ab3@x" gives "123", and an id without '@' is used whole.
        if (isTenDigitNumber(alias)) {
            number = alias;
        } else {
            const std::string& id = party["id"].asString();
            number = digitsOnly(std::string_view(id).substr(0, id.find('@')));
        }
        if (d) d->callHandlerReceivedIncomingCall(*this, number, alias);
    } else if (type == "STATE_REMOTE_RINGING") {
        if (d) d->callHandlerReceivedRing(*this);
    } else if (type == "STATE_TERMINATED") {
        // The composer is hidden and the state returns to registered before the delegate hears of
        // the end; a deferred seizure logs out only after that.
        m_vorlixListener->performCommand("showVideoComposer", shown(false));
        m_state = 1;
        if (m_inCallControl) m_inCallControl->deactivateControls();
        if (d) d->callHandlerCallTerminated(*this);
        if (m_forceSeizeAfterCall) forceSeizedDisconnect();
    } else if (type == "STATE_DISCONNECTED") {
        // Only an unreachable disconnect shows the server alert; other subtypes are ignored.
        if (details["subtype"].asString() == "DISCONNECTED_UNREACHABLE") showServerErrorAlert();
    }
}

void VorlixCallHandler::provisioningErrorEvent(const AppValue&) {
    // The details are not read; every provisioning error reports code 1 with the same text.
    qel::CallHandlerError error{qel::CallHandlerError::kDomain, 1, "Provisioning Error"};
    if (auto d = delegate()) d->callHandlerInitializationError(*this, error);
}
