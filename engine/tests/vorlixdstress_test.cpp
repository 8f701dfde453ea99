// Two vorlixd on loopback, as a user runs them: A calls B again and again
// through A's HTTP API while B's speaker and microphone are switched in its
// user configuration and "updateCfg" applies them. Every request must be
// answered in time, every call must connect and end, and both engines must
// stop on SIGTERM within ten seconds.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "engine/tests/support/ApiClient.h"
#include "engine/tests/support/ChildProcess.h"
#include "engine/tests/support/VorlixdEngine.h"
#include "engine/tests/support/VorlixdOutput.h"
#include "engine/tests/support/Watchdog.h"
#include "engine/vorlixd/VorlixDaemon.h"

namespace {

// An answer takes this long only when the engine is stuck.
constexpr int kStallMs = 30000;
constexpr int kCalls = 60;
constexpr auto kBudget = std::chrono::seconds(50);
constexpr int kStopMs = 10000;

struct Daemon {
    bool start(const std::vector<std::string>& args) {
        std::vector<std::string> full = {"timeout", "300", VORLIXD_PATH};
        const std::vector<std::string> rtp = rtpPortsOption();
        full.insert(full.end(), rtp.begin(), rtp.end());
        full.insert(full.end(), args.begin(), args.end());
        if (!child.start(full) || !child.waitOutput("httpApiNotification", 30000)) return false;
        port = std::atoi(notificationField(child.output(), "httpApiNotification", "port").c_str());
        token = readToken(notificationField(child.output(), "httpApiNotification", "tokenFile"));
        return port > 0 && !token.empty();
    }
    HttpAnswer get(const std::string& pathAndQuery) { return curlGet(port, pathAndQuery, token); }
    // How many call events of that number the engine printed so far.
    int events(int event) {
        const std::string out = child.output();
        const std::string key = "\"event\":" + std::to_string(event) + ",";
        int n = 0;
        for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) ++n;
        return n;
    }
    ChildProcess child;
    int port = 0;
    std::string token;
};

std::string userConfig(const std::string& root) {
    const std::string found = tls_test::runCommand({"find", root, "-name", "Vorlix.ini"});
    return found.substr(0, found.find('\n'));
}

}  // namespace

TEST(VorlixdStress, DeviceSwitchesDuringCallsNeverStallAndStopEnds) {
    constexpr int kConnected = 6;
    constexpr int kTerminated = 8;
    TempDir dir;
    const int portB = tls_test::freePort();
    Daemon a, b;
    ASSERT_TRUE(b.start({"--root", dir / "b", "--mode", "broadcast", "--http-port", "0", "--sip-port",
                         std::to_string(portB), "--autoanswer", "--log", dir / "b.log"}))
        << b.child.output();
    ASSERT_TRUE(a.start({"--root", dir / "a", "--mode", "broadcast", "--http-port", "0", "--sip-port",
                         std::to_string(tls_test::freePort()), "--log", dir / "a.log"}))
        << a.child.output();
    const std::string cfgB = userConfig(dir / "b");
    ASSERT_FALSE(cfgB.empty());

    Watchdog dog(kStallMs);
    std::atomic<bool> stop{false};
    std::atomic<int> applied{0};
    std::atomic<int> unanswered{0};
    std::thread switcher([&] {
        const int ch = dog.add("B's device switch");
        for (int i = 0; !stop; ++i) {
            const bool other = i % 2;
            VorlixDaemon::updateKeys(cfgB, "VORLIX",
                                     {{"speakerDevice", other ? "Null Speaker" : "WAV Speaker"},
                                      {"micDevice", other ? "-" : "Sine Microphone"}});
            dog.mark(ch, "updateCfg " + std::to_string(i));
            if (b.get("/config?cmd=updateCfg").status == 200)
                ++applied;
            else
                ++unanswered;
        }
        dog.done(ch);
    });

    const int ch = dog.add("A's calls");
    const std::string dial = "/status?cmd=makeCall&dialStr=sip:b@127.0.0.1:" + std::to_string(portB);
    const auto start = std::chrono::steady_clock::now();
    int calls = 0;
    int busy = 0;
    std::string failed;
    while (calls < kCalls && std::chrono::steady_clock::now() - start < kBudget && failed.empty()) {
        const int connectedB = b.events(kConnected);
        const int endedA = a.events(kTerminated);
        const int endedB = b.events(kTerminated);
        dog.mark(ch, "makeCall " + std::to_string(calls));
        // The previous call may still count against A's limit for a moment
        // after its end was reported.
        HttpAnswer r;
        if (!waitFor([&] { return (r = a.get(dial)).has("res=OK") || r.status != 200; }, kStallMs)) {
            failed = "A refused the call: " + r.body;
            break;
        }
        dog.mark(ch, "answer " + std::to_string(calls));
        if (!waitFor([&] { return b.events(kConnected) > connectedB || a.events(kTerminated) > endedA; }, kStallMs)) {
            failed = "B never answered";
            break;
        }
        if (b.events(kConnected) == connectedB) {
            // B was still busy with the previous call: a user dials again.
            if (++busy > kCalls) failed = "B stayed busy";
            continue;
        }
        dog.mark(ch, "dropCall " + std::to_string(calls));
        a.get("/status?cmd=dropCall&line=0");
        if (!waitFor([&] { return a.events(kTerminated) > endedA && b.events(kTerminated) > endedB; }, kStallMs))
            failed = "the call never ended";
        ++calls;
    }
    dog.done(ch);
    stop = true;
    switcher.join();
    EXPECT_TRUE(failed.empty()) << failed << " in call " << calls << "\n" << b.child.output();
    EXPECT_EQ(unanswered.load(), 0) << "updateCfg requests B did not answer";
    EXPECT_GT(applied.load(), calls) << "the devices hardly changed during the calls";

    for (Daemon* d : {&a, &b}) {
        const auto asked = std::chrono::steady_clock::now();
        d->child.signal(SIGTERM);
        EXPECT_EQ(d->child.wait(kStopMs + 5000), 0) << d->child.output();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(kStopMs));
    }
    // With the variable set to a folder, both engines' files are kept there.
    if (const char* keep = std::getenv("VORLIX_STRESS_KEEP")) tls_test::runCommand({"cp", "-r", dir / ".", keep});
    RecordProperty("calls", calls);
    RecordProperty("busy", busy);
    RecordProperty("updates", applied.load());
}
