#pragma once

#include <atomic>
#include <memory>

#include "ios/devices/NetworkReachability.h"
#include "media/DeviceHandler.h"

class ProductInfo;
class UniLogger;

// The engine's device handler on the phone: at construction it checks the
// customisation file and sets the audio session up, then watches the
// internet connection's reachability and tells the device-change listeners
// (code 32) each time its status changes, on the main thread. The network
// interfaces are the phone's Wi-Fi (kind 16) and cellular (kind 1), the one
// in use preferred. The screensaver cannot be switched from here.
class DeviceHandlerIOS : public DeviceHandler, public NetworkReachabilityListener {
public:
    static constexpr int32_t KIND_WIFI = 16;
    static constexpr int32_t KIND_CELLULAR = 1;

    // The product file says whether loopback counts as a network and
    // whether the network is to look cellular.
    explicit DeviceHandlerIOS(const ProductInfo& product);
    // Releases the watcher: no change is told from then on.
    ~DeviceHandlerIOS() override;

    bool handle_setScreensaver(bool) override { return false; }
    NetInterfaceArray* getNetworkInterfaces() override;
    // The arguments are not used: the status is read again.
    void onReachabilityChanged(int status, uint32_t flags) override;

    int lastStatus() const { return m_lastStatus.load(); }
    NetworkReachability* watcher() const { return m_internet.get(); }

private:
    UniLogger* m_logger;
    std::atomic<int> m_lastStatus{-1};
    std::shared_ptr<NetworkReachability> m_internet;
};
