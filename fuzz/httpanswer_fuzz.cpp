// Answers of HTTP servers as the download (HttpGet) and the request client
// (HttpAction) read them, from a loopback server that sends the input.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz/FuzzSupport.h"
#include "net/http/HttpAction.h"
#include "net/http/HttpActionResult.h"
#include "net/http/HttpGet.h"

namespace {

// Accepts, reads the request head, sends the current answer and closes.
class AnswerServer {
public:
    // The address is zeroed, so port 0 lets the kernel pick a free loopback port, which
    // getsockname then reads back into port. The serving thread is detached and runs for the life
    // of the process.
    AnswerServer() {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        listen(m_listen, 16);
        std::thread([this] { serve(); }).detach();
    }
    void setAnswer(std::string answer) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_answer = std::move(answer);
    }
    int port = 0;

private:
    // Handles one connection at a time: it reads until the blank line that ends a request head, a
    // 2-second silence or the peer closing, then sends the answer. Any request body is never read.
    void serve() {
        for (;;) {
            const int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0) continue;
            std::string head;
            char buf[2048];
            while (head.find("\r\n\r\n") == std::string::npos) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 2000) <= 0) break;
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<size_t>(n));
            }
            std::string answer;
            {
                // The answer is copied under the lock because setAnswer runs on the fuzzer's
                // thread while this thread serves.
                std::lock_guard<std::mutex> g(m_mutex);
                answer = m_answer;
            }
            (void)send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            // Shutting the write side gives the client an end of stream right after the answer.
            shutdown(fd, SHUT_WR);
            close(fd);
        }
    }
    int m_listen = -1;
    std::mutex m_mutex;
    std::string m_answer;
};

class Sink : public HttpGetListener {
public:
    // Only the length is checked; the bytes are dropped.
    bool onData(HttpGet*, const void*, int length) override {
        fuzz::check(length >= 0, "download length");
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Created once and never freed, so every input reuses the same port and serving thread.
    static AnswerServer* server = new AnswerServer();
    // Set before both requests, so the download and the action read the same answer.
    server->setAnswer(fuzz::text(data, size));
    const std::string base = "http://127.0.0.1:" + std::to_string(server->port) + "/";

    Sink* sink = new Sink();
    {
        HttpGet get(Url((base + "file").c_str()), sink);
        (void)get.execute(2000);
    }
    // Released only after the HttpGet has left its scope, so the sink outlives the download.
    sink->release();

    UrlList urls;
    urls.add((base + "status").c_str());
    HttpAction action(urls);
    HttpActionResult* result = action.execute(2000, 0, 1, 0);  // the action's own
    // Printing walks whatever the action parsed out of the answer.
    if (result) (void)result->toString(false);
    return 0;
}
