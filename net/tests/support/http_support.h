#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tls_support.h"

// Peers for the HTTP client tests: the python3 http.server fixture
// (data/http_fixture.py) that records every request, and openssl s_server
// serving files of a folder over TLS.
namespace http_test {

// A child process with a pipe on its stdin and stdout; killed and reaped
// when destroyed.
class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Runs args[0] (searched in PATH) in folder cwd (empty: ours). stderr
    // goes to stdout.
    bool start(const std::vector<std::string>& args, const std::string& cwd = "");
    // Reads stdout until a line starting with prefix; the line, or empty
    // after timeoutMs or end of output.
    std::string waitLine(const std::string& prefix, int timeoutMs);
    void stop();
    // Started and not yet ended (an ended child is reaped here).
    bool running();

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_pending;
};

// The python fixture on 127.0.0.1 with its own record folder.
class HttpFixture {
public:
    bool start();
    int port() const { return m_port; }
    // Request bytes in arrival order.
    std::vector<std::string> requests() const;
    // Waits briefly for the n-th request (1-based) and returns it.
    std::string request(int n) const;

private:
    tls_test::TempDir m_dir;
    Child m_child;
    int m_port = 0;
};

// openssl s_server -WWW answering files of a folder; certName names a
// certificate made with tls_test::makeLeaf in dir.
class TlsFileServer {
public:
    bool start(const tls_test::TempDir& dir, const std::string& certName);
    int port() const { return m_port; }

private:
    Child m_child;
    int m_port = 0;
};

// A test CA "ca" and leaf certificates in dir: "server" (localhost and
// 127.0.0.1) and "other" (CN other.invalid only), and "rogue" signed by a
// second, untrusted CA "rogueca".
bool makeCertificates(const tls_test::TempDir& dir);

}  // namespace http_test
