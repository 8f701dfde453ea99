#pragma once

#include "base/streams/BitReader.h"

// Turns an HDLC bit stream back into frame bytes: drops the zero stuffed
// after five ones, reports the flag 01111110 as END_OF_RECORD and seven ones
// (abort) as CODEC_ERROR, and assembles bytes least significant bit first.
class ReaderHDLC : public Reader {
public:
    // Holds one reference on the bit reader.
    explicit ReaderHDLC(BitReader* bits);
    ~ReaderHDLC() override;

    // A frame byte, END_OF_RECORD at a flag, CODEC_ERROR at an abort, or the
    // bit reader's code.
    int readByte() override;
    // Bytes up to the first negative result (a flag included).
    int read(void* buffer, int length) override;
    // 0 while a byte is waiting, else the bit reader's last error.
    int getLastError() const override;
    bool hasPosition() override;
    int64_t getPosition() override;
    bool hasAuxValue() override;
    int64_t getAuxValue() override;

    // Moves to the first byte of the next frame; 0 when there.
    virtual int skipToFrame();
    // True right after readByte returned END_OF_RECORD, until the next bit.
    virtual bool isAtFlag() const;

private:
    static constexpr unsigned BYTE_READY = 256;

    BitReader* m_bits;
    unsigned m_byte = 0;
    unsigned m_mask = 1;
    int m_ones = 0;
    bool m_flagSeen = false;
};
