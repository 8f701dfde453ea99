// Notification players on hand-driven devices, the notification table, and
// mixer controls on a fake mixer.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "base/devices/DeviceRegistry.h"
#include "base/tests/support/LogCapture.h"
#include "codec/audio/UniWav.h"
#include "engine/media/NotificationCfg.h"
#include "engine/media/NotificationPlayer.h"
#include "engine/core/VorlixMixerControl.h"
#include "engine/platform/EnginePlatformFactory.h"
#include "engine/platform/LinuxAudioDevices.h"

namespace {

// A sound of n samples counting 1, 2, 3 ... at rate.
UniWav* ramp(int n, int rate) {
    // Sample i holds i + 1, so a buffer's first and last values show where in the sound it is:
    // with 320-sample buffers, buffer 2 holds 321 to 640, and a 0 can only be padding. The data is
    // written as 16-bit values, matching the 16 passed to UniWav.
    auto* w = new UniWav(n, rate, 1, 16);
    auto* s = reinterpret_cast<int16_t*>(w->getData());
    for (int i = 0; i < n; ++i) s[i] = static_cast<int16_t>(i + 1);
    return w;
}

// Player owner that makes resources on demand: "missing" yields no sound, and any other name
// yields a fresh ramp of the samples and rate set at that moment, so a test sets both fields
// before start. finished counts the player's end reports.
class Owner : public NotificationPlayerOwner {
public:
    int samples = 1000;
    int rate = 32000;
    std::atomic<int> finished{0};
    UniWav* loadAudioResource(const UniStr& resource, ArcHandler*) override {
        if (resource.view() == "missing") return nullptr;
        return ramp(samples, rate);
    }
    void onNotificationPlayerFinished(NotificationPlayer*) override { ++finished; }
};

// A renderer pulled by the test, one buffer at a time.
class ManualRenderer : public RendererAudio {
public:
    // The format is fixed at pcm16Mono of this rate and setAudioFormat refuses any change, so a
    // player must fit its sound to the rate itself, as the resampling test checks.
    explicit ManualRenderer(int rate) : RendererAudio("manual", DEVICE_IMPL_PLATFORM_RENDERER), m_rate(rate) {}
    const char* getClassName() const override { return "ManualRenderer"; }
    bool handle_isValid() override { return true; }
    bool isStarted() override { return started; }
    bool handle_setStarted(bool on, int) override {
        started = on;
        return true;
    }
    AudioFormat getAudioFormat() override { return AudioFormat::pcm16Mono(m_rate); }
    bool setAudioFormat(const AudioFormat&) override { return false; }
    bool setMute(bool m) override {
        muted = m;
        return true;
    }
    bool isMuted() override { return muted; }
    // One buffer of n samples; false when the listeners asked to stop.
    bool pull(int n, std::vector<int16_t>& out) {
        // The buffer is zeroed and asked for as n * 2 bytes of 16-bit samples; when requestData
        // returns false the listeners want the end, and notifyStopRequested passes that on the way
        // a device would before false is returned.
        out.assign(static_cast<size_t>(n), 0);
        if (requestData(out.data(), n * 2, 0)) return true;
        notifyStopRequested();
        return false;
    }
    // These only mirror the last calls, so tests can check what the player asked of the device.
    bool started = false;
    bool muted = false;

private:
    int m_rate;
};

TEST(NotificationPlayerPCM, SoundEndsWithTwoSilentBuffers) {
    // 1000 samples at 32000 Hz in 320-sample buffers: buffers 1 to 3 hold 1 to 960, buffer 4 holds
    // 961 to 1000 then silence and the end count goes to 1, buffer 5 is silent, and buffer 6 ends
    // the sound, with the owner told once.
    Owner owner;
    UniRef<ManualRenderer> r(new ManualRenderer(32000));
    UniRef<NotificationPlayer> p(createNotificationPlayer(nullptr, &owner, UniStr("ring"), false, UniStr("Ring"), r.get()));
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->start(false));
    EXPECT_TRUE(p->isPlaying());
    std::vector<int16_t> b;
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(r->pull(320, b));
        EXPECT_EQ(b[0], (i - 1) * 320 + 1);
        EXPECT_EQ(b[319], i * 320);
    }
    ASSERT_TRUE(r->pull(320, b));  // 40 samples, then silence
    EXPECT_EQ(b[39], 1000);
    EXPECT_EQ(b[40], 0);
    EXPECT_EQ(static_cast<NotificationPlayerPCM*>(p.get())->getEndCount(), 1);
    EXPECT_TRUE(r->pull(320, b));
    EXPECT_EQ(owner.finished.load(), 0);
    EXPECT_FALSE(r->pull(320, b));  // buffer 6: the renderer is told to stop
    EXPECT_EQ(owner.finished.load(), 1);

    // The samples were loaded once; a restart plays from the beginning.
    ASSERT_TRUE(p->start(false));
    ASSERT_TRUE(r->pull(320, b));
    EXPECT_EQ(b[0], 1);
    // stop stops the renderer and detaches the player, leaving the renderer with no listener.
    EXPECT_TRUE(p->stop());
    EXPECT_FALSE(r->started);
    EXPECT_EQ(r->getListenerCount(), 0);
}

// Stop at 100 ms with a 500 ms minimum: the loop plays on until 500 ms have
// played, then the end counter rises once per buffer to 3.
TEST(NotificationPlayerPCM, StopWaitsForTheMinimumPlayTime) {
    // 800 samples at 8000 Hz in 80-sample buffers of 10 ms each: ten pulls are 100 ms, and 500 ms
    // is 4000 samples, five passes of the looped sound, reached at buffer 50.
    Owner owner;
    owner.samples = 800;
    owner.rate = 8000;
    UniRef<ManualRenderer> r(new ManualRenderer(8000));
    UniRef<NotificationPlayer> p(createNotificationPlayer(nullptr, &owner, UniStr("ring"), true, UniStr("Ring"), r.get()));
    ASSERT_TRUE(p->setMinimumPlayTime(500));
    ASSERT_TRUE(p->start(true));
    std::vector<int16_t> b;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(r->pull(80, b));
    EXPECT_TRUE(p->stop());
    EXPECT_TRUE(r->started);  // only the request is noted
    int buffers = 10;
    while (r->pull(80, b)) ++buffers;
    // The pull that returned false is counted as well, which gives 52.
    ++buffers;
    EXPECT_EQ(buffers, 52);  // 4000 samples at buffer 50, end counter 3 at 52
    EXPECT_EQ(owner.finished.load(), 1);
    // Releasing a finished player stops it, which lets go of the renderer.
    EXPECT_TRUE(p->stop());
    EXPECT_EQ(r->getListenerCount(), 0);
}

TEST(NotificationPlayerPCM, ResamplesToTheRendererRateAndFollowsMute) {
    // 1000 samples at 8000 Hz into a 16000 Hz renderer come to about 2000; the margin allows a
    // sample or two either way.
    Owner owner;
    owner.samples = 1000;
    owner.rate = 8000;
    UniRef<ManualRenderer> r(new ManualRenderer(16000));
    NotificationPlayerPCM p(nullptr, &owner, UniStr("ring"), UniStr("Ring"), r.get());
    ASSERT_TRUE(p.start(false));
    EXPECT_NEAR(p.getSampleCount(), 2000, 2);
    // setMuted returns 1 here and passes the mute on to the renderer.
    EXPECT_EQ(p.setMuted(true), 1);
    EXPECT_TRUE(r->muted);
    p.stop();

    // A resource the owner cannot load, or no renderer at all, makes start fail; with no renderer
    // stop fails too.
    NotificationPlayerPCM missing(nullptr, &owner, UniStr("missing"), UniStr("Ring"), r.get());
    EXPECT_FALSE(missing.start(false));
    NotificationPlayerPCM none(nullptr, &owner, UniStr("ring"), UniStr("Ring"), nullptr);
    EXPECT_FALSE(none.start(false));
    EXPECT_FALSE(none.stop());
}

// A ringer that plays resources itself.
class FakeRinger : public ResourcePlayer {
public:
    // handle_load counts each load and fails for the resource named "missing"; end() clears
    // playing and notifies listeners, the way a ringer reaching the end of its sound would.
    FakeRinger() : ResourcePlayer(RINGER, "ringer") {}
    const char* getClassName() const override { return "FakeRinger"; }
    bool handle_load() override {
        ++loads;
        return getResourceName().view() != "missing";
    }
    bool handle_isValid() override { return true; }
    bool isPlaying() override { return playing; }
    bool setPlaying(bool on) override {
        playing = on;
        return true;
    }
    void end() {
        playing = false;
        notifyListeners();
    }
    int loads = 0;
    bool playing = false;
};

TEST(NotificationPlayerResource, PreparesOnceAndReportsTheEndOnce) {
    LogCapture log("NotificationPlayerResource");
    Owner owner;
    UniRef<FakeRinger> ringer(new FakeRinger);
    UniRef<NotificationPlayer> p(
        createNotificationPlayer(nullptr, &owner, UniStr("ring.wav"), true, UniStr("Ringer"), ringer.get()));
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->start(false));
    EXPECT_TRUE(ringer->isRepeat());  // the loop flag given at creation
    EXPECT_TRUE(p->isPlaying());
    // Starting again while playing loads nothing new.
    ASSERT_TRUE(p->start(false));
    EXPECT_EQ(ringer->loads, 1);
    EXPECT_TRUE(p->stop());
    // A second stop is accepted but reports nothing more to the owner.
    EXPECT_TRUE(p->stop());
    EXPECT_FALSE(ringer->playing);
    EXPECT_EQ(owner.finished.load(), 1);
    EXPECT_TRUE(log.appender().contains("stop called, media manager notified"));

    UniRef<FakeRinger> other(new FakeRinger);
    UniRef<NotificationPlayer> q(
        createNotificationPlayer(nullptr, &owner, UniStr("ring.wav"), false, UniStr("Ringer"), other.get()));
    ASSERT_TRUE(q->start(false));
    // The ringer ending on its own reaches the owner through the player's listener.
    other->end();
    EXPECT_EQ(owner.finished.load(), 2);
    EXPECT_TRUE(log.appender().contains("onStopPlaying called"));
    EXPECT_TRUE(q->stop());  // as its release does; already reported
    EXPECT_EQ(owner.finished.load(), 2);
    EXPECT_EQ(other->getListenerCount(), 0);

    // A failed load makes start fail.
    UniRef<FakeRinger> bad(new FakeRinger);
    UniRef<NotificationPlayer> m(createNotificationPlayer(nullptr, &owner, UniStr("missing"), false, UniStr(""), bad.get()));
    EXPECT_FALSE(m->start(false));

    // A capturer is not accepted as a notification device, and neither is null: no player is made
    // for either.
    UniRef<CapturerAudio> mic(new LinuxCapturerAudio(LinuxAudioDeviceSpec{}));
    EXPECT_FALSE(createNotificationPlayer(nullptr, &owner, UniStr("x"), false, UniStr(""), mic.get()));
    EXPECT_FALSE(createNotificationPlayer(nullptr, &owner, UniStr("x"), false, UniStr(""), nullptr));
}

// The notification devices of this test: one ringer.
class TestNotificationDevices : public UniEnumerator {
public:
    // One device, "Test Ringer", of class RINGER; each createDevice call makes a new FakeRinger.
    TestNotificationDevices() : UniEnumerator("TestNotificationDevices", UniDevice::DEVICE_UNKNOWN) {}
    UniDevice::DeviceClass getDeviceClass(int) override { return UniDevice::RINGER; }
    UniDevice* createDevice(int) override { return new FakeRinger; }
    UniStrArray getDeviceNames() override {
        UniStrArray a;
        a.add("Test Ringer");
        return a;
    }
    UniStr getDefaultName() override { return UniStr("Test Ringer"); }
};

// The platform's speakers under RendererAudio and the test's ringer under
// the notification devices, once for the process (the registry keeps them).
void registerDevices() {
    // done and the enumerator are static, so the enumerators are registered only once and the one
    // handed to the registry outlives every test; the catalog reset and both refreshes run on each
    // call, so every test starts from the same device lists.
    static bool done = false;
    static TestNotificationDevices notifications;
    LinuxAudioDeviceCatalog::instance().reset();
    GlobalDeviceEnumerator* registry = GlobalDeviceEnumerator::getInstance();
    if (!done) {
        EnginePlatformFactory::getInstance()->registerDeviceEnumerators(registry);
        registry->registerEnumerator(GDE_NOTIFICATION, &notifications);
        done = true;
    }
    registry->refresh(UniDevice::RENDERER_AUDIO);
    registry->refresh(GDE_NOTIFICATION);
}

TEST(NotificationCfgMgr, LoadModesAndFallBack) {
    registerDevices();
    LoggersCapture log({"NotificationCfgMgr"});
    NotificationCfgMgr t;

    // Mode 0 takes an entry with no device name but a known class as it stands, and returns the
    // number of entries loaded.
    EXPECT_EQ(t.load(0, UniStr(R"([{"device":"","deviceClass":"ringer","resource":"x"}])"), nullptr), 1);
    ASSERT_EQ(t.getCount(), 1);
    EXPECT_EQ(t.getEntry(0)->getDeviceClass(), UniDevice::RINGER);
    EXPECT_EQ(t.getEntry(0)->getDeviceClassName().view(), "ringer");
    EXPECT_TRUE(t.findByClass(UniDevice::RINGER));
    EXPECT_FALSE(t.findByClass(UniDevice::FLASHER));
    EXPECT_FALSE(t.findByClass(UniDevice::DEVICE_UNKNOWN));
    EXPECT_FALSE(t.getEntry(1));
    EXPECT_EQ(t.toJSON().view(), R"([{"device":"","deviceClass":"ringer","resource":"x"}])");

    // Check only: counted, the table untouched.
    EXPECT_EQ(t.load(2, UniStr(R"([{"deviceClass":"flasher","resource":"f"},{"resource":"r"}])"), nullptr), 1);
    EXPECT_EQ(t.getCount(), 1);

    const UniStr unknown(R"([{"device":"Nowhere","deviceClass":"rendereraudio","resource":"wav/tone.wav"}])");
    std::vector<UniRef<NotificationCfgEntry>> invalid;
    // In mode 0 an unknown device is not loaded: the entry goes to the invalid list with class
    // DEVICE_UNKNOWN, and nothing is logged.
    EXPECT_EQ(t.load(0, unknown, &invalid), 0);
    ASSERT_EQ(invalid.size(), 1u);
    EXPECT_EQ(invalid[0]->getDeviceClass(), UniDevice::DEVICE_UNKNOWN);
    EXPECT_EQ(log.all(), "");

    // Mode 5 replaces the unknown device with a registered one of the same class, here the
    // platform's speaker, and logs both the bad entry and its replacement.
    EXPECT_EQ(t.load(5, unknown, nullptr), 1);
    ASSERT_EQ(t.getCount(), 1);
    EXPECT_EQ(t.getEntry(0)->getDeviceName().view(), "WAV Speaker");
    EXPECT_EQ(t.getEntry(0)->getDeviceClassName().view(), "RendererAudio");
    EXPECT_EQ(log.all(),
              "Invalid NotificationCfgEntry[0]: deviceName=\"Nowhere\", deviceClass=\"rendereraudio\", "
              "resourceName=\"wav/tone.wav\".\n"
              "Falling back to: deviceName=\"WAV Speaker\", deviceClass=\"RendererAudio\", "
              "resourceName=\"wav/tone.wav\".\n");

    // No registered device has the vibrator class, and the second entry has no class at all, so
    // neither entry loads.
    EXPECT_EQ(t.load(5, UniStr(R"([{"device":"Nowhere","deviceClass":"vibrator","resource":"v"},{"device":"x"}])"),
                     nullptr),
              0);
    EXPECT_EQ(log.count("Fall back failed."), 1);
    EXPECT_EQ(log.count("deviceClass=\"Unknown\""), 1);  // the second one: no class text, no fall-back
    // Text that is not JSON loads nothing and leaves the table empty.
    EXPECT_EQ(t.load(0, UniStr("not json"), nullptr), 0);
    EXPECT_EQ(t.getCount(), 0);
}

TEST(NotificationCfgMgr, Snapshots) {
    registerDevices();
    NotificationCfgMgr t;
    EXPECT_FALSE(t.isSnapshotCurrent());  // none taken
    t.takeSnapshot();
    EXPECT_TRUE(t.isSnapshotCurrent());  // empty with empty
    // A named device's class comes from the registry, whatever the text says.
    EXPECT_EQ(t.load(0, UniStr(R"([{"device":"Test Ringer","deviceClass":"Flasher","resource":"a"}])"), nullptr), 1);
    EXPECT_EQ(t.getEntry(0)->getDeviceClass(), UniDevice::RINGER);
    // The snapshot was of the empty table, so the loaded entry makes it stale.
    EXPECT_FALSE(t.isSnapshotCurrent());
    t.takeSnapshot();
    EXPECT_EQ(t.getSnapshotCount(), 1);
    EXPECT_TRUE(t.isSnapshotCurrent());
    // Only the resource differs from the snapshot, and that alone makes it stale.
    t.load(0, UniStr(R"([{"device":"Test Ringer","deviceClass":"Ringer","resource":"b"}])"), nullptr);
    EXPECT_FALSE(t.isSnapshotCurrent());
    // A copy looks its class up by name: a class-only entry never matches.
    t.load(0, UniStr(R"([{"device":"","deviceClass":"ringer","resource":"x"}])"), nullptr);
    t.takeSnapshot();
    EXPECT_EQ(t.getSnapshotEntry(0)->getDeviceClass(), UniDevice::DEVICE_UNKNOWN);
    // The copy's class differs from the table's RINGER, so a snapshot of this table is stale the
    // moment it is taken.
    EXPECT_FALSE(t.isSnapshotCurrent());
}

class FakeControl : public MixerLControl {
public:
    // setValue stores any value without clamping and getSteps reports -1, so what the tests see
    // comes from VorlixMixerControl: INT_MAX steps, and a switch mute written as 1.
    FakeControl(int type, int min, int max, int value) : type(type), min(min), max(max), value(value) {}
    UniStr toString(int) override { return UniStr("fake"); }
    int getType() override { return type; }
    int getMinimum() override { return min; }
    int getMaximum() override { return max; }
    int getSteps() override { return -1; }
    int getValue() override { return value; }
    bool setValue(int v) override {
        value = v;
        return true;
    }
    int type, min, max, value;
};

class FakeMixer : public MixerAudio {
public:
    FakeMixer() : MixerAudio(MIXER_CAPTURER_AUDIO, "fake mixer") {}
    const char* getClassName() const override { return "FakeMixer"; }
    // Lets the test fire the mixer's change notice by hand.
    void changed() { notifyMixerChanged(); }
};

class ControlOwner : public MixerControlOwner {
public:
    // Records the name of each control that a mixer change reached, in order.
    void onMixerControlChanged(VorlixMixerControl* c) override { changes.push_back(c->getName().c_str()); }
    std::vector<std::string> changes;
};

TEST(VorlixMixerControl, LevelSwitchAndEmulatedMute) {
    LoggersCapture log({"MediaManager"});
    ControlOwner owner;
    UniRef<FakeMixer> mixer(new FakeMixer);

    FakeControl slider(MixerLControl::TYPE_SLIDER, 0, 100, 40);
    {
        // A level control registers one change listener on the mixer while it lives; leaving the
        // block removes it.
        VorlixMixerControl level("CapLevel", &owner, &slider, VorlixMixerControl::KIND_LEVEL, mixer.get());
        EXPECT_EQ(level.getMaximum(), 100);
        EXPECT_EQ(level.getSteps(), INT_MAX);  // unknown: the largest integer
        EXPECT_TRUE(level.setValue(70));
        EXPECT_EQ(level.getValue(), 70);
        EXPECT_EQ(mixer->getMixerAudioChangeListenerCount(), 1);
        mixer->changed();
        EXPECT_EQ(owner.changes, std::vector<std::string>{"CapLevel"});
    }
    EXPECT_EQ(mixer->getMixerAudioChangeListenerCount(), 0);

    slider.value = 40;
    // A mute over a slider is emulated: it reads 0 while the volume is above 0, muting saves the
    // volume (40) and sets 0, and unmuting restores it.
    VorlixMixerControl mute("CapMute", &owner, &slider, VorlixMixerControl::KIND_MUTE, mixer.get());
    EXPECT_TRUE(mute.isEmulatedMute());
    EXPECT_NE(log.all().find("MixerControl \"CapMute\": Emulating MUTE control with VOLUME control."), std::string::npos);
    EXPECT_EQ(mute.getValue(), 0);
    mute.setValue(1);
    EXPECT_EQ(slider.value, 0);
    EXPECT_EQ(mute.getValue(), 1);
    mute.setValue(0);
    EXPECT_EQ(slider.value, 40);
    slider.value = 0;  // muted elsewhere: the remembered volume becomes 0
    mute.setValue(1);
    mute.setValue(0);
    // Unmuting from a saved volume of 0 sets 1, not 0.
    EXPECT_EQ(slider.value, 1);

    FakeControl sw(MixerLControl::TYPE_SWITCH, 0, 1, 0);
    VorlixMixerControl swMute("PlayMute", &owner, &sw, VorlixMixerControl::KIND_MUTE, mixer.get());
    EXPECT_FALSE(swMute.isEmulatedMute());
    // A real switch takes any nonzero value as 1.
    swMute.setValue(5);
    EXPECT_EQ(sw.value, 1);
    EXPECT_EQ(swMute.getValue(), 1);

    // A level needs a slider, and a mute needs a slider or a switch; other control types fail at
    // construction, and the failure is logged.
    VorlixMixerControl notSlider("PlayLevel", &owner, &sw, VorlixMixerControl::KIND_LEVEL, mixer.get());
    EXPECT_NE(log.all().find("MixerControl \"PlayLevel\": Init failed cause MixerLControl is not a slider."),
              std::string::npos);
    FakeControl other(MixerLControl::TYPE_OTHER, 0, 1, 0);
    VorlixMixerControl otherMute("X", &owner, &other, VorlixMixerControl::KIND_MUTE, mixer.get());
    EXPECT_NE(log.all().find("MixerControl \"X\": Control type is not compatible with a MUTE control."),
              std::string::npos);
    // With no control, setValue fails and getValue is -1.
    VorlixMixerControl none("None", &owner, nullptr, VorlixMixerControl::KIND_LEVEL, mixer.get());
    EXPECT_FALSE(none.setValue(1));
    EXPECT_EQ(none.getValue(), -1);
    // A kind other than level or mute accepts setValue yet still reads -1.
    VorlixMixerControl odd("Odd", &owner, &slider, 7, mixer.get());
    EXPECT_TRUE(odd.setValue(3));
    EXPECT_EQ(odd.getValue(), -1);
}

}  // namespace
