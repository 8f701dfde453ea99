/*
 * Reports Linux network interfaces to the device layer and watches for address changes. The
 * constructor opens a netlink route socket subscribed to IPv4 and IPv6 address events, plus an
 * eventfd, and starts a watcher thread that polls both. When the thread sees address add or delete
 * messages, it notifies a network change. The destructor sets the stop flag and writes to the
 * eventfd to wake the thread before joining it. If either descriptor cannot be made, no thread
 * runs and changes go unnoticed.
 */
#include "engine/platform/DeviceHandlerLinux.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/threads/UniThread.h"
#include "engine/platform/ProductInfo.h"
#include "net/sockets/NetInterfaceArray.h"

namespace {

bool flag(const ProductInfo& product, const char* key) {
    const UniStr v = product.getValue(key, "");
    // "1", or "true" or "yes" in any case, means true; any other value is false.
    return v.equals("1") || v.equalsIgnoreCase("true") || v.equalsIgnoreCase("yes");
}

bool nonLoopbackUp() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool up = false;
    // Stops at the first interface that is up, is not loopback, and has an IPv4 or IPv6 address.
    for (ifaddrs* i = list; i && !up; i = i->ifa_next)
        up = i->ifa_addr && (i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK) &&
             (i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6);
    freeifaddrs(list);
    return up;
}

}  // namespace

DeviceHandlerLinux::DeviceHandlerLinux(const ProductInfo& product)
    : m_logger(UniLogger::getLogger("DeviceHandlerLinux")),
      m_loopback(product.usesLoopbackAddresses()),
      m_cellular(flag(product, "simulateCellular")),
      m_watcher(this) {
    m_fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    // When bind fails, the socket is closed and set to -1, so no eventfd is created.
    if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(m_fd);
        m_fd = -1;
    }
    if (m_fd >= 0) m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_fd < 0 || m_wake < 0) {
        m_logger->warn("Network changes are not watched: %s", std::strerror(errno));
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
        return;
    }
    m_thread = new UniThread(&m_watcher);
    m_thread->setName("NetlinkWatcher");
    m_thread->start();
}

DeviceHandlerLinux::~DeviceHandlerLinux() {
    if (m_thread) {
        m_watcher.setStopRequested(true);
        const uint64_t one = 1;
        // The write only wakes poll. The stop flag is already set, so the result is not needed.
        [[maybe_unused]] ssize_t n = write(m_wake, &one, sizeof one);
        m_thread->stop(true);
        m_thread->release();
    }
    if (m_fd >= 0) close(m_fd);
    if (m_wake >= 0) close(m_wake);
}

NetInterfaceArray* DeviceHandlerLinux::getNetworkInterfaces() {
    auto* list = new NetInterfaceArray(2);
    // Wi-Fi counts as up whenever loopback addresses are in use or any other interface is up.
    // Cellular counts as up only when "simulateCellular" is set.
    list->add(KIND_WIFI, 0, (m_loopback || nonLoopbackUp()) ? 1 : 0);
    list->add(KIND_CELLULAR, 1, m_cellular ? 1 : 0);
    return list;
}

int DeviceHandlerLinux::countAddressChanges(const uint8_t* data, size_t length) {
    int changes = 0;
    size_t off = 0;
    // Each header is copied out before it is read. Parsing stops at a length shorter than a
    // header, at a length past the data, or at an aligned step past the end. Example: 40 bytes
    // holding one 36-byte message leave 4 bytes after it, too few for another header.
    while (length - off >= sizeof(nlmsghdr)) {
        nlmsghdr h;
        std::memcpy(&h, data + off, sizeof h);
        if (h.nlmsg_len < sizeof(nlmsghdr) || h.nlmsg_len > length - off) break;
        if (h.nlmsg_type == RTM_NEWADDR || h.nlmsg_type == RTM_DELADDR) ++changes;
        const size_t step = NLMSG_ALIGN(h.nlmsg_len);
        if (step > length - off) break;
        off += step;
    }
    return changes;
}

void DeviceHandlerLinux::Watcher::run() {
    alignas(nlmsghdr) uint8_t buffer[8192];
    pollfd fds[2] = {{m_owner->m_fd, POLLIN, 0}, {m_owner->m_wake, POLLIN, 0}};
    while (!isStopRequested()) {
        // Only a change or the stop's wake has anything for this thread.
        if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) continue;
        bool changed = false;
        // Drains the non-blocking socket until recv returns nothing, so a burst of messages gives
        // a single notification.
        for (;;) {
            const ssize_t n = recv(m_owner->m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            if (countAddressChanges(buffer, static_cast<size_t>(n)) > 0) changed = true;
        }
        // No change is reported once stop has been requested.
        if (changed && !isStopRequested()) {
            m_owner->m_logger->info("Network address change detected");
            m_owner->notifyDeviceChange(kNetworkChanged);
        }
    }
}
