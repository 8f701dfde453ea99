// vorlixctl as a program: two consoles on 127.0.0.1 call each other through
// their JSON interfaces (A calls as soon as it started, B answers by itself
// and writes what it hears into its root's "speaker.wav"), and the
// console's own rules: JSON lines only on standard output, a clean end at
// the end of input, bad options refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/json/JSON.h"
#include "base/tests/support/TempDir.h"
#include "base/tests/support/TestPorts.h"
#include "base/tests/support/Wait.h"
#include "codec/tests/support/AudioProbe.h"
#include "engine/tests/support/WavFile.h"
#include "ios/tests/support/ConsoleProcess.h"
#include "sip/tests/support/SipStack.h"

using sip_test::freeSipPort;

namespace {

constexpr int kStepMs = 30000;
long fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The sample rate a WAV file's header gives (0 when it has none yet).
int wavRate(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    unsigned char h[28] = {};
    if (!f.read(reinterpret_cast<char*>(h), sizeof h)) return 0;
    return h[24] | h[25] << 8 | h[26] << 16 | h[27] << 24;
}

struct Console {
    Console(const std::string& name, int port, bool answer) : root(dir / name), sipPort(port) {
        std::vector<std::string> args = {VORLIXCTL_PATH, "--root", root, "--sip-port", std::to_string(sipPort),
                                         "--log", dir / (name + ".log"), "--log-level", "DEBUG"};
        const std::vector<std::string> rtp = vorlix_test::rtpPortsOption();
        args.insert(args.end(), rtp.begin(), rtp.end());
        if (answer) args.push_back("--answer-incoming");
        started = process.start(args, dir / (name + ".err"));
    }
    // The first line from the last one matched on with every piece.
    bool expect(const std::vector<std::string>& pieces) {
        const int at = process.waitLine(pieces, kStepMs, next);
        if (at < 0) return false;
        next = static_cast<size_t>(at) + 1;
        return true;
    }
    // Signed in: user settings asked for and given, start-up complete.
    bool signIn() {
        return expect({"\"notification\":\"requestUserSettings\""}) &&
               process.send(R"({"command":"setUserSettings","params":{"userSettings":{}},"seqN":1})") &&
               process.waitLine({"\"command\":\"setUserSettings\"", "\"returnValue\":true"}, kStepMs) >= 0 &&
               process.waitLine({"\"notification\":\"initCompleted\""}, kStepMs) >= 0;
    }
    std::string log() { return dir.str() + " stdout:\n" + joined(); }
    std::string joined() {
        std::string all;
        for (const std::string& l : process.lines()) all += l + "\n";
        return all;
    }

    TempDir dir;
    std::string root;
    int sipPort;
    ConsoleProcess process;
    bool started = false;
    size_t next = 0;
};

bool allJson(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) {
        JSON_object o;
        if (!o.parse(l) || o.toString().view() != l) return false;
    }
    return true;
}

}  // namespace

TEST(Vorlixctl, LoopbackCallBetweenTwoConsoles) {
    Console b("b", freeSipPort(true), true);
    Console a("a", freeSipPort(true), false);
    ASSERT_TRUE(a.started && b.started);
    ASSERT_TRUE(b.signIn()) << b.log();
    ASSERT_TRUE(a.signIn()) << a.log();

    // A call placed as soon as the start-up completed waits for the SIP
    // endpoint, which then reports itself ready (no registrar: not
    // registered), instead of failing with "noEndpointAvailable".
    const std::string dial = "sip:b@127.0.0.1:" + std::to_string(b.sipPort);
    ASSERT_TRUE(a.process.send(R"({"command":"makeCall","params":{"dialString":")" + dial + R"("},"seqN":10})"));
    const int placed = a.process.waitLine({"\"command\":\"makeCall\"", "\"seqN\":10"}, kStepMs);
    ASSERT_GE(placed, 0) << a.log();
    EXPECT_NE(a.process.line(placed).find("\"notification\":\"callStarted\""), std::string::npos)
        << a.process.line(placed);
    EXPECT_GE(a.process.waitLine({"\"endpointNotification\"", "\"endpoint\":\"sip\"",
                                  "\"type\":\"STATUS_NOTREGISTERED\""},
                                 kStepMs),
              0)
        << a.log();
    EXPECT_TRUE(a.expect({"\"notification\":\"callStarted\"", "\"lineNum\":0"}));

    // B answers by itself; its answer and the connection may come in
    // either order.
    ASSERT_TRUE(b.expect({"\"callNotification\"", "\"type\":\"STATE_INCOMING\""})) << b.log();
    EXPECT_GE(b.process.waitLine({"\"command\":\"answerCall\"", "\"returnValue\":true"}, kStepMs, b.next), 0)
        << b.log();
    EXPECT_GE(b.process.waitLine({"\"callNotification\"", "\"type\":\"STATE_CONNECTED\""}, kStepMs, b.next), 0)
        << b.log();
    EXPECT_TRUE(a.expect({"\"callNotification\"", "\"type\":\"STATE_CONNECTED\""})) << a.log();
    // A's microphone hears the default tone and B's loudspeaker writes it
    // into "speaker.wav" in its root: a second and a half of the call.
    const std::string bWav = b.root + "/speaker.wav";
    const long atConnect = fileSize(bWav);
    const int rate = wavRate(bWav);
    ASSERT_GT(rate, 0) << bWav;
    EXPECT_TRUE(waitFor([&] { return fileSize(bWav) > atConnect + rate * 3; }, kStepMs)) << fileSize(bWav);

    ASSERT_TRUE(a.process.send(R"({"command":"dropCall","params":{"lineNum":0},"seqN":50})"));
    EXPECT_TRUE(a.expect({"\"command\":\"dropCall\"", "\"seqN\":50", "\"returnValue\":true"})) << a.log();
    EXPECT_TRUE(a.process.waitLine({"\"type\":\"STATE_TERMINATED\""}, kStepMs) >= 0) << a.log();
    EXPECT_TRUE(b.process.waitLine({"\"type\":\"STATE_TERMINATED\""}, kStepMs) >= 0) << b.log();

    for (Console* c : {&a, &b}) {
        ASSERT_TRUE(c->process.send(R"({"command":"quit","params":{},"seqN":99})"));
        EXPECT_GE(c->process.waitLine({"\"notification\":\"quitting\""}, kStepMs), 0) << c->log();
        EXPECT_GE(c->process.waitLine({"\"command\":\"quit\"", "\"returnValue\":true"}, kStepMs), 0) << c->log();
    }
    // Standard input stays open: the "quit" response alone ends them.
    EXPECT_EQ(a.process.wait(kStepMs), 0) << a.log();
    EXPECT_EQ(b.process.wait(kStepMs), 0) << b.log();
    EXPECT_TRUE(allJson(a.process.lines())) << a.joined();
    EXPECT_TRUE(allJson(b.process.lines())) << b.joined();
    // Closed with the program, the file is whole: 440 Hz stands out.
    const std::vector<int16_t> heard = readWav16(bWav);
    int toneBlocks = 0;
    const int n = rate / 10;
    for (size_t at = 0; at + n <= heard.size(); at += n) {
        if (audio_probe::energy(heard.data() + at, n) > 1e4 &&
            audio_probe::goertzel(heard.data() + at, n, 440, rate) >
                20 * audio_probe::goertzel(heard.data() + at, n, 880, rate))
            ++toneBlocks;
    }
    EXPECT_GE(toneBlocks, 5) << heard.size() << " samples";
}

TEST(Vorlixctl, EndOfInputStopsCleanlyAndSecretsStayMasked) {
    TempDir dir;
    ConsoleProcess p;
    ASSERT_TRUE(p.start({VORLIXCTL_PATH, "--root", dir / "root", "--sip-port", std::to_string(freeSipPort(true)),
                         "--model", "iPad4,9"},
                        dir / "err"));
    ASSERT_GE(p.waitLine({"\"notification\":\"requestUserSettings\""}, kStepMs), 0);
    // A line that is no JSON is answered, not fatal; appData comes back
    // with the response, its secret masked.
    ASSERT_TRUE(p.send("this is not json"));
    ASSERT_TRUE(p.send(R"({"command":"getAppInfo","params":{},"seqN":3,"appData":{"password":"hunter2"}})"));
    ASSERT_TRUE(p.send("   "));
    // Commands still queued at the end of input are answered before the
    // console quits.
    p.closeInput();
    EXPECT_EQ(p.wait(kStepMs), 0);
    EXPECT_GE(p.waitLine({"\"command\":\"getAppInfo\"", "\"seqN\":3", "\"appData\""}, kStepMs), 0);
    EXPECT_GE(p.waitLine({"\"command\":\"quit\"", "\"returnValue\":true"}, kStepMs), 0);
    std::string all;
    for (const std::string& l : p.lines()) all += l + "\n";
    EXPECT_EQ(all.find("hunter2"), std::string::npos) << all;
    EXPECT_TRUE(allJson(p.lines())) << all;
    EXPECT_NE(TempDir::read(dir / "root/product.ini").find("machineModel = iPad4,9"), std::string::npos);
}

TEST(Vorlixctl, BadOptionsAreRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"--sip-port", "0"}, {"--sip-port", "x"}, {"--rtp-ports", "6000-6001"}, {"--model", "a b"},
        {"--log-level", "LOUD"}, {"--root"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ConsoleProcess p;
        std::vector<std::string> args = {VORLIXCTL_PATH};
        args.insert(args.end(), c.begin(), c.end());
        ASSERT_TRUE(p.start(args, dir / "err"));
        EXPECT_EQ(p.wait(kStepMs), 2) << c[0];
        EXPECT_TRUE(p.lines().empty());
    }
}
