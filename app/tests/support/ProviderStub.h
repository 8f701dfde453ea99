#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/platform/AppValue.h"
#include "base/tests/support/TempDir.h"
#include "base/tests/support/TestPorts.h"
#include "ios/platform/MainLoop.h"
#include "base/tests/support/ChildExec.h"

// The provider stand-in (scripts/qel-provider-stub) on a reserved loopback
// port, with its CA, request records and failure modes in a temporary
// folder. Stopped (SIGTERM, then SIGKILL) when this goes.
class ProviderStub {
public:
    static std::string script() { return std::string(VORLIX_TEST_DATA) + "/../../../scripts/qel-provider-stub"; }

    ~ProviderStub() { stop(); }

    bool start() {
        m_port = vorlix_test::reservePorts(1);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        std::vector<std::string> args = {"/usr/bin/python3", script(), "--port", std::to_string(m_port),
                                         "--state", m_dir / "state", "--records", recordsPath(),
                                         "--modes", modesPath(), "--data", dataPath()};
        resetData();
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            // The stub goes with the test, also when the test dies.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], 1);
            vorlix_test::closeInheritedDescriptors();
            execv(argv[0], argv.data());
            _exit(127);
        }
        ::close(out[1]);
        // Waits for "READY" with a bound: the CA is made at first start.
        std::string got;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char buf[256];
        auto ready = [&] {
            size_t at = got.find("READY");
            return at != std::string::npos && got.find('\n', at) != std::string::npos;
        };
        while (!ready() && std::chrono::steady_clock::now() < until) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;  // also EINTR: the deadline decides
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        ::close(out[0]);
        return ready();
    }

    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 200 && waitpid(m_pid, &status, WNOHANG) == 0; ++i) usleep(10000);
        if (waitpid(m_pid, &status, WNOHANG) == 0) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }

    int port() const { return m_port; }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(m_port); }
    std::string baseURL() const { return origin() + "/api/"; }
    std::string caFile() const { return m_dir / "state/ca.pem"; }
    std::string recordsPath() const { return m_dir / "records.jsonl"; }
    std::string modesPath() const { return m_dir / "modes.json"; }
    std::string dataPath() const { return m_dir / "data.json"; }
    static std::string defaultDataPath() {
        return std::string(VORLIX_TEST_DATA) + "/../../../scripts/qel-provider-data.json";
    }

    // The stub's answers: the project's data file, or a test's own.
    std::optional<AppValue> data() const {
        std::ifstream f(dataPath());
        std::stringstream s;
        s << f.rdbuf();
        return JSONObject(s.str());
    }
    void setData(const AppValue& data) { TempDir::replace(dataPath(), JSONString(data).value_or("{}")); }
    void resetData() {
        std::ifstream f(defaultDataPath());
        std::stringstream s;
        s << f.rdbuf();
        TempDir::replace(dataPath(), s.str());
    }

    // Failure modes as the stub reads them ({"command": "err"}); "{}" clears.
    void setModes(const std::string& json) { TempDir::replace(modesPath(), json); }
    void clearRecords() { TempDir::write(recordsPath(), ""); }
    // The requests so far, one object each.
    std::vector<AppValue> records() const {
        std::vector<AppValue> out;
        std::ifstream f(recordsPath());
        std::string line;
        while (std::getline(f, line))
            if (auto v = JSONObject(line)) out.push_back(*v);
        return out;
    }

private:
    TempDir m_dir;
    int m_port = 0;
    pid_t m_pid = -1;
};

// Runs the main loop until pred holds or ms pass; pred's last value.
template <class Pred>
bool runLoopUntil(MainLoop& loop, Pred pred, int ms = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        loop.runFor(10);
    }
    return true;
}
