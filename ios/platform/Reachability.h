#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class MainLoop;

// The platform's reachability service: a target (an IPv4 address or a
// host name) with the flags saying how it can be reached, and a change
// callback run by the main loop.
//
// On Linux the flags come from the interfaces (getifaddrs): the target is
// reachable through the phone's "Wi-Fi" when an interface that is up and
// not loopback has an IPv4 address (or, when the product runs on loopback,
// when the loopback interface is up); a link-local target (169.254/16) is
// then also direct. A simulated cellular network makes every target but a
// link-local one reachable and cellular instead. Changes are learnt from a
// NETLINK_ROUTE socket serviced by the main loop; the callback runs when
// the target's flags differ from the last ones it was given.
class Reachability {
public:
    enum Flags : uint32_t {
        kReachable = 0x2,
        kConnectionRequired = 0x4,
        kConnectionOnTraffic = 0x8,
        kInterventionRequired = 0x10,
        kConnectionOnDemand = 0x20,
        kIsDirect = 0x20000,
        kIsCellular = 0x40000,
    };
    using Callback = std::function<void(uint32_t flags)>;
    // Flags of a target (linkLocal: the target is in 169.254/16); false
    // when they cannot be read.
    using FlagSource = std::function<bool(bool linkLocal, uint32_t& flags)>;

    ~Reachability();
    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;

    // Null for another family than IPv4 or a short address.
    static std::shared_ptr<Reachability> withAddress(const sockaddr* address, socklen_t length);
    // Null for an empty name. A name is watched like the internet address.
    static std::shared_ptr<Reachability> withHostName(const std::string& name);

    bool getFlags(uint32_t& flags) const;
    // Replaces the callback (an empty one removes it); true.
    bool setCallback(Callback callback);
    // Starts watching on loop (opens the netlink socket); false when the
    // socket cannot be opened or it is scheduled already.
    bool scheduleWithMainLoop(MainLoop& loop);
    // Stops watching; after it returns the callback is not called again
    // (a callback in progress on the main thread is waited for).
    bool unscheduleFromMainLoop();
    bool isScheduled() const;

    // What the machine's flags follow (set by the device handler from the
    // product file).
    static void setEnvironment(bool loopbackCounts, bool simulateCellular);
    // Replaces where flags come from (tests); an empty source restores the
    // machine's interfaces.
    static void setFlagSource(FlagSource source);
    // Has every scheduled target look at its flags again on its loop, as a
    // netlink message would (for a replaced flag source).
    static void flagsMayHaveChanged();
    // The flags of the machine's interfaces for a target.
    static uint32_t machineFlags(bool linkLocal);

    struct State;  // shared with the main loop's source

private:
    explicit Reachability(bool linkLocal);
    std::shared_ptr<State> m_state;
};
