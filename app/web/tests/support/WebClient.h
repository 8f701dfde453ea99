#pragma once
// A page's side of the web front for tests: a WebSocket client on
// 127.0.0.1 that collects what the front sends on its own thread, and curl
// for the plain HTTP requests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace web_test {

struct Message {
    int opcode = 0;  // 1 text, 2 binary, 8 close
    std::string payload;
};

class WsClient {
public:
    ~WsClient() { close(); }

    // Connects and sends the upgrade; the status line and headers of the
    // answer (up to the blank line), or "" when nothing came.
    std::string open(int port, const std::vector<std::string>& headers) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        // When the socket cannot be made or the connect fails, no thread starts, and close() later
        // only closes a descriptor that is valid.
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "";
        std::string req = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
        for (const std::string& h : headers) req += h + "\r\n";
        req += "\r\n";
        ::send(m_fd, req.data(), req.size(), MSG_NOSIGNAL);
        std::string head;
        char c;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The header is read one byte at a time so that no byte of a frame sent right after it is
        // taken here instead of by the reader thread. The loop gives up after 8192 bytes or 5
        // seconds.
        while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
            pollfd p{m_fd, POLLIN, 0};
            if (std::chrono::steady_clock::now() > end || ::poll(&p, 1, 100) < 0) break;
            // POLLHUP lets recv see the end of the stream and leave the loop instead of polling
            // until the deadline.
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            if (::recv(m_fd, &c, 1, 0) != 1) break;
            head += c;
        }
        // The reader thread starts only on a 101 answer. On any other answer there is no thread,
        // and take() stays empty.
        if (head.rfind("HTTP/1.1 101", 0) == 0) m_reader = std::thread([this] { readLoop(); });
        return head;
    }

    // One masked text frame.
    bool sendText(const std::string& text) {
        std::string f;
        // FIN bit and text opcode. Every length byte below also sets the mask bit.
        f.push_back(char(0x81));
        const size_t n = text.size();
        // A length of up to 125 fits in the second byte. For example, a 200-byte text gives 0xFE
        // followed by 0x00 0xC8. Past 0xFFFF, an 8-byte big-endian length follows instead.
        if (n <= 125) {
            f.push_back(char(0x80 | n));
        } else if (n <= 0xFFFF) {
            f.push_back(char(0x80 | 126));
            f.push_back(char(n >> 8));
            f.push_back(char(n));
        } else {
            f.push_back(char(0x80 | 127));
            for (int s = 56; s >= 0; s -= 8) f.push_back(char(uint64_t(n) >> s));
        }
        const uint8_t k[4] = {0x12, 0x34, 0x56, 0x78};
        f.append(reinterpret_cast<const char*>(k), 4);
        // Each payload byte is XORed with the mask byte at its position modulo 4.
        for (size_t i = 0; i < n; ++i) f.push_back(char(text[i] ^ k[i & 3]));
        return ::send(m_fd, f.data(), f.size(), MSG_NOSIGNAL) == ssize_t(f.size());
    }

    // Hands over every message collected so far, in order of arrival, and leaves the queue empty.
    std::vector<Message> take() {
        std::lock_guard lock(m_mutex);
        std::vector<Message> out(m_messages.begin(), m_messages.end());
        m_messages.clear();
        return out;
    }
    bool closedByPeer() const { return m_closed.load(); }

    void close() {
        // shutdown wakes the reader's blocking recv so that join can return. The descriptor is
        // closed only after the join, so the thread never reads from a closed or reused
        // descriptor.
        if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
        if (m_reader.joinable()) m_reader.join();
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    bool readExactly(char* out, size_t n) {
        size_t got = 0;
        while (got < n) {
            ssize_t r = ::recv(m_fd, out + got, n - got, 0);
            if (r <= 0) return false;
            got += size_t(r);
        }
        return true;
    }

    void readLoop() {
        for (;;) {
            unsigned char h[2];
            if (!readExactly(reinterpret_cast<char*>(h), 2)) break;
            // The low seven bits hold the length. The values 126 and 127 say that a 2-byte or an
            // 8-byte big-endian length follows.
            uint64_t len = h[1] & 0x7F;
            if (len == 126 || len == 127) {
                unsigned char ext[8];
                const size_t k = len == 126 ? 2 : 8;
                if (!readExactly(reinterpret_cast<char*>(ext), k)) break;
                len = 0;
                for (size_t i = 0; i < k; ++i) len = (len << 8) | ext[i];
            }
            // A frame longer than 64 MiB ends reading, just as a broken connection does.
            if (len > (64u << 20)) break;
            Message m;
            m.opcode = h[0] & 0x0F;
            m.payload.resize(len);
            if (len && !readExactly(m.payload.data(), len)) break;
            std::lock_guard lock(m_mutex);
            m_messages.push_back(std::move(m));
            // The close frame is queued before the loop stops. m_closed is set on every way out,
            // including end of stream and errors.
            if ((h[0] & 0x0F) == 8) break;
        }
        m_closed = true;
    }

    int m_fd = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::deque<Message> m_messages;
    std::atomic<bool> m_closed{false};
};

}  // namespace web_test
