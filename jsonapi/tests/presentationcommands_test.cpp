// The video composer and presentation commands through the JSON front end
// of a real engine: the shown window's listener, the shareable entries, the
// interaction switch, and presentations on a video call with sipp's server
// on 127.0.0.1.
#include "jsonapi/PresentationCommandsJSON.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

#include "base/tests/support/Wait.h"
#include "engine/core/ApplicationList.h"
#include "engine/core/VorlixApplication.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "engine/tests/support/EngineRoot.h"
#include "engine/tests/support/SippUas.h"
#include "jsonapi/CoreEventPumpJSON.h"
#include "jsonapi/VorlixCoreJSON.h"
#include "jsonapi/tests/support/CommandSession.h"
#include "jsonapi/tests/support/EventLog.h"
#include "jsonapi/tests/support/RecordingListener.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/tests/support/SipStack.h"

namespace {

// The window's listener as the platform makes it; counts the live ones.
std::atomic<int> g_liveViewListeners{0};

// Each construction and destruction moves the shared counter, so a count of 0 shows that every
// listener the front end built through the factory was also destroyed.
class ViewListener : public RecordingListener {
public:
    ViewListener() { ++g_liveViewListeners; }
    ~ViewListener() override { --g_liveViewListeners; }
};

// Hands a new listener to the front end, which must delete it; TearDown checks this through
// g_liveViewListeners after the front end is gone.
VorlixCoreJSONListener* makeViewListener() { return new ViewListener; }

class PresentationCommands : public ::testing::Test {
protected:
    // Installed before each test, so every showVideoComposer in it builds a ViewListener rather
    // than the platform's own.
    void SetUp() override { PresentationCommandsJSON::setVideoViewListenerFactory(&makeViewListener); }
    // The front end is destroyed before the factory is cleared and the counter is read, so a
    // listener still shown at the end of a test has to be freed by the front end's destructor.
    void TearDown() override {
        fe.reset();
        PresentationCommandsJSON::setVideoViewListenerFactory(nullptr);
        EXPECT_EQ(g_liveViewListeners.load(), 0) << "the front end gives its listener up";
    }

    // The recording listener is registered before start so the first event is caught; waitFor(1)
    // waits for it, and only after the user settings are set does the second initialize pass reach
    // initCompleted. workers is the front end's worker count, 2 in the concurrent test.
    void start(int workers = 1) {
        const int sipPort = sip_test::freeSipPort(true);
        fe = std::make_unique<VorlixCoreJSON>(workers, "Vorlix", nullptr);
        writeLoopbackSipCfg(root, *fe, sipPort);
        fe->registerListener(listener.get());
        ASSERT_TRUE(fe->start(0, nullptr));
        ASSERT_TRUE(listener->got.waitFor(1));
        ASSERT_TRUE(fe->getCore()->setUserSettings(UserSettingsParams()));
        fe->initialize();
        ASSERT_FALSE(waitEventText(*listener, "applicationNotification", {R"("initCompleted")"}).empty())
            << dump();
    }

    // All commands share m_seq for their numbering; an empty answer fails the test, but it is
    // still returned so the caller's comparison shows it.
    std::string ask(const std::string& command, const std::string& params, bool answers = false) {
        const std::string found = askCommand(*fe, *listener, m_seq, command, params, answers);
        EXPECT_FALSE(found.empty()) << command << " " << params;
        return found;
    }
    // rfind at 0 is a starts-with test on name plus a space, so "callNotification" matches
    // "callNotification {...}" but not a longer event name; an empty piece counts every event of
    // that name.
    int count(const std::string& name, const std::string& piece) {
        int n = 0;
        for (const std::string& e : eventTexts(*listener))
            if (e.rfind(name + " ", 0) == 0 && e.find(piece) != std::string::npos) ++n;
        return n;
    }
    std::string dump() { return ::testing::PrintToString(eventTexts(*listener)); }
    // Everything queued before has reached the listener (other events may
    // follow the marker on a live call).
    bool drain() {
        // Each drain posts a new number, so a marker from an earlier drain never satisfies a later
        // wait. The closing brace in text keeps marker 1 from matching "drained":12.
        JSON_object d;
        d.set("drained", ++m_markers);
        fe->postEvent("sentinel", d);
        const std::string text = "\"drained\":" + std::to_string(m_markers) + "}";
        return waitFor([&] {
            for (const std::string& e : listener->got.all())
                if (e.find(text) != std::string::npos) return true;
            return false;
        });
    }

    // The shareable entries, as an enumeration would give them (this
    // platform enumerates none).
    void fillList() {
        UniRef<ApplicationList> list = UniRef<ApplicationList>::adopt(fe->getCore()->getApplicationList(true));
        ASSERT_TRUE(list);
        auto editor = UniRef<ApplicationListEntry>::adopt(new ApplicationListEntry(UniStr("Editor"), UniStr("22")));
        auto slides = UniRef<ApplicationListEntry>::adopt(new ApplicationListEntry(UniStr("Slides"), UniStr("7")));
        // Only Slides gets the extra value; getPresEntries later reports just id and name, so it
        // does not show up there.
        slides->setValue(UniStr("fullscreen"), UniStr("1"));
        // Editor is added before Slides, and that is the order the expected getPresEntries answer
        // lists them in.
        ASSERT_TRUE(list->addRecord(editor.get()));
        ASSERT_TRUE(list->addRecord(slides.get()));
    }

    // A fresh engine root for each test, so configuration written by one test does not reach
    // another.
    EngineRoot root;
    UniRef<RecordingListener> listener{new RecordingListener};
    std::unique_ptr<VorlixCoreJSON> fe;
    // Command sequence number shared by every ask of a test.
    int m_seq = 0;
    // Last drain marker used; it only grows, so every marker is unique.
    int m_markers = 0;
};

TEST_F(PresentationCommands, TheShownWindowHoldsOneListener) {
    start();
    CoreEventPumpJSON& pump = *fe->getEventPump();
    // Before any show, the pump holds only the recording listener.
    ASSERT_EQ(pump.getListenerCount(), 1);

    EXPECT_EQ(ask("showVideoComposer", R"({"shown":true})"), "none");
    VorlixCoreJSONListener* held = fe->getVideoViewListener();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(ask("showVideoComposer", R"({"shown":true})"), "none");
    EXPECT_EQ(fe->getVideoViewListener(), held) << "a second show makes no second listener";
    // Two listeners: the recording one and the single view listener, even after two shows.
    EXPECT_EQ(pump.getListenerCount(), 2);
    EXPECT_EQ(g_liveViewListeners.load(), 1);
    // The listener hears the front end's events.
    ASSERT_TRUE(drain());
    // The drain proves that the events queued so far were delivered, so the view listener must
    // have recorded at least one of them.
    EXPECT_TRUE(waitFor([&] { return !static_cast<ViewListener*>(held)->got.all().empty(); }));

    // Hiding removes the listener from the pump and destroys it; a second hide with nothing shown
    // still answers "none".
    EXPECT_EQ(ask("showVideoComposer", R"({"shown":false})"), "none");
    EXPECT_EQ(fe->getVideoViewListener(), nullptr);
    EXPECT_EQ(pump.getListenerCount(), 1);
    EXPECT_EQ(g_liveViewListeners.load(), 0);
    EXPECT_EQ(ask("showVideoComposer", R"({"shown":false})"), "none");

    // A missing key is MissingParameter; a number where a boolean is needed is WrongParameter,
    // with the raw JSON text "1" as the content.
    EXPECT_EQ(ask("showVideoComposer", R"({})"), R"({"error":"MissingParameter","paramName":"shown"})");
    EXPECT_EQ(ask("showVideoComposer", R"({"shown":1})"),
              R"({"error":"WrongParameter","paramName":"shown","paramContent":"1"})");
    // Shown when the front end ends: it still gives the listener up.
    EXPECT_EQ(ask("showVideoComposer", R"({"shown":true})"), "none");
    // Left shown on purpose, so TearDown checks that the front end's destructor frees it.
    EXPECT_EQ(g_liveViewListeners.load(), 1);
}

// Shows on two workers at once still hold one listener.
TEST_F(PresentationCommands, ShowsOnTwoWorkersHoldOneListener) {
    start(2);
    // Twenty shows are queued on two workers without waiting for answers, so several may run at
    // once.
    for (int i = 0; i < 20; ++i) fe->processCommand(UniStr(R"({"command":"showVideoComposer","params":{"shown":true}})"));
    EXPECT_EQ(ask("showVideoComposer", R"({"shown":true})"), "none");
    // Polled, because queued shows may still be running when the ask's own answer arrives; the
    // count must settle at 2, not above.
    ASSERT_TRUE(waitFor([&] { return fe->getEventPump()->getListenerCount() == 2; }));
    EXPECT_EQ(g_liveViewListeners.load(), 1);
    EXPECT_EQ(ask("showVideoComposer", R"({"shown":false})"), "none");
    // The front end's end finds every show done and frees the one listener.
}

TEST_F(PresentationCommands, EntriesLayoutsAndTheInteractionSwitch) {
    start();
    // With an empty list, the answer is an empty array rather than "none".
    EXPECT_EQ(ask("getPresEntries", "{}", true), R"({"presEntries":[]})");
    fillList();
    EXPECT_EQ(ask("getPresEntries", "{}", true),
              R"({"presEntries":[{"id":"22","name":"Editor"},{"id":"7","name":"Slides"}]})");

    // All four layout commands answer "none", whatever layout they are given.
    for (const char* layout : {"getVideoComposerLayoutsForState", "getVideoComposerCurrentState",
                               "setVideoComposerLayout", "getVideoComposerCurrentLayout"})
        EXPECT_EQ(ask(layout, R"({"layout":"x"})"), "none") << layout;

    VorlixCore& core = *fe->getCore();
    // setUIInteractionEnabled switches the core's debug strings; while they are off,
    // processDebugString returns 0.
    EXPECT_TRUE(core.isDebugStringsEnabled()) << "set from the start";
    EXPECT_EQ(ask("setUIInteractionEnabled", R"({"enable":false})"), "none");
    EXPECT_FALSE(core.isDebugStringsEnabled());
    EXPECT_EQ(core.processDebugString(0, UniStr("S")), 0);
    // The string "true" counts as a missing boolean here, unlike the number in showVideoComposer,
    // and the switch keeps its state.
    EXPECT_EQ(ask("setUIInteractionEnabled", R"({"enable":"true"})"),
              R"({"error":"MissingParameter","paramName":"enable"})");
    EXPECT_FALSE(core.isDebugStringsEnabled());
    EXPECT_EQ(ask("setUIInteractionEnabled", R"({"enable":true})"), "none");
    EXPECT_TRUE(core.isDebugStringsEnabled());

    // Without video sharing in the configuration there is no list at all.
    VorlixCfgParams params = core.getCfgParams();
    params.enableVideoShare = false;
    // Once video sharing is off, getPresEntries gives no answer at all, so ask is called without
    // expecting one.
    core.getCfg()->setParams(params, true, true, true);
    EXPECT_EQ(ask("getPresEntries", "{}"), "none");
}

TEST_F(PresentationCommands, APresentationWithoutVideoFailsByEvent) {
    start();
    fillList();
    EXPECT_EQ(ask("startPresentation", R"({"lineNum":0,"presEntryId":"22"})"), "none");
    EXPECT_EQ(count("callNotification", R"({"lineNum":0,"type":"VIDEO_H239_TX_FAILED"})"), 1) << dump();
    EXPECT_EQ(count("presentationNotification", ""), 0);
    // Parameters are read first.
    EXPECT_EQ(ask("startPresentation", R"({"presEntryId":"22"})"),
              R"({"error":"MissingParameter","paramName":"lineNum"})");
    // A numeric id is WrongParameter, and its content is the raw JSON 22; a string id that is not
    // listed shows as "\"99\"" in the video-call test.
    EXPECT_EQ(ask("startPresentation", R"({"lineNum":0,"presEntryId":22})"),
              R"({"error":"WrongParameter","paramName":"presEntryId","paramContent":"22"})");
    // Stopping a line that presents nothing still answers "none"; only a missing lineNum is an
    // error.
    EXPECT_EQ(ask("stopPresentation", R"({"lineNum":0})"), "none");
    EXPECT_EQ(ask("stopPresentation", R"({})"), R"({"error":"MissingParameter","paramName":"lineNum"})");
}

// A video call to sipp's server: the entry must be listed, the mode word
// is compared exactly, and video sharing reports its start.
TEST_F(PresentationCommands, PresentationsOnAVideoCall) {
    // Skipped rather than failed where the sipp binary is absent.
    if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
    tls_test::TempDir dir;
    // The answer offers audio PCMU and H263 video, on the media port and the port two above it, so
    // the call gets video capability.
    tls_test::writeFile(dir.file("uas.xml"),
                        sippUasScenario("m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n"
                                        "m=video [media_port+2] RTP/AVP 34\na=rtpmap:34 H263/90000\n",
                                        "", 30000));
    const int sippPort = sip_test::freeSipPort();
    int exitCode = -1;
    // sipp runs in the background as the called side for exactly one call (-m 1), capped at 60
    // seconds by timeout; its output and error log are returned for the failure message.
    auto sipp = std::async(std::launch::async, [&] {
        const std::string out = tls_test::runCommand(
            {"timeout", "60", "sipp", "-i", "127.0.0.1", "-p", std::to_string(sippPort), "-m", "1", "-nostdin",
             "-mp", std::to_string(tls_test::freePort()), "-trace_err", "-error_file", dir.file("errors.log"),
             "-sf", dir.file("uas.xml")},
            &exitCode);
        return out + tls_test::readFile(dir.file("errors.log"));
    });
    start();
    fillList();
    const std::string dial = "sip:service@127.0.0.1:" + std::to_string(sippPort);
    std::string started;
    // makeCall is retried for up to 20000 ms while the answer reports noEndpointAvailable. The
    // waitFor result is ignored, because the ASSERT below checks the last answer.
    waitFor([&] {
        started = ask("makeCall", R"({"dialString":")" + dial + R"("})", true);
        return started.find("noEndpointAvailable") == std::string::npos;
    }, 20000);
    ASSERT_EQ(started, R"({"lineNum":0,"notification":"callStarted"})");
    ASSERT_FALSE(waitEventText(*listener, "callNotification", {R"("type":"STATE_CONNECTED")"}).empty()) << dump();
    VorlixCore& core = *fe->getCore();
    // Video capability can arrive after STATE_CONNECTED, so it is polled.
    ASSERT_TRUE(waitFor([&] { return core.hasVideoCapability(0); }, 20000));
    ASSERT_FALSE(core.getCfgParams().useH239) << "the user has not chosen H.239: video sharing is offered";

    struct Case {
        const char* params;
        const char* result;
        bool started;  // a "presentationNotification" follows
    };
    // Three cases start a presentation (22 with no mode, 7 with "h.239", 22 with VideoSharing).
    // Two of them are for entry 22, which gives the 2 expected after the loop. Entries 99 and 2
    // are not in the list, and the number 5 is not a mode word.
    const Case cases[] = {
        // Not listed, in either mode.
        {R"({"lineNum":0,"presEntryId":"99"})",
         R"({"error":"WrongParameter","paramName":"presEntryId","paramContent":"\"99\""})", false},
        {R"({"lineNum":0,"presEntryId":"2","mode":"H.239"})",
         R"({"error":"WrongParameter","paramName":"presEntryId","paramContent":"\"2\""})", false},
        {R"({"lineNum":0,"presEntryId":"22","mode":5})",
         R"({"error":"WrongParameter","paramName":"mode","paramContent":"5"})", false},
        // Video sharing is what the call offers.
        {R"({"lineNum":0,"presEntryId":"22"})", "none", true},
        // A word in other letters is not a mode word: the offered mode stays.
        {R"({"lineNum":0,"presEntryId":"7","mode":"h.239"})", "none", true},
        // The exact word forces H.239, whose start the call reports later.
        {R"({"lineNum":0,"presEntryId":"7","mode":"H.239"})", "none", false},
        {R"({"lineNum":0,"presEntryId":"22","mode":"VideoSharing"})", "none", true},
    };
    // The drain before a case makes sure older events are already in "before"; the drain after
    // lets this case's STARTED arrive. Stopping after every case means the next one starts with no
    // presentation running.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        ASSERT_TRUE(drain());
        const int before = count("presentationNotification", R"("status":"STARTED")");
        EXPECT_EQ(ask("startPresentation", c.params), c.result);
        ASSERT_TRUE(drain());
        EXPECT_EQ(count("presentationNotification", R"("status":"STARTED")") - before, c.started ? 1 : 0) << dump();
        EXPECT_EQ(ask("stopPresentation", R"({"lineNum":0})"), "none");
    }
    EXPECT_EQ(count("presentationNotification", R"({"presEntryId":"22","lineNum":0,"status":"STARTED"})"), 2);
    // Not even the forced H.239 case produces a failure event.
    EXPECT_EQ(count("callNotification", "VIDEO_H239_TX_FAILED"), 0);
    // Stopped: the line shares nothing and keeps no entry.
    EXPECT_EQ(core.getApplication()->getApplicationShareType(0), VorlixApplication::SHARE_TYPE_NONE);
    EXPECT_TRUE(core.getApplication()->getSharedWindowId(0).isEmpty());

    // Dropping the only call lets sipp, started with -m 1, end, so sipp.get() returns and its exit
    // code can be checked.
    EXPECT_EQ(ask("dropCall", R"({"lineNum":0})", true), R"({"lineNum":0,"returnValue":true})");
    const std::string out = sipp.get();
    EXPECT_EQ(exitCode, 0) << out;
}

}  // namespace
