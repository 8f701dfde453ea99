/*
 * Keeps the published handler in an atomic pointer, and guards the listener list and the
 * screensaver state with one mutex. Platform subclasses supply handle_setScreensaver.
 * setScreensaverEnabled calls it only when the asked state differs from the stored one.
 * notifyDeviceChange calls each listener while holding the mutex.
 */
#include "media/DeviceHandler.h"

#include <atomic>

#include "base/devices/DeviceChangeListener.h"
#include "base/logging/UniLogger.h"

namespace {

std::atomic<DeviceHandler*> g_instance{nullptr};

}  // namespace

DeviceHandler::DeviceHandler()
    : m_listeners(false, 32), m_logger(UniLogger::getLogger("libbrantelmm.DeviceHandler")) {
    m_logger->info("Creating");
}

DeviceHandler::~DeviceHandler() {
    m_logger->info("Destroying...");
    // A handler that goes away must not stay published.
    DeviceHandler* self = this;
    // Clears the published pointer only if it still points at this handler, so destroying a
    // handler that was already replaced leaves the newer one published.
    g_instance.compare_exchange_strong(self, nullptr);
    {
        UniMutexLock lock(m_mutex);
        m_listeners.removeAllElements();
    }
    m_logger->info("Destroyed.");
}

DeviceHandler* DeviceHandler::getInstance() { return g_instance.load(std::memory_order_acquire); }

DeviceHandler* DeviceHandler::setInstance(DeviceHandler* handler) {
    return g_instance.exchange(handler, std::memory_order_acq_rel);
}

bool DeviceHandler::addDeviceChangeListener(DeviceChangeListener* l) {
    m_logger->info("Adding DeviceChangeListener: %p", static_cast<void*>(l));
    if (!l) return false;
    UniMutexLock lock(m_mutex);
    // Removing before adding keeps each listener listed at most once.
    m_listeners.removeElement(l);
    m_listeners.addElement(l);
    return true;
}

void DeviceHandler::removeDeviceChangeListener(DeviceChangeListener* l) {
    m_logger->info("Removing DeviceChangeListener: %p.", static_cast<void*>(l));
    UniMutexLock lock(m_mutex);
    m_listeners.removeElement(l);
}

void DeviceHandler::notifyDeviceChange(int code) {
    UniMutexLock lock(m_mutex);
    // By index: a listener may remove itself (or others) from its call.
    for (int i = 0; i < m_listeners.size(); ++i)
        static_cast<DeviceChangeListener*>(m_listeners.elementAt(i))->onDeviceChange(code);
}

bool DeviceHandler::setScreensaverEnabled(bool enabled) {
    UniMutexLock lock(m_mutex);
    // An unchanged state returns true without logging or calling the platform switch.
    if (enabled == m_screensaverEnabled) return true;
    m_logger->info("%s Screensaver", enabled ? "Restoring" : "Disabling");
    const bool ok = handle_setScreensaver(enabled);
    if (ok) m_screensaverEnabled = enabled;
    return ok;
}

bool DeviceHandler::isScreensaverEnabled() {
    UniMutexLock lock(m_mutex);
    return m_screensaverEnabled;
}
