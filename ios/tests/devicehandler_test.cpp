/*
 * Tests the iOS device handler and its reachability watchers by feeding them injected reachability
 * flags. FakeFlags installs a flag source in Reachability that answers per target kind, and the
 * fixture makes a virtual-clock MainLoop the main loop, so watcher callbacks run only when the
 * test drives the loop. The tests check three things: how flags map to statuses, that a repeated
 * status reaches the listeners only once, and that interface lists are ordered by whether
 * link-local Wi-Fi is reachable. A last test toggles the real loopback interface inside a fresh
 * network namespace by re-running the test binary under unshare.
 */
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/devices/DeviceChangeListener.h"
#include "engine/platform/ProductInfo.h"
#include "ios/devices/DeviceHandlerIOS.h"
#include "ios/devices/NetworkReachability.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/Reachability.h"
#include "net/sockets/NetInterfaceArray.h"

namespace {

using R = Reachability;

// Keeps every code passed to onDeviceChange in arrival order, so a test can compare the whole
// sequence of notifications at once.
struct Changes : DeviceChangeListener {
    std::vector<int> codes;
    void onDeviceChange(int code) override { codes.push_back(code); }
};

// The flags the watchers read, per target kind.
struct FakeFlags {
    std::atomic<uint32_t> internet{R::kReachable};
    std::atomic<uint32_t> linkLocal{R::kReachable | R::kIsDirect};
    std::atomic<bool> readable{true};
    void install() {
        // The source is told whether the link-local target is asked, writes that target's flags
        // and returns whether they were readable. It captures this, so it must be cleared before
        // the fixture's FakeFlags is destroyed.
        R::setFlagSource([this](bool ll, uint32_t& flags) {
            flags = ll ? linkLocal.load() : internet.load();
            return readable.load();
        });
    }
};

ProductInfo product(bool loopback, bool cellular = false) {
    ProductInfo p;
    if (loopback) p.setValue("localAddresses", "loopback");
    if (cellular) p.setValue("simulateCellular", "1");
    return p;
}

class DeviceHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainLoop::setMain(&loop);
        fake.install();
    }
    void TearDown() override {
        // Clears the flag source first, because the installed lambda points at the fake, which is
        // destroyed after TearDown returns.
        R::setFlagSource(nullptr);
        R::setEnvironment(false, false);
        // Drains callbacks still queued while the loop is the main one, before it is detached.
        loop.runUntilIdle();
        MainLoop::setMain(nullptr);
    }
    // Time on the virtual clock moves only when the test runs the loop, so callbacks arrive at
    // known points.
    MainLoop loop{MainLoop::Clock::VIRTUAL};
    FakeFlags fake;
};

TEST_F(DeviceHandlerTest, StatusFollowsTheFlags) {
    const struct {
        uint32_t flags;
        int network, localWiFi;
    } cases[] = {
        {0, 0, 0},
        {R::kReachable, 1, 0},
        {R::kReachable | R::kIsCellular, 2, 0},
        {R::kReachable | R::kConnectionRequired | R::kConnectionOnTraffic, 1, 0},
        {R::kReachable | R::kConnectionRequired | R::kConnectionOnDemand, 1, 0},
        {R::kReachable | R::kConnectionRequired | R::kConnectionOnTraffic | R::kInterventionRequired, 0, 0},
        {R::kReachable | R::kConnectionRequired | R::kInterventionRequired, 0, 0},
        {R::kReachable | R::kConnectionRequired, 0, 0},
        {R::kReachable | R::kIsDirect, 1, 1},
        {R::kIsDirect, 0, 0},
    };
    // For example, kReachable|kConnectionRequired|kConnectionOnTraffic still counts as network
    // status 1, but adding kInterventionRequired drops it to 0. kIsDirect gives local Wi-Fi status
    // 1 only together with kReachable.
    for (const auto& c : cases) {
        EXPECT_EQ(NetworkReachability::networkStatusForFlags(c.flags), c.network) << std::hex << c.flags;
        EXPECT_EQ(NetworkReachability::localWiFiStatusForFlags(c.flags), c.localWiFi) << std::hex << c.flags;
    }

    // Each watcher reads its own target's flags; unreadable ones are 0.
    auto internet = NetworkReachability::reachabilityForInternetConnection();
    auto wifi = NetworkReachability::reachabilityForLocalWiFi();
    ASSERT_TRUE(internet && wifi);
    EXPECT_TRUE(wifi->isLocalWiFi());
    // Connection-required internet flags give status 0 with connectionRequired true, and
    // link-local flags without kIsDirect give the Wi-Fi watcher status 0.
    fake.internet = R::kReachable | R::kConnectionRequired;
    fake.linkLocal = R::kReachable;
    EXPECT_EQ(internet->currentReachabilityStatus(), 0);
    EXPECT_TRUE(internet->connectionRequired());
    EXPECT_EQ(wifi->currentReachabilityStatus(), 0);
    // Unreadable flags count as 0, so connectionRequired also turns false.
    fake.readable = false;
    EXPECT_EQ(internet->currentReachabilityStatus(), 0);
    EXPECT_FALSE(internet->connectionRequired());

    // Targets the platform cannot watch.
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    // An IPv6 address and an empty host name yield no watcher, while any non-empty host name
    // yields one.
    EXPECT_FALSE(NetworkReachability::reachabilityWithAddress(reinterpret_cast<sockaddr*>(&v6), sizeof v6));
    EXPECT_FALSE(NetworkReachability::reachabilityWithHostName(""));
    EXPECT_TRUE(NetworkReachability::reachabilityWithHostName("sip.example.test"));
}

TEST_F(DeviceHandlerTest, OneStatusTwiceNotifiesTheEngineOnce) {
    auto handler = std::make_unique<DeviceHandlerIOS>(product(false));
    Changes changes;
    handler->addDeviceChangeListener(&changes);
    // The watcher's notifier has to be set up, or the flag changes below would produce no
    // callbacks.
    ASSERT_TRUE(handler->watcher()->isNotifierSetUp());
    // -1 means no status has been seen yet.
    EXPECT_EQ(handler->lastStatus(), -1);
    int posted = 0;
    NotificationCenter::defaultCenter().addObserver(this, NetworkReachability::kChangedNotification,
                                                    handler->watcher(), [&](const Notification&) { ++posted; });
    // Sets the internet flags, signals that they may have changed and runs the loop, so any
    // resulting callback is delivered before the next check.
    auto change = [&](uint32_t flags) {
        fake.internet = flags;
        R::flagsMayHaveChanged();
        loop.runUntilIdle();
    };
    // Trace of the sequence. Reachable|direct is status 1 and notifies. Plain reachable is status
    // 1 again, so it only posts. The same flags give no callback. Cellular is status 2 and
    // notifies again. That makes three postings and two listener codes.
    change(R::kReachable | R::kIsDirect);  // the first callback always notifies
    EXPECT_EQ(changes.codes, std::vector<int>{32});
    change(R::kReachable);  // Wi-Fi again
    EXPECT_EQ(changes.codes, std::vector<int>{32});
    change(R::kReachable);  // same flags: no callback at all
    change(R::kReachable | R::kIsCellular);
    EXPECT_EQ(changes.codes, (std::vector<int>{32, 32}));
    EXPECT_EQ(handler->lastStatus(), 2);
    EXPECT_EQ(posted, 3);

    // Gone: no more callbacks.
    handler->removeDeviceChangeListener(&changes);
    // Destroying the handler stops its watcher, so the zero flags post nothing and the count stays
    // 3.
    handler.reset();
    change(0);
    EXPECT_EQ(posted, 3);
    // The observer lambda captures locals by reference, so it is removed before they go out of
    // scope.
    NotificationCenter::defaultCenter().removeObserver(this);

    // The screensaver cannot be switched.
    DeviceHandlerIOS other(product(false));
    // Switching the screensaver off is refused and the state stays enabled.
    EXPECT_FALSE(other.setScreensaverEnabled(false));
    EXPECT_TRUE(other.isScreensaverEnabled());
}

TEST_F(DeviceHandlerTest, InterfaceListsPreferTheNetworkInUse) {
    struct Entry {
        int kind, preference, active;
    };
    // Copies kind, preference and active state of each entry, then releases the array returned by
    // getNetworkInterfaces.
    auto list = [](DeviceHandlerIOS& h) {
        std::vector<Entry> out;
        NetInterfaceArray* a = h.getNetworkInterfaces();
        for (int i = 0; i < a->getCount(); ++i)
            out.push_back({a->get(i)->getKind(), a->get(i)->getPreference(), a->get(i)->isActive()});
        a->release();
        return out;
    };
    auto expect = [](const std::vector<Entry>& got, const std::vector<Entry>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].kind, want[i].kind) << i;
            EXPECT_EQ(got[i].preference, want[i].preference) << i;
            EXPECT_EQ(got[i].active, want[i].active) << i;
        }
    };
    // With Wi-Fi, kind 16 gets preference 2 and is active while kind 1 gets 8. Without it, the two
    // swap.
    const std::vector<Entry> withWiFi{{16, 2, 1}, {1, 8, 0}}, without{{16, 8, 0}, {1, 2, 1}};
    {
        DeviceHandlerIOS h(product(false));
        fake.linkLocal = R::kReachable | R::kIsDirect;
        expect(list(h), withWiFi);
        // Only the link-local flags differ between the two lists: without kIsDirect the Wi-Fi
        // entry loses its place.
        fake.linkLocal = R::kReachable;
        expect(list(h), without);
    }
    // The machine's own interfaces: loopback counts when the product runs
    // on it (and is up on any test machine); a simulated cellular network
    // has no Wi-Fi.
    R::setFlagSource(nullptr);
    {
        DeviceHandlerIOS h(product(true));
        expect(list(h), withWiFi);
        // Loopback alone gives network status 1. With simulateCellular set, the status is 2 and
        // the Wi-Fi entry is not preferred.
        EXPECT_EQ(h.watcher()->currentReachabilityStatus(), 1);
    }
    {
        DeviceHandlerIOS h(product(true, true));
        expect(list(h), without);
        EXPECT_EQ(h.watcher()->currentReachabilityStatus(), 2);
    }
}

// Reads the flags of "lo", sets or clears IFF_UP and writes them back. The write is attempted only
// if the read succeeded, and the result is false if the socket or either ioctl fails.
bool setLoopback(bool up) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq r{};
    std::strcpy(r.ifr_name, "lo");
    bool ok = ioctl(s, SIOCGIFFLAGS, &r) == 0;
    if (up)
        r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP);
    else
        r.ifr_flags = static_cast<short>(r.ifr_flags & ~IFF_UP);
    ok = ok && ioctl(s, SIOCSIFFLAGS, &r) == 0;
    close(s);
    return ok;
}

// In a network namespace of its own (where the loopback interface starts
// down), switching loopback reaches the handler through netlink.
TEST(DeviceHandlerNetlink, RealLinkChangeInOwnNetworkNamespace) {
    // Without the marker variable this is the parent. It skips when unshare is unavailable,
    // otherwise re-runs this binary, filtered to this one test, in a new network namespace with a
    // 60-second limit, and passes only if that child exits with status 0.
    if (!std::getenv("VORLIX_NETNS_CHILD")) {
        if (std::system("unshare -n true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no network namespaces here";
        char self[PATH_MAX] = {};
        // readlink does not add a terminator, so the buffer is zeroed and one byte is kept free.
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        const std::string cmd = std::string("VORLIX_NETNS_CHILD=1 timeout 60 unshare -n '") + self +
                                "' --gtest_filter=DeviceHandlerNetlink.RealLinkChangeInOwnNetworkNamespace";
        const int rc = std::system(cmd.c_str());
        // WIFEXITED is false if the child was killed, for example by the timeout.
        ASSERT_TRUE(WIFEXITED(rc));
        EXPECT_EQ(WEXITSTATUS(rc), 0);
        return;
    }
    // Netlink events arrive in real time, so this loop uses the real clock.
    MainLoop loop(MainLoop::Clock::REAL);
    MainLoop::setMain(&loop);
    R::setFlagSource(nullptr);
    // Loopback is forced down first so that the handler starts at status 0.
    ASSERT_TRUE(setLoopback(false));
    {
        DeviceHandlerIOS handler(product(true));
        Changes changes;
        handler.addDeviceChangeListener(&changes);
        ASSERT_TRUE(handler.watcher()->isNotifierSetUp());
        EXPECT_EQ(handler.watcher()->currentReachabilityStatus(), 0);
        // Runs the loop in 20 ms slices until n codes have arrived or 20 seconds pass, and reports
        // whether n was reached.
        auto runUntil = [&](size_t n) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (changes.codes.size() < n && std::chrono::steady_clock::now() < end) loop.runFor(20);
            return changes.codes.size() >= n;
        };
        ASSERT_TRUE(setLoopback(true));
        ASSERT_TRUE(runUntil(1));
        EXPECT_EQ(handler.lastStatus(), 1);
        ASSERT_TRUE(setLoopback(false));
        ASSERT_TRUE(runUntil(2));
        EXPECT_EQ(handler.lastStatus(), 0);
        // Up and down each notified the listener once, both times with code 32.
        EXPECT_EQ(changes.codes, (std::vector<int>{32, 32}));
        handler.removeDeviceChangeListener(&changes);
    }
    // Resets the Reachability environment left by the product, as the fixture's TearDown does for
    // the other tests.
    R::setEnvironment(false, false);
    MainLoop::setMain(nullptr);
}

}  // namespace
