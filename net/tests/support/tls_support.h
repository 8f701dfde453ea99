#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Helpers for TLS tests: a temporary folder, a test CA and leaf certificates
// made with the openssl command, openssl s_server / s_client as peers, and
// plain loopback sockets.
namespace tls_test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs a program to its end; stdout and stderr together. exitCode -1 when
// it could not run or was killed.
std::string runCommand(const std::vector<std::string>& args, int* exitCode = nullptr);

// sipp's built-in client scenario, calls calls over one TCP connection to
// 127.0.0.1:port (bounded by timeout); its output and error log together.
std::string runSippClient(int port, int calls, int* exitCode);

std::string readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& data);

// A self-signed CA (P-256, CA:TRUE) at dir/<name>.pem and dir/<name>.key.
bool makeCA(const TempDir& dir, const std::string& name);
// A leaf certificate signed by the CA <ca>, with the given CN and
// subjectAltName (for example "DNS:localhost,IP:127.0.0.1").
bool makeLeaf(const TempDir& dir, const std::string& name, const std::string& ca,
              const std::string& cn, const std::string& san);
// A subjectAltName value for makeLeaf in openssl's "DER:" form, holding the
// names byte for byte (NULs included, which the named forms cannot carry).
// Each name is its GeneralName tag (2 DNS, 6 URI) and its text.
std::string rawSubjectAltName(const std::vector<std::pair<int, std::string>>& names);
// A self-signed P-256 certificate at dir/<name>.pem and dir/<name>.key
// whose common name is cn byte for byte, NULs included.
bool makeSelfSignedWithCommonName(const TempDir& dir, const std::string& name, const std::string& cn);

// An openssl child process with a pipe on stdin and its output collected.
class OpenSSLProcess {
public:
    OpenSSLProcess() = default;
    ~OpenSSLProcess();
    OpenSSLProcess(const OpenSSLProcess&) = delete;
    OpenSSLProcess& operator=(const OpenSSLProcess&) = delete;

    // args without the leading "openssl".
    bool start(const std::vector<std::string>& args);
    bool writeStdin(const std::string& text);
    void closeStdin();
    // Waits until the output contains text.
    bool waitOutput(const std::string& text, int timeoutMs);
    std::string output();
    void signal(int sig);
    // Exit status, or -1 on a signal or time-out (the process is then killed).
    int wait(int timeoutMs);
    pid_t pid() const { return m_pid; }

private:
    void collect();

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::string m_output;
    bool m_eof = false;
    bool m_reaped = false;
    int m_status = -1;
};

// s_server on 127.0.0.1:port with the given certificate; waits for ACCEPT.
bool startServer(OpenSSLProcess& proc, const TempDir& dir, const std::string& certName, int port,
                 const std::vector<std::string>& extra = {});

// s_server on a port of 127.0.0.1 that it picks itself, so no other process
// can take the port in between; waits for ACCEPT. The port, or -1.
int startServerOnFreePort(OpenSSLProcess& proc, const TempDir& dir, const std::string& certName,
                          const std::vector<std::string>& extra = {});

// A port on 127.0.0.1 that was free a moment ago.
int freePort();

// A port on 127.0.0.1 that refuses connections for as long as this lives:
// bound without listening, so no other process can take it meanwhile.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};
// Blocking TCP socket connected to 127.0.0.1:port, or -1.
int connectLoopback(int port);
// Listening socket on 127.0.0.1 with an ephemeral port, or -1.
int listenLoopback(int& port);
// accept with a time-out; -1 on time-out or error.
int acceptWithTimeout(int listenFd, int timeoutMs);
void setReceiveTimeout(int fd, int ms);
// Everything fd receives until the peer closes, or what came within timeoutMs.
std::string readAll(int fd, int timeoutMs = 5000);

}  // namespace tls_test
