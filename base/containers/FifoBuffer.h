#pragma once

#include "base/threads/UniMutex.h"

// Byte ring. A ring of capacity C holds at most C - 2 bytes; nothing ever
// blocks: a full ring takes fewer bytes than asked, an empty one gives 0.
class FifoBuffer {
public:
    FifoBuffer(const FifoBuffer&) = delete;
    FifoBuffer& operator=(const FifoBuffer&) = delete;
    virtual ~FifoBuffer();

    // Reallocates the storage (at least 2 bytes); meant for an empty FIFO.
    virtual bool setCapacity(int bytes) = 0;
    virtual int getCapacity() = 0;
    // Free room.
    virtual int getAvailableSize() = 0;
    virtual int getContentSize() = 0;
    // Returns the bytes taken: min(n, free room).
    virtual int write(const void* source, int n) = 0;
    // Returns the bytes taken: min(n, content); a null destination discards.
    virtual int read(void* destination, int n) = 0;
    // Copies up to n bytes starting offset bytes into the content, leaving
    // them queued; 0 when offset is not below the content size.
    virtual int peek(void* destination, int n, int offset) = 0;
    virtual void clear() = 0;

protected:
    FifoBuffer() = default;

    // The unlocked ring operations shared by both implementations.
    bool doSetCapacity(int bytes) noexcept;
    int doAvailable() const noexcept;
    int doContent() const noexcept;
    int doWrite(const void* source, int n) noexcept;
    int doRead(void* destination, int n) noexcept;
    int doPeek(void* destination, int n, int offset) noexcept;
    void doClear() noexcept { m_write = m_read = 0; }

    int m_capacity = 2;
    unsigned char* m_storage = nullptr;
    int m_write = 0;
    int m_read = 0;
};

// Locked ring: every call holds a recursive mutex. lock/unlock let a caller
// group several operations.
class FifoBufferMT : public FifoBuffer {
public:
    explicit FifoBufferMT(int capacity);
    ~FifoBufferMT() override;

    bool setCapacity(int bytes) override;
    int getCapacity() override;
    int getAvailableSize() override;
    int getContentSize() override;
    int write(const void* source, int n) override;
    int read(void* destination, int n) override;
    int peek(void* destination, int n, int offset) override;
    void clear() override;

    void lock() noexcept { m_mutex.lock(); }
    void unlock() noexcept { m_mutex.unlock(); }

private:
    UniMutex m_mutex;
};

// Unlocked ring, for one thread or an owner that locks around it.
class FifoBufferST : public FifoBuffer {
public:
    explicit FifoBufferST(int capacity);
    ~FifoBufferST() override;

    bool setCapacity(int bytes) override;
    int getCapacity() override;
    int getAvailableSize() override;
    int getContentSize() override;
    int write(const void* source, int n) override;
    int read(void* destination, int n) override;
    int peek(void* destination, int n, int offset) override;
    void clear() override;
};
