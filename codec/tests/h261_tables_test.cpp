// What the H.261 encoder and decoder share: code tables, the transforms and
// quantiser rules, picture buffers, geometry and error names.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "base/streams/BitReader.h"
#include "base/streams/BitWriter.h"
#include "codec/h261/CodecH261QZ.h"
#include "codec/video/FrameStore.h"
#include "codec/h261/H261Tables.h"
#include "codec/h261/H261Transform.h"

TEST(H261TablesTest, EveryCodeDecodesToItsKey) {
    const H261Tables& t = H261Tables::get();
    // keys is the size of the key space walked for a table, and codes is how many of those keys
    // must have a code.
    struct Table {
        const char* name;
        const H261Vlc& vlc;
        int keys;
        int codes;  // keys that have a code
    };
    const Table tables[] = {
        {"MBA", t.mba, 40, 35}, {"MTYPE", t.mtype, 20, 10}, {"MVD", t.mvd, 40, 32},
        {"CBP", t.cbp, 70, 63}, {"TCOEFF", t.tcoeff, 8192, 65}, {"TCOEFF first", t.tcoeffFirst, 8192, 64},
    };
    for (const auto& tb : tables) {
        SCOPED_TRACE(tb.name);
        // The check holds each table's decode tree to at most 512 nodes.
        EXPECT_LE(tb.vlc.nodeCount(), 512);
        int codes = 0;
        for (int key = 0; key < tb.keys; ++key) {
            // A key without a code reports length -1 and is skipped, so it does not count toward
            // codes.
            if (tb.vlc.length(key) < 0) continue;
            ++codes;
            // Eight zeroed bytes hold the longest code, the three trailing bits and the padding.
            uint8_t buf[8] = {};
            {
                BitWriterMem w(buf);
                ASSERT_TRUE(tb.vlc.write(w, key));
                w.writeBits(0x5, 3);  // what follows must not be read
                // flushPartial writes out the last partial byte, so the reader sees every written
                // bit.
                w.flushPartial();
            }
            // The reader must return the key and stop after exactly length(key) bits, leaving the
            // three trailing bits unread. This shows no code is a prefix that reads into what
            // follows.
            BitReaderMem r(buf, 8);
            EXPECT_EQ(tb.vlc.decode(r), key);
            EXPECT_EQ(r.getBitCount(), tb.vlc.length(key));
        }
        // The count of keys with codes must match the table's expected size. An extra or missing
        // code shows up here.
        EXPECT_EQ(codes, tb.codes);
    }
    // Codes from the standard's tables, spot-checked.
    struct Code {
        const H261Vlc& vlc;
        int key;
        int bits, length;
    };
    // bits is the code's value right-aligned in length bits. For example, MBA 1 is the single bit
    // 1, and MBA_START is 16 bits with value 1: fifteen zeros, then a one.
    for (const Code c : {Code{t.mba, 1, 0b1, 1}, Code{t.mba, 33, 0b00000011000, 11},
                         Code{t.mba, H261Tables::MBA_STUFFING, 0b00000001111, 11}, Code{t.mba, H261Tables::MBA_START, 1, 16},
                         Code{t.mtype, 0, 0b0001, 4}, Code{t.mtype, 8, 0b01, 2}, Code{t.mtype, 4, 1, 9},
                         Code{t.cbp, 60, 0b111, 3}, Code{t.cbp, 39, 0b000000010, 9},
                         Code{t.tcoeff, H261Tables::TC_EOB, 0b10, 2}, Code{t.tcoeff, H261Tables::TC_ESCAPE, 1, 6},
                         Code{t.tcoeff, 1, 0b11, 2}, Code{t.tcoeffFirst, 1, 0b1, 1},
                         Code{t.tcoeff, 26 * 256 + 1, 0b0000000011011, 13}, Code{t.tcoeff, 15, 0b0000000010111, 13}}) {
        EXPECT_EQ(c.vlc.bits(c.key), c.bits) << c.key;
        EXPECT_EQ(c.vlc.length(c.key), c.length) << c.key;
    }
    // Pairs the table does not hold have no code; run 27, level 1 is the
    // ESCAPE key and so must never be sent as a pair.
    EXPECT_EQ(t.tcoeff.length(0 * 256 + 16), -1);
    EXPECT_EQ(t.tcoeff.length(27 * 256 + 2), -1);
    // The table for a block's first coefficient has no EOB code.
    EXPECT_EQ(t.tcoeffFirst.length(H261Tables::TC_EOB), -1);
}

TEST(H261TablesTest, VectorDifferencesThirtyTwoApartShareACode) {
    const H261Tables& t = H261Tables::get();
    // Masking with 31 keys the MVD table by the difference mod 32. For example, 17 & 31 = 17 and
    // -15 & 31 = 17, so 17 and -15, which are 32 apart, share one code of 11 bits.
    EXPECT_EQ(17 & 31, -15 & 31);
    EXPECT_EQ(t.mvd.bits(17 & 31), 0b00000011011);
    EXPECT_EQ(t.mvd.length(-15 & 31), 11);
    EXPECT_EQ(t.mvd.bits(0), 1);
    // -1 & 31 = 31, so a difference of -1 is looked up as key 31 and has the 3-bit code 011.
    EXPECT_EQ(t.mvd.bits(-1 & 31), 0b011);
    EXPECT_EQ(t.mvd.bits(16), 0b00000011001);  // -16 and 16
}

TEST(H261TablesTest, QuantiserRules) {
    // The intra DC: 1024 is sent as 255; sent values stay within 1 .. 254.
    struct Dc {
        int dc, sent, rec;
    };
    // The sent DC is dc / 8 rounded, with 128 sent as 255, kept within 1 to 254 otherwise, and
    // reconstructed as sent * 8, with 255 giving 1024. For example, 1019 / 8 = 127.4 gives 127,
    // which rebuilds to 1016. 1020 / 8 = 127.5 gives 128, sent as 255. 2040 clamps to 254, giving
    // 2032, and -50 clamps to 1, giving 8.
    for (const Dc d : {Dc{1024, 255, 1024}, Dc{1020, 255, 1024}, Dc{1019, 127, 1016}, Dc{0, 1, 8}, Dc{12, 2, 16},
                       Dc{2040, 254, 2032}, Dc{-50, 1, 8}}) {
        EXPECT_EQ(h261::quantizeIntraDc(d.dc), d.sent) << d.dc;
        EXPECT_EQ(h261::dequantizeIntraDc(d.sent), d.rec) << d.dc;
    }
    struct Q {
        int c, q, level, rec;
    };
    // Reconstruction is (2 * level + 1) * q, one less when q is even, with the sign of level,
    // clamped to -2048 to 2047. For example, level 3 at q 5 gives 35, and level 2 at q 4 gives 5 *
    // 4 - 1 = 19. Levels clamp to ±127, and -127 at q 12 would give -3059, which clamps to -2048.
    for (const Q x : {Q{30, 5, 3, 35}, Q{-30, 5, -3, -35}, Q{9, 5, 0, 0}, Q{21, 4, 2, 19}, Q{-21, 4, -2, -19},
                      Q{7, 4, 1, 11}, Q{-8, 4, -1, -11}, Q{5000, 3, 127, 765}, Q{-5000, 12, -127, -2048}}) {
        EXPECT_EQ(h261::quantize(x.c, x.q), x.level) << x.c << "/" << x.q;
        EXPECT_EQ(h261::dequantize(x.level, x.q), x.rec) << x.c << "/" << x.q;
    }
}

TEST(H261TablesTest, InverseTransformMeetsTheStandardsAccuracy) {
    // The accuracy test of the standard's annex: random blocks in three
    // ranges, against a double-precision reference.
    const auto& ref = [](const int16_t* in, double* out) {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                double s = 0;
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) {
                        const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
                        s += cu * cv / 4 * in[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
                             std::cos((2 * y + 1) * v * M_PI / 16);
                    }
                out[y * 8 + x] = s;
            }
    };
    // A fixed seed makes the 2000 random blocks per range the same on every run.
    std::mt19937 rng(12345);
    for (const auto& [lo, hi] : {std::pair{-256, 255}, std::pair{-5, 5}, std::pair{-300, 300}}) {
        SCOPED_TRACE(hi);
        std::uniform_int_distribution<int> dist(lo, hi);
        double sumSq[64] = {}, sum[64] = {};
        int peak = 0;
        const int blocks = 2000;
        for (int b = 0; b < blocks; ++b) {
            int16_t pix[64], coef[64], out[64];
            // Random pixels are transformed forward to obtain coefficients. The inverse transforms
            // under test then start from realistic coefficient blocks.
            for (auto& p : pix) p = int16_t(dist(rng));
            h261::forwardDct(pix, coef);
            // Coefficients are clamped to the 12-bit range -2048 to 2047 before both inverse
            // transforms, so both see the same input.
            for (auto& c : coef) c = int16_t(std::clamp<int>(c, -2048, 2047));
            double exact[64];
            ref(coef, exact);
            h261::inverseDct(coef, out);
            for (int i = 0; i < 64; ++i) {
                // The reference is rounded half up and clamped to -256 to 255, the same output
                // range as inverseDct.
                const int r = std::clamp(int(std::floor(exact[i] + 0.5)), -256, 255);
                const int e = out[i] - r;
                peak = std::max(peak, std::abs(e));
                sum[i] += e;
                sumSq[i] += e * e;
            }
        }
        double total = 0, totalMean = 0;
        for (int i = 0; i < 64; ++i) {
            // The per-position limits are a mean squared error of at most 0.06 and a mean error of
            // at most 0.015. The whole-block limits below are a peak error of 1, an overall MSE of
            // 0.02 and an overall mean of 0.0015.
            EXPECT_LE(sumSq[i] / blocks, 0.06);
            EXPECT_LE(std::abs(sum[i] / blocks), 0.015);
            total += sumSq[i] / blocks;
            totalMean += sum[i] / blocks;
        }
        EXPECT_LE(peak, 1);
        EXPECT_LE(total / 64, 0.02);
        EXPECT_LE(std::abs(totalMean / 64), 0.0015);
    }
}

TEST(H261TablesTest, ZigzagAndLoopFilter) {
    // kH261ZigzagRaster maps a scan position to a raster index, so the scan starts 0, 1, 8, 16 and
    // ends at 63. kH261ZigzagIndex must be its inverse at every position.
    EXPECT_EQ(kH261ZigzagRaster[0], 0);
    EXPECT_EQ(kH261ZigzagRaster[1], 1);
    EXPECT_EQ(kH261ZigzagRaster[2], 8);
    EXPECT_EQ(kH261ZigzagRaster[3], 16);
    EXPECT_EQ(kH261ZigzagRaster[63], 63);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(kH261ZigzagIndex[kH261ZigzagRaster[i]], i);

    uint8_t in[64], out[64];
    // Columns alternate between 0 on even columns and 100 on odd ones. Across a row the filter
    // weights 1, 2, 1 over 4. Position 1 gives (0 + 200 + 0) / 4 = 50 and position 10 gives (100 +
    // 0 + 100) / 4 = 50. Column 0 is filtered only down the column, where all values are 0, so
    // position 8 stays 0.
    for (int i = 0; i < 64; ++i) in[i] = uint8_t(i % 2 ? 100 : 0);
    h261::loopFilter(in, out);
    // Corners are kept; an edge row is filtered across only; inside both
    // ways, halves rounded up.
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[7], 100);
    EXPECT_EQ(out[1], 50);
    EXPECT_EQ(out[9], 50);
    EXPECT_EQ(out[10], 50);
    EXPECT_EQ(out[8], 0);
}

TEST(H261TablesTest, GeometryAndBlockPlacement) {
    struct Case {
        int type, w, h, gobs;
    };
    // Image types 1, 2 and 4 give the sizes and GOB counts listed, and type 3 is refused.
    for (const Case c : {Case{1, 352, 240, 10}, Case{2, 352, 288, 12}, Case{4, 176, 144, 3}}) {
        int w, h, g;
        ASSERT_TRUE(CodecH261QZ::imageTypeGeometry(c.type, w, h, g));
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(g, c.gobs);
    }
    int w, h, g;
    EXPECT_FALSE(CodecH261QZ::imageTypeGeometry(3, w, h, g));
    // A GOB index maps to its GOB number. QCIF's third GOB is numbered 5, and CIF's twelfth is
    // numbered 12.
    EXPECT_EQ(CodecH261QZ::gobNumber(4, 2), 5);
    EXPECT_EQ(CodecH261QZ::gobNumber(2, 11), 12);
    int col, row;
    CodecH261QZ::macroblockPlace(2, 3, 32, col, row);  // GOB 4: right half, second band
    EXPECT_EQ(col, 21);
    EXPECT_EQ(row, 5);
    // Macroblocks count from 0, eleven to a row of a GOB. In QCIF, GOB index 2 starts at
    // macroblock row 6, and macroblock 12 is row 1, column 1 within it, giving column 1 and row 7.
    // In the CIF case, macroblock 32 is row 2, column 10 of GOB 4, plus the right half's 11
    // columns and the second band's 3 rows, giving column 21 and row 5.
    CodecH261QZ::macroblockPlace(4, 2, 12, col, row);
    EXPECT_EQ(col, 1);
    EXPECT_EQ(row, 7);

    Frame f;
    // createComponents(2) builds CIF planes, so chroma is 176 wide.
    ASSERT_TRUE(f.createComponents(2));
    ImgComponent& cb = *f.component(1);
    EXPECT_EQ(cb.width(), 176);
    cb.setBlock(2, 11, 32, 0, 0);  // the last chroma block of CIF
    int16_t blk[64];
    for (auto& v : blk) v = 300;
    // writeBlock clamps each value to 0 to 255, so the 300s land as 255 in the last byte of the Cb
    // plane.
    EXPECT_TRUE(cb.writeBlock(blk));
    EXPECT_EQ(cb.mem().data()[cb.mem().length() - 1], 255);
    // A block past the plane is left alone; so is a prediction reaching out.
    cb.setBlock(2, 11, 32, 1, 0);
    EXPECT_FALSE(cb.readBlock(blk));
    cb.setBlock(2, 0, 0, 0, 0);
    uint8_t pred[64];
    EXPECT_FALSE(cb.prediction(cb, -1, 0, false, pred));
    EXPECT_FALSE(cb.prediction(cb, 0, -1, true, pred));
    // An 8x8 prediction at (168, 136) ends exactly at the 176x144 plane's edge, so it is allowed.
    // Starting at 169 would read one column past the edge, so it is refused.
    EXPECT_TRUE(cb.prediction(cb, 168, 136, false, pred));
    EXPECT_FALSE(cb.prediction(cb, 169, 0, false, pred));

    FrameStore s;
    // The store takes its plane layout from f and then copies f's contents.
    ASSERT_TRUE(s.createComponents(f));
    s.copyFrom(f);
    std::vector<uint8_t> i420(352 * 288 * 3 / 2);
    // toI420 returns the number of bytes written, which is the full CIF I420 size. It returns -1
    // when the buffer is even one byte short.
    EXPECT_EQ(s.toI420(i420.data(), int(i420.size())), int(i420.size()));
    // Offset 352 * 288 + 176 * 144 - 1 is the last Cb byte, where the clamped 255 block was
    // written.
    EXPECT_EQ(i420[352 * 288 + 176 * 144 - 1], 255);
    EXPECT_EQ(s.toI420(i420.data(), int(i420.size()) - 1), -1);
}

TEST(H261TablesTest, ErrorNames) {
    struct Name {
        int code;
        const char* name;
    };
    // Error codes are single bit flags. A combination such as 3, or a negative code, has no name
    // and gives "?".
    for (const Name n : {Name{0, "NO_ERROR"}, Name{1, "ERR_OUT_OF_MEM"}, Name{2, "ERR_OUT_OF_BOUNDS"},
                         Name{4, "ERR_UNKNOWN_IMAGE_TYPE"}, Name{8, "ERR_STREAM_READER"},
                         Name{256, "ERR_DEC_HUFF_BADCODE"}, Name{512, "ERR_DEC_HUFF_UNDEF"},
                         Name{1024, "ERR_DEC_MARKER"}, Name{2048, "ERR_DEC_PARITY"},
                         Name{4096, "ERR_DEC_ILLEGAL_GOB_NUMBER"}, Name{8192, "ERR_DEC_ILLEGAL_MDU_NUMBER"},
                         Name{16384, "ERR_DEC_UNEXPECTED_DATA"}, Name{1048576, "ERR_ENC_HUFF_UNDEF"},
                         Name{2097152, "ERR_ENC_HUFF_CBP"}, Name{3, "?"}, Name{-1, "?"}})
        EXPECT_STREQ(CodecH261QZ::errorName(n.code), n.name);
}
