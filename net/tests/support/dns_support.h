#pragma once

// Test helpers for the DNS code: a builder of wire messages, a scripted UDP
// name server on 127.0.0.1, a dnsmasq child process and a temporary file.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dnstest {

// Builds DNS messages byte by byte; every field big-endian.
struct Wire {
    std::vector<uint8_t> b;

    Wire& u8(int v);
    Wire& u16(int v);
    Wire& u32(uint32_t v);
    Wire& raw(const std::vector<uint8_t>& bytes);
    // Uncompressed; "" is the root.
    Wire& name(const std::string& n);
    Wire& pointer(int offset);
    Wire& header(int id, int flags, int qd, int an, int ns, int ar);
    Wire& question(const std::string& n, int type, int cls = 1);
    // A record whose owner is written uncompressed.
    Wire& rr(const std::string& owner, int type, int ttl, const std::vector<uint8_t>& rdata, int cls = 1);
    void patch16(size_t at, int v);
    int size() const { return static_cast<int>(b.size()); }
    const uint8_t* data() const { return b.data(); }
};

std::vector<uint8_t> rdA(uint32_t ip);
std::vector<uint8_t> rdName(const std::string& n);
std::vector<uint8_t> rdSrv(int priority, int weight, int port, const std::string& target);
std::vector<uint8_t> rdNaptr(int order, int pref, const std::string& flags, const std::string& service,
                             const std::string& regexp, const std::string& replacement);

// A query as the scripted server saw it.
struct Query {
    int id = -1;
    std::string name;  // as written (case kept)
    int type = 0;
    int cls = 0;
    uint32_t fromIp = 0;  // host order
    int fromPort = 0;
    std::vector<uint8_t> bytes;
    std::chrono::steady_clock::time_point at;
};

// A UDP name server on 127.0.0.1 whose answers the test scripts. The
// handler runs on the server's thread; it answers through reply() (from the
// server's own port) or replyFromOtherPort() (a spoof from the same host).
class ScriptedServer {
public:
    using Handler = std::function<void(ScriptedServer&, const Query&)>;

    // ip in host order; port 0 picks a free one.
    explicit ScriptedServer(uint32_t ip = 0x7F000001, int port = 0);
    ~ScriptedServer();

    void setHandler(Handler h);
    // Ends the server's thread (also done by the destructor); a test stops
    // it before objects its handler uses go away.
    void stop();
    int port() const { return m_port; }
    void reply(const Query& q, const std::vector<uint8_t>& bytes);
    void replyFromOtherPort(const Query& q, const std::vector<uint8_t>& bytes);
    std::vector<Query> queries();
    int queryCount();

    // The start of a matching answer: id, QR|RD|RA, the query's question.
    static Wire answerHead(const Query& q, int ancount, int rcode = 0, bool tc = false);

private:
    void loop();

    int m_fd = -1;
    int m_otherFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    Handler m_handler;
    std::vector<Query> m_queries;
    std::thread m_thread;
};

// dnsmasq on 127.0.0.1 at a free high port (UDP and TCP).
class Dnsmasq {
public:
    static bool available();
    // Extra arguments such as "--host-record=a.test,10.0.0.1".
    explicit Dnsmasq(const std::vector<std::string>& args);
    ~Dnsmasq();
    bool started() const { return m_pid > 0 && m_ready; }
    int port() const { return m_port; }
    std::string log() const;

private:
    int m_pid = -1;
    int m_port = 0;
    bool m_ready = false;
    std::string m_logPath;
};

// A private temporary folder, removed with its files.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    static void write(const std::string& path, const std::string& text);

private:
    std::string m_path;
};

// A port on 127.0.0.1 for UDP and TCP alike, reserved for this program.
int freePort();

}  // namespace dnstest
