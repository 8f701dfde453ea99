/*
 * Takes the subscriber from stored credentials to a signed-in engine and through calls, posting a
 * notification for each step the screens follow. Sign-in runs in order. A "verify" server query
 * comes first. A video phone number is then taken from the user name, the stored number, the one
 * usable phone or the user's choice. Last comes the call handler's login, whose delegate callbacks
 * finish or undo the sign-in. An integer state records the phase (0 after failure or sign-out, 2
 * verifying, 3 choosing a phone, 4 signed in, 6 dialling, 7 connected) and guards late answers and
 * calls. Settings and credentials live in user defaults, and factory fields, when set, replace the
 * shared platform objects.
 */
#include "app/QelCore.h"

#include <atomic>
#include <cstdio>
#include <list>
#include <mutex>
#include <thread>

#include "app/BrandingSystem.h"
#include "app/LocalStore.h"
#include "app/NumberAcquisitionModule.h"
#include "app/ServerQuery.h"
#include "app/StoreEntities.h"
#include "app/VideoPhoneModule.h"
#include "app/VorlixCallHandler.h"
#include "app/platform/PhoneNumber.h"
#include "base/logging/UniLogger.h"
#include "ios/platform/Application.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/UserDefaults.h"
#include "ios/platform/audio/AudioPlayer.h"
#include "ios/platform/audio/MainBundle.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UIView.h"
#include "ios/platform/ui/ViewSearch.h"

namespace {

UniLogger* logger() { return UniLogger::getLogger("QelCore"); }

std::mutex g_urlMutex;
std::string g_serverURL = "https://api.qelphone.net/api/";

// The format's "%@" filled with text.
std::string fillFormat(const char* format, const std::string& text) {
    // Only the first "%@" is replaced, and a format without one comes back unchanged; for example
    // "Failed: %@" with "busy" gives "Failed: busy".
    std::string out = format;
    size_t at = out.find("%@");
    if (at != std::string::npos) out.replace(at, 2, text);
    return out;
}

// A REST answer's error details as a notification's user info: texts stay
// texts, lists of texts become lists, anything else stays a value.
std::map<std::string, std::any> userInfoFrom(const AppValue& details) {
    std::map<std::string, std::any> info;
    for (const auto& [key, value] : details.asObject()) {
        if (value.isString()) {
            info[key] = value.asString();
        } else if (value.isArray()) {
            std::vector<std::string> texts;
            // A list is stored as a vector of texts only when every entry is text; a single
            // non-text entry stores the whole AppValue instead.
            bool allTexts = true;
            for (const AppValue& v : value.asArray()) {
                if (!v.isString()) allTexts = false;
                texts.push_back(v.asString());
            }
            if (allTexts)
                info[key] = texts;
            else
                info[key] = value;
        } else {
            info[key] = value;
        }
    }
    return info;
}

}  // namespace

// --- Factory ---

QelCoreFactory& QelCoreFactory::instance() {
    static QelCoreFactory factory;
    return factory;
}

std::shared_ptr<LocalStore> QelCoreFactory::localStoreSingleton() {
    // Opened on first use and then shared by every controller this factory creates.
    if (!localStore) localStore = LocalStore::open(LocalStore::kModelName, LocalStore::kStoreFileName);
    return localStore;
}

UserDefaults& QelCoreFactory::userDefaultsSingleton() {
    // An override, when set, wins; otherwise the platform's standard defaults are looked up on
    // each call.
    return userDefaults ? *userDefaults : UserDefaults::standard();
}

NotificationCenter& QelCoreFactory::notificationCenterSingleton() {
    return notificationCenter ? *notificationCenter : NotificationCenter::defaultCenter();
}

std::shared_ptr<qel::CallHandler> QelCoreFactory::callHandlerSingleton() {
    // Created on first use; the controller keeps it and becomes its delegate in construct.
    if (!callHandler) callHandler = std::make_shared<VorlixCallHandler>();
    return callHandler;
}

// --- Creation ---

void QelCore::setServerURLString(const std::string& url) {
    std::lock_guard lock(g_urlMutex);
    g_serverURL = url;
}

std::string QelCore::serverURLString() {
    std::lock_guard lock(g_urlMutex);
    return g_serverURL;
}

// The first call creates the shared controller and registers it as the in-call core; call_once
// makes concurrent first calls wait rather than create two.
std::shared_ptr<QelCore> QelCore::instance() {
    static std::once_flag once;
    static std::shared_ptr<QelCore> shared;
    std::call_once(once, [] {
        shared = create(QelCoreFactory::instance());
        qel::InCallCore::setApplicationCore(shared.get());
    });
    return shared;
}

std::shared_ptr<QelCore> QelCore::create(QelCoreFactory& factory) {
    // Built in two steps because construct hands out weak references, which need the shared_ptr to
    // own the object first.
    std::shared_ptr<QelCore> core(new QelCore(factory));
    core->construct();
    return core;
}

QelCore::QelCore(QelCoreFactory& factory)
    : PlatformObject("QelCore"),
      m_localStore(factory.localStoreSingleton()),
      m_callHandler(factory.callHandlerSingleton()),
      m_userDefaults(&factory.userDefaultsSingleton()),
      m_notificationCenter(&factory.notificationCenterSingleton()) {}

// Everything that hands out a weak reference to the controller.
void QelCore::construct() {
    m_videoPhoneModule = std::make_shared<VideoPhoneModule>(m_localStore);
    m_callHandler->setDelegate(weakSelf());
    // Queries take the URL set at this point; login sets it again, so a later setServerURLString
    // applies at the next sign-in.
    ServerQuery::setServerURLString(serverURLString());
    // A missing ring tone only silences the ring.
    m_ringSound = AudioPlayer::createWithContentsOfFile(MainBundle::resourcePath() + "/" + kRingToneName + "." +
                                                        kRingToneType);
    auto weak = weakSelf();
    m_videoPhoneModule->updateFailureAction = [weak](const std::vector<std::string>& messages) {
        if (auto self = weak.lock()) self->videoPhonesIndexFailure(AppValue(AppValue::Array(messages.begin(), messages.end())));
    };
    // Registered defaults apply only while no value is stored: vibration is on and the last
    // registration request lies in the distant past until they are set.
    m_userDefaults->registerDefaults({{kVibrationPreferenceKey, true}, {kLastRegistrationRequestDateKey, kDistantPast}});
    // The active flag is read once here; the observers below receive the application's later
    // changes.
    m_appActive = application().applicationState() == Application::STATE_ACTIVE;
    // The application object posts on the default centre.
    auto observe = [this, weak](const char* name, void (QelCore::*handler)(const Notification&)) {
        NotificationCenter::defaultCenter().addObserver(this, name, nullptr, [weak, handler](const Notification& n) {
            auto self = weak.lock();
            // Only notifications posted by this controller's own application object reach the
            // handler, and the weak hold drops them once the controller is gone.
            if (self && n.object == &self->application()) ((*self).*handler)(n);
        });
    };
    observe(Application::kWillResignActiveNotification, &QelCore::applicationWillResignActiveNotification);
    observe(Application::kDidBecomeActiveNotification, &QelCore::applicationDidBecomeActiveNotification);
    // A session left signed in restarts sign-in at once, so this must stay after every field above
    // is set.
    if (m_userDefaults->boolForKey(kCurrentlyLoggedInKey)) login();
}

QelCore::~QelCore() {
    // Removes the observers that construct registered with this object as owner.
    NotificationCenter::defaultCenter().removeObserver(this);
    if (m_continuousUpdateTimer) MainLoop::main().cancel(m_continuousUpdateTimer);
    if (m_vibrationTimer) MainLoop::main().cancel(m_vibrationTimer);
    for (auto& q : m_serverQueries) q->invalidate();
}

// --- State and preferences ---

void QelCore::setState(int state) { m_state = state; }

bool QelCore::audioPreference() const { return m_userDefaults->boolForKey(kAudioPreferenceKey); }
void QelCore::setAudioPreference(bool on) {
    m_userDefaults->setBool(kAudioPreferenceKey, on);
    m_userDefaults->synchronize();
}
bool QelCore::vibrationPreference() const { return m_userDefaults->boolForKey(kVibrationPreferenceKey); }
void QelCore::setVibrationPreference(bool on) {
    m_userDefaults->setBool(kVibrationPreferenceKey, on);
    m_userDefaults->synchronize();
}
bool QelCore::micDefaultMutedOnCall() const { return m_userDefaults->boolForKey(kMicMutedPreferenceKey); }
void QelCore::setMicDefaultMutedOnCall(bool muted) {
    m_userDefaults->setBool(kMicMutedPreferenceKey, muted);
    m_userDefaults->synchronize();
    m_callHandler->setMicMutedDefault(muted);
}
bool QelCore::flashPreference() const { return m_userDefaults->boolForKey(kFlashPreferenceKey); }
void QelCore::setFlashPreference(bool on) {
    m_userDefaults->setBool(kFlashPreferenceKey, on);
    m_userDefaults->synchronize();
}

std::optional<std::string> QelCore::username() const {
    // An absent key gives nullopt, which keeps a stored empty text distinct from no user name.
    if (!m_userDefaults->object(kUserNameKey)) return std::nullopt;
    return m_userDefaults->stringForKey(kUserNameKey);
}

void QelCore::setUsername(const std::optional<std::string>& username) {
    if (username)
        m_userDefaults->setString(kUserNameKey, *username);
    else
        m_userDefaults->remove(kUserNameKey);
    m_userDefaults->synchronize();
}

std::optional<std::string> QelCore::password() const { return storedPassword(); }
void QelCore::setPassword(const std::optional<std::string>& password) { setStoredPassword(password); }

void QelCore::setUsernamePassword(const std::optional<std::string>& username,
                                  const std::optional<std::string>& password) {
    setUsername(username);
    setPassword(password);
}

bool QelCore::rememberCredentials() const { return m_userDefaults->boolForKey(kRememberCredentialsKey); }
// Unlike the other setters, this one does not call synchronize.
void QelCore::setRememberCredentials(bool remember) { m_userDefaults->setBool(kRememberCredentialsKey, remember); }
void QelCore::toggleRememberCredentials() { setRememberCredentials(!rememberCredentials()); }

std::optional<std::string> QelCore::preferredNumber() const {
    if (!m_userDefaults->object(kPreferredNumberKey)) return std::nullopt;
    return m_userDefaults->stringForKey(kPreferredNumberKey);
}

void QelCore::setPreferredNumber(const std::optional<std::string>& number) {
    if (number)
        m_userDefaults->setString(kPreferredNumberKey, *number);
    else
        m_userDefaults->remove(kPreferredNumberKey);
    m_userDefaults->synchronize();
}

std::string QelCore::linkURL() const { return m_userDefaults->stringForKey(kLinkURLKey); }
std::string QelCore::mainLogoURL() const { return m_userDefaults->stringForKey(kMainLogoURLKey); }
std::string QelCore::tevBottomImageURL() const { return m_userDefaults->stringForKey(kTevBottomImageURLKey); }
std::string QelCore::qelLogoURL() const { return m_userDefaults->stringForKey(kQelLogoURLKey); }

Application& QelCore::application() const { return m_application ? *m_application : Application::shared(); }

void QelCore::post(const std::string& name, std::map<std::string, std::any> userInfo) {
    m_notificationCenter->post(name, this, std::move(userInfo));
}

void QelCore::removeQuery(ServerQuery* query) {
    // Drops the controller's hold on the query by identity; a query that is not in the list leaves
    // the list unchanged.
    std::erase_if(m_serverQueries, [query](const std::shared_ptr<ServerQuery>& q) { return q.get() == query; });
}

// --- Sign-in ---

void QelCore::login() {
    ServerQuery::setServerURLString(serverURLString());
    beginLogin();
}

void QelCore::beginLogin() {
    // State 2 marks verification; verifySuccess ignores any answer that arrives after the state
    // has changed.
    setState(2);
    auto query = ServerQuery::serverQueryWithCommand("verify");
    query->username = username().value_or("");
    query->password = password().value_or("");
    auto weak = weakSelf();
    query->successBlock = [weak](ServerQuery* q) {
        if (auto self = weak.lock()) self->verifySuccess(q);
    };
    query->errorBlock = [weak](ServerQuery* q) {
        if (auto self = weak.lock()) self->verifyError(q);
    };
    query->failureBlock = [weak](ServerQuery* q) {
        if (auto self = weak.lock()) self->verifyFail(q);
    };
    query->sendQuery();
    // Held until one of the three handlers calls removeQuery.
    m_serverQueries.push_back(query);
    post(kBeginningLoginProcessNotification);
    suspendContactCheck();
}

void QelCore::verifySuccess(ServerQuery* query) {
    // A late answer, arriving after a failure or sign-out has reset the state, is dropped.
    if (m_state != 2) return;
    const std::optional<std::string> user = username();
    const std::optional<std::string> stored = preferredNumber();
    // The number is chosen in this order. A user name that isTenDigitNumber accepts is the number
    // itself. A kept session with a stored number reuses that number. Otherwise the account's
    // phones are fetched and selectVideoPhone decides. For example, user "5551234567" signs in
    // with that number and no list is fetched.
    if (user && isTenDigitNumber(*user)) {
        // Clearing the list callback keeps a later list update from starting a second engine
        // login.
        m_videoPhoneModule->arrayUpdatedAction = nullptr;
        setPreferredNumber(*user);
        loginToVorlix();
    } else if (m_userDefaults->boolForKey(kCurrentlyLoggedInKey) && stored && !stored->empty()) {
        m_videoPhoneModule->arrayUpdatedAction = nullptr;
        loginToVorlix();
    } else {
        // The module is the controller's own: a weak hold keeps the two
        // from holding each other.
        auto weak = weakSelf();
        m_videoPhoneModule->arrayUpdatedAction = [weak] {
            if (auto self = weak.lock()) self->selectVideoPhone();
        };
        // Nothing else fetches the list, and the account would wait in
        // state 2 for ever.
        m_videoPhoneModule->pullVideoPhones();
    }
    if (brandingSystem) brandingSystem->queryBranding();
    checkContacts();
    removeQuery(query);
}

void QelCore::verifyError(ServerQuery* query) {
    std::map<std::string, std::any> info;
    // A query without a response posts an empty user info.
    if (query && query->response()) info = userInfoFrom(*query->response());
    notifyLoginFailure(info);
    removeQuery(query);
}

void QelCore::verifyFail(ServerQuery* query) {
    // Transport failures carry the query's error text under "context"; without a query the text is
    // empty.
    notifyLoginFailure({{"context", query ? query->errorText() : std::string()}});
    removeQuery(query);
}

void QelCore::videoPhonesIndexFailure(const AppValue& value) {
    std::map<std::string, std::any> info;
    if (value.isArray()) {
        std::vector<std::string> texts;
        for (const AppValue& v : value.asArray()) texts.push_back(v.asString());
        info["context"] = texts;
    } else if (value.isString()) {
        info["context"] = value.asString();
    } else {
        info["context"] = value;
    }
    notifyLoginFailure(info);
}

void QelCore::clearCredentialsAfterFailure() {
    // The preferred number is always cleared; the user name and password are cleared only when
    // they are not remembered.
    if (!rememberCredentials()) setUsernamePassword(std::nullopt, std::nullopt);
    setPreferredNumber(std::nullopt);
}

void QelCore::notifyLoginFailure(const std::map<std::string, std::any>& userInfo) {
    post(kLoginErrorNotification, userInfo);
    setState(0);
    clearCredentialsAfterFailure();
    suspendContactCheck();
}

void QelCore::selectVideoPhone() {
    std::vector<std::shared_ptr<DBVideoPhone>> usable;
    // Usable means a PXS phone with a number; null entries and phones without a number are
    // skipped.
    for (const auto& phone : m_videoPhoneModule->videoPhones)
        if (phone && phone->isPXS() && !phone->phoneNumber().empty()) usable.push_back(phone);
    // One usable phone is taken without asking. None hands over to number acquisition in state 0
    // when a module is set, and otherwise fails the login. Two or more wait in state 3 for
    // setPreferredVideoPhone.
    if (usable.size() == 1) {
        setPreferredNumber(usable.front()->phoneNumber());
        loginToVorlix();
    } else if (usable.empty()) {
        setState(0);
        if (numberAcquisitionModule)
            numberAcquisitionModule->acquireNumber();
        else
            notifyLoginFailure({{"context", std::string(kNoValidPhoneNumbersText)}});
    } else {
        setState(3);
        m_validPhoneObjects = usable;
        // The list goes out under "valid_phone_objects" as a vector of shared_ptr, and listeners
        // must cast it back to that type.
        post(kChooseVideoPhoneNotification, {{"valid_phone_objects", usable}});
        suspendContactCheck();
    }
}

void QelCore::setPreferredVideoPhone(const std::shared_ptr<DBVideoPhone>& phone) {
    // A null phone clears the stored number and still starts the engine login, with an empty
    // number.
    setPreferredNumber(phone ? std::optional<std::string>(phone->phoneNumber()) : std::nullopt);
    loginToVorlix();
}

void QelCore::loginToVorlix() {
    // The registration date goes back to the distant past and m_loginCount to zero before each
    // engine login.
    m_userDefaults->setDouble(kLastRegistrationRequestDateKey, kDistantPast);
    m_userDefaults->synchronize();
    m_loginCount = 0;
    // The engine signs in with the chosen number and the account password; a missing value is sent
    // as empty text.
    m_callHandler->setNumber(preferredNumber().value_or(""));
    m_callHandler->setPassword(password().value_or(""));
    m_callHandler->login();
}

// --- Engine login outcome ---

void QelCore::callHandlerLoginSuccessful(qel::CallHandler&) {
    m_userDefaults->setBool(kCurrentlyLoggedInKey, true);
    m_userDefaults->synchronize();
    setState(4);
    application().setIdleTimerDisabled(false);
    setupContactCheck();
    // A call asked for before sign-in finished is placed now, before the success notification goes
    // out.
    if (m_numberToCall) {
        std::string number = *m_numberToCall;
        m_numberToCall.reset();
        makeCallToNumber(number);
    }
    post(kLoginSuccessNotification);
}

void QelCore::callHandlerLoginError(qel::CallHandler&, const qel::CallHandlerError& error) {
    // Does the same work as notifyLoginFailure, with the engine's description as the context.
    post(kLoginErrorNotification, {{"context", error.localizedDescription}});
    setState(0);
    clearCredentialsAfterFailure();
    suspendContactCheck();
}

void QelCore::callHandlerInitializationError(qel::CallHandler&, const qel::CallHandlerError& error) {
    // The notification is only posted; the state and stored credentials stay as they are.
    post(kProvisioningErrorNotification, {{"context", error.localizedDescription}});
}

void QelCore::callHandlerLoginSuspended(qel::CallHandler&) { suspendContactCheck(); }

void QelCore::callHandlerForcedLogout(qel::CallHandler&) {
    stopRingSound();
    stopVibration();
    m_userDefaults->setBool(kCurrentlyLoggedInKey, false);
    m_userDefaults->synchronize();
    setState(0);
    if (!rememberCredentials()) {
        setUsernamePassword(std::nullopt, std::nullopt);
        setPreferredNumber(std::nullopt);
    }
    post(kPXSSeizedNotification);
}

// --- Sign-out ---

namespace {
// Sign-out threads still running or not yet joined; joined by the
// destructor, so no thread outlives its controller's test.
struct LogoutThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};
struct LogoutThreads {
    std::mutex mutex;
    std::list<LogoutThread> threads;
};
LogoutThreads& logoutThreads() {
    static LogoutThreads* t = new LogoutThreads;
    return *t;
}
}  // namespace

void QelCore::logout() {
    // Only the engine's stop blocks; everything the screens see is done on
    // the main loop once it has returned.
    std::weak_ptr<QelCore> weak = weakSelf();
    std::shared_ptr<qel::CallHandler> handler = m_callHandler;
    MainLoop* loop = &MainLoop::main();
    std::lock_guard lock(logoutThreads().mutex);
    auto& threads = logoutThreads().threads;
    // Finished threads are joined and removed before a new one is added; running threads stay
    // listed for joinLogoutThreads.
    for (auto it = threads.begin(); it != threads.end();) {
        if (!it->done->load()) {
            ++it;
            continue;
        }
        it->thread.join();
        it = threads.erase(it);
    }
    LogoutThread& t = threads.emplace_back();
    // The thread holds the handler strongly and the controller weakly, so the engine's stop can
    // finish after the controller is gone. done is set last, after the completion has been queued.
    t.thread = std::thread([weak, handler, loop, done = t.done] {
        handler->logout();
        loop->async([weak] {
            if (auto self = weak.lock()) self->logoutFinished();
        });
        done->store(true);
    });
}

void QelCore::joinLogoutThreads() {
    std::list<LogoutThread> threads;
    {
        std::lock_guard lock(logoutThreads().mutex);
        // The joins run outside the lock, so logout can still be called while they finish.
        threads.swap(logoutThreads().threads);
    }
    for (auto& t : threads)
        if (t.thread.joinable()) t.thread.join();
}

void QelCore::logoutFinished() {
    m_userDefaults->setBool(kCurrentlyLoggedInKey, false);
    m_userDefaults->synchronize();
    setState(0);
    if (!rememberCredentials()) {
        setUsernamePassword(std::nullopt, std::nullopt);
        setPreferredNumber(std::nullopt);
    }
    suspendContactCheck();
    post(kLoggedOutNotification);
}

// --- Calls ---

void QelCore::makeCallToNumber(const std::string& dialString) {
    // Outside state 4 the number is only stored, and sign-in success or the end of the current
    // call places it. A second request made before then replaces the first.
    if (m_state != 4) {
        m_numberToCall = dialString;
        return;
    }
    // State first: a refusal may come back before the request returns.
    setState(6);
    suspendContactCheck();
    auto weak = weakSelf();
    m_callHandler->makeCallToNumber(dialString, [weak](const qel::CallHandlerError* error) {
        auto self = weak.lock();
        // A null error leaves the state at 6.
        if (!self || !error) return;
        const std::string& reason = error->localizedDescription;
        // The engine's reason text selects the outcome. "emptyDialString" and any other reason
        // return to state 4 with an error, while "noEndpointAvailable" only posts and leaves the
        // state at 6. For example, reason "busy" posts kCallErrorFormat with "busy" in place of
        // "%@".
        if (reason == "emptyDialString")
            self->handleCallError(kNoPhoneNumberText);
        else if (reason == "noEndpointAvailable")
            self->post(kMakeCallNoEndpointErrorNotification);
        else
            self->handleCallError(fillFormat(kCallErrorFormat, reason));
    });
}

void QelCore::handleCallError(const std::string& text) {
    setState(4);
    application().setIdleTimerDisabled(false);
    post(kMakeCallErrorNotification, {{"context", text}});
    // Contact checks resume, as at every return to state 4.
    setupContactCheck();
}

void QelCore::callHandlerReceivedDialtone(qel::CallHandler&) {
    post(kOutgoingCallStatusNotification, {{"state", std::string("DIALTONE")}});
}

void QelCore::callHandlerReceivedRing(qel::CallHandler&) {
    post(kOutgoingCallStatusNotification, {{"state", std::string("RINGING")}});
}

void QelCore::callHandlerCallConnected(qel::CallHandler&) {
    stopRingSound();
    stopVibration();
    setState(7);
    // The screen stays on during the call.
    application().setIdleTimerDisabled(true);
    post(kCallConnectedNotification);
}

void QelCore::callHandlerCallTerminated(qel::CallHandler&) {
    stopRingSound();
    stopVibration();
    // Returns to the signed-in state and clears the incoming caller's data. Like sign-in success,
    // it then places any number queued during the call.
    application().cancelAllLocalNotifications();
    setState(4);
    application().setIdleTimerDisabled(false);
    m_incomingContactRecords.reset();
    m_incomingCallerID.reset();
    m_incomingNumber.reset();
    application().setStatusBarHidden(false);
    post(kCallTerminatedNotification);
    setupContactCheck();
    if (m_numberToCall) {
        std::string number = *m_numberToCall;
        m_numberToCall.reset();
        makeCallToNumber(number);
    }
}

void QelCore::callHandlerDroppedCall(qel::CallHandler&) {
    m_incomingContactRecords.reset();
    m_incomingCallerID.reset();
    m_incomingNumber.reset();
    setState(4);
    application().setIdleTimerDisabled(false);
    post(kDroppedCallNotification);
    setupContactCheck();
}

void QelCore::endCall() {
    // Only states 5, 6 and 7 have a call to end. The mute default is restored for the next call
    // before the engine ends this one.
    if (m_state != 5 && m_state != 6 && m_state != 7) return;
    m_cameraPrivacyActive = false;
    m_micMuted = micDefaultMutedOnCall();
    stopRingSound();
    stopVibration();
    m_callHandler->endCall();
}

void QelCore::activateCameraPrivacy() {
    // The handler is told first, and the flag is set whether or not the engine confirms;
    // cameraPrivacyModeNotificationEvent later sets it from the engine's own report.
    m_callHandler->setCameraPrivacy(true);
    m_cameraPrivacyActive = true;
}

void QelCore::deactivateCameraPrivacy() {
    m_callHandler->setCameraPrivacy(false);
    m_cameraPrivacyActive = false;
}

void QelCore::toggleCameraPrivacy() {
    if (isCameraPrivacyActive())
        deactivateCameraPrivacy();
    else
        activateCameraPrivacy();
}

void QelCore::muteMic() {
    m_callHandler->setMicMuted(true);
    m_micMuted = true;
}

void QelCore::unmuteMic() {
    m_callHandler->setMicMuted(false);
    m_micMuted = false;
}

void QelCore::toggleMicMuted() {
    if (isMicMuted())
        unmuteMic();
    else
        muteMic();
}

void QelCore::sendDTMF(const std::string& tones) { m_callHandler->sendDTMF(tones); }
std::string QelCore::vorlixVersion() const { return m_callHandler->version(); }
std::string QelCore::vorlixBuildNumber() const { return m_callHandler->buildNumber(); }

void QelCore::micMutedNotificationEvent(const AppValue& details) {
    // The engine's report overwrites the local flag, so the screens follow the engine rather than
    // the last button press.
    m_micMuted = details["micMuted"].asBool();
    post(kInCallStateChangeNotification);
}

void QelCore::cameraPrivacyModeNotificationEvent(const AppValue& details) {
    m_cameraPrivacyActive = details["privacyMode"].asBool();
    post(kInCallStateChangeNotification);
}

// --- The engine's video view ---

std::shared_ptr<Promise<std::shared_ptr<UIView>>> QelCore::vorlixView() {
    auto promise = Promise<std::shared_ptr<UIView>>::create();
    auto weak = weakSelf();
    // The view tree is read on the main loop only; the waits between the
    // attempts are timers, so the main loop never blocks.
    MainLoop::main().async([weak, promise] {
        // A controller that is gone resolves with null. Otherwise kViewAttempts searches run in
        // all, the first with countdown kViewAttempts - 1.
        if (auto self = weak.lock())
            self->vorlixViewAttempt(promise, kViewAttempts - 1);
        else
            promise->resolve(nullptr);
    });
    return promise;
}

void QelCore::vorlixViewAttempt(std::shared_ptr<Promise<std::shared_ptr<UIView>>> promise, int countdown) {
    std::shared_ptr<UIView> found;
    // Searches the navigation view tree for a descendant of class EAGLView; no navigation
    // controller counts as not found.
    if (auto nav = navigationController())
        found = findDeepChildSatisfyingCriteria(nav->view(), [](const UIView& v) { return v.isKindOfClass("EAGLView"); });
    auto weak = weakSelf();
    // Even a found view waits kViewAttemptWaitMs before resolving. For example, with kViewAttempts
    // at 3 the countdowns are 2, 1 and 0, so there are at most three searches, and the last
    // resolves with whatever it found, null included.
    MainLoop::main().after(kViewAttemptWaitMs, [weak, promise, countdown, found] {
        char view[64] = "(null)";
        // The log shows the class and address, or "(null)"; longer text is cut to fit the 64-byte
        // buffer.
        if (found) std::snprintf(view, sizeof view, "<%s: %p>", found->className().c_str(), static_cast<void*>(found.get()));
        logger()->info("view = %s countdown = %d", view, countdown);
        auto self = weak.lock();
        if (found || countdown == 0 || !self) {
            promise->resolve(found);
            return;
        }
        self->vorlixViewAttempt(promise, countdown - 1);
    });
}
