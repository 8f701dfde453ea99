// The media and device commands through the JSON front end of a real
// engine whose devices are the Linux catalog's: device lists, mutes with
// their events, levels, the power-report switch and notification playback.
#include "jsonapi/MediaCommandsJSON.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/devices/DeviceRegistry.h"
#include "base/tests/support/Wait.h"
#include "engine/media/MediaManager.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "engine/platform/LinuxAudioDevices.h"
#include "engine/tests/support/EngineRoot.h"
#include "media/Renderer.h"
#include "jsonapi/VorlixCoreJSON.h"
#include "jsonapi/tests/support/CommandSession.h"
#include "jsonapi/tests/support/EventLog.h"
#include "jsonapi/tests/support/RecordingListener.h"
#include "sip/tests/support/SipStack.h"

namespace {

// Each test gets a fresh EngineRoot and a RecordingListener that keeps every event and response as
// text. m_seq numbers the commands, so a response can be matched to its command by "seqN".
class MediaCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The catalog is cleared first so no spec from an earlier test remains. Then a
        // notification renderer that is listed but cannot be created is added, which is how
        // NotificationPlaybackFailuresAreEvents gets a failing device.
        LinuxAudioDeviceCatalog::instance().reset();
        LinuxAudioDeviceSpec broken;
        broken.deviceClass = UniDevice::RENDERER_AUDIO;
        broken.name = "Broken Notification";
        broken.notification = true;
        broken.creatable = false;
        LinuxAudioDeviceCatalog::instance().add(broken);
    }
    void TearDown() override {
        // The front end is released before the catalog is reset, so the engine shuts down while
        // the device specs it was built from are still in place.
        fe.reset();
        LinuxAudioDeviceCatalog::instance().reset();
    }

    // The front end up to "initCompleted", with an account on a free port.
    void start() {
        fe = std::make_unique<VorlixCoreJSON>(1, "Vorlix", nullptr);
        // writeLoopbackSipCfg is handed the front end, so it must run after construction and
        // before start().
        writeLoopbackSipCfg(root, *fe, sip_test::freeSipPort(true));
        fe->registerListener(listener.get());
        ASSERT_TRUE(fe->start(0, nullptr));
        // The first record from the listener is waited for before the user settings are set and
        // initialize() is called.
        ASSERT_TRUE(listener->got.waitFor(1));
        ASSERT_TRUE(fe->getCore()->setUserSettings(UserSettingsParams()));
        fe->initialize();
        // Initialisation runs on its own, so "initCompleted" is polled for up to 20000 ms. On
        // failure every record is printed.
        ASSERT_TRUE(waitFor([&] { return find("applicationNotification", "initCompleted") >= 0; }, 20000)) << dump();
        ASSERT_NE(fe->getCore()->getMediaManager(), nullptr);
    }

    // answers: the command sends a response (it is waited for; others
    // are followed by a probe, and "none" means no response).
    std::string ask(const std::string& command, const std::string& params, bool answers = false) {
        const std::string found = askCommand(*fe, *listener, m_seq, command, params, answers);
        // Every case expects some text, "none" included, so an empty answer is always a failure.
        EXPECT_FALSE(found.empty()) << command << " " << params;
        return found;
    }

    // Index in the listener's record of the first event of that name whose
    // text holds the piece; -1 for none.
    int find(const std::string& name, const std::string& piece) {
        const auto all = eventTexts(*listener);
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].rfind(name + " ", 0) == 0 && all[i].find(piece) != std::string::npos) return static_cast<int>(i);
        return -1;
    }
    int findResponse(int seq) {
        const auto all = eventTexts(*listener);
        const std::string key = "\"seqN\":" + std::to_string(seq) + ",";
        // Responses are recorded with the prefix "R ". The trailing comma in the key keeps seq 1
        // from matching "seqN":12.
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].rfind("R ", 0) == 0 && all[i].find(key) != std::string::npos) return static_cast<int>(i);
        return -1;
    }
    std::string dump() { return ::testing::PrintToString(eventTexts(*listener)); }

    EngineRoot root;
    UniRef<RecordingListener> listener{new RecordingListener};
    std::unique_ptr<VorlixCoreJSON> fe;
    int m_seq = 0;
};

// An expected answer is either the exact response text or "none" for a command that sends no
// response.
struct Case {
    const char* command;
    const char* params;
    const char* result;
};

TEST_F(MediaCommands, ListsLevelsAndParameterErrors) {
    start();
    // "WAV Speaker" is a playback device but not a notification device, so notification playback
    // refuses it. A quoted "20" for intervalMs, or "true" for micMuted, is reported as missing,
    // while a quoted level is reported as wrong. Slashes in paramContent come back escaped as
    // "\/".
    const std::initializer_list<Case> cases = {
        // lists begin with "no device"
        {"getAudioCaptureDevices", "{}", R"({"list":["-","Sine Microphone"]})"},
        {"getAudioPlaybackDevices", "{}", R"({"list":["-","WAV Speaker","Null Speaker"]})"},
        {"getFlasherDevices", "{}", R"({"list":["-","Flasher"]})"},
        // levels: no mixer controls on this machine
        {"getMicLevel", "{}", R"({"device":"","level":-1})"},
        {"getAudioNotificationPlaybackDeviceLevel", "{}", R"({"device":"","level":0})"},
        {"setAudioNotificationPlaybackDeviceLevel", R"({"level":40})", "none"},
        {"setMicLevel", R"({"level":40})", "none"},
        {"setSpeakerLevel", R"({})", R"({"error":"MissingParameter","paramName":"level"})"},
        {"setMicLevel", R"({"level":"40"})", R"({"error":"WrongParameter","paramName":"level","paramContent":"\"40\""})"},
        // power reports
        {"enableMicSignalPowerNotification", R"({"enabled":false})", "none"},
        {"enableMicSignalPowerNotification", R"({"enabled":true})",
         R"({"error":"MissingParameter","paramName":"intervalMs"})"},
        {"enableMicSignalPowerNotification", R"({"enabled":true,"intervalMs":"20"})",
         R"({"error":"MissingParameter","paramName":"intervalMs"})"},
        {"enableMicSignalPowerNotification", R"({"intervalMs":200})",
         R"({"error":"MissingParameter","paramName":"enabled"})"},
        {"setMicMuted", R"({"micMuted":"true"})", R"({"error":"MissingParameter","paramName":"micMuted"})"},
        // notification playback: the device must be listed, the resource
        // must stay inside the resource folder
        {"startNotificationPlayback", R"({"device":"WAV Speaker","resource":"ring.wav"})",
         R"({"error":"WrongParameter","paramName":"device","paramContent":"\"WAV Speaker\""})"},
        {"startNotificationPlayback", R"({"device":"Ringer"})",
         R"({"error":"MissingParameter","paramName":"resource"})"},
        {"startNotificationPlayback", R"({"device":"Ringer","resource":"../../etc/passwd"})",
         R"({"error":"WrongParameter","paramName":"resource","paramContent":"\"..\/..\/etc\/passwd\""})"},
        {"startNotificationPlayback", R"({"device":"Ringer","resource":"/etc/passwd"})",
         R"({"error":"WrongParameter","paramName":"resource","paramContent":"\"\/etc\/passwd\""})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.command, c.params, std::string(c.result) != "none"), c.result) << c.command << " " << c.params;

    const std::string formats = ask("getVideoCaptureDeviceFormats", "{}", true);
    // Only the presence of a modes array is checked, not its entries.
    EXPECT_NE(formats.find("\"modes\":["), std::string::npos) << formats;

    const std::string notif = ask("getNotificationDevices", "{}", true);
    // Each notification device is listed with its class name.
    for (const char* d : {R"({"device":"Ringer","deviceClass":"Ringer"})",
                          R"({"device":"Flasher","deviceClass":"Flasher"})",
                          R"({"device":"WAV Notification","deviceClass":"RendererAudio"})"})
        EXPECT_NE(notif.find(d), std::string::npos) << notif;
}

TEST_F(MediaCommands, MutesAndPowerIntervalReachTheEngine) {
    start();
    MediaManager* mm = fe->getCore()->getMediaManager();
    // Line 0's microphone path, as a call attaches it.
    auto path = [] {
        // The "Null Speaker" renderer is looked up afresh on each call. The static_cast relies on
        // the device being fetched under RENDERER_AUDIO.
        return UniRef<RendererAudio>(static_cast<RendererAudio*>(
            GlobalDeviceEnumerator::getInstance()->getDevice(UniDevice::RENDERER_AUDIO, "Null Speaker")));
    };
    UniRef<RendererAudio> first = path();
    ASSERT_TRUE(first);
    mm->setLineRenderer(0, first.get());
    // The test takes the seqN of the next command to be m_seq + 1.
    const int seq = m_seq + 1;
    EXPECT_EQ(ask("setMicMuted", R"({"micMuted":true})", true), R"({"returnValue":true})");
    const int event = find("micMutedNotification", R"({"micMuted":true})");
    ASSERT_GE(event, 0) << dump();
    // The mute event must come before the command's response in the record.
    EXPECT_LT(event, findResponse(seq)) << dump();
    EXPECT_TRUE(mm->isMicMuted());

    EXPECT_EQ(ask("setSpeakerMuted", R"({"speakerMuted":true})", true), R"({"returnValue":true})");
    EXPECT_GE(find("speakerMutedNotification", R"({"speakerMuted":true})"), 0) << dump();
    EXPECT_EQ(ask("setCameraPrivacyMode", R"({"privacyMode":true})", true), R"({"returnValue":true})");
    EXPECT_EQ(ask("getSoftphoneInfo", "{}", true), R"({"cameraPrivacyMode":true,"micMuted":true,"speakerMuted":true})");
    // The wish stays for the next call's path.
    mm->setLineRenderer(0, nullptr);
    UniRef<RendererAudio> next = path();
    // The renderer attached after the mute is muted on attach, without a new command.
    mm->setLineRenderer(0, next.get());
    EXPECT_TRUE(next->isMuted());
    EXPECT_EQ(ask("setMicMuted", R"({"micMuted":false})", true), R"({"returnValue":true})");
    EXPECT_FALSE(mm->isMicMuted());
    mm->setLineRenderer(0, nullptr);

    // Workers run side by side: the state is waited for.
    EXPECT_EQ(ask("enableMicSignalPowerNotification", R"({"enabled":true,"intervalMs":20})"), "none");
    // A request for 20 ms reads back as 100, while 250 reads back unchanged. The value is polled
    // because the command is handled off the test's thread.
    EXPECT_TRUE(waitFor([&] { return mm->getMicSignalPowerPeriodMs() == 100; }));
    EXPECT_EQ(ask("enableMicSignalPowerNotification", R"({"enabled":true,"intervalMs":250})"), "none");
    EXPECT_TRUE(waitFor([&] { return mm->getMicSignalPowerPeriodMs() == 250; }));
    EXPECT_EQ(ask("enableMicSignalPowerNotification", R"({"enabled":false})"), "none");
}

TEST_F(MediaCommands, NotificationPlaybackFailuresAreEvents) {
    start();
    // The failure arrives as a processCmdFailed event rather than a response. Its text names the
    // device, the resource and loop=1.
    EXPECT_EQ(ask("startNotificationPlayback", R"({"device":"Broken Notification","resource":"ring.wav","loop":true})"),
              "none");
    ASSERT_TRUE(waitFor([&] {
        return find("processCmdFailed",
                    R"("error":"Could not play notification [device=Broken Notification, resource=ring.wav, loop=1]")") >=
               0;
    })) << dump();
    EXPECT_GE(find("processCmdFailed", R"("failedCommand":"startNotificationPlayback")"), 0) << dump();

    // Stopping a resource that is not playing is reported as a failure too.
    EXPECT_EQ(ask("stopNotificationPlayback", R"({"device":"Ringer","resource":"ring.wav"})"), "none");
    ASSERT_TRUE(waitFor([&] {
        return find("processCmdFailed",
                    R"("error":"Couldn't' stop playing notification [device=Ringer, resource=ring.wav]")") >= 0;
    })) << dump();
    // A ringer pattern plays in a loop until stopped.
    MediaManager* mm = fe->getCore()->getMediaManager();
    EXPECT_EQ(ask("startNotificationPlayback", R"({"device":"Ringer","resource":"ring.wav","loop":true})"), "none");
    // The active player count goes to 1 while the ringer loops and back to 0 once it is stopped.
    EXPECT_TRUE(waitFor([&] { return mm->getActiveNotificationPlayerCount() == 1; }));
    EXPECT_EQ(ask("stopNotificationPlayback", R"({"device":"Ringer","resource":"ring.wav"})"), "none");
    EXPECT_TRUE(waitFor([&] { return mm->getActiveNotificationPlayerCount() == 0; }));
    // Stopping everything on a quiet device is no failure.
    EXPECT_EQ(ask("stopNotificationPlayback", R"({"device":"Ringer"})"), "none");
    // Events are drained before counting so late failures are included. The two expected failures
    // are the broken start and the first stop.
    ASSERT_TRUE(drainEvents(*fe, *listener));
    int failures = 0;
    for (const std::string& e : eventTexts(*listener)) failures += e.rfind("processCmdFailed ", 0) == 0;
    EXPECT_EQ(failures, 2) << dump();
}

TEST(MediaCommandNames, ResourceNamesAndClasses) {
    using MediaCommandsJSON::isSafeResourceName;
    // ".." is refused only as a whole path component, so "a..b.wav" and "..wav" pass. Backslashes
    // count as separators, and an empty name, an absolute path or a control character is refused.
    for (const char* ok : {"ring.wav", "sounds/ring.wav", "a..b.wav", "..wav"}) EXPECT_TRUE(isSafeResourceName(ok)) << ok;
    for (const char* bad : {"", "/etc/passwd", "..", "sounds/../../x", "a\\..\\b", "\\x", "ring\n.wav"})
        EXPECT_FALSE(isSafeResourceName(bad)) << bad;
    EXPECT_STREQ(MediaCommandsJSON::deviceClassName(3), "CapturerAudio");
    EXPECT_STREQ(MediaCommandsJSON::deviceClassName(10), "Ringer");
    // Class numbers 0 and 11 both give "Unknown".
    EXPECT_STREQ(MediaCommandsJSON::deviceClassName(11), "Unknown");
    EXPECT_STREQ(MediaCommandsJSON::deviceClassName(0), "Unknown");
}

}  // namespace
