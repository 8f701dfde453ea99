/*
 * Adds an end-of-data test to two bit readers. The memory reader measures the bits consumed since
 * its data was set against a byte length given by setEnd. The wrapping reader reports the end only
 * when no bits are left and its source cannot refill.
 */
#include "codec/DecoderBitReader.h"

DecoderBitReaderMem::DecoderBitReaderMem(const void* data, int length) : BitReaderMem(data) {
    DecoderBitReaderMem::setData(data, 31);
    DecoderBitReaderMem::setEnd(length);
}

void DecoderBitReaderMem::setData(const void* data, int startBit) {
    BitReaderMem::setData(data, startBit);
    // Records the bit count at the data's start, so isEndOfData counts only bits read since then;
    // a start bit outside 0..31 is treated as 31, which subtracts nothing.
    m_bitsAtData = getBitCount() - (31 - (startBit < 0 || startBit > 31 ? 31 : startBit));
    // New data has no known end until setEnd is called again.
    m_endBits = -1;
}

void DecoderBitReaderMem::setEnd(int length) {
    BitReaderMem::setEnd(length);
    // A negative length counts as 0 bytes, which makes the data end at once; the product is
    // widened so that large lengths cannot overflow.
    m_endBits = int64_t(length < 0 ? 0 : length) * 8;
}

bool DecoderBitReaderMem::isEndOfData() {
    return m_endBits >= 0 && int64_t(getBitCount() - m_bitsAtData) >= m_endBits;
}

DecoderBitReaderWrap::DecoderBitReaderWrap(Reader* source) : BitReaderWrap(source) {}

bool DecoderBitReaderWrap::isEndOfData() {
    if (m_bitsLeft > 0) return false;
    return refill() < 0;
}
