/*
 * Checks the numeric and byte helpers against fixed cases. These cover rounding with saturation,
 * the bit-query functions, array scaling, and a 16-bit dot product with a 64-bit sum. The
 * byte-order tests compare against the C library's network-order calls, and one fixed byte
 * sequence is read as big and as little endian. The CRC test uses a check string and the frame
 * residue. The rest cover bit reversal of every byte value, the memory wrappers, and the splitting
 * of interleaved byte pairs into two planes, forward and reversed.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/system/UniMath.h"

namespace {

TEST(UniMathTest, RoundAndCeil)
{
    struct Case {
        double x;
        int round, ceil;
    };
    const Case cases[] = {
        {2.5, 3, 3},    {2.4999, 2, 3}, {-0.4, 0, 0},  {-1.7, -1, -1}, {-2.5, -2, -2},
        {0.0, 0, 0},    {7.0, 7, 7},    {-3.0, -2, -3}, {1.2, 1, 2},   {-1.2, 0, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UniMath::round(c.x), c.round) << c.x;
        // The ceil cases include exact integers, so -3.0 and 7.0 stay unchanged, while -1.2 and
        // -1.7 both go up to -1.
        EXPECT_EQ(UniMath::ceil(c.x), c.ceil) << c.x;
    }
    // Out of range saturates instead of overflowing.
    EXPECT_EQ(UniMath::round(1e12), INT_MAX);
    EXPECT_EQ(UniMath::round(-1e12), INT_MIN);
    EXPECT_EQ(UniMath::ceil(1e12), INT_MAX);
    EXPECT_EQ(UniMath::round(NAN), 0);
}

TEST(UniMathTest, BitFunctions)
{
    struct Case {
        uint32_t v;
        int bits;
        uint32_t next, high, low;
    };
    // Each row gives the set-bit count, the smallest power of two not below v, and the highest and
    // lowest set bits. For 0x50 (bits 0x40 and 0x10) these are 2, 0x80, 0x40 and 0x10. Zero yields
    // 0 everywhere. Above 0x80000000, no 32-bit power exists, so nextPowerOf2 yields 0.
    const Case cases[] = {
        {0, 0, 0, 0, 0},
        {1, 1, 1, 1, 1},
        {2, 1, 2, 2, 2},
        {3, 2, 4, 2, 1},
        {5, 2, 8, 4, 1},
        {64, 1, 64, 64, 64},
        {0x50, 2, 0x80, 0x40, 0x10},
        {0x80000000u, 1, 0x80000000u, 0x80000000u, 0x80000000u},
        {0x80000001u, 2, 0, 0x80000000u, 1},
        {0xFFFFFFFFu, 32, 0, 0x80000000u, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UniMath::countBits(c.v), c.bits) << std::hex << c.v;
        EXPECT_EQ(UniMath::nextPowerOf2(c.v), c.next) << std::hex << c.v;
        EXPECT_EQ(UniMath::highestBit(c.v), c.high) << std::hex << c.v;
        EXPECT_EQ(UniMath::lowestBit(c.v), c.low) << std::hex << c.v;
    }
}

TEST(UniMathTest, ScaleAndDotProduct)
{
    double v[] = {1.0, -2.0, 0.5};
    UniMath::scale(v, 3, 4.0);
    EXPECT_DOUBLE_EQ(v[0], 4.0);
    EXPECT_DOUBLE_EQ(v[1], -8.0);
    EXPECT_DOUBLE_EQ(v[2], 2.0);
    // A zero or negative count leaves the array alone and does not touch the pointer, even when it
    // is null.
    UniMath::scale(v, 0, 100.0);
    UniMath::scale(nullptr, -1, 100.0);
    EXPECT_DOUBLE_EQ(v[0], 4.0);

    const int16_t a[] = {1, -2, 3};
    const int16_t b[] = {4, 5, -6};
    // 1*4 + (-2)*5 + 3*(-6) = -24.
    EXPECT_EQ(UniMath::dotProduct(a, b, 3), 4 - 10 - 18);
    EXPECT_EQ(UniMath::dotProduct(a, b, 0), 0);
    EXPECT_EQ(UniMath::dotProduct(nullptr, nullptr, -5), 0);

    // The sum goes past 32 bits: 4 * 2^30.
    const int16_t m[] = {-32768, -32768, -32768, -32768};
    EXPECT_EQ(UniMath::dotProduct(m, m, 4), int64_t(1) << 32);
}

TEST(ByteOrderTest, MatchesNetworkOrder)
{
    EXPECT_EQ(hostToNet32(0x11223344u), htonl(0x11223344u));
    EXPECT_EQ(netToHost32(htonl(0xA1B2C3D4u)), 0xA1B2C3D4u);
    EXPECT_EQ(hostToNet16(0x1122), htons(0x1122));
    // The 16-bit conversion uses only the low two bytes of its argument.
    EXPECT_EQ(hostToNet16(0xAABB1122u), htons(0x1122));  // only the two low bytes
    EXPECT_EQ(netToHost16(htons(0xBEEF)), 0xBEEF);

    const uint8_t wire[4] = {0x12, 0x34, 0x56, 0x78};
    uint32_t raw32;
    uint16_t raw16;
    // The same four bytes are read as big endian by netToHost32 and as little endian by
    // littleToHost32, so the expected values hold whatever the host's byte order is.
    std::memcpy(&raw32, wire, 4);
    std::memcpy(&raw16, wire, 2);
    EXPECT_EQ(netToHost32(raw32), 0x12345678u);
    EXPECT_EQ(netToHost16(raw16), 0x1234);
    EXPECT_EQ(littleToHost32(raw32), 0x78563412u);
    EXPECT_EQ(littleToHost16(raw16), 0x3412);
}

TEST(Crc16Test, X25CheckValueAndFrameResidue)
{
    const char* text = "123456789";
    const auto* data = reinterpret_cast<const uint8_t*>(text);
    // "123456789" is the usual CRC check string. The function returns the register without the
    // final complement, so its complement 0x906E is the X.25 check value. On empty input, the
    // initial 0xFFFF comes back.
    const uint16_t crc = crc16(data, 9);
    EXPECT_EQ(crc, 0x6F91);
    EXPECT_EQ(static_cast<uint16_t>(~crc), 0x906E);
    EXPECT_EQ(crc16(data, 0), 0xFFFF);

    // A frame with its complemented FCS appended (low byte first) leaves the
    // fixed residue 0xF0B8 that a receiver checks.
    std::vector<uint8_t> frame(data, data + 9);
    const uint16_t fcs = static_cast<uint16_t>(~crc);
    frame.push_back(static_cast<uint8_t>(fcs & 0xFF));
    frame.push_back(static_cast<uint8_t>(fcs >> 8));
    EXPECT_EQ(crc16(frame.data(), static_cast<int>(frame.size())), 0xF0B8);
    // Flipping a single bit anywhere in the frame must move the CRC off the residue.
    frame[3] ^= 0x10;
    EXPECT_NE(crc16(frame.data(), static_cast<int>(frame.size())), 0xF0B8);
}

TEST(ReverseBitsTest, ExamplesInPlaceAndInvolution)
{
    // 0xB4 is 10110100; read backwards it is 00101101, or 0x2D.
    const uint8_t src[] = {0x01, 0xB4, 0x00, 0xFF, 0x80, 0x0F};
    const uint8_t want[] = {0x80, 0x2D, 0x00, 0xFF, 0x01, 0xF0};
    uint8_t dst[sizeof src];
    reverseBitsInBytes(dst, src, sizeof src);
    EXPECT_EQ(std::memcmp(dst, want, sizeof want), 0);

    uint8_t all[256];
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);
    // Source and destination are the same buffer here, so the reversal must work in place; the
    // expected byte is built bit by bit, mapping bit b to bit 7 - b.
    reverseBitsInBytes(all, all, 256);
    for (int i = 0; i < 256; ++i) {
        uint8_t expect = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b))
                expect = static_cast<uint8_t>(expect | (0x80 >> b));
        ASSERT_EQ(all[i], expect) << i;
    }
    // Reversing twice restores every byte.
    reverseBitsInBytes(all, all, 256);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(all[i], i);
}

TEST(MemoryTest, WrappersBehaveAsTheCLibrary)
{
    auto* p = static_cast<uint8_t*>(uniMalloc(16));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i)
        p[i] = static_cast<uint8_t>(i);
    // Bytes 0..9 are copied to positions 2..11 through the overlap. Positions 0, 1 and 12..15 keep
    // their old values, giving the table below.
    EXPECT_EQ(uniMemmove(p + 2, p, 10), p + 2);  // overlapping
    const uint8_t want[] = {0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15};
    EXPECT_EQ(std::memcmp(p, want, 16), 0);
    // Growing the block must keep its first 16 bytes.
    p = static_cast<uint8_t*>(uniRealloc(p, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, want, 16), 0);
    uniFree(p);
    uniFree(nullptr);
}

std::vector<uint8_t> interleavedPairs(int pairs)
{
    // a_i = i, b_i = 0x80 + i (mod 256)
    std::vector<uint8_t> v;
    for (int i = 0; i < pairs; ++i) {
        v.push_back(static_cast<uint8_t>(i));
        // With 320 pairs i passes 255, so both bytes wrap through the uint8_t cast.
        v.push_back(static_cast<uint8_t>(0x80 + i));
    }
    return v;
}

TEST(SplitPlanesTest, ForwardAndReversed)
{
    // The sizes include multiples of 8 and the odd count 3, so both full runs and short tails are
    // split.
    for (int pairs : {8, 16, 24, 320, 3}) {
        const auto src = interleavedPairs(pairs);
        // One extra 0xEE byte after each plane catches any write past the requested count.
        std::vector<uint8_t> u(pairs + 1, 0xEE), v(pairs + 1, 0xEE);
        splitUVPlanes(u.data(), v.data(), src.data(), pairs);
        for (int i = 0; i < pairs; ++i) {
            ASSERT_EQ(u[i], static_cast<uint8_t>(i)) << pairs;
            ASSERT_EQ(v[i], static_cast<uint8_t>(0x80 + i)) << pairs;
        }
        EXPECT_EQ(u[pairs], 0xEE);  // nothing past the plane
        EXPECT_EQ(v[pairs], 0xEE);

        std::fill(u.begin(), u.end(), 0xEE);
        std::fill(v.begin(), v.end(), 0xEE);
        splitUVPlanesReversed(u.data(), v.data(), src.data(), pairs);
        for (int i = 0; i < pairs; ++i) {
            // In reversed order output i takes pair pairs - 1 - i, so the last pair comes first.
            ASSERT_EQ(u[i], static_cast<uint8_t>(pairs - 1 - i)) << pairs;
            ASSERT_EQ(v[i], static_cast<uint8_t>(0x80 + pairs - 1 - i)) << pairs;
        }
        EXPECT_EQ(u[pairs], 0xEE);
        EXPECT_EQ(v[pairs], 0xEE);
    }
}

}  // namespace
