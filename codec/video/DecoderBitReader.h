#pragma once

#include <cstdint>

#include "base/streams/BitReader.h"

// What a video decoder asks of its bit source besides the bits: whether the
// data has ended, and the presentation time of the data when the source
// carries one. Both bit readers below answer it.
class DecoderBitSource {
public:
    virtual ~DecoderBitSource() = default;
    // True once every bit has been read.
    virtual bool isEndOfData() = 0;
    virtual bool hasTimestamp() { return m_hasTimestamp; }
    // Milliseconds.
    virtual int64_t getTimestamp() { return m_timestamp; }
    // Marks the data from here on with a time (the caller's clock, ms).
    void setTimestamp(int64_t ms) noexcept {
        m_timestamp = ms;
        m_hasTimestamp = true;
    }

private:
    int64_t m_timestamp = 0;
    bool m_hasTimestamp = false;
};

// A bounded memory block.
class DecoderBitReaderMem : public BitReaderMem, public DecoderBitSource {
public:
    DecoderBitReaderMem(const void* data, int length);

    void setData(const void* data, int startBit) override;
    void setEnd(int length) override;
    bool isEndOfData() override;
    // No bit past the end: the base reader would give the zero fill of the
    // last word.
    int readBit() override;
    int64_t readBits(int n) override;

private:
    int64_t bitsLeft() { return m_endBits < 0 ? INT64_MAX : m_endBits - (getBitCount() - m_bitsAtData); }

    int m_bitsAtData = 0;
    int64_t m_endBits = -1;
};

// Bits from another reader; the end is known once the source gives no more.
class DecoderBitReaderWrap : public BitReaderWrap, public DecoderBitSource {
public:
    explicit DecoderBitReaderWrap(Reader* source);

    bool isEndOfData() override;
};
