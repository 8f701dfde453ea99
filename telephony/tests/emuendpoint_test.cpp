#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "codec/zid/ZIDFormat.h"
#include "rtp/RtpSession.h"
#include "telephony/emu/TlcCallEmu.h"
#include "telephony/emu/TlcMediumEmu.h"
#include "telephony/tests/support/EmuFixtures.h"

using namespace emutest;
using namespace tlctest;

namespace {

// An audio recording of n G.711 packets 20 ms apart.
std::vector<Zid3Record> audioRecords(int n, uint32_t firstMs = 1000) {
    std::vector<Zid3Record> out;
    for (int i = 0; i < n; ++i)
        out.push_back({firstMs + 20u * i, ZIDFormat::G711U,
                       rtpPacket(0, static_cast<uint16_t>(100 + i), 160u * i, 160)});
    return out;
}

}  // namespace

// Every form of a dial string and what becomes of its recording name.
TEST(TlcEndpointEmu, DialStrings) {
    const struct {
        const char* dial;
        const char* baseName;
        bool safe;
    } cases[] = {
        {"emu:demo", "demo", true},
        {"EMU:demo", "demo", true},
        {"emu%3ademo", "demo", true},
        {"emu:emu%3ademo", "demo", true},
        {"emu:EMU%3Ademo", "demo", true},
        {"demo", "demo", true},
        {"emu:", "", true},
        {"emu:rec%2fcall1", "rec%2fcall1", true},
        {"emu:rec%2Fsub%2fcall1", "rec%2Fsub%2fcall1", true},
        {"emu:..%2fsecret", "..%2fsecret", false},
        {"emu:rec%2f..%2f..%2fsecret", "rec%2f..%2f..%2fsecret", false},
        {"emu:%2fetc%2fpasswd", "%2fetc%2fpasswd", false},
        {"emu:a..b", "a..b", true},
    };
    for (const auto& c : cases) {
        const std::string base = TlcEndpointEmu::baseNameOf(c.dial);
        EXPECT_EQ(base, c.baseName) << c.dial;
        EXPECT_EQ(TlcEndpointEmu::isSafeRecordingName(TlcMediumEmu::decodeBaseName(base)), c.safe) << c.dial;
    }
    EXPECT_EQ(TlcMediumEmu::decodeBaseName("rec%2fa%2Fb%2"), "rec/a/b%2");
    EXPECT_FALSE(TlcEndpointEmu::isSafeRecordingName(std::string("a\0b", 3)));
}

// A link inside the folder that leads out of it is refused too.
TEST(TlcEndpointEmu, ResolvesOnlyInsideTheFolder) {
    TempDir outside;
    TempDir::write(outside / "secret_AI.zid", "x");
    TempDir base;
    TempDir::write(base / "in_AI.zid", "x");
    ASSERT_EQ(symlink((outside / "secret_AI.zid").c_str(), (base / "link_AI.zid").c_str()), 0);
    TlcEndpointEmu ep(UniPath(base.str().c_str()));
    UniFile file;
    std::string why;
    EXPECT_TRUE(ep.resolveRecordingFile("in_AI.zid", file, &why));
    EXPECT_EQ(file.fullPath(), base / "in_AI.zid");
    EXPECT_TRUE(ep.resolveRecordingFile("missing_AI.zid", file, &why));  // no file: nothing to resolve
    EXPECT_FALSE(ep.resolveRecordingFile("link_AI.zid", file, &why));
    EXPECT_EQ(why, "it resolves outside the recordings folder");
    EXPECT_FALSE(ep.resolveRecordingFile("../x", file, &why));
}

TEST(TlcEndpointEmu, RegistrationAlwaysFails) {
    LoggersCapture logs({"libbranteltlc.TlcEndpoint"});
    EmuSetup s;
    UniRef<TestRegClient> client(new TestRegClient(s.ep.get()));
    s.ep->gkRegister(client.get());
    ASSERT_TRUE(s.el->events.waitFor(1));
    EXPECT_EQ(s.el->events.all()[0], "reg:4:-:");
    EXPECT_EQ(client->getStatus(), TlcRegClient::UNREGISTERED);
    ASSERT_TRUE(waitFor([&] { return logs.count(": Registration failed for ") == 1; })) << logs.all();

    s.ep->gkUnregister(client.get());
    ASSERT_TRUE(s.el->events.waitFor(2));
    EXPECT_EQ(s.el->events.all()[1], "reg:4:-:");
    ASSERT_TRUE(waitFor([&] { return logs.count(": Unregistration failed for ") == 1; })) << logs.all();
    EXPECT_FALSE(s.ep->attachDialog(nullptr, nullptr));
    EXPECT_EQ(s.ep->resolveAddress("127.0.0.1"), 0u);
    EXPECT_EQ(s.ep->createSubscription(0, "a", "b", "presence").get(), nullptr);
}

// A recorded call connects at once, plays its one stream, and ends itself
// with mode 11 once the stream has ended.
TEST(TlcCallEmu, RecordedCallEndsWithItsStreams) {
    LoggersCapture logs({"libbranteltlc.TlcCall", "libbranteltlc.TlcMedium"});
    EmuSetup s;
    writeZid3(s.path("demo_AI.zid"), audioRecords(5));
    TlcCall* call = s.make("emu:demo");
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(s.waitEnded(call));
    EmuCallListener& l = s.listener(0);
    EXPECT_EQ(l.joined(),
              "medium:AUDIO medium:VIDEO medium:VIDEO_H239 medium:H224 dialTone:0 connected:2 disconnected:8 idle:0");
    EXPECT_EQ(call->getCallID(), "demo");
    EXPECT_EQ(call->getDisconnectMode(), TlcCallEmu::kDropEndOfStreams);
    // Every packet reaches the listener before the call ends.
    EXPECT_EQ(l.media[TlcMedium::AUDIO].packets.count(), 5u);
    EXPECT_EQ(l.media[TlcMedium::VIDEO].packets.count(), 0u);
    EXPECT_EQ(logs.count("End of stream: closing AUDIO channel."), 1) << logs.all();
    EXPECT_EQ(logs.count("End of all videos streams."), 1);
    EXPECT_EQ(logs.count("Starting play recorded call: "), 1);
    // The audio medium found its file; the others log both attempts and the
    // closing line.
    EXPECT_EQ(logs.count("Failed to create IN channel for unknown medium type"), 3);
    EXPECT_EQ(logs.count("_VI.zid: file not present."), 1);
    EXPECT_EQ(logs.count("_VH224O"), 0);
    EXPECT_EQ(logs.count("_AI.rtp"), 0);
}

// "%2f" names a subfolder; the call ID keeps it encoded; a missing .zid
// logs and the .rtp file plays.
TEST(TlcCallEmu, SubfolderAndSecondSuffix) {
    LoggersCapture logs({"libbranteltlc.TlcMedium"});
    EmuSetup s;
    ASSERT_EQ(mkdir(s.path("rec").c_str(), 0700), 0);
    writeBytes(s.path("rec/call1_AI.rtp"), rtpDump({{0, rtpPacket(8, 1, 0, 160)},
                                                    {20, rtpPacket(8, 2, 160, 160)},
                                                    {40, rtpPacket(8, 3, 320, 160)}}));
    TlcCall* call = s.make("emu:rec%2fcall1");
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(s.waitEnded(call));
    EXPECT_EQ(call->getCallID(), "rec%2fcall1");
    EXPECT_EQ(logs.count(s.path("rec/call1_AI.zid") + ": file not present."), 1) << logs.all();
    const auto got = s.listener(0).media[TlcMedium::AUDIO].packets.all();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].payloadType, 8);
    EXPECT_EQ(got[1].sequenceNumber, 2);
}

// Names that would leave the recordings folder connect without files and
// end at once; nothing outside is read.
TEST(TlcCallEmu, RefusedNamesPlayNothing) {
    TempDir parent;
    ASSERT_EQ(mkdir((parent / "recordings").c_str(), 0700), 0);
    writeZid3(parent / "secret_AI.zid", audioRecords(3));
    for (const char* dial : {"emu:..%2fsecret", "emu:%2fetc%2fpasswd", "emu:%2F..%2Fsecret"}) {
        LoggersCapture logs({"libbranteltlc.TlcEndpoint", "libbranteltlc.TlcMedium"});
        tlctest::RecordingEndpointListener el;
        TlcEndpointEmu ep(UniPath((parent / "recordings").c_str()));
        ep.setListener(&el);
        ep.initialize(0, testConfig(1));
        ep.makeCall(dial);
        ASSERT_TRUE(el.calls.waitFor(1)) << dial;
        TlcCall* call = el.calls.all()[0];
        // The state reads IDLE a moment before the listener hears so.
        ASSERT_TRUE(waitFor([&] {
            return call->getState() == TlcCall::CALLSTATE_IDLE &&
                   el.callListener(0).joined().find("idle:") != std::string::npos;
        })) << dial;
        EXPECT_EQ(el.callListener(0).joined(),
                  "medium:AUDIO medium:VIDEO medium:VIDEO_H239 medium:H224 dialTone:0 connected:2 disconnected:8 idle:0")
            << dial;
        EXPECT_EQ(logs.count(": Refusing recording name \""), 1) << logs.all();
        EXPECT_EQ(logs.count("file not present"), 0) << logs.all();
        ep.uninitialize();
        el.releaseCalls();
    }
}

// A loopback call: every medium RX and TX, connected, and what the audio
// medium sends comes back to it; it ends only when dropped.
TEST(TlcCallEmu, LoopbackCall) {
    EmuSetup s;
    TlcCall* call = s.make("emu:");
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(waitFor([&] { return call->getState() == TlcCall::CALLSTATE_CONNECTED; }));
    auto* emu = static_cast<TlcCallEmu*>(call);
    EXPECT_TRUE(emu->isLoopback());
    EXPECT_EQ(emu->getCallID(), "");
    for (int t = TlcMedium::AUDIO; t <= TlcMedium::H224; ++t)
        EXPECT_EQ(call->getMedium(t)->getDirection(), static_cast<uint32_t>(TLC_MEDIUM_DIR_RXTX)) << t;

    UniRef<TlcMedium> audio = call->getAudioMedium();
    PacketListener& heard = s.listener(0).media[TlcMedium::AUDIO];
    for (uint16_t i = 0; i < 3; ++i) {
        const Bytes p = rtpPacket(0, static_cast<uint16_t>(500 + i), 160u * i, 160);
        EXPECT_GE(audio->sendRtpPacket(p.data(), static_cast<int>(p.size()), 0), 0);
    }
    ASSERT_TRUE(heard.packets.waitFor(3));
    EXPECT_EQ(heard.packets.all()[0].sequenceNumber, 500);
    EXPECT_EQ(s.listener(0).media[TlcMedium::VIDEO].packets.count(), 0u);
    // With nothing recorded, a recorded call would have ended by now.
    EXPECT_EQ(call->getState(), TlcCall::CALLSTATE_CONNECTED);

    call->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
    ASSERT_TRUE(s.waitEnded(call));
    EXPECT_EQ(s.listener(0).joined(),
              "medium:AUDIO medium:VIDEO medium:VIDEO_H239 medium:H224 dialTone:0 connected:2 disconnected:8 idle:0");
}

// In a recorded call what the medium sends goes nowhere.
TEST(TlcCallEmu, RecordedCallDropsWhatItSends) {
    EmuSetup s;
    writeZid3(s.path("demo_AI.zid"), audioRecords(40));
    TlcCall* call = s.make("emu:demo");
    ASSERT_NE(call, nullptr);
    PacketListener& heard = s.listener(0).media[TlcMedium::AUDIO];
    ASSERT_TRUE(heard.packets.waitFor(1));
    UniRef<RtpSession> session = call->getAudioMedium()->getSession();
    const Bytes mine = rtpPacket(13, 9000, 0, 4);
    EXPECT_EQ(session->sendRtp(mine.data(), static_cast<int>(mine.size())), static_cast<int>(mine.size()));
    // Packets recorded after the send still arrive; ours never does.
    const size_t before = heard.packets.count();
    ASSERT_TRUE(heard.packets.waitFor(before + 3));
    for (const Received& r : heard.packets.all()) EXPECT_NE(r.payloadType, 13);
    EXPECT_EQ(call->getAudioMedium()->getDirection(), static_cast<uint32_t>(TLC_MEDIUM_DIR_RX));
}

// The application's drop stops the player at once, whatever is left.
TEST(TlcCallEmu, DropStopsThePlayer) {
    EmuSetup s;
    writeZid3(s.path("long_AI.zid"), audioRecords(500));  // 10 s
    TlcCall* call = s.make("emu:long");
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(s.listener(0).media[TlcMedium::AUDIO].packets.waitFor(2));
    const auto start = std::chrono::steady_clock::now();
    call->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_NORMAL);
    ASSERT_TRUE(s.waitEnded(call, 3000));
    EXPECT_LT(msSince(start), 2000);
    const std::string events = s.listener(0).joined();
    EXPECT_NE(events.find("connected:2 disconnected:8 idle:0"), std::string::npos) << events;
    EXPECT_LT(s.listener(0).media[TlcMedium::AUDIO].packets.count(), 400u);
}
