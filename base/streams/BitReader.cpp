/*
 * Reads bits most significant first from two kinds of source: a memory block read as big-endian
 * 32-bit words, and another Reader whose bytes are pulled four at a time into a left-aligned
 * cache. The base class builds readBits, readByte and read on readBit. Both subclasses override
 * readBits to take whole runs from their cached word. An error met after read has already filled
 * some bytes is parked in m_lastError, and the next read returns it and clears it.
 */
#include "base/streams/BitReader.h"

// --- BitReader ---

int64_t BitReader::readBits(int n) {
    if (n < 1) return 0;
    // At most 32 bits go into an unsigned accumulator, so a result is never negative and any
    // negative return is a code.
    if (n > 32) return INVALID_PARAMS;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        const int b = readBit();
        if (b < 0) return b;
        v = (v << 1) | static_cast<uint32_t>(b);
    }
    return v;
}

// Rounds up, so 9 bits read counts as 2 bytes.
int BitReader::getByteCount() { return (getBitCount() + 7) / 8; }

int BitReader::readByte() { return static_cast<int>(readBits(8)); }

int BitReader::readByteLoop(void* buffer, int length) {
    auto* out = static_cast<uint8_t*>(buffer);
    int n = 0;
    while (n < length) {
        const int b = readByte();
        if (b < 0) {
            if (n == 0) return b;
            m_lastError = b;  // reported by the next read
            return n;
        }
        out[n++] = static_cast<uint8_t>(b);
    }
    return n;
}

int BitReader::read(void* buffer, int length) {
    if (m_lastError != NO_ERROR) {
        const int e = m_lastError;
        m_lastError = NO_ERROR;
        return e;
    }
    if (length < 1 || !buffer) return 0;
    return readByteLoop(buffer, length);
}

// --- BitReaderMem ---

BitReaderMem::BitReaderMem(const void* data) { setData(data, 31); }

BitReaderMem::BitReaderMem(const void* data, int length) {
    setData(data, 31);
    setEnd(length);
}

void BitReaderMem::setData(const void* data, int startBit) {
    if (startBit < 0 || startBit > 31) startBit = 31;
    m_block = static_cast<const uint8_t*>(data);
    m_startBit = startBit;
    m_wordOffset = 0;
    m_mask = uint32_t(1) << startBit;
    m_word = 0;
    // The first word is loaded on the first read, so a following setEnd
    // still protects a block shorter than one word.
    m_loaded = false;
    // This clears any end, which is why the two-argument constructor calls setEnd after setData.
    m_end = -1;
}

void BitReaderMem::setEnd(int length) { m_end = length < 0 ? 0 : length; }

bool BitReaderMem::loadWord() noexcept {
    if (!m_block) return false;
    const uint8_t* p = m_block + m_wordOffset;
    // A full word is read when there is no end or all four of its bytes lie before the end. With
    // end 6 and offset 4, only bytes 4 and 5 are loaded and the rest are zero.
    if (m_end < 0 || static_cast<int64_t>(m_wordOffset) + 4 <= m_end) {
        m_word = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    } else {
        const int64_t avail = m_end - static_cast<int64_t>(m_wordOffset);
        if (avail <= 0) return false;
        m_word = 0;
        for (int64_t i = 0; i < avail; ++i) m_word |= uint32_t(p[i]) << (24 - 8 * i);
    }
    m_loaded = true;
    return true;
}

bool BitReaderMem::wordReady() noexcept {
    if (m_mask == 0) {
        // The end test is per word: a partial last word is still read.
        if (m_end >= 0 && static_cast<int64_t>(m_wordOffset) + 4 >= m_end) return false;
        m_wordOffset += 4;
        m_mask = 0x80000000u;
        m_loaded = false;
    }
    return m_loaded || loadWord();
}

int BitReaderMem::readBit() {
    if (!wordReady()) return END_OF_FILE;
    const int bit = (m_word & m_mask) ? 1 : 0;
    m_mask >>= 1;
    ++m_bitCount;
    return bit;
}

int64_t BitReaderMem::readBits(int n) {
    if (n < 1) return 0;
    if (n > 32) return INVALID_PARAMS;
    // Whole runs from the cached word at a time; same bits, counts and end
    // as reading them one by one.
    uint64_t v = 0;
    int need = n;
    while (need > 0) {
        if (!wordReady()) return END_OF_FILE;
        const int avail = 32 - __builtin_clz(m_mask);  // bits left in the word
        const int k = need < avail ? need : avail;
        const int shift = avail - k;
        const uint32_t field = (k == 32) ? m_word : ((m_word >> shift) & ((uint32_t(1) << k) - 1));
        v = (v << k) | field;
        // The mask moves just below the run taken, or to 0 so that wordReady steps to the next
        // word. Example: mask 0x10 with n 8 takes 5 bits here (avail 5), then 3 from the top of
        // the next word, leaving the mask at 1 << 28.
        m_mask = (shift == 0) ? 0 : (uint32_t(1) << (shift - 1));
        m_bitCount += k;
        need -= k;
    }
    return static_cast<int64_t>(v);
}

int BitReaderMem::getBitCount() { return m_bitCount; }

// Moves the mask down to the top bit of the next byte (bit 31, 23, 15 or 7) and leaves it where it
// is if already aligned. From bits 6 to 0 it reaches 0, so the next read starts a new word. The
// bit count stays unchanged.
void BitReaderMem::alignToByte() {
    while (m_mask != 0 && (m_mask & 0x80808080u) == 0) m_mask >>= 1;
}

// --- BitReaderWrap ---

BitReaderWrap::BitReaderWrap(Reader* source) : m_source(source) {
    if (m_source) m_source->addRef();
}

BitReaderWrap::~BitReaderWrap() {
    if (m_source) m_source->release();
}

int BitReaderWrap::refill() {
    if (!m_source) return READ_ERROR;
    uint8_t buf[4];
    const int r = m_source->read(buf, 4);
    if (r < 0) return r;
    if (r == 0) return END_OF_FILE;
    m_cache = 0;
    // The r bytes go in from bit 31 down. With 3 bytes the cache holds 24 bits and its low byte is
    // 0.
    for (int i = 0; i < r; ++i) m_cache |= uint32_t(buf[i]) << (24 - 8 * i);
    m_bitsLeft = r * 8;
    return 0;
}

int BitReaderWrap::readBit() {
    if (m_bitsLeft == 0) {
        const int r = refill();
        if (r < 0) return r;
    }
    const int bit = static_cast<int>(m_cache >> 31);
    m_cache <<= 1;
    --m_bitsLeft;
    ++m_bitCount;
    return bit;
}

int64_t BitReaderWrap::readBits(int n) {
    if (n < 1) return 0;
    if (n > 32) return INVALID_PARAMS;
    uint64_t v = 0;
    int need = n;
    while (need > 0) {
        if (m_bitsLeft == 0) {
            const int r = refill();
            if (r < 0) return r;
        }
        const int k = need < m_bitsLeft ? need : m_bitsLeft;
        v = (v << k) | (m_cache >> (32 - k));
        // Shifting a 32-bit value by 32 is undefined in C++, hence the special case.
        m_cache = (k == 32) ? 0 : (m_cache << k);
        m_bitsLeft -= k;
        m_bitCount += k;
        need -= k;
    }
    return static_cast<int64_t>(v);
}

int BitReaderWrap::readByte() {
    // With no cached bits the stream sits on a byte boundary, so whole bytes come straight from
    // the source.
    if (m_bitsLeft == 0) {
        if (!m_source) return READ_ERROR;
        const int b = m_source->readByte();
        if (b >= 0) m_bitCount += 8;
        return b;
    }
    return static_cast<int>(readBits(8));
}

int BitReaderWrap::read(void* buffer, int length) {
    if (m_lastError != NO_ERROR) {
        const int e = m_lastError;
        m_lastError = NO_ERROR;
        return e;
    }
    if (length < 1 || !buffer) return 0;
    // Cached bits must be used first, so bytes are then put together bit by bit and may straddle
    // refills.
    if (m_bitsLeft > 0) return readByteLoop(buffer, length);
    if (!m_source) return READ_ERROR;
    const int r = m_source->read(buffer, length);
    if (r < 0) return r;
    if (r == 0) return END_OF_FILE;
    m_bitCount += r * 8;
    return r;
}

int BitReaderWrap::getBitCount() { return m_bitCount; }

void BitReaderWrap::alignToByte() {
    // Refills load whole bytes, so the remainder is the rest of the current byte. With 13 bits
    // left, 5 are dropped, leaving 8.
    const int drop = m_bitsLeft % 8;
    m_cache <<= drop;
    m_bitsLeft -= drop;
}

int BitReaderWrap::getLastError() const {
    if (m_bitsLeft > 0) return NO_ERROR;
    return m_source ? m_source->getLastError() : NO_ERROR;
}

bool BitReaderWrap::hasPosition() { return m_source && m_source->hasPosition(); }
// These are the source's own values. Bytes already pulled into the cache are not subtracted.
int64_t BitReaderWrap::getPosition() { return m_source ? m_source->getPosition() : 0; }
bool BitReaderWrap::hasAuxValue() { return m_source && m_source->hasAuxValue(); }
int64_t BitReaderWrap::getAuxValue() { return m_source ? m_source->getAuxValue() : 0; }
