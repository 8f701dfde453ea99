/*
 * Checks the JSON front end's application object by calling its engine callbacks directly and
 * comparing the event texts that reach a listener. The Events fixture builds a front end with no
 * resource archive and registers a listener that accepts every app ID. Its sent helper returns
 * only the texts one callback produced, after the pump has been drained. Other tests check the
 * number-to-name tables for call events and details, the relaying of conferencing publish bodies,
 * and the resource paths the application reports with and without an archive.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/streams/ArcHandlerFileSys.h"
#include "base/json/JSON.h"
#include "base/system/UniIPAndPort.h"
#include "base/core/UniRef.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/core/EngineEvents.h"
#include "engine/tests/support/EngineRoot.h"
#include "jsonapi/VorlixApplicationJSON.h"
#include "jsonapi/VorlixCoreJSON.h"
#include "jsonapi/tests/support/EventLog.h"

namespace {

// Takes the responses of every application, as the relayed ones name
// applications of their own.
class EveryAppListener : public RecordingListener {
public:
    // Accepting every id lets the conferencing test see responses addressed to apps 7 and 0, which
    // no registered listener holds.
    bool isAppID(int) override { return true; }
};

class Events : public ::testing::Test {
protected:
    // The front end is built with nullptr as its archive, so resource lookups in these tests have
    // no archive behind them.
    void SetUp() override {
        fe = std::make_unique<VorlixCoreJSON>(1, "Vorlix", nullptr);
        l = UniRef<RecordingListener>(new EveryAppListener);
        fe->registerListener(l.get());
        app = fe->getApplication();
    }
    // What one notification sends.
    std::vector<std::string> sent(const std::function<void()>& notify) {
        // The texts already recorded are counted first, so earlier callbacks in the same test do
        // not show up in the result.
        const size_t before = eventTexts(*l).size();
        notify();
        // Draining before reading means events still queued on the pump thread are counted too. A
        // failed drain is reported, but whatever arrived is still returned.
        EXPECT_TRUE(drainEvents(*fe, *l));
        auto all = eventTexts(*l);
        // The cast to long turns the count into an iterator offset; erasing the first before
        // entries leaves only what notify caused.
        all.erase(all.begin(), all.begin() + static_cast<long>(before));
        return all;
    }

    // Members are destroyed in reverse order of declaration, so the front end and listener go
    // before root.
    EngineRoot root;
    std::unique_ptr<VorlixCoreJSON> fe;
    UniRef<RecordingListener> l;
    VorlixApplicationJSON* app = nullptr;
};

using V = std::vector<std::string>;

// The array index is the enum value passed in. A value with no name, such as 11, or one past the
// end, such as 39, prints as unknown(...) with eight hex digits. The value -1 prints as
// 0xffffffff, its 32-bit two's-complement form.
TEST(EventWords, CallEventAndDetailTexts) {
    const char* const events[] = {"UNKNOWN",
                                  "STATE_DIALTONE",
                                  "STATE_INCOMING",
                                  "STATE_LOCAL_RINGING",
                                  "STATE_REMOTE_RINGING",
                                  "STATE_EARLYMEDIA",
                                  "STATE_CONNECTED",
                                  "STATE_DISCONNECTED",
                                  "STATE_TERMINATED",
                                  "TRANSFERRING_LOCAL",
                                  "TRANSFERRING_REMOTE",
                                  "unknown(0x0000000b)",
                                  "AUDIO_RX",
                                  "AUDIO_RX_END",
                                  "AUDIO_TX",
                                  "AUDIO_TX_PAUSED",
                                  "AUDIO_TX_END",
                                  "VIDEO_RX",
                                  "VIDEO_RX_END",
                                  "VIDEO_TX",
                                  "VIDEO_TX_PAUSED",
                                  "VIDEO_TX_END",
                                  "VIDEO_H239_RX",
                                  "VIDEO_H239_RX_END",
                                  "VIDEO_H239_TX",
                                  "VIDEO_H239_TX_PAUSED",
                                  "VIDEO_H239_TX_END",
                                  "VIDEO_H239_TX_FAILED",
                                  "DATA_RX",
                                  "DATA_RX_END",
                                  "DATA_TX",
                                  "DATA_TX_PAUSED",
                                  "DATA_TX_END",
                                  "MEDIA_RX_TIMEOUT",
                                  "VIDEOSHARING_TX",
                                  "VIDEOSHARING_TX_END",
                                  "PRESENTATION_TOKEN_REJECTED",
                                  "VIDEO_H239_TO_VIDEOSHARING",
                                  "VIDEOSHARING_TO_VIDEO_H239",
                                  "unknown(0x00000027)"};
    for (int i = 0; i < static_cast<int>(std::size(events)); ++i)
        EXPECT_EQ(VorlixApplicationJSON::getCallEventText(i).view(), events[i]) << i;
    EXPECT_EQ(VorlixApplicationJSON::getCallEventText(-1).view(), "unknown(0xffffffff)");

    // Detail 0 maps to the empty string, and 23 is the first value past the table.
    const char* const details[] = {"",
                                   "DISCONNECTED_BUSY",
                                   "DISCONNECTED_NORMAL",
                                   "DISCONNECTED_REJECT",
                                   "DISCONNECTED_UNREACHABLE",
                                   "DISCONNECTED_UNKNOWN",
                                   "DISCONNECTED_LOCAL",
                                   "DISCONNECTED_INCOMPLETEADDRESS",
                                   "DISCONNECTED_UNANSWERED",
                                   "DISCONNECTED_UNAUTHORIZED",
                                   "DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_LOCAL",
                                   "DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_REMOTE",
                                   "DISCONNECTED_UNSUPPORTED_MEDIA",
                                   "DISCONNECTED_TRANSPORT_FAILURE",
                                   "DISCONNECTED_TEMPORARY_UNAVAILABLE",
                                   "TRANSFERRING_NOTRANSFER",
                                   "REDIRECTING",
                                   "TRANSFERRING_PROCEEDING",
                                   "TRANSFERRING_RINGBACK",
                                   "TRANSFERRING_CONNECTED",
                                   "TRANSFERRING_FAILED",
                                   "TERMINATED_WAS_NOT_REGISTERED_TO_PXS",
                                   "REDIRECTED",
                                   "unknown(0x00000017)"};
    for (int i = 0; i < static_cast<int>(std::size(details)); ++i)
        EXPECT_EQ(VorlixApplicationJSON::getCallEventDetailText(i).view(), details[i]) << i;
}

// Incoming and connected events carry an empty remotePartyInfo, but remote ringing does not. A
// subtype appears only when the detail is non-zero: 1 gives DISCONNECTED_BUSY, and 99 with 77 give
// unknown(0x00000063) and unknown(0x0000004d). H.239 transmit and videosharing end each add a
// presentationNotification, STARTED or STOPPED, and the writer escapes the slash in "N/A".
TEST_F(Events, CallNotifications) {
    const std::string party = R"J("remotePartyInfo":{"id":"","alias":"","productID":"","versionID":"","IPAddress":""})J";
    EXPECT_EQ(sent([&] { app->handleCallEvent(0, CALL_EVENT_STATE_INCOMING, 0); }),
              V{R"J(callNotification {"lineNum":0,"type":"STATE_INCOMING",)J" + party + "}"});
    EXPECT_EQ(sent([&] { app->handleCallEvent(1, CALL_EVENT_STATE_REMOTE_RINGING, 0); }),
              V{R"J(callNotification {"lineNum":1,"type":"STATE_REMOTE_RINGING"})J"});
    EXPECT_EQ(sent([&] { app->handleCallEvent(0, CALL_EVENT_STATE_CONNECTED, 0); }),
              V{R"J(callNotification {"lineNum":0,"type":"STATE_CONNECTED",)J" + party + "}"});
    EXPECT_EQ(sent([&] { app->handleCallEvent(0, CALL_EVENT_STATE_DISCONNECTED, 1); }),
              V{R"J(callNotification {"lineNum":0,"type":"STATE_DISCONNECTED","subtype":"DISCONNECTED_BUSY"})J"});
    EXPECT_EQ(sent([&] { app->handleCallEvent(0, CALL_EVENT_VIDEO_H239_TX, 0); }),
              (V{R"J(callNotification {"lineNum":0,"type":"VIDEO_H239_TX"})J",
                 R"J(presentationNotification {"presEntryId":"N\/A","lineNum":0,"status":"STARTED"})J"}));
    EXPECT_EQ(sent([&] { app->handleCallEvent(2, CALL_EVENT_VIDEOSHARING_TX_END, 0); }),
              (V{R"J(callNotification {"lineNum":2,"type":"VIDEOSHARING_TX_END"})J",
                 R"J(presentationNotification {"presEntryId":"N\/A","lineNum":2,"status":"STOPPED"})J"}));
    EXPECT_EQ(sent([&] { app->handleCallEvent(0, 99, 77); }),
              V{R"J(callNotification {"lineNum":0,"type":"unknown(0x00000063)","subtype":"unknown(0x0000004d)"})J"});
}

// The first argument picks the type, the second the subtype and the third the endpoint. Endpoint
// 16 sends nothing, endpoint 0 prints plain "unknown", and endpoint 4 prints the hex form. Port 0
// leaves out "port", and port -1 leaves out the whole server object. The server's third
// constructor value gives the transport, 1 as UDP and 3 as TLS. An empty verbose is left out, and
// "bye" is kept.
TEST_F(Events, EndpointNotifications) {
    const UniIPAndPort noPort(0x7f000001, 0, 1);
    const UniIPAndPort tls(0x0a000002, 5061, 3);
    const UniIPAndPort invalid(0x0a000002, -1, 1);
    EXPECT_EQ(sent([&] { app->onEndpointEvent(3, 0, 1, nullptr, UniStr()); }),
              V{R"J(endpointNotification {"endpoint":"sip","type":"STATUS_REGISTERED"})J"});
    EXPECT_EQ(sent([&] { app->onEndpointEvent(1, 0, 16, &tls, UniStr()); }), V{});
    EXPECT_EQ(sent([&] { app->onEndpointEvent(2, 0, 2, &noPort, UniStr()); }),
              V{R"J(endpointNotification {"server":{"ip":"127.0.0.1","transport":"UDP"},"endpoint":"h323","type":"STATUS_REGISTERING"})J"});
    EXPECT_EQ(sent([&] { app->onEndpointEvent(5, 3, 8, &tls, UniStr("bye")); }),
              V{R"J(endpointNotification {"server":{"ip":"10.0.0.2","port":5061,"transport":"TLS"},"endpoint":"rtsp","type":"FINAL_REGISTRATION_FAILURE","subtype":"PXS_CONNECTION_RESET","verbose":"bye"})J"});
    EXPECT_EQ(sent([&] { app->onEndpointEvent(9, 7, 4, &invalid, UniStr()); }),
              V{R"J(endpointNotification {"endpoint":"unknown(0x00000004)","type":"unknown(0x00000009)","subtype":"unknown(0x00000007)"})J"});
    EXPECT_EQ(sent([&] { app->onEndpointEvent(6, 0, 0, nullptr, UniStr()); }),
              V{R"J(endpointNotification {"endpoint":"unknown","type":"UNINIT"})J"});
}

// A handler of a kind, enough to be asked for its protocol.
class KindHandler : public EndpointHandler {
public:
    explicit KindHandler(int kind) : EndpointHandler(nullptr, kind) {}
    bool init() override { return true; }
    bool uninit() override { return true; }
};

TEST_F(Events, CredentialsAndSmallNotifications) {
    UniStrArray aliases;
    aliases.add("sip:b@x");
    aliases.add("sip:c@x");
    KindHandler sip(EndpointHandler::KIND_SIP);
    EXPECT_EQ(sent([&] {
                  app->onCredentialsRequest(&sip, UniStr("realm\n1"));
                  app->onPXSCredentialsInvalid(1, true, 403, UniStr("r"), UniStr(), UniStr("h"));
                  app->onPXSServerConnectionFailure(0, false, 0);
                  app->onRedirectRequest(1, UniStr("sip:a\"@x"), aliases, 0, 0);
                  app->onRedirectRequest(2, UniStr("p"), UniStrArray(), 0, 0);
                  app->onPresEntry(UniStr("e1"), 2);
                  app->onPresEntry(UniStr("e2"), 5);
                  app->onConferenceMetadata(0, true, UniStr(R"J({"title":"t"})J"));
                  app->onConferenceMetadata(1, false, UniStr("not json"));
                  app->onCallOnHold(0, true);
                  app->onCameraPrivacyMode(1);
                  app->onH239Stream(0, false);
                  app->onRecordingCall(0, 1);
                  app->onRecordingCall(1, 1);
                  app->onInstantMessage(UniStr(), UniStr("sip:a@x"), UniStr("sip:b@x"), UniStr("text/plain"),
                                        UniStr("hi\u0001"));
              }),
              (V{R"J(authenticationNotification {"requiredAuthType":"SIP","realm":"realm\n1","notification":"credentialNotValid"})J",
                 R"J(authenticationNotification {"requiredAuthType":"tidewell","isServerRequired":true,"errorReasonCode":"403","passwordRecoveryURL":"r","onlineHelpURL":"h","notification":"credentialNotValid"})J",
                 R"J(authenticationNotification {"requiredAuthType":"pxs","isServerRequired":false,"notification":"serverConnectionFailure"})J",
                 R"J(onRedirectRequest {"lineNum":1,"requestedBy":"sip:a\"@x","destination":"sip:b@x","ctx":""})J",
                 R"J(onRedirectRequest {"lineNum":2,"requestedBy":"p","destination":"","ctx":""})J",
                 R"J(presEntryNotification {"id":"e1","type":"updated"})J",
                 R"J(presEntryNotification {"id":"e2","type":"N\/A"})J",
                 R"J(conferenceMetadataNotification {"title":"t","lineNum":0,"presentation":true})J",
                 R"J(conferenceMetadataNotification {"lineNum":1,"presentation":false})J",
                 R"J(callOnHoldNotification {"lineNum":0,"onHold":true})J",
                 R"J(cameraPrivacyModeNotification {"privacyMode":true})J",
                 R"J(h239StreamNotification {"lineNum":0,"isH239Shown":false})J",
                 R"J(recordingCallNotification {"lineNum":1,"status":"STARTED"})J",
                 R"J(recordingCallNotification {"lineNum":1,"status":"STOPPED"})J",
                 R"J(onInstantMsgReceived {"sourceUri":"sip:a@x","destinationUri":"sip:b@x","contentType":"text\/plain","message":"hi\u0001"})J"}));
}

// The third argument selects directions. Value 3 gives one notification for RX and one for TX, 2
// gives only TX, and 0 sends nothing. Medium 9 and suite 3 have no name and print as "?".
TEST_F(Events, MediaEncryptionOnePerDirection) {
    EXPECT_EQ(sent([&] { app->onMediaEncryption(0, 1, 3, 2); }),
              (V{R"J(mediaEncryptionNotification {"lineNum":0,"medium":"VIDEO","direction":"RX","encryptionSuite":"AES_CM_128_HMAC_SHA1_80"})J",
                 R"J(mediaEncryptionNotification {"lineNum":0,"medium":"VIDEO","direction":"TX","encryptionSuite":"AES_CM_128_HMAC_SHA1_80"})J"}));
    EXPECT_EQ(sent([&] { app->onMediaEncryption(1, 9, 2, 3); }),
              V{R"J(mediaEncryptionNotification {"lineNum":1,"medium":"?","direction":"TX","encryptionSuite":"?"})J"});
    EXPECT_EQ(sent([&] { app->onMediaEncryption(0, 0, 0, 2); }), V{});
}

// Objects with "event" become onRawEvent, and response objects become R texts. A string app_id "7"
// becomes 7, while "7x" is dropped, and an empty one becomes 0 with broadcast and appData kept. A
// string seqn is dropped, as are the item whose result is an array and the bare 7. Any other item
// is still relayed.
TEST_F(Events, ConferencingPublishRelaysEventsAndResponses) {
    const UniStr body(
        R"J([{"event":"a","details":{}},{"app_id":"7","seqn":3,"command":"c","result":{}},)J"
        R"J({"app_id":"7x","seqn":1,"command":"c","result":{}},{"app_id":2,"seqn":"1","command":"c","result":{}},)J"
        R"J({"app_id":"","seqn":4,"command":"d","result":{"k":1},"broadcast":true,"appData":{"z":1}},)J"
        R"J({"app_id":1,"seqn":5,"command":"e","result":[]},7])J");
    bool taken = false;
    // The package name is matched without regard to case: upper case here and lower case below
    // both return true.
    EXPECT_EQ(sent([&] { taken = app->onRawPublish(0, UniStr("X-VORLIX-CONFERENCING"), body, 0); }),
              (V{R"J(onRawEvent {"event":"a","details":{}})J",
                 R"J(R {"appID":7,"seqN":3,"broadcast":false,"command":"c","result":{}})J",
                 R"J(R {"appID":0,"seqN":4,"broadcast":true,"command":"d","result":{"k":1},"appData":{"z":1}})J"}));
    EXPECT_TRUE(taken);
    // One object stands for a list of one.
    EXPECT_EQ(sent([&] {
                  taken = app->onRawPublish(0, UniStr("x-vorlix-conferencing"), UniStr(R"J({"event":"b","details":1})J"),
                                            0);
              }),
              V{R"J(onRawEvent {"event":"b","details":1})J"});
    EXPECT_TRUE(taken);
    // A body that does not parse, is empty, or holds no usable item returns false, and so does any
    // other package name.
    for (const char* bad : {"[1,2]", "garbage", "", R"J([{"app_id":1}])J"})
        EXPECT_FALSE(app->onRawPublish(0, UniStr("x-vorlix-conferencing"), UniStr(bad), 0)) << bad;
    EXPECT_FALSE(app->onRawPublish(0, UniStr("x-vorlix-contacts"), UniStr(R"J({"event":"a","details":{}})J"), 0));
}


TEST_F(Events, AudioDeviceAndSettingsEvents) {
    // Plain values are passed through unchanged, and the settings calls differ only in their
    // notification word.
    EXPECT_EQ(sent([&] {
                  app->onMicSignalPower(1234);
                  app->onMicLevel(32768);
                  app->onMicMuted(true);
                  app->onSpeakerMuted(false);
                  app->onSpeakerLevel(50);
                  app->onMicBoost(3);
                  app->onMicLevelRange(0, 65535, 100);
                  app->onSpeakerLevelRange(-10, 10, 21);
                  app->onMicBoostRange(0, 30, 4);
                  app->onCoreSettingsAvailable();
                  app->onCoreSettingsUpdated();
              }),
              (V{R"J(micSignalPowerNotification {"power":1234})J",
                 R"J(micLevelNotification {"level":32768})J",
                 R"J(micMutedNotification {"micMuted":true})J",
                 R"J(speakerMutedNotification {"speakerMuted":false})J",
                 R"J(speakerLevelNotification {"level":50})J",
                 R"J(micBoostNotification {"level":3})J",
                 R"J(onMicLevelRangeNotification {"min":0,"max":65535,"steps":100})J",
                 R"J(onSpeakerLevelRangeNotification {"min":-10,"max":10,"steps":21})J",
                 R"J(onMicBoostRangeNotification {"min":0,"max":30,"steps":4})J",
                 R"J(coreSettingsNotification {"notification":"available"})J",
                 R"J(coreSettingsNotification {"notification":"updated"})J"}));

    struct DeviceCase {
        int bits;
        V events;
    };
    // Bits 0x04 and 0x08 together still give a single video notification. Bits 0x10, 0x80 and
    // 0x100 send nothing, and "networkNotification" is recorded without a body. When many bits are
    // set the order is fixed: capture, playback, video, flasher, then network.
    for (const DeviceCase& c : std::vector<DeviceCase>{
             {0x0C, {"videoDevicesChangedNotification {}"}},
             {0x21, {"audioCaptureDevicesChangedNotification {}", "networkNotification"}},
             {0x7F,
              {"audioCaptureDevicesChangedNotification {}", "audioPlaybackDevicesChangedNotification {}",
               "videoDevicesChangedNotification {}", "flasherDevicesChangedNotification {}", "networkNotification"}},
             {0x10 | 0x80 | 0x100, {}},
         }) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(sent([&] { app->onDevicesChanged(c.bits); }), c.events);
    }
}

// A downloaded value of 0 means STARTED, and a positive value means IN_PROGRESS. The values -1, -2
// and -3 map to DOWNLOAD_COMPLETED, FAILED and STOPPED_BY_USER. Values above 32 bits stay whole:
// 5<<32 is 21474836480 and 6<<32 is 25769803776. Slashes in the path are escaped.
TEST_F(Events, SoftwareUpdateEvents) {
    EXPECT_EQ(sent([&] {
                  for (int64_t v : {int64_t{0}, int64_t{4096}, int64_t{-1}, int64_t{-2}, int64_t{-3}})
                      app->onUpdateProgress(v, 500);
                  app->onUpdateProgress(int64_t{5} << 32, int64_t{6} << 32);
                  app->onUpdateReady(UniStr("/tmp/u/update.pkg"));
              }),
              (V{R"J(softwareUpdateProgress {"status":"STARTED","total":500,"downloaded":0})J",
                 R"J(softwareUpdateProgress {"status":"IN_PROGRESS","total":500,"downloaded":4096})J",
                 R"J(softwareUpdateProgress {"status":"DOWNLOAD_COMPLETED","total":500,"downloaded":-1})J",
                 R"J(softwareUpdateProgress {"status":"FAILED","total":500,"downloaded":-2})J",
                 R"J(softwareUpdateProgress {"status":"STOPPED_BY_USER","total":500,"downloaded":-3})J",
                 R"J(softwareUpdateProgress {"status":"IN_PROGRESS","total":25769803776,"downloaded":21474836480})J",
                 R"J(onSoftwareUpdateReady {"updateFilePath":"\/tmp\/u\/update.pkg"})J"}));
}

TEST_F(Events, RecordedCallWorkerEvents) {
    // Without workers in the engine, nothing is found and nothing sent.
    EXPECT_EQ(sent([&] { app->onRecordedCallWorkerStatus(1, 1, 0, 0); }), V{});

    // The finder knows workers up to 2, mapping 1 to id 41 (playback) and 2 to id 42
    // (transcoding). Worker 7 gets false, so nothing is sent for it.
    app->setRecordedCallWorkerFinder([](int workerId, VorlixApplicationJSON::RecordedCallWorkerFacts& f) {
        if (workerId > 2) return false;
        f.recordedCallId = 40 + workerId;
        f.transcoding = workerId == 2;
        return true;
    });
    struct Case {
        int worker;
        int kind;
        int64_t value;
        int64_t total;
        const char* event;
    };
    // Kind 2 gives STARTED with value*100/total, so 30 of 120 makes 25. Kind 3 gives STOPPED at
    // 100 whatever the value, and kind 5 gives COMPLETED at 100. Kind 4 gives COMPLETED at 0,
    // adding errorMsg only for a negative value: -3 uses the table below, and -9, outside it,
    // gives "N\/A". An unknown kind such as 9 also gives COMPLETED at 0.
    for (const Case& c : std::vector<Case>{
             {2, 2, 30, 120, R"J(transcodingRecordedCallNotification {"id":42,"status":"STARTED","percentageCompleted":25})J"},
             {1, 4, -3, 0, R"J(playbackRecordedCallNotification {"id":41,"status":"COMPLETED","percentageCompleted":0,"errorMsg":"Worker writing error"})J"},
             {1, 1, 0, 0, R"J(playbackRecordedCallNotification {"id":41,"status":"STARTED","percentageCompleted":0})J"},
             {1, 3, 7, 9, R"J(playbackRecordedCallNotification {"id":41,"status":"STOPPED","percentageCompleted":100})J"},
             {1, 5, 0, 0, R"J(playbackRecordedCallNotification {"id":41,"status":"COMPLETED","percentageCompleted":100})J"},
             {1, 4, 0, 0, R"J(playbackRecordedCallNotification {"id":41,"status":"COMPLETED","percentageCompleted":0})J"},
             {1, 4, -9, 0, R"J(playbackRecordedCallNotification {"id":41,"status":"COMPLETED","percentageCompleted":0,"errorMsg":"N\/A"})J"},
             {1, 9, 5, 5, R"J(playbackRecordedCallNotification {"id":41,"status":"COMPLETED","percentageCompleted":0})J"},
             // No total yet: nothing measurable, not a division by zero.
             {1, 2, 10, 0, R"J(playbackRecordedCallNotification {"id":41,"status":"STARTED","percentageCompleted":0})J"},
         }) {
        SCOPED_TRACE(c.event);
        EXPECT_EQ(sent([&] { app->onRecordedCallWorkerStatus(c.worker, c.kind, c.value, c.total); }), V{c.event});
    }
    EXPECT_EQ(sent([&] { app->onRecordedCallWorkerStatus(7, 1, 0, 0); }), V{});
    const char* const texts[] = {"Worker was aborted", "Unknown worker error", "Worker writing error",
                                 "Worker reading error", "Error initializing worker"};
    // The table is indexed by code+5, so -5 reads entry 0 and -1 reads entry 4.
    for (int code = -5; code <= -1; ++code)
        EXPECT_STREQ(VorlixApplicationJSON::getRecordedCallWorkerErrorText(code), texts[code + 5]);
}

TEST_F(Events, ExternalCommandLines) {
    struct Case {
        const char* text;
        const char* event;
    };
    // Each "--name" opens an object whose list takes the following words until the next option.
    // Words before the first option form a bare list, an option with no words gets [], and an
    // empty line gives an empty commandLine.
    for (const Case& c : std::vector<Case>{
             {"--call sip:bob@x now", R"J(externalCommandLineNotification {"commandLine":[{"call":["sip:bob@x","now"]}]})J"},
             {"first --dial 123 --mute", R"J(externalCommandLineNotification {"commandLine":[["first"],{"dial":["123"]},{"mute":[]}]})J"},
             {"", R"J(externalCommandLineNotification {"commandLine":[]})J"},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sent([&] { app->onExternalCommandLine(UniStr(c.text)); }), V{c.event});
    }
}

// The slide, icon and sound getters return fixed relative paths. getResourceArchive returns the
// archive the front end was built with, or nullptr when it had none.
TEST(ResourceAnswers, SlidesSoundAndTheFrontEndsArchive) {
    EngineRoot root;
    UniRef<ArcHandler> archive(new ArcHandlerFileSys(root.str().c_str()));
    VorlixCoreJSON fe(1, "Vorlix", archive.get());
    VorlixApplication* app = fe.getApplication();
    const std::vector<std::pair<UniStr, const char*>> answers = {
        {app->getAudioOnlySlide(), "slides/AudioOnly.bmp"},
        {app->getNoWebcamSlide(), "slides/NoWebcam.bmp"},
        {app->getPrivacyModeSlide(), "slides/PrivacyMode.bmp"},
        {app->getCallStartSlide(), "slides/CallStart.bmp"},
        {app->getCallOnHoldSlide(), "slides/CallOnHold.bmp"},
        {app->getRecordingOverlaySlide(), "slides/RecordingOverlay.bmp"},
        {app->getTranscodingOverlaySlide(), "slides/TranscodingOverlay.bmp"},
        {app->getCPUIcon(), "slides/hud_icon_cpu.bmp"},
        {app->getPacketLossIcon(), "slides/hud_icon_packetloss.bmp"},
        {app->getEncryptedIcon(), "slides/hud_icon_encrypted.bmp"},
        {app->getOnHoldSound(), "wav/onhold.wav"},
    };
    for (const auto& [got, want] : answers) EXPECT_EQ(got.view(), want);
    UniRef<ArcHandler> given(app->getResourceArchive());  // a reference of its own
    EXPECT_EQ(given.get(), archive.get());

    VorlixCoreJSON none(1, "Vorlix", nullptr);
    EXPECT_EQ(none.getApplication()->getResourceArchive(), nullptr);
}

}  // namespace
