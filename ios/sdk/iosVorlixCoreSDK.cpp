/*
 * Implements the SDK over the shared wrapper: each registration creates an engine-side listener
 * whose bridge is this object, registers it with the front end and files it by app id in a
 * mutex-guarded dictionary. Events and responses come back through eventReceived and
 * responseReceived, which copy the borrowed texts and call the application's listener. stop
 * unregisters everything, quits the engine and swaps in a fresh wrapper from VorlixSDK; the cipher
 * functions use the shared wrapper, not this object.
 */
#include "ios/sdk/iosVorlixCoreSDK.h"

#include <chrono>
#include <thread>

#include "base/logging/UniLogger.h"
#include "ios/sdk/VorlixSDK.h"
#include "ios/sdk/iosCoreJSONWrapper.h"
#include "jsonapi/VorlixCoreJSON.h"

std::unique_ptr<iosVorlixCoreSDK> iosVorlixCoreSDK::create(iosCoreJSONWrapper* wrapper) {
    // Null for a missing wrapper or front end, so every object made here starts with a usable
    // front end.
    if (!wrapper || !wrapper->getCoreJSON()) return nullptr;
    return std::unique_ptr<iosVorlixCoreSDK>(new iosVorlixCoreSDK(wrapper));
}

iosVorlixCoreSDK::iosVorlixCoreSDK(iosCoreJSONWrapper* wrapper)
    : m_logger(UniLogger::getLogger("iosVorlixCoreSDK")),
      m_wrapper(wrapper),
      m_listenerDictionary(std::make_unique<Dictionary>()) {}

iosVorlixCoreSDK::~iosVorlixCoreSDK() { releaseListeners(false); }

int iosVorlixCoreSDK::registerListener(std::shared_ptr<VorlixCoreSDKListener> listener) {
    iosCoreJSONWrapper* wrapper = m_wrapper.load();
    if (!wrapper) return -1;
    VorlixCoreJSON* frontEnd = wrapper->getCoreJSON();
    UniLockGuard<UniMutex> g(m_dictionaryMutex);
    // Built under the dictionary lock, so an unregister or release cannot run between the front
    // end's registration and the dictionary entry.
    UniRef<iosJSONListenerInternal> internal(new iosJSONListenerInternal(frontEnd, this, std::move(listener)));
    // The front end picks the id; setAppID then stores it so isAppID and the log lines can match
    // it.
    const int appID = frontEnd->registerListener(internal.get());
    internal->setAppID(appID);
    // The dictionary is absent after releaseListeners(false) and is rebuilt here.
    if (!m_listenerDictionary) m_listenerDictionary = std::make_unique<Dictionary>();
    (*m_listenerDictionary)[appID] = std::make_unique<iosJSONListenerInternalWrapper>(std::move(internal));
    return appID;
}

void iosVorlixCoreSDK::unregisterListener(const std::shared_ptr<VorlixCoreSDKListener>& listener) {
    iosCoreJSONWrapper* wrapper = m_wrapper.load();
    if (!listener || !wrapper) return;
    UniLockGuard<UniMutex> g(m_dictionaryMutex);
    if (!m_listenerDictionary) return;
    // Matches by the application listener's address and removes only the first match, so a
    // listener registered twice needs one call per registration.
    for (auto it = m_listenerDictionary->begin(); it != m_listenerDictionary->end(); ++it) {
        iosJSONListenerInternal* internal = it->second ? it->second->getListener() : nullptr;
        if (!internal) continue;
        m_logger->info("Found valid listener wrapper for appID: %d", it->first);
        if (internal->getApplicationListener() != listener.get()) {
            m_logger->warn("Wrapped listener does not wraps registered internal listener");
            continue;
        }
        m_logger->info("Unregistering intenal listener and preparing to remove wrapper");
        // Unregistered from the front end before the erase, since erasing drops the wrapper's hold
        // on the listener.
        wrapper->getCoreJSON()->unregisterListener(internal);
        m_logger->info("Removing listener wrapper from registered dictionary");
        // Returning right after the erase keeps the invalidated iterator from being advanced.
        m_listenerDictionary->erase(it);
        return;
    }
}

void iosVorlixCoreSDK::releaseListeners(bool recreate) {
    iosCoreJSONWrapper* wrapper = m_wrapper.load();
    UniLockGuard<UniMutex> g(m_dictionaryMutex);
    if (m_listenerDictionary) {
        for (const auto& [appID, entry] : *m_listenerDictionary) {
            if (!entry) {
                m_logger->warn("Failed retrieving listenerWrapper for key: %d", appID);
                continue;
            }
            if (iosJSONListenerInternal* internal = entry->getListener()) {
                m_logger->debug("Unregistering listener for appID: %d", appID);
                // Without a front end the unregister is skipped, but the entry is still dropped
                // with the dictionary.
                if (wrapper && wrapper->getCoreJSON()) wrapper->getCoreJSON()->unregisterListener(internal);
            }
        }
        // Destroying the dictionary releases every wrapper; recreate decides whether later
        // registrations find an empty dictionary or none.
        m_listenerDictionary.reset();
    }
    if (recreate) m_listenerDictionary = std::make_unique<Dictionary>();
}

size_t iosVorlixCoreSDK::getListenerCount() {
    UniLockGuard<UniMutex> g(m_dictionaryMutex);
    return m_listenerDictionary ? m_listenerDictionary->size() : 0;
}

bool iosVorlixCoreSDK::start() {
    iosCoreJSONWrapper* wrapper = m_wrapper.load();
    if (!wrapper) {
        m_logger->warn("start: invalid wrapper returning false");
        return false;
    }
    VorlixCoreJSON* frontEnd = wrapper->getCoreJSON();
    // A running engine counts as success, so start can be called repeatedly.
    if (frontEnd->isStarted()) {
        m_logger->debug("start: Core already started");
        return true;
    }
    m_logger->debug("start: Starting core");
    return frontEnd->start(0, nullptr);
}

void iosVorlixCoreSDK::stop() {
    iosCoreJSONWrapper* wrapper = m_wrapper.load();
    // A wrapper whose engine is not started is left alone, listeners included.
    if (!wrapper || !wrapper->getCoreJSON()->isStarted()) return;
    VorlixCoreJSON* frontEnd = wrapper->getCoreJSON();
    m_logger->debug("Unregister listeners...");
    // Listeners go first, so no delivery reaches the application while the engine quits.
    releaseListeners(true);
    if (!frontEnd->isQuitComplete()) {
        // Stops the core on this thread; the look below only waits for a
        // quit that the engine finishes on another one.
        frontEnd->requestQuit();
        m_logger->debug("Waiting for core to complete quit procedure...");
        while (!frontEnd->isQuitComplete()) std::this_thread::sleep_for(std::chrono::milliseconds(kQuitPollMs));
    }
    m_logger->debug("Recycling core");
    // The old wrapper is deleted inside recycleCore; the new one's engine is not started until a
    // later start().
    m_wrapper.store(VorlixSDK::recycleCore());
}

void iosVorlixCoreSDK::processCommand(const std::string& command) {
    // The SDK always has a wrapper; without one there is nobody to answer.
    iosCoreJSONWrapper* wrapper = m_wrapper.load();
    if (!wrapper) {
        m_logger->warn("processCommand: invalid wrapper, command dropped");
        return;
    }
    wrapper->getCoreJSON()->processCommand(UniStr(command));
}

void iosVorlixCoreSDK::eventReceived(const iosJSONMessageContainer& container) {
    m_logger->debug("eventReceived: called");
    deliver(container, true);
}

void iosVorlixCoreSDK::responseReceived(const iosJSONMessageContainer& container) {
    m_logger->debug("responseReceived: called");
    deliver(container, false);
}

void iosVorlixCoreSDK::deliver(const iosJSONMessageContainer& c, bool isEvent) {
    // Every part of the container must be present; otherwise the delivery is logged and dropped.
    if (!c.listener || !c.msg_parsed || !c.msg_json) {
        m_logger->warn(isEvent ? "Invalid parameters in eventReceived" : "Invalid parameters in responseReceived");
        return;
    }
    // Copied here because the pump's texts are only borrowed for this call.
    const std::string name(c.msg_parsed->view());
    const std::string json(c.msg_json->view());
    VorlixCoreSDKListener* app = c.listener->getApplicationListener();
    if (!app) {
        if (isEvent)
            m_logger->warn("Wrapper VorlixCoreSDKListener in eventReceived is null for appID: %d",
                           c.listener->getAppID());
        else
            m_logger->warn("Wrapper VorlixCoreSDKListener in responseReceived is null for appID: %d",
                           c.listener->getAppID());
        return;
    }
    if (isEvent) app->onEvent(name, json);
    else app->onResponse(name, json);
}

std::string iosVorlixCoreSDK::encryptString(const std::string& text) {
    // Uses the shared wrapper rather than m_wrapper, so it needs no SDK object but creates the
    // wrapper if none exists yet; a missing front end answers an empty string.
    iosCoreJSONWrapper* wrapper = VorlixSDK::sharedCore();
    if (!wrapper || !wrapper->getCoreJSON()) return std::string();
    return std::string(wrapper->getCoreJSON()->encryptString(UniStr(text)).view());
}

std::string iosVorlixCoreSDK::decryptString(const std::string& cipherText) {
    iosCoreJSONWrapper* wrapper = VorlixSDK::sharedCore();
    if (!wrapper || !wrapper->getCoreJSON()) return std::string();
    return std::string(wrapper->getCoreJSON()->decryptString(UniStr(cipherText)).view());
}
