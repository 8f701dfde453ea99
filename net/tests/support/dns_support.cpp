/*
 * Helpers for DNS tests. Wire builds DNS messages byte by byte in network order. ScriptedServer is
 * a UDP responder on loopback whose thread parses and records each query, then hands it to a
 * test-supplied handler. Dnsmasq starts a dnsmasq child on a free port and waits until it answers,
 * and TempDir gives a scratch directory whose files are replaced atomically. A handler usually
 * builds a reply from answerHead and Wire::rr and sends it with reply or replyFromOtherPort;
 * queries() and queryCount() show what arrived. The handler and the query list are shared with the
 * server thread under one mutex.
 */
#include "dns_support.h"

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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include "base/tests/support/ChildExec.h"
#include "base/tests/support/TestPorts.h"

namespace dnstest {

// Each Wire method appends to b and returns the same Wire, so calls chain.
Wire& Wire::u8(int v) {
    b.push_back(uint8_t(v));
    return *this;
}
// High byte first: 0x1234 appends 0x12, then 0x34.
Wire& Wire::u16(int v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
    return *this;
}
// The high 16 bits go first, then the low 16.
Wire& Wire::u32(uint32_t v) {
    u16(int(v >> 16));
    return u16(int(v & 0xFFFF));
}
Wire& Wire::raw(const std::vector<uint8_t>& bytes) {
    b.insert(b.end(), bytes.begin(), bytes.end());
    return *this;
}
// Writes length-prefixed labels ended by a zero byte: "a.bc" gives 01 'a' 02 'b' 'c' 00. Empty
// labels from a doubled or trailing dot are skipped, so "" and "." both give the single zero byte.
Wire& Wire::name(const std::string& n) {
    size_t start = 0;
    while (start < n.size()) {
        size_t dot = n.find('.', start);
        if (dot == std::string::npos) dot = n.size();
        if (dot > start) {
            u8(int(dot - start));
            b.insert(b.end(), n.begin() + long(start), n.begin() + long(dot));
        }
        start = dot + 1;
    }
    return u8(0);
}
// A compression pointer is the top two bits set plus the offset: offset 12 gives C0 0C.
Wire& Wire::pointer(int offset) { return u16(0xC000 | offset); }
// The id and flags, then the question, answer, authority and additional counts.
Wire& Wire::header(int id, int flags, int qd, int an, int ns, int ar) {
    return u16(id).u16(flags).u16(qd).u16(an).u16(ns).u16(ar);
}
Wire& Wire::question(const std::string& n, int type, int cls) { return name(n).u16(type).u16(cls); }
// The rdata length field comes from rdata.size(), so it always matches the appended bytes.
Wire& Wire::rr(const std::string& owner, int type, int ttl, const std::vector<uint8_t>& rdata, int cls) {
    name(owner).u16(type).u16(cls).u32(uint32_t(ttl)).u16(int(rdata.size()));
    return raw(rdata);
}
// Overwrites two bytes already written, for example a count or an id after the message is built;
// at + 1 must lie inside b.
void Wire::patch16(size_t at, int v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

std::vector<uint8_t> rdA(uint32_t ip) { return Wire().u32(ip).b; }
std::vector<uint8_t> rdName(const std::string& n) { return Wire().name(n).b; }
std::vector<uint8_t> rdSrv(int priority, int weight, int port, const std::string& target) {
    return Wire().u16(priority).u16(weight).u16(port).name(target).b;
}
// NAPTR rdata is order and preference, then flags, service and regexp each as a one-byte length
// and its bytes, then the replacement as a name.
std::vector<uint8_t> rdNaptr(int order, int pref, const std::string& flags, const std::string& service,
                             const std::string& regexp, const std::string& replacement) {
    Wire w;
    w.u16(order).u16(pref);
    for (const std::string* s : {&flags, &service, &regexp}) {
        w.u8(int(s->size()));
        w.b.insert(w.b.end(), s->begin(), s->end());
    }
    return w.name(replacement).b;
}

// ScriptedServer

namespace {

// Binds a UDP socket to ip and want. With want 0 the system picks the port, which getsockname
// reads back into *port when port is non-null.
int udpSocketOnLoopback(int* port, uint32_t ip = 0x7F000001, int want = 0) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(uint16_t(want));
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    if (port) *port = ntohs(a.sin_port);
    return fd;
}

// Reads the id and the first question: a 12-byte header, labels, a zero byte, then type and class.
// 17 is the smallest such query: 12 + 1 + 4. A length byte above 63 is refused, which also refuses
// compression pointers.
bool parseQuery(const uint8_t* p, int n, Query& q) {
    if (n < 17) return false;
    q.id = (p[0] << 8) | p[1];
    int pos = 12;
    std::string name;
    while (pos < n && p[pos] != 0) {
        int len = p[pos];
        if (len > 63 || pos + 1 + len > n) return false;
        if (!name.empty()) name.push_back('.');
        name.append(reinterpret_cast<const char*>(p + pos + 1), size_t(len));
        pos += 1 + len;
    }
    // pos is at the zero byte, and it plus the four type and class bytes must fit; with n = 17 and
    // pos = 12, 12 + 5 = 17 passes.
    if (pos + 5 > n) return false;
    q.name = name;
    q.type = (p[pos + 1] << 8) | p[pos + 2];
    q.cls = (p[pos + 3] << 8) | p[pos + 4];
    q.bytes.assign(p, p + n);
    return true;
}

}  // namespace

// The second socket, on its own system-chosen port, exists only for replyFromOtherPort. The thread
// starts last, once both descriptors are set.
ScriptedServer::ScriptedServer(uint32_t ip, int port) {
    m_fd = udpSocketOnLoopback(&m_port, ip, port);
    m_otherFd = udpSocketOnLoopback(nullptr, ip, 0);
    m_thread = std::thread([this] { loop(); });
}

// The thread is joined before the descriptors close, so the loop never polls a closed one.
ScriptedServer::~ScriptedServer() {
    stop();
    ::close(m_fd);
    ::close(m_otherFd);
}

void ScriptedServer::stop() {
    // The loop notices the flag within one 20 ms poll.
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

void ScriptedServer::setHandler(Handler h) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_handler = std::move(h);
}

// Drops datagrams that do not parse without recording them. Each parsed query is stamped with
// sender and arrival time and recorded before its handler runs. The handler is copied under the
// lock and called outside it, so it may call reply, queries or setHandler.
void ScriptedServer::loop() {
    std::vector<uint8_t> buf(65536);
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        ssize_t n = recvfrom(m_fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) continue;
        Query q;
        if (!parseQuery(buf.data(), int(n), q)) continue;
        q.fromIp = ntohl(from.sin_addr.s_addr);
        q.fromPort = ntohs(from.sin_port);
        q.at = std::chrono::steady_clock::now();
        Handler h;
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_queries.push_back(q);
            h = m_handler;
        }
        if (h) h(*this, q);
    }
}

// Sends to the address and port the query came from.
static void sendTo(int fd, const Query& q, const std::vector<uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(q.fromIp);
    to.sin_port = htons(uint16_t(q.fromPort));
    sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

void ScriptedServer::reply(const Query& q, const std::vector<uint8_t>& bytes) { sendTo(m_fd, q, bytes); }

void ScriptedServer::replyFromOtherPort(const Query& q, const std::vector<uint8_t>& bytes) {
    sendTo(m_otherFd, q, bytes);
}

std::vector<Query> ScriptedServer::queries() {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_queries;
}

int ScriptedServer::queryCount() {
    std::lock_guard<std::mutex> lk(m_mutex);
    return int(m_queries.size());
}

// Echoes the query's id and question, with one question and no authority or additional records. tc
// adds 0x0200 and rcode fills the low four bits; for example, rcode 3 with tc gives 0x8383.
Wire ScriptedServer::answerHead(const Query& q, int ancount, int rcode, bool tc) {
    Wire w;
    w.header(q.id, 0x8180 | (tc ? 0x0200 : 0) | (rcode & 0xF), 1, ancount, 0, 0);
    w.question(q.name, q.type, q.cls);
    return w;
}

// Dnsmasq

bool Dnsmasq::available() {
    // True when any of the three paths is executable.
    for (const char* p : {"/usr/sbin/dnsmasq", "/usr/bin/dnsmasq", "/sbin/dnsmasq"})
        if (access(p, X_OK) == 0) return true;
    return false;
}

// The first executable path, or the bare name when none is.
static std::string dnsmasqPath() {
    for (const char* p : {"/usr/sbin/dnsmasq", "/usr/bin/dnsmasq", "/sbin/dnsmasq"})
        if (access(p, X_OK) == 0) return p;
    return "dnsmasq";
}

namespace {

// True once something answers a DNS query on 127.0.0.1:port over UDP
// within waitMs.
bool answersOverUdp(int port, int waitMs) {
    // A connected UDP socket receives only datagrams from that port. Readiness needs a reply at
    // least as long as a header that echoes the id 0x5EAD.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
        Wire q;
        q.header(0x5EAD, 0x0100, 1, 0, 0, 0).question("ready.invalid", 1);
        if (::send(fd, q.data(), size_t(q.size()), MSG_NOSIGNAL) == q.size()) {
            pollfd p{fd, POLLIN, 0};
            uint8_t buf[512];
            if (poll(&p, 1, waitMs) == 1) {
                const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
                ok = n >= 12 && buf[0] == 0x5E && buf[1] == 0xAD;
            }
        }
    }
    ::close(fd);
    return ok;
}

// A successful TCP connect means something listens on the port.
bool tcpReachable(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
}

// Kills the child and reaps it; a bounded wait, since SIGKILL cannot be
// ignored.
void killAndReap(int pid) {
    // A non-positive pid is ignored, and waitpid is retried when a signal interrupts it.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

Dnsmasq::Dnsmasq(const std::vector<std::string>& extra) {
    // mkstemp creates a unique file. Only its name is kept, for --log-facility.
    char tmpl[] = "/tmp/vorlix-dnsmasq-XXXXXX";
    int logFd = mkstemp(tmpl);
    if (logFd >= 0) ::close(logFd);
    m_logPath = tmpl;
    const std::string program = dnsmasqPath();
    // Taken before fork, so the child can compare getppid and exit if the parent died before
    // PR_SET_PDEATHSIG took effect.
    const pid_t parent = getpid();
    // Up to five attempts, each on a new free port, ending as soon as one is ready. A zero port
    // skips that attempt.
    for (int attempt = 0; attempt < 5 && !m_ready; ++attempt) {
        m_port = freePort();
        if (m_port == 0) continue;
        std::vector<std::string> args = {program,
                                         "--keep-in-foreground",
                                         "--no-resolv",
                                         "--no-hosts",
                                         "--no-poll",
                                         "--listen-address=127.0.0.1",
                                         "--bind-interfaces",
                                         "--port=" + std::to_string(m_port),
                                         "--pid-file=",
                                         "--user=",
                                         "--group=",
                                         "--log-facility=" + m_logPath,
                                         "--log-queries"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // argv points into the strings in args, which stay alive through fork and execv.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Everything the child needs is prepared before fork: after it only
        // async-signal-safe calls run. The child dies with this process, so
        // a test that aborts leaves no server behind.
        const pid_t pid = fork();
        // If fork fails, the constructor returns with m_ready false.
        if (pid < 0) return;
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            vorlix_test::closeInheritedDescriptors();
            execv(argv[0], argv.data());
            _exit(127);
        }
        m_pid = pid;
        // Each attempt probes about every 20 ms, plus probe time, for up to 10 s.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;  // exited, most likely a port clash: try another
                break;
            }
            // Both sockets must be ours: a clash on either makes dnsmasq exit,
            // and a stranger on the TCP port does not answer DNS over UDP.
            if (answersOverUdp(m_port, 100) && tcpReachable(m_port)) {
                // Checks that the child is still running after the probes answered, so a port
                // served by another process does not count as ours.
                m_ready = waitpid(m_pid, &status, WNOHANG) == 0;
                if (!m_ready) m_pid = -1;
                break;
            }
            usleep(20000);
        }
        // A child that is not ready is killed and reaped before the next attempt.
        if (!m_ready && m_pid > 0) {
            killAndReap(m_pid);
            m_pid = -1;
        }
    }
}

Dnsmasq::~Dnsmasq() {
    // Sends SIGTERM, polls every 10 ms for up to 3 s, then kills outright.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        // Reaped within a few seconds, or killed outright.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(m_pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            usleep(10000);
        if (done == 0) killAndReap(m_pid);
    }
    // The log file is removed even if the server never started.
    if (!m_logPath.empty()) unlink(m_logPath.c_str());
}

// The whole log file as text, or empty if it cannot be read.
std::string Dnsmasq::log() const {
    std::ifstream in(m_logPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// TempDir

TempDir::TempDir() {
    // Falls back to /tmp if mkdtemp fails; the destructor never removes /tmp itself.
    char tmpl[] = "/tmp/vorlix-dns-XXXXXX";
    char* p = mkdtemp(tmpl);
    m_path = p ? p : "/tmp";
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload makes a failed removal go unreported instead of throwing.
    if (m_path != "/tmp") std::filesystem::remove_all(m_path, ec);
}

void TempDir::write(const std::string& path, const std::string& text) {
    // Written beside the target and renamed over it: a reader thread that
    // polls the file never sees it empty or half written.
    const std::string temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // rename replaces the target in one step.
    std::rename(temp.c_str(), path.c_str());
}

// Takes one port from the shared port reservation helper.
int freePort() { return vorlix_test::reservePorts(1); }

}  // namespace dnstest
