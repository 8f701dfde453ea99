/*
 * Watches whether a target is reachable by wrapping the platform reachability reference. Targets
 * are a host name, an address, the any-address internet target or the link-local Wi-Fi target. The
 * factories return null when the platform gives no reference; the internet factory attaches a
 * listener and the Wi-Fi factory switches the status rule. startNotifier installs a callback that
 * captures this and schedules it on the main loop. Each change tells the listener with a freshly
 * read status and posts the changed notification, and the destructor stops the notifier so the
 * callback does not outlive the watcher.
 */
#include "ios/devices/NetworkReachability.h"

#include <netinet/in.h>

#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/Reachability.h"

namespace {

// Builds a zeroed IPv4 socket address (port 0) from a host-order address, converting it to network
// order, and hands it to the given factory.
std::shared_ptr<NetworkReachability> forIPv4(uint32_t hostOrderAddress,
                                             std::shared_ptr<NetworkReachability> (*make)(const sockaddr*, socklen_t)) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(hostOrderAddress);
    return make(reinterpret_cast<const sockaddr*>(&in), sizeof in);
}

}  // namespace

NetworkReachability::NetworkReachability(std::shared_ptr<Reachability> ref)
    : PlatformObject("Reachability"), m_ref(std::move(ref)) {}

NetworkReachability::~NetworkReachability() { stopNotifier(); }

std::shared_ptr<NetworkReachability> NetworkReachability::reachabilityWithHostName(const std::string& hostName) {
    auto ref = Reachability::withHostName(hostName);
    // The constructor is private, so the shared pointer is built from new rather than with
    // make_shared.
    return ref ? std::shared_ptr<NetworkReachability>(new NetworkReachability(ref)) : nullptr;
}

std::shared_ptr<NetworkReachability> NetworkReachability::reachabilityWithAddress(const sockaddr* address,
                                                                                  socklen_t length) {
    auto ref = Reachability::withAddress(address, length);
    return ref ? std::shared_ptr<NetworkReachability>(new NetworkReachability(ref)) : nullptr;
}

std::shared_ptr<NetworkReachability> NetworkReachability::reachabilityForInternetConnectionwithListener(
    NetworkReachabilityListener* listener) {
    auto r = forIPv4(INADDR_ANY, &reachabilityWithAddress);
    // The listener is attached only when the platform gave a watcher; with a null listener,
    // changes are only posted to the notification centre.
    if (r) r->m_listener = listener;
    return r;
}

std::shared_ptr<NetworkReachability> NetworkReachability::reachabilityForInternetConnection() {
    return reachabilityForInternetConnectionwithListener(nullptr);
}

std::shared_ptr<NetworkReachability> NetworkReachability::reachabilityForLocalWiFi() {
    auto r = forIPv4(0xA9FE0000u, &reachabilityWithAddress);  // 169.254.0.0
    if (r) r->m_localWiFi = true;
    return r;
}

bool NetworkReachability::startNotifier() {
    // A second start is a no-op that reports success.
    if (m_callbackSetUp) return true;
    if (!m_ref->setCallback([this](uint32_t flags) { reachabilityChanged(flags); })) return false;
    if (!m_ref->scheduleWithMainLoop(MainLoop::main())) {
        // Clears the callback again when scheduling fails, so a failed start leaves the watcher
        // exactly as unstarted.
        m_ref->setCallback(nullptr);
        return false;
    }
    m_callbackSetUp = true;
    return true;
}

void NetworkReachability::stopNotifier() {
    if (!m_callbackSetUp) return;
    // Unschedules before clearing the callback, so no change arrives while the callback is being
    // removed.
    m_ref->unscheduleFromMainLoop();
    m_ref->setCallback(nullptr);
    m_callbackSetUp = false;
}

void NetworkReachability::reachabilityChanged(uint32_t flags) {
    // The listener gets a status read again from the platform, plus the raw flags of the change.
    if (m_listener) m_listener->onReachabilityChanged(currentReachabilityStatus(), flags);
    NotificationCenter::defaultCenter().post(kChangedNotification, this);
}

int NetworkReachability::currentReachabilityStatus() const {
    uint32_t flags = 0;
    // Flags that cannot be read count as not reachable.
    if (!m_ref->getFlags(flags)) return NotReachable;
    return m_localWiFi ? localWiFiStatusForFlags(flags) : networkStatusForFlags(flags);
}

int NetworkReachability::localWiFiStatusForFlags(uint32_t flags) {
    // Both flags must be set: reachable without direct, or direct without reachable, gives
    // NotReachable.
    const uint32_t both = Reachability::kReachable | Reachability::kIsDirect;
    return (flags & both) == both ? ReachableViaWiFi : NotReachable;
}

int NetworkReachability::networkStatusForFlags(uint32_t flags) {
    // Cellular is tested before any connection-required flag, so reachable plus cellular is always
    // WWAN.
    if (!(flags & Reachability::kReachable)) return NotReachable;
    if (flags & Reachability::kIsCellular) return ReachableViaWWAN;
    // Examples: reachable alone gives WiFi, and reachable plus connection-required plus on-traffic
    // without intervention also gives WiFi. Reachable plus connection-required with
    // intervention-required gives NotReachable, even when on-demand is set.
    const bool onDemandOrTraffic = flags & (Reachability::kConnectionOnDemand | Reachability::kConnectionOnTraffic);
    if ((onDemandOrTraffic && !(flags & Reachability::kInterventionRequired)) ||
        !(flags & Reachability::kConnectionRequired))
        return ReachableViaWiFi;
    return NotReachable;
}

bool NetworkReachability::connectionRequired() const {
    uint32_t flags = 0;
    if (!m_ref->getFlags(flags)) return false;
    return flags & Reachability::kConnectionRequired;
}
