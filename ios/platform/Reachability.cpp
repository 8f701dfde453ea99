/*
 * Answers reachability flags for a target, either from the machine's interfaces or from a
 * replaceable FlagSource, and reports changes to a callback on a MainLoop. Each Reachability owns
 * a State. The loop's read source and flagsMayHaveChanged reach that State only through weak
 * pointers, so they never touch the state of a destroyed object. Scheduling opens a netlink route
 * socket and takes the current flags as the baseline. After that, each netlink burst or
 * flagsMayHaveChanged call runs check, which calls back only when the flags differ. Process-wide
 * settings and the scheduled list live under g_mutex; per-target fields live under the State's own
 * mutex.
 */
#include "ios/platform/Reachability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "ios/platform/MainLoop.h"

// A null loop is what marks the target unscheduled, and fd is -1 whenever no socket is open.
struct Reachability::State {
    explicit State(bool ll) : linkLocal(ll) {}
    const bool linkLocal;
    // Recursive, so the callback may call setCallback, isScheduled or unscheduleFromMainLoop on
    // its own target without deadlocking.
    std::recursive_mutex mutex;  // held while the callback runs
    Callback callback;
    MainLoop* loop = nullptr;
    MainLoop::Id source = 0;
    int fd = -1;
    // The flags last handed to the callback, or the baseline taken at scheduling; check compares
    // new flags against them.
    bool haveLast = false;
    uint32_t last = 0;

    void check();
};

namespace {

std::mutex g_mutex;
bool g_loopbackCounts = false;
bool g_cellular = false;
Reachability::FlagSource g_source;
// Weak, so an entry never keeps a destroyed target's state alive; expired entries are pruned in
// unscheduleFromMainLoop.
std::vector<std::weak_ptr<Reachability::State>> g_scheduled;

// The source is copied under g_mutex and called after the lock is released, because machineFlags
// takes g_mutex itself and a source may call setFlagSource.
bool readFlags(bool linkLocal, uint32_t& flags) {
    Reachability::FlagSource source;
    {
        std::lock_guard lock(g_mutex);
        source = g_source;
    }
    if (source) return source(linkLocal, flags);
    flags = Reachability::machineFlags(linkLocal);
    return true;
}

}  // namespace

// Runs on the loop's thread. For example, flags going from 0x2 to 0 call back with 0, and a second
// read of 0 is swallowed.
void Reachability::State::check() {
    std::lock_guard lock(mutex);
    // A check queued before unscheduling finds loop null and does nothing.
    if (!loop) return;
    uint32_t flags = 0;
    readFlags(linkLocal, flags);
    if (haveLast && flags == last) return;
    haveLast = true;
    last = flags;
    if (callback) callback(flags);
}

Reachability::Reachability(bool linkLocal) : m_state(std::make_shared<State>(linkLocal)) {}

Reachability::~Reachability() { unscheduleFromMainLoop(); }

std::shared_ptr<Reachability> Reachability::withAddress(const sockaddr* address, socklen_t length) {
    if (!address || length < static_cast<socklen_t>(sizeof(sockaddr_in)) || address->sa_family != AF_INET)
        return nullptr;
    sockaddr_in in;
    // Copied bytewise so that the caller's buffer need not be aligned for sockaddr_in.
    std::copy_n(reinterpret_cast<const uint8_t*>(address), sizeof in, reinterpret_cast<uint8_t*>(&in));
    const bool linkLocal = (ntohl(in.sin_addr.s_addr) & 0xFFFF0000u) == 0xA9FE0000u;
    return std::shared_ptr<Reachability>(new Reachability(linkLocal));
}

std::shared_ptr<Reachability> Reachability::withHostName(const std::string& name) {
    if (name.empty()) return nullptr;
    return std::shared_ptr<Reachability>(new Reachability(false));
}

bool Reachability::getFlags(uint32_t& flags) const {
    flags = 0;
    return readFlags(m_state->linkLocal, flags);
}

bool Reachability::setCallback(Callback callback) {
    std::lock_guard lock(m_state->mutex);
    m_state->callback = std::move(callback);
    return true;
}

bool Reachability::scheduleWithMainLoop(MainLoop& loop) {
    std::lock_guard lock(m_state->mutex);
    // A second schedule is refused, even on another loop.
    if (m_state->loop) return false;
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return false;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Subscribes to link changes and to IPv4 and IPv6 address changes.
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return false;
    }
    State* raw = m_state.get();
    std::weak_ptr<State> weak = m_state;
    m_state->fd = fd;
    m_state->loop = &loop;
    // The flags as they are now are the base line: only a change is told.
    readFlags(raw->linkLocal, raw->last);
    raw->haveLast = true;
    // The source holds only a weak pointer, so it never keeps the state alive after the object is
    // gone.
    m_state->source = loop.addReadSource(fd, [weak] {
        std::shared_ptr<State> s = weak.lock();
        if (!s) return;
        {
            std::lock_guard lock(s->mutex);
            if (s->fd < 0) return;
            // What changed does not matter: the flags are read again whole.
            alignas(nlmsghdr) uint8_t buffer[8192];
            // The socket is non-blocking, so this drains every queued message until recv reports
            // none; one burst of events leads to one check.
            while (recv(s->fd, buffer, sizeof buffer, 0) > 0) {
            }
        }
        s->check();
    });
    // g_mutex is taken while the state mutex is held; flagsMayHaveChanged is written to avoid the
    // reverse order.
    std::lock_guard glock(g_mutex);
    g_scheduled.push_back(m_state);
    return true;
}

bool Reachability::unscheduleFromMainLoop() {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->loop) return false;
    // The read source is cancelled before its descriptor is closed.
    m_state->loop->cancel(m_state->source);
    close(m_state->fd);
    m_state->fd = -1;
    m_state->loop = nullptr;
    std::lock_guard glock(g_mutex);
    // Also drops entries whose state has expired.
    g_scheduled.erase(std::remove_if(g_scheduled.begin(), g_scheduled.end(),
                                     [&](const std::weak_ptr<State>& w) {
                                         auto s = w.lock();
                                         return !s || s == m_state;
                                     }),
                      g_scheduled.end());
    return true;
}

bool Reachability::isScheduled() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->loop != nullptr;
}

void Reachability::setEnvironment(bool loopbackCounts, bool simulateCellular) {
    std::lock_guard lock(g_mutex);
    g_loopbackCounts = loopbackCounts;
    g_cellular = simulateCellular;
}

void Reachability::setFlagSource(FlagSource source) {
    std::lock_guard lock(g_mutex);
    g_source = std::move(source);
}

void Reachability::flagsMayHaveChanged() {
    std::vector<std::shared_ptr<State>> states;
    {
        std::lock_guard lock(g_mutex);
        for (auto& w : g_scheduled)
            if (auto s = w.lock()) states.push_back(s);
    }
    // Each state is locked only after g_mutex is released, keeping the order used by scheduling.
    // The check is posted to the target's own loop rather than run here.
    for (auto& s : states) {
        std::lock_guard lock(s->mutex);
        if (s->loop) s->loop->async([weak = std::weak_ptr<State>(s)] {
            if (auto p = weak.lock()) p->check();
        });
    }
}

uint32_t Reachability::machineFlags(bool linkLocal) {
    bool loopbackCounts, cellular;
    {
        std::lock_guard lock(g_mutex);
        loopbackCounts = g_loopbackCounts;
        cellular = g_cellular;
    }
    // A simulated cellular network answers without looking at interfaces: 0 for a link-local
    // target, else 0x40002 (kReachable | kIsCellular).
    if (cellular) return linkLocal ? 0 : kReachable | kIsCellular;
    ifaddrs* list = nullptr;
    // Interfaces that cannot be listed count as unreachable.
    if (getifaddrs(&list) != 0) return 0;
    bool wifi = false;
    // Stops at the first entry that qualifies. getifaddrs gives one entry per address, so an
    // interface with both IPv6 and IPv4 addresses qualifies through its IPv4 entry.
    for (ifaddrs* i = list; i && !wifi; i = i->ifa_next) {
        if (!(i->ifa_flags & IFF_UP)) continue;
        if (i->ifa_flags & IFF_LOOPBACK)
            wifi = loopbackCounts;
        else
            wifi = i->ifa_addr && i->ifa_addr->sa_family == AF_INET;
    }
    freeifaddrs(list);
    if (!wifi) return 0;
    return linkLocal ? kReachable | kIsDirect : kReachable;
}
