#pragma once

#include <string>

// Whether the provider's REST host can be reached now, as the REST
// client's shared HTTP client reports it: -1 not known, 0 not reachable,
// 1 through Wi-Fi, 2 through the cellular network. Read from the
// platform's reachability flags for the host of baseURL.
int restReachabilityStatus(const std::string& baseURL);
