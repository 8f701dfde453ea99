#pragma once

#include <atomic>
#include <cstdint>

#include "base/core/ReferencedObject.h"
#include "base/threads/UniMutex.h"

class ReaderDSocket;
class WriterDSocket;
class UniLogger;

// Socket type codes.
constexpr int32_t DSOCKET_TYPE_UDP = 0x10000002;
constexpr int32_t DSOCKET_TYPE_TCP_CLIENT = 0x12000004;
constexpr int32_t DSOCKET_TYPE_TCP_SERVER = 0x11000004;

// Base of every socket: descriptor, type code, last error, blocking flag and
// the lazily created reader and writer. Failures are results; the code is
// kept as the last error (the ERR_* values below).
class DSocket : public ReferencedObject {
public:
    static constexpr int ERR_NONE = 0;
    static constexpr int ERR_INITIALIZE = -1;
    static constexpr int ERR_NOT_BOUND = -2;
    static constexpr int ERR_SOCKET = -3;
    static constexpr int ERR_BIND = -4;
    static constexpr int ERR_CONNECT = -5;
    static constexpr int ERR_ALREADY_CONNECTED = -7;
    static constexpr int ERR_CANT_READ_WRITE = -8;
    static constexpr int ERR_RESOLVE = -9;
    static constexpr int ERR_ALREADY_LISTENING = -13;
    static constexpr int ERR_LISTEN = -14;
    static constexpr int ERR_HANDSHAKE = -15;

    // typeCode is one of DSOCKET_TYPE_*; descriptor -1 when there is none yet.
    DSocket(int32_t typeCode, int descriptor);
    DSocket(const DSocket&) = delete;
    DSocket& operator=(const DSocket&) = delete;
    ~DSocket() override;

    virtual int getLastError() const;
    virtual bool isConnected() const;
    virtual bool isBlocking() const;
    // Changes the blocking flag only when the system call succeeded.
    virtual bool setBlocking(bool on);
    virtual bool setReceiveBufferSize(int bytes);
    virtual bool setSendBufferSize(int bytes);
    virtual bool setReuseAddress(bool on);

    // The socket's reader (writer), created on first use, with one reference
    // for the caller; null with ERR_CANT_READ_WRITE when the socket cannot
    // read (write) now.
    virtual ReaderDSocket* getReader();
    virtual WriterDSocket* getWriter();

    virtual bool canWrite() = 0;
    virtual bool canRead() = 0;

    // Shuts down and closes the descriptor; the field is -1 before the calls.
    virtual void close();
    // Takes effect at the next open; there is no way back.
    virtual void setStreamMode();
    virtual bool isStreamMode() const;
    virtual bool initialize();
    virtual bool finalize();

    int getDescriptor() const noexcept { return m_fd.load(std::memory_order_acquire); }
    int32_t getTypeCode() const noexcept { return m_typeCode; }
    void setLastError(int code) noexcept { m_lastError.store(code, std::memory_order_relaxed); }

protected:
    virtual ReaderDSocket* createReader() = 0;
    virtual WriterDSocket* createWriter() = 0;

    // Lets go of the reader and writer (they forget this socket). Called by
    // the destructor; subclasses whose streams need their own members may
    // call it earlier in theirs.
    void releaseStreams();

    std::atomic<int> m_fd;
    const int32_t m_typeCode;
    std::atomic<int> m_lastError{ERR_NONE};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_disconnecting{false};
    std::atomic<bool> m_blocking{true};
    ReaderDSocket* m_reader = nullptr;
    WriterDSocket* m_writer = nullptr;
    UniMutex m_streamMutex;
    std::atomic<bool> m_streamMode{false};
    UniLogger* m_log;
};
