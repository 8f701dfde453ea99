/*
 * Sets up the customization checks, the audio session and the reachability environment, then
 * watches internet reachability and turns each change of status into a network device-change
 * notice. It also reports a two-entry interface list whose values depend on whether local Wi-Fi is
 * reachable.
 */
#include "ios/devices/DeviceHandlerIOS.h"

#include "base/devices/DeviceChangeListener.h"
#include "base/logging/UniLogger.h"
#include "engine/platform/ProductInfo.h"
#include "ios/sdk/CustomizationManager.h"
#include "ios/platform/Reachability.h"
#include "ios/platform/audio/AudioManager.h"
#include "net/sockets/NetInterfaceArray.h"

namespace {

// Accepts "1", or "true" or "yes" in any case; a missing key reads as empty and gives false.
bool productFlag(const ProductInfo& product, const char* key) {
    const UniStr v = product.getValue(key, "");
    return v.equals("1") || v.equalsIgnoreCase("true") || v.equalsIgnoreCase("yes");
}

}  // namespace

DeviceHandlerIOS::DeviceHandlerIOS(const ProductInfo& product)
    : m_logger(UniLogger::getLogger("vorlios.DeviceHandlerIOS")) {
    CustomizationManager::sharedManager()->validateConfigurations();
    AudioManager::sharedAudioManager()->setupAudioSession();
    Reachability::setEnvironment(product.usesLoopbackAddresses(), productFlag(product, "simulateCellular"));
    // -1 matches no real status, so the first status read counts as a change.
    m_lastStatus = -1;
    m_internet = NetworkReachability::reachabilityForInternetConnectionwithListener(this);
    if (m_internet) m_internet->startNotifier();
}

DeviceHandlerIOS::~DeviceHandlerIOS() {
    // Waits for a change in progress on the main thread, which reads the
    // watcher, before it goes.
    if (m_internet) m_internet->stopNotifier();
    m_internet.reset();
}

void DeviceHandlerIOS::onReachabilityChanged(int, uint32_t) {
    if (!m_internet) return;
    const int status = m_internet->currentReachabilityStatus();
    // The exchange stores the new status and returns the old one, so a repeated status is dropped
    // and only a real change notifies.
    if (m_lastStatus.exchange(status) == status) return;
    m_logger->debug("Network reachability status: %d", status);
    notifyDeviceChange(DeviceChangeListener::kNetworkReachabilityChanged);
}

NetInterfaceArray* DeviceHandlerIOS::getNetworkInterfaces() {
    auto wifiWatcher = NetworkReachability::reachabilityForLocalWiFi();
    const bool wifi = wifiWatcher && wifiWatcher->currentReachabilityStatus() != NetworkReachability::NotReachable;
    // Allocated with new and handed to the caller. With Wi-Fi reachable the Wi-Fi entry gets 2 and
    // 1 and cellular gets 8 and 0; without it the values swap.
    auto* list = new NetInterfaceArray(2);
    list->add(KIND_WIFI, wifi ? 2 : 8, wifi ? 1 : 0);
    list->add(KIND_CELLULAR, wifi ? 8 : 2, wifi ? 0 : 1);
    return list;
}
