#pragma once

#include <cstdint>

#include "base/streams/ByteStream.h"

// Bit sink, most significant bit first.
class BitWriter : public Writer {
public:
    BitWriter() : Writer(KIND_BITS) {}

    // Any non-zero bit is a 1. True.
    virtual bool writeBit(int bit) = 0;
    // The n (1..32) low bits of value, bit n - 1 first; returns n.
    virtual int writeBits(uint32_t value, int n) = 0;
    // Stores only the bytes that hold written bits.
    virtual bool flushPartial() = 0;
    virtual int getBitCount() = 0;
    virtual int getByteCount();

    // 8 bits; returns 1.
    int writeByte(int byte) override;
    int write(const void* data, int length) override = 0;
    bool flush() override = 0;
};

// Writes 32-bit big-endian words into the caller's buffer, which must have
// room up to the end of the last word stored.
class BitWriterMem : public BitWriter {
public:
    // startBit 31 starts with the buffer's first bit.
    BitWriterMem(void* buffer, int startBit = 31);
    // Stores a started word.
    ~BitWriterMem() override;

    // Stores a word pending for the old buffer, then starts at startBit of
    // the new one; the bits above startBit already there are kept.
    virtual void setBuffer(void* data, int startBit);
    virtual void resetBitCount();

    bool writeBit(int bit) override;
    int writeBits(uint32_t value, int n) override;
    // Stores the whole accumulator word (even with no bit written) and
    // moves on by 4 bytes.
    bool flush() override;
    bool flushPartial() override;
    int write(const void* data, int length) override;
    int getBitCount() override;

private:
    bool pending() const noexcept { return m_word && m_mask != 0x80000000u; }

    int m_bitCount = 0;
    uint8_t* m_buffer = nullptr;
    int m_startBit = 31;
    uint32_t m_mask = 0x80000000u;
    uint8_t* m_word = nullptr;
    uint32_t m_acc = 0;
};
