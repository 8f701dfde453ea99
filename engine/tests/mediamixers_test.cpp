// The media manager's mixers and levels against fake mixer devices in the
// device registry: line set-up and its log lines, the five controls, the
// level records the echo canceller uses, the reports to the application,
// mute through the mixer, and the neutral answers without mixers.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/devices/DeviceRegistry.h"
#include "base/tests/support/LogCapture.h"
#include "engine/media/MediaManager.h"
#include "engine/config/VorlixCfgParams.h"
#include "engine/platform/LinuxAudioDevices.h"
#include "engine/tests/support/CoreApp.h"
#include "engine/tests/support/EngineRoot.h"
#include "media/MixerLine.h"

namespace {

// Stands in for one mixer control with a fixed range. setValue stores any value unclamped and
// always succeeds, so any clamping a test sees (a gain request of 100 read back as 30) is done by
// the media manager.
class FakeControl : public MixerLControl {
public:
    FakeControl(std::string name, int type, int min, int max, int value)
        : m_name(std::move(name)), m_type(type), m_min(min), m_max(max), m_value(value) {}
    int getType() override { return m_type; }
    int getMinimum() override { return m_min; }
    int getMaximum() override { return m_max; }
    // The 100 steps of a slider are what the range reports to the application carry, as in
    // "steps":100 for the mic level range.
    int getSteps() override { return m_type == TYPE_SWITCH ? 1 : 100; }
    int getValue() override { return m_value; }
    // Takes out-of-range values as given; the range from getMinimum and getMaximum is only
    // advisory here.
    bool setValue(int value) override {
        m_value = value;
        return true;
    }
    UniStr toString(int) override { return UniStr(m_name.c_str()); }
    // Changes the value outside the media manager's control, as a user at the system mixer would;
    // pair it with FakeMixer::changed so listeners hear of it.
    void set(int v) { m_value = v; }

private:
    std::string m_name;
    int m_type, m_min, m_max;
    int m_value;
};

// Stands in for one mixer line. Whether a control kind exists (m_has) is kept apart from the
// control object (m_controls), so a line can claim a control that getControl then returns as null.
class FakeLine : public MixerLine {
public:
    FakeLine(int type, std::string name) : m_type(type), m_name(std::move(name)) {}
    int getLineType() override { return m_type; }
    // Answers from m_has alone, so it is true even for a kind added with a null control.
    bool hasControl(int kind) override { return m_has.count(kind) > 0; }
    MixerLControl* getControl(int kind) override {
        auto it = m_controls.find(kind);
        return it == m_controls.end() ? nullptr : it->second;
    }
    // Linear scan over the sources added with addSource; the first whose type matches wins, and a
    // line with no matching source yields null, which the set-up logs as the line not found.
    MixerLine* getSource(int type) override {
        for (FakeLine* s : m_sources)
            if (s->getLineType() == type) return s;
        return nullptr;
    }
    // Records the chosen input only when muxWorks holds; with it false the call fails, which the
    // multiplexer-refusal log line is checked for.
    bool selectSource(MixerLine* source) override {
        if (!muxWorks) return false;
        selected = source;
        return true;
    }
    UniStr toString(int) override { return UniStr(m_name.c_str()); }

    // A control the line has; null: present but unreadable.
    void add(int kind, FakeControl* c) {
        // Marking the kind first means even a null control leaves hasControl true.
        m_has.insert(kind);
        // A null control also erases any earlier one, so re-adding a kind with null turns a
        // readable control into an unreadable one, as the "unreadable controls" case does to both
        // volumes.
        if (c)
            m_controls[kind] = c;
        else
            m_controls.erase(kind);
    }
    // Unlike add with null, this drops the kind from both maps, so hasControl turns false too.
    void remove(int kind) {
        m_has.erase(kind);
        m_controls.erase(kind);
    }
    void addSource(FakeLine* line) { m_sources.push_back(line); }
    void clearSources() { m_sources.clear(); }
    // Public so a test can flip it between set-up and the multiplexer call.
    bool muxWorks = true;
    // Whatever selectSource last accepted; stays null when the multiplexer refuses.
    MixerLine* selected = nullptr;

private:
    int m_type;
    std::string m_name;
    std::set<int> m_has;
    std::map<int, FakeControl*> m_controls;
    std::vector<FakeLine*> m_sources;
};

// A mixer that owns its lines and controls.
class FakeMixer : public MixerAudio {
public:
    FakeMixer(DeviceClass c, const char* name) : MixerAudio(c, name) {}
    const char* getClassName() const override { return "FakeMixer"; }
    // The unique_ptr keeps the line alive as long as the mixer, while the raw pointer goes into
    // the base class's m_lines so the media manager can enumerate it; the returned pointer stays
    // valid until the mixer is destroyed.
    FakeLine* line(int type, const char* name) {
        m_ownedLines.push_back(std::make_unique<FakeLine>(type, name));
        m_lines.addElement(m_ownedLines.back().get());
        return m_ownedLines.back().get();
    }
    // The control is only owned here, not attached; a test must add it to a line with
    // FakeLine::add before the media manager can see it.
    FakeControl* control(const char* name, int type, int min, int max, int value) {
        m_ownedControls.push_back(std::make_unique<FakeControl>(name, type, min, max, value));
        return m_ownedControls.back().get();
    }
    // Tells the mixer's change listeners that something changed, which is how a mute set with
    // FakeControl::set reaches the application.
    void changed() { notifyMixerChanged(); }

private:
    std::vector<std::unique_ptr<FakeLine>> m_ownedLines;
    std::vector<std::unique_ptr<FakeControl>> m_ownedControls;
};

// The registry's mixers of one class: whatever the test put in.
class FakeMixerEnumerator : public UniEnumerator {
public:
    // One instance per device class, handed to the global registry so mixers put into the public
    // vector become visible devices.
    explicit FakeMixerEnumerator(UniDevice::DeviceClass c) : UniEnumerator("FakeMixers", c) {}
    std::vector<UniRef<FakeMixer>> mixers;
    // Out-of-range indices give null. The extra reference is for the caller, so the UniRef held in
    // mixers keeps its own and the mixer outlives whatever the caller does with it.
    UniDevice* createDevice(int index) override {
        if (index < 0 || index >= static_cast<int>(mixers.size())) return nullptr;
        mixers[index]->addRef();
        return mixers[index].get();
    }
    // Names come in the order of mixers, so a name's index is the index createDevice expects.
    UniStrArray getDeviceNames() override {
        UniStrArray names;
        for (auto& m : mixers) names.add(m->getName());
        return names;
    }
    // Empty default name, so no mixer is marked as default.
    UniStr getDefaultName() override { return UniStr(); }
};

// Function-local statics, created on first use and kept for the whole process; the registry holds
// their addresses, and each test only clears their mixer lists.
FakeMixerEnumerator& captureMixers() {
    static FakeMixerEnumerator e(UniDevice::MIXER_CAPTURER_AUDIO);
    return e;
}
FakeMixerEnumerator& playbackMixers() {
    static FakeMixerEnumerator e(UniDevice::MIXER_RENDERER_AUDIO);
    return e;
}

// A full capture mixer: RecordControl with mute, volume, boost and a
// multiplexer, fed by a Mic line with its own mute and volume.
struct CaptureRig {
    // The mixer must be declared first: members are initialised in declaration order and every
    // line and control below is created through it.
    UniRef<FakeMixer> mixer{new FakeMixer(UniDevice::MIXER_CAPTURER_AUDIO, "Mic Mixer")};
    FakeLine* record = mixer->line(MixerLine::TYPE_RECORD_CONTROL, "RecordControl");
    FakeLine* mic = mixer->line(MixerLine::TYPE_MIC, "Mic");
    // Both mutes start at 1, so the set-up's unmuting can be seen afterwards as 0.
    FakeControl* recordMute = mixer->control("rec mute", MixerLControl::TYPE_SWITCH, 0, 1, 1);
    FakeControl* recordVolume = mixer->control("rec volume", MixerLControl::TYPE_SLIDER, 0, 100, 90);
    FakeControl* boost = mixer->control("mic boost", MixerLControl::TYPE_SLIDER, 0, 30, 10);
    FakeControl* micMute = mixer->control("mic mute", MixerLControl::TYPE_SWITCH, 0, 1, 1);
    // 32768 on a 0..65535 range is 32768 / 65535 = 50.0 %, the 50 that getCaptureLevel reads back.
    FakeControl* micVolume = mixer->control("mic volume", MixerLControl::TYPE_SLIDER, 0, 65535, 32768);
    // The multiplexer is present but has no control object, and the Mic line is RecordControl's
    // only source, so getSource(TYPE_MIC) finds it.
    CaptureRig() {
        record->add(MixerLine::CONTROL_MUTE, recordMute);
        record->add(MixerLine::CONTROL_VOLUME, recordVolume);
        record->add(MixerLine::CONTROL_BOOST, boost);
        record->add(MixerLine::CONTROL_MUX, nullptr);
        record->addSource(mic);
        mic->add(MixerLine::CONTROL_MUTE, micMute);
        mic->add(MixerLine::CONTROL_VOLUME, micVolume);
    }
};

class MixersTest : public ::testing::Test {
protected:
    // Registering once per suite is enough because the enumerators are process-wide statics; SetUp
    // only empties them.
    static void SetUpTestSuite() {
        GlobalDeviceEnumerator::getInstance()->registerEnumerator(UniDevice::MIXER_CAPTURER_AUDIO, &captureMixers());
        GlobalDeviceEnumerator::getInstance()->registerEnumerator(UniDevice::MIXER_RENDERER_AUDIO, &playbackMixers());
    }
    void SetUp() override {
        LinuxAudioDeviceCatalog::instance().clear();
        captureMixers().mixers.clear();
        playbackMixers().mixers.clear();
    }
    // The media manager goes first, while the enumerator's references still keep the mixers, their
    // lines and their controls alive for it to release.
    void TearDown() override {
        m_mm.reset();
        captureMixers().mixers.clear();
        playbackMixers().mixers.clear();
        LinuxAudioDeviceCatalog::instance().reset();
    }
    // Created lazily with one line, so a test can fill the catalog and the mixer lists before the
    // manager first looks at them.
    MediaManager& mm() {
        if (!m_mm) {
            m_mm = std::make_unique<MediaManager>(&app.core());
            m_mm->createEngineVideo(1);
        }
        return *m_mm;
    }
    // uniRetain gives the enumerator its own reference; the refresh makes the registry enumerate
    // the class again so the new mixer can be found.
    void useCaptureMixer(FakeMixer* m) {
        captureMixers().mixers.push_back(uniRetain(m));
        GlobalDeviceEnumerator::getInstance()->refresh(UniDevice::MIXER_CAPTURER_AUDIO);
    }
    void usePlaybackMixer(FakeMixer* m) {
        playbackMixers().mixers.push_back(uniRetain(m));
        GlobalDeviceEnumerator::getInstance()->refresh(UniDevice::MIXER_RENDERER_AUDIO);
    }
    bool logged(const std::string& line) { return log.appender().contains(line); }
    // An empty string when nothing was reported, so a following find gives npos and the
    // expectation fails instead of reading past an empty list.
    std::string last(const char* op) {
        const auto all = app.of(op);
        return all.empty() ? std::string() : all.back();
    }

    EngineRoot root;
    RecordingApp app;
    LogCapture log{"MediaManager"};
    std::unique_ptr<MediaManager> m_mm;
};

TEST_F(MixersTest, CaptureMixerTakesTheMicLineAndReportsLevels) {
    CaptureRig rig;
    useCaptureMixer(rig.mixer.get());
    // The name matches the mixer's own name, so no fall-back to the first mixer is needed.
    mm().setupCaptureMixer(UniStr("Mic Mixer"));

    // Both mutes are switched off, the Mic line's controls win and it
    // becomes the multiplexer's input.
    EXPECT_EQ(rig.recordMute->getValue(), 0);
    EXPECT_EQ(rig.micMute->getValue(), 0);
    EXPECT_EQ(rig.record->selected, rig.mic);
    for (const char* l : {"Initializing capture mixer", "Initializing RecordControl line", "RecordControl line unmuted",
                          "Initializing record Mic line", "Mic->RecordControl line unmuted",
                          "Selected capture MUTE control: mic mute", "Selected capture VOLUME control: mic volume",
                          "Selected capture boost control: mic boost", "Capture mixer setup complete, listing lines:"})
        EXPECT_TRUE(logged(l)) << l;
    EXPECT_FALSE(logged("Capture mixer not found"));

    // 32768 of 0..65535 is 50 %, and the raw value goes to the application.
    EXPECT_EQ(mm().getMicLevel(), 32768);
    // The raw 32768 of 0..65535 comes out as 50 percent, rounded.
    EXPECT_EQ(mm().getCaptureLevel(), 50);
    EXPECT_NE(last("onMicLevel").find("\"level\":32768"), std::string::npos) << last("onMicLevel");
    EXPECT_NE(last("onMicLevelRange").find("\"min\":0,\"max\":65535,\"steps\":100"), std::string::npos);
    EXPECT_NE(last("onMicBoostRange").find("\"max\":30"), std::string::npos);
    // The gain is the boost control's raw value, 10 on its 0..30 range.
    EXPECT_EQ(mm().getCaptureGain(), 10);
    int min = -1, max = -1, steps = -1;
    EXPECT_TRUE(mm().getMicBoostRange(min, max, steps));
    EXPECT_EQ(max, 30);
    // No playback mixer is registered, so there is no speaker range to give.
    EXPECT_FALSE(mm().getSpeakerLevelRange(min, max, steps));

    // The canceller's requests: percent onto the range, rounded.
    mm().setCaptureLevel(25);
    // 25 % of 65535 is 16383.75, rounded to 16384.
    EXPECT_EQ(rig.micVolume->getValue(), 16384);
    EXPECT_EQ(mm().getCaptureLevel(), 25);
    mm().setCaptureGain(100);
    // 100 is beyond the boost range; the fake stores anything, so reading 30 shows the manager
    // clamped it to the maximum.
    EXPECT_EQ(rig.boost->getValue(), 30);
    EXPECT_EQ(mm().getCaptureGain(), 30);
    // A negative request is clamped to the minimum of 0.
    mm().setCaptureGain(-4);
    EXPECT_EQ(mm().getCaptureGain(), 0);
    // setMicLevel takes a raw control value, not a percentage, and returns 1 on success.
    EXPECT_EQ(mm().setMicLevel(1000), 1);
    EXPECT_EQ(rig.micVolume->getValue(), 1000);

    // A mute from the mixer reaches the application; unmuting goes through
    // the mixer.
    rig.micMute->set(1);
    rig.mixer->changed();
    EXPECT_NE(last("onMicMuted").find("\"muted\":true"), std::string::npos);
    EXPECT_TRUE(mm().setMicMuted(false));
    EXPECT_EQ(rig.micMute->getValue(), 0);
    EXPECT_FALSE(mm().setMicMuted(false));  // already unmuted: nothing to do
    EXPECT_FALSE(mm().setMicMuted(true));   // muting never touches the mixer
    EXPECT_EQ(rig.micMute->getValue(), 0);

    mm().deleteCaptureMixerControls();
    EXPECT_TRUE(logged("Capture Mixer controls deleting..."));
    EXPECT_TRUE(logged("Capture Mixer controls deleted"));
    EXPECT_FALSE(mm().hasMixerControl(MediaManager::kCapLevel));
    EXPECT_EQ(mm().getMicLevel(), -1);
    // Deleting the controls also unregisters the manager as a change listener of the mixer.
    EXPECT_EQ(rig.mixer->getMixerAudioChangeListenerCount(), 0);
}

// The catalog device and the mixer share the name "Mic Mixer", so choosing the microphone finds
// its mixer by name.
TEST_F(MixersTest, TheMicrophoneChoiceSetsUpAndDeletesItsMixer) {
    CaptureRig rig;
    useCaptureMixer(rig.mixer.get());
    LinuxAudioDeviceSpec s;
    s.name = "Mic Mixer";
    LinuxAudioDeviceCatalog::instance().add(s);
    VorlixCfgParams cfg;
    cfg.micDevice = "Mic Mixer";
    ASSERT_TRUE(mm().initAudioCapture(cfg, false));
    EXPECT_TRUE(mm().hasMixerControl(MediaManager::kCapLevel));
    EXPECT_TRUE(mm().hasMixerControl(MediaManager::kCapMute));
    EXPECT_FALSE(logged("Capture mixer not found"));
    // No microphone wanted: the controls go and no mixer is looked for.
    log.appender().clear();
    cfg.micDevice = "-";
    ASSERT_TRUE(mm().initAudioCapture(cfg, false));
    EXPECT_FALSE(mm().hasMixerControl(MediaManager::kCapLevel));
    EXPECT_TRUE(logged("Capture Mixer controls deleted"));
    EXPECT_FALSE(logged("Initializing capture mixer"));
    EXPECT_EQ(rig.mixer->getMixerAudioChangeListenerCount(), 0);
}

TEST_F(MixersTest, MissingLinesAndControlsAreLoggedAndSkipped) {
    // Each case edits a fresh full rig, then lists log lines that must appear and whether a
    // capture mute control must be chosen.
    struct Case {
        const char* what;
        std::function<void(CaptureRig&)> edit;
        std::vector<std::string> lines;
        bool capMute;
    };
    const std::vector<Case> cases = {
        {"no mute anywhere",
         [](CaptureRig& r) {
             r.record->remove(MixerLine::CONTROL_MUTE);
             r.record->remove(MixerLine::CONTROL_BOOST);
             r.record->clearSources();
         },
         {"RecordControl line has no mute control", "RecordControl line has no boost control",
          "Mic->RecordControl line not found", "Capture mute will be emulated.",
          "Selected capture MUTE control: NULL (NOT AVAILABLE)", "Selected capture VOLUME control: rec volume"},
         false},
        {"unreadable controls and a refusing multiplexer",
         [](CaptureRig& r) {
             // Both volumes become present but unreadable, and the multiplexer refuses, yet a mute
             // control is still found.
             r.record->add(MixerLine::CONTROL_VOLUME, nullptr);
             r.mic->add(MixerLine::CONTROL_VOLUME, nullptr);
             r.record->muxWorks = false;
         },
         {"Failed to get volume control for RecordControl line", "Failed to get volume control for WaveIn line",
          "Failed to set Mic->RecordControl line as active line on RecordControl line MUX control"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh rig per case, because each edit changes lines and controls in place.
        CaptureRig rig;
        c.edit(rig);
        // Only this case's mixer is listed, so the fall-back to the first mixer takes it.
        captureMixers().mixers.clear();
        // Looked up by another name: the first mixer serves.
        useCaptureMixer(rig.mixer.get());
        log.appender().clear();
        mm().setupCaptureMixer(UniStr("Other Device"));
        EXPECT_TRUE(logged("Capture mixer not found by audio capture device name. Falling back to the first mixer "
                           "available"));
        for (const std::string& l : c.lines) EXPECT_TRUE(logged(l)) << l;
        EXPECT_EQ(mm().hasMixerControl(MediaManager::kCapMute), c.capMute);
        // Controls are deleted so the next case's set-up starts without any.
        mm().deleteCaptureMixerControls();
    }

    // A line without mute: an unmute never reaches the mixer.
    CaptureRig rig;
    // With no mute on either line no mute control can be chosen, so an unmute request has no
    // switch to turn.
    rig.record->remove(MixerLine::CONTROL_MUTE);
    rig.mic->remove(MixerLine::CONTROL_MUTE);
    captureMixers().mixers.clear();
    useCaptureMixer(rig.mixer.get());
    mm().setupCaptureMixer(UniStr("Mic Mixer"));
    EXPECT_FALSE(mm().hasMixerControl(MediaManager::kCapMute));
    EXPECT_FALSE(mm().setMicMuted(false));
}

TEST_F(MixersTest, WithoutMixersLevelsAreNeutral) {
    mm().setupCaptureMixer(UniStr("Mic Mixer"));
    mm().setupPlaybackMixer(UniStr("Speaker"));
    EXPECT_TRUE(logged("Cannot find default capture mixer"));
    EXPECT_TRUE(logged("Cannot find default playback mixer"));
    // Without a mixer the capture level answers 64 before any set and 50 after one, while playback
    // stays at 50; these fixed answers are what the test requires.
    EXPECT_EQ(mm().getCaptureLevel(), 64);
    EXPECT_EQ(mm().getPlaybackLevel(), 50);
    mm().setCaptureLevel(70);
    mm().setPlaybackLevel(30);
    mm().setCaptureGain(5);
    EXPECT_EQ(mm().getCaptureLevel(), 50);
    EXPECT_EQ(mm().getPlaybackLevel(), 50);
    EXPECT_EQ(mm().getCaptureGain(), 0);
    EXPECT_EQ(mm().setMicLevel(3), 0);
    EXPECT_EQ(mm().getSpeakerLevel(), -1);
    // Left uninitialised on purpose: they are outputs only, and the call fails without writing
    // them being required.
    int a, b, c;
    EXPECT_FALSE(mm().getMicLevelRange(a, b, c));
    EXPECT_TRUE(app.of("onMicLevel").empty());
    EXPECT_TRUE(app.of("onMicLevelRange").empty());
}

TEST_F(MixersTest, PlaybackMixerThroughTheSpeakerChoice) {
    UniRef<FakeMixer> mixer(new FakeMixer(UniDevice::MIXER_RENDERER_AUDIO, "Null Speaker"));
    FakeLine* play = mixer->line(MixerLine::TYPE_PLAY_CONTROL, "PlayControl");
    FakeLine* wave = mixer->line(MixerLine::TYPE_WAVE_OUT, "WaveOut");
    FakeControl* playMute = mixer->control("play mute", MixerLControl::TYPE_SWITCH, 0, 1, 1);
    FakeControl* playVolume = mixer->control("play volume", MixerLControl::TYPE_SLIDER, 0, 100, 40);
    FakeControl* waveMute = mixer->control("wave mute", MixerLControl::TYPE_SWITCH, 0, 1, 1);
    // 128 of 0..255 is 50.2 %, which getPlaybackLevel rounds to 50.
    FakeControl* waveVolume = mixer->control("wave volume", MixerLControl::TYPE_SLIDER, 0, 255, 128);
    play->add(MixerLine::CONTROL_MUTE, playMute);
    play->add(MixerLine::CONTROL_VOLUME, playVolume);
    play->addSource(wave);
    wave->add(MixerLine::CONTROL_MUTE, waveMute);
    wave->add(MixerLine::CONTROL_VOLUME, waveVolume);
    usePlaybackMixer(mixer.get());
    LinuxAudioDeviceSpec s;
    s.deviceClass = UniDevice::RENDERER_AUDIO;
    s.name = "Null Speaker";
    LinuxAudioDeviceCatalog::instance().add(s);

    VorlixCfgParams cfg;
    cfg.speakerDevice = "Null Speaker";
    ASSERT_TRUE(mm().initAudioPlayback(cfg, false));
    // PlayControl has no multiplexer, so the set-up logs that and selects no source; the WaveOut
    // line's mute and volume are the ones chosen.
    for (const char* l : {"Initializing playback mixer", "PlayControl line unmuted", "WaveOut->PlayControl line unmuted",
                          "PlayControl line has no MUX control", "Selected play MUTE control: wave mute",
                          "Selected play VOLUME control: wave volume"})
        EXPECT_TRUE(logged(l)) << l;
    EXPECT_EQ(playMute->getValue(), 0);
    EXPECT_EQ(waveMute->getValue(), 0);
    EXPECT_TRUE(mm().hasMixerControl(MediaManager::kPlayMute));
    EXPECT_EQ(mm().getSpeakerLevel(), 128);
    EXPECT_EQ(mm().getPlaybackLevel(), 50);  // 128 of 255, rounded
    EXPECT_NE(last("onSpeakerLevelRange").find("\"max\":255"), std::string::npos);
    mm().setPlaybackLevel(100);
    EXPECT_EQ(waveVolume->getValue(), 255);
    EXPECT_EQ(mm().getPlaybackLevel(), 100);

    // A new choice deletes the controls first, and the user's unmute
    // wish goes through the mixer's mute.
    waveMute->set(1);
    ASSERT_TRUE(mm().initAudioPlayback(cfg, false));
    EXPECT_TRUE(logged("Playback Mixer controls deleted"));
    EXPECT_EQ(waveMute->getValue(), 0);
    EXPECT_EQ(mixer->getMixerAudioChangeListenerCount(), 2);

    // An edition that keeps the line mute states: the set-up leaves the
    // switches alone.
    mm().deletePlaybackMixerControls();
    waveMute->set(1);
    playMute->set(1);
    // With this flag the set-up skips unmuting, so both switches keep the 1 set just before.
    mm().setKeepMixerLineMuteStates(true);
    mm().setupPlaybackMixer(UniStr("Null Speaker"));
    EXPECT_EQ(playMute->getValue(), 1);
    EXPECT_EQ(waveMute->getValue(), 1);
}

}  // namespace
