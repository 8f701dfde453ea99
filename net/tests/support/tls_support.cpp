#include "tls_support.h"
#include "base/tests/support/TestPorts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include "base/tests/support/ChildExec.h"

namespace tls_test {

namespace {

// The longest a helper command (openssl req, curl ...) may run.
constexpr int kCommandLimitMs = 60000;

// The pointers refer into args, so args must outlive the result and stay unchanged.
std::vector<char*> argv(const std::vector<std::string>& args) {
    std::vector<char*> v;
    for (const auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

}  // namespace

// mkdtemp replaces XXXXXX in place and so needs a writable, NUL-terminated buffer. When it fails,
// m_path stays empty and the destructor removes nothing.
TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorlix-tls-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) m_path = buf.data();
}

TempDir::~TempDir() {
    if (!m_path.empty()) {
        std::error_code ec;
        // The error_code overload is used, so a cleanup failure does not throw from the
        // destructor.
        std::filesystem::remove_all(m_path, ec);
    }
}

std::string runCommand(const std::vector<std::string>& args, int* exitCode) {
    // exitCode stays -1 when the pipe or fork fails (output empty), when the command is killed, or
    // when it ends by a signal.
    if (exitCode) *exitCode = -1;
    // Built before fork: the child of a threaded process must not allocate.
    auto v = argv(args);
    // Close-on-exec, so that a child started meanwhile by another thread
    // does not keep the write end open and the read below never ends.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    pid_t pid = fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {};
    }
    if (pid == 0) {
        // stdin comes from /dev/null, so a command that reads input gets an end of file at once.
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        vorlix_test::closeInheritedDescriptors();
        execvp(v[0], v.data());
        _exit(127);
    }
    ::close(fds[1]);
    // A command that hangs is killed rather than holding up the test; one
    // run under `timeout N` has its own bound and gets a little more.
    int limitMs = kCommandLimitMs;
    // Example: {"timeout", "90", "sipp", ...} gives 90 * 1000 + 5000 = 95000 ms. With args.size()
    // > 2, a command follows the seconds.
    if (args.size() > 2 && args[0] == "timeout") {
        const int seconds = std::atoi(args[1].c_str());
        if (seconds > 0) limitMs = seconds * 1000 + 5000;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    bool killed = false;
    std::string out;
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fds[0], POLLIN, 0};
        // With no time left, r is 0 and the command is killed.
        const int r = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
        if (r < 0 && errno == EINTR) continue;
        // poll returning 0 (timeout) or failing for a reason other than EINTR kills the child, and
        // the loop ends.
        if (r <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    // The child is always reaped, even after SIGKILL, so no zombie is left.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (exitCode && !killed && WIFEXITED(status)) *exitCode = WEXITSTATUS(status);
    return out;
}

// The output ends with sipp's error file. TempDir removes that file when this returns, so it is
// read before then.
std::string runSippClient(int port, int calls, int* exitCode) {
    TempDir dir;
    std::string out = runCommand({"timeout", "90", "sipp", "-sn", "uac", "127.0.0.1:" + std::to_string(port), "-t",
                                  "t1", "-i", "127.0.0.1", "-m", std::to_string(calls), "-r", "150", "-l", "60",
                                  "-timeout", "60s", "-timeout_error", "-recv_timeout", "5000", "-nostdin",
                                  "-trace_err", "-error_file", dir.file("errors.log"), "-screen_file",
                                  dir.file("screen.log")},
                                 exitCode);
    return out + readFile(dir.file("errors.log"));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
    return static_cast<bool>(out);
}

// Writes name.key (an unencrypted P-256 key) and name.pem (a self-signed CA valid for two days).
// Success is judged only by openssl exiting with 0.
bool makeCA(const TempDir& dir, const std::string& name) {
    int rc = -1;
    runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-keyout", dir.file(name + ".key"), "-out", dir.file(name + ".pem"),
                "-days", "2", "-subj", "/CN=" + name, "-addext",
                "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
               &rc);
    return rc == 0;
}

// -x509 together with -CA makes the certificate signed by the ca files instead of by itself. An
// empty san adds no subjectAltName.
bool makeLeaf(const TempDir& dir, const std::string& name, const std::string& ca,
              const std::string& cn, const std::string& san) {
    int rc = -1;
    std::vector<std::string> args = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                     "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                                     dir.file(name + ".key"), "-out", dir.file(name + ".pem"),
                                     "-days", "2", "-subj", "/CN=" + cn, "-CA", dir.file(ca + ".pem"),
                                     "-CAkey", dir.file(ca + ".key"), "-addext",
                                     "basicConstraints=CA:FALSE"};
    if (!san.empty()) {
        args.push_back("-addext");
        args.push_back("subjectAltName=" + san);
    }
    runCommand(args, &rc);
    return rc == 0;
}

// Builds a DER SEQUENCE of context-tagged GeneralNames in openssl's "DER:" colon-hex form.
// Example: {{2, "a"}} gives inner 82 01 61, then 30 03 82 01 61, which is written as
// "DER:30:03:82:01:61".
std::string rawSubjectAltName(const std::vector<std::pair<int, std::string>>& names) {
    // Short lengths only: every name and the whole list below 128 bytes.
    std::string inner;
    for (const auto& [tag, text] : names) {
        inner += static_cast<char>(0x80 | tag);
        inner += static_cast<char>(text.size());
        inner += text;
    }
    const std::string der = std::string(1, '\x30') + static_cast<char>(inner.size()) + inner;
    std::string out = "DER:";
    char hex[4];
    for (size_t i = 0; i < der.size(); ++i) {
        // Only the first byte goes without a leading colon. hex[4] holds ":XX" plus its NUL.
        std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", static_cast<unsigned char>(der[i]));
        out += hex;
    }
    return out;
}

bool makeSelfSignedWithCommonName(const TempDir& dir, const std::string& name, const std::string& cn) {
    // Version value 2 means X.509 v3. The certificate has serial 1, is valid from now for two
    // days, and is self-signed because issuer equals subject. The && chain stops at the first
    // failing step.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    bool ok = key && x && X509_set_version(x, 2) && ASN1_INTEGER_set(X509_get_serialNumber(x), 1) &&
              X509_gmtime_adj(X509_getm_notBefore(x), 0) && X509_gmtime_adj(X509_getm_notAfter(x), 2 * 86400) &&
              X509_NAME_add_entry_by_NID(X509_get_subject_name(x), NID_commonName, MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(cn.data()),
                                         static_cast<int>(cn.size()), -1, 0) &&
              X509_set_issuer_name(x, X509_get_subject_name(x)) && X509_set_pubkey(x, key) &&
              X509_sign(x, key, EVP_sha256()) > 0;
    if (ok) {
        FILE* pem = std::fopen(dir.file(name + ".pem").c_str(), "w");
        FILE* keyFile = std::fopen(dir.file(name + ".key").c_str(), "w");
        // ok is false when either file cannot be opened or written.
        ok = pem && keyFile && PEM_write_X509(pem, x) &&
             PEM_write_PrivateKey(keyFile, key, nullptr, nullptr, 0, nullptr, nullptr);
        if (pem) std::fclose(pem);
        if (keyFile) std::fclose(keyFile);
    }
    // The frees run on every path; OpenSSL's free functions accept null.
    X509_free(x);
    EVP_PKEY_free(key);
    return ok;
}

OpenSSLProcess::~OpenSSLProcess() {
    // A child still running is killed, and wait() reaps it. The reader is joined before m_out is
    // closed because the reader is still reading from that descriptor.
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        wait(5000);
    }
    closeStdin();
    if (m_reader.joinable()) m_reader.join();
    if (m_out >= 0) ::close(m_out);
}

bool OpenSSLProcess::start(const std::vector<std::string>& args) {
    ::signal(SIGPIPE, SIG_IGN);  // a peer that died must not end the test
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    std::vector<std::string> full = {"openssl"};
    full.insert(full.end(), args.begin(), args.end());
    auto v = argv(full);  // before fork: the child must not allocate
    pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        return false;
    }
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        vorlix_test::closeInheritedDescriptors();
        execvp(v[0], v.data());
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    m_pid = pid;
    m_in = in[1];
    m_out = out[0];
    // Started only after m_pid, m_in and m_out are set, because the thread reads m_out.
    m_reader = std::thread([this] { collect(); });
    return true;
}

void OpenSSLProcess::collect() {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(m_out, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // The lock is held per chunk. End of output or an error sets m_eof and wakes every waiter.
        std::lock_guard<std::mutex> g(m_mutex);
        if (n <= 0) {
            m_eof = true;
            m_cond.notify_all();
            return;
        }
        m_output.append(buf, static_cast<size_t>(n));
        m_cond.notify_all();
    }
}

// Loops over partial writes. Returns false after closeStdin() or when a write fails, such as when
// the child has exited.
bool OpenSSLProcess::writeStdin(const std::string& text) {
    if (m_in < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(m_in, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void OpenSSLProcess::closeStdin() {
    if (m_in >= 0) {
        ::close(m_in);
        m_in = -1;
    }
}

// Waiting ends early at end of output, so a dead process does not cost the whole timeout. The
// result is true only when text has appeared.
bool OpenSSLProcess::waitOutput(const std::string& text, int timeoutMs) {
    std::unique_lock<std::mutex> g(m_mutex);
    return m_cond.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
        return m_output.find(text) != std::string::npos || m_eof;
    }) && m_output.find(text) != std::string::npos;
}

std::string OpenSSLProcess::output() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_output;
}

void OpenSSLProcess::signal(int sig) {
    if (m_pid > 0 && !m_reaped) ::kill(m_pid, sig);
}

int OpenSSLProcess::wait(int timeoutMs) {
    if (m_pid <= 0) return -1;
    // The status is cached after the first reap, so later calls return it at once.
    if (m_reaped) return m_status;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) break;
        // A waitpid failure other than EINTR returns -1 without marking the child reaped.
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_reaped = true;
            m_status = -1;
            return -1;
        }
        usleep(5000);
    }
    m_reaped = true;
    // A child ended by a signal also gives -1.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_status;
}

bool startServer(OpenSSLProcess& proc, const TempDir& dir, const std::string& certName, int port,
                 const std::vector<std::string>& extra) {
    // -naccept 1 serves one connection and exits. -ign_eof keeps the server going when its stdin
    // ends. Success requires "ACCEPT" in the output within 10 s.
    std::vector<std::string> args = {"s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                     "-cert", dir.file(certName + ".pem"), "-key",
                                     dir.file(certName + ".key"), "-naccept", "1", "-ign_eof"};
    args.insert(args.end(), extra.begin(), extra.end());
    return proc.start(args) && proc.waitOutput("ACCEPT", 10000);
}

int startServerOnFreePort(OpenSSLProcess& proc, const TempDir& dir, const std::string& certName,
                          const std::vector<std::string>& extra) {
    static const std::string kAccept = "ACCEPT 127.0.0.1:";
    if (!startServer(proc, dir, certName, 0, extra)) return -1;
    // The line names the port the server bound; wait for all of it.
    if (!proc.waitOutput(kAccept, 10000)) return -1;
    for (int i = 0; i < 200; ++i) {
        const std::string out = proc.output();
        const size_t at = out.find(kAccept);
        const size_t end = out.find('\n', at);
        if (end != std::string::npos) return std::atoi(out.c_str() + at + kAccept.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

int freePort() { return vorlix_test::reservePorts(1); }

// The socket is bound but never listens, so a connection to this port is refused. Holding the
// binding keeps other sockets off the port while the object lives.
ClosedPort::ClosedPort() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_port = ntohs(a.sin_port);
}

ClosedPort::~ClosedPort() {
    if (m_fd >= 0) ::close(m_fd);
}

// A blocking connect. The caller owns the returned descriptor, and -1 means failure.
int connectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// port is an output parameter, set only on success. Binding to port 0 picks a free port, with a
// backlog of 16.
int listenLoopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// Returns -1 when nothing arrives within timeoutMs or poll fails. The accepted socket is
// close-on-exec.
int acceptWithTimeout(int listenFd, int timeoutMs) {
    pollfd p{listenFd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return -1;
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

void setReceiveTimeout(int fd, int ms) {
    // The milliseconds are split into seconds and microseconds: 1500 gives 1 s and 500000 µs.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// One deadline covers the whole read, not each recv. Reading stops at the deadline, at peer close
// (recv returns 0) or on an error, and whatever has arrived is returned.
std::string readAll(int fd, int timeoutMs) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    for (;;) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                           .count());
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

}  // namespace tls_test
