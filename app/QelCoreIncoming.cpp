// Incoming calls: who is calling, ringing and vibrating, and the local
// notification that stands in while the application is not active.
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "app/Avatar.h"
#include "app/ContactIndex.h"
#include "app/QelCore.h"
#include "ios/platform/Application.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/audio/AudioPlayer.h"
#include "ios/platform/audio/SystemSound.h"

namespace {

// Time between repeated vibrations while an incoming call is being signalled, in milliseconds as
// the main loop's repeating timer takes it.
constexpr int64_t kVibrationPeriodMs = 2000;

double wallClockNow() {
    using namespace std::chrono;
    // Seconds since the epoch with a fractional part, so a notification dated with it fires at
    // once.
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The device's time zone by name: TZ, else the system's setting.
std::string defaultTimeZone() {
    // An empty TZ counts as unset; a leading ':' is dropped, so TZ=":UTC" yields "UTC".
    if (const char* tz = std::getenv("TZ"); tz && *tz) return *tz == ':' ? tz + 1 : tz;
    std::string name;
    std::ifstream f("/etc/timezone");
    // Only the file's first line is read; a missing file or an empty first line falls through to
    // "UTC".
    if (std::getline(f, name) && !name.empty()) return name;
    return "UTC";
}

}  // namespace

void QelCore::callHandlerReceivedIncomingCall(qel::CallHandler&, const std::string& number,
                                              const std::string& callerID) {
    logIncomingCallFromNumber(number, callerID);
    // While active, the call is signalled in the app (ring, vibration, posted notification) in
    // place of a local notification, and the missed-call count does not grow.
    if (appIsActive()) {
        notifyOfIncomingCall();
        return;
    }
    // Calls that arrived while inactive, shown as the badge (three such calls show 3); reset when
    // the app resigns active.
    ++m_incomingCallCount;
    LocalNotification notification;
    notification.fireDate = wallClockNow();
    notification.timeZone = defaultTimeZone();
    // Zero asks for a one-time notification.
    notification.repeatInterval = 0;
    notification.applicationIconBadgeNumber = m_incomingCallCount;
    notification.alertBody = incomingCallMessage();
    // The sound file name is the tone name, a dot and the type; with the audio preference off the
    // notification is silent.
    if (audioPreference()) notification.soundName = std::string(kRingToneName) + "." + kRingToneType;
    application().presentLocalNotificationNow(notification);
}

void QelCore::logIncomingCallFromNumber(const std::string& number, const std::string& callerID) {
    m_incomingNumber = number;
    m_incomingCallerID = callerID;
    // Only an exact match of the number string finds records; otherwise they are cleared, so a
    // previous caller's contacts never label this call.
    const NumberContactMap contacts = numberContactRecordDictionary();
    auto it = contacts.find(number);
    if (it != contacts.end()) m_incomingContactRecords = it->second;
    else m_incomingContactRecords.reset();
}

// True from logIncomingCallFromNumber until answerIncomingCall clears the state.
bool QelCore::incomingCallExists() const { return m_incomingContactRecords.has_value() || m_incomingNumber.has_value(); }

std::string QelCore::incomingCallMessage() const {
    const std::string number = m_incomingNumber.value_or("");
    const std::string callerID = m_incomingCallerID.value_or("");
    auto format = [](const std::string& who, const std::string& number) {
        return "Incoming Call\n" + who + "\n" + number;
    };
    // A name is used only for exactly one matching contact; two matches fall through to the caller
    // ID. With number and caller ID both "5551234" and no contact, the result is "Incoming
    // Call\n5551234".
    if (m_incomingContactRecords && m_incomingContactRecords->size() == 1)
        return format(m_incomingContactRecords->front()->name, number);
    if (!callerID.empty() && callerID != number) return format(callerID, number);
    if (!number.empty()) return "Incoming Call\n" + number;
    return "Incoming Call";
}

void QelCore::notifyOfIncomingCall() {
    std::map<std::string, std::any> userInfo;
    const std::string number = m_incomingNumber.value_or("");
    const std::string callerID = m_incomingCallerID.value_or("");
    // Each key is set only when its value is known, so receivers must treat "number", "name" and
    // "avatar" as optional.
    if (!number.empty()) userInfo["number"] = number;
    const ContactRecord* only =
        m_incomingContactRecords && m_incomingContactRecords->size() == 1 ? m_incomingContactRecords->front().get()
                                                                          : nullptr;
    if (only && !only->name.empty()) userInfo["name"] = only->name;
    else if (!callerID.empty() && callerID != number) userInfo["name"] = callerID;
    if (only && only->avatar) userInfo["avatar"] = only->avatar;

    if (audioPreference() && m_ringSound) {
        // Once through, from the start.
        m_ringSound->stop();
        // Rewinding after stop makes a repeated signal, such as on becoming active, start the tone
        // over rather than resume it.
        m_ringSound->setCurrentTime(0);
        m_ringSound->play();
    }
    startVibration();
    setState(5);
    post(kIncomingCallNotification, std::move(userInfo));
    suspendContactCheck();
}

void QelCore::answerIncomingCall() {
    // Cleared before answering so incomingCallExists turns false and becoming active later does
    // not signal this call again.
    m_incomingContactRecords.reset();
    m_incomingNumber.reset();
    m_incomingCallerID.reset();
    if (m_callHandler) m_callHandler->answerCall();
}

// ---- vibration ----

void QelCore::startVibration() {
    // With the preference off there is neither a vibration nor a timer.
    if (!vibrationPreference()) return;
    vibrate();
    // A previous timer is cancelled first so repeated starts never stack timers.
    if (m_vibrationTimer) MainLoop::main().cancel(m_vibrationTimer);
    std::weak_ptr<QelCore> weak = weak_from_this();
    // The weak capture keeps the timer from holding the core alive; once the core is gone each
    // tick does nothing.
    m_vibrationTimer = MainLoop::main().every(kVibrationPeriodMs, [weak] {
        if (auto self = weak.lock()) self->vibrateForTimer();
    });
}

void QelCore::stopVibration() {
    if (m_vibrationTimer) MainLoop::main().cancel(m_vibrationTimer);
    // Zero marks "no timer", which both this method and startVibration test.
    m_vibrationTimer = 0;
}

void QelCore::stopRingSound() {
    if (m_ringSound && m_ringSound->isPlaying()) m_ringSound->stop();
}

void QelCore::vibrate() { AudioServicesPlaySystemSound(kSystemSoundID_Vibrate); }

void QelCore::vibrateForTimer() { vibrate(); }

// ---- activity ----

void QelCore::applicationDidBecomeActiveNotification(const Notification&) {
    m_appActive = true;
    // A call that arrived while inactive is signalled in the app once the user opens it.
    if (incomingCallExists()) notifyOfIncomingCall();
}

void QelCore::applicationWillResignActiveNotification(const Notification&) {
    // Setting 1 first makes the platform clear the notifications too.
    application().setApplicationIconBadgeNumber(1);
    application().setApplicationIconBadgeNumber(0);
    m_incomingCallCount = 0;
    m_appActive = false;
}

// A default-constructed notification, presented at once.
void QelCore::installInNotificationSettings() { application().presentLocalNotificationNow(LocalNotification()); }
