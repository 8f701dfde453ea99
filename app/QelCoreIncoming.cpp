// Incoming-call alerting of the controller: first bodies, to be replaced
// by the full ones.
#include "app/QelCore.h"

#include "ios/platform/NotificationCenter.h"
#include "ios/platform/audio/AudioPlayer.h"

void QelCore::callHandlerReceivedIncomingCall(qel::CallHandler&, const std::string& number,
                                              const std::string& callerID) {
    logIncomingCallFromNumber(number, callerID);
    if (appIsActive()) notifyOfIncomingCall();
}
void QelCore::logIncomingCallFromNumber(const std::string& number, const std::string& callerID) {
    m_incomingNumber = number;
    m_incomingCallerID = callerID;
}
void QelCore::notifyOfIncomingCall() {
    setState(5);
    post(kIncomingCallNotification);
    suspendContactCheck();
}
std::string QelCore::incomingCallMessage() const { return "Incoming Call"; }
bool QelCore::incomingCallExists() const { return m_incomingContactRecords || m_incomingNumber; }
void QelCore::answerIncomingCall() {
    m_incomingContactRecords.reset();
    m_incomingNumber.reset();
    m_incomingCallerID.reset();
    m_callHandler->answerCall();
}
void QelCore::startVibration() {}
void QelCore::stopVibration() {}
void QelCore::vibrate() {}
void QelCore::vibrateForTimer() {}
void QelCore::stopRingSound() {
    if (m_ringSound) m_ringSound->stop();
}
void QelCore::applicationDidBecomeActiveNotification(const Notification&) { m_appActive = true; }
void QelCore::applicationWillResignActiveNotification(const Notification&) { m_appActive = false; }
void QelCore::installInNotificationSettings() {}
