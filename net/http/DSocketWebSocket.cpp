/*
 * Carries WebSocket frames over a TCP client whose reader and writer the socket holds; its own
 * reader and writer reach them through it. handshake answers the HTTP upgrade and opens the
 * socket. writeFrame encodes and sends one frame under m_writeMutex, and WriterWebSocket turns
 * each write into a single text frame. ReaderWebSocket buffers TCP bytes, parses headers, answers
 * pings and close frames itself and hands out unmasked payload. After a close frame has gone out
 * no further frame is written, and a failed frame write closes the socket.
 */
#include "net/http/DSocketWebSocket.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/strings/Base64.h"
#include "base/system/UniRand.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/http/HttpRequestHead.h"

namespace {

constexpr int OPCODE_CONTINUATION = 0x0;
constexpr int OPCODE_TEXT = 0x1;
constexpr int OPCODE_BINARY = 0x2;
constexpr int OPCODE_CLOSE = 0x8;
constexpr int OPCODE_PING = 0x9;
constexpr int OPCODE_PONG = 0xA;

// Close statuses go out as two big-endian bytes: 1002 is sent as 0x03, 0xEA.
constexpr int STATUS_NORMAL = 1000;
constexpr int STATUS_PROTOCOL_ERROR = 1002;
constexpr int STATUS_TOO_BIG = 1009;

// Above this a server frame goes out as header and payload in two writes
// rather than one copied block.
constexpr int COPY_LIMIT = 16 * 1024;

}  // namespace

// ---------------------------------------------------------------- socket

DSocketWebSocket::DSocketWebSocket(int32_t typeCode, DSocketTCPClient* client) : DSocket(typeCode, -1) {
    // Takes its own reference on client and keeps its reader and writer; a writer with time-out 0
    // gets DEFAULT_WRITE_TIMEOUT_MS. A null client leaves the TCP pointers null, so frame writes
    // and reads then fail.
    if (client) {
        client->addRef();
        m_tcpClient = client;
        m_tcpWriter = client->getWriter();
        m_tcpReader = client->getReader();
        if (m_tcpWriter && m_tcpWriter->getTimeout() == 0) m_tcpWriter->setTimeout(DEFAULT_WRITE_TIMEOUT_MS);
    }
}

DSocketWebSocket::~DSocketWebSocket() {
    // Our own reader and writer first: they reach the TCP streams through us.
    releaseStreams();
    if (m_tcpWriter) m_tcpWriter->release();
    if (m_tcpReader) m_tcpReader->release();
    if (m_tcpClient) m_tcpClient->release();
}

bool DSocketWebSocket::setBlocking(bool on) {
    (void)on;
    return false;
}

bool DSocketWebSocket::canWrite() { return isConnected(); }

bool DSocketWebSocket::canRead() { return isConnected(); }

bool DSocketWebSocket::initialize() { return true; }

bool DSocketWebSocket::finalize() { return true; }

ReaderDSocket* DSocketWebSocket::createReader() { return new ReaderWebSocket(this); }

WriterDSocket* DSocketWebSocket::createWriter() { return new WriterWebSocket(this); }

void DSocketWebSocket::markClosed() {
    m_state.store(STATE_CLOSED, std::memory_order_release);
    m_connected.store(false, std::memory_order_release);
}

void DSocketWebSocket::close() { closeWithStatus(STATUS_NORMAL); }

// A close frame goes out only while still connected; the socket is marked closed either way.
void DSocketWebSocket::closeWithStatus(int status) {
    if (isConnected()) {
        const uint8_t payload[2] = {static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status)};
        writeFrame(OPCODE_CLOSE, payload, 2);
    }
    markClosed();
}

// The accept value is the base64 of the SHA-1 digest of the client key followed by the fixed
// handshake string; if the digest fails an empty string is returned.
UniStr DSocketWebSocket::computeAccept(std::string_view key) {
    std::string text(key);
    text.append("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &digestLength, EVP_sha1(), nullptr) != 1) return UniStr();
    EncoderBase64 encoder(CodecBase64::KIND_BASE64);
    return encoder.encode(digest, static_cast<int>(digestLength));
}

// Takes the location (as a ws URL), Origin and key from the request head and answers with status
// 101 and the computed accept value; false, with the socket closed, if the answer isn't written in
// full.
bool DSocketWebSocket::handshake(std::string_view requestHead) {
    HttpRequestHead head(requestHead);
    m_location = head.toUrl("ws");
    m_origin = head.hasOrigin() ? Url(head.origin().c_str()) : Url();
    m_key = UniStr(std::string_view(head.webSocketKey()));

    std::string answer;
    answer.reserve(256);
    answer.append("HTTP/1.1 101 Web Socket Protocol Handshake\r\n");
    answer.append("Upgrade: WebSocket\r\n");
    answer.append("Connection: Upgrade\r\n");
    // Without an Origin there is nothing to echo (an empty Url would print
    // as "://:80").
    if (head.hasOrigin()) answer.append("Sec-WebSocket-Origin: ").append(m_origin.text()).append("\r\n");
    answer.append("Sec-WebSocket-Location: ").append(m_location.text()).append("\r\n");
    answer.append("Sec-WebSocket-Accept: ").append(computeAccept(head.webSocketKey()).c_str()).append("\r\n");
    if (!m_protocol.empty()) answer.append("Sec-WebSocket-Protocol: ").append(m_protocol).append("\r\n");
    answer.append("\r\n");

    // Open before the answer goes out: the peer may send its first frame
    // the moment it has the answer, and the owner may already be reading.
    m_state.store(STATE_OPEN, std::memory_order_release);
    m_connected.store(true, std::memory_order_release);
    int written;
    {
        UniMutexLock lock(m_writeMutex);
        written = m_tcpWriter ? m_tcpWriter->write(answer.data(), static_cast<int>(answer.size())) : -1;
    }
    if (written != static_cast<int>(answer.size())) {
        m_lastError = ERR_CANT_READ_WRITE;
        markClosed();
        return false;
    }
    return true;
}

// Sends one complete frame with FIN set; returns the payload length on success, not the bytes on
// the wire, or a negative code.
int DSocketWebSocket::writeFrame(int opcode, const void* payload, int length) {
    if (length < 0 || length > INT_MAX - 14 || (!payload && length > 0)) return AbstractByteStream::INVALID_PARAMS;
    // Frames from the client side are masked with a fresh random key; server frames are not.
    const bool masked = m_typeCode == DSOCKET_TYPE_WEBSOCKET_CLIENT;

    uint8_t header[14];
    int headerLength = 0;
    header[headerLength++] = static_cast<uint8_t>(0x80 | (opcode & 0x0F));
    const uint8_t maskBit = masked ? 0x80 : 0x00;
    // Up to 125 the length sits in the second byte; up to 65535 as 126 plus two bytes, so an
    // unmasked 300 gives 0x7E, 0x01, 0x2C; above that as 127 plus eight bytes.
    if (length <= 125) {
        header[headerLength++] = static_cast<uint8_t>(maskBit | length);
    } else if (length <= 0xFFFF) {
        header[headerLength++] = static_cast<uint8_t>(maskBit | 126);
        header[headerLength++] = static_cast<uint8_t>(length >> 8);
        header[headerLength++] = static_cast<uint8_t>(length);
    } else {
        header[headerLength++] = static_cast<uint8_t>(maskBit | 127);
        const uint64_t wide = static_cast<uint64_t>(length);
        for (int shift = 56; shift >= 0; shift -= 8) header[headerLength++] = static_cast<uint8_t>(wide >> shift);
    }
    uint8_t key[4] = {0, 0, 0, 0};
    if (masked) {
        UniRand::secureBytes(key, sizeof(key));
        std::memcpy(header + headerLength, key, 4);
        headerLength += 4;
    }

    // The header is built before the lock; the lock covers the close check and the writes, so two
    // frames never interleave on the wire.
    UniMutexLock lock(m_writeMutex);
    // Nothing follows a close frame (RFC 6455 5.5.1), whichever thread
    // wrote it and whatever another thread checked before.
    if (!m_tcpWriter || m_closeSent) return ERR_CANT_READ_WRITE;
    const auto* bytes = static_cast<const uint8_t*>(payload);
    int result;
    // Masked payloads must be copied to be XORed, so they always go as one block; unmasked
    // payloads up to COPY_LIMIT are copied too, to send one write instead of two.
    if (masked || length <= COPY_LIMIT) {
        std::vector<uint8_t> frame(static_cast<size_t>(headerLength) + static_cast<size_t>(length));
        std::memcpy(frame.data(), header, static_cast<size_t>(headerLength));
        uint8_t* out = frame.data() + headerLength;
        if (masked) {
            for (int i = 0; i < length; ++i) out[i] = bytes[i] ^ key[i & 3];
        } else if (length > 0) {
            std::memcpy(out, bytes, static_cast<size_t>(length));
        }
        const int total = static_cast<int>(frame.size());
        int r = m_tcpWriter->write(frame.data(), total);
        // A short but non-negative write becomes READ_ERROR, so the caller never sees a positive
        // count for a partial frame.
        result = r == total ? length : (r < 0 ? r : AbstractByteStream::READ_ERROR);
    } else {
        int r = m_tcpWriter->write(header, headerLength);
        if (r == headerLength) r = m_tcpWriter->write(bytes, length) == length ? length : -1;
        result = r == length ? length : (r < 0 ? r : AbstractByteStream::READ_ERROR);
    }
    if (result < 0) {
        // A frame cut short leaves the stream unframed: nothing more can go.
        markClosed();
    } else if (opcode == OPCODE_CLOSE) {
        m_closeSent = true;
    }
    return result;
}

// ---------------------------------------------------------------- writer

WriterWebSocket::WriterWebSocket(DSocketWebSocket* socket) : WriterDSocket(socket) {}

DSocketWebSocket* WriterWebSocket::webSocket() const {
    return static_cast<DSocketWebSocket*>(m_socket.load(std::memory_order_acquire));
}

int WriterWebSocket::write(const void* data, int length) { return writeTo(data, length, 0, 0, 0); }

// Addresses are ignored: each write becomes one text frame, returning the payload length or a
// negative code.
int WriterWebSocket::writeTo(const void* data, int length, uint32_t ip, int port, uint32_t sourceIp) {
    (void)ip;
    (void)port;
    (void)sourceIp;
    DSocketWebSocket* ws = webSocket();
    if (!ws || !ws->canWrite()) {
        m_lastError = DSocket::ERR_CANT_READ_WRITE;
        return DSocket::ERR_CANT_READ_WRITE;
    }
    int r = ws->writeFrame(OPCODE_TEXT, data, length);
    m_lastError = r < 0 ? r : NO_ERROR;
    return r;
}

// Negative values become 0; the value is handed to the TCP writer that frames are written through,
// and false is returned when there is none.
bool WriterWebSocket::setTimeout(int ms) {
    if (ms < 0) ms = 0;
    m_timeoutMs = ms;
    DSocketWebSocket* ws = webSocket();
    WriterDSocket* tcp = ws ? ws->getTcpWriter() : nullptr;
    return tcp ? tcp->setTimeout(ms) : false;
}

bool WriterWebSocket::sendClose() {
    DSocketWebSocket* ws = webSocket();
    if (!ws || !ws->canWrite()) {
        m_lastError = DSocket::ERR_CANT_READ_WRITE;
        return false;
    }
    const uint8_t payload[2] = {0x03, 0xE8};
    return ws->writeFrame(OPCODE_CLOSE, payload, 2) == 2;
}

// ---------------------------------------------------------------- reader

ReaderWebSocket::ReaderWebSocket(DSocketWebSocket* socket) : ReaderDSocket(socket) {}

DSocketWebSocket* ReaderWebSocket::webSocket() const {
    return static_cast<DSocketWebSocket*>(m_socket.load(std::memory_order_acquire));
}

// Only stored here; fill copies it to the TCP reader before each read.
bool ReaderWebSocket::setTimeout(int ms) {
    if (ms < 0) ms = 0;
    m_timeoutMs = ms;
    return true;
}

int ReaderWebSocket::read(void* buffer, int length) {
    return readFrom(buffer, length, nullptr, nullptr, nullptr, nullptr);
}

int ReaderWebSocket::fail(int code) {
    m_lastError = code;
    return code;
}

// Moves the unread bytes to the front: with m_begin 10 and m_end 30, 20 bytes move and the window
// becomes 0 to 20.
void ReaderWebSocket::compact() {
    if (m_begin == 0) return;
    const int kept = m_end - m_begin;
    if (kept > 0) std::memmove(m_buffer, m_buffer + m_begin, static_cast<size_t>(kept));
    m_begin = 0;
    m_end = kept;
}

// Appends TCP bytes after the unread ones; returns 0 on success or a negative code, with a read of
// 0 bytes treated as end of file.
int ReaderWebSocket::fill() {
    DSocketWebSocket* ws = webSocket();
    ReaderDSocket* tcp = ws ? ws->getTcpReader() : nullptr;
    if (!tcp) return fail(SOCKET_CANT_READ);
    compact();
    if (m_end == BUFFER_SIZE) return fail(INVALID_CONTENT);  // cannot happen: headers are small
    if (tcp->getTimeout() != getTimeout()) tcp->setTimeout(getTimeout());
    int r = tcp->read(m_buffer + m_end, BUFFER_SIZE - m_end);
    if (r < 0) return fail(r);
    if (r == 0) return fail(END_OF_FILE);
    m_end += r;
    return 0;
}

// Returns 0 when the buffer doesn't yet hold a whole header, or a whole control frame; 1 after
// consuming a header or control frame; a negative code after failing the connection.
int ReaderWebSocket::parseHeader() {
    DSocketWebSocket* ws = webSocket();
    const int avail = m_end - m_begin;
    if (avail < 2) return 0;
    const uint8_t* p = m_buffer + m_begin;
    const bool fin = (p[0] & 0x80) != 0;
    const int rsv = p[0] & 0x70;
    const int opcode = p[0] & 0x0F;
    const bool masked = (p[1] & 0x80) != 0;
    const int len7 = p[1] & 0x7F;
    // Header size is 2, plus 2 or 8 for an extended length, plus 4 for a mask: a masked frame with
    // length code 126 needs 8 bytes.
    const int need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + (masked ? 4 : 0);
    if (avail < need) return 0;

    uint64_t length = static_cast<uint64_t>(len7);
    int pos = 2;
    if (len7 == 126) {
        length = static_cast<uint64_t>(p[2]) << 8 | p[3];
        pos = 4;
    } else if (len7 == 127) {
        length = 0;
        for (int i = 0; i < 8; ++i) length = length << 8 | p[2 + i];
        pos = 10;
    }
    uint8_t key[4] = {0, 0, 0, 0};
    if (masked) std::memcpy(key, p + pos, 4);

    // Clients must mask (RFC 6455 5.1); extensions are not negotiated.
    const bool refused = rsv != 0 || (ws->isServerSide() && !masked) || (length >> 63) != 0;
    if (refused) {
        ws->closeWithStatus(STATUS_PROTOCOL_ERROR);
        return fail(INVALID_CONTENT);
    }

    // Control frames must be unfragmented and at most 125 bytes, and are handled whole: nothing is
    // consumed until the full payload is buffered.
    if (opcode >= 0x8) {
        if (!fin || length > 125 || (opcode != OPCODE_CLOSE && opcode != OPCODE_PING && opcode != OPCODE_PONG)) {
            ws->closeWithStatus(STATUS_PROTOCOL_ERROR);
            return fail(INVALID_CONTENT);
        }
        const int n = static_cast<int>(length);
        if (avail < need + n) return 0;
        uint8_t payload[125];
        for (int i = 0; i < n; ++i) payload[i] = masked ? p[need + i] ^ key[i & 3] : p[need + i];
        m_begin += need + n;
        if (opcode == OPCODE_PING) {
            int r = ws->writeFrame(OPCODE_PONG, payload, n);
            // Refused on a socket still open: our close frame has gone out,
            // and the ping goes unanswered.
            return r < 0 && !ws->isConnected() ? fail(r) : 1;
        }
        if (opcode == OPCODE_PONG) return 1;
        // Close: answer with the peer's status and end the connection.
        int status = n >= 2 ? (payload[0] << 8 | payload[1]) : STATUS_NORMAL;
        ws->closeWithStatus(status);
        return fail(END_OF_FILE);
    }

    if (opcode != OPCODE_CONTINUATION && opcode != OPCODE_TEXT && opcode != OPCODE_BINARY) {
        ws->closeWithStatus(STATUS_PROTOCOL_ERROR);
        return fail(INVALID_CONTENT);
    }
    // A negative maximum means no limit; a frame over the limit is refused before any of its
    // payload is read.
    const int64_t limit = ws->getMaxFrameSize();
    if (limit >= 0 && length > static_cast<uint64_t>(limit)) {
        ws->closeWithStatus(STATUS_TOO_BIG);
        return fail(INVALID_CONTENT);
    }
    // Only the header is consumed; readFrom hands out the payload later, piece by piece.
    m_begin += need;
    m_inFrame = true;
    m_remaining = length;
    m_consumed = 0;
    m_masked = masked;
    std::memcpy(m_mask, key, 4);
    return 1;
}

// Returns bytes from at most one data frame per call; frame and message boundaries and text versus
// binary are not reported, and control frames in between are handled silently.
int ReaderWebSocket::readFrom(void* buffer, int size, sockaddr* from, socklen_t* fromLength, sockaddr* to,
                              socklen_t* toLength) {
    (void)from;
    (void)fromLength;
    (void)to;
    (void)toLength;
    DSocketWebSocket* ws = webSocket();
    if (!ws || !ws->canRead()) return fail(SOCKET_CANT_READ);
    if (size <= 0) return size == 0 ? 0 : fail(INVALID_PARAMS);
    auto* out = static_cast<uint8_t*>(buffer);
    for (;;) {
        if (m_inFrame) {
            // A zero-length data frame ends here at once and the next header is parsed.
            if (m_remaining == 0) {
                m_inFrame = false;
                continue;
            }
            const int avail = m_end - m_begin;
            if (avail > 0) {
                // Takes the smallest of the caller's room, the buffered bytes and the frame's
                // remainder: size 100, 40 buffered and 1000 left give 40.
                const int n = static_cast<int>(
                    std::min<uint64_t>(std::min(size, avail), m_remaining));
                const uint8_t* in = m_buffer + m_begin;
                if (m_masked) {
                    // The mask index continues from m_consumed, so after 5 payload bytes the next
                    // byte is XORed with m_mask[1].
                    for (int i = 0; i < n; ++i) out[i] = in[i] ^ m_mask[(m_consumed + i) & 3];
                } else {
                    std::memcpy(out, in, static_cast<size_t>(n));
                }
                m_begin += n;
                m_remaining -= static_cast<uint64_t>(n);
                m_consumed += static_cast<uint64_t>(n);
                if (m_remaining == 0) m_inFrame = false;
                m_lastError = NO_ERROR;
                return n;
            }
            int r = fill();
            if (r < 0) return r;
            continue;
        }
        int h = parseHeader();
        if (h < 0) return h;
        // An incomplete header means reading more and parsing again; after a header or control
        // frame (1) the loop goes straight on.
        if (h == 0) {
            int r = fill();
            if (r < 0) return r;
        }
    }
}
