// The whole road in a real browser: qelphone with its demo behind the web
// front, headless chromium driven over DevTools as a person would use the
// page. Screenshots of each step stay in the build folder as artefacts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "base/tests/support/ChildExec.h"
#include "base/tests/support/TempDir.h"
#include "base/tests/support/TestPorts.h"

namespace {

using Clock = std::chrono::steady_clock;

bool haveBrowser() {
    return std::system("command -v chromium >/dev/null 2>&1 && /usr/bin/python3 -c 'import websocket' 2>/dev/null") ==
           0;
}

// qelphone --demo --ui web, its standard output on a pipe.
class Qelphone {
public:
    explicit Qelphone(const TempDir& dir, int port) {
        // The phone's log, with the in-call screen's touches, for a failed road.
        const std::string root = dir / "root";
        ::mkdir(root.c_str(), 0700);
        std::ofstream(root + "/unilog.cfg") << "rootCategory = INFO, F\n"
                                               "category.vorlios.iosOGLViewController = DEBUG, F\n"
                                               "appender.F = FileAppender\nappender.F.File = "
                                            << root << "/engine.log\n";
        // The demo's calls keep to this program's ports.
        const std::string rtpPorts = vorlix_test::rtpPortsOption()[1];
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            vorlix_test::closeInheritedDescriptors();
            const std::string token = dir / "token";
            const std::string portText = std::to_string(port);
            execl(VORLIX_QELPHONE, "qelphone", "--demo", "--ui", "web", "--port", portText.c_str(), "--root",
                  root.c_str(), "--token-file", token.c_str(), "--rtp-ports", rtpPorts.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        m_out = out[0];
    }
    ~Qelphone() {
        stop();
        if (m_out >= 0) close(m_out);
    }

    // The page's address from "qelphone: open <address>"; "" when it did
    // not come within the time.
    std::string address(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            size_t at = m_text.find("qelphone: open ");
            size_t nl = at == std::string::npos ? at : m_text.find('\n', at);
            if (nl != std::string::npos) return m_text.substr(at + 15, nl - at - 15);
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[512];
            ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0) break;
            m_text.append(buf, size_t(n));
        }
        return "";
    }
    const std::string& output() const { return m_text; }

    // SIGTERM: it signs out and stops its demo; killed when it takes longer.
    int stop() {
        if (m_pid <= 0) return m_status;
        kill(m_pid, SIGTERM);
        const auto end = Clock::now() + std::chrono::seconds(40);
        while (waitpid(m_pid, &m_status, WNOHANG) == 0) {
            if (Clock::now() > end) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &m_status, 0);
                break;
            }
            usleep(20000);
        }
        m_pid = -1;
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_status = -1;
    std::string m_text;
};

std::string drive(const TempDir& dir, const std::string& address, const std::string& steps, const char* folder,
                  int& status) {
    std::ofstream(dir / "steps.json") << steps;
    const int devtools = vorlix_test::reservePorts(1);
    const std::string cmd = "timeout 400 /usr/bin/python3 " VORLIX_TEST_DATA "/browser_drive.py --devtools-port " +
                            std::to_string(devtools) + " --profile " + (dir / "profile") + " --address '" + address +
                            "' --steps " + (dir / "steps.json") + " --artefacts " VORLIX_ARTEFACTS "/" + folder +
                            " 2>&1";
    std::string output;
    status = -1;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[1024];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
        status = pclose(p);
    }
    return output;
}

// After a failed road: the phone's and its demo's logs beside the
// screenshots, for the step that failed.
void keepLogs(const TempDir& dir, const char* folder) {
    const std::string to = std::string(VORLIX_ARTEFACTS "/") + folder + "/logs";
    const std::string cmd = "rm -rf '" + to + "' && mkdir -p '" + to + "' && cd '" + (dir / "root") +
                            "' && find . -name '*.log' -exec cp --parents {} '" + to + "' \\;";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "the logs could not be kept in %s\n", to.c_str());
}

// Points on the phone's screen (320 x 568): the sign-in form, the main
// screen's toolbar and first language button, then the peer's yellow bar
// in the upper half of the in-call screen (portrait).
const char* kToTheCall = R"(
    {"open": true, "timeout": 90},
    {"wait_pixel": [160, 174, [255, 255, 255]], "timeout": 60},
    {"screenshot": "01-sign-in"},
    {"click": [160, 174]},
    {"keys": "demo"},
    {"click": [160, 244]},
    {"keys": "demo-password\n"},
    {"sleep": 1},
    {"screenshot": "02-filled-in"},
    {"click": [160, 344]},
    {"wait_pixel": [150, 10, [23, 25, 28]], "tolerance": 16, "timeout": 60},
    {"screenshot": "03-main-screen"},
    {"click": [160, 95]},
    {"wait_pixel": [60, 120, [255, 255, 0]], "tolerance": 48, "timeout": 60},
    {"screenshot": "04-in-call"})";

#ifdef VORLIX_QELPHONE
TEST(BrowserRoad, SignInAndCallFromThePage) {
    if (!haveBrowser()) GTEST_SKIP() << "chromium or python3-websocket missing (scripts/install-deps.sh)";
    TempDir dir;
    Qelphone phone(dir, vorlix_test::reservePorts(1));
    const std::string address = phone.address(120000);
    ASSERT_NE(address, "") << phone.output();
    EXPECT_EQ(address.rfind("http://127.0.0.1:", 0), 0u);
    int status = -1;
    const std::string out = drive(dir, address, std::string("[") + kToTheCall + "]", "road", status);
    const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const int code = phone.stop();
    if (!passed) keepLogs(dir, "road");
    EXPECT_TRUE(passed) << out;
    EXPECT_TRUE(WIFEXITED(code) && WEXITSTATUS(code) == 0) << phone.output();
}

// The whole road: on to the in-call screen, turned to landscape with the
// peer's colour bars over the whole screen, the menu shown by a tap, hang
// up back to the language buttons.
TEST(BrowserRoad, SignInCallAndHangUpFromThePage) {
    if (!haveBrowser()) GTEST_SKIP() << "chromium or python3-websocket missing (scripts/install-deps.sh)";
    TempDir dir;
    Qelphone phone(dir, vorlix_test::reservePorts(1));
    const std::string address = phone.address(120000);
    ASSERT_NE(address, "") << phone.output();
    int status = -1;
    const std::string steps = std::string("[") + kToTheCall + R"(,
        {"device": "rotate"},
        {"wait_pixel": [60, 260, [255, 255, 0]], "tolerance": 48, "timeout": 60},
        {"wait_pixel": [140, 260, [0, 255, 0]], "tolerance": 48, "timeout": 10},
        {"wait_pixel": [260, 260, [0, 0, 255]], "tolerance": 48, "timeout": 10},
        {"screenshot": "05-in-call"},
        {"click": [160, 150]},
        {"wait_pixel": [245, 25, [220, 33, 33]], "tolerance": 48, "timeout": 10},
        {"screenshot": "06-menu"},
        {"click": [245, 25]},
        {"wait_pixel": [150, 10, [23, 25, 28]], "tolerance": 16, "timeout": 60},
        {"sleep": 1},
        {"screenshot": "07-hung-up"}])";
    const std::string out = drive(dir, address, steps, "road-full", status);
    const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const int code = phone.stop();
    if (!passed) keepLogs(dir, "road-full");
    EXPECT_TRUE(passed) << out;
    EXPECT_TRUE(WIFEXITED(code) && WEXITSTATUS(code) == 0) << phone.output();
}
#else
TEST(BrowserRoad, SignInAndCallFromThePage) { GTEST_SKIP() << "built without qelphone"; }
#endif

}  // namespace
