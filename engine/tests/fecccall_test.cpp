// Far-end camera control between two real engines (vorlixd) on loopback
// with H.224 negotiated over SIP: what one engine sends, the other logs as
// received H.281 messages.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "engine/tests/support/TextFile.h"
#include "engine/tests/support/VorlixdEngine.h"
#include "net/tests/support/tls_support.h"
#include "telephony/h224/H281Message.h"

namespace {

// The H.224 lines of a log, to show with a failure.
std::string h224Lines(const std::string& path) {
    // Splits the log's text into lines and keeps only those naming H224 or H281, each with its
    // newline, so a failure prints just the far-end-control traffic.
    std::istringstream in(readFile(path));
    std::string line, out;
    while (std::getline(in, line))
        if (line.find("H224") != std::string::npos || line.find("H281") != std::string::npos) out += line + "\n";
    return out;
}

// Built from the message's own toString, so the expected text follows that formatting instead of
// repeating it by hand.
std::string received(const H281Message& m) {
    return std::string("[H281] Received H281Message ") + m.toString().c_str() + ".";
}

TEST(FeccCall, TiltUpStartContinueStopReachTheFarEngine) {
    TempDir dir;
    Engine a, b;
    const int portB = tls_test::freePort();
    // b starts first and answers on its own, so a's call to sip:b at portB finds a listener as
    // soon as a starts.
    ASSERT_TRUE(b.start(
        {"--root", dir / "b", "--sip-port", std::to_string(portB), "--autoanswer", "--h224", "--log", dir / "b.log"}))
        << b.child.output();
    ASSERT_TRUE(a.start({"--root", dir / "a", "--sip-port", std::to_string(tls_test::freePort()), "--h224", "--control",
                         dir / "a.ctl", "--call", "sip:b@127.0.0.1:" + std::to_string(portB), "--duration", "8",
                         "--log", dir / "a.log"}))
        << a.child.output();
    // The control file is written only after both events, so the fecc commands reach a call that
    // is connected and already sending data.
    ASSERT_TRUE(a.waitEvent("CALL_EVENT_STATE_CONNECTED")) << a.child.output();
    ASSERT_TRUE(a.waitEvent("CALL_EVENT_DATA_TX")) << a.child.output();

    const std::string blog = dir / "b.log";

    // The three messages b should log share action 0x30, and only the start carries the timeout 9;
    // received() turns each into the line b writes.
    H281Message_START_ACTION start;
    start.setAction(0x30);
    start.setTimeout(9);
    H281Message_CONTINUE_ACTION more;
    more.setAction(0x30);
    H281Message_STOP_ACTION stop;
    stop.setAction(0x30);

    std::ofstream(dir / "a.ctl") << "fecc 4 1\n";
    ASSERT_TRUE(a.child.waitOutput("\"command\":\"fecc\",\"ok\":true", 20000)) << a.child.output();
    // At least two continue messages must arrive while the action runs, showing a repeats them
    // until told to stop.
    EXPECT_TRUE(waitFor([&] { return occurrences(readFile(blog), received(more)) >= 2; }))
        << h224Lines(blog) << h224Lines(dir / "a.log");
    std::ofstream(dir / "a.ctl") << "fecc 4 0\n";
    // The 2 waits for a second ok reply, since the first is already in a's output from the start
    // command.
    ASSERT_TRUE(a.child.waitOutput("\"command\":\"fecc\",\"ok\":true", 20000, 2)) << a.child.output();
    EXPECT_TRUE(waitFor([&] { return readFile(blog).find(received(stop)) != std::string::npos; }))
        << h224Lines(blog) << h224Lines(dir / "a.log");
    const std::string text = readFile(blog);
    // Exactly one start, and the order holds: the start precedes the first continue, and the last
    // continue precedes the stop.
    EXPECT_EQ(occurrences(text, received(start)), 1) << h224Lines(blog);
    EXPECT_LT(text.find(received(start)), text.find(received(more)));
    EXPECT_LT(text.rfind(received(more)), text.find(received(stop)));

    // a ends its call by itself after its duration and must exit with 0 within the wait; b is
    // stopped only then.
    EXPECT_EQ(a.child.wait(40000), 0) << a.child.output();
    EXPECT_EQ(b.stop(), 0);
}

}  // namespace
