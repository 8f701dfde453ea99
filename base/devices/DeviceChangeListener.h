#pragma once

// Told by the device handler, on the thread that noticed it, that the
// device or network situation changed.
class DeviceChangeListener {
public:
    // The network reachability changed.
    static constexpr int kNetworkReachabilityChanged = 32;

    virtual ~DeviceChangeListener() = default;
    virtual void onDeviceChange(int code) = 0;
};
