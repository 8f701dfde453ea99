// SIP-sized messages per second through the stream framing on loopback
// TCP: a plain socket writes INVITEs with an SDP body (about 700 bytes
// each), the connection's thread cuts them and hands them to a counting
// listener. Batched writes show the framing cost; one write per message
// adds the read path per message.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "net/sockets/DSocketTCPClient.h"
#include "net/sockets/DSocketTCPServer.h"
#include "net/http/RFC2616Connection.h"
#include "net/sockets/WriterDSocket.h"

namespace {

// Called on the connection's thread. The release increment pairs with the acquire load in the
// benchmark loop, so the byte total is up to date once the message count reaches expected.
class Counter : public RFC2616Listener {
public:
    void onMessage(RFC2616Connection*, const char*, int length, uint32_t, int, uint32_t, int) override {
        bytes.fetch_add(length, std::memory_order_relaxed);
        messages.fetch_add(1, std::memory_order_release);
    }
    std::atomic<long> messages{0};
    std::atomic<long> bytes{0};
};

class Acceptor : public DSocketConnectionListener {
public:
    void onConnectionAccepted(DSocketTCPServer*, DSocketTCPClient* client) override {
        // addRef keeps the accepted client alive after the callback returns. The benchmark
        // releases it at the end.
        client->addRef();
        accepted = client;
    }
    DSocketTCPClient* accepted = nullptr;
};

// Content-Length is computed from the SDP so the framing can find where each body ends. n only
// changes the branch and Call-ID, and the benchmark uses one message.
std::string sipMessage(int n) {
    std::string sdp =
        "v=0\r\no=- 20518 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 4000 RTP/AVP 0 8 9 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
        "a=rtpmap:9 G722/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n"
        "m=video 4002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 profile-level-id=42e01f\r\n";
    return "INVITE sip:bob@127.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bK-" + std::to_string(n) + "\r\n"
           "Max-Forwards: 70\r\n"
           "From: \"Alice\" <sip:alice@127.0.0.1>;tag=a1\r\n"
           "To: <sip:bob@127.0.0.1>\r\n"
           "Call-ID: " + std::to_string(n) + "@127.0.0.1\r\n"
           "CSeq: 1 INVITE\r\n"
           "Contact: <sip:alice@127.0.0.1:5060;transport=tcp>\r\n"
           "Content-Type: application/sdp\r\n"
           "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

void BM_FramingLoopbackTcp(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    Counter counter;
    Acceptor acceptor;
    auto* server = new DSocketTCPServer();
    server->bind(0x7F000001, 0);
    server->listen(&acceptor, 4, false);
    auto* socket = new DSocketTCPClient();
    auto* conn = new RFC2616Connection(&counter, socket, 0x7F000001, server->getLocalPort());
    socket->release();
    conn->start();
    // Both a successful accept and a client handed to the acceptor are required before writing.
    if (!server->accept(5000) || !acceptor.accepted) {
        state.SkipWithError("no connection");
        conn->release();
        server->stop();
        server->release();
        return;
    }
    WriterDSocket* writer = acceptor.accepted->getWriter();
    writer->setTimeout(5000);

    std::string one = sipMessage(1);
    std::string chunk;
    // One iteration writes batch copies in a single write. With batch 1 that is one write per
    // message. With batch 256 it is about 256 × 700 bytes.
    for (int i = 0; i < batch; ++i) chunk += one;
    long expected = 0;
    for (auto _ : state) {
        writer->write(chunk.data(), static_cast<int>(chunk.size()));
        expected += batch;
        while (counter.messages.load(std::memory_order_acquire) < expected) std::this_thread::yield();
    }
    // Items are messages. Bytes are the lengths the listener was handed.
    state.SetItemsProcessed(expected);
    state.SetBytesProcessed(counter.bytes.load());
    state.counters["msg_bytes"] = static_cast<double>(one.size());

    writer->release();
    conn->release();
    acceptor.accepted->release();
    server->stop();
    server->release();
}

// The arguments are batch sizes. Real time is used because the timing thread only yields while the
// connection's thread does the work.
BENCHMARK(BM_FramingLoopbackTcp)->Arg(1)->Arg(16)->Arg(256)->UseRealTime();

}  // namespace
