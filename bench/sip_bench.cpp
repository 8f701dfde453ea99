// SIP messages parsed and printed per second on one core: ours beside
// libosip2 (osip_message_parse, then osip_message_to_str of the same
// bytes) over the valid RFC 4475 messages, an 800-byte INVITE with SDP and
// a 450-byte 200 OK. Then pipelined framing on loopback TCP through the
// SIP connection beside a plain read loop over the same bytes.
#include <benchmark/benchmark.h>
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/core/UniRef.h"
#include "net/sockets/DSocketConnectionListener.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/sockets/DSocketTCPServer.h"
#include "net/sockets/ReaderDSocket.h"
#include "net/sockets/WriterDSocket.h"
#include "sip/SIPMessage.h"
#include "sip/SIPRFC2616Connection.h"

namespace {

// Reads a whole message file from the VORLIX_RFC4475_DIR directory in binary mode, so CR, LF and
// every other byte arrive unchanged.
std::string fixture(const std::string& name) {
    std::ifstream f(std::string(VORLIX_RFC4475_DIR) + "/" + name + ".dat", std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The body of invite800; its size sets that message's Content-Length.
const std::string kSdp =
    "v=0\r\no=- 20518 0 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
    "m=audio 4000 RTP/AVP 0 8 9 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:9 G722/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n"
    "m=video 4002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 profile-level-id=42e01f\r\n";

std::string invite800() {
    return "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK-4b8e2a91c3-QZ;rport\r\n"
           "Max-Forwards: 70\r\n"
           "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=QZ0a1b2c3d4e\r\n"
           "To: <sip:bob@biloxi.example.com>\r\n"
           "Call-ID: QZ5f6a7b8c9d@host.atlanta.example.com\r\n"
           "CSeq: 20518 INVITE\r\n"
           "Contact: <sip:alice@192.0.2.10:5060>\r\n"
           "Allow: INVITE, ACK, CANCEL, BYE, INFO, OPTIONS, REFER, NOTIFY\r\n"
           "Supported: replaces, timer\r\n"
           "User-Agent: Vorlix/1.0\r\n"
           "Content-Type: application/sdp\r\n"
           "Content-Length: " + std::to_string(kSdp.size()) + "\r\n\r\n" + kSdp;
}

std::string ok450() {
    return "SIP/2.0 200 OK\r\n"
           "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK-4b8e2a91c3-QZ;rport=5060;received=192.0.2.10\r\n"
           "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=QZ0a1b2c3d4e\r\n"
           "To: <sip:bob@biloxi.example.com>;tag=QZ99887766aa\r\n"
           "Call-ID: QZ5f6a7b8c9d@host.atlanta.example.com\r\n"
           "CSeq: 20518 INVITE\r\n"
           "Contact: <sip:bob@192.0.2.20:5060>\r\n"
           "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS\r\n"
           "Server: Vorlix/1.0\r\n"
           "Content-Length: 0\r\n\r\n";
}

// Each iteration parses the text into a new message and prints it back; the UniRef releases the
// message at the end of the iteration.
void Ours(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        UniRef<SIPMessage> m(SIPMessage::createFromText(nullptr, text));
        UniStr out = m->toString(false);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void Osip(benchmark::State& state, const std::string& text) {
    // parser_init runs once, on the first Osip run, through a static initializer; its result is
    // not used further.
    static bool ready = [] { return parser_init() == 0; }();
    (void)ready;
    for (auto _ : state) {
        osip_message_t* m = nullptr;
        osip_message_init(&m);
        // When libosip2 rejects a text, printing is skipped but the iteration still counts, so
        // that case times the parse attempt alone; the output is freed only when printing
        // succeeded.
        if (osip_message_parse(m, text.data(), text.size()) == 0) {
            char* out = nullptr;
            size_t length = 0;
            if (osip_message_to_str(m, &out, &length) == 0) osip_free(out);
        }
        osip_message_free(m);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// Registers before main an Ours and an Osip benchmark for each input, named like
// SipParsePrint_Ours/invite800; kSdp is defined earlier in this file, so it is already built when
// invite800 runs here.
const int kRegistered = [] {
    std::vector<std::pair<std::string, std::string>> inputs = {{"invite800", invite800()}, {"ok450", ok450()}};
    for (const char* n : {"wsinv", "intmeth", "esc01", "escnull", "esc02", "lwsdisp", "longreq", "dblreq",
                          "semiuri", "transports", "mimebody", "unreason", "noreason"})
        inputs.emplace_back(n, fixture(n));
    for (const auto& [name, text] : inputs) {
        benchmark::RegisterBenchmark(("SipParsePrint_Ours/" + name).c_str(), Ours, text);
        benchmark::RegisterBenchmark(("SipParsePrint_Osip/" + name).c_str(), Osip, text);
    }
    return 0;
}();

// ---- pipelined framing

class Counter : public RFC2616Listener {
public:
    // Counts each message the connection frames out of the byte stream.
    void onMessage(RFC2616Connection*, const char*, int, uint32_t, int, uint32_t, int) override { ++messages; }
    long messages = 0;
};

// A loopback TCP pair: peer is the client, accepted is the server-side end handed over through
// onConnectionAccepted, and writer writes from the client side.
struct Pair : DSocketConnectionListener {
    Pair() {
        server = new DSocketTCPServer();
        // Port 0 lets the system choose a free port, which is read back through getLocalPort.
        server->bind(0x7F000001, 0);
        server->listen(this, 4, false);
        peer = new DSocketTCPClient();
        // connect runs on its own thread while this one waits in accept; the join waits for
        // connect to return before the writer is taken.
        std::thread t([&] { peer->connect("127.0.0.1", server->getLocalPort(), 5000); });
        server->accept(5000);
        t.join();
        writer = peer->getWriter();
        writer->setTimeout(5000);
    }
    // Releases the references held here, writer and both clients, then stops and releases the
    // server.
    ~Pair() override {
        writer->release();
        peer->release();
        if (accepted) accepted->release();
        server->stop();
        server->release();
    }
    void onConnectionAccepted(DSocketTCPServer*, DSocketTCPClient* c) override {
        // Takes a reference so the accepted client outlives the callback; the destructor releases
        // it.
        c->addRef();
        accepted = c;
    }
    DSocketTCPServer* server;
    DSocketTCPClient* peer;
    DSocketTCPClient* accepted = nullptr;
    WriterDSocket* writer;
};

constexpr int kBatch = 200;

// kBatch copies of the INVITE back to back, about 160 KB for the 800-byte message.
std::string batch() {
    std::string one = invite800(), all;
    for (int i = 0; i < kBatch; ++i) all += one;
    return all;
}

void SipFraming_Connection(benchmark::State& state) {
    Pair pair;
    Counter counter;
    auto* conn = new SIPRFC2616Connection(&counter, pair.accepted);
    const std::string bytes = batch();
    for (auto _ : state) {
        // counter keeps counting across iterations, so the goal is kBatch past its current value.
        const long target = counter.messages + kBatch;
        // Writes from another thread, since a write this large can wait on full socket buffers
        // until this thread reads.
        std::thread w([&] { pair.writer->write(bytes.data(), static_cast<int>(bytes.size())); });
        while (counter.messages < target && !conn->isClosing())
            if (ReaderDSocket::waitReadable(pair.accepted, 100) == 0) conn->readAvailable();
        w.join();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
    // The connection is released here, before pair, whose destructor runs at the end of this
    // function.
    conn->release();
}
BENCHMARK(SipFraming_Connection)->UseRealTime();

void SipFraming_PlainReadLoop(benchmark::State& state) {
    Pair pair;
    ReaderDSocket* reader = pair.accepted->getReader();
    // A read with nothing to return gives SOCKET_TIMEOUT after this timeout, which the loop below
    // retries.
    reader->setTimeout(100);
    const std::string bytes = batch();
    std::vector<char> buf(65536);
    for (auto _ : state) {
        std::thread w([&] { pair.writer->write(bytes.data(), static_cast<int>(bytes.size())); });
        size_t got = 0;
        while (got < bytes.size()) {
            int n = reader->read(buf.data(), static_cast<int>(buf.size()));
            if (n > 0) got += static_cast<size_t>(n);
            else if (n != Reader::SOCKET_TIMEOUT) break;
        }
        w.join();
    }
    // Items count the INVITEs that went across, even though this loop does not frame them.
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
    reader->release();
}
BENCHMARK(SipFraming_PlainReadLoop)->UseRealTime();

}  // namespace
