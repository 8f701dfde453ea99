#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/streams/BitReader.h"
#include "base/containers/FifoBuffer.h"
#include "base/streams/FifoStream.h"
#include "base/streams/HdlcReader.h"

namespace {

// The receiving chain: bytes in a FIFO, read as bits (MSB first) and
// de-stuffed. bits is a string of '0' and '1' (blanks ignored); it is padded
// with zeros to whole bytes only when asked.
class Chain {
public:
    explicit Chain(const std::string& bits, bool padWithOnes = false) : fifo(256) {
        std::vector<uint8_t> bytes;
        int n = 0;
        uint8_t cur = 0;
        for (char c : bits) {
            if (c != '0' && c != '1') continue;
            cur = static_cast<uint8_t>((cur << 1) | (c == '1'));
            if (++n % 8 == 0) bytes.push_back(cur), cur = 0;
        }
        if (n % 8) {
            const int fill = 8 - n % 8;
            cur = static_cast<uint8_t>(cur << fill);
            if (padWithOnes) cur |= static_cast<uint8_t>((1 << fill) - 1);
            bytes.push_back(cur);
        }
        fifo.write(bytes.data(), static_cast<int>(bytes.size()));
        auto* src = new ReaderWrapFifoBuffer(&fifo);
        auto* bitsReader = new BitReaderWrap(src);
        hdlc = new ReaderHDLC(bitsReader);
        src->release();
        bitsReader->release();
    }
    ~Chain() { hdlc->release(); }

    FifoBufferST fifo;
    ReaderHDLC* hdlc;
};

const char* kFlag = "01111110";

// A byte as HDLC sends it: least significant bit first, no stuffing.
std::string lsbFirst(int byte) {
    std::string s;
    for (int i = 0; i < 8; ++i) s += (byte >> i) & 1 ? '1' : '0';
    return s;
}

}  // namespace

TEST(ReaderHDLC, FlagByteFlag) {
    Chain c(std::string(kFlag) + lsbFirst(0x41) + kFlag);
    EXPECT_EQ(c.hdlc->readByte(), Reader::END_OF_RECORD);
    EXPECT_TRUE(c.hdlc->isAtFlag());
    EXPECT_EQ(c.hdlc->readByte(), 0x41);
    EXPECT_FALSE(c.hdlc->isAtFlag());
    EXPECT_EQ(c.hdlc->readByte(), Reader::END_OF_RECORD);
    EXPECT_EQ(c.hdlc->readByte(), Reader::END_OF_FILE);
    EXPECT_EQ(c.hdlc->getLastError(), 0);  // the memory source reports its end by 0
}

TEST(ReaderHDLC, StuffedZeroIsDropped) {
    // 0x3F then 0x00: 111111 00 | 00000000, a zero stuffed after the fifth 1.
    Chain c(std::string(kFlag) + "11111" "0" "1" "00" "00000000" + kFlag);
    EXPECT_EQ(c.hdlc->readByte(), Reader::END_OF_RECORD);
    EXPECT_EQ(c.hdlc->readByte(), 0x3F);
    EXPECT_EQ(c.hdlc->readByte(), 0x00);
    EXPECT_EQ(c.hdlc->readByte(), Reader::END_OF_RECORD);
}

TEST(ReaderHDLC, StuffingAtAByteBoundary) {
    // 0x1F 0x00 (sent 11111000 00000000): the fifth 1 is the last bit of the first byte; the stuffed
    // zero sits between the two bytes.
    Chain c(std::string(kFlag) + "11111000" "0" "00000000" + kFlag);
    uint8_t buf[4] = {};
    EXPECT_EQ(c.hdlc->readByte(), Reader::END_OF_RECORD);
    EXPECT_EQ(c.hdlc->read(buf, 4), 2);  // stops at the flag, which it consumes
    EXPECT_EQ(buf[0], 0x1F);
    EXPECT_EQ(buf[1], 0x00);
    EXPECT_TRUE(c.hdlc->isAtFlag());
}

TEST(ReaderHDLC, AbortThenData) {
    // Seven ones abort; reading goes on with the bits that follow. The six
    // ones before the abort stay in the byte being assembled, so the next
    // flag's first bits complete a stray byte before the flag is seen.
    const std::string bits = std::string(kFlag) + "1111111" + kFlag + lsbFirst(0x5A) + kFlag;
    Chain c(bits);
    EXPECT_EQ(c.hdlc->readByte(), Reader::END_OF_RECORD);
    EXPECT_EQ(c.hdlc->readByte(), Reader::CODEC_ERROR);
    EXPECT_EQ(c.hdlc->readByte(), 0xBF);
    EXPECT_EQ(c.hdlc->readByte(), Reader::END_OF_RECORD);
    EXPECT_EQ(c.hdlc->readByte(), 0x5A);
    EXPECT_EQ(c.hdlc->readByte(), Reader::END_OF_RECORD);

    // The usual recovery: skip to the next frame.
    Chain r(bits);
    EXPECT_EQ(r.hdlc->readByte(), Reader::END_OF_RECORD);
    EXPECT_EQ(r.hdlc->readByte(), Reader::CODEC_ERROR);
    EXPECT_EQ(r.hdlc->skipToFrame(), 0);
    EXPECT_EQ(r.hdlc->readByte(), 0x5A);
}

TEST(ReaderHDLC, SkipToFrameOverFlagsAndNoise) {
    Chain c(std::string("0101") + kFlag + kFlag + lsbFirst(0x81) + lsbFirst(0x02) + kFlag);
    EXPECT_EQ(c.hdlc->skipToFrame(), 0);
    EXPECT_EQ(c.hdlc->getLastError(), 0);  // a byte is waiting
    EXPECT_EQ(c.hdlc->readByte(), 0x81);
    EXPECT_EQ(c.hdlc->readByte(), 0x02);
    EXPECT_EQ(c.hdlc->readByte(), Reader::END_OF_RECORD);
}

TEST(ReaderHDLC, SkipToFrameReportsAbortAndEnd) {
    Chain aborted(std::string("1111111") + kFlag + lsbFirst(1), true);
    EXPECT_EQ(aborted.hdlc->skipToFrame(), Reader::CODEC_ERROR);
    EXPECT_EQ(aborted.hdlc->skipToFrame(), 0);
    EXPECT_EQ(aborted.hdlc->readByte(), 1);

    Chain empty("");
    EXPECT_EQ(empty.hdlc->readByte(), Reader::END_OF_FILE);
    EXPECT_EQ(empty.hdlc->skipToFrame(), Reader::END_OF_FILE);
    uint8_t b;
    EXPECT_EQ(empty.hdlc->read(&b, 1), Reader::END_OF_FILE);
    EXPECT_EQ(empty.hdlc->read(&b, 0), 0);
}

TEST(ReaderHDLC, ContinuesWhenMoreBitsArrive) {
    // After the flag: five ones, a stuffed zero and two ones: 7 data bits,
    // then the source runs dry; the partial byte is kept.
    Chain c(std::string(kFlag) + "11111" "0" "11");
    EXPECT_EQ(c.hdlc->readByte(), Reader::END_OF_RECORD);
    EXPECT_EQ(c.hdlc->readByte(), Reader::END_OF_FILE);
    const uint8_t more = 0x80;  // its first bit completes the byte
    c.fifo.write(&more, 1);
    EXPECT_EQ(c.hdlc->readByte(), 0xFF);
    EXPECT_EQ(c.hdlc->readByte(), Reader::END_OF_FILE);
}
