/*
 * Answers host and network questions with POSIX calls and a few netplatform helpers, converting
 * each IPv4 address to host byte order at the boundary with ntohl. initialize runs its SIGPIPE
 * set-up once per process through a static once_flag, however many callers use it; finalize has
 * nothing to undo. The lookups are independent of each other, except that getFullHostName builds
 * on the two name getters and getLocalIPAddresses reuses formatIPv4Address for its strings.
 */
#include "net/sockets/NetUtils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "net/platform/NetPlatform.h"

bool NetUtils::initialize() {
    // A write on a connection the peer closed must come back as an error,
    // not end the process; sends also carry MSG_NOSIGNAL, but TLS writes go
    // through the library's own write calls.
    // A handler the application installed itself is left in place.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        // The current disposition is only read here, with no new action passed; SIGPIPE is ignored
        // only while it still has the default handler and no SA_SIGINFO handler is set.
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
            !(current.sa_flags & SA_SIGINFO))
            std::signal(SIGPIPE, SIG_IGN);
    });
    return true;
}

bool NetUtils::finalize() { return true; }

UniStr NetUtils::getHostName() {
    char buf[512];
    if (gethostname(buf, sizeof(buf)) != 0) return UniStr();
    // gethostname need not terminate a name that fills the whole buffer, so the last byte is
    // forced to zero; at most 511 characters come back.
    buf[sizeof(buf) - 1] = '\0';
    return UniStr(buf);
}

UniStr NetUtils::getDomainName() {
    char buf[512];
    if (getdomainname(buf, sizeof(buf)) != 0) return UniStr();
    buf[sizeof(buf) - 1] = '\0';
    // Linux reports an unset NIS domain as "(none)".
    if (std::strcmp(buf, "(none)") == 0) return UniStr();
    return UniStr(buf);
}

UniStr NetUtils::getFullHostName() {
    UniStr host = getHostName();
    UniStr domain = getDomainName();
    if (!domain.isEmpty()) {
        // With no host name the result is the domain alone, with no leading dot; "box" and
        // "example.org" give "box.example.org".
        if (!host.isEmpty()) host.append(".");
        host.append(domain);
    }
    return host;
}

uint32_t NetUtils::resolve(const char* host) {
    if (!host) return 0;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, nullptr, &res) != 0) return 0;
    uint32_t ip = 0;
    // Each IPv4 entry overwrites ip, and entries whose address is not a full sockaddr_in are
    // skipped; a host with only IPv6 answers gives 0.
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen == sizeof(sockaddr_in)) {
            ip = ntohl(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
        }
    }
    freeaddrinfo(res);
    return ip;
}

bool NetUtils::isIPv4Address(const char* text) {
    if (!text) return false;
    int parts = 0;
    const char* p = text;
    for (;;) {
        int value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            if (++digits > 3) return false;
            ++p;
        }
        if (digits == 0 || value > 255) return false;
        ++parts;
        if (*p == '\0') break;
        // A fifth part is refused before it is read: "1.2.3.4.5" stops at the dot after the fourth
        // part, while "1.2.3" ends the loop with three parts and fails below.
        if (*p != '.' || parts == 4) return false;
        ++p;
    }
    return parts == 4;
}

uint32_t NetUtils::parseIPv4Address(const char* text) {
    if (!text) return 0;
    // inet_addr also takes shorter or non-decimal forms that isIPv4Address refuses, so the two can
    // disagree on the same text.
    in_addr_t a = inet_addr(text);
    if (a == INADDR_NONE) return 0;
    return ntohl(a);
}

UniStr NetUtils::formatIPv4Address(uint32_t ip) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%u.%u.%u.%u", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
                  ip & 0xFF);
    return UniStr(buf);
}

UniStrArray NetUtils::getLocalIPAddresses() {
    UniStrArray out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // Entries without an address, IPv6 entries and link-layer entries are skipped. An
        // interface with several IPv4 addresses adds one string per address.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        const sockaddr_in* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        out.add(formatIPv4Address(ntohl(sin->sin_addr.s_addr)));
    }
    freeifaddrs(list);
    return out;
}

UniStrArray NetUtils::getDNSServers() {
    UniStrArray out;
    for (const std::string& s : netplatform::readNameServers("/etc/resolv.conf")) out.add(s.c_str());
    return out;
}

UniStrArray NetUtils::getMACAddresses() {
    UniStrArray out;
    for (const auto& a : netplatform::linkAddresses()) {
        char buf[13];
        // The first six bytes of each entry become twelve hex digits with no separators, and 13
        // bytes hold them with the terminator.
        std::snprintf(buf, sizeof(buf), "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
        out.add(buf);
    }
    return out;
}

uint32_t NetUtils::getBestInterface(uint32_t destination) {
    uint32_t source = 0;
    int stage = 0;
    int err = 0;
    int r = netplatform::routeSource(destination, &source, &stage, &err);
    // A negative result means routeSource failed, with stage naming the failed step and err
    // holding its errno. Going by the message below, 0 means the reply carried no source address.
    if (r < 0) {
        // These go to standard output, not to the log.
        if (stage == 1)
            std::printf("GetBestInterface: Cannot open routing socket (errno=%d).\n", err);
        else if (stage == 2)
            std::printf("GetBestInterface: Cannot write to routing socket (errno=%d).\n", err);
        else
            std::printf("GetBestInterface: Cannot read from routing socket (errno=%d)\n.", err);
        std::fflush(stdout);
        return 0;
    }
    if (r == 0) {
        std::printf("GetBestInterface: RTA_IFA field not found.\n");
        std::fflush(stdout);
        return 0;
    }
    return source;
}

QoSManager* NetUtils::getQoSManager() { return nullptr; }
