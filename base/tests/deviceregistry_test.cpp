/*
 * Tests device enumeration with fake enumerators that serve fixed name lists. A single enumerator
 * matches names case-insensitively when either name starts the other, or over a given prefix
 * length, and its list changes only on refresh. The global registry joins the enumerators
 * registered for one device class into one list, with global indexes in registration order. A
 * separate notification bucket takes each entry's device class from its enumerator. Wrong or
 * unknown types are logged and answered with empty results.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/devices/DeviceEnumerator.h"
#include "base/devices/DeviceRegistry.h"
#include "support/LogCapture.h"

namespace {

class FakeDevice : public UniDevice {
public:
    FakeDevice(DeviceClass c, const char* name) : UniDevice(c, name) {}
    const char* getClassName() const override { return "FakeDevice"; }
};

// Platform side of a test: a fixed list of names, optionally with a class
// per name (as the notification enumerator does).
class FakeEnumerator : public UniEnumerator {
public:
    FakeEnumerator(const char* name, UniDevice::DeviceClass c, std::vector<std::string> names,
                   std::string def = "", std::vector<UniDevice::DeviceClass> classes = {})
        : UniEnumerator(name, c), m_platform(std::move(names)), m_default(std::move(def)),
          m_classes(std::move(classes)) {}

    // Uses the per-index class when one is given, and the enumerator's own class otherwise.
    UniDevice::DeviceClass getDeviceClass(int index) override {
        if (index >= 0 && index < static_cast<int>(m_classes.size())) return m_classes[index];
        return UniEnumerator::getDeviceClass(index);
    }
    // Builds a device from the refreshed name list; an index outside it gives an empty name and so
    // null.
    UniDevice* createDevice(int index) override {
        UniStr n = getDeviceName(index);
        return n.isEmpty() ? nullptr : new FakeDevice(getDeviceClass(index), n.c_str());
    }
    // Reports the current platform list, which the enumerator only picks up when refresh is
    // called.
    UniStrArray getDeviceNames() override {
        UniStrArray a;
        for (auto& n : m_platform) a.add(n.c_str());
        return a;
    }
    UniStr getDefaultName() override { return UniStr(m_default.c_str()); }

    std::vector<std::string> m_platform;
    std::string m_default;
    std::vector<UniDevice::DeviceClass> m_classes;
};

TEST(UniDevice, ClassNamesAndParsing) {
    EXPECT_STREQ("RendererAudio", UniDevice::getDeviceClassName(1));
    EXPECT_STREQ("MixerCapturerAudio", UniDevice::getDeviceClassName(7));
    EXPECT_STREQ("Ringer", UniDevice::getDeviceClassName(10));
    // Class numbers 1..10 have names; 0, 11 and -1 all map to "Unknown".
    for (int c : {0, 11, -1}) EXPECT_STREQ("Unknown", UniDevice::getDeviceClassName(c)) << c;
    // Parsing ignores case but not leading spaces, and "Unknown" or null give DEVICE_UNKNOWN.
    EXPECT_EQ(UniDevice::RINGER, UniDevice::parseDeviceClass("RINGER"));
    EXPECT_EQ(UniDevice::RESOURCE_PLAYER_AUDIO, UniDevice::parseDeviceClass("resourcePlayerAudio"));
    EXPECT_EQ(UniDevice::DEVICE_UNKNOWN, UniDevice::parseDeviceClass(" ringer"));
    EXPECT_EQ(UniDevice::DEVICE_UNKNOWN, UniDevice::parseDeviceClass("Unknown"));
    EXPECT_EQ(UniDevice::DEVICE_UNKNOWN, UniDevice::parseDeviceClass(nullptr));
}

TEST(UniEnumerator, FindDeviceByPrefixEitherWay) {
    FakeEnumerator e("audio", UniDevice::RENDERER_AUDIO, {"Speaker", "Receiver"});
    // Before refresh the enumerator knows no names, so every lookup misses.
    EXPECT_EQ(0, e.getDeviceCount());  // not refreshed yet
    EXPECT_EQ(-1, e.findDevice("Speaker", -1));
    EXPECT_EQ(nullptr, e.getDevice("Speaker"));
    e.refresh();
    ASSERT_EQ(2, e.getDeviceCount());

    struct Case {
        const char* name;
        int prefix;
        int expect;
    } cases[] = {
        {"speak", -1, 0},        {"SPEAKERPHONE", -1, 0}, {"receiver", -1, 1}, {"Rec", -1, 1},
        {"", -1, -1},            {"Headset", -1, -1},     {"Spx", -1, -1},     {"Spx", 2, 0},
        {"Receive it", 3, 1},    {"Xeceiver", 3, -1},     {nullptr, -1, -1},
    };
    // With prefix -1 a match needs one name to start the other, ignoring case: "speak" starts
    // "Speaker" and "Speaker" starts "SPEAKERPHONE", but "Spx" fails; with prefix 2 only "Sp" is
    // compared, so it matches. An empty query misses here.
    for (const auto& c : cases) EXPECT_EQ(c.expect, e.findDevice(c.name, c.prefix)) << (c.name ? c.name : "null");

    FakeEnumerator withEmpty("x", UniDevice::RINGER, {"Bell", ""});
    withEmpty.refresh();
    // An empty query does match an entry whose name is empty.
    EXPECT_EQ(1, withEmpty.findDevice("", -1));

    // Index 2 is past the two names, so the name is empty.
    EXPECT_STREQ("", e.getDeviceName(2).c_str());
    EXPECT_STREQ("name=\"audio\"", e.toString().c_str());
    UniDevice* d = e.getDevice("receiver");
    ASSERT_NE(nullptr, d);
    EXPECT_STREQ("Receiver", d->getName().c_str());
    EXPECT_EQ(UniDevice::RENDERER_AUDIO, d->getDeviceClass());
    // getDevice returns a new device holding one reference, which the caller releases.
    EXPECT_EQ(1, d->getRefCount());
    d->release();

    // The list changes on refresh only.
    e.m_platform = {"Bluetooth"};
    EXPECT_EQ(0, e.findDevice("Speaker", -1));
    e.refresh();
    EXPECT_EQ(-1, e.findDevice("Speaker", -1));
}

TEST(GlobalDeviceEnumerator, GlobalIndexesAcrossEnumerators) {
    LogCapture log("ruroreziziveri.GlobalDeviceEnumerator");
    GlobalDeviceEnumerator reg;
    FakeEnumerator a("a", UniDevice::CAPTURER_AUDIO, {"Mic A1", "Mic A2"});
    FakeEnumerator b("b", UniDevice::CAPTURER_AUDIO, {"Mic B1", "Mic B2", "Mic B3"}, "Mic B2");
    EXPECT_EQ(&a, reg.registerEnumerator(UniDevice::CAPTURER_AUDIO, &a));
    EXPECT_EQ(&b, reg.registerEnumerator(UniDevice::CAPTURER_AUDIO, &b));
    EXPECT_TRUE(log.appender().contains("INFO |Registering enumerator for device class: CapturerAudio"));

    // Registration alone fills nothing; the joined list appears after refresh.
    EXPECT_EQ(0, reg.getDeviceNames(UniDevice::CAPTURER_AUDIO).size());
    reg.refresh(UniDevice::CAPTURER_AUDIO);
    UniStrArray names = reg.getDeviceNames(UniDevice::CAPTURER_AUDIO);
    EXPECT_STREQ("\"Mic A1\",\"Mic A2\",\"Mic B1\",\"Mic B2\",\"Mic B3\"", names.join(",", "\"").c_str());

    // a supplies indexes 0 and 1 and b supplies 2 to 4, so index 3 is b's second name.
    UniDevice* d = reg.getDeviceAt(UniDevice::CAPTURER_AUDIO, 3);
    ASSERT_NE(nullptr, d);
    EXPECT_STREQ("Mic B2", d->getName().c_str());
    d->release();
    EXPECT_EQ(3, reg.indexOf(UniDevice::CAPTURER_AUDIO, "Mic B2"));
    EXPECT_EQ(1, reg.indexOf(UniDevice::CAPTURER_AUDIO, "mic a2"));
    EXPECT_EQ(-1, reg.indexOf(UniDevice::CAPTURER_AUDIO, "Camera"));
    EXPECT_EQ(nullptr, reg.getDeviceAt(UniDevice::CAPTURER_AUDIO, 5));
    EXPECT_EQ(nullptr, reg.getDeviceAt(UniDevice::CAPTURER_AUDIO, -1));
    // a has no default name, so b's "Mic B2" is returned.
    EXPECT_STREQ("Mic B2", reg.getDefaultDeviceName(UniDevice::CAPTURER_AUDIO).c_str());

    d = reg.getDevice(UniDevice::CAPTURER_AUDIO, "mic b");  // first enumerator knowing it
    ASSERT_NE(nullptr, d);
    EXPECT_STREQ("Mic B1", d->getName().c_str());
    d->release();

    // Other buckets are empty, not missing answers.
    EXPECT_EQ(0, reg.getDeviceNames(UniDevice::CAPTURER_VIDEO).size());
    EXPECT_EQ(nullptr, reg.getDeviceAt(UniDevice::CAPTURER_VIDEO, 0));
    EXPECT_EQ(nullptr, reg.getDevice(UniDevice::CAPTURER_VIDEO, "Mic A1"));
    EXPECT_EQ(-1, reg.indexOf(UniDevice::CAPTURER_VIDEO, "Mic A1"));
    EXPECT_STREQ("", reg.getDefaultDeviceName(UniDevice::CAPTURER_VIDEO).c_str());

    // A null enumerator is logged and ignored.
    log.appender().clear();
    // Registration returns null and the class's list stays empty.
    EXPECT_EQ(nullptr, reg.registerEnumerator(UniDevice::FLASHER, nullptr));
    EXPECT_TRUE(log.appender().contains("Registering enumerator for device class: Flasher"));
    EXPECT_EQ(0, reg.getDeviceNames(UniDevice::FLASHER).size());
}

TEST(GlobalDeviceEnumerator, NotificationBucketByType) {
    LogCapture log("ruroreziziveri.GlobalDeviceEnumerator");
    GlobalDeviceEnumerator reg;
    FakeEnumerator dummy("d", UniDevice::RINGER, {"Bell"});
    // GDE_DEVICE does not take enumerators: it is refused with a warning and has no list.
    EXPECT_EQ(nullptr, reg.registerEnumerator(GDE_DEVICE, &dummy));
    EXPECT_TRUE(log.appender().contains("WARN |Invalid DeviceEnumeratorType (GDE_DEVICE) passed to registerEnumerator"));
    EXPECT_EQ(nullptr, reg.getDeviceList(GDE_DEVICE));
    reg.refresh(UniDevice::DEVICE_UNKNOWN);
    EXPECT_EQ(-1, reg.indexOf(GDE_DEVICE, "Bell"));

    UniVector* list = reg.getDeviceList(GDE_NOTIFICATION);  // no bucket yet
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(0, list->size());
    // The returned list belongs to the caller and is freed with deleteList.
    DeviceListEntry::deleteList(list);

    FakeEnumerator n("notify", UniDevice::RESOURCE_PLAYER_AUDIO, {"Ring tone", "Vibrate", "Flash"}, "",
                     {UniDevice::RINGER, UniDevice::VIBRATOR, UniDevice::FLASHER});
    EXPECT_EQ(&n, reg.registerEnumerator(GDE_NOTIFICATION, &n));
    EXPECT_TRUE(log.appender().contains("INFO |Registering enumerator for Device Enumerator Type: Notification"));
    FakeEnumerator odd("odd", UniDevice::RINGER, {});
    // An out-of-range type is still logged, under the name Unknown.
    reg.registerEnumerator(static_cast<DeviceEnumeratorType>(7), &odd);
    EXPECT_TRUE(log.appender().contains("Registering enumerator for Device Enumerator Type: Unknown"));

    reg.refresh(GDE_NOTIFICATION);
    list = reg.getDeviceList(GDE_NOTIFICATION);
    ASSERT_EQ(3, list->size());
    auto* e = static_cast<DeviceListEntry*>(list->elementAt(1));
    EXPECT_STREQ("Vibrate", e->c_str());
    // Each entry takes its class from the enumerator's per-index class, not from
    // RESOURCE_PLAYER_AUDIO.
    EXPECT_EQ(UniDevice::VIBRATOR, e->getDeviceClass());

    // Refilling a list replaces its entries.
    n.m_platform = {"Ring tone"};
    reg.refresh(GDE_NOTIFICATION);
    DeviceEnumeratorTypeWrapper w(GDE_NOTIFICATION, UniDevice::DEVICE_UNKNOWN);
    w.add(&n);
    // Filling the old three-entry list after the platform list shrank to one name leaves it with 1
    // entry, and a null list is accepted.
    w.fillDeviceList(list);
    EXPECT_EQ(1, list->size());
    w.fillDeviceList(nullptr);
    DeviceListEntry::deleteList(list);

    n.m_platform = {"Ring tone", "Vibrate", "Flash"};
    reg.refresh(GDE_NOTIFICATION);
    // Class lookup matches names case-insensitively; an unknown name or bucket type gives
    // DEVICE_UNKNOWN.
    EXPECT_EQ(UniDevice::FLASHER, reg.getDeviceClass(GDE_NOTIFICATION, "flash"));
    EXPECT_EQ(UniDevice::DEVICE_UNKNOWN, reg.getDeviceClass(GDE_NOTIFICATION, "Siren"));
    EXPECT_EQ(UniDevice::DEVICE_UNKNOWN, reg.getDeviceClass(static_cast<DeviceEnumeratorType>(3), "flash"));
    EXPECT_EQ(1, reg.indexOf(GDE_NOTIFICATION, "vib"));
    UniDevice* d = reg.getDevice(GDE_NOTIFICATION, "Ring");
    ASSERT_NE(nullptr, d);
    // The created device carries its per-entry class, RINGER.
    EXPECT_EQ(UniDevice::RINGER, d->getDeviceClass());
    d->release();
    EXPECT_EQ(nullptr, reg.getDevice(GDE_DEVICE, "Ring"));
}

TEST(GlobalDeviceEnumerator, ProcessWideInstance) {
    GlobalDeviceEnumerator* g = GlobalDeviceEnumerator::getInstance();
    // getInstance returns the same object on every call.
    EXPECT_EQ(g, GlobalDeviceEnumerator::getInstance());
}

}  // namespace
