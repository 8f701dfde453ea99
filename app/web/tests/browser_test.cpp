// The page in a real browser: Debian's headless chromium, driven over its
// DevTools protocol by a python3 script, against a window of the test's
// own. Screenshots of each step stay in the build folder as artefacts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "app/web/WebFront.h"
#include "base/tests/support/TempDir.h"
#include "base/tests/support/TestPorts.h"
#include "ios/platform/MainLoop.h"
#include "support/PageWindow.h"

namespace {

bool haveBrowser() {
    return std::system("command -v chromium >/dev/null 2>&1 && /usr/bin/python3 -c 'import websocket' 2>/dev/null") ==
           0;
}

// In the page: the next frame's decode ends 400 ms late.
const char* kFirstDecodeLate =
    "window.createImageBitmap = ((decode) => { let first = true; return (blob) => {"
    " const late = first; first = false; return decode(blob).then((b) =>"
    " new Promise((done) => setTimeout(() => done(b), late ? 400 : 0))); }; })(window.createImageBitmap);";

TEST(Browser, PersonSeesTapsAndTypesOnThePage) {
    if (!haveBrowser()) GTEST_SKIP() << "chromium or python3-websocket missing (scripts/install-deps.sh)";
    MainLoop loop{MainLoop::Clock::REAL};
    MainLoop::setMain(&loop);
    TempDir dir;
    {
        web_test::PageWindow page;
        WebFront::Options o;
        o.tokenFile = dir / "front.token";
        o.resourceFolder = VORLIX_PROJECT_APPDATA;
        WebFront front(*page.window, Application::shared(), loop, o);
        ASSERT_TRUE(front.start());

        // Points on the test's window: the button (blue, green once
        // tapped), the window's grey below it, the text field. The first
        // frame after the press decodes late, as a large one can: the
        // green one that follows must stay on the page.
        const std::string steps = R"([
            {"open": true, "timeout": 60},
            {"wait_pixel": [100, 60, [0, 0, 255]]},
            {"screenshot": "01-opened"},
            {"eval": ")" + std::string(kFirstDecodeLate) + R"("},
            {"click": [100, 60]},
            {"wait_pixel": [10, 500, [0, 255, 0]]},
            {"sleep": 0.6},
            {"wait_pixel": [10, 500, [0, 255, 0]], "timeout": 1},
            {"wait_panel": "Badge: 3"},
            {"wait_panel": "Incoming call"},
            {"wait_link": "https://example.test/help"},
            {"screenshot": "02-tapped"},
            {"click": [60, 182]},
            {"keys": "qel phonex\b"},
            {"device": "background"},
            {"wait_panel": "State: background"},
            {"screenshot": "03-typed"}
        ])";
        std::ofstream(dir / "steps.json") << steps;
        const std::string artefacts = VORLIX_ARTEFACTS "/browser";
        const int devtools = vorlix_test::reservePorts(1);
        const std::string cmd = "timeout 240 /usr/bin/python3 " VORLIX_TEST_DATA "/browser_drive.py --devtools-port " +
                                std::to_string(devtools) + " --profile " + (dir / "profile") + " --address '" +
                                front.address() + "' --steps " + (dir / "steps.json") + " --artefacts " + artefacts +
                                " 2>&1";
        std::string output;
        std::atomic<bool> done{false};
        int status = -1;
        std::thread driver([&] {
            if (FILE* p = popen(cmd.c_str(), "r")) {
                char buf[1024];
                size_t n;
                while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
                status = pclose(p);
            }
            done = true;
        });
        // The window lives on this thread: run it while the browser works.
        while (!done) loop.runFor(10);
        driver.join();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_EQ(page.taps, 1);
        EXPECT_EQ(page.field->text(), "qel phone");
        EXPECT_EQ(Application::shared().applicationState(), Application::STATE_BACKGROUND);
        EXPECT_GE(front.framesSent(), 2u);
        front.stop();
    }
    MainLoop::setMain(nullptr);
}

}  // namespace
