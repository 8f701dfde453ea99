#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/threads/UniMutex.h"
#include "base/strings/UniStr.h"
#include "net/sockets/DSocket.h"
#include "net/sockets/ReaderDSocket.h"
#include "net/uri/Url.h"
#include "net/sockets/WriterDSocket.h"

class DSocketTCPClient;

// WebSocket type codes: the server side of an upgraded connection, and the
// client side, whose outgoing frames are masked.
constexpr int32_t DSOCKET_TYPE_WEBSOCKET_SERVER = 0x21000000;
constexpr int32_t DSOCKET_TYPE_WEBSOCKET_CLIENT = 0x22000000;

// A WebSocket (RFC 6455) over an upgraded TCP connection. Its reader and
// writer carry message payloads as a byte stream: the writer frames every
// write as one text frame, the reader delivers the payload of data frames in
// order, answers ping with pong, drops pong and answers close.
//
// One reading and one writing thread at a time; frame writes (the reader's
// pong and close answers included) are serialised, so they never interleave.
class DSocketWebSocket : public DSocket {
public:
    static constexpr int STATE_NEW = 0;
    static constexpr int STATE_OPEN = 1;
    static constexpr int STATE_CLOSED = 2;
    // Largest payload of a received frame; a bigger one closes the socket.
    static constexpr int64_t DEFAULT_MAX_FRAME = 1024 * 1024;
    // Send time-out given to a TCP writer that has none: the reader thread
    // writes pong and close answers, and a peer that never reads must not
    // hold it for longer.
    static constexpr int DEFAULT_WRITE_TIMEOUT_MS = 5000;

    // Takes a reference to the client and to its writer and reader, so
    // that the streams stay valid for as long as the WebSocket lives. A
    // writer without a time-out gets DEFAULT_WRITE_TIMEOUT_MS.
    DSocketWebSocket(int32_t typeCode, DSocketTCPClient* client);
    ~DSocketWebSocket() override;

    bool setBlocking(bool on) override;
    bool canWrite() override;
    bool canRead() override;
    // Sends the close frame when open; then closed and not connected.
    void close() override;
    bool initialize() override;
    bool finalize() override;

    // The subprotocol named in the upgrade answer (set before handshake;
    // empty: none). It must be one the request offered.
    void setProtocol(std::string protocol) { m_protocol = std::move(protocol); }
    // Answers the upgrade request given by its head; false when the answer
    // could not be written.
    bool handshake(std::string_view requestHead);

    // "258EAFA5-..." appended to the key, SHA-1, Base64.
    static UniStr computeAccept(std::string_view key);

    int getState() const noexcept { return m_state.load(std::memory_order_acquire); }
    const Url& getLocation() const { return m_location; }
    const Url& getOrigin() const { return m_origin; }
    const UniStr& getKey() const { return m_key; }
    bool isServerSide() const noexcept { return m_typeCode == DSOCKET_TYPE_WEBSOCKET_SERVER; }

    void setMaxFrameSize(int64_t bytes) noexcept { m_maxFrame.store(bytes, std::memory_order_relaxed); }
    int64_t getMaxFrameSize() const noexcept { return m_maxFrame.load(std::memory_order_relaxed); }

    // One whole frame (FIN set) with the given opcode, masked on the client
    // side; the payload length, or the TCP writer's negative code (the
    // socket is then closed, since the stream is no longer framed), or
    // ERR_CANT_READ_WRITE once a close frame has gone out.
    int writeFrame(int opcode, const void* payload, int length);
    // Sends a close frame with the status and ends the connection.
    void closeWithStatus(int status);

    ReaderDSocket* getTcpReader() const noexcept { return m_tcpReader; }
    WriterDSocket* getTcpWriter() const noexcept { return m_tcpWriter; }

protected:
    ReaderDSocket* createReader() override;
    WriterDSocket* createWriter() override;

private:
    void markClosed();

    DSocketTCPClient* m_tcpClient = nullptr;
    ReaderDSocket* m_tcpReader = nullptr;
    WriterDSocket* m_tcpWriter = nullptr;
    std::atomic<int> m_state{STATE_NEW};
    std::atomic<int64_t> m_maxFrame{DEFAULT_MAX_FRAME};
    UniMutex m_writeMutex;
    bool m_closeSent = false;  // under m_writeMutex
    Url m_location;
    Url m_origin;
    UniStr m_key;
    std::string m_protocol;
};

// Removes the framing: payload bytes of data frames, in order.
class ReaderWebSocket : public ReaderDSocket {
public:
    explicit ReaderWebSocket(DSocketWebSocket* socket);

    int read(void* buffer, int length) override;
    // Payload bytes; SOCKET_CANT_READ when the socket is not open;
    // END_OF_FILE after a close frame; INVALID_CONTENT after a frame that
    // breaks the protocol (the socket is then closed); the TCP reader's code
    // on its failure or time-out.
    int readFrom(void* buffer, int size, sockaddr* from, socklen_t* fromLength, sockaddr* to,
                 socklen_t* toLength) override;
    bool setTimeout(int ms) override;

private:
    static constexpr int BUFFER_SIZE = 4096;

    DSocketWebSocket* webSocket() const;
    // Reads more bytes into the buffer; 0 or the TCP reader's code.
    int fill();
    int fail(int code);
    // Parses a frame header at the buffer's start: 1 parsed, 0 incomplete,
    // or a negative code.
    int parseHeader();
    void compact();

    uint8_t m_buffer[BUFFER_SIZE];
    int m_begin = 0;
    int m_end = 0;
    // The data frame being delivered.
    bool m_inFrame = false;
    uint64_t m_remaining = 0;
    uint64_t m_consumed = 0;
    bool m_masked = false;
    uint8_t m_mask[4] = {0, 0, 0, 0};
};

// Adds the framing: every write is one text frame.
class WriterWebSocket : public WriterDSocket {
public:
    explicit WriterWebSocket(DSocketWebSocket* socket);

    int write(const void* data, int length) override;
    // The payload length; ERR_CANT_READ_WRITE (-8) when the socket is not
    // open; the TCP writer's negative code when the frame could not go out.
    int writeTo(const void* data, int length, uint32_t ip, int port, uint32_t sourceIp) override;
    bool setTimeout(int ms) override;
    // The close frame (status 1000); false with -8 when not open. No frame
    // goes out after it.
    bool sendClose();

private:
    DSocketWebSocket* webSocket() const;
};
