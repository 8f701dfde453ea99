/*
 * Wraps Linux networking calls for the rest of the program: name lookup through getaddrinfo, the
 * source address the kernel would use for a destination (an rtnetlink route query, falling back to
 * a connected UDP socket), the nameserver lines of a resolv.conf file, and interface hardware
 * addresses through getifaddrs. Each function stands alone and returns addresses in host byte
 * order. Every socket opened here is closed by FdCloser on each return path.
 */
#include "net/platform/NetPlatform.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace netplatform {

bool lookupFirstIPv4(const char* host, uint32_t* ip) {
    // A null or empty host fails before any lookup; *ip is written only when an IPv4 entry is
    // found.
    if (!host || !*host) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
    bool found = false;
    // Only the first AF_INET entry counts; the length check keeps the cast to sockaddr_in within
    // the returned buffer.
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            *ip = ntohl(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
            found = true;
            break;
        }
    }
    freeaddrinfo(res);
    return found;
}

namespace {

// Closes the descriptor when the scope ends, so each early return below still releases it.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

bool sourceByConnect(uint32_t destination, uint32_t* source) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    FdCloser closer{fd};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(destination);
    // Connecting a datagram socket sends nothing; it only makes the kernel pick a route and bind a
    // local address, which getsockname then reports. An unbound result (address 0) counts as
    // failure.
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) return false;
    sockaddr_in local{};
    socklen_t len = sizeof(local);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_addr.s_addr == 0) return false;
    *source = ntohl(local.sin_addr.s_addr);
    return true;
}

}  // namespace

int routeSource(uint32_t destination, uint32_t* source, int* stage, int* err) {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        *stage = 1;
        *err = errno;
        return -1;
    }
    FdCloser closer{fd};

    struct {
        nlmsghdr nh;
        rtmsg rt;
        char attrs[64];
    } req{};
    // The header plus rtmsg is NLMSG_LENGTH(12) = 28 bytes; with the 8-byte RTA_DST attribute
    // added below, the request becomes 36 bytes, well within attrs.
    req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.nh.nlmsg_type = RTM_GETROUTE;
    req.nh.nlmsg_flags = NLM_F_REQUEST;
    // Sequence 1 lets the reply loop skip any message that does not answer this request.
    req.nh.nlmsg_seq = 1;
    req.nh.nlmsg_pid = 0;
    req.rt.rtm_family = AF_INET;
    // A prefix length of 32 asks for the route to this single address.
    req.rt.rtm_dst_len = 32;
    rtattr* rta = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&req) + NLMSG_ALIGN(req.nh.nlmsg_len));
    rta->rta_type = RTA_DST;
    rta->rta_len = RTA_LENGTH(4);
    uint32_t dst = htonl(destination);
    std::memcpy(RTA_DATA(rta), &dst, 4);
    req.nh.nlmsg_len = NLMSG_ALIGN(req.nh.nlmsg_len) + RTA_LENGTH(4);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    // The zeroed nl_pid of 0 addresses the kernel.
    if (sendto(fd, &req, req.nh.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0) {
        *stage = 2;
        *err = errno;
        return -1;
    }

    // The answer is one message; bound the wait so a silent kernel cannot
    // hang the caller.
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    alignas(nlmsghdr) char buf[8192];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *stage = 3;
            *err = errno;
            return -1;
        }
        if (n == 0) return 0;
        int len = static_cast<int>(n);
        // NLMSG_OK spelled out: the macro compares the unsigned length with
        // the signed count.
        for (nlmsghdr* nh = reinterpret_cast<nlmsghdr*>(buf);
             len >= static_cast<int>(sizeof(nlmsghdr)) && nh->nlmsg_len >= sizeof(nlmsghdr) &&
             nh->nlmsg_len <= static_cast<unsigned>(len);
             nh = NLMSG_NEXT(nh, len)) {
            // Messages with another sequence are skipped. An error or done message, or a route
            // message too short for its rtmsg, ends with 0 (no source).
            if (nh->nlmsg_seq != 1) continue;
            if (nh->nlmsg_type == NLMSG_ERROR || nh->nlmsg_type == NLMSG_DONE) return 0;
            if (nh->nlmsg_type != RTM_NEWROUTE) continue;
            if (nh->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return 0;
            rtmsg* rt = static_cast<rtmsg*>(NLMSG_DATA(nh));
            // RTM_PAYLOAD counts the attribute bytes after the rtmsg; RTA_OK stops at the first
            // attribute that does not fit in them.
            int alen = static_cast<int>(RTM_PAYLOAD(nh));
            for (rtattr* a = RTM_RTA(rt); RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
                if (a->rta_type == RTA_PREFSRC && RTA_PAYLOAD(a) >= 4) {
                    uint32_t src;
                    std::memcpy(&src, RTA_DATA(a), 4);
                    *source = ntohl(src);
                    return 1;
                }
            }
            // A route without a preferred source: ask the kernel which
            // address a datagram socket would take.
            return sourceByConnect(destination, source) ? 1 : 0;
        }
    }
}

std::vector<std::string> readNameServers(const char* path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    int entries = 0;
    // Only the first MAXNS nameserver lines are looked at. They are counted whether or not their
    // value parses as IPv4, so an IPv6 entry uses up a slot but adds nothing.
    while (std::getline(in, line) && entries < MAXNS) {
        std::istringstream words(line);
        std::string key, value;
        if (!(words >> key) || key != "nameserver" || !(words >> value)) continue;
        ++entries;
        in_addr a{};
        if (inet_pton(AF_INET, value.c_str(), &a) == 1) {
            char text[INET_ADDRSTRLEN];
            // Converting back to text gives each address in canonical dotted form.
            inet_ntop(AF_INET, &a, text, sizeof(text));
            out.emplace_back(text);
        }
    }
    if (entries == 0) out.emplace_back("127.0.0.1");
    return out;
}

std::vector<std::vector<uint8_t>> linkAddresses() {
    std::vector<std::vector<uint8_t>> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET) continue;
        const sockaddr_ll* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
        // Shorter hardware addresses are skipped; longer ones keep only their first six bytes.
        if (ll->sll_halen < 6) continue;
        bool zero = true;
        for (int k = 0; k < 6; ++k) zero = zero && ll->sll_addr[k] == 0;
        if (zero) continue;
        out.emplace_back(ll->sll_addr, ll->sll_addr + 6);
    }
    freeifaddrs(list);
    return out;
}

}  // namespace netplatform
