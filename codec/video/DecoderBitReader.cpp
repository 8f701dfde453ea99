/*
 * Adapts the bit readers to the decoder's end-of-data question. The memory reader counts bits
 * consumed since its data was set and refuses reads past a byte length set with setEnd. The
 * wrapping reader asks its source for more only once its buffered bits run out.
 */
#include "codec/video/DecoderBitReader.h"

DecoderBitReaderMem::DecoderBitReaderMem(const void* data, int length) : BitReaderMem(data) {
    DecoderBitReaderMem::setData(data, 31);
    DecoderBitReaderMem::setEnd(length);
}

void DecoderBitReaderMem::setData(const void* data, int startBit) {
    BitReaderMem::setData(data, startBit);
    // This records the base's bit count at the data's first bit; a startBit outside 0 to 31 is
    // treated as 31. New data clears the end until setEnd is called.
    m_bitsAtData = getBitCount() - (31 - (startBit < 0 || startBit > 31 ? 31 : startBit));
    m_endBits = -1;
}

void DecoderBitReaderMem::setEnd(int length) {
    BitReaderMem::setEnd(length);
    // For example, a length of 10 gives 80 bits. After 75 bits have been read, readBits(8) returns
    // END_OF_FILE without reading anything.
    m_endBits = int64_t(length < 0 ? 0 : length) * 8;
}

bool DecoderBitReaderMem::isEndOfData() { return bitsLeft() <= 0; }

int DecoderBitReaderMem::readBit() {
    if (bitsLeft() < 1) return END_OF_FILE;
    return BitReaderMem::readBit();
}

int64_t DecoderBitReaderMem::readBits(int n) {
    if (n >= 1 && bitsLeft() < n) return END_OF_FILE;
    return BitReaderMem::readBits(n);
}

DecoderBitReaderWrap::DecoderBitReaderWrap(Reader* source) : BitReaderWrap(source) {}

bool DecoderBitReaderWrap::isEndOfData() {
    if (m_bitsLeft > 0) return false;
    // refill is tried only when no bits remain; a negative answer means the source is exhausted.
    return refill() < 0;
}
