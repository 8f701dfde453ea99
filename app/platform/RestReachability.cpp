/*
 * Reports whether the REST host can be reached by taking the host out of the base URL and turning
 * the platform's reachability flags for it into a status.
 */
#include "app/platform/RestReachability.h"

#include "ios/devices/NetworkReachability.h"
#include "ios/platform/Reachability.h"

namespace {

// "https://host:port/path" → "host".
std::string hostOf(const std::string& url) {
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t end = url.find_first_of(":/?#", start);
    if (end == std::string::npos) end = url.size();
    return url.substr(start, end - start);
}

}  // namespace

int restReachabilityStatus(const std::string& baseURL) {
    const std::string host = hostOf(baseURL);
    auto watcher = Reachability::withHostName(host.empty() ? std::string("0.0.0.0") : host);
    uint32_t flags = 0;
    if (!watcher || !watcher->getFlags(flags)) return -1;
    return NetworkReachability::networkStatusForFlags(flags);
}
