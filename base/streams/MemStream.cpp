/*
 * Serves reads and seeks over a caller's memory block by copying from an int offset into it. seek
 * computes the target from SEEK_SET, SEEK_CUR or SEEK_END and rejects anything outside 0..length.
 */
#include "base/streams/MemStream.h"

#include <cstring>

ReaderMem::ReaderMem(const void* data, int length)
    : m_data(static_cast<const unsigned char*>(data)), m_length(length < 0 ? 0 : length) {}

bool ReaderMem::canSeek() { return true; }

int64_t ReaderMem::seek(int64_t offset, int whence) {
    int64_t pos;
    switch (whence) {
        case SEEK_SET: pos = offset; break;
        case SEEK_CUR: pos = m_offset + offset; break;
        case SEEK_END: pos = m_length + offset; break;
        default: return -1;
    }
    if (pos < 0 || pos > m_length) return -1;
    m_lastError = NO_ERROR;
    m_offset = static_cast<int>(pos);
    return pos;
}

// At the end read returns 0 and records END_OF_FILE; a successful seek clears it.
int ReaderMem::read(void* buffer, int length) {
    if (!m_data) return READ_ERROR;
    const int remaining = m_length - m_offset;
    if (remaining <= 0) {
        m_lastError = END_OF_FILE;
        return 0;
    }
    if (length < 1 || !buffer) return 0;
    // Copies the smaller of the request and what is left: asking 10 with 4 left gives 4.
    const int n = length < remaining ? length : remaining;
    std::memcpy(buffer, m_data + m_offset, static_cast<size_t>(n));
    m_offset += n;
    return n;
}

int64_t ReaderMem::getSize() { return m_length; }

void ReaderMem::setData(const void* data, int length) {
    m_data = static_cast<const unsigned char*>(data);
    m_length = length < 0 ? 0 : length;
    m_offset = 0;
}

const void* ReaderMem::getData() const { return m_data; }
int ReaderMem::getLength() const { return m_length; }
int ReaderMem::getOffset() const { return m_offset; }
