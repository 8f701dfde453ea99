#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "base/tests/support/ChildExec.h"

// The python stand-in for the management server (tests/data/pxs_server.py)
// on one free port at the given loopback addresses, over TLS when given a
// certificate. Routes are JSON written by the test ("<host> <api or path>"
// -> answer) and may be changed between requests; every request lands in
// a log the test reads back.
class PxsServer {
public:
    struct Route {
        std::string body;
        int status = 200;
        int delayMs = 0;
        long size = -1;        // serve this many bytes instead of the body
        long closeAfter = -1;  // and close after this many
        int chunkDelayMs = 0;
        bool hold = false;  // answered once set again without it
    };

    PxsServer(const TempDir& dir, const std::string& addresses, const std::string& cert = "",
              const std::string& key = "")
        : m_dir(dir) {
        ::signal(SIGPIPE, SIG_IGN);
        writeRoutes();
        int in[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        std::vector<std::string> args = {"timeout", "120", "/usr/bin/python3",
                                         std::string(VORLIX_TEST_DATA) + "/pxs_server.py",
                                         routesPath(), logPath(), m_dir / "port", addresses};
        if (!cert.empty()) {
            args.push_back(cert);
            args.push_back(key);
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            vorlix_test::closeInheritedDescriptors();
            execvp(argv[0], argv.data());
            _exit(127);
        }
        ::close(in[0]);
        m_stdin = in[1];
        waitFor([&] { return !TempDir::read(m_dir / "port").empty(); }, 15000);
        m_port = std::atoi(TempDir::read(m_dir / "port").c_str());
    }
    ~PxsServer() {
        if (m_stdin >= 0) ::close(m_stdin);
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int st = 0;
            waitpid(m_pid, &st, 0);
        }
    }
    PxsServer(const PxsServer&) = delete;
    PxsServer& operator=(const PxsServer&) = delete;

    int port() const { return m_port; }
    void set(const std::string& key, const Route& r) {
        m_routes[key] = r;
        writeRoutes();
    }
    void clear() {
        m_routes.clear();
        writeRoutes();
    }
    // One entry per request: "<host> <path> <query as k=v&...>" with the
    // query decoded, in the order the python side wrote it.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        const std::string text = TempDir::read(logPath());
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            out.push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
        return out;
    }
    void clearRequests() { TempDir::write(logPath(), ""); }

private:
    std::string routesPath() const { return m_dir / "routes.json"; }
    std::string logPath() const { return m_dir / "requests.log"; }
    static std::string quote(const std::string& s) {
        std::string q = "\"";
        for (char c : s) {
            if (c == '"' || c == '\\') q += '\\';
            if (c == '\n') { q += "\\n"; continue; }
            if (c == '\r') { q += "\\r"; continue; }
            q += c;
        }
        return q + "\"";
    }
    void writeRoutes() {
        std::string j = "{";
        bool first = true;
        for (const auto& [k, r] : m_routes) {
            if (!first) j += ",";
            first = false;
            j += quote(k) + ":{\"body\":" + quote(r.body) + ",\"status\":" + std::to_string(r.status) +
                 ",\"delay_ms\":" + std::to_string(r.delayMs) + ",\"chunk_delay_ms\":" + std::to_string(r.chunkDelayMs);
            if (r.size >= 0) j += ",\"size\":" + std::to_string(r.size);
            if (r.closeAfter >= 0) j += ",\"close_after\":" + std::to_string(r.closeAfter);
            if (r.hold) j += ",\"hold\":true";
            j += "}";
        }
        TempDir::replace(routesPath(), j + "}");
    }

    const TempDir& m_dir;
    std::map<std::string, Route> m_routes;
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_port = 0;
};
