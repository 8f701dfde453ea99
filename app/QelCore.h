#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CallHandler.h"
#include "app/ContactIndex.h"
#include "app/platform/AppValue.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/PlatformObject.h"
#include "ios/platform/Promise.h"

class Application;
class AudioPlayer;
class BrandingSystem;
class CallHistoryRecord;
class ContactRecord;
class DBAddressBookEntry;
class DBVideoPhone;
class LocalStore;
struct Notification;
class NotificationCenter;
class NumberAcquisitionModule;
class ServerQuery;
class UINavigationController;
class UIView;
class UserDefaults;
class VideoPhoneModule;

// Makes the controller's collaborators. Each is made (or taken from the
// platform) on first use and kept; a test or host may set one before the
// controller asks for it.
class QelCoreFactory {
public:
    static QelCoreFactory& instance();

    // The store of the "QelCore" model in "QelCore.binary"; null when it
    // cannot be opened.
    virtual std::shared_ptr<LocalStore> localStoreSingleton();
    virtual UserDefaults& userDefaultsSingleton();
    virtual NotificationCenter& notificationCenterSingleton();
    virtual std::shared_ptr<qel::CallHandler> callHandlerSingleton();
    virtual ~QelCoreFactory() = default;

    std::shared_ptr<LocalStore> localStore;
    std::shared_ptr<qel::CallHandler> callHandler;
    // Null: the platform's standard defaults and default centre.
    UserDefaults* userDefaults = nullptr;
    NotificationCenter* notificationCenter = nullptr;
};

// The application's controller, between the screens and everything else:
// the REST sign-in and the choice of the video-phone number, the engine
// login through the call handler, calls, the contacts and call history,
// and incoming-call alerting. It tells the screens what happened through
// "QelCore-…" notifications (object: the controller).
//
// Main thread only, with two exceptions: logout blocks on the engine's
// stop on a thread of its own, and vorlixView waits off the main loop. Both
// come back to the main loop for every change of state and every
// notification, so observers always run on the main thread.
//
// States: 0 signed out, 2 signing in, 3 waiting for the choice of a
// video phone, 4 ready, 5 incoming call announced, 6 outgoing call asked
// for, 7 connected. There is no state 1.
class QelCore : public qel::CallHandlerDelegate,
                public qel::InCallCore,
                public PlatformObject,
                public std::enable_shared_from_this<QelCore> {
public:
    // Notification names.
    static constexpr const char* kBeginningLoginProcessNotification = "QelCore-BeginningLoginProcessNotification";
    static constexpr const char* kLoginErrorNotification = "QelCore-LoginErrorNotification";
    static constexpr const char* kChooseVideoPhoneNotification = "QelCore-ChooseVideoPhoneNotification";
    static constexpr const char* kLoginSuccessNotification = "QelCore-LoginSuccessNotifiation";
    static constexpr const char* kProvisioningErrorNotification = "QelCore-ProvisioningErrorNotification";
    static constexpr const char* kPXSSeizedNotification = "QelCore-PXSSeizedNotification";
    static constexpr const char* kLoggedOutNotification = "QelCore-LoggedOutNotification";
    static constexpr const char* kMakeCallErrorNotification = "QelCore-MakeCallErrorNotification";
    static constexpr const char* kMakeCallNoEndpointErrorNotification = "QelCore-MakeCallNoEndpointErrorNotification";
    static constexpr const char* kOutgoingCallStatusNotification = "QelCore-OutgoingCallStatusNotification";
    static constexpr const char* kIncomingCallNotification = "QelCore-IncomingCallNotification";
    static constexpr const char* kCallConnectedNotification = "QelCore-CallConnectedNotification";
    static constexpr const char* kCallTerminatedNotification = "QelCore-CallTerminatedNotification";
    static constexpr const char* kDroppedCallNotification = "QelCore-DroppedCallNotification";
    static constexpr const char* kContactsUpdatedNotification = "QelCore-ContactsUpdatedNotification";
    static constexpr const char* kCallHistoryUpdatedNotification = "QelCore-CallHistoryUpdatedNotification";
    static constexpr const char* kInCallStateChangeNotification = "QelCore-InCallStateChangeNotification";
    static constexpr const char* kBrandingInfoChangeNotification = "QelCore-BrandingInfoChangeNotification";
    // Observed by screens; nothing posts it.
    static constexpr const char* kUnregisteredNotification = "QelCore-UnregisteredNotification";

    // User-defaults keys.
    static constexpr const char* kUserNameKey = "USER_NAME";
    static constexpr const char* kRememberCredentialsKey = "REMEMBER_CREDENTIALS";
    static constexpr const char* kPreferredNumberKey = "PREFERRED_NUMBER";
    static constexpr const char* kCurrentlyLoggedInKey = "CURRENTLY_LOGGED_IN";
    static constexpr const char* kLastRegistrationRequestDateKey = "LAST_REGISTRATION_REQUEST_DATE";
    static constexpr const char* kAudioPreferenceKey = "AUDIO_PREFERENCE";
    static constexpr const char* kVibrationPreferenceKey = "VIBRATION_PREFERENCE";
    static constexpr const char* kMicMutedPreferenceKey = "MIC_MUTED_PREFERENCE";
    static constexpr const char* kFlashPreferenceKey = "FLASH_PREFERENCE";
    static constexpr const char* kLinkURLKey = "LINK_URL";
    static constexpr const char* kMainLogoURLKey = "MAIN_LOGO_URL";
    static constexpr const char* kTevBottomImageURLKey = "TEV_BOTTOM_IMAGE_URL";
    static constexpr const char* kQelLogoURLKey = "QEL_LOGO_URL";
    // "The distant past" as stored under the registration-date key (seconds
    // since 1970).
    static constexpr double kDistantPast = -62135769600.0;

    // Texts.
    static constexpr const char* kNoPhoneNumberText = "No phone number supplied.";
    static constexpr const char* kCallErrorFormat = "An error occured. [%@]";
    static constexpr const char* kNoValidPhoneNumbersText = "This account doesn't have any valid phone numbers.";
    static constexpr const char* kRingToneName = "phoneRing";
    static constexpr const char* kRingToneType = "aif";

    // vorlixView: attempts and the wait after each.
    static constexpr int kViewAttempts = 20;
    static constexpr int kViewAttemptWaitMs = 250;

    // The provider's REST endpoint; a host may replace it before login.
    static void setServerURLString(const std::string& url);
    static std::string serverURLString();

    // The shared controller, made on first use with the shared factory.
    static std::shared_ptr<QelCore> instance();
    // A controller over the factory's collaborators (tests and hosts).
    static std::shared_ptr<QelCore> create(QelCoreFactory& factory);
    ~QelCore() override;

    // --- State and preferences ---
    int state() const { return m_state; }
    void setState(int state);
    bool audioPreference() const;
    void setAudioPreference(bool on);
    bool vibrationPreference() const;
    void setVibrationPreference(bool on);
    bool micDefaultMutedOnCall() const;
    void setMicDefaultMutedOnCall(bool muted);
    // Stored only: nothing acts on it.
    bool flashPreference() const;
    void setFlashPreference(bool on);
    int64_t incomingCallCount() const { return m_incomingCallCount; }

    // --- Credentials (the password lives in the keychain only) ---
    std::optional<std::string> username() const;
    void setUsername(const std::optional<std::string>& username);
    std::optional<std::string> password() const;
    void setPassword(const std::optional<std::string>& password);
    void setUsernamePassword(const std::optional<std::string>& username, const std::optional<std::string>& password);
    bool rememberCredentials() const;
    void setRememberCredentials(bool remember);
    void toggleRememberCredentials();
    std::optional<std::string> preferredNumber() const;

    // --- Branding links (read from the defaults; a set value is kept
    // aside and not read back) ---
    std::string linkURL() const;
    std::string mainLogoURL() const;
    std::string tevBottomImageURL() const;
    std::string qelLogoURL() const;
    void setLinkURL(const std::string& url) { m_linkURL = url; }
    void setMainLogoURL(const std::string& url) { m_mainLogoURL = url; }
    void setTevBottomImageURL(const std::string& url) { m_tevBottomImageURL = url; }
    void setQelLogoURL(const std::string& url) { m_qelLogoURL = url; }

    // --- Collaborators ---
    const std::shared_ptr<LocalStore>& localStore() const { return m_localStore; }
    std::shared_ptr<UINavigationController> navigationController() const { return m_navigationController.lock(); }
    void setNavigationController(const std::shared_ptr<UINavigationController>& nav) { m_navigationController = nav; }
    std::shared_ptr<BrandingSystem> brandingSystem;
    std::shared_ptr<NumberAcquisitionModule> numberAcquisitionModule;
    const std::shared_ptr<qel::CallHandler>& callHandler() const { return m_callHandler; }
    // The platform's shared application unless one was set.
    Application& application() const;
    void setApplicationForTesting(Application* application) { m_application = application; }
    UserDefaults& userDefaults() const { return *m_userDefaults; }
    NotificationCenter& notificationCenter() const { return *m_notificationCenter; }
    const std::shared_ptr<VideoPhoneModule>& videoPhoneModule() const { return m_videoPhoneModule; }
    const std::vector<std::shared_ptr<ServerQuery>>& serverQueries() const { return m_serverQueries; }
    int64_t loginCount() const { return m_loginCount; }
    const std::vector<std::shared_ptr<DBVideoPhone>>& validPhoneObjects() const { return m_validPhoneObjects; }
    bool forceSeizeAfterCall = false;

    // --- Sign-in and sign-out ---
    // Sets the REST base URL, then beginLogin.
    void login();
    // Returns at once; the engine stops on a thread of its own, the rest is
    // done on the main loop afterwards.
    void logout();
    // Waits for every sign-out thread started so far (tests, shutdown).
    static void joinLogoutThreads();
    void setPreferredVideoPhone(const std::shared_ptr<DBVideoPhone>& phone);

    // --- Calls ---
    // Placed now in state 4; otherwise kept (replacing an earlier one) and
    // placed once ready.
    void makeCallToNumber(const std::string& dialString);
    const std::optional<std::string>& numberToCall() const { return m_numberToCall; }
    // Only in states 5, 6 and 7.
    void endCall();
    void answerIncomingCall();
    void activateCameraPrivacy();
    void deactivateCameraPrivacy();
    void toggleCameraPrivacy();
    bool isCameraPrivacyActive() const { return m_cameraPrivacyActive; }
    void muteMic();
    void unmuteMic();
    void toggleMicMuted();
    bool isMicMuted() const { return m_micMuted; }
    void sendDTMF(const std::string& tones);
    std::string vorlixVersion() const;
    std::string vorlixBuildNumber() const;
    // The engine's video view ("EAGLView" or a subclass) under the
    // navigation controller's view: up to kViewAttempts searches on the main
    // loop, kViewAttemptWaitMs apart; resolved on the main loop with the
    // view, or null.
    std::shared_ptr<Promise<std::shared_ptr<UIView>>> vorlixView();

    // Engine reports of the mute and privacy flags (details of the event).
    void micMutedNotificationEvent(const AppValue& details);
    void cameraPrivacyModeNotificationEvent(const AppValue& details);

    // --- Internal steps (public for the tests that drive them) ---
    void beginLogin();
    void verifySuccess(ServerQuery* query);
    void verifyError(ServerQuery* query);
    void verifyFail(ServerQuery* query);
    void videoPhonesIndexFailure(const AppValue& value);
    void notifyLoginFailure(const std::map<std::string, std::any>& userInfo);
    void loginToVorlix();
    void handleCallError(const std::string& text);
    void setPreferredNumber(const std::optional<std::string>& number);

    // --- Call-handler reports (main thread) ---
    void callHandlerInitializationError(qel::CallHandler& handler, const qel::CallHandlerError& error) override;
    void callHandlerLoginError(qel::CallHandler& handler, const qel::CallHandlerError& error) override;
    void callHandlerLoginSuccessful(qel::CallHandler& handler) override;
    void callHandlerLoginSuspended(qel::CallHandler& handler) override;
    void callHandlerForcedLogout(qel::CallHandler& handler) override;
    void callHandlerReceivedIncomingCall(qel::CallHandler& handler, const std::string& number,
                                         const std::string& callerID) override;
    void callHandlerReceivedDialtone(qel::CallHandler& handler) override;
    void callHandlerReceivedRing(qel::CallHandler& handler) override;
    void callHandlerCallConnected(qel::CallHandler& handler) override;
    void callHandlerCallTerminated(qel::CallHandler& handler) override;
    void callHandlerDroppedCall(qel::CallHandler& handler) override;

    // --- Contacts and call history (QelCoreContacts.cpp) ---
    using ContactList = std::vector<std::shared_ptr<ContactRecord>>;
    // Device contacts with a number, then one record per stored entry;
    // recomputed on every call.
    ContactList contactRecords();
    // Number to the records that carry it.
    NumberContactMap numberContactRecordDictionary();
    ContactList sortedContactRecords();
    ContactList sortedFavoriteContactRecords();
    std::shared_ptr<DBAddressBookEntry> findDBAddressBookEntryWithAddress(const std::string& address);
    std::shared_ptr<DBVideoPhone> currentPhoneObject();
    void useDeviceContacts();
    void checkContacts();
    void forceUpdate();
    void setupContactCheck();
    void suspendContactCheck();
    void startContinuousContactUpdatesWithInterval(double seconds);
    void stopContinuousContactUpdates();
    double contactUpdateInterval() const { return m_contactUpdateInterval; }
    // The contact-check timer; 0 when none runs.
    MainLoop::Id continuousUpdateTimer() const { return m_continuousUpdateTimer; }
    void addressBookEntriesIndexSuccess(ServerQuery* query);
    void addressBookEntriesIndexError(ServerQuery* query);
    void addressBookEntriesIndexFailure(ServerQuery* query);
    void storeAddressBookEntries(const AppValue& entries);
    const std::vector<std::shared_ptr<CallHistoryRecord>>& callHistoryRecords() const { return m_callHistoryRecords; }
    void pullCallHistoryFromCache();
    void getCallHistoryResult(const AppValue& result);
    void syncHistoryResult(const AppValue& result);

    // --- Incoming calls (QelCoreIncoming.cpp) ---
    void logIncomingCallFromNumber(const std::string& number, const std::string& callerID);
    void notifyOfIncomingCall();
    std::string incomingCallMessage() const;
    bool incomingCallExists() const;
    void startVibration();
    void stopVibration();
    void vibrate();
    void vibrateForTimer();
    // Stops the ring tone (when one plays).
    void stopRingSound();
    void applicationDidBecomeActiveNotification(const Notification& notification);
    void applicationWillResignActiveNotification(const Notification& notification);
    void installInNotificationSettings();
    bool appIsActive() const { return m_appActive; }
    const std::optional<ContactList>& incomingContactRecords() const { return m_incomingContactRecords; }
    const std::optional<std::string>& incomingNumber() const { return m_incomingNumber; }
    const std::optional<std::string>& incomingCallerID() const { return m_incomingCallerID; }
    AudioPlayer* ringSound() const { return m_ringSound.get(); }
    // The vibration timer; 0 when none runs.
    MainLoop::Id vibrationTimer() const { return m_vibrationTimer; }

private:
    explicit QelCore(QelCoreFactory& factory);
    void construct();
    void post(const std::string& name, std::map<std::string, std::any> userInfo = {});
    void clearCredentialsAfterFailure();
    void removeQuery(ServerQuery* query);
    void selectVideoPhone();
    void logoutFinished();
    void vorlixViewAttempt(std::shared_ptr<Promise<std::shared_ptr<UIView>>> promise, int countdown);
    std::weak_ptr<QelCore> weakSelf() { return weak_from_this(); }

    int m_state = 0;
    int64_t m_incomingCallCount = 0;
    std::string m_linkURL, m_mainLogoURL, m_tevBottomImageURL, m_qelLogoURL;
    std::shared_ptr<LocalStore> m_localStore;
    std::weak_ptr<UINavigationController> m_navigationController;
    std::shared_ptr<qel::CallHandler> m_callHandler;
    Application* m_application = nullptr;
    UserDefaults* m_userDefaults = nullptr;
    NotificationCenter* m_notificationCenter = nullptr;
    double m_contactUpdateInterval = 0;
    std::vector<std::shared_ptr<ServerQuery>> m_serverQueries;
    MainLoop::Id m_continuousUpdateTimer = 0;
    std::shared_ptr<VideoPhoneModule> m_videoPhoneModule;
    int64_t m_loginCount = 0;
    std::vector<std::shared_ptr<DBVideoPhone>> m_validPhoneObjects;
    std::optional<ContactList> m_incomingContactRecords;
    std::optional<std::string> m_incomingNumber;
    std::optional<std::string> m_incomingCallerID;
    bool m_appActive = true;
    std::unique_ptr<AudioPlayer> m_ringSound;
    MainLoop::Id m_vibrationTimer = 0;
    bool m_cameraPrivacyActive = false;
    bool m_micMuted = false;
    std::optional<std::string> m_numberToCall;
    std::vector<std::shared_ptr<CallHistoryRecord>> m_callHistoryRecords;
};
