/*
 * Adapts a FIFO buffer to the Reader interface: reads drain it, a forward seek hands the FIFO a
 * null target for the bytes to skip, and a missing FIFO gives READ_ERROR, -1 or size 0.
 */
#include "base/streams/FifoStream.h"

#include <climits>
#include <cstdio>

#include "base/containers/FifoBuffer.h"

ReaderWrapFifoBuffer::ReaderWrapFifoBuffer(FifoBuffer* fifo) : m_fifo(fifo) {}

bool ReaderWrapFifoBuffer::canSeek() { return true; }

int64_t ReaderWrapFifoBuffer::seek(int64_t offset, int whence) {
    if (whence != SEEK_CUR || offset < 0 || !m_fifo) return -1;
    // The count is clamped to INT_MAX because FifoBuffer::read takes an int; the FIFO's result is
    // ignored and 0 is returned.
    m_fifo->read(nullptr, offset > INT_MAX ? INT_MAX : static_cast<int>(offset));
    return 0;
}

int ReaderWrapFifoBuffer::read(void* buffer, int length) {
    if (!m_fifo) return READ_ERROR;
    return m_fifo->read(buffer, length);
}

int64_t ReaderWrapFifoBuffer::getSize() { return m_fifo ? m_fifo->getContentSize() : 0; }
