/*
 * Keeps a picture's width, height, format, byte length and scale beside a reusable byte block that
 * setSize only ever enlarges. Whole pictures can be copied, cloned or swapped between such
 * buffers. The lock inherited from UniLockableImpl guards the bytes while other threads fill or
 * read them.
 */
#include "codec/picture/UniImgBuffer.h"

#include <cstring>
#include <utility>

#include "codec/picture/PixelFormat.h"

UniImgBuffer::UniImgBuffer(int capacity) : UniBuffer(capacity), UniLockableImpl(true) {}

// Both the block size and the length come from getFrameBufferSize, so a compressed format gives
// length -1.
UniImgBuffer::UniImgBuffer(int width, int height, int format)
    : UniBuffer(getFrameBufferSize(format, width, height)),
      UniLockableImpl(true),
      m_width(width),
      m_height(height),
      m_format(format),
      m_length(getFrameBufferSize(format, width, height)) {}

UniImgBuffer::~UniImgBuffer() {
    // A holder (a renderer copying the picture) finishes before the block goes.
    lock();
    unlock();
}

bool UniImgBuffer::setSize(int width, int height) {
    m_width = width;
    m_height = height;
    m_length = getFrameBufferSize(m_format, width, height);
    // A length of -1, or any length within the current capacity, does not reallocate.
    if (m_length > getSize()) return UniBuffer::setSize(m_length);
    return true;
}

bool UniImgBuffer::setFormat(int width, int height, int format) {
    m_format = format;
    return setSize(width, height);
}

UniImgBuffer* UniImgBuffer::clone() const {
    // A negative length gives an empty block. Bytes are copied only when both blocks really hold
    // length bytes.
    auto* c = new UniImgBuffer(m_length > 0 ? m_length : 0);
    c->m_width = m_width;
    c->m_height = m_height;
    c->m_format = m_format;
    c->m_length = m_length;
    c->m_scale = m_scale;
    if (m_length > 0 && c->getSize() >= m_length && getSize() >= m_length)
        std::memcpy(c->getData(), getData(), static_cast<size_t>(m_length));
    return c;
}

void UniImgBuffer::swapPicture(UniImgBuffer& other) noexcept {
    if (&other == this) return;
    swapBlock(other);
    std::swap(m_width, other.m_width);
    std::swap(m_height, other.m_height);
    std::swap(m_format, other.m_format);
    std::swap(m_length, other.m_length);
    std::swap(m_scale, other.m_scale);
}

bool UniImgBuffer::copyFrom(const UniImgBuffer& other) {
    // Scale is taken even when setFormat fails.
    m_scale = other.m_scale;
    if (!setFormat(other.m_width, other.m_height, other.m_format)) return false;
    if (m_length > 0 && other.getSize() >= m_length)
        std::memcpy(getData(), other.getData(), static_cast<size_t>(m_length));
    return true;
}
