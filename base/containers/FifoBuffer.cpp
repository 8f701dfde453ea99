/*
 * Implements a byte ring over one realloc'd block. m_write is where the next byte goes and m_read
 * is where the next byte comes from; both wrap modulo m_capacity. The do* functions hold all the
 * arithmetic and take no lock. FifoBufferMT wraps each one in its mutex, and FifoBufferST calls
 * them directly. Equal positions mean empty, and a full ring leaves its write position two bytes
 * behind the read position.
 */
#include "base/containers/FifoBuffer.h"

#include <cstdlib>
#include <cstring>

FifoBuffer::~FifoBuffer() { std::free(m_storage); }

bool FifoBuffer::doSetCapacity(int bytes) noexcept {
    // A ring of 2 bytes holds nothing: doAvailable gives (2 + 0 - 0 - 2 + 2) % 2 = 0.
    if (bytes < 2) bytes = 2;
    // realloc keeps the old bytes up to the smaller size; on failure the old block and capacity
    // stay.
    void* p = std::realloc(m_storage, static_cast<size_t>(bytes));
    if (!p) return false;
    m_storage = static_cast<unsigned char*>(p);
    m_capacity = bytes;
    // Positions are kept for an empty ring; ones that no longer fit would
    // point outside the storage, so the ring starts over.
    if (m_read >= bytes || m_write >= bytes) doClear();
    return true;
}

int FifoBuffer::doAvailable() const noexcept {
    if (!m_storage) return 0;
    // Example with capacity 8: an empty ring (read 0, write 0) gives 14 % 8 = 6, and read 4 with
    // write 6 gives 12 % 8 = 4.
    return (m_capacity + m_read - m_write - 2 + m_capacity) % m_capacity;
}

int FifoBuffer::doContent() const noexcept {
    return (m_capacity + m_write - m_read) % m_capacity;
}

int FifoBuffer::doWrite(const void* source, int n) noexcept {
    if (n <= 0 || !source) return 0;
    const int room = doAvailable();
    if (n > room) n = room;
    if (n == 0) return 0;
    const auto* src = static_cast<const unsigned char*>(source);
    // The copy splits at the end of storage: capacity 8, write 6 and n 4 put 2 bytes at 6..7 and 2
    // at 0..1, leaving write at 2.
    const int first = n < m_capacity - m_write ? n : m_capacity - m_write;
    std::memcpy(m_storage + m_write, src, static_cast<size_t>(first));
    if (n > first) std::memcpy(m_storage, src + first, static_cast<size_t>(n - first));
    m_write = (m_write + n) % m_capacity;
    return n;
}

int FifoBuffer::doRead(void* destination, int n) noexcept {
    if (n <= 0) return 0;
    const int content = doContent();
    if (n > content) n = content;
    if (n == 0) return 0;
    if (destination) {
        auto* dst = static_cast<unsigned char*>(destination);
        const int first = n < m_capacity - m_read ? n : m_capacity - m_read;
        std::memcpy(dst, m_storage + m_read, static_cast<size_t>(first));
        if (n > first) std::memcpy(dst + first, m_storage, static_cast<size_t>(n - first));
    }
    // The position advances even for a null destination, which is how read discards bytes.
    m_read = (m_read + n) % m_capacity;
    return n;
}

int FifoBuffer::doPeek(void* destination, int n, int offset) noexcept {
    if (offset < 0 || offset >= doContent()) return 0;
    const int saved = m_read;
    // doRead clamps against the content measured from the shifted position, so at most content -
    // offset bytes are copied before the saved position is restored.
    m_read = (m_read + offset) % m_capacity;
    const int got = doRead(destination, n);
    m_read = saved;
    return got;
}

// --- locked ---

FifoBufferMT::FifoBufferMT(int capacity) { setCapacity(capacity); }
FifoBufferMT::~FifoBufferMT() = default;

bool FifoBufferMT::setCapacity(int bytes) {
    // Each call holds the mutex for the whole operation, so a reader and a writer on different
    // threads never see half-moved positions.
    UniMutexLock g(m_mutex);
    return doSetCapacity(bytes);
}
int FifoBufferMT::getCapacity() {
    UniMutexLock g(m_mutex);
    return m_capacity;
}
int FifoBufferMT::getAvailableSize() {
    UniMutexLock g(m_mutex);
    return doAvailable();
}
int FifoBufferMT::getContentSize() {
    UniMutexLock g(m_mutex);
    return doContent();
}
int FifoBufferMT::write(const void* source, int n) {
    UniMutexLock g(m_mutex);
    return doWrite(source, n);
}
int FifoBufferMT::read(void* destination, int n) {
    UniMutexLock g(m_mutex);
    return doRead(destination, n);
}
int FifoBufferMT::peek(void* destination, int n, int offset) {
    UniMutexLock g(m_mutex);
    return doPeek(destination, n, offset);
}
void FifoBufferMT::clear() {
    UniMutexLock g(m_mutex);
    doClear();
}

// --- unlocked ---

FifoBufferST::FifoBufferST(int capacity) { doSetCapacity(capacity); }
FifoBufferST::~FifoBufferST() = default;

bool FifoBufferST::setCapacity(int bytes) { return doSetCapacity(bytes); }
int FifoBufferST::getCapacity() { return m_capacity; }
int FifoBufferST::getAvailableSize() { return doAvailable(); }
int FifoBufferST::getContentSize() { return doContent(); }
int FifoBufferST::write(const void* source, int n) { return doWrite(source, n); }
int FifoBufferST::read(void* destination, int n) { return doRead(destination, n); }
int FifoBufferST::peek(void* destination, int n, int offset) { return doPeek(destination, n, offset); }
void FifoBufferST::clear() { doClear(); }
