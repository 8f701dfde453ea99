/*
 * Rebuilds bytes from HDLC bits read one at a time from a reference-counted BitReader. The partial
 * byte, bit mask, run of ones and flag state survive between calls, so a bit reader that runs dry
 * mid-byte can be resumed. skipToFrame stores a byte it already read by setting the mask to
 * BYTE_READY, and readByte hands that byte out before reading more bits.
 */
#include "base/streams/HdlcReader.h"

ReaderHDLC::ReaderHDLC(BitReader* bits) : m_bits(bits) {
    if (m_bits) m_bits->addRef();
}

ReaderHDLC::~ReaderHDLC() {
    if (m_bits) m_bits->release();
}

int ReaderHDLC::readByte() {
    if (!m_bits) return READ_ERROR;
    for (;;) {
        // The mask reaches 256 after the eighth data bit (1 << 8), or skipToFrame sets it.
        if (m_mask == BYTE_READY) {
            const int b = static_cast<int>(m_byte);
            m_byte = 0;
            m_mask = 1;
            return b;
        }
        const int bit = m_bits->readBit();
        if (bit < 0) return bit;  // state kept: a later call continues
        m_flagSeen = false;
        if (bit) {
            if (++m_ones == 7) {
                m_ones = 0;
                return CODEC_ERROR;  // abort
            }
            m_byte |= m_mask;
            m_mask <<= 1;
        } else if (m_ones == 5) {
            m_ones = 0;  // stuffed zero
        } else if (m_ones == 6) {
            m_flagSeen = true;
            m_ones = 0;
            m_byte = 0;
            m_mask = 1;
            return END_OF_RECORD;
        } else {
            m_ones = 0;
            m_mask <<= 1;
        }
    }
}

int ReaderHDLC::read(void* buffer, int length) {
    if (length < 1 || !buffer) return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    int n = 0;
    while (n < length) {
        const int b = readByte();
        if (b < 0) return n > 0 ? n : b;
        out[n++] = static_cast<unsigned char>(b);
    }
    return n;
}

int ReaderHDLC::skipToFrame() {
    int r;
    // First reaches a flag, then skips any flags that follow it, and stores the first data byte as
    // ready.
    while (!m_flagSeen) {
        r = readByte();
        if (r < 0 && r != END_OF_RECORD) return r;
    }
    do {
        r = readByte();
    } while (r == END_OF_RECORD);
    if (r < 0) return r;
    m_byte = static_cast<unsigned>(r);
    m_mask = BYTE_READY;
    return 0;
}

bool ReaderHDLC::isAtFlag() const { return m_flagSeen; }

int ReaderHDLC::getLastError() const {
    if (m_mask == BYTE_READY) return NO_ERROR;
    return m_bits ? m_bits->getLastError() : NO_ERROR;
}

bool ReaderHDLC::hasPosition() { return m_bits && m_bits->hasPosition(); }
int64_t ReaderHDLC::getPosition() { return m_bits ? m_bits->getPosition() : 0; }
bool ReaderHDLC::hasAuxValue() { return m_bits && m_bits->hasAuxValue(); }
int64_t ReaderHDLC::getAuxValue() { return m_bits ? m_bits->getAuxValue() : 0; }
