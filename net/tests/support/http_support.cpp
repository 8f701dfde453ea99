/*
 * Runs helper processes for the HTTP tests. Child forks a program with its stdin on one pipe and
 * its stdout and stderr together on another, scans that output for a marker line, and stops the
 * program with SIGTERM and then SIGKILL. HttpFixture starts the python fixture on its own record
 * folder, takes the port from the fixture's "PORT " line, and reads recorded requests back from
 * the numbered files req-1.bin, req-2.bin and so on in that folder. TlsFileServer runs openssl
 * s_server -WWW on a reserved port and moves to another port when the server ends at once.
 */
#include "http_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include "base/tests/support/ChildExec.h"

namespace http_test {

Child::~Child() { stop(); }

// Both pipes are close-on-exec. dup2 in the child makes copies without that flag, so across exec
// the child keeps the pipes only as descriptors 0, 1 and 2.
bool Child::start(const std::vector<std::string>& args, const std::string& cwd) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    // When the second pipe fails, the first one's ends are closed so nothing is left open.
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    // The pointers refer to the strings in args, which stay alive in the child until exec.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        return false;
    }
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        // Exit code 126 marks a folder that could not be entered and 127 an exec that failed.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        vorlix_test::closeInheritedDescriptors();
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent drops the child's ends. While out[1] stayed open here, read would never see end
    // of output.
    close(in[0]);
    close(out[1]);
    m_pid = pid;
    m_in = in[1];
    m_out = out[0];
    return true;
}

// Lines are taken from m_pending, which persists across calls. Lines without the prefix are
// dropped, and a partial line waits for more data. Example: pending "abc\nPORT 8000\nxy" with
// prefix "PORT " drops "abc", returns "PORT 8000" and keeps "xy".
std::string Child::waitLine(const std::string& prefix, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t nl;
        while ((nl = m_pending.find('\n')) != std::string::npos) {
            std::string line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            if (line.compare(0, prefix.size(), prefix) == 0) return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // An expired deadline or a stopped child (m_out is -1) gives an empty result.
        if (left <= 0 || m_out < 0) return {};
        pollfd pfd{m_out, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left)) <= 0) return {};
        char buf[4096];
        const ssize_t n = read(m_out, buf, sizeof buf);
        // read returns 0 once every copy of the write end is closed, normally when the child has
        // exited.
        if (n <= 0) return {};
        m_pending.append(buf, static_cast<size_t>(n));
    }
}

void Child::stop() {
    // Closing stdin first gives a child that reads its input an end of file.
    if (m_in >= 0) close(m_in);
    m_in = -1;
    if (m_pid > 0) {
        // Asked politely first; a child that does not end soon is killed,
        // so stopping never hangs.
        kill(m_pid, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            // The loop also ends when waitpid fails for a reason other than EINTR, for example a
            // child that was already reaped.
            if (r == m_pid || (r < 0 && errno != EINTR)) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(m_pid, SIGKILL);
                while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Every field is reset, so a second stop(), including the destructor's, does nothing.
        m_pid = -1;
    }
    if (m_out >= 0) close(m_out);
    m_out = -1;
    m_pending.clear();
}

bool Child::running() {
    if (m_pid <= 0) return false;
    int status = 0;
    pid_t r;
    while ((r = waitpid(m_pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0) return true;
    // Once this returns false, m_pid is -1, so stop() sends no signal to a reused pid.
    m_pid = -1;  // ended (or not ours to wait for)
    return false;
}

bool HttpFixture::start() {
    const std::string script = std::string(VORLIX_TEST_DATA) + "/http_fixture.py";
    if (!m_child.start({"python3", script, m_dir.path()})) return false;
    // A loaded machine can take seconds to start python; waiting costs
    // nothing when it is quick.
    const std::string line = m_child.waitLine("PORT ", 30000);
    if (line.empty()) return false;
    // The port number starts right after the five characters of "PORT ", so "PORT 41234" gives
    // 41234. Text that is not a number gives 0, and start() then fails.
    m_port = atoi(line.c_str() + 5);
    return m_port > 0;
}

std::vector<std::string> HttpFixture::requests() const {
    std::vector<std::string> out;
    // Files are read from req-1.bin upward and reading stops at the first missing number, so a gap
    // hides every later file.
    for (int n = 1;; ++n) {
        std::ifstream f(m_dir.file("req-" + std::to_string(n) + ".bin"), std::ios::binary);
        if (!f) break;
        std::stringstream ss;
        ss << f.rdbuf();
        out.push_back(ss.str());
    }
    return out;
}

std::string HttpFixture::request(int n) const {
    // Polls up to 100 times at 20 ms, about 2 s in all. n must be at least 1.
    for (int i = 0; i < 100; ++i) {
        const std::vector<std::string> all = requests();
        if (static_cast<int>(all.size()) >= n) return all[static_cast<size_t>(n - 1)];
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

bool TlsFileServer::start(const tls_test::TempDir& dir, const std::string& certName) {
    // The port was free a moment ago; when another process took it in
    // between, s_server ends at once and another port is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt first stops the server left by the previous attempt.
        m_child.stop();
        m_port = tls_test::freePort();
        if (m_port <= 0) return false;
        if (!m_child.start({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(m_port),
                            "-cert", dir.file(certName + ".pem"), "-key",
                            dir.file(certName + ".key"), "-WWW", "-quiet"},
                           dir.path())) {
            return false;
        }
        // -quiet hides ACCEPT: wait until the port answers while the server runs.
        for (int i = 0; i < 200 && m_child.running(); ++i) {
            const int fd = tls_test::connectLoopback(m_port);
            if (fd >= 0) {
                close(fd);
                // Checked again after connecting: while s_server has exited, a connection accepted
                // by some other holder of the port does not count, and the next port is tried.
                if (m_child.running()) return true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    return false;
}

bool makeCertificates(const tls_test::TempDir& dir) {
    // The && chain stops at the first failure. Each CA is made before the leaves it signs.
    return tls_test::makeCA(dir, "ca") &&
           tls_test::makeLeaf(dir, "server", "ca", "localhost", "DNS:localhost,IP:127.0.0.1") &&
           tls_test::makeLeaf(dir, "other", "ca", "other.invalid", "DNS:other.invalid") &&
           tls_test::makeCA(dir, "rogueca") &&
           tls_test::makeLeaf(dir, "rogue", "rogueca", "localhost", "DNS:localhost,IP:127.0.0.1");
}

}  // namespace http_test
