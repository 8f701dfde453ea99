/*
 * Runs a console program as a child process in its own process group and feeds lines to its
 * standard input. A reader thread splits its standard output into lines under a mutex, signalling
 * a condition variable on each batch and at end of file. waitLine and wait block on that condition
 * until a line matches, output ends, or time runs out. start must be called once before send,
 * waitLine or wait. The destructor closes input, kills and reaps the group if wait never reaped
 * the child, and then joins the reader.
 */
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

// A console program driven by a test: lines written to its standard input,
// its standard output collected line by line, standard error into a file.
// Killed with its process group and reaped when destroyed.
class ConsoleProcess {
public:
    ConsoleProcess() = default;
    // Input is closed first so a child reading stdin sees end of file. The group is then killed,
    // which also reaches processes the child started. The reader is joined only after the kill,
    // because the pipe's write end closing is what ends its blocking read.
    ~ConsoleProcess() {
        closeInput();
        if (m_pid > 0 && !m_reaped) {
            ::kill(-m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_reader.joinable()) m_reader.join();
        if (m_out >= 0) ::close(m_out);
    }
    ConsoleProcess(const ConsoleProcess&) = delete;
    ConsoleProcess& operator=(const ConsoleProcess&) = delete;

    // SIGPIPE is ignored so that a write to a child that has exited fails in send instead of
    // killing the test process. Returns false when a pipe or the fork fails; a failed exec in the
    // child exits it with 127.
    bool start(const std::vector<std::string>& args, const std::string& errFile) {
        ::signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        // O_CLOEXEC keeps these descriptors out of the exec'd program. dup2 onto 0 and 1 clears
        // that flag only on the copies.
        if (pipe2(in, O_CLOEXEC) != 0) return false;
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        // The argv pointers point into args, so args must outlive the execv call; it does, since
        // fork happens in this call.
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            // A new process group led by the child lets the destructor's kill(-pid) reach the
            // child and everything it started.
            setpgid(0, 0);
            dup2(in[0], 0);
            dup2(out[1], 1);
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0) dup2(err, 2);
            // Closes any other descriptors inherited from the test process, so only the child's 0,
            // 1 and 2 stay open across exec.
            vorlix_test::closeInheritedDescriptors();
            execv(argv[0], argv.data());
            // _exit rather than exit, so the forked copy runs none of the parent's atexit handlers
            // or stream flushes.
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_pid = pid;
        m_in = in[1];
        m_out = out[0];
        // Reads chunks of up to 4096 bytes and splits them on '\n'. Text after the last newline is
        // kept in partial until the next chunk. On end of file or a read error, the unfinished
        // tail becomes a final line and m_eof is set.
        m_reader = std::thread([this] {
            char buf[4096];
            std::string partial;
            for (;;) {
                const ssize_t n = ::read(m_out, buf, sizeof buf);
                std::lock_guard<std::mutex> g(m_mutex);
                if (n <= 0) {
                    if (!partial.empty()) m_lines.push_back(partial);
                    m_eof = true;
                    m_cond.notify_all();
                    return;
                }
                for (ssize_t i = 0; i < n; ++i) {
                    if (buf[i] != '\n') {
                        partial.push_back(buf[i]);
                        continue;
                    }
                    // A newline ends a line, which is stored without its '\n'; "a\nb" followed by
                    // end of file gives "a" and then "b".
                    m_lines.push_back(partial);
                    partial.clear();
                }
                m_cond.notify_all();
            }
        });
        return true;
    }

    bool send(const std::string& line) {
        const std::string whole = line + "\n";
        // True only when the whole line, newline included, was written in one call; once
        // closeInput has run it is always false.
        return m_in >= 0 && ::write(m_in, whole.data(), whole.size()) == static_cast<ssize_t>(whole.size());
    }
    void closeInput() {
        if (m_in >= 0) ::close(m_in);
        m_in = -1;
    }

    // The first line from index from on that holds every piece; its index,
    // or -1 when none came in time.
    int waitLine(const std::vector<std::string>& pieces, int timeoutMs, size_t from = 0) {
        std::unique_lock<std::mutex> g(m_mutex);
        int found = -1;
        m_cond.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
            for (size_t i = from; i < m_lines.size(); ++i) {
                bool all = true;
                for (const std::string& p : pieces) all = all && m_lines[i].find(p) != std::string::npos;
                if (all) {
                    found = static_cast<int>(i);
                    return true;
                }
            }
            return m_eof;
        });
        return found;
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_lines;
    }
    std::string line(int index) {
        std::lock_guard<std::mutex> g(m_mutex);
        return index >= 0 && static_cast<size_t>(index) < m_lines.size() ? m_lines[index] : std::string();
    }

    // The exit code, or -1 after a signal or when the time ran out.
    int wait(int timeoutMs) {
        // Polls waitpid with WNOHANG. Between polls it waits up to 20 ms on the condition, so an
        // end of file wakes it early. Once reaped, the result is cached in m_status and later
        // calls return it at once.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!m_reaped) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                // A child killed by a signal maps to -1, like a timeout. A caller can only tell
                // the two apart by whether m_reaped was set.
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() > end) return -1;
            // The child's end closes its output: wait on that, briefly.
            std::unique_lock<std::mutex> g(m_mutex);
            m_cond.wait_for(g, std::chrono::milliseconds(20), [&] { return m_eof; });
        }
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    bool m_reaped = false;
    int m_status = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::string> m_lines;
    bool m_eof = false;
};
