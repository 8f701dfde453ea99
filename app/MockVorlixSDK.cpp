/*
 * Plays a fixed sequence of engine events to one registered listener, with no engine behind it.
 * start schedules four timed sends on the main loop. Each send goes through deliver, which locks
 * the weak listener under the mutex and drops the event when no listener is alive.
 * registerListener must come before the timers fire for the events to be seen.
 */
#include "app/MockVorlixSDK.h"

#include "ios/platform/MainLoop.h"

MockVorlixCoreSDK* MockVorlixSDK::getVorlixCoreSDK() {
    // Allocated once and never deleted, so the raw this that start's timers capture stays valid
    // when start runs on this object.
    static MockVorlixCoreSDK* shared = new MockVorlixCoreSDK();
    return shared;
}

int MockVorlixCoreSDK::registerListener(std::shared_ptr<VorlixCoreSDKListener> listener) {
    std::lock_guard lock(m_mutex);
    // Replaces any earlier listener. Only a weak reference is kept, so the caller must keep the
    // listener alive.
    m_listener = listener;
    return 1;
}

// Clears whatever listener is held; the argument is not compared.
void MockVorlixCoreSDK::unregisterListener(const std::shared_ptr<VorlixCoreSDKListener>&) {
    std::lock_guard lock(m_mutex);
    m_listener.reset();
}

std::shared_ptr<VorlixCoreSDKListener> MockVorlixCoreSDK::listener() const {
    std::lock_guard lock(m_mutex);
    return m_listener.lock();
}

bool MockVorlixCoreSDK::start() {
    MainLoop& loop = MainLoop::main();
    // Delays are in milliseconds (1 is the header's 0.001 s), and the events go out in this order.
    loop.after(1, [this] { sendApplicationNotification(); });
    loop.after(3000, [this] { sendAuthenticationNotification1(); });
    loop.after(5000, [this] { sendAuthenticationNotification2(); });
    loop.after(5500, [this] { sendEndpointNotification(); });
    return true;
}

void MockVorlixCoreSDK::deliver(const std::string& event, const std::string& json) {
    if (auto l = listener()) l->onEvent(event, json);
}

void MockVorlixCoreSDK::sendApplicationNotification() {
    deliver("applicationNotification",
            R"({"seqN":2,"event":"applicationNotification","details":{"notification":"requestUserSettings"}})");
}

void MockVorlixCoreSDK::sendAuthenticationNotification1() {
    deliver("authenticationNotification",
            R"({"seqN":3,"event":"authenticationNotification","details":{"notification":"credentialNotValid",)"
            R"("requiredAuthType":"pxs","isServerRequired":false}})");
}

void MockVorlixCoreSDK::sendAuthenticationNotification2() {
    deliver("authenticationNotification",
            R"({"seqN":7,"event":"authenticationNotification","details":{"notification":"authenticationSuccessful"}})");
}

void MockVorlixCoreSDK::sendEndpointNotification() {
    deliver("endpointNotification",
            R"({"seqN":12,"event":"endpointNotification","details":{"endpoint":"sip","type":"STATUS_REGISTERED"}})");
}
