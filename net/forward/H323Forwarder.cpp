/*
 * Answers incoming H.323 connections with a reply built from templates that points the caller at
 * the destination address and alias. The listener passes each accepted client to accepted, which
 * wraps it in a Call holding its own client reference and thread, and keeps the Call in m_calls
 * under m_callsMutex. That thread runs serve, which reads the caller's first message until its
 * TPKT length is in and checks it with readSetup. serve then writes the three built answers 100 ms
 * apart and disconnects. A Call stays listed until reapFinished destroys it: on a later accept
 * once done is set, or, for every call, in the destructor.
 */
#include "net/forward/H323Forwarder.h"

#include <chrono>
#include <cstring>

#include "base/threads/Runnable.h"
#include "base/logging/UniLogger.h"
#include "base/threads/UniThread.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/sockets/DSocketTCPServer.h"
#include "net/sockets/ReaderDSocket.h"
#include "net/sockets/WriterDSocket.h"

namespace {

// Copied whole by buildCallProceeding, which overwrites bytes 6 and 7 with the call reference and
// bytes 97 to 112 with kIdentifier.
const uint8_t kCallProceeding[121] = {
    0x03, 0x00, 0x00, 0x79, 0x08, 0x02, 0xE9, 0xFD, 0x02, 0x28, 0x04, 0x6B, 0x76, 0x71, 0x00, 0x7E,
    0x00, 0x67, 0x05, 0x21, 0x80, 0x06, 0x00, 0x08, 0x91, 0x4A, 0x00, 0x04, 0x22, 0xC0, 0x09, 0x00,
    0x00, 0x3D, 0x1C, 0x4F, 0x70, 0x65, 0x6E, 0x48, 0x33, 0x32, 0x33, 0x20, 0x50, 0x72, 0x6F, 0x6A,
    0x65, 0x63, 0x74, 0x20, 0x53, 0x69, 0x6D, 0x70, 0x6C, 0x65, 0x48, 0x33, 0x32, 0x33, 0x00, 0x00,
    0x1A, 0x31, 0x2E, 0x31, 0x39, 0x2E, 0x31, 0x20, 0x28, 0x4F, 0x70, 0x65, 0x6E, 0x48, 0x33, 0x32,
    0x33, 0x20, 0x76, 0x31, 0x2E, 0x31, 0x39, 0x2E, 0x31, 0x29, 0x00, 0x00, 0x00, 0xD0, 0xC0, 0x11,
    0x00, 0x02, 0x31, 0xD8, 0xD3, 0x0E, 0x97, 0x4F, 0x15, 0x36, 0x54, 0x02, 0x13, 0x50, 0x49, 0x4E,
    0x6F, 0x01, 0x00, 0x01, 0x00, 0x02, 0x80, 0x01, 0x00,
};

const uint8_t kReleaseComplete[49] = {
    0x03, 0x00, 0x00, 0x31, 0x08, 0x02, 0xAD, 0xF9, 0x5A, 0x08, 0x02, 0x80, 0x91, 0x7E, 0x00, 0x21,
    0x05, 0x25, 0x80, 0x06, 0x00, 0x08, 0x91, 0x4A, 0x00, 0x05, 0x01, 0x11, 0x00, 0xF3, 0x31, 0x42,
    0xA0, 0xFB, 0xA3, 0x11, 0xD3, 0x9F, 0x08, 0x00, 0x13, 0xFA, 0x00, 0x65, 0x3E, 0x02, 0x80, 0x01,
    0x00,
};

// The identifier the answers carry; the caller's is not decoded.
const uint8_t kIdentifier[16] = {0};

// Writes the low 16 bits of callRef big-endian into bytes 6 and 7 and sets the top bit of byte 6;
// higher bits are dropped, so 0x1234 gives 0x92, 0x34.
void patchCallRef(std::vector<uint8_t>& m, uint32_t callRef) {
    m[6] = static_cast<uint8_t>(((callRef >> 8) & 0xFF) | 0x80);
    m[7] = static_cast<uint8_t>(callRef & 0xFF);
}

}  // namespace

// ---------------------------------------------------------------- one call

struct H323Forwarder::Call : public Runnable {
    // Holds its own reference on client; the destructor stops and releases the thread before
    // dropping that reference, since serve uses client on that thread.
    Call(H323Forwarder* owner, DSocketTCPClient* client) : owner(owner), client(client) { client->addRef(); }
    ~Call() override {
        if (thread) {
            thread->stop(true);
            thread->release();
        }
        client->release();
    }
    void run() override {
        owner->serve(client, *this);
        done = true;
    }

    H323Forwarder* owner;
    DSocketTCPClient* client;
    UniThread* thread = nullptr;
    std::atomic<bool> done{false};
};

// ---------------------------------------------------------------- listener

H323Forwarder_ConnListener::H323Forwarder_ConnListener(H323Forwarder* forwarder)
    : m_log(UniLogger::getLogger("libbrantelh323.H323Forwarder")), m_forwarder(forwarder) {}

void H323Forwarder_ConnListener::onConnectionAccepted(DSocketTCPServer* server, DSocketTCPClient* client) {
    (void)server;
    m_forwarder->accepted(client);
}

// ---------------------------------------------------------------- forwarder

H323Forwarder::H323Forwarder(uint32_t localIp, int localPort, const UniStrAbstract& destinationAlias,
                             uint32_t destinationIp)
    : m_log(UniLogger::getLogger("libbrantelh323.H323Forwarder")),
      m_localIp(localIp),
      m_localPort(localPort),
      m_alias(destinationAlias),
      m_destinationIp(destinationIp) {}

// The server socket is stopped first so no new connection reaches accepted while every call is
// stopped and destroyed; the listener is deleted only after that.
H323Forwarder::~H323Forwarder() {
    if (m_socket) {
        m_socket->stop();
        m_socket->release();
    }
    reapFinished(true);
    delete m_listener;
}

// A second start while listening returns false. The socket is released on each failure, so
// m_socket is set only on full success, and m_boundPort is read after listen so a requested port 0
// reports the port actually chosen.
bool H323Forwarder::start() {
    if (m_socket) return false;
    if (m_alias.length() > MAX_ALIAS) {
        m_log->error("Destination alias is too long: [%d] characters, at most [%d]", m_alias.length(), MAX_ALIAS);
        return false;
    }
    auto* socket = new DSocketTCPServer();
    socket->setReuseAddress(true);
    if (!socket->bind(m_localIp, m_localPort)) {
        m_log->error("Couldn't bind to address [%u] port [%d]: error code [%d]", m_localIp, m_localPort,
                     socket->getLastError());
        socket->close();
        socket->release();
        return false;
    }
    if (!m_listener) m_listener = new H323Forwarder_ConnListener(this);
    if (!socket->listen(m_listener, 10, true)) {
        m_log->error("Server socket couldn't start listening: error code [%d]", socket->getLastError());
        socket->close();
        socket->release();
        return false;
    }
    m_boundPort = socket->getLocalPort();
    m_socket = socket;
    return true;
}

// With all false, removes only calls whose serve has returned; with all true, removes every call
// and first flags each one to stop, so serve's read loop ends at its next check.
void H323Forwarder::reapFinished(bool all) {
    std::list<std::unique_ptr<Call>> finished;
    {
        UniMutexLock lock(m_callsMutex);
        for (auto it = m_calls.begin(); it != m_calls.end();) {
            if (all || (*it)->done) {
                if (all) (*it)->setStopRequested(true);
                finished.splice(finished.end(), m_calls, it++);
            } else {
                ++it;
            }
        }
    }
    // Joined outside the lock; a call still running sees its stop request.
    finished.clear();
}

void H323Forwarder::accepted(DSocketTCPClient* client) {
    // Finished calls are reaped first so they don't count against MAX_CALLS: with 32 live calls a
    // 33rd connection is closed, but once some have ended a new one is served.
    reapFinished(false);
    UniMutexLock lock(m_callsMutex);
    if (static_cast<int>(m_calls.size()) >= MAX_CALLS) {
        m_log->error("Too many incoming H.323 connections at once, connection closed");
        client->disconnect();
        return;
    }
    auto call = std::make_unique<Call>(this, client);
    call->thread = new UniThread(call.get(), UniThreadAbstract::PRIORITY_NORMAL);
    call->thread->setName("H323Forwarder call");
    // On failure the call is destroyed on return, which drops its client reference.
    if (!call->thread->start()) {
        m_log->error("Cannot start a thread for an incoming H.323 connection");
        client->disconnect();
        return;
    }
    m_calls.push_back(std::move(call));
}

void H323Forwarder::serve(DSocketTCPClient* client, const Runnable& call) {
    using Clock = std::chrono::steady_clock;
    // Read once per connection, so setTimeout affects only later connections; it bounds the whole
    // SETUP read, not each read, and is also each write's time-out.
    const int timeout = m_timeoutMs.load(std::memory_order_relaxed);
    std::vector<uint8_t> buf(MAX_READ);
    int have = 0;
    int result = 0;

    ReaderDSocket* reader = client->getReader();
    if (!reader) {
        result = client->getLastError();
    } else {
        reader->setTimeout(timeout);
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
        // A SETUP may arrive in pieces: read until its TPKT length is in.
        for (;;) {
            if (call.isStopRequested()) {
                result = AbstractByteStream::SOCKET_CANT_READ;
                break;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                result = AbstractByteStream::SOCKET_TIMEOUT;
                break;
            }
            // Waits at most 100 ms at a time so a stop request is seen between waits even when
            // much time is left.
            int w = ReaderDSocket::waitReadable(client, static_cast<int>(left < 100 ? left : 100));
            if (w == AbstractByteStream::SOCKET_TIMEOUT) continue;
            int r = w < 0 ? w : reader->read(buf.data() + have, MAX_READ - have);
            if (r < 0) {
                result = r;
                break;
            }
            have += r;
            // A first byte other than 3 is not a TPKT, so no length is waited for; readSetup then
            // rejects the message.
            if (have >= 4 && buf[0] != 3) break;
            if (have >= 4) {
                // Bytes 2 and 3 hold the TPKT length big-endian: 0x01, 0x00 means 256, so reading
                // goes on until 256 bytes have arrived or the buffer is full.
                const int need = buf[2] << 8 | buf[3];
                if (have >= need || have == MAX_READ) break;
            }
        }
        reader->release();
    }
    // Only a read that got nothing ends here; a time-out or error after some bytes still hands
    // those bytes to readSetup.
    if (have == 0) {
        m_log->error("Couldn't read from new incoming connection. Reader failed with return code [%d]", result);
        client->disconnect();
        return;
    }

    uint32_t callRef = 0;
    const int check = readSetup(buf.data(), have, &callRef);
    if (check != SETUP_OK) {
        switch (check) {
        case SETUP_SHORT: m_log->error("Incoming H.323 message is malformed"); break;
        case SETUP_BAD_VERSION: m_log->error("Incoming H.323 message is malformed: TPKT version must be 3"); break;
        case SETUP_BAD_CALL_REFERENCE:
            m_log->error("Incoming H.323 message is malformed: call reference length must be 2, not %d", buf[5]);
            break;
        default: m_log->error("Unexpected H.323 message type: must be SETUP"); break;
        }
        client->disconnect();
        return;
    }
    // readSetup accepts only two-byte call references, so the FACILITY uses the same size.
    const int n = 2;

    WriterDSocket* writer = client->getWriter();
    struct Step {
        std::vector<uint8_t> bytes;
        const char* name;
    } steps[] = {
        {buildCallProceeding(callRef), "CALL PROCEEDING"},
        {buildFacility(n, callRef, m_destinationIp, std::string(m_alias.view())), "FACILITY"},
        {buildReleaseComplete(callRef), "RELEASE COMPLETE"},
    };
    if (writer) writer->setTimeout(timeout);
    // All three answers are attempted even when one fails, each followed by a 100 ms pause; an
    // error code of 0 is logged as the write's own result.
    for (const Step& step : steps) {
        int w = writer ? writer->write(step.bytes.data(), static_cast<int>(step.bytes.size())) : -1;
        if (w <= 0) {
            int code = writer ? writer->getLastError() : client->getLastError();
            m_log->error("Writing %s message to socket failed with error code [%d]", step.name, code != 0 ? code : w);
        }
        UniThreadAbstract::sleepMillis(100);
    }
    if (writer) writer->release();
    client->disconnect();
}

// Checks only fixed header bytes: at least 10 read, byte 0 equal to 3, byte 5 the call reference
// length, byte 8 the message type. The reference is returned from bytes 6 and 7 with its flag bit
// as received.
int H323Forwarder::readSetup(const uint8_t* m, int have, uint32_t* callRef) {
    if (have < 10) return SETUP_SHORT;
    if (m[0] != 3) return SETUP_BAD_VERSION;
    // The message type is read at byte 8, which holds only after a
    // two-byte call reference.
    if (m[5] != 2) return SETUP_BAD_CALL_REFERENCE;
    if (m[8] != 5) return SETUP_NOT_SETUP;
    *callRef = static_cast<uint32_t>(m[6]) << 8 | m[7];
    return SETUP_OK;
}

std::vector<uint8_t> H323Forwarder::buildCallProceeding(uint32_t callRef) {
    std::vector<uint8_t> m(kCallProceeding, kCallProceeding + sizeof kCallProceeding);
    patchCallRef(m, callRef);
    std::memcpy(&m[97], kIdentifier, 16);
    return m;
}

std::vector<uint8_t> H323Forwarder::buildReleaseComplete(uint32_t callRef) {
    std::vector<uint8_t> m(kReleaseComplete, kReleaseComplete + sizeof kReleaseComplete);
    patchCallRef(m, callRef);
    std::memcpy(&m[29], kIdentifier, 16);
    return m;
}

std::vector<uint8_t> H323Forwarder::buildFacility(int n, uint32_t callRef, uint32_t destinationIp,
                                                  const std::string& alias) {
    const bool withAlias = !alias.empty();
    // Bytes 2 and 3 take the total length, filled in at the end; byte 5 is the call reference
    // length n.
    std::vector<uint8_t> m = {0x03, 0x00, 0x00, 0x00, 0x08, static_cast<uint8_t>(n)};
    for (int i = 0; i < n; ++i) {
        // The reference goes out big-endian in n bytes with the top bit of the first set: n = 2
        // and callRef 0x0102 give 0x81, 0x02; a byte whose shift would reach 32 or more is 0.
        const int shift = 8 * (n - 1 - i);
        uint8_t b = shift < 32 ? static_cast<uint8_t>(callRef >> shift) : 0;
        if (i == 0) b |= 0x80;
        m.push_back(b);
    }
    // e marks the first byte after the call reference; the two bytes at e + 4 and e + 5 later take
    // the length of everything after them.
    const size_t e = m.size();
    m.insert(m.end(), {0x62, 0x1C, 0x00, 0x7E, 0x00, 0x00, 0x05, 0x26});
    m.push_back(withAlias ? 0xE0 : 0xC0);
    m.insert(m.end(), {0x06, 0x00, 0x08, 0x91, 0x4A, 0x00});
    m.push_back(withAlias ? 0x06 : 0x04);
    m.push_back(0x00);
    // The destination address goes out big-endian: 0x0A000001 gives 0x0A, 0x00, 0x00, 0x01.
    for (int shift = 24; shift >= 0; shift -= 8) m.push_back(static_cast<uint8_t>(destinationIp >> shift));
    m.insert(m.end(), {0x06, 0xB8});
    if (withAlias) {
        m.insert(m.end(), {0x01, 0x40});
        // The count byte is the alias length minus one, and each character takes two bytes with a
        // zero high byte: "abc" gives 0x02, then 0x00 0x61 0x00 0x62 0x00 0x63.
        m.push_back(static_cast<uint8_t>(alias.size() - 1));
        for (char c : alias) {
            m.push_back(0x00);
            m.push_back(static_cast<uint8_t>(c));
        }
    }
    m.insert(m.end(), {0x22, 0x60, 0x30, 0x11, 0x00});
    m.insert(m.end(), kIdentifier, kIdentifier + 16);
    m.insert(m.end(), {0x01, 0x00, 0x01, 0x00, 0x02, 0x80, 0x01, 0x00});
    // Without an alias and with n = 2 the message is 60 bytes, so bytes 2 and 3 become 0x00, 0x3C
    // and rest is 60 - 8 - 6 = 46; the alias "abc" adds 9 bytes, giving 69 and 55.
    const size_t total = m.size();
    m[2] = static_cast<uint8_t>(total >> 8);
    m[3] = static_cast<uint8_t>(total);
    const size_t rest = total - e - 6;
    m[e + 4] = static_cast<uint8_t>(rest >> 8);
    m[e + 5] = static_cast<uint8_t>(rest);
    return m;
}
