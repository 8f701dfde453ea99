/*
 * Checks that the engine's platform layer follows the product description. The device model comes
 * from a ProductInfo, or from the machine when it is empty, and it drives the hardware capability
 * queries. DeviceHandlerLinux builds its WiFi and cellular interface list from the same product
 * values. The device-change tests cover listener fan-out, a parser that counts netlink address
 * messages in a raw buffer, and a live check that adding an address inside a private network
 * namespace reaches a listener. Flags collects change codes by OR, product() builds a ProductInfo
 * from pairs, and messages() lays out back-to-back netlink headers.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/system/CPUInfo.h"
#include "base/devices/DeviceChangeListener.h"
#include "base/platform/OsInfo.h"
#include "base/tests/support/Wait.h"
#include "engine/platform/DeviceHandlerLinux.h"
#include "engine/platform/EnginePlatformFactory.h"
#include "engine/platform/ProductInfo.h"
#include "base/platform/hardware/iOSHardwareCapabilities.h"
#include "net/sockets/NetInterfaceArray.h"

namespace {

// ORs every code it receives into seen, so a test sees which bits arrived however the
// notifications were split; the field is atomic because the namespace test reads it while polling
// in waitFor.
struct Flags : DeviceChangeListener {
    void onDeviceChange(int code) override { seen |= code; }
    std::atomic<int> seen{0};
};

// Sets each pair in list order; an empty list gives a default ProductInfo, which the tests use to
// mean that everything comes from the machine.
ProductInfo product(std::initializer_list<std::pair<const char*, const char*>> values) {
    ProductInfo p;
    for (const auto& [k, v] : values) p.setValue(k, v);
    return p;
}

// Netlink messages of the given types, each with a body of pad bytes.
std::vector<uint8_t> messages(std::initializer_list<uint16_t> types, size_t pad = 8) {
    std::vector<uint8_t> out;
    for (uint16_t t : types) {
        nlmsghdr h{};
        // nlmsg_len is header plus body (NLMSG_LENGTH), while each message occupies the aligned
        // NLMSG_SPACE, so the next header starts where a netlink walk expects it; with pad 8 and a
        // 16-byte header both are 24.
        h.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(pad));
        h.nlmsg_type = t;
        const size_t at = out.size();
        // resize zero-fills, so each body is pad zero bytes and only the header is copied in.
        out.resize(at + NLMSG_SPACE(pad));
        std::memcpy(out.data() + at, &h, sizeof h);
    }
    return out;
}

}  // namespace

// The core takes its device from the product file, else the machine; the
// capability queries follow it (their table is tested with them).
TEST(EnginePlatformFactory, DeviceModelFollowsTheProduct) {
    // The factory is a shared instance, so selectDeviceModel changes state that getMachineModel
    // and the capability queries read; the second call puts the machine's own model back.
    EnginePlatformFactory* f = EnginePlatformFactory::getInstance();
    f->selectDeviceModel(product({{"machineModel", "iPhone3,2"}}));
    EXPECT_STREQ(getMachineModel().c_str(), "iPhone3,2");
    EXPECT_EQ(iOSHardwareCapabilities::getDeviceKind(), 0x20004);
    EXPECT_FALSE(iOSHardwareCapabilities::isAboveiPhone4());
    EXPECT_EQ(iOSHardwareCapabilities::getMaxFrameSizeH264(), 396);

    f->selectDeviceModel(ProductInfo());
    EXPECT_STREQ(getMachineModel().c_str(), OsInfo::machineModel().c_str());
    EXPECT_TRUE(iOSHardwareCapabilities::isAboveiPhone4());
    EXPECT_EQ(iOSHardwareCapabilities::getMaxFrameSizeH264(), 3600);
}

TEST(DeviceHandlerLinux, InterfacesFollowTheProduct) {
    const struct {
        ProductInfo product;
        int wifi;  // -1: depends on the machine
        int cellular;
    } cases[] = {
        {product({{"localAddresses", "loopback"}}), 1, 0},
        {product({{"localAddresses", "loopback"}, {"simulateCellular", "1"}}), 1, 1},
        {ProductInfo(), -1, 0},
    };
    for (const auto& c : cases) {
        DeviceHandlerLinux h(c.product);
        NetInterfaceArray* list = h.getNetworkInterfaces();
        ASSERT_EQ(list->getCount(), 2);
        EXPECT_EQ(list->get(0)->getKind(), DeviceHandlerLinux::KIND_WIFI);
        // Without a localAddresses entry, WiFi activity depends on the machine's real interfaces,
        // so only its kind is checked.
        if (c.wifi >= 0) {
            EXPECT_EQ(list->get(0)->isActive(), c.wifi);
        }
        EXPECT_EQ(list->get(1)->getKind(), DeviceHandlerLinux::KIND_CELLULAR);
        EXPECT_EQ(list->get(1)->isActive(), c.cellular);
        list->release();
    }
    DeviceHandlerLinux h{ProductInfo()};
    Flags flags;
    h.addDeviceChangeListener(&flags);
    // Two bits in one call, 0x1 | 0x4 = 5; Flags ORs them in, so seen must be exactly 5.
    h.raiseDeviceChange(0x1 | 0x4);
    EXPECT_EQ(flags.seen.load(), 5);
    EXPECT_TRUE(h.handle_setScreensaver(false));
    // Removed before flags goes out of scope, so the handler keeps no pointer to a destroyed
    // listener.
    h.removeDeviceChangeListener(&flags);
}

TEST(DeviceHandlerLinux, CountsAddressMessagesAndStopsAtABadHeader) {
    const auto count = [](const std::vector<uint8_t>& b) {
        return DeviceHandlerLinux::countAddressChanges(b.data(), b.size());
    };
    EXPECT_EQ(count({}), 0);
    EXPECT_EQ(count(messages({RTM_NEWADDR})), 1);
    // Only the two address types count; RTM_NEWLINK is walked over but not counted, giving 2.
    EXPECT_EQ(count(messages({RTM_NEWADDR, RTM_NEWLINK, RTM_DELADDR})), 2);
    std::vector<uint8_t> cut = messages({RTM_NEWADDR, RTM_DELADDR});
    cut.resize(cut.size() - 1);  // the second claims more than is there
    // 48 bytes cut to 47: the first 24-byte message still fits, but the second claims 24 with 23
    // left, so the walk stops at 1.
    EXPECT_EQ(count(cut), 1);
    std::vector<uint8_t> tiny = messages({RTM_NEWADDR, RTM_NEWADDR});
    nlmsghdr h;
    std::memcpy(&h, tiny.data(), sizeof h);
    h.nlmsg_len = 4;  // shorter than a header
    std::memcpy(tiny.data(), &h, sizeof h);
    // The first header is already invalid, so the walk stops before the valid second message and
    // nothing is counted.
    EXPECT_EQ(count(tiny), 0);
}

TEST(DeviceHandlerLinux, AnAddressAddedToAnInterfaceIsANetworkChange) {
    // Keeps a descriptor to the current network namespace so the thread can return with setns at
    // the end; otherwise later tests on this thread would run in the private namespace.
    const int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(home, 0);
    // A private network namespace for this thread, so the machine's own
    // interfaces stay untouched.
    if (unshare(CLONE_NEWNET) != 0) {
        close(home);
        GTEST_SKIP() << "cannot make a network namespace here: " << std::strerror(errno);
    }
    // A fresh namespace starts with loopback down; bringing it up before the handler exists keeps
    // that change out of the flags checked below.
    ASSERT_EQ(std::system("timeout 10 ip link set lo up"), 0);
    {
        // The block destroys the handler before the thread leaves the namespace.
        DeviceHandlerLinux h{ProductInfo()};
        ASSERT_TRUE(h.isWatchingNetwork());
        Flags flags;
        h.addDeviceChangeListener(&flags);
        ASSERT_EQ(std::system("timeout 10 ip addr add 127.0.0.2/8 dev lo"), 0);
        // Exact equality: adding the address must raise the network-changed code and nothing else;
        // waitFor polls because the notice is not delivered within the ip call.
        EXPECT_TRUE(waitFor([&] { return flags.seen.load() == DeviceHandlerLinux::kNetworkChanged; }));
        h.removeDeviceChangeListener(&flags);
    }
    EXPECT_EQ(setns(home, CLONE_NEWNET), 0);
    close(home);
}
