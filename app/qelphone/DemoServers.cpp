#include "app/qelphone/DemoServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef VORLIX_SOURCE_DIR
// Used when the build sets no source folder: paths are then taken from the current folder.
#define VORLIX_SOURCE_DIR "."
#endif
#ifndef VORLIX_VORLIXD
// A bare program name, which execvp looks up on PATH.
#define VORLIX_VORLIXD "vorlixd"
#endif

namespace {

// The account's one video phone in the provider stub's data.
constexpr const char* kDemoPhone = "5550100001";

// A port free on 127.0.0.1 for both UDP and TCP, from the kernel's own
// choice.
int freePort() {
    // Binds a TCP socket to port 0, reads back the port the kernel chose, then checks that a UDP
    // socket can bind the same number; twenty tries at most.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        ::close(fd);
        // A failed bind or getsockname leaves port at 0, and the next try starts over.
        if (port == 0) continue;
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (udp < 0) return 0;
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = ::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(udp);
        // Only a port taken by both protocols is returned; otherwise another TCP port is tried.
        if (ok) return port;
    }
    // Zero means no port was found; start reports it as no free ports.
    return 0;
}

bool writeFile(const std::string& path, const std::string& text) {
    // The stream's state after close is the result, so a file that cannot be opened or written
    // gives false.
    std::ofstream out(path, std::ios::trunc);
    out << text;
    out.close();
    ::chmod(path.c_str(), 0600);
    return static_cast<bool>(out);
}

std::string readFile(const std::string& path) {
    // A missing file reads as an empty string, which the PXS port loop turns into port 0 and waits
    // on.
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a program to its end (no shell); true on exit code 0.
bool runProgram(const std::vector<std::string>& args, const std::string& log) {
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The child appends both its stdout and stderr to the shared log before exec.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when exec fails; 127 makes the parent see a failure.
        _exit(127);
    }
    int status = 0;
    // waitpid interrupted by a signal is retried, so the status is always the child's.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program killed by a signal counts as failed, as does any non-zero exit.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// After each 200 OK the scenario goes back to label 1 and waits for the next REGISTER.
std::string registrarScenario() {
    // Takes every REGISTER (refreshes and the removal too) for as long as it
    // runs.
    return R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="demo registrar">
  <label id="1"/>
  <recv request="REGISTER"/>
  <send next="1"><![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      [last_Contact:];expires=3600
      Expires: 3600
      Content-Length: 0

    ]]></send>
</scenario>
)";
}

}  // namespace

// Script and data paths are taken under the source folder; the daemon is taken from the build
// setting.
DemoServers::Paths DemoServers::defaultPaths() {
    Paths p;
    const std::string src = VORLIX_SOURCE_DIR;
    p.providerStub = src + "/scripts/qel-provider-stub";
    p.providerData = src + "/scripts/qel-provider-data.json";
    p.pxsServer = src + "/engine/tests/data/pxs_server.py";
    p.vorlixd = VORLIX_VORLIXD;
    return p;
}

DemoServers::DemoServers(std::string folder, Paths paths) : m_folder(std::move(folder)), m_paths(std::move(paths)) {}

// Ensures no child process outlives the object.
DemoServers::~DemoServers() { stop(); }

std::string DemoServers::providerURL() const { return "https://127.0.0.1:" + std::to_string(m_providerPort) + "/api/"; }
std::string DemoServers::providerCAFile() const { return m_folder + "/provider/ca.pem"; }
std::string DemoServers::productFile() const { return m_folder + "/product.ini"; }
std::string DemoServers::peerAddress() const {
    // The peer is reached over TCP at its own SIP port on loopback.
    return "127.0.0.1:" + std::to_string(m_peerPort) + ";transport=tcp";
}

// Forks one child with a stdin pipe whose write end qelphone keeps in Process, and optionally a
// stdout pipe whose read end goes to outputFd. Each child's stderr goes to its own log. The
// Process is appended last, so waitForText and start's checks rely on m_processes.back() being the
// child just launched.
bool DemoServers::launch(const std::string& name, const std::vector<std::string>& args, std::string& error,
                         int* outputFd) {
    int in[2], out[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || (outputFd && pipe2(out, O_CLOEXEC) != 0)) {
        error = name + ": " + std::strerror(errno);
        return false;
    }
    const std::string log = m_folder + "/" + name + ".log";
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        error = name + ": " + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        setpgid(0, 0);
        // Goes with qelphone, also when qelphone is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If qelphone died before prctl took hold, the child was already reparented and would
        // never get the signal, so it leaves at once.
        if (getppid() != parent) _exit(1);
        // start ignores SIGPIPE, and an ignored signal stays ignored across exec, so the default
        // is put back for the program.
        signal(SIGPIPE, SIG_DFL);
        // What a program leaves in its current folder stays in the demo's.
        if (chdir(m_folder.c_str()) != 0) _exit(126);
        // Closing the write end in stopProcess then gives the program end of input.
        dup2(in[0], 0);
        // Truncated per start, so each log holds one run.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 2);
            // With outputFd, stdout goes to the pipe; without it, into the same log as stderr.
            dup2(outputFd ? out[1] : fd, 1);
        }
        // A socket of qelphone's left open would stay bound in the child.
        ::close_range(3, ~0U, 0);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // Set on both sides of the fork so that the group exists before the child execs or stop
    // signals -pid.
    setpgid(pid, pid);
    ::close(in[0]);
    if (outputFd) {
        ::close(out[1]);
        *outputFd = out[0];
    }
    m_processes.push_back(Process{name, pid, in[1]});
    return true;
}

// Reads fd until text has appeared anywhere in the output so far, so a mark split across reads is
// still found. Names in errors come from m_processes.back(), so it must follow the launch of the
// process that owns fd.
bool DemoServers::waitForText(int fd, const std::string& text, std::string& error) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    char buf[512];
    while (got.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            error = m_processes.back().name + " did not start in time";
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        // Waits at most 200 ms per poll, so the deadline is checked again; a timeout or failed
        // poll just loops.
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 200))) <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // End of output before the mark means the program exited or closed stdout.
        if (n <= 0) {
            error = m_processes.back().name + " ended at start (see " + m_folder + "/" + m_processes.back().name +
                    ".log)";
            return false;
        }
        got.append(buf, static_cast<size_t>(n));
        // Keeps what it said after the mark in its log too.
        const std::string log = m_folder + "/" + m_processes.back().name + ".log";
        // The child's stdout went to the pipe instead of its log, so the bytes read are appended
        // there as well.
        std::ofstream(log, std::ios::app).write(buf, n);
    }
    return true;
}

bool DemoServers::makeCertificates(std::string& error) {
    // An existing folder is kept; mkdir's failure is not checked.
    const std::string pki = m_folder + "/pki";
    ::mkdir(pki.c_str(), 0700);
    const std::string log = m_folder + "/openssl.log";
    const std::string o = m_paths.openssl;
    const bool ok =
        runProgram({o, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-sha256", "-nodes",
                    "-days", "30", "-subj", "/CN=qelphone demo CA", "-keyout", pki + "/ca.key", "-out",
                    pki + "/ca.pem"},
                   log) &&
        runProgram({o, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-sha256", "-nodes", "-subj",
                    "/CN=127.0.0.1", "-keyout", pki + "/pxs.key", "-out", pki + "/pxs.csr"},
                   log) &&
        writeFile(pki + "/pxs.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n") &&
        runProgram({o, "x509", "-req", "-in", pki + "/pxs.csr", "-CA", pki + "/ca.pem", "-CAkey", pki + "/ca.key",
                    "-CAcreateserial", "-days", "30", "-sha256", "-extfile", pki + "/pxs.ext", "-out",
                    pki + "/pxs.pem"},
                   log);
    if (!ok) error = "the demo's certificates could not be made (see " + log + ")";
    return ok;
}

bool DemoServers::start(std::string& error) {
    // A second call while children run keeps the current ports and returns true.
    if (!m_processes.empty()) return true;
    ::mkdir(m_folder.c_str(), 0700);
    ::signal(SIGPIPE, SIG_IGN);
    m_providerPort = freePort();
    m_registrarPort = freePort();
    m_peerPort = freePort();
    // The engine's own SIP port, used only in the provisioning reply.
    const int engineSipPort = freePort();
    if (!m_providerPort || !m_registrarPort || !m_peerPort || !engineSipPort) {
        error = "no free ports on 127.0.0.1";
        return false;
    }
    // Stops every child launched so far before failing, so a failed start leaves none running.
    auto fail = [&](const std::string& why) {
        error = why;
        stop();
        return false;
    };
    // Nothing has been launched yet, so there is nothing to stop.
    if (!makeCertificates(error)) return false;

    // 1. The provider stub, its buttons dialling the peer.
    int out = -1;
    const std::string providerState = m_folder + "/provider";
    ::mkdir(providerState.c_str(), 0700);
    if (!launch("provider",
                {m_paths.python, m_paths.providerStub, "--port", std::to_string(m_providerPort), "--state",
                 providerState, "--data", m_paths.providerData, "--records", m_folder + "/provider-records.jsonl",
                 "--peer", peerAddress()},
                error, &out))
        return fail(error);
    // The stub prints READY once it serves; the pipe is used only for this mark and closed after.
    const bool providerUp = waitForText(out, "READY", error);
    ::close(out);
    if (!providerUp) return fail(error);

    // 2. The stand-in PXS: the demo's video phone is provisioned onto the
    // registrar; anyone else is refused.
    const std::string pxs = m_folder + "/pxs";
    ::mkdir(pxs.c_str(), 0700);
    // CRLF-separated key=value lines; the RTP range lines are added only when m_rtpPortLow is
    // above 0, otherwise the body ends after the transport lines.
    const std::string accepted =
        "res=OK\r\nversionPXS=2.5\r\ntoken=demo\r\ndefSIP_alias=" + std::string(kDemoPhone) +
        "@127.0.0.1\r\ndefSIP_authUsername=" + kDemoPhone + "\r\ndefSIP_authPassword=demo\r\ndefSIP_localport=" +
        std::to_string(engineSipPort) + "\r\ndefSIP_useRegistrar=1\r\ndefSIP_registrar=127.0.0.1\r\n" +
        "defSIP_customportRegistrar=" + std::to_string(m_registrarPort) +
        "\r\ndefSIP_useUDP=0\r\ndefSIP_useTCP=1\r\ndefSIP_useTLS=0\r\n" +
        (m_rtpPortLow > 0 ? "defRTPportLow=" + std::to_string(m_rtpPortLow) + "\r\ndefRTPportHigh=" +
                                std::to_string(m_rtpPortHigh) + "\r\n"
                          : std::string());
    // Quotes s as a JSON string, escaping CR, LF, quote and backslash; "a\r\nb" becomes "a\\r\\nb"
    // with quotes around it.
    auto jsonText = [](const std::string& s) {
        std::string r = "\"";
        for (char c : s) {
            if (c == '\r') r += "\\r";
            else if (c == '\n') r += "\\n";
            else if (c == '"' || c == '\\') r += std::string("\\") + c;
            else r += c;
        }
        return r + "\"";
    };
    // Two routes: the provisioning path with the demo phone's userLogin gets the accepted body,
    // and the bare path gets res=ERR with errorCode 401.
    const std::string provisioning = "/VorlixCarrierServer/provisioning";
    writeFile(pxs + "/routes.json",
              "{" + jsonText(provisioning + " userLogin=" + kDemoPhone) + ": {\"body\": " + jsonText(accepted) +
                  "}, " + jsonText(provisioning) + ": {\"body\": \"res=ERR\\r\\nerrorCode=401\\r\\n\"}}");
    // Removing the old file keeps a port left from an earlier run from being read as the new one.
    const std::string portFile = pxs + "/port";
    ::unlink(portFile.c_str());
    if (!launch("pxs",
                {m_paths.python, m_paths.pxsServer, pxs + "/routes.json", pxs + "/requests.jsonl", portFile,
                 "127.0.0.1", m_folder + "/pki/pxs.pem", m_folder + "/pki/pxs.key"},
                error))
        return fail(error);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    // Polls every 20 ms until the file holds a positive port.
    while ((m_pxsPort = std::atoi(readFile(portFile).c_str())) <= 0) {
        int status = 0;
        if (waitpid(m_processes.back().pid, &status, WNOHANG) == m_processes.back().pid) {
            // The child is already reaped, so stopProcess must not signal its group.
            m_processes.back().pid = -1;
            return fail("pxs ended at start (see " + m_folder + "/pxs.log)");
        }
        if (std::chrono::steady_clock::now() > until) return fail("pxs did not start in time");
        usleep(20000);
    }
    // The engine finds the PXS through the product file, pinned to its port.
    writeFile(productFile(), "localAddresses = loopback\npxsMode = 1\npxsServers = 127.0.0.1\npxsPort = " +
                                 std::to_string(m_pxsPort) + "\npxsCertificate = " + m_folder +
                                 "/pki/pxs.pem\npxsCAFile = " + m_folder + "/pki/ca.pem\n");

    // 3. The registrar.
    writeFile(m_folder + "/registrar.xml", registrarScenario());
    // The registrar is checked after the peer has started, by connecting to its port.
    if (!launch("registrar",
                {m_paths.sipp, "-t", "t1", "-i", "127.0.0.1", "-p", std::to_string(m_registrarPort), "-sf",
                 m_folder + "/registrar.xml", "-nostdin", "-deadcall_wait", "0"},
                error))
        return fail(error);

    // 4. The answering peer: standalone, answers by itself, sends its test
    // pattern and a tone, and takes far-end camera control.
    const std::string peer = m_folder + "/peer";
    std::vector<std::string> peerArgs{m_paths.vorlixd, "--root", peer, "--mode", "standalone", "--sip-port",
                                      std::to_string(m_peerPort), "--autoanswer", "--camera", "Test Pattern Camera",
                                      "--h224", "--tone", "880", "--speaker-wav", m_folder + "/peer-speaker.wav",
                                      "--quiet"};
    // The peer takes the same RTP range as the provisioning reply when one is set.
    if (m_rtpPortLow > 0)
        peerArgs.insert(peerArgs.end(),
                        {"--rtp-ports", std::to_string(m_rtpPortLow) + "-" + std::to_string(m_rtpPortHigh)});
    if (!launch("peer", peerArgs, error, &out))
        return fail(error);
    // The peer is taken as up once it prints an endpointNotification.
    const bool peerUp = waitForText(out, "endpointNotification", error);
    if (!peerUp) {
        ::close(out);
        return fail(error);
    }
    // Keeps reading what the peer prints so that it never blocks on a full
    // pipe: the log has the rest.
    m_peerOutput = out;

    // The registrar listens by now (sipp binds before it reads).
    auto listening = [](int port) {
        // True when a TCP connect to the loopback port succeeds.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    };
    // Index 2 is the registrar, since the launches go provider, pxs, registrar, peer.
    const auto registrarUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (!listening(m_registrarPort)) {
        int status = 0;
        if (waitpid(m_processes[2].pid, &status, WNOHANG) == m_processes[2].pid) {
            m_processes[2].pid = -1;
            return fail("the registrar ended at start (see " + m_folder + "/registrar.log)");
        }
        if (std::chrono::steady_clock::now() > registrarUntil) return fail("the registrar did not start in time");
        usleep(20000);
    }
    return true;
}

void DemoServers::stopProcess(Process& p) {
    // Closing stdin first lets a program that reads it see end of input.
    if (p.stdinFd >= 0) ::close(p.stdinFd);
    p.stdinFd = -1;
    if (p.pid <= 0) return;
    ::kill(-p.pid, SIGTERM);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
    // Waits up to kStopTimeoutMs, polling every 10 ms, then kills the group and waits without a
    // limit.
    while (waitpid(p.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(-p.pid, SIGKILL);
            waitpid(p.pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    // Whatever the program left in its group goes too.
    ::kill(-p.pid, SIGKILL);
    // A second call for the same process then does nothing.
    p.pid = -1;
}

// Stops children in reverse launch order, peer first and provider last, and clears the list so
// start can run again.
void DemoServers::stop() {
    if (m_peerOutput >= 0) ::close(m_peerOutput);
    m_peerOutput = -1;
    for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) stopProcess(*it);
    m_processes.clear();
}
