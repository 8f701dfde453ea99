// The stream framing of RFC2616Connection: header blocks and
// Content-Length bodies from a peer, over a real socket pair.
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fuzz/FuzzSupport.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/http/RFC2616Connection.h"

namespace {

class Counting : public RFC2616Listener {
public:
    void onMessage(RFC2616Connection*, const char* data, int length, uint32_t, int, uint32_t, int) override {
        fuzz::check(length > 0 && length <= RFC2616Connection::kMaxMessage, "message length");
        volatile char sink = 0;
        for (int i = 0; i < length; ++i) sink = static_cast<char>(sink ^ data[i]);
        messages.fetch_add(1);
    }
    std::atomic<int> messages{0};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fds[2];
    if (!fuzz::socketWithInput(data, size, fds)) return 0;

    Counting listener;
    DSocketTCPClient* socket = new DSocketTCPClient(fds[0]);
    RFC2616Connection* connection = new RFC2616Connection(&listener, socket, 0x7F000001, 5060);
    socket->release();
    connection->start();
    // Until every byte has been taken from the socket, or the connection
    // gave up on the stream.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int pending = 1;
    while (!connection->isClosing() && std::chrono::steady_clock::now() < end) {
        if (ioctl(fds[0], FIONREAD, &pending) == 0 && pending == 0) break;
        std::this_thread::yield();
    }
    connection->close();
    connection->release();
    close(fds[1]);
    return 0;
}
