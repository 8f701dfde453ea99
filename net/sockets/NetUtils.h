#pragma once

#include <cstdint>

#include "base/strings/UniStr.h"
#include "base/containers/UniStrArray.h"

class QoSManager;

// Questions about the local host and its network. IPv4 addresses are
// 32-bit numbers in host byte order.
class NetUtils {
public:
    // Per-socket set-up and tear-down; always true. The first call makes
    // the process ignore SIGPIPE unless the application handles it.
    static bool initialize();
    static bool finalize();

    // Empty text on failure.
    static UniStr getHostName();
    static UniStr getDomainName();
    // host name, "." and domain name when both are there.
    static UniStr getFullHostName();

    // The last IPv4 answer of getaddrinfo, 0 when there is none.
    static uint32_t resolve(const char* host);
    // Exactly four dot-separated decimal parts, each 0..255.
    static bool isIPv4Address(const char* text);
    // 0 when the text is not an address (255.255.255.255 also gives 0).
    static uint32_t parseIPv4Address(const char* text);
    // Dotted decimal of an address in host order.
    static UniStr formatIPv4Address(uint32_t ip);

    // Dotted IPv4 addresses of the interfaces that are up, loopback left out.
    static UniStrArray getLocalIPAddresses();
    // The configured IPv4 name servers, in order.
    static UniStrArray getDNSServers();
    // Twelve upper-case hex digits per interface with a link-layer address
    // (loopback has none).
    static UniStrArray getMACAddresses();
    // The local address the system would use towards destination; 0 when
    // there is no route.
    static uint32_t getBestInterface(uint32_t destination);
    // No QoS manager on this platform: null.
    static QoSManager* getQoSManager();
};
