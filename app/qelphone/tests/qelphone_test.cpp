// The program: its options, its exit codes in script mode, and the demo's
// stand-ins started in order on 127.0.0.1 and none of them left once the
// demo or the program ends (also when the program is told to stop).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "app/qelphone/DemoServers.h"
#include "app/qelphone/QelphoneOptions.h"
#include "base/tests/support/ChildExec.h"
#include "base/tests/support/TempDir.h"
#include "base/tests/support/TestPorts.h"

namespace {

// A provider that answers nothing: the program never leaves the machine.
const char* kNoProvider = "https://127.0.0.1:9/api/";

// Processes whose command line mentions text.
std::vector<pid_t> processesMentioning(const std::string& text) {
    // Scans /proc: a non-numeric entry gives atoi 0 and is skipped, and so is this test's own
    // process. cmdline holds the arguments separated by NUL bytes; the search runs over all of
    // them.
    std::vector<pid_t> out;
    DIR* proc = opendir("/proc");
    // When /proc cannot be opened the loop never runs and the result is empty.
    while (dirent* e = proc ? readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0 || pid == getpid()) continue;
        // A process that ends meanwhile fails the read (ESRCH): it is gone.
        std::string cmdline;
        const int fd = ::open((std::string("/proc/") + e->d_name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buf[4096];
        // Reads in 4096-byte pieces until end of file or an error.
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) cmdline.append(buf, size_t(n));
        ::close(fd);
        if (cmdline.find(text) != std::string::npos) out.push_back(pid);
    }
    if (proc) closedir(proc);
    return out;
}

bool listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The program with args; stdout and stderr collected. stopWhen: a text of
// stdout on which the program is sent SIGTERM.
struct ProgramRun {
    // -1 when the pipes could not be made and the program never ran.
    int code = -1;
    std::string out, err;
    // Stays -1 unless SIGTERM was sent.
    int64_t stopToExitMs = -1;  // from the SIGTERM to the end of the program
};
ProgramRun qelphone(const std::vector<std::string>& args, int timeoutMs = 120000, const std::string& stopWhen = "") {
    // Fetched before the fork, so the child only moves descriptors, builds argv and calls exec.
    const std::vector<std::string> rtpPorts = vorlix_test::rtpPortsOption();
    int out[2], err[2];
    // If either pipe fails, returns a default run with code -1.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // dup2 gives descriptors 1 and 2 without close-on-exec, so they survive execv while the
        // original pipe ends close.
        dup2(out[1], 1);
        dup2(err[1], 2);
        vorlix_test::closeInheritedDescriptors();
        std::vector<std::string> all{VORLIX_QELPHONE};
        all.insert(all.end(), args.begin(), args.end());
        // The demo's calls keep to this program's ports.
        if (std::find(args.begin(), args.end(), "--demo") != args.end())
            all.insert(all.end(), rtpPorts.begin(), rtpPorts.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // 127 tells the parent that exec failed.
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ProgramRun r;
    bool stopped = false;
    std::chrono::steady_clock::time_point stoppedAt;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    // Counts the pipes not yet at end of file. Reading stops when both are closed or the deadline
    // passes.
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < until) {
        // The 200 ms poll timeout lets the deadline be checked while the program is quiet.
        if (::poll(p, 2, 200) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP is included so that end of file is seen. An fd set to -1 is ignored by poll.
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(p[i].fd);
                p[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
        }
        // Searches all of stdout collected so far, so the text may span reads. SIGTERM is sent
        // once, the first time the text appears.
        if (!stopWhen.empty() && !stopped && r.out.find(stopWhen) != std::string::npos) {
            ::kill(pid, SIGTERM);
            stopped = true;
            stoppedAt = std::chrono::steady_clock::now();
        }
    }
    // Pipes still open at the deadline mean the program is killed; waitpid then reaps it either
    // way.
    if (open > 0) ::kill(pid, SIGKILL);
    for (auto& x : p)
        if (x.fd >= 0) ::close(x.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // Measured after waitpid, so it covers everything up to the program's end.
    if (stopped)
        r.stopToExitMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                              stoppedAt)
                             .count();
    // A death by signal is encoded as 128 plus the signal, as shells do: SIGKILL (9) gives 137.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// With no options the program runs the demo, and a provider turns it off. The rows check that the
// demo cannot be combined with a provider or with its RTP ports, and that port ranges too narrow
// or malformed are refused. Every refusal must carry a message.
TEST(QelphoneOptionsTest, Table) {
    struct Case {
        std::vector<const char*> args;
        bool ok;
        bool demo;
    } cases[] = {
        {{}, true, true},
        {{"--demo"}, true, true},
        {{"--provider", "https://provider.test/api/", "--ca", "ca.pem"}, true, false},
        {{"--provider", "http://provider.test/api/"}, false, false},
        {{"--provider", "https://p.test/", "--demo"}, false, false},
        {{"--ui", "web", "--port", "8443"}, true, true},
        {{"--ui", "tty"}, false, false},
        {{"--port", "0"}, false, false},
        {{"--port", "70000"}, false, false},
        {{"--port", "12x"}, false, false},
        {{"--script"}, false, false},
        {{"--root", ""}, false, false},
        {{"--bogus"}, false, false},
        {{"--rtp-ports", "20000-20399"}, true, true},
        {{"--rtp-ports", "20000-20002"}, false, false},
        {{"--rtp-ports", "20000"}, false, false},
        {{"--rtp-ports", "-5-20"}, false, false},
        {{"--provider", "https://p.test/", "--rtp-ports", "20000-20399"}, false, false},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"qelphone"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        QelphoneOptions o;
        std::string error;
        const bool ok = QelphoneOptions::parse(static_cast<int>(argv.size()), argv.data(), o, error);
        EXPECT_EQ(ok, c.ok) << ::testing::PrintToString(c.args) << " " << error;
        if (ok) {
            EXPECT_EQ(o.demo, c.demo) << ::testing::PrintToString(c.args);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    // Default options pick iPhone5,2, a phone profile of 320 × 568 points at scale 2.
    QelphoneOptions o;
    const DeviceProfile phone = o.deviceProfile();
    EXPECT_EQ(o.device, "iPhone5,2");
    EXPECT_EQ(phone.idiom, DeviceProfile::IDIOM_PHONE);
    EXPECT_EQ(phone.screenWidth, 320);
    EXPECT_EQ(phone.screenHeight, 568);
    EXPECT_EQ(phone.screenScale, 2);
}

// Exit code 0 means every step passed, 1 means a step failed, and 2 means the script or the
// options did not read.
TEST(QelphoneProgram, ScriptExitCodes) {
    TempDir dir;
    struct Case {
        const char* script;
        int code;
        const char* err;  // on standard error
    } cases[] = {
        {R"([{"device": "inactive"}, {"device": "foreground"}, {"screenshot": "a.png"}])", 0, ""},
        {R"([{"device": "foreground"}, {"tap": {"text": "No Such Button"}}, {"screenshot": "b.png"}])", 1,
         "step 2: {\"tap\":{\"text\":\"No Such Button\"}}: no \"No Such Button\" on screen"},
        {R"([{"wait": {"notification": "QelCore-LoginSuccessNotifiation", "timeout": 0.5}}])", 1, "step 1: "},
        {R"({"tap": [1, 2]})", 2, "a script is a JSON list of steps"},
    };
    int i = 0;
    for (const Case& c : cases) {
        // Each script lives in dir, so its relative screenshots land in dir too. All cases share
        // dir/root.
        const std::string script = dir / ("s" + std::to_string(i++) + ".json");
        TempDir::write(script, c.script);
        const ProgramRun r = qelphone({"--provider", kNoProvider, "--root", dir / "root", "--script", script});
        EXPECT_EQ(r.code, c.code) << c.script << "\n" << r.err;
        // find("") returns 0, so the first case checks only the exit code.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_TRUE((::access((dir / "a.png").c_str(), F_OK) == 0)) << "relative to the script's folder";
    EXPECT_FALSE((::access((dir / "b.png").c_str(), F_OK) == 0)) << "no step after the failing one";
    EXPECT_EQ(qelphone({"--bogus"}).code, 2);
    // A missing script exits with 2 before any root is made.
    EXPECT_EQ(qelphone({"--script", dir / "missing.json"}).code, 2);

    const std::string shot = dir / "screen.png";
    const ProgramRun r = qelphone({"--provider", kNoProvider, "--root", dir / "root", "--screenshot", shot});
    EXPECT_EQ(r.code, 0) << r.err;
    std::ifstream png(shot, std::ios::binary);
    char magic[8] = {};
    png.read(magic, 8);
    // A PNG file starts with byte 0x89 followed by "PNG".
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

TEST(QelphoneDemo, StandInsStartInOrderAndNoneOutlivesTheDemo) {
    TempDir dir;
    std::vector<pid_t> pids;
    {
        DemoServers demo(dir / "demo", DemoServers::defaultPaths());
        std::string error;
        ASSERT_TRUE(demo.start(error)) << error;
        std::vector<std::string> names;
        for (const auto& p : demo.processes()) {
            names.push_back(p.name);
            pids.push_back(p.pid);
            EXPECT_EQ(::kill(p.pid, 0), 0) << p.name << " runs";
        }
        EXPECT_EQ(names, (std::vector<std::string>{"provider", "pxs", "registrar", "peer"}));

        // The engine's product file pins the stand-in PXS's port.
        const std::string product = TempDir::read(demo.productFile());
        const size_t at = product.find("pxsPort = ");
        ASSERT_NE(at, std::string::npos) << product;
        // 10 is the length of "pxsPort = ", so atoi reads the port number that follows it.
        EXPECT_TRUE(listening(std::atoi(product.c_str() + at + 10)));
        EXPECT_NE(product.find("pxsServers = 127.0.0.1\n"), std::string::npos);
        EXPECT_EQ(demo.providerURL().rfind("https://127.0.0.1:", 0), 0u);
        EXPECT_NE(demo.peerAddress().find("127.0.0.1:"), std::string::npos);
        EXPECT_FALSE(processesMentioning(dir.str()).empty());
        demo.stop();
        EXPECT_TRUE(demo.processes().empty());
    }
    EXPECT_EQ(processesMentioning(dir.str()), std::vector<pid_t>{});
    // kill with signal 0 fails for a pid that no longer exists.
    for (pid_t pid : pids) EXPECT_NE(::kill(pid, 0), 0);
}

TEST(QelphoneDemo, NoStandInOutlivesTheProgram) {
    TempDir dir;
    // At the end of a script.
    TempDir::write(dir / "s.json", R"([{"wait": {"seconds": 0.2}}])");
    ProgramRun r = qelphone({"--demo", "--root", dir / "a", "--script", dir / "s.json"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("demo account demo / demo-password"), std::string::npos) << r.out;
    EXPECT_EQ(processesMentioning(dir / "a"), std::vector<pid_t>{});

    // Told to stop while it runs.
    r = qelphone({"--demo", "--root", dir / "b"}, 120000, "demo account");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(processesMentioning(dir / "b"), std::vector<pid_t>{});

    // Told to stop while a script waits: the wait ends at once, and so do
    // the program and its stand-ins.
    TempDir::write(dir / "long.json", R"([{"wait": {"text": "Never Shown", "timeout": 80}}, {"screenshot": "x.png"}])");
    // The wait allows 80 s, but after SIGTERM the runner reports "stopped" and the run exits with
    // 1. Less than 2 s from signal to exit shows that neither the wait's time-out nor the 15 s
    // sign-out was waited for.
    r = qelphone({"--demo", "--root", dir / "c", "--script", dir / "long.json"}, 120000, "demo account");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("step 1: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": stopped"), std::string::npos) << r.err;
    EXPECT_GE(r.stopToExitMs, 0);
    EXPECT_LT(r.stopToExitMs, 2000);
    EXPECT_EQ(processesMentioning(dir / "c"), std::vector<pid_t>{});
    EXPECT_FALSE((::access((dir / "x.png").c_str(), F_OK) == 0)) << "no step after the signal";
}

// The CI road: the demo's account signs in, a language button calls the
// peer, its test pattern shows on the in-call screen, the call is hung up
// and the program signs out as it ends, in bounded time, leaving nothing.
TEST(QelphoneDemo, SignInCallAndHangUpByScript) {
    TempDir dir;
    const std::string script = dir / "demo-call.json";
    TempDir::write(script, TempDir::read(std::string(VORLIX_SOURCE_DIR) + "/app/qelphone/tests/data/demo-call.json"));
    const auto start = std::chrono::steady_clock::now();
    // 170 s bounds the whole run; the check below requires it to finish inside that.
    const ProgramRun r = qelphone({"--demo", "--root", dir / "root", "--script", script}, 170000);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.code, 0) << r.err << "\nengine log: " << (dir / "root/engine.log") << "\nscreens: " << dir.str();
    EXPECT_LT(seconds, 170);
    // These names come from the copied script; they land in dir because that is where the script
    // now lives.
    for (const char* shot : {"1-signin.png", "3-incall.png", "5-hungup.png"})
        EXPECT_EQ(::access((dir / shot).c_str(), F_OK), 0) << shot;
    EXPECT_EQ(processesMentioning(dir.str()), std::vector<pid_t>{});
}

}  // namespace
