// Recording a call through the engine: the core's recording entries, the
// call controller's recording and stream writers, the recorded-call list
// and the call's chat log, over real call threads of the test protocol.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/time/UniDate.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "codec/zid/PacketZIDWriterV3.h"
#include "engine/logs/ChatLogger.h"
#include "engine/recording/RecordedCall.h"
#include "engine/recording/RecordedCallList.h"
#include "engine/tests/support/CallEngine.h"

namespace {

using tlctest::TestCall;
using CallRef = UniRef<TestCall>;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// True when stat succeeds on the path, whether it is a file or a folder.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string mainPath(const RecordedCall& r) { return r.getMainFile().getFullPath().c_str(); }
std::string basePath(const RecordedCall& r) {
    const std::string m = mainPath(r);
    // Drops the four-character ".rec" extension, leaving the base that stream file suffixes are
    // appended to.
    return m.substr(0, m.size() - 4);
}

// The main files of the rows of a list.
std::vector<std::string> listed(RecordedCallList& list) {
    std::vector<std::string> out;
    // The list is held locked so that rows cannot change while they are indexed and released.
    list.lock();
    for (int i = 0; i < list.size(); ++i) {
        UniRecord* row = list.getRecordAt(i);
        if (auto* r = dynamic_cast<RecordedCall*>(row)) out.push_back(mainPath(*r));
        if (row) row->release();
    }
    list.unlock();
    return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// One RTP packet of 160 bytes of payload.
std::vector<uint8_t> rtpPacket(uint16_t seq) {
    // 172 bytes: a 12-byte RTP header followed by 160 payload bytes. Every byte starts as the same
    // filler, including timestamp and SSRC.
    std::vector<uint8_t> p(172, 0xd5);
    // 0x80 sets RTP version 2, with no padding, extension or CSRCs.
    p[0] = 0x80;
    p[1] = 0;
    // Sequence number in network byte order, in bytes 2 and 3.
    p[2] = uint8_t(seq >> 8);
    p[3] = uint8_t(seq);
    return p;
}

struct Recording : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(engine.ok) << std::hex << engine.initResult << "\n" << log.all(); }
    void TearDown() override { EXPECT_TRUE(engine.waitIdle()) << "controllers left: " << CallHandler::getLiveCount(); }
    CallRef connectedOutgoing() {
        // The call leaves CALLSTATE_NONE before it can be moved to connected; only then is the
        // connect posted and its app event awaited.
        CallRef c = engine.place();
        EXPECT_TRUE(c && waitFor([&] { return c->getState() != TlcCall::CALLSTATE_NONE; }));
        c->postStateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL, "");
        EXPECT_TRUE(engine.waitEvent("6:0"));
        return c;
    }
    // Drops line 0's call and waits for its end (the test may still hold
    // the controller).
    bool hangUp(CallHandler& h) {
        engine.core().dropCall(0, 0);
        // The call's end event arrives before the controller lets go of its call, so both
        // conditions are awaited.
        return engine.waitEvent("8:0") && waitFor([&] { return !h.getTlcCall(); });
    }
    std::vector<std::string> recordingStates() {
        std::vector<std::string> out;
        for (const std::string& l : engine.app->of("onRecordingCall"))
            out.push_back(l.substr(l.find("\"state\":") + 8, 1));
        return out;
    }

    LoggersCapture log{{"VorlixCore", "CallTrace"}};
    CallEngine engine;
};

}  // namespace

TEST_F(Recording, StartWritesTheKeyFileAndStopListsTheRecordingAndClosesItsStreams) {
    connectedOutgoing();
    UniRef<CallHandler> h = engine.core().getCallHandler(0);
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->getRecordingWriterAudioIn()) << "no writer before a recording";

    ASSERT_EQ(engine.core().startRecordingCall(0), 1);
    UniRef<RecordedCall> rec = h->getRecordedCall();
    ASSERT_TRUE(rec);
    const std::string base = basePath(*rec);
    const std::string name = base.substr(base.rfind('/') + 1);
    EXPECT_EQ(log.count("CallHandler[0]: Call recording started for \"" + name + "\"."), 1);
    EXPECT_TRUE(engine.app->waitFor("onRecordingCall"));
    EXPECT_EQ(recordingStates(), (std::vector<std::string>{"0"}));
    // The metadata, saved at once, comes from the call.
    EXPECT_EQ(rec->getValue("name"), "sip:bob@127.0.0.1");
    EXPECT_EQ(rec->getValue("remote_party"), "sip:bob@127.0.0.1");
    EXPECT_EQ(rec->getValue("local_party"), "sip:me@127.0.0.1");
    const std::string key = readAll(mainPath(*rec));
    EXPECT_NE(key.find("sip:bob@127.0.0.1"), std::string::npos) << key;
    // The list was loaded for the recording; a recording in progress is
    // not listed, even when the folder is read again.
    UniRef<RecordedCallList> list = engine.core().getRecordedCallList();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->getState(), RecordedCallList::STATE_LOADED);
    list->loadSync(RecordedCallList::kCommandRead);
    // The recording is still in progress, so re-reading the folder still leaves out its main file.
    EXPECT_FALSE(contains(listed(*list), mainPath(*rec)));

    // Writers exist only for the streams asked for, one each, with "VORL".
    UniRef<PacketZIDWriterV3> ai = h->getRecordingWriterAudioIn();
    ASSERT_TRUE(ai);
    EXPECT_EQ(h->getRecordingWriterAudioIn().get(), ai.get());
    const std::vector<uint8_t> packet = rtpPacket(7);
    // The return value equals the whole file size checked below, 24 + 172 bytes. The file
    // therefore holds only this one packet plus its framing.
    EXPECT_EQ(ai->writePacket(packet.data(), int(packet.size()), 0x47373155, 1234), 24 + 172);
    // The test drops its own writer reference before the stop.
    ai.reset();

    ASSERT_EQ(engine.core().stopRecordingCall(0), 1);
    EXPECT_EQ(log.count("CallHandler[0]: Call recording stopped for \"" + name + "\"."), 1);
    EXPECT_TRUE(engine.app->waitFor("onRecordingCall", 2));
    // Start reports state 0 and stop reports state 2.
    EXPECT_EQ(recordingStates(), (std::vector<std::string>{"0", "2"}));
    EXPECT_FALSE(h->getRecordedCall());
    EXPECT_FALSE(h->getRecordingWriterAudioIn()) << "no writer after the recording";
    EXPECT_FALSE(rec->getValue("end_date").isEmpty());
    EXPECT_TRUE(contains(listed(*list), mainPath(*rec)));

    const std::string ai_file = readAll(base + "_AI.zid");
    ASSERT_EQ(ai_file.size(), 24u + 172u);
    // The file begins with the fixed "ZID3VORL" text followed by four bytes taken from the value
    // passed to writePacket.
    EXPECT_EQ(ai_file.substr(0, 12), std::string("ZID3VORLG71U"));
    // Only the audio-in stream had a writer, so none of the other stream files were created.
    for (const char* other : {"_AO.zid", "_VI.zid", "_VO.zid", "_VH239I.zid", "_VH239O.zid"})
        EXPECT_FALSE(exists(base + other)) << other;
    struct stat st {};
    ASSERT_EQ(::stat((base + "_AI.zid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Stopping again: nothing is logged, nothing notified.
    EXPECT_EQ(engine.core().stopRecordingCall(0), 1);
    EXPECT_EQ(log.count("Call recording stopped"), 1);
    EXPECT_EQ(recordingStates().size(), 2u);
    EXPECT_TRUE(hangUp(*h));
}

TEST_F(Recording, TheSameRecordTwiceKeepsItsWritersAndANewOneClosesAndListsTheFirst) {
    connectedOutgoing();
    UniRef<CallHandler> h = engine.core().getCallHandler(0);
    ASSERT_TRUE(h);
    UniRef<RecordedCall> first(engine.core().createRecordedCall());
    ASSERT_TRUE(h->startRecording(first.get()));
    UniRef<PacketZIDWriterV3> vi = h->getRecordingWriterVideoIn();
    ASSERT_TRUE(vi);
    // Starting the same record again logs a second start but keeps the existing video-in writer.
    ASSERT_TRUE(h->startRecording(first.get()));
    EXPECT_EQ(log.count("Call recording started for"), 2);
    EXPECT_EQ(h->getRecordingWriterVideoIn().get(), vi.get());
    EXPECT_EQ(log.count("Call recording stopped for"), 0);

    UniRef<RecordedCall> second(engine.core().createRecordedCall());
    EXPECT_NE(mainPath(*first), mainPath(*second)) << "names made within one millisecond";
    // A different record closes the first one: it gets its end date and is listed, while the new
    // one stays unlisted until it stops.
    ASSERT_TRUE(h->startRecording(second.get()));
    EXPECT_EQ(log.count("Call recording stopped for"), 1);
    EXPECT_FALSE(first->getValue("end_date").isEmpty());
    UniRef<RecordedCallList> list = engine.core().getRecordedCallList();
    EXPECT_TRUE(contains(listed(*list), mainPath(*first)));
    EXPECT_FALSE(contains(listed(*list), mainPath(*second)));
    UniRef<PacketZIDWriterV3> vi2 = h->getRecordingWriterVideoIn();
    ASSERT_TRUE(vi2);
    EXPECT_NE(vi2.get(), vi.get());
    EXPECT_TRUE(exists(basePath(*first) + "_VI.zid"));
    EXPECT_TRUE(exists(basePath(*second) + "_VI.zid"));

    // The call's end stops the recording.
    EXPECT_TRUE(hangUp(*h));
    EXPECT_FALSE(h->getRecordedCall());
    EXPECT_EQ(log.count("Call recording stopped for"), 2);
    EXPECT_TRUE(contains(listed(*list), mainPath(*second)));
}

TEST_F(Recording, WithoutACallNothingIsRecordedAndAPartylessCallIsUnknown) {
    EXPECT_EQ(engine.core().startRecordingCall(0), 0);
    EXPECT_EQ(log.count("Cannot start call recording on line[0], no call is present."), 1);
    EXPECT_EQ(engine.core().stopRecordingCall(0), 0);

    // An incoming call that ended: its controller has no call any more.
    ASSERT_NE(engine.incoming(), nullptr);
    CallRef c = engine.call(0);
    ASSERT_TRUE(engine.waitEvent("3:0"));
    UniRef<CallHandler> h = engine.core().getCallHandler(0);
    ASSERT_TRUE(h);
    c->postStateChanged(TlcCall::CALLSTATE_DISCONNECTED, TlcCall::CALLSTATEMODE_DISCONNECTED_NORMAL, "");
    c->postStateChanged(TlcCall::CALLSTATE_IDLE, TlcCall::CALLSTATEMODE_DISCONNECTED_NORMAL, "");
    ASSERT_TRUE(engine.waitEvent("8:0"));
    ASSERT_TRUE(waitFor([&] { return !h->getTlcCall(); }));
    UniRef<RecordedCall> rec(engine.core().createRecordedCall());
    // The controller has no call, so startRecording fails before writing the key file.
    EXPECT_FALSE(h->startRecording(rec.get()));
    EXPECT_FALSE(exists(mainPath(*rec)));
    // fillRecordingInfo still works without a call: name "Unknown", an empty remote party and a
    // start date.
    h->fillRecordingInfo(rec.get());
    EXPECT_EQ(rec->getValue("name"), "Unknown");
    EXPECT_EQ(rec->getValue("remote_party"), "");
    EXPECT_FALSE(rec->getValue("start_date").isEmpty());
    EXPECT_TRUE(engine.app->of("onRecordingCall").empty());
}

TEST_F(Recording, AConnectedCallHasAChatLogOfItsOwnListedOnceItHoldsAMessage) {
    UniRef<RecordedCallList> list = engine.core().getRecordedCallList();
    list->loadSync(RecordedCallList::kCommandRead);
    connectedOutgoing();
    UniRef<CallHandler> h = engine.core().getCallHandler(0);
    ASSERT_TRUE(h);
    UniRef<ChatLogger> chat = h->getChatLogger();
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->size(), 0);
    // The chat log has its own recorded call, separate from the controller's recording slot.
    EXPECT_FALSE(h->getRecordedCall()) << "the chat log is not a recording";
    const std::string main = mainPath(*chat->getRecordedCall());
    EXPECT_EQ(chat->getRecordedCall()->getValue("remote_party"), "sip:bob@127.0.0.1");
    EXPECT_EQ(chat->getRecordedCall()->getValue("has_text_chat"), "true");
    ChatMsg* msg = new ChatMsg(UniDate(true), UniStr("bob"), ChatMsg::DIRECTION_INCOMING, UniStr("hello"));
    ASSERT_TRUE(chat->addRecord(msg));
    // The chat log was given the message by addRecord, so the test releases its own reference.
    msg->release();
    chat.reset();
    EXPECT_TRUE(hangUp(*h));
    // After hang-up, the chat recording is still unlisted while the controller lives.
    EXPECT_FALSE(contains(listed(*list), main));
    // The controller goes: the list is read again and holds the chat.
    h.reset();
    EXPECT_TRUE(engine.waitIdle());
    EXPECT_TRUE(contains(listed(*list), main));
}

TEST_F(Recording, PlaybackAndTranscodingWorkersFailToStart) {
    UniRef<RecordedCall> rec(engine.core().createRecordedCall());
    rec->setKey(12);
    rec->setValue("name", "kept");
    ASSERT_TRUE(rec->saveInfo());
    UniRef<RecordedCallList> list = engine.core().getRecordedCallList();
    list->loadSync(RecordedCallList::kCommandRead);
    ASSERT_EQ(list->size(), 1);

    // Key 13 is not in the list, so playback fails without a worker report.
    EXPECT_EQ(engine.core().startPlaybackRecordedCall(13), -1);
    // Transcoding a listed key also fails with -1 and sends no status report.
    EXPECT_EQ(engine.core().startTranscodingRecordedCall(12, UniStr("out.mp4")), -1);
    EXPECT_TRUE(engine.app->of("onRecordedCallWorkerStatus").empty()) << "unknown or transcoding: no report";
    // Playback of the listed key reaches a worker that fails. It reports status 4 with value -1,
    // and no worker id stays registered.
    EXPECT_EQ(engine.core().startPlaybackRecordedCall(12), -1);
    ASSERT_TRUE(engine.app->waitFor("onRecordedCallWorkerStatus"));
    const std::string report = engine.app->of("onRecordedCallWorkerStatus")[0];
    EXPECT_NE(report.find("\"status\":4"), std::string::npos) << report;
    EXPECT_NE(report.find("\"value\":-1"), std::string::npos) << report;
    EXPECT_EQ(engine.core().getRecordedCallWorkerId(12), -1);
    EXPECT_EQ(engine.core().stopRecordedCallWorker(0), 0);
}
