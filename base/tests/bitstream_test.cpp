#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/streams/BitReader.h"
#include "base/streams/BitWriter.h"
#include "base/streams/MemStream.h"

namespace {

// Heap copy of exactly the given bytes, so that ASan catches any read past
// the block.
std::unique_ptr<uint8_t[]> exact(std::initializer_list<uint8_t> bytes) {
    auto p = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), p.get());
    return p;
}

}  // namespace

TEST(BitReaderMem, BitsAlignmentAndCounts) {
    const uint8_t data[] = {0xA5, 0x0F, 0x00, 0x00};
    BitReaderMem* r = new BitReaderMem(data);
    EXPECT_EQ(r->readBits(4), 0xA);
    EXPECT_EQ(r->readBits(8), 0x50);
    r->alignToByte();
    EXPECT_EQ(r->getBitCount(), 12);
    EXPECT_EQ(r->getByteCount(), 2);
    EXPECT_EQ(r->readBits(8), 0x00);  // third byte
    r->alignToByte();                  // already on a byte: stays
    EXPECT_EQ(r->getBitCount(), 20);
    EXPECT_EQ(r->readBits(0), 0);
    r->release();
}

TEST(BitReaderMem, StartBitAndEnd) {
    const uint8_t data[] = {0x00, 0x00, 0x00, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF};
    BitReaderMem* r = new BitReaderMem(data);
    r->setData(data, 3);
    EXPECT_EQ(r->readBits(4), 0xB);  // low four bits of the fourth byte first
    EXPECT_EQ(r->readBits(4), 0xF);
    r->release();

    r = new BitReaderMem(data);
    r->setEnd(4);
    EXPECT_EQ(r->readBits(32), 0xBu);
    EXPECT_EQ(r->readBit(), Reader::END_OF_FILE);
    EXPECT_EQ(r->readBit(), Reader::END_OF_FILE);  // stays at the end
    EXPECT_EQ(r->getBitCount(), 32);
    r->release();
}

TEST(BitReaderMem, ReadsAcrossWordsAndStopsInsidePartialLastWord) {
    // 6 bytes: one whole word and a partial one that must be read byte by
    // byte (ASan watches the two bytes past the block).
    auto data = exact({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
    BitReaderMem* r = new BitReaderMem(data.get(), 6);
    EXPECT_EQ(r->readBits(28), 0x1234567);
    EXPECT_EQ(r->readBits(8), 0x89);  // crosses the word boundary
    EXPECT_EQ(r->readBits(12), 0xABC);
    // The zero-filled rest of the last word is still delivered as data.
    EXPECT_EQ(r->readBits(16), 0);
    EXPECT_EQ(r->readBit(), Reader::END_OF_FILE);
    r->release();

    auto tiny = exact({0xC0});
    r = new BitReaderMem(tiny.get(), 1);
    EXPECT_EQ(r->readBits(2), 3);
    EXPECT_EQ(r->readBits(30), 0);
    EXPECT_EQ(r->readBit(), Reader::END_OF_FILE);
    r->release();

    r = new BitReaderMem(tiny.get(), 0);
    EXPECT_EQ(r->readBit(), Reader::END_OF_FILE);
    r->release();
}

TEST(BitReaderMem, ReadBitsMatchesBitByBit) {
    uint8_t data[64];
    for (int i = 0; i < 64; ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    for (int width = 1; width <= 32; ++width) {
        BitReaderMem* a = new BitReaderMem(data, 64);
        BitReaderMem* b = new BitReaderMem(data, 64);
        for (;;) {
            const int64_t fast = a->readBits(width);
            int64_t slow = 0;
            for (int i = 0; i < width && slow >= 0; ++i) {
                const int bit = b->readBit();
                slow = bit < 0 ? bit : (slow << 1) | bit;
            }
            ASSERT_EQ(fast, slow) << "width " << width;
            if (fast < 0) break;
        }
        a->release();
        b->release();
    }
}

TEST(BitReaderMem, ReadKeepsErrorForNextCall) {
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    BitReaderMem* r = new BitReaderMem(data, 8);
    uint8_t buf[10] = {};
    EXPECT_EQ(r->read(buf, 10), 8);
    EXPECT_EQ(std::memcmp(buf, data, 8), 0);
    EXPECT_EQ(r->read(buf, 10), Reader::END_OF_FILE);
    EXPECT_EQ(r->read(buf, 0), 0);
    EXPECT_EQ(r->readByte(), Reader::END_OF_FILE);
    r->release();
}

TEST(BitReaderWrap, BitsFromAReader) {
    const uint8_t data[] = {0x80, 0x01};
    ReaderMem* src = new ReaderMem(data, 2);
    BitReaderWrap* r = new BitReaderWrap(src);
    src->release();  // the wrapper holds its own reference
    EXPECT_EQ(r->readBit(), 1);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(r->readBit(), 0) << i;
    EXPECT_EQ(r->readBit(), 1);
    EXPECT_EQ(r->readBit(), Reader::END_OF_FILE);
    EXPECT_EQ(r->getBitCount(), 16);
    r->release();
}

TEST(BitReaderWrap, MultiBitReadsBytesAndAlignment) {
    const uint8_t data[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x12, 0x34, 0x56};
    ReaderMem* src = new ReaderMem(data, 7);
    BitReaderWrap* r = new BitReaderWrap(src);
    EXPECT_EQ(r->readBits(32), 0xDEADBEEFu);  // a whole 32-bit run
    EXPECT_EQ(r->readBits(12), 0x123);
    EXPECT_EQ(r->getLastError(), 0);  // bits still cached
    r->alignToByte();
    EXPECT_EQ(r->getBitCount(), 44);
    EXPECT_EQ(r->readByte(), 0x56);
    EXPECT_EQ(r->readByte(), Reader::END_OF_FILE);
    EXPECT_EQ(r->readBits(3), Reader::END_OF_FILE);
    EXPECT_EQ(r->getLastError(), Reader::END_OF_FILE);  // the source's
    r->release();
    src->release();
}

TEST(BitReaderWrap, ReadStraddlesSourceBytes) {
    const uint8_t data[] = {0x12, 0x34, 0x56};
    ReaderMem* src = new ReaderMem(data, 3);
    BitReaderWrap* r = new BitReaderWrap(src);
    EXPECT_EQ(r->readBit(), 0);
    EXPECT_EQ(r->readBit(), 0);
    uint8_t buf[4] = {};
    EXPECT_EQ(r->read(buf, 4), 2);  // 0x48, 0xD1; the last 6 bits don't make a byte
    EXPECT_EQ(buf[0], 0x48);
    EXPECT_EQ(buf[1], 0xD1);
    EXPECT_EQ(r->read(buf, 4), Reader::END_OF_FILE);
    r->release();

    // With an empty cache read passes straight to the source.
    ReaderMem* src2 = new ReaderMem(data, 3);
    r = new BitReaderWrap(src2);
    EXPECT_EQ(r->read(buf, 4), 3);
    EXPECT_EQ(r->getBitCount(), 24);
    EXPECT_EQ(r->read(buf, 4), Reader::END_OF_FILE);
    r->release();
    src->release();
    src2->release();
}

TEST(BitWriterMem, PartialFlushAndWholeWords) {
    uint8_t buf[12];
    std::memset(buf, 0xEE, sizeof buf);
    BitWriterMem* w = new BitWriterMem(buf, 31);
    EXPECT_EQ(w->getKind(), Writer::KIND_BITS);
    EXPECT_EQ(w->writeBits(0x5, 3), 3);
    EXPECT_TRUE(w->flushPartial());
    EXPECT_EQ(buf[0], 0xA0);
    EXPECT_EQ(buf[1], 0xEE);  // only the byte holding bits was stored
    EXPECT_EQ(w->writeBits(0xFFFFFFFF, 32), 32);
    EXPECT_EQ(std::vector<uint8_t>(buf + 1, buf + 5), std::vector<uint8_t>(4, 0xFF));
    EXPECT_EQ(buf[5], 0xEE);
    EXPECT_TRUE(w->flushPartial());  // nothing pending: nothing stored
    EXPECT_EQ(buf[5], 0xEE);
    EXPECT_EQ(w->getBitCount(), 35);
    EXPECT_EQ(w->getByteCount(), 5);
    w->release();
    EXPECT_EQ(buf[5], 0xEE);  // nothing pending at destruction either
}

TEST(BitWriterMem, StartBitKeepsEarlierBits) {
    uint8_t buf[8] = {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0};
    BitWriterMem* w = new BitWriterMem(buf, 20);
    w->writeBit(1);
    w->writeBits(0, 20);  // completes the word
    EXPECT_EQ(buf[0], 0x12);
    EXPECT_EQ(buf[1], 0x30);  // 0001 0010 001 kept, then the written 1
    EXPECT_EQ(buf[2], 0x00);
    EXPECT_EQ(buf[3], 0x00);
    w->release();
}

TEST(BitWriterMem, WritesThatReadBackAndDestructorFlush) {
    uint8_t buf[16] = {};
    BitWriterMem* w = new BitWriterMem(buf);
    EXPECT_EQ(w->writeByte(0xAB), 1);
    EXPECT_TRUE(w->writeBit(7));  // any non-zero value is a 1
    EXPECT_EQ(w->writeBits(0x2AAAA, 18), 18);
    EXPECT_EQ(w->write("\x01\x02", 2), 2);
    w->release();  // stores the started word
    BitReaderMem* r = new BitReaderMem(buf, 16);
    EXPECT_EQ(r->readBits(8), 0xAB);
    EXPECT_EQ(r->readBit(), 1);
    EXPECT_EQ(r->readBits(18), 0x2AAAA);
    EXPECT_EQ(r->readBits(16), 0x0102);
    r->release();

    // flush stores a whole word even when nothing was written into it.
    std::memset(buf, 0xEE, sizeof buf);
    w = new BitWriterMem(buf);
    EXPECT_TRUE(w->flush());
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(buf[4], 0xEE);
    // setBuffer stores what is pending for the old buffer first.
    uint8_t other[4] = {};
    w->writeBits(0xF, 4);
    w->setBuffer(other, 31);
    EXPECT_EQ(buf[4], 0xF0);
    w->writeBits(0x3, 2);
    w->release();
    EXPECT_EQ(other[0], 0xC0);
}
