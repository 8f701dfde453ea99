#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "base/tests/support/ChildExec.h"

// A program started by a test with its stdout and stderr collected; killed
// and reaped when destroyed.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() {
        if (m_pid > 0 && !m_reaped) {
            // A wrapper such as timeout passes SIGTERM on; what stays gets
            // killed with its whole group, so nothing holds the pipe open.
            ::kill(m_pid, SIGTERM);
            if (wait(3000) < 0 && !m_reaped) ::kill(-m_pid, SIGKILL);
            wait(5000);
        }
        if (m_pid > 0) ::kill(-m_pid, SIGKILL);
        if (m_reader.joinable()) m_reader.join();
        if (m_out >= 0) ::close(m_out);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // args[0] is searched in PATH.
    bool start(const std::vector<std::string>& args) {
        ::signal(SIGPIPE, SIG_IGN);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            setpgid(0, 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            vorlix_test::closeInheritedDescriptors();
            execvp(argv[0], argv.data());
            _exit(127);
        }
        ::close(out[1]);
        m_pid = pid;
        m_out = out[0];
        m_reader = std::thread([this] {
            char buf[4096];
            for (;;) {
                const ssize_t n = ::read(m_out, buf, sizeof buf);
                std::lock_guard<std::mutex> g(m_mutex);
                if (n <= 0) {
                    m_eof = true;
                    m_cond.notify_all();
                    return;
                }
                m_output.append(buf, static_cast<size_t>(n));
                m_cond.notify_all();
            }
        });
        return true;
    }
    // Waits until the output holds text (count times).
    bool waitOutput(const std::string& text, int timeoutMs, int count = 1) {
        std::unique_lock<std::mutex> g(m_mutex);
        return m_cond.wait_for(g, std::chrono::milliseconds(timeoutMs),
                               [&] { return occurrences(text) >= count || m_eof; }) &&
               occurrences(text) >= count;
    }
    std::string output() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_output;
    }
    void signal(int sig) {
        if (m_pid > 0 && !m_reaped) ::kill(m_pid, sig);
    }
    // The exit code, or -1 after a signal or when the time ran out.
    int wait(int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!m_reaped) {
            int status = 0;
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_reaped = true;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() > end) return -1;
            // The child's end closes its output: wait on that, briefly.
            std::unique_lock<std::mutex> g(m_mutex);
            m_cond.wait_for(g, std::chrono::milliseconds(20), [&] { return m_eof; });
        }
        // What the child wrote last may still be in the pipe: output() holds
        // it all once the reader saw the end (bounded: a process the child
        // left behind may keep the pipe open).
        std::unique_lock<std::mutex> g(m_mutex);
        m_cond.wait_for(g, std::chrono::milliseconds(2000), [&] { return m_eof; });
        return m_status;
    }
    pid_t pid() const { return m_pid; }

private:
    int occurrences(const std::string& text) const {
        int n = 0;
        for (size_t at = m_output.find(text); at != std::string::npos; at = m_output.find(text, at + 1)) ++n;
        return n;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    bool m_reaped = false;
    int m_status = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::string m_output;
    bool m_eof = false;
};
