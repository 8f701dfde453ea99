// The application object: its command line, and the sharing control on a
// real call of the test protocol (share types, standard video sharing and
// the call events that end or switch a sharing).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "engine/core/EngineEvents.h"
#include "engine/media/MediaManager.h"
#include "engine/media/MediumHandler.h"
#include "engine/tests/support/CallEngine.h"
#include "net/forward/FlManager.h"
#include "telephony/tests/support/TestMedia.h"

namespace {

using App = VorlixApplication;

struct Sharing : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(engine.ok);
        engine.endpoint()->callMediumFactory = [](tlctest::TestCall* c, int type) {
            return UniRef<TlcMedium>(new tlctest::TestMedium(c, type));
        };
        call = engine.place();
        ASSERT_TRUE(call);
        call->postStateChanged(TlcCall::CALLSTATE_RINGBACK, 0, "");
        call->postStateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL, "");
        ASSERT_TRUE(engine.waitEvent("6:0"));
        ASSERT_TRUE(waitFor([&] {
            UniRef<CallHandler> h = engine.core().getCallHandler(0);
            return h && h->getMediumHandlerV() && h->getMediumHandlerH239();
        }));
    }
    // The call reference is dropped before hanging up, and the hang-up must succeed.
    void TearDown() override {
        call.reset();
        EXPECT_TRUE(engine.hangUp());
    }
    App& app() { return *engine.app; }
    // Opens or closes the people-video send channel.
    void videoOut(bool open) {
        call->getMedium(TlcMedium::VIDEO)->setDirection(open ? TLC_MEDIUM_DIR_TX : TLC_MEDIUM_DIR_DISABLED);
        ASSERT_TRUE(waitFor([&] { return ((engine.core().getVideoOutState(0) & 2) != 0) == open; }));
    }
    bool heard(int event) {
        for (const std::string& e : engine.events())
            if (e == std::to_string(event) + ":0") return true;
        return false;
    }
    size_t shareTypeReports() { return engine.app->of("onShareTypeChanged").size(); }

    // Declared before engine, so the capture exists before the engine is built and is destroyed
    // after it.
    LoggersCapture log{{"VorlixApplication"}};
    CallEngine engine;
    UniRef<tlctest::TestCall> call;
};

// The cases run in order on the same call, each starting from the channel state and share type the
// one before left. Every request, refused or not, logs the setting of the stored type once and
// reports the requested type to the front end; a refusal stores NONE.
TEST_F(Sharing, ShareTypeRequests) {
    struct Case {
        const char* name;
        bool videoOut, h239;
        int type;
        bool active;
        bool result;
        int stored;
        const char* line;
    } cases[] = {
        {"standard sharing without a video send channel", false, false, App::SHARE_TYPE_VIDEOSHARE, true, false,
         App::SHARE_TYPE_NONE, "Trying to enable standard video sharing on line 0 but video out channel is not available"},
        {"standard sharing", true, false, App::SHARE_TYPE_VIDEOSHARE, true, true, App::SHARE_TYPE_VIDEOSHARE,
         "Enabled standard video sharing on line 0 (was Disabled)."},
        {"presentation without H.239", true, false, App::SHARE_TYPE_H239, true, false, App::SHARE_TYPE_NONE,
         "Trying to enable H.239 video sharing on line 0 but H.239 is not available"},
        {"presentation", true, true, App::SHARE_TYPE_H239, true, true, App::SHARE_TYPE_H239,
         "Opening H.239 video out channel on line 0"},
        {"nothing", true, true, App::SHARE_TYPE_NONE, false, true, App::SHARE_TYPE_NONE,
         "Setting application share type for line 0 to NONE"},
    };
    for (const Case& c : cases) {
        videoOut(c.videoOut);
        call->h239 = c.h239;
        const size_t reports = shareTypeReports();
        const std::string setting =
            std::string("Setting application share type for line 0 to ") + App::getShareTypeName(c.stored);
        const int lines = log.count(c.line), settings = log.count(setting);
        EXPECT_EQ(app().setApplicationShareType(0, c.type, c.active), c.result) << c.name;
        EXPECT_EQ(app().getApplicationShareType(0), c.stored) << c.name;
        EXPECT_GT(log.count(c.line), lines) << c.name << "\n" << log.all();
        EXPECT_EQ(log.count(setting), settings + 1) << c.name;
        // The front end hears the request as made.
        ASSERT_EQ(shareTypeReports(), reports + 1) << c.name;
        EXPECT_NE(engine.app->of("onShareTypeChanged").back().find("\"requestedType\":" + std::to_string(c.type)),
                  std::string::npos)
            << c.name;
        EXPECT_EQ(engine.core().getMediaManager()->isVideoSharing(0), c.stored == App::SHARE_TYPE_VIDEOSHARE)
            << c.name;
    }
    // Standard sharing went on and off with its events.
    EXPECT_TRUE(heard(CALL_EVENT_VIDEOSHARING_TX));
    // The second case started standard sharing, and the refused presentation request after it
    // stored NONE, which ended it.
    EXPECT_TRUE(heard(CALL_EVENT_VIDEOSHARING_TX_END));

    EXPECT_FALSE(app().setApplicationShareType(7, App::SHARE_TYPE_H239, true));
    EXPECT_EQ(log.count("Could not set application share type because line 7 does not exist"), 1);
    EXPECT_FALSE(app().startSharingApplication(7, false, "1", false, false));
    EXPECT_EQ(log.count("Could not start sharing application because line 7 does not exist"), 1);
    EXPECT_EQ(app().getApplicationShareType(7), App::SHARE_TYPE_NONE);
}

TEST_F(Sharing, SharingAWindowKeepsItInTheLine) {
    // The window id and the option from the last argument are kept for the line even though
    // nothing is shared yet.
    EXPECT_TRUE(app().startSharingApplication(0, false, "1a2b", false, true));
    EXPECT_EQ(app().getSharedWindowId(0), "1a2b");
    EXPECT_TRUE(app().getSharingOption(0));
    // Without the restriction the window is not handed on.
    EXPECT_EQ(log.count("Activating video grabbing from window [] (fullscreen disabled)"), 1);
    // With it, only while the line shares.
    EXPECT_TRUE(app().startSharingApplication(0, true, "1a2b", true, false));
    EXPECT_EQ(log.count("Activating video grabbing from window [] (fullscreen disabled)"), 2);
    videoOut(true);
    ASSERT_TRUE(app().setApplicationShareType(0, App::SHARE_TYPE_VIDEOSHARE, true));
    // Once the line shares standard video, the same call hands window 1a2b on, with fullscreen
    // enabled in the log.
    EXPECT_TRUE(app().startSharingApplication(0, true, "1a2b", true, false));
    EXPECT_EQ(log.count("Activating video grabbing from window [1a2b] (fullscreen enabled)"), 1);
    // An unknown line has no window id.
    EXPECT_EQ(app().getSharedWindowId(7), "");
}

TEST_F(Sharing, CallEventsThatEndOrSwitchASharing) {
    videoOut(true);
    auto event = [&](int e) { engine.core().notifyCallEvent(0, e, 0); };

    // H.239 events of a line that does not present stay with the engine.
    ASSERT_TRUE(app().setApplicationShareType(0, App::SHARE_TYPE_VIDEOSHARE, true));
    event(CALL_EVENT_VIDEO_H239_TX_END);
    event(CALL_EVENT_VIDEO_H239_TX_FAILED);
    EXPECT_FALSE(heard(CALL_EVENT_VIDEO_H239_TX_END));
    EXPECT_FALSE(heard(CALL_EVENT_VIDEO_H239_TX_FAILED));
    // The share type is left as it was.
    EXPECT_EQ(app().getApplicationShareType(0), App::SHARE_TYPE_VIDEOSHARE);

    // A switch to presentation without a window fails, reported as such.
    event(CALL_EVENT_VIDEOSHARING_TO_VIDEO_H239);
    EXPECT_FALSE(heard(CALL_EVENT_VIDEOSHARING_TO_VIDEO_H239));
    // Instead of the switch, a presentation failure is passed on, and standard sharing stops.
    EXPECT_TRUE(heard(CALL_EVENT_VIDEO_H239_TX_FAILED));
    EXPECT_EQ(app().getApplicationShareType(0), App::SHARE_TYPE_NONE);
    EXPECT_FALSE(engine.core().getMediaManager()->isVideoSharing(0));

    // ... and is ignored while nothing is shared.
    app().startSharingApplication(0, false, "1a2b", false, false);
    event(CALL_EVENT_VIDEOSHARING_TO_VIDEO_H239);
    EXPECT_FALSE(heard(CALL_EVENT_VIDEOSHARING_TO_VIDEO_H239));

    // With a window, the switch is passed on and the line presents it.
    call->h239 = true;
    ASSERT_TRUE(app().setApplicationShareType(0, App::SHARE_TYPE_VIDEOSHARE, true));
    event(CALL_EVENT_VIDEOSHARING_TO_VIDEO_H239);
    EXPECT_TRUE(heard(CALL_EVENT_VIDEOSHARING_TO_VIDEO_H239));
    EXPECT_EQ(app().getApplicationShareType(0), App::SHARE_TYPE_H239);
    // Grabbing starts from the kept window; fullscreen disabled matches the arguments of that
    // earlier call.
    EXPECT_EQ(log.count("Activating video grabbing from window [1a2b] (fullscreen disabled)"), 1);

    // The presentation's end stops grabbing, keeps the window in the line
    // and is passed on.
    const int stops = log.count("Activating video grabbing from window [] (fullscreen disabled)");
    event(CALL_EVENT_VIDEO_H239_TX_END);
    EXPECT_TRUE(heard(CALL_EVENT_VIDEO_H239_TX_END));
    EXPECT_EQ(log.count("Activating video grabbing from window [] (fullscreen disabled)"), stops + 1);
    EXPECT_EQ(app().getSharedWindowId(0), "1a2b");

    // Back to standard sharing; the people-video channel's end ends it.
    event(CALL_EVENT_VIDEO_H239_TO_VIDEOSHARING);
    EXPECT_TRUE(heard(CALL_EVENT_VIDEO_H239_TO_VIDEOSHARING));
    EXPECT_EQ(app().getApplicationShareType(0), App::SHARE_TYPE_VIDEOSHARE);
    EXPECT_TRUE(engine.core().getMediaManager()->isVideoSharing(0));
    // The end of the people-video send channel ends standard sharing and is passed on.
    event(CALL_EVENT_VIDEO_TX_END);
    EXPECT_TRUE(heard(CALL_EVENT_VIDEO_TX_END));
    EXPECT_EQ(app().getApplicationShareType(0), App::SHARE_TYPE_NONE);
    EXPECT_FALSE(engine.core().getMediaManager()->isVideoSharing(0));
}

// Each argument vector is logged as an item count, then every parameter with its index in quotes;
// --minimized sets start minimized, the two video flows exist by name, and stop logs once.
TEST(ApplicationCommandLine, ItemsOptionsAndFlows) {
    struct Case {
        std::vector<const char*> argv;
        const char* count;
        bool minimized;
    } cases[] = {
        {{"vorlixd"}, "Commandline has 1 item", false},
        {{"vorlixd", "--minimized"}, "Commandline has 2 items", true},
        {{}, "Commandline has 0 items", false},
    };
    for (const Case& c : cases) {
        LoggersCapture log{{"VorlixApplication"}};
        RecordingApp app;
        // argc comes from the vector size, so the empty case passes zero.
        EXPECT_TRUE(app.parseCommandLine(static_cast<int>(c.argv.size()), c.argv.data()));
        EXPECT_EQ(log.count(c.count), 1) << log.all();
        // For one item the plural line must not appear; for zero the extra s never matches, so the
        // check passes trivially.
        EXPECT_EQ(log.count(std::string(c.count) + "s"), 0) << c.count;
        for (size_t i = 0; i < c.argv.size(); ++i)
            EXPECT_EQ(log.count("  Commandline parameter #" + std::to_string(i) + ":\"" + c.argv[i] + "\""), 1);
        EXPECT_EQ(app.isStartMinimized(), c.minimized) << c.count;
        ASSERT_TRUE(app.getLocalVideoFlow() && app.getRemoteVideoFlow());
        EXPECT_STREQ(app.getLocalVideoFlow()->getName().c_str(), "local_video");
        EXPECT_STREQ(app.getRemoteVideoFlow()->getName().c_str(), "remote_video");
        app.stop();
        EXPECT_EQ(log.count("Application stopped."), 1);
    }
}

}  // namespace
