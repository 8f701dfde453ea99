// sipp as a real peer: its built-in client scenario over one TCP
// connection against a small answering harness built on the framed stream
// connection. Every request must arrive whole and get its answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/sockets/DSocketTCPClient.h"
#include "net/sockets/DSocketTCPServer.h"
#include "net/http/RFC2616Connection.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"

namespace {

// ASCII-only lowercasing, used to match header names regardless of case.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Answers every request but ACK with 200 OK, copying the dialog headers.
class Answerer : public RFC2616Listener, public DSocketConnectionListener {
public:
    // Splits the header block into lines and groups whole lines by lowercase name. A request
    // counts as broken if it has no blank line, or if its body size differs from the first
    // content-length value (0 when absent). An INVITE whose body does not start with v=0 is broken
    // too.
    void onMessage(RFC2616Connection* c, const char* data, int length, uint32_t, int, uint32_t, int) override {
        std::string msg(data, static_cast<size_t>(length));
        size_t headEnd = msg.find("\r\n\r\n");
        if (headEnd == std::string::npos) {
            ++broken;
            return;
        }
        std::string method = msg.substr(0, msg.find(' '));
        if (method == "SIP/2.0") return;  // a response: nothing to do
        std::map<std::string, std::vector<std::string>> headers;
        // Starts after the request line; lines without a colon are skipped.
        size_t pos = msg.find("\r\n") + 2;
        while (pos < headEnd) {
            size_t eol = msg.find("\r\n", pos);
            std::string line = msg.substr(pos, eol - pos);
            pos = eol + 2;
            size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            headers[lower(line.substr(0, colon))].push_back(line);
        }
        // The whole body is here, exactly as long as announced.
        size_t announced = 0;
        if (!headers["content-length"].empty()) {
            std::string line = headers["content-length"][0];
            announced = std::stoul(line.substr(line.find(':') + 1));
        }
        if (msg.size() - (headEnd + 4) != announced || (method == "INVITE" && msg.compare(headEnd + 4, 3, "v=0") != 0)) {
            ++broken;
            return;
        }
        {
            std::lock_guard<std::mutex> g(m);
            ++requests[method];
        }
        if (method == "ACK") return;
        std::string reply = "SIP/2.0 200 OK\r\n";
        // Copies the dialog header lines in this order and adds a To tag when the request had
        // none, so the reply matches the request it answers.
        for (const char* name : {"via", "from", "to", "call-id", "cseq"})
            for (const auto& line : headers[name]) {
                reply += line;
                if (std::string(name) == "to" && lower(line).find(";tag=") == std::string::npos)
                    reply += ";tag=harness";
                reply += "\r\n";
            }
        reply += "Contact: <sip:harness@127.0.0.1:" + std::to_string(port) + ";transport=tcp>\r\n";
        reply += "Content-Length: 0\r\n\r\n";
        // A refused send is counted rather than retried.
        if (!c->send(reply.data(), static_cast<int>(reply.size()))) ++unsent;
    }

    void onConnectionAccepted(DSocketTCPServer*, DSocketTCPClient* client) override {
        // 0 and 0 leave the addresses to the accepted socket. Each connection is kept in the list
        // until the harness is destroyed.
        auto* conn = new RFC2616Connection(this, client, 0, 0);
        conn->start();
        std::lock_guard<std::mutex> g(m);
        connections.push_back(conn);
    }

    ~Answerer() override {
        for (auto* c : connections) c->release();
    }

    int count(const std::string& method) {
        std::lock_guard<std::mutex> g(m);
        return requests[method];
    }

    int port = 0;
    std::atomic<int> broken{0};
    std::atomic<int> unsent{0};
    std::mutex m;
    std::map<std::string, int> requests;
    std::vector<RFC2616Connection*> connections;
};

TEST(SippFraming, BuiltInClientScenarioOverTcp) {
    if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
    Answerer harness;
    sipp_test::expectCallsThrough(harness, 300);
}

}  // namespace
