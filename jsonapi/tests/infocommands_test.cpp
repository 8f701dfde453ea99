// The information, update, control and recording commands through the JSON
// front end of a real engine on a fresh root, with idle lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TestPorts.h"
#include "base/tests/support/Wait.h"
#include "base/containers/UniTable.h"
#include "engine/calls/CallHandler.h"
#include "engine/media/MediaManager.h"
#include "engine/media/MediumHandlerV.h"
#include "engine/recording/RecordedCall.h"
#include "engine/recording/RecordedCallList.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "engine/platform/EnginePlatform.h"
#include "engine/tests/support/EngineRoot.h"
#include "jsonapi/VorlixCoreJSON.h"
#include "jsonapi/tests/support/CommandSession.h"
#include "jsonapi/tests/support/EventLog.h"
#include "jsonapi/tests/support/RecordingListener.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/tests/support/SipRegistrar.h"
#include "sip/tests/support/SipStack.h"
#include "sip/tests/support/SippScenario.h"

namespace {

// Only the characters of allowed, at least one.
bool madeOf(const std::string& text, const char* allowed) {
    // An empty text is rejected outright, because find_first_not_of on it would also return npos.
    return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
}

// Runs a real engine: create starts the front end with a loopback SIP configuration, and start
// also finishes the start-up. ask sends a command with the fixture's running seqN and returns its
// result text.
class InfoCommands : public ::testing::Test {
protected:
    void TearDown() override { fe.reset(); }

    // The front end up to the first event; init completes the start-up.
    void create() {
        // One worker and no third argument, the same setup as in the front-end tests.
        fe = std::make_unique<VorlixCoreJSON>(1, "Vorlix", nullptr);
        // The SIP configuration is written with two freshly reserved ports before start, which
        // reads it.
        writeLoopbackSipCfg(root, *fe, vorlix_test::reservePorts(2));
        fe->registerListener(listener.get());
        // Started with no arguments; the first event the listener receives marks that start has
        // gone far enough for commands.
        ASSERT_TRUE(fe->start(0, nullptr));
        ASSERT_TRUE(listener->got.waitFor(1));
    }
    void start() {
        create();
        // Default user settings are set first, so the start-up run by initialize has the user
        // settings it needs.
        ASSERT_TRUE(fe->getCore()->setUserSettings(UserSettingsParams()));
        fe->initialize();
        // The start-up counts as finished once an applicationNotification containing
        // "initCompleted" arrives; dump shows every event on failure.
        ASSERT_FALSE(waitEventText(*listener, "applicationNotification", {R"("initCompleted")"}).empty()) << dump();
    }
    std::string ask(const std::string& command, const std::string& params) {
        // askCommand advances m_seq, and the cases below use "none" for a command that sent no
        // answer.
        const std::string found = askCommand(*fe, *listener, m_seq, command, params);
        EXPECT_FALSE(found.empty()) << command << " " << params;
        return found;
    }
    std::string dump() { return ::testing::PrintToString(eventTexts(*listener)); }
    // The events and responses after the first n, as texts, without the
    // probes' answers; only those starting with prefix when one is given.
    std::vector<std::string> after(size_t n, const std::string& prefix = "") {
        // Pending events are drained first so the list is complete before it is read.
        drainEvents(*fe, *listener);
        const std::vector<std::string> all = eventTexts(*listener);
        std::vector<std::string> out;
        for (size_t i = n; i < all.size(); ++i)
            if (all[i].find(R"("command":"probe")") == std::string::npos && all[i].rfind(prefix, 0) == 0)
                out.push_back(all[i]);
        return out;
    }

    EngineRoot root;
    UniRef<RecordingListener> listener{new RecordingListener};
    std::unique_ptr<VorlixCoreJSON> fe;
    int m_seq = 0;
};

// result is the expected answer text, or "none" where the command answers nothing.
struct Case {
    const char* command;
    const char* params;
    const char* result;
};

}  // namespace

// The proxy's queries and setters, the recording commands' parameter rules
// and their failure events, on an engine with one idle line.
TEST_F(InfoCommands, QueriesSettersAndRecordingsOnIdleLines) {
    // The white-label values are read from this file during start, so the file is written before
    // start().
    const std::string documents = EnginePlatform::documentsFolder();
    std::filesystem::create_directories(documents);
    // The file sets no skin product name, which is why the getWhiteLabelSkinProductName case below
    // expects the product name.
    std::ofstream(documents + "/whitelabel") << "companyName = Acme\nproductName = Phone\nskinName = blue\n";
    start();
    LogCapture log("VorlixCore");
    // Several rules show in the expected texts. A versionToSkip with line breaks is refused. A
    // missing lineNum is reported under the spelling "LineNum" for setCurrentBestVideoCaptureSize
    // and "lineNum" for startRecordingCall. A transcoding filepath is refused when it is absolute,
    // goes up with "..", names a subfolder or holds a newline. paramContent shows the value as
    // JSON with slashes escaped as "\/".
    for (const Case& c : std::initializer_list<Case>{
                    {"getNumLines", "{}", R"({"returnValue":1})"},
                    {"GETNUMLINES", "{}", R"({"returnValue":1})"},
                    {"getOperatingSystemPlatform", "{}", R"({"returnValue":"UNKNOWN"})"},
                    {"getMinSupportedOS", "{}", R"({"returnValue":""})"},
                    {"getUpdateVersion", "{}", R"({"returnValue":""})"},
                    {"getPasswordRecoveryURL", "{}", R"({"returnValue":""})"},
                    {"getWhiteLabelProductCompany", "{}", R"({"returnValue":"Acme"})"},
                    {"getWhiteLabelProductName", "{}", R"({"returnValue":"Phone"})"},
                    // no skin product name: the product name stands in
                    {"getWhiteLabelSkinProductName", "{}", R"({"returnValue":"Phone"})"},
                    {"getWhiteLabelSkinName", "{}", R"({"returnValue":"blue"})"},
                    // setters answer only their errors
                    {"setVersionToSkip", R"({"versionToSkip":"9.1.2"})", "none"},
                    {"setVersionToSkip", R"({})", R"({"error":"MissingParameter","paramName":"versionToSkip"})"},
                    {"setVersionToSkip", R"({"versionToSkip":9})",
                     R"({"error":"WrongParameter","paramName":"versionToSkip","paramContent":"9"})"},
                    {"setVersionToSkip", R"({"versionToSkip":"1\n[VORLIX]\ncurSIP_registrar = evil"})",
                     R"({"error":"WrongParameter","paramName":"versionToSkip","paramContent":"\"1\\n[VORLIX]\\ncurSIP_registrar = evil\""})"},
                    {"setCurrentBestVideoCaptureSize", R"({"LineNum":0})", "none"},
                    // keys of every command compare ignoring case
                    {"setCurrentBestVideoCaptureSize", R"({"lineNum":0})", "none"},
                    {"setCurrentBestVideoCaptureSize", R"({"line":0})",
                     R"({"error":"MissingParameter","paramName":"LineNum"})"},
                    // recording: nothing to record, nothing answered
                    {"startRecordingCall", R"({"lineNum":0})", "none"},
                    {"stopRecordingCall", R"({"lineNum":0})", "none"},
                    {"startRecordingCall", R"({})", R"({"error":"MissingParameter","paramName":"lineNum"})"},
                    {"stopPlaybackRecordedCall", R"({"id":77})", "none"},
                    {"stopTranscodingRecordedCall", R"({"id":"77"})",
                     R"({"error":"WrongParameter","paramName":"id","paramContent":"\"77\""})"},
                    {"startPlaybackRecordedCall", R"({})", R"({"error":"MissingParameter","paramName":"id"})"},
                    {"startTranscodingRecordedCall", R"({"id":77})",
                     R"({"error":"MissingParameter","paramName":"filepath"})"},
                    {"startTranscodingRecordedCall", R"({"id":77,"filepath":5})",
                     R"({"error":"WrongParameter","paramName":"filepath","paramContent":"5"})"},
                    // the output stays inside the recordings folder
                    {"startTranscodingRecordedCall", R"({"id":77,"filepath":"/tmp/out.mp4"})",
                     R"({"error":"WrongParameter","paramName":"filepath","paramContent":"\"\/tmp\/out.mp4\""})"},
                    {"startTranscodingRecordedCall", R"({"id":77,"filepath":"../out.mp4"})",
                     R"({"error":"WrongParameter","paramName":"filepath","paramContent":"\"..\/out.mp4\""})"},
                    {"startTranscodingRecordedCall", R"({"id":77,"filepath":"sub/out.mp4"})",
                     R"({"error":"WrongParameter","paramName":"filepath","paramContent":"\"sub\/out.mp4\""})"},
                    {"startTranscodingRecordedCall", R"({"id":77,"filepath":".."})",
                     R"({"error":"WrongParameter","paramName":"filepath","paramContent":"\"..\""})"},
                    {"startTranscodingRecordedCall", R"({"id":77,"filepath":"a\nb"})",
                     R"({"error":"WrongParameter","paramName":"filepath","paramContent":"\"a\\nb\""})"},
         })
        EXPECT_EQ(ask(c.command, c.params), c.result) << c.command << " " << c.params;

    // The stored version is the one accepted value; the later refused attempts did not change it.
    EXPECT_EQ(fe->getCore()->getCfg()->getVersionToSkip(), "9.1.2");
    // Refusing the multi-line version kept its embedded line out of the configuration, so the
    // registrar is still empty.
    EXPECT_TRUE(fe->getCore()->getCfgParams().sip_registrar.isEmpty());
    EXPECT_TRUE(log.appender().contains("Cannot start call recording on line[0], no call is present."));
    int w = 0, h = 0;
    fe->getCore()->getMediaManager()->getLineOutputSize(0, w, h);
    EXPECT_EQ(w, fe->getCore()->getCfgParams().maxCaptureWidth());
    EXPECT_EQ(h, fe->getCore()->getCfgParams().maxCaptureHeight());
    // No recording was made for the idle line.
    for (const auto& e : std::filesystem::directory_iterator(documents)) {
        const std::string ext = e.path().extension().string();
        EXPECT_TRUE(ext != ".rec" && ext != ".dat") << e.path();
    }

    // Unknown recordings: the failure event with the worker's code -1, and
    // no answer.
    const size_t n = eventTexts(*listener).size();
    EXPECT_EQ(ask("startPlaybackRecordedCall", R"({"id":77})"), "none");
    EXPECT_EQ(ask("startTranscodingRecordedCall", R"({"id":78,"filepath":"out.mp4"})"), "none");
    // Notifications from both commands are gathered by prefix, playback first, so the expected
    // order does not depend on arrival.
    std::vector<std::string> failures = after(n, "playback");
    for (const std::string& e : after(n, "transcoding")) failures.push_back(e);
    EXPECT_EQ(failures, (std::vector<std::string>{
                            R"(playbackRecordedCallNotification {"id":77,"status":"STOPPED","percentageCompleted":0,"errorMsg":"Error initializing worker"})",
                            R"(transcodingRecordedCallNotification {"id":78,"status":"STOPPED","percentageCompleted":0,"errorMsg":"Error initializing worker"})"}));

    // Addresses in their forms.
    JSON_object ips, macs;
    // Both answers are parsed as JSON so that every entry can be checked one by one.
    ASSERT_TRUE(ips.parse(UniStr(ask("getListOfLocalIp", "{}").c_str())));
    ASSERT_TRUE(macs.parse(UniStr(ask("getListOfMACAddresses", "{}").c_str())));
    const JSON_array* ipList = ips.getArrayForKey("returnValue");
    for (int i = 0; i < ipList->size(); ++i) {
        const std::string ip = ipList->getStringAt(i).c_str();
        // Each address must be dotted IPv4 with exactly three dots, and loopback addresses
        // starting "127." must not appear.
        EXPECT_TRUE(madeOf(ip, "0123456789.") && std::count(ip.begin(), ip.end(), '.') == 3) << ip;
        EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
    }
    const JSON_array* macList = macs.getArrayForKey("returnValue");
    for (int i = 0; i < macList->size(); ++i)
    {
        const std::string mac = macList->getStringAt(i).c_str();
        // MAC addresses come as twelve upper-case hexadecimal digits with no separators.
        EXPECT_TRUE(mac.size() == 12 && madeOf(mac, "0123456789ABCDEF")) << mac;
    }
    const std::string os = ask("getOperatingSystemVersion", "{}");
    // System name, version and machine, one blank apart.
    EXPECT_EQ(os.rfind(R"({"returnValue":"Linux )", 0), 0u) << os;
    // At least two blanks, because the answer holds the system name, version and machine.
    EXPECT_GE(std::count(os.begin(), os.end(), ' '), 2) << os;
}

// The translation table, the window notice and the hidden encoder pair
// without a call.
TEST_F(InfoCommands, TranslationsNoticesEncoderAndUpdates) {
    // Covers the translation table, the window-position notice, the hidden encoder pair on an idle
    // line, and what each answers or emits.
    start();
    size_t n = eventTexts(*listener).size();
    // The numeric value 3 is accepted and stored as the string "3", as the getCoreTranslations
    // answer shows.
    EXPECT_EQ(ask("setCoreTranslations", R"({"translations":{"Hang up":"Raccrocher","Mute":"Muet","n":3}})"),
              R"({"returnValue":true})");
    EXPECT_EQ(ask("setCoreTranslations", R"({"translations":{"Hang up":"Terminer"}})"), R"({"returnValue":true})");
    // A non-object translations value is reported as missing, not as wrong.
    EXPECT_EQ(ask("setCoreTranslations", R"({"translations":"x"})"),
              R"({"error":"MissingParameter","paramName":"translations"})");
    // A put replaces the value and moves the pair to the end.
    EXPECT_EQ(ask("getCoreTranslations", "{}"),
              R"({"translations":{"Mute":"Muet","n":"3","Hang up":"Terminer"},"returnValue":true})");
    // The notice reaches the listener before the answer (engine events of
    // the starting endpoint may come in between).
    const std::vector<std::string> seen = after(n);
    const auto notice = std::find(seen.begin(), seen.end(),
                                  R"(applicationNotification {"notification":"coreTranslationsChanged"})");
    const auto answer = std::find_if(seen.begin(), seen.end(), [](const std::string& e) {
        return e.find(R"("command":"setCoreTranslations","result":{"returnValue":true})") != std::string::npos;
    });
    // Iterators into the same vector compare by position, so notice < answer means the notice
    // arrived first.
    EXPECT_TRUE(notice != seen.end() && notice < answer) << ::testing::PrintToString(seen);

    n = eventTexts(*listener).size();
    // Missing and numeric guiPosition values are accepted without an answer and reported as FRONT.
    // "minimize" passes through as given. SIDEWAYS is refused and emits no notice, so five cases
    // yield four notices. On the idle line a string encoder gives exclusiveControl false, while a
    // numeric or missing encoder gives no answer.
    for (const Case& c : std::initializer_list<Case>{
             {"setAppGuiPosition", R"({"guiPosition":"TRAY"})", "none"},
             {"setAppGuiPosition", R"({"guiPosition":"minimize"})", "none"},
             {"setAppGuiPosition", R"({})", "none"},
             {"setAppGuiPosition", R"({"guiPosition":2})", "none"},
             {"setAppGuiPosition", R"({"guiPosition":"SIDEWAYS"})",
              R"({"error":"WrongParameter","paramName":"guiPosition","paramContent":"\"SIDEWAYS\""})"},
             // no call on the line: no encoder to control
             {"__x_vorlix_ge264p", R"({"encoder":"0"})", R"({"exclusiveControl":false})"},
             {"__x_vorlix_se264p", R"({"encoder":"1","params":{"bitrate":1}})", R"({"exclusiveControl":false})"},
             {"__x_vorlix_se264p", R"({"encoder":"6"})", R"({"exclusiveControl":false})"},
             {"__x_vorlix_ge264p", R"({"encoder":0})", "none"},
             {"__x_vorlix_ge264p", R"({})", "none"},
         })
        EXPECT_EQ(ask(c.command, c.params), c.result) << c.command << " " << c.params;
    EXPECT_EQ(after(n, "applicationNotification"), (std::vector<std::string>{
                           R"(applicationNotification {"notification":"guiPositionChanged","value":"TRAY"})",
                           R"(applicationNotification {"notification":"guiPositionChanged","value":"minimize"})",
                           R"(applicationNotification {"notification":"guiPositionChanged","value":"FRONT"})",
                           R"(applicationNotification {"notification":"guiPositionChanged","value":"FRONT"})"}));
}

// While the start-up waits for the user's answer to an offered update:
// "stopUpdate" without a download leaves it waiting, "skipUpdate" resumes
// it, with or without a version to skip.
TEST_F(InfoCommands, SkipUpdateResumesTheStartup) {
    // Only create is used, so the start-up has not run; the state is then set to the
    // update-confirm wait by hand.
    create();
    ASSERT_TRUE(fe->getCore()->setUserSettings(UserSettingsParams()));
    fe->setState(WAITING_CONDITIONAL_UPDATE_CONFIRM);
    // Nothing offered, nothing to stop: the start-up keeps waiting. (The
    // gate refuses the probe of a silent command at once, so these wait
    // for their own answer.)
    EXPECT_EQ(askCommand(*fe, *listener, m_seq, "stopUpdate", "{}", true), R"({"returnValue":false})");
    EXPECT_EQ(fe->getState(), WAITING_CONDITIONAL_UPDATE_CONFIRM);
    EXPECT_EQ(askCommand(*fe, *listener, m_seq, "performUpdate", "{}", true), R"({"returnValue":false})");
    // A numeric version is not stored, yet skipUpdate still resumes the start-up through to
    // INITIALIZED.
    EXPECT_EQ(ask("skipUpdate", R"({"version":7})"), "none");
    ASSERT_FALSE(waitEventText(*listener, "applicationNotification", {R"("initCompleted")"}).empty()) << dump();
    EXPECT_EQ(fe->getState(), INITIALIZED);
    EXPECT_EQ(fe->getCore()->getCfg()->getVersionToSkip(), "");
    // Once initialized, skipUpdate with a string version stores it and still sends no answer.
    EXPECT_EQ(ask("skipUpdate", R"({"version":"8.2.0"})"), "none");
    EXPECT_EQ(fe->getCore()->getCfg()->getVersionToSkip(), "8.2.0");
}

// "quit": the notice, then the answer, and the core is down.
TEST_F(InfoCommands, QuitAnswersAfterItsNotice) {
    start();
    const size_t n = eventTexts(*listener).size();
    // seqN 99 marks the quit answer among the other envelopes.
    fe->processCommand(UniStr(R"({"seqN":99,"command":"quit","params":{}})"));
    ASSERT_TRUE(waitFor([&] {
        for (const std::string& e : listener->got.all())
            if (e.find(R"("seqN":99)") != std::string::npos) return true;
        return false;
    })) << dump();
    // The application's notices and the answers, in the order they came.
    std::vector<std::string> seen;
    const std::vector<std::string> all = eventTexts(*listener);
    for (size_t i = n; i < all.size(); ++i)
        if (all[i].rfind("applicationNotification", 0) == 0 || all[i].rfind("R ", 0) == 0) seen.push_back(all[i]);
    ASSERT_EQ(seen.size(), 2u) << dump();
    EXPECT_EQ(seen[0], R"(applicationNotification {"notification":"quitting"})");
    EXPECT_EQ(seen[1], R"(R {"appID":-1,"seqN":99,"broadcast":true,"command":"quit","result":{"returnValue":true}})");
    EXPECT_TRUE(fe->getCore()->isStopped());
}

namespace {

// Answers with audio and video, then waits for the BYE.
std::string videoAnswer() {
    // The sipp scenario receives the INVITE and answers 200 OK with SDP offering PCMU audio and
    // H264 video on the next media port pair. After the ACK it loops at "wait": each optional INFO
    // is answered 200 and the loop returns to "wait", while a BYE within 30 s is answered 200 and
    // jumps to "end".
    return sc::head("video") + sc::recv("INVITE") +
           "  <send retrans=\"500\"><![CDATA[\n\n      SIP/2.0 200 OK\n      [last_Via:]\n      [last_From:]\n"
           "      [last_To:];tag=[pid]SIPpTag01[call_number]\n      [last_Call-ID:]\n      [last_CSeq:]\n"
           "      Contact: <sip:sipp@[local_ip]:[local_port];transport=[transport]>\n"
           "      Content-Type: application/sdp\n      Content-Length: [len]\n\n"
           "      v=0\n      o=user1 53655765 2353687637 IN IP4 [local_ip]\n      s=-\n"
           "      c=IN IP4 [media_ip]\n      t=0 0\n      m=audio [media_port] RTP/AVP 0\n"
           "      a=rtpmap:0 PCMU/8000\n      m=video [media_port+2] RTP/AVP 96\n"
           "      a=rtpmap:96 H264/90000\n      a=fmtp:96 profile-level-id=42e01f;packetization-mode=1\n"
           "    ]]></send>\n" +
           sc::recv("ACK") +
           // Picture updates the recording asks for come as INFO requests.
           "  <label id=\"wait\"/>\n  <recv request=\"INFO\" optional=\"true\" next=\"info\"/>\n"
           "  <recv request=\"BYE\" timeout=\"30000\"/>\n" +
           sip_test::thenGoTo(sc::respond(200, "OK", false), "end") + "  <label id=\"info\"/>\n" +
           sip_test::thenGoTo(sc::respond(200, "OK", false), "wait") + "  <label id=\"end\"/>\n" + sc::kTail;
}

}  // namespace

// A call with sipp: the recording commands start and stop a recording that
// then stands in the list, the hidden pair marks the main video stream, and
// a playback of the new recording ends with the failure event.
TEST_F(InfoCommands, RecordsACallAndControlsItsEncoder) {
    // Needs a real call: sipp answers with audio and video, and the test then records it, marks
    // the main video encoder, plays back the recording and hangs up.
    if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
    tls_test::TempDir dir;
    const int sippPort = sip_test::freeSipPort();
    // Four ports are reserved for sipp's media.
    const int mediaPort = vorlix_test::reservePorts(4);
    tls_test::writeFile(dir.file("video.xml"), videoAnswer());
    int exitCode = -1;
    // sipp runs on its own thread, handles a single call (-m 1) and is bounded both by timeout 60
    // and by its own 50 s timeout.
    auto sipp = std::async(std::launch::async, [&] {
        return tls_test::runCommand({"timeout", "60", "sipp", "-sf", dir.file("video.xml"), "-i", "127.0.0.1", "-p",
                                     std::to_string(sippPort), "-mp", std::to_string(mediaPort), "-m", "1",
                                     "-nostdin", "-timeout", "50s", "-timeout_error"},
                                    &exitCode);
    });
    // Dialling waits until sipp holds its port, for up to 20 s.
    ASSERT_TRUE(waitFor([&] { return sip_test::isPortHeld(sippPort, false); }, 20000));
    start();
    const std::string dial = "sip:service@127.0.0.1:" + std::to_string(sippPort);
    std::string started;
    // makeCall is retried while the answer reports noEndpointAvailable, for up to 20 s, until the
    // endpoint can place the call.
    waitFor([&] {
        started = ask("makeCall", R"({"dialString":")" + dial + R"("})");
        return started.find("noEndpointAvailable") == std::string::npos;
    }, 20000);
    ASSERT_EQ(started, R"({"lineNum":0,"notification":"callStarted"})");
    ASSERT_FALSE(waitEventText(*listener, "callNotification", {R"("type":"STATE_CONNECTED")"}).empty()) << dump();

    EXPECT_EQ(ask("startRecordingCall", R"({"lineNum":0})"), "none");
    EXPECT_FALSE(waitEventText(*listener, "recordingCallNotification", {R"("status":"STARTED")"}).empty()) << dump();

    UniRef<CallHandler> call = fe->getCore()->getCallHandler(0);
    ASSERT_TRUE(call);
    UniRef<MediumHandler> video = call->getMediumHandlerV();
    // The recording and encoder checks need the call's video handler to be a MediumHandlerV;
    // without one the test stops here.
    auto* main = dynamic_cast<MediumHandlerV*>(video.get());
    ASSERT_TRUE(main) << "no video stream";
    // ge264p only reads. se264p on encoder 0 gives it exclusive control, "0 main" addresses the
    // same stream, and passing exclusiveControl false does not clear it. Encoders 1 and 2 stay
    // unmarked.
    for (const Case& c : std::initializer_list<Case>{
             {"__x_vorlix_ge264p", R"({"encoder":"0"})", R"({"exclusiveControl":false})"},
             {"__x_vorlix_se264p", R"({"encoder":"0"})", R"({"exclusiveControl":true})"},
             {"__x_vorlix_ge264p", R"({"encoder":"0 main"})", R"({"exclusiveControl":true})"},
             {"__x_vorlix_se264p", R"({"encoder":"0","params":{"exclusiveControl":false}})",
              R"({"exclusiveControl":true})"},
             // the presentation stream is marked on its own; no second line
             {"__x_vorlix_ge264p", R"({"encoder":"1"})", R"({"exclusiveControl":false})"},
             {"__x_vorlix_ge264p", R"({"encoder":"2"})", R"({"exclusiveControl":false})"},
         })
        EXPECT_EQ(ask(c.command, c.params), c.result) << c.command << " " << c.params;
    EXPECT_TRUE(main->isExclusiveControl());

    EXPECT_EQ(ask("stopRecordingCall", R"({"lineNum":0})"), "none");
    EXPECT_FALSE(waitEventText(*listener, "recordingCallNotification", {R"("status":"STOPPED")"}).empty()) << dump();
    UniRef<RecordedCallList> list = fe->getCore()->getRecordedCallList();
    ASSERT_TRUE(list);
    int id = -1;
    ASSERT_TRUE(waitFor([&] {
        // getRecordAt returns a record that is released after use, and the list is polled until a
        // RecordedCall with a key appears.
        UniRecord* row = list->getRecordAt(0);
        if (auto* recording = dynamic_cast<RecordedCall*>(row)) id = recording->getKey();
        if (row) row->release();
        return id >= 0;
    }));
    // Even a recording just made fails to play back here, and reports the same "Error
    // initializing" text as an unknown id.
    EXPECT_EQ(ask("startPlaybackRecordedCall", R"({"id":)" + std::to_string(id) + "}"), "none");
    EXPECT_FALSE(waitEventText(*listener, "playbackRecordedCallNotification",
                               {R"("id":)" + std::to_string(id) + ",", R"("status":"STOPPED")", "Error initializing"})
                     .empty())
        << dump();

    EXPECT_EQ(ask("dropCall", R"({"lineNum":0})"), R"({"lineNum":0,"returnValue":true})");
    // get waits for sipp to exit and returns its output, which the assertion prints on failure.
    const std::string out = sipp.get();
    // sipp's uas may take our BYE, crossing its answer to a picture-update
    // INFO, for an unexpected message and abort the call it ends anyway.
    const bool byeCrossedInfo = out.find("Aborting call on an unexpected BYE") != std::string::npos;
    // A nonzero exit is accepted only when sipp logged the BYE-crossing-INFO abort.
    EXPECT_TRUE(exitCode == 0 || byeCrossedInfo) << out;
}
