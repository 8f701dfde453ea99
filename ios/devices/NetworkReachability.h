#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>

#include "ios/platform/PlatformObject.h"

class Reachability;

// Told of reachability changes by a watcher, on the main thread.
class NetworkReachabilityListener {
public:
    virtual ~NetworkReachabilityListener() = default;
    virtual void onReachabilityChanged(int status, uint32_t flags) = 0;
};

// A reachability watcher: the status of a target (0 not reachable, 1
// through Wi-Fi, 2 through the cellular network) and, once its notifier is
// started, a change callback on the main loop that tells the listener and
// posts kChangedNotification with the watcher as object.
class NetworkReachability : public PlatformObject {
public:
    enum Status { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };
    static constexpr const char* kChangedNotification = "kNetworkReachabilityChangedNotification";

    // Null when the platform cannot watch the target.
    static std::shared_ptr<NetworkReachability> reachabilityWithHostName(const std::string& hostName);
    static std::shared_ptr<NetworkReachability> reachabilityWithAddress(const sockaddr* address, socklen_t length);
    // 0.0.0.0; the listener (not owned) may be null.
    static std::shared_ptr<NetworkReachability> reachabilityForInternetConnectionwithListener(
        NetworkReachabilityListener* listener);
    static std::shared_ptr<NetworkReachability> reachabilityForInternetConnection();
    // 169.254.0.0: Wi-Fi or nothing.
    static std::shared_ptr<NetworkReachability> reachabilityForLocalWiFi();

    // Stops the notifier first.
    ~NetworkReachability() override;

    // Installs the change callback and schedules it on the main loop; false
    // on any failure.
    bool startNotifier();
    void stopNotifier();
    int currentReachabilityStatus() const;
    static int localWiFiStatusForFlags(uint32_t flags);
    static int networkStatusForFlags(uint32_t flags);
    // False when the flags cannot be read.
    bool connectionRequired() const;

    bool isLocalWiFi() const { return m_localWiFi; }
    bool isNotifierSetUp() const { return m_callbackSetUp; }

private:
    explicit NetworkReachability(std::shared_ptr<Reachability> ref);
    void reachabilityChanged(uint32_t flags);

    std::shared_ptr<Reachability> m_ref;
    bool m_localWiFi = false;
    bool m_callbackSetUp = false;
    NetworkReachabilityListener* m_listener = nullptr;
};
