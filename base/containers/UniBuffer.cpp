/*
 * Manages one 32-byte aligned block from posix_memalign, released with std::free. m_data always
 * points at the start of m_block, and m_size is 0 whenever there is no block.
 */
#include "base/containers/UniBuffer.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

uint8_t* UniBuffer::allocate(int size) noexcept {
    void* p = nullptr;
    if (posix_memalign(&p, ALIGNMENT, static_cast<size_t>(size)) != 0) return nullptr;
    return static_cast<uint8_t*>(p);
}

UniBuffer::UniBuffer(int size) {
    if (size <= 0) return;
    m_block = allocate(size);
    if (m_block) {
        m_data = m_block;
        m_size = size;
    }
}

UniBuffer::UniBuffer(const void* source, int length) : UniBuffer(length) {
    if (m_block && source) std::memcpy(m_data, source, static_cast<size_t>(m_size));
}

UniBuffer::~UniBuffer() { std::free(m_block); }

bool UniBuffer::setSize(int n) {
    if (n == m_size) return true;
    if (n < 0) return false;
    if (n == 0) {
        std::free(m_block);
        m_block = m_data = nullptr;
        m_size = 0;
        return true;
    }
    // The new block is allocated before the old one is freed, so a failed allocation leaves the
    // buffer unchanged.
    uint8_t* block = allocate(n);
    if (!block) return false;
    if (m_data) std::memcpy(block, m_data, static_cast<size_t>(n < m_size ? n : m_size));
    std::free(m_block);
    m_block = m_data = block;
    m_size = n;
    return true;
}

bool UniBuffer::append(const void* source, int length) {
    if (length == 0) return true;
    // length > INT_MAX - m_size rejects sizes whose sum would overflow int.
    if (length < 0 || !source || length > INT_MAX - m_size) return false;
    const int old = m_size;
    if (!setSize(old + length)) return false;
    std::memcpy(m_data + old, source, static_cast<size_t>(length));
    return true;
}

bool UniBuffer::appendByte(int value) {
    const uint8_t b = static_cast<uint8_t>(value);
    return append(&b, 1);
}

void UniBuffer::fill(int value) {
    // Only the low byte of value is written into every byte.
    if (m_data) std::memset(m_data, value & 0xFF, static_cast<size_t>(m_size));
}

void UniBuffer::swapBlock(UniBuffer& other) noexcept {
    std::swap(m_block, other.m_block);
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
}

int UniBuffer::copyFrom(const UniBuffer& other) {
    const int n = m_size < other.m_size ? m_size : other.m_size;
    // Copying onto itself is skipped but still reports n; an empty side gives 0.
    if (n <= 0 || &other == this) return n > 0 ? n : 0;
    std::memcpy(m_data, other.m_data, static_cast<size_t>(n));
    return n;
}
