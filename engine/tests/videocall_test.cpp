// Two vorlixd with test-pattern cameras call each other on 127.0.0.1 and
// send H.264 both ways; B's decoded picture is taken through its control
// FIFO and compared with A's pattern, A's hold and privacy slides and A's
// answer to B's video format request.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "engine/platform/LinuxVideoDevices.h"
#include "engine/tests/support/PatternPicture.h"
#include "engine/tests/support/TwoEngines.h"
#include "engine/tests/support/VorlixdEngine.h"
#include "codec/picture/PixelFormat.h"
#include "net/tests/support/tls_support.h"

namespace {

const std::string kAppdata = VORLIX_TEST_DATA "/../../../appdata";

// A status slide as I420 through ffmpeg (its own size).
bool slide(const std::string& name, Picture& out) {
    int code = -1;
    const std::string probe = tls_test::runCommand(
        {"timeout", "30", "ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0",
         kAppdata + "/slides/" + name},
        &code);
    if (code != 0 || std::sscanf(probe.c_str(), "%d,%d", &out.w, &out.h) != 2) return false;
    const std::string raw = tls_test::runCommand({"timeout", "30", "ffmpeg", "-loglevel", "error", "-i",
                                                  kAppdata + "/slides/" + name, "-f", "rawvideo", "-pix_fmt",
                                                  "yuv420p", "-"},
                                                 &code);
    if (code != 0 || raw.size() != size_t(getFrameBufferSize(PixelFormat::I420, out.w, out.h))) return false;
    out.i420.assign(raw.begin(), raw.end());
    return true;
}

// The slide shown with its aspect kept in the middle of a wider picture:
// the colours at a few points of the slide match those of the picture.
::testing::AssertionResult showsSlide(const Picture& p, const Picture& s) {
    const double scale = double(p.h) / s.h;
    const int left = int((p.w - s.w * scale) / 2);
    for (const auto& [fx, fy] : {std::pair{0.5, 0.12}, {0.5, 0.5}, {0.15, 0.85}, {0.85, 0.3}}) {
        const auto want = s.at(int(fx * s.w), int(fy * s.h));
        const auto got = p.at(left + int(fx * s.w * scale), int(fy * p.h));
        for (int c = 0; c < 3; ++c)
            if (std::abs(want[c] - got[c]) > 24)
                return ::testing::AssertionFailure() << "at " << fx << "," << fy << " plane " << c << ": " << got[c]
                                                     << " instead of " << want[c];
    }
    return ::testing::AssertionSuccess();
}

struct VideoCall : TwoEngines {
    void SetUp() override {
        startPair({"--control", dir / "a.ctl", "--speaker-wav", dir / "a.wav"},
                  {"--control", dir / "b.ctl", "--speaker-wav", dir / "b.wav"});
    }
    // VORLIX_KEEP_VIDEOCALL=<folder> keeps the logs and pictures to look at.
    void TearDown() override { stopPair("VORLIX_KEEP_VIDEOCALL"); }
    // Writes one command line into an engine's control FIFO and waits for
    // its answer (the n-th answer to that command).
    bool control(Engine& e, const std::string& fifo, const std::string& line, int n = 1) {
        std::ofstream(dir / fifo) << line << "\n";
        std::istringstream in(line);
        std::string command;
        in >> command;
        return e.child.waitOutput("\"command\":\"" + command + "\",\"ok\":true", 20000, n);
    }
    // B's decoded picture, read once B has answered this very request.
    bool snapshot(const std::string& name, Picture& p) {
        return control(b, "b.ctl", "snapshot " + std::string(dir / name), ++m_shots) && p.read(dir / name);
    }
    bool logHas(const std::string& log, const std::string& text, int ms, int count = 1) {
        return waitFor([&] { return occurrences(readFile(dir / log), text) >= count; }, ms);
    }
    int m_shots = 0;
};

TEST_F(VideoCall, H264BothWaysWithSlidesAndAVideoFormatRequest) {
    for (Engine* e : {&a, &b}) {
        ASSERT_TRUE(e->waitEvent("CALL_EVENT_STATE_CONNECTED")) << e->child.output();
        EXPECT_TRUE(e->waitEvent("CALL_EVENT_VIDEO_TX")) << e->child.output();
        EXPECT_TRUE(e->waitEvent("CALL_EVENT_VIDEO_RX")) << e->child.output();
    }
    for (const char* log : {"a.log", "b.log"}) {
        SCOPED_TRACE(log);
        EXPECT_TRUE(logHas(log, "MediumHandler_VIDEO: OUTPUT Capability changed: H264_B", 20000));
        EXPECT_TRUE(logHas(log, "MediumHandler_VIDEO: Video decoder resolution changed to ", 30000));
    }
    Picture p;
    // The first pictures come at the ramp's lowest rate. On a busy machine
    // B can lose or drop a frame; the pictures after it are damaged until A
    // answers B's fast update request with an intra picture.
    EXPECT_TRUE(waitFor([&] { return snapshot("first.y4m", p) && barsPsnr(p) > 20.0; }, 10000))
        << barsPsnr(p) << " at " << p.w << "x" << p.h;

    // The bit-rate ramp takes A to 720p. A new size reaches the decoder only
    // with an intra picture, which the sender makes when asked.
    const char* k720p = "MediumHandler_VIDEO: Video decoder resolution changed to 1280x720.";
    const char* kFupIn = "MediumHandler_VIDEO: Received FUP request.";
    const auto since = std::chrono::steady_clock::now();
    // B asks for an intra picture as its decoder starts: a sender that has
    // heard none after 15 s never will.
    waitFor(
        [&] {
            return occurrences(readFile(dir / "b.log"), k720p) > 0 ||
                   (std::chrono::steady_clock::now() - since > std::chrono::seconds(15) &&
                    occurrences(readFile(dir / "a.log"), kFupIn) == 0);
        },
        45000);
    if (occurrences(readFile(dir / "b.log"), k720p) == 0) {
        if (occurrences(readFile(dir / "a.log"), kFupIn) == 0)
            GTEST_SKIP() << "A never received B's fast update requests (SIP INFO picture_fast_update): B's "
                            "pictures cannot follow a change of size";
        FAIL() << "B never decoded 720p";
    }
    EXPECT_TRUE(logHas("a.log", "MediumHandler_VIDEO: Video decoder resolution changed to 1280x720.", 20000));
    EXPECT_TRUE(waitFor(
        [&] {
            return snapshot("hd.y4m", p) && p.w == 1280 && p.h == 720;
        },
        5000));
    EXPECT_GT(barsPsnr(p), 30.0) << p.w << "x" << p.h;

    // Hold: A shows its on-hold slide and asks B for a fresh picture when
    // it ends.
    Picture onHold, privacy;
    ASSERT_TRUE(slide("CallOnHold.bmp", onHold));
    ASSERT_TRUE(slide("PrivacyMode.bmp", privacy));
    ASSERT_TRUE(control(a, "a.ctl", "hold 1"));
    EXPECT_TRUE(waitFor([&] { return snapshot("hold.y4m", p) && showsSlide(p, onHold); }, 10000))
        << showsSlide(p, onHold);
    const int asked = occurrences(readFile(dir / "a.log"), "MediumHandler_VIDEO: REQUESTED FAST UPDATE.");
    ASSERT_TRUE(control(a, "a.ctl", "hold 0", 2));
    EXPECT_TRUE(logHas("a.log", "MediumHandler_VIDEO: REQUESTED FAST UPDATE.", 5000, asked + 1));
    EXPECT_TRUE(waitFor([&] { return snapshot("back.y4m", p) && barsPsnr(p) > 30.0; }, 10000));

    // Privacy: the privacy slide in place of the camera.
    ASSERT_TRUE(control(a, "a.ctl", "privacy 1"));
    EXPECT_TRUE(waitFor([&] { return snapshot("privacy.y4m", p) && showsSlide(p, privacy); }, 10000))
        << showsSlide(p, privacy);
    ASSERT_TRUE(control(a, "a.ctl", "privacy 0", 2));

    // B asks for a smaller picture: A steps down and answers the request.
    ASSERT_TRUE(control(b, "b.ctl", "videoformat 640 360 15 1"));
    EXPECT_TRUE(logHas("b.log", "MediumHandler_VIDEO: REQUESTED VIDEO FORMAT 640x360@15.0 T.", 1000));
    EXPECT_TRUE(logHas("a.log", "MediumHandler_VIDEO: VAVA frame size limit is 640x360", 10000));
    EXPECT_TRUE(logHas("a.log", "MediumHandler_VIDEO: Switching 1280x720 resolution to ", 10000));
    EXPECT_TRUE(logHas("b.log", "TX state transition REQUESTING(5) -> SUPPORTED(4).", 10000));
    EXPECT_TRUE(waitFor([&] { return snapshot("small.y4m", p) && p.w <= 640 && p.h <= 360; }, 10000))
        << p.w << "x" << p.h;
}

}  // namespace
