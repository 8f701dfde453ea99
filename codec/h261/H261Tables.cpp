/*
 * Builds the H.261 variable-length codes from texts of '0' and '1'. Each H261Vlc keeps, per key,
 * the code's length and bits for writing, plus a binary tree stored as node pairs that decode()
 * walks one read bit at a time. The H261Tables constructor fills all six tables once, and get()
 * returns that single instance.
 */
#include "codec/h261/H261Tables.h"

#include <cstring>
#include <string>

#include "base/streams/BitReader.h"
#include "base/streams/BitWriter.h"

namespace {

// Marks a free slot. Leaves hold -key, which is 0 or negative for every key added here, so the
// marker must lie outside that range.
constexpr int32_t kEmpty = INT32_MIN;

struct RunLevel {
    const char* code;  // without the sign bit
    int run;
    int level;
};

// TCOEFF of ITU-T H.261 (each code is followed by the sign of the level).
constexpr RunLevel kTcoeff[] = {
    {"11", 0, 1}, {"011", 1, 1}, {"0100", 0, 2}, {"0101", 2, 1},
    {"00101", 0, 3}, {"00111", 3, 1}, {"00110", 4, 1},
    {"000110", 1, 2}, {"000111", 5, 1}, {"000101", 6, 1}, {"000100", 7, 1},
    {"0000110", 0, 4}, {"0000100", 2, 2}, {"0000111", 8, 1}, {"0000101", 9, 1},
    {"00100110", 0, 5}, {"00100001", 0, 6}, {"00100101", 1, 3}, {"00100100", 3, 2},
    {"00100111", 10, 1}, {"00100011", 11, 1}, {"00100010", 12, 1}, {"00100000", 13, 1},
    {"0000001010", 0, 7}, {"0000001100", 1, 4}, {"0000001011", 2, 3}, {"0000001111", 4, 2},
    {"0000001001", 5, 2}, {"0000001110", 14, 1}, {"0000001101", 15, 1}, {"0000001000", 16, 1},
    {"000000011101", 0, 8}, {"000000011000", 0, 9}, {"000000010011", 0, 10}, {"000000010000", 0, 11},
    {"000000011011", 1, 5}, {"000000010100", 2, 4}, {"000000011100", 3, 3}, {"000000010010", 4, 3},
    {"000000011110", 6, 2}, {"000000010101", 7, 2}, {"000000010001", 8, 2}, {"000000011111", 17, 1},
    {"000000011010", 18, 1}, {"000000011001", 19, 1}, {"000000010111", 20, 1}, {"000000010110", 21, 1},
    {"0000000011010", 0, 12}, {"0000000011001", 0, 13}, {"0000000011000", 0, 14}, {"0000000010111", 0, 15},
    {"0000000010110", 1, 6}, {"0000000010101", 1, 7}, {"0000000010100", 2, 5}, {"0000000010011", 3, 4},
    {"0000000010010", 5, 3}, {"0000000010001", 9, 2}, {"0000000010000", 10, 2}, {"0000000011111", 22, 1},
    {"0000000011110", 23, 1}, {"0000000011101", 24, 1}, {"0000000011100", 25, 1}, {"0000000011011", 26, 1},
};

// Index i holds the code for key i + 1.
constexpr const char* kMba[33] = {
    "1", "011", "010", "0011", "0010", "00011", "00010", "0000111", "0000110",
    "00001011", "00001010", "00001001", "00001000", "00000111", "00000110",
    "0000010111", "0000010110", "0000010101", "0000010100", "0000010011", "0000010010",
    "00000100011", "00000100010", "00000100001", "00000100000", "00000011111", "00000011110",
    "00000011101", "00000011100", "00000011011", "00000011010", "00000011001", "00000011000",
};

// MTYPE 0..9: every code is a run of zeros ended by a one.
constexpr const char* kMtype[10] = {
    "0001", "0000001", "1", "00001", "000000001", "00000001", "0000000001", "001", "01", "000001",
};

// Motion vector differences: the codes of magnitudes 0..16, each followed
// by its sign (0 positive) except for 0. Key = 5-bit two's complement.
constexpr const char* kMvdMagnitude[17] = {
    "1", "01", "001", "0001", "000011", "0000101", "0000100", "0000011", "000001011",
    "000001010", "000001001", "0000010001", "0000010000", "0000001111", "0000001110",
    "0000001101", "0000001100",
};

struct CbpCode {
    const char* code;
    int cbp;
};

// The key is the coded block pattern as a number 1..63, listed in code order; 0 has no code.
constexpr CbpCode kCbp[] = {
    {"111", 60}, {"1101", 4}, {"1100", 8}, {"1011", 16}, {"1010", 32},
    {"10011", 12}, {"10010", 48}, {"10001", 20}, {"10000", 40}, {"01111", 28}, {"01110", 44},
    {"01101", 52}, {"01100", 56}, {"01011", 1}, {"01010", 61}, {"01001", 2}, {"01000", 62},
    {"001111", 24}, {"001110", 36}, {"001101", 3}, {"001100", 63},
    {"0010111", 5}, {"0010110", 9}, {"0010101", 17}, {"0010100", 33},
    {"0010011", 6}, {"0010010", 10}, {"0010001", 18}, {"0010000", 34},
    {"00011111", 7}, {"00011110", 11}, {"00011101", 19}, {"00011100", 35},
    {"00011011", 13}, {"00011010", 49}, {"00011001", 21}, {"00011000", 41},
    {"00010111", 14}, {"00010110", 50}, {"00010101", 22}, {"00010100", 42},
    {"00010011", 15}, {"00010010", 51}, {"00010001", 23}, {"00010000", 43},
    {"00001111", 25}, {"00001110", 37}, {"00001101", 26}, {"00001100", 38},
    {"00001011", 29}, {"00001010", 45}, {"00001001", 53}, {"00001000", 57},
    {"00000111", 30}, {"00000110", 46}, {"00000101", 54}, {"00000100", 58},
    {"000000111", 31}, {"000000110", 47}, {"000000101", 55}, {"000000100", 59},
    {"000000011", 27}, {"000000010", 39},
};

}  // namespace

// --- H261Vlc ---

H261Vlc::H261Vlc(int keys) : m_len(keys, -1), m_bits(keys, -1), m_tree{kEmpty, kEmpty} {}

// Walks from the root (node 0), creating nodes as needed, and shifts each bit into bits with the
// first character most significant: "011" gives bits 3, length 3.
void H261Vlc::add(const char* code, int key) {
    const int n = int(std::strlen(code));
    int32_t bits = 0;
    int node = 0;
    for (int i = 0; i < n; ++i) {
        const int b = code[i] == '1';
        bits = (bits << 1) | b;
        int32_t& child = m_tree[2 * node + b];
        if (i == n - 1) {
            // Key 0 leaves 0, which is still a leaf because real nodes start at index 1.
            child = -key;
        } else {
            if (child == kEmpty) {
                // New nodes take index size / 2, never 0, since the root holds pair 0.
                child = int32_t(m_tree.size() / 2);
                m_tree.push_back(kEmpty);
                m_tree.push_back(kEmpty);
            }
            node = m_tree[2 * node + b];
        }
    }
    // Keys beyond the encoding table still get a leaf, so they can be decoded, but length()
    // reports -1 for them.
    if (key >= 0 && key < int(m_len.size())) {
        m_len[key] = int8_t(n);
        m_bits[key] = bits;
    }
}

// length() is -1 both for keys out of range and for keys never added, so neither writes anything.
bool H261Vlc::write(BitWriter& w, int key) const {
    const int n = length(key);
    if (n < 1) return false;
    w.writeBits(uint32_t(m_bits[key]), n);
    return true;
}

int H261Vlc::decode(BitReader& r) const {
    int node = 0;
    for (;;) {
        const int b = r.readBit();
        if (b < 0) return b;
        const int32_t child = m_tree[2 * node + b];
        if (child == kEmpty) return kNoCode;
        if (child <= 0) return -child;
        node = child;
    }
}

// --- H261Tables ---

H261Tables::H261Tables() {
    // MBA keys are the increments 1..33; stuffing and start code use 34 and 35, inside the table's
    // 40 entries.
    for (int i = 0; i < 33; ++i) mba.add(kMba[i], i + 1);
    mba.add("00000001111", MBA_STUFFING);
    mba.add("0000000000000001", MBA_START);

    for (int i = 0; i < 10; ++i) mtype.add(kMtype[i], i);

    // Key 31 gives v = -1, so magnitude code "01" plus sign '1' makes "011". Key 16 gives -16.
    // Magnitude 0 has no sign bit.
    for (int key = 0; key < 32; ++key) {
        const int v = key < 16 ? key : key - 32;  // -16 .. 15
        const int mag = v < 0 ? -v : v;
        std::string code = kMvdMagnitude[mag];
        if (mag != 0) code += v < 0 ? '1' : '0';
        mvd.add(code.c_str(), key);
    }

    for (const auto& c : kCbp) cbp.add(c.code, c.cbp);

    tcoeff.add("10", TC_EOB);
    tcoeff.add("000001", TC_ESCAPE);
    // Here "1" alone is run 0, level 1. Key 1's regular "11" is skipped because it would pass
    // through that leaf, and EOB is not added either.
    tcoeffFirst.add("1", 1);
    tcoeffFirst.add("000001", TC_ESCAPE);
    for (const auto& e : kTcoeff) {
        // Key = run * 256 + level, so run 2, level 1 gives 513.
        const int key = e.run * 256 + e.level;
        tcoeff.add(e.code, key);
        if (key != 1) tcoeffFirst.add(e.code, key);
    }
}

// A function-local static is built once on the first call, and C++ makes that initialisation
// thread-safe.
const H261Tables& H261Tables::get() {
    static const H261Tables tables;
    return tables;
}
