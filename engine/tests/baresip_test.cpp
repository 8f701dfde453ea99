// A whole engine (vorlixd with its test-pattern camera and a 440 Hz
// microphone) in calls with baresip on 127.0.0.1, each way: audio heard
// and video decoded on both sides, the engine's answer in the offer's
// formats, SDES-SRTP, and DTLS-SRTP with a DTLS-only peer that answers an
// SDES offer.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "codec/tests/support/AudioProbe.h"
#include "engine/tests/support/ApiClient.h"
#include "engine/tests/support/Baresip.h"
#include "engine/tests/support/VorlixdEngine.h"
#include "engine/tests/support/VorlixdOutput.h"
#include "engine/tests/support/WavFile.h"
#include "net/tests/support/tls_support.h"

namespace {

constexpr int kEngineToneHz = 440;

// Seconds of 100 ms blocks at rate in which hz stands well above otherHz.
double toneSecondsAt(const std::vector<int16_t>& s, int rate, double hz, double otherHz) {
    const int block = rate / 10;
    int hits = 0;
    for (size_t at = 0; at + block <= s.size(); at += block) {
        const double want = audio_probe::goertzel(s.data() + at, block, hz, rate);
        const double other = audio_probe::goertzel(s.data() + at, block, otherHz, rate);
        if (audio_probe::energy(s.data() + at, block) > 1e4 && want > 20 * other) ++hits;
    }
    return hits / 10.0;
}

// The format list of the first m= line of a media name ("96 34"); empty
// when there is none.
std::string formatsOf(const std::vector<std::string>& sdp, const std::string& media) {
    for (const std::string& line : sdp) {
        if (line.rfind("m=" + media + " ", 0) != 0) continue;
        std::istringstream in(line.substr(2));
        std::string name, port, proto, word, out;
        in >> name >> port >> proto;
        while (in >> word) out += (out.empty() ? "" : " ") + word;
        return port == "0" ? "refused" : out;
    }
    return std::string();
}

bool contains(const std::vector<std::string>& sdp, const std::string& prefix) {
    return std::any_of(sdp.begin(), sdp.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// A PNG picture of at least QCIF size.
bool isPicture(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    unsigned char head[24] = {};
    f.read(reinterpret_cast<char*>(head), sizeof head);
    if (f.gcount() != sizeof head || std::string(reinterpret_cast<char*>(head) + 1, 3) != "PNG") return false;
    auto be32 = [&](int at) { return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3]; };
    return be32(16) >= 176 && be32(20) >= 144;
}

class BaresipCall : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = Baresip::unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        enginePort = tls_test::freePort();
    }
    void TearDown() override {
        if (HasFailure() || std::getenv("VORLIX_KEEP_BARESIP")) {
            std::cout << "engine:\n" << engine.child.output() << "\nbaresip:\n" << bs.child.output() << "\n";
            if (const char* keep = std::getenv("VORLIX_KEEP_BARESIP"))
                tls_test::runCommand({"cp", "-r", std::string(dir / "."), keep});
        }
    }
    // The engine's options; policy: its media encryption (2 required).
    std::vector<std::string> engineArgs(int policy) {
        if (policy != 0) {
            // The configuration the engine starts from (vorlixd writes its
            // defaults only into an empty file).
            tls_test::runCommand({"mkdir", "-p", dir / "engine/Library/Vorlix/cfg"});
            std::ofstream(dir / "engine/Library/Vorlix/cfg/Vorlix.ini")
                << "[VORLIX]\ncurSIP_alias = vorlixd\ncurSIP_useUDP = 1\ncurSIP_useTCP = 0\ncurUseH323 = 0\n"
                << "micDevice = Sine Microphone\nspeakerDevice = WAV Speaker\ncurSIP_mediaEncryption = " << policy
                << "\n";
        }
        return {"--root", dir / "engine", "--sip-port", std::to_string(enginePort), "--camera", kCamera,
                "--appdata", VORLIX_TEST_DATA "/../../../appdata", "--log", dir / "engine.log", "--tone",
                std::to_string(kEngineToneHz), "--speaker-wav", dir / "engine.wav"};
    }
    std::string bsFolder() {
        tls_test::runCommand({"mkdir", "-p", dir / "baresip"});
        return dir / "baresip";
    }
    bool engineLogHas(const std::string& text, int ms) {
        return waitFor([&] { return tls_test::readFile(dir / "engine.log").find(text) != std::string::npos; }, ms);
    }
    // Both sides decode the other's video and hear the other's tone.
    void expectMediaBothWays() {
        // baresip's camera picture is 352x288.
        EXPECT_TRUE(engineLogHas("MediumHandler_VIDEO: Video decoder resolution changed to 352x288.", 60000));
        EXPECT_TRUE(bs.child.waitOutput("video: receiving with resolution", 60000));
        const std::string shot = dir / "baresip/received.png";
        EXPECT_TRUE(waitFor(
            [&] {
                bs.command("/snapshot_recv " + shot);
                return waitFor([&] { return isPicture(shot); }, 1000);
            },
            20000))
            << "baresip took no picture of the engine's video";
        // A few seconds of tone each way.
        EXPECT_TRUE(waitFor(
            [&] { return toneSeconds(readWav16(dir / "engine.wav"), Baresip::kToneHz, kEngineToneHz) >= 2.0; },
            30000))
            << "the engine did not hear baresip's tone";
        EXPECT_TRUE(waitFor(
            [&] {
                int rate = 0;
                const std::vector<int16_t> heard = readPcmWav(bs.decodedWav(), rate);
                return rate > 0 && toneSecondsAt(heard, rate, kEngineToneHz, Baresip::kToneHz) >= 2.0;
            },
            30000))
            << "baresip did not hear the engine's tone";
    }

    static constexpr const char* kCamera = "Test Pattern Camera";
    TempDir dir;
    int enginePort = 0;
    Engine engine;
    Baresip bs;
};

// baresip's H.264 offer (packetization mode 0 under payload type 96) is
// answered in its own numbers, and the call carries audio and video each
// way, as the engine's local API lists them.
TEST_F(BaresipCall, BaresipCallsTheEngineWithAudioAndVideo) {
    std::vector<std::string> args = engineArgs(0);
    tls_test::ClosedPort noTraps;
    for (const std::string& a : {std::string("--autoanswer"), std::string("--mode"), std::string("broadcast"),
                                 std::string("--http-port"), std::string("0"), std::string("--trap-port"),
                                 std::to_string(noTraps.port())})
        args.push_back(a);
    ASSERT_TRUE(engine.start(args, 120)) << engine.child.output();
    ASSERT_TRUE(bs.start(bsFolder(), ";video_codecs=H264",
                         {"/dial sip:vorlixd@127.0.0.1:" + std::to_string(enginePort)}, 120))
        << bs.child.output();
    ASSERT_TRUE(engine.waitEvent("CALL_EVENT_STATE_CONNECTED", 60000)) << engine.child.output();

    const std::vector<std::string> offer = bs.tracedSdp("INVITE sip:vorlixd@");
    const std::vector<std::string> answer = bs.tracedSdp("SIP/2.0 200 OK");
    ASSERT_FALSE(offer.empty() || answer.empty()) << bs.child.output();
    EXPECT_EQ(formatsOf(offer, "video"), "96");
    EXPECT_EQ(formatsOf(answer, "video"), "96");
    EXPECT_TRUE(contains(answer, "a=rtpmap:96 H264/90000"));
    // Every answered audio format is one of the offer's.
    std::istringstream audio(formatsOf(answer, "audio"));
    const std::string offered = " " + formatsOf(offer, "audio") + " ";
    for (std::string pt; audio >> pt;) EXPECT_NE(offered.find(" " + pt + " "), std::string::npos) << pt;

    expectMediaBothWays();

    // Audio and video both ways, each in the format the SDP exchange chose.
    ASSERT_TRUE(engine.child.waitOutput("httpApiNotification", 1000));
    const std::string out = engine.child.output();
    const int port = std::atoi(notificationField(out, "httpApiNotification", "port").c_str());
    const std::string token = readToken(notificationField(out, "httpApiNotification", "tokenFile"));
    const HttpAnswer list = curlGet(port, "/status?cmd=listCalls", token);
    auto value = [&](const std::string& key) {
        const size_t at = list.body.find("call.0." + key + "=");
        if (at == std::string::npos) return std::string("?");
        const size_t from = at + key.size() + 8;
        return list.body.substr(from, list.body.find('\r', from) - from);
    };
    for (const char* direction : {"transmit", "receive"}) {
        SCOPED_TRACE(direction);
        EXPECT_EQ(value(std::string(direction) + "MediaType"), "A+V") << list.body;
        const std::string codecs = value(std::string(direction) + "Codecs");
        EXPECT_TRUE(codecs.rfind("G711", 0) == 0 && codecs.find(",H264_") == 5) << list.body;
    }

    EXPECT_TRUE(bs.command("/hangup"));
    EXPECT_TRUE(engine.waitEvent("CALL_EVENT_STATE_TERMINATED", 30000)) << engine.child.output();
}

// The engine, with media encryption required, calls baresip that wants
// SDES-SRTP: audio and video each way over SRTP.
TEST_F(BaresipCall, EngineCallsBaresipOverSdesSrtp) {
    ASSERT_TRUE(bs.start(bsFolder(), ";answermode=auto;mediaenc=srtp-mand", {}, 120)) << bs.child.output();
    std::vector<std::string> args = engineArgs(2);
    for (const std::string& a : {std::string("--call"), "sip:bs@127.0.0.1:" + std::to_string(bs.sipPort),
                                 std::string("--duration"), std::string("40")})
        args.push_back(a);
    ASSERT_TRUE(engine.start(args, 120)) << engine.child.output();
    ASSERT_TRUE(engine.waitEvent("CALL_EVENT_STATE_CONNECTED", 60000)) << engine.child.output();
    EXPECT_TRUE(bs.child.waitOutput("srtp: audio: SRTP is Enabled", 20000));
    EXPECT_TRUE(bs.child.waitOutput("srtp: video: SRTP is Enabled", 20000));
    const std::vector<std::string> answer = bs.tracedSdp("SIP/2.0 200 ");
    EXPECT_TRUE(contains(answer, "m=audio ") && contains(answer, "a=crypto:")) << bs.child.output();

    expectMediaBothWays();
    EXPECT_TRUE(bs.command("/hangup"));
    EXPECT_TRUE(engine.waitEvent("CALL_EVENT_STATE_TERMINATED", 30000)) << engine.child.output();
}

// baresip offering DTLS-SRTP to the engine that requires encryption: the
// call runs over DTLS-SRTP, audio and video each way.
TEST_F(BaresipCall, BaresipOffersDtlsSrtp) {
    std::vector<std::string> args = engineArgs(2);
    args.push_back("--autoanswer");
    ASSERT_TRUE(engine.start(args, 120)) << engine.child.output();
    ASSERT_TRUE(bs.start(bsFolder(), ";mediaenc=dtls_srtp",
                         {"/dial sip:vorlixd@127.0.0.1:" + std::to_string(enginePort)}, 120))
        << bs.child.output();
    ASSERT_TRUE(engine.waitEvent("CALL_EVENT_STATE_CONNECTED", 60000)) << engine.child.output();
    EXPECT_TRUE(bs.child.waitOutput("DTLS-SRTP complete (audio/RTP)", 30000));
    const std::vector<std::string> answer = bs.tracedSdp("SIP/2.0 200 OK");
    EXPECT_TRUE(contains(answer, "m=audio ") && contains(answer, "a=fingerprint:SHA-256 ")) << bs.child.output();
    expectMediaBothWays();
    EXPECT_TRUE(bs.command("/hangup"));
    EXPECT_TRUE(engine.waitEvent("CALL_EVENT_STATE_TERMINATED", 30000)) << engine.child.output();
}

// A DTLS-SRTP peer that knows no RFC 5939 reads the engine's SDES offer
// (DTLS only as a configuration, its setup and fingerprint plain lines)
// and answers on the offered RTP/SAVP with its DTLS setup and fingerprint
// and no crypto line: the engine takes that as the DTLS configuration it
// offered, and the call runs over DTLS-SRTP, audio and video each way.
TEST_F(BaresipCall, ADtlsOnlyAnswerToTheSdesOfferRunsOverDtlsSrtp) {
    ASSERT_TRUE(bs.start(bsFolder(), ";answermode=auto;mediaenc=dtls_srtp", {}, 120)) << bs.child.output();
    std::vector<std::string> args = engineArgs(2);
    for (const std::string& a : {std::string("--call"), "sip:bs@127.0.0.1:" + std::to_string(bs.sipPort),
                                 std::string("--duration"), std::string("40")})
        args.push_back(a);
    ASSERT_TRUE(engine.start(args, 120)) << engine.child.output();
    ASSERT_TRUE(engine.waitEvent("CALL_EVENT_STATE_CONNECTED", 60000)) << engine.child.output();

    const std::vector<std::string> offer = bs.tracedSdp("INVITE sip:bs@");
    ASSERT_FALSE(offer.empty()) << bs.child.output();
    EXPECT_TRUE(contains(offer, "a=tcap:1 UDP/TLS/RTP/SAVP") && contains(offer, "a=setup:actpass") &&
                contains(offer, "a=fingerprint:SHA-256 ") && contains(offer, "a=crypto:1 "))
        << bs.child.output();
    const std::vector<std::string> answer = bs.tracedSdp("SIP/2.0 200 ");
    EXPECT_TRUE(contains(answer, "m=audio ") && contains(answer, "a=fingerprint:SHA-256 ")) << bs.child.output();
    EXPECT_FALSE(contains(answer, "a=crypto:") || contains(answer, "a=acfg:")) << bs.child.output();
    EXPECT_TRUE(bs.child.waitOutput("DTLS-SRTP complete (audio/RTP)", 30000)) << bs.child.output();
    EXPECT_TRUE(engineLogHas("carries a DTLS setup and fingerprint and no crypto: taking the offered UDP/TLS/RTP/SAVP",
                             5000));

    expectMediaBothWays();
    EXPECT_TRUE(bs.command("/hangup"));
    EXPECT_TRUE(engine.waitEvent("CALL_EVENT_STATE_TERMINATED", 30000)) << engine.child.output();
    EXPECT_EQ(engine.child.output().find("DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED"), std::string::npos)
        << engine.child.output();
}

}  // namespace
