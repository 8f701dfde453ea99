/*
 * Packs bits most significant first into 32-bit big-endian words. BitWriterMem ORs each bit into
 * an accumulator at the position of a single-bit mask. When the mask runs out it stores the
 * accumulator to the buffer, and the next word starts 4 bytes on. flushPartial stores only the
 * started bytes, and setBuffer and the destructor store any started word.
 */
#include "base/streams/BitWriter.h"

int BitWriter::getByteCount() { return (getBitCount() + 7) / 8; }

// writeBits returns 8 here, so the result is 1.
int BitWriter::writeByte(int byte) { return writeBits(static_cast<uint32_t>(byte) & 0xFF, 8) / 8; }

// --- BitWriterMem ---

BitWriterMem::BitWriterMem(void* buffer, int startBit) { setBuffer(buffer, startBit); }

BitWriterMem::~BitWriterMem() {
    if (pending()) flush();
}

void BitWriterMem::setBuffer(void* data, int startBit) {
    if (pending()) flush();
    if (startBit < 0 || startBit > 31) startBit = 31;
    m_buffer = m_word = static_cast<uint8_t*>(data);
    m_startBit = startBit;
    m_mask = uint32_t(1) << startBit;
    m_acc = 0;
    // Example: startBit 23 keeps the top byte of the word already in the buffer. That needs 4
    // readable bytes at the start of the buffer.
    if (m_word && startBit < 31) {
        const uint32_t w = (uint32_t(m_word[0]) << 24) | (uint32_t(m_word[1]) << 16) |
                           (uint32_t(m_word[2]) << 8) | m_word[3];
        // Keep the bits above the start bit; they are written back unchanged.
        m_acc = w & ~((m_mask << 1) - 1);
    }
}

void BitWriterMem::resetBitCount() { m_bitCount = 0; }

bool BitWriterMem::writeBit(int bit) {
    if (bit) m_acc |= m_mask;
    m_mask >>= 1;
    ++m_bitCount;
    if (m_mask == 0) flush();
    return true;
}

int BitWriterMem::writeBits(uint32_t value, int n) {
    if (n < 1 || n > 32) return 0;
    int left = n;
    while (left > 0) {
        const int room = 32 - __builtin_clz(m_mask);  // bits free in the word
        const int k = left < room ? left : room;
        // The next k bits of the value, its highest unwritten bits first.
        const uint32_t chunk = (k == 32) ? value : ((value >> (left - k)) & ((uint32_t(1) << k) - 1));
        const int shift = room - k;
        m_acc |= chunk << shift;
        m_mask = (shift == 0) ? 0 : (uint32_t(1) << (shift - 1));
        left -= k;
        // Example: mask at bit 3, value 0x2A, n 6. The 4 bits 0xA fill this word, which is then
        // stored, and the last 2 bits go to bits 31 and 30 of the next word.
        if (m_mask == 0) flush();
    }
    m_bitCount += n;
    return n;
}

bool BitWriterMem::flush() {
    if (m_word) {
        m_word[0] = uint8_t(m_acc >> 24);
        m_word[1] = uint8_t(m_acc >> 16);
        m_word[2] = uint8_t(m_acc >> 8);
        m_word[3] = uint8_t(m_acc);
        m_word += 4;
    }
    m_acc = 0;
    m_mask = 0x80000000u;
    return true;
}

bool BitWriterMem::flushPartial() {
    if (!pending()) return true;
    // Bits used in this word: 31 - index of the mask bit (32 when 0).
    const int used = (m_mask == 0) ? 32 : __builtin_clz(m_mask);
    const int bytes = (used + 7) / 8;
    for (int i = 0; i < bytes; ++i) m_word[i] = uint8_t(m_acc >> (24 - 8 * i));
    // The next word begins right after the stored bytes, not at a 4-byte step.
    m_word += bytes;
    m_acc = 0;
    m_mask = 0x80000000u;
    return true;
}

int BitWriterMem::write(const void* data, int length) {
    if (length < 1) return 0;
    if (!data) return INVALID_PARAMS;
    const auto* p = static_cast<const uint8_t*>(data);
    int sum = 0;
    // Each writeByte adds 1, so the result is length.
    for (int i = 0; i < length; ++i) sum += writeByte(p[i]);
    return sum;
}

int BitWriterMem::getBitCount() { return m_bitCount; }
