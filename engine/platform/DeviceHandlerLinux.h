#pragma once

#include <cstddef>
#include <cstdint>

#include "base/threads/Runnable.h"
#include "media/DeviceHandler.h"

class UniLogger;
class UniThread;
class ProductInfo;

// The device handler of a Linux machine. It reports the network as two
// interfaces, the phone's Wi-Fi (kind 16) and cellular (kind 1): Wi-Fi is
// active when some interface other than loopback is up, or when the
// product runs on loopback; cellular only when the product file sets
// "simulateCellular". A netlink watcher reports every address that comes
// or goes as a network change (0x20). There is no screensaver to switch:
// the state is only recorded and logged.
class DeviceHandlerLinux : public DeviceHandler {
public:
    static constexpr int32_t KIND_CELLULAR = 1;
    static constexpr int32_t KIND_WIFI = 16;
    static constexpr int kNetworkChanged = 0x20;

    explicit DeviceHandlerLinux(const ProductInfo& product);
    // Stops the watcher first: no change is reported from then on.
    ~DeviceHandlerLinux() override;

    bool handle_setScreensaver(bool) override { return true; }
    NetInterfaceArray* getNetworkInterfaces() override;

    // Reports device-change flags as if the platform had noticed them.
    void raiseDeviceChange(int flags) { notifyDeviceChange(flags); }
    // Whether the netlink watcher runs (it needs a netlink socket).
    bool isWatchingNetwork() const noexcept { return m_fd >= 0; }

    // The number of address additions and removals in a buffer of netlink
    // messages; the walk stops at the first malformed header.
    static int countAddressChanges(const uint8_t* data, size_t length);

private:
    class Watcher : public Runnable {
    public:
        explicit Watcher(DeviceHandlerLinux* owner) : m_owner(owner) {}
        void run() override;

    private:
        DeviceHandlerLinux* m_owner;
    };

    UniLogger* m_logger;
    bool m_loopback;
    bool m_cellular;
    int m_fd = -1;    // netlink socket
    int m_wake = -1;  // eventfd that ends the watcher
    Watcher m_watcher;
    UniThread* m_thread = nullptr;
};
