#pragma once

#include "base/threads/UniMutex.h"
#include "base/containers/UniVector.h"

class DeviceChangeListener;
class NetInterfaceArray;
class UniLogger;

// The process-wide view of the platform's devices and screen: tells the
// engine when devices or network reachability change, and switches the
// screensaver. The platform layer subclasses it; the engine core publishes
// one instance with setInstance. Listeners are called with the handler's
// (recursive) mutex held, so one may call back into the handler on the same
// thread while other threads wait.
class DeviceHandler {
public:
    DeviceHandler();
    DeviceHandler(const DeviceHandler&) = delete;
    DeviceHandler& operator=(const DeviceHandler&) = delete;
    virtual ~DeviceHandler();

    // The platform switch; true when the screensaver now is as asked.
    virtual bool handle_setScreensaver(bool enabled) = 0;
    // A new list (the caller's reference), or null; the base has none.
    virtual NetInterfaceArray* getNetworkInterfaces() { return nullptr; }

    static DeviceHandler* getInstance();
    // Publishes handler; returns the one published before.
    static DeviceHandler* setInstance(DeviceHandler* handler);

    // False for null; a listed listener moves to the end.
    bool addDeviceChangeListener(DeviceChangeListener* l);
    void removeDeviceChangeListener(DeviceChangeListener* l);
    // Calls every listener in order, under the handler's mutex.
    void notifyDeviceChange(int code);
    // The stored state changes only when the platform switch succeeds.
    bool setScreensaverEnabled(bool enabled);
    bool isScreensaverEnabled();

private:
    UniMutex m_mutex;
    UniVector m_listeners;  // of DeviceChangeListener*, not referenced
    UniLogger* m_logger;
    bool m_screensaverEnabled = true;
};
