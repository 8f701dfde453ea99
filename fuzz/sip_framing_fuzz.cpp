// Any bytes as a TCP stream, cut into reads at positions the input itself
// chooses: framing must deliver only whole messages that lie inside the
// bytes received, or give up on the connection.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/core/UniRef.h"
#include "net/sockets/DSocketTCPClient.h"
#include "sip/SIPMessage.h"
#include "sip/SIPRFC2616Connection.h"

namespace {

class Sink : public RFC2616Listener {
public:
    void onMessage(RFC2616Connection*, const char* data, int length, uint32_t, int, uint32_t, int) override {
        if (length <= 0 || static_cast<size_t>(length) > limit) std::abort();
        UniRef<SIPMessage> m(SIPMessage::createFromText(nullptr, std::string_view(data, static_cast<size_t>(length))));
        delivered += static_cast<size_t>(length);
    }
    size_t limit = 0;
    size_t delivered = 0;
};

// Feeds bytes without a socket.
class Feeder : public SIPRFC2616Connection {
public:
    Feeder(RFC2616Listener* l, DSocketTCPClient* s) : SIPRFC2616Connection(l, s) {}
    bool feed(const char* data, int n) { return frame(data, n, 0x7F000001, 5060); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Sink sink;
    sink.limit = size;
    auto* socket = new DSocketTCPClient();
    auto* conn = new Feeder(&sink, socket);
    socket->release();
    // The first byte picks the read size.
    const size_t chunk = 1 + data[0] % 97;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;
    while (left > 0) {
        const size_t n = left < chunk ? left : chunk;
        if (!conn->feed(bytes, static_cast<int>(n))) break;
        bytes += n;
        left -= n;
    }
    if (sink.delivered > size) std::abort();
    conn->release();
    return 0;
}
