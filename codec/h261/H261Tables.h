#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class BitReader;
class BitWriter;

// One variable-length code of ITU-T H.261: an encoding table indexed by key
// (length -1 where the key has no code) and a binary decoding tree.
class H261Vlc {
public:
    // decode() results that are not keys.
    static constexpr int kNoCode = -100000;

    explicit H261Vlc(int keys);

    // Adds a code given as a text of '0' and '1'.
    void add(const char* code, int key);

    int length(int key) const noexcept { return key >= 0 && key < int(m_len.size()) ? m_len[key] : -1; }
    int bits(int key) const noexcept { return key >= 0 && key < int(m_len.size()) ? m_bits[key] : -1; }
    // Writes the key's code; false (nothing written) when it has none.
    bool write(BitWriter& w, int key) const;
    // The key read, kNoCode for a bit pattern without a code, or the
    // reader's negative code when a bit cannot be read.
    int decode(BitReader& r) const;

    int nodeCount() const noexcept { return int(m_tree.size() / 2); }

private:
    std::vector<int8_t> m_len;
    std::vector<int32_t> m_bits;
    // Pairs of children per node: > 0 next node, <= 0 leaf -key, and
    // kEmpty where no code continues.
    std::vector<int32_t> m_tree;
};

// The code tables of ITU-T H.261, built once per process and shared
// read-only by every encoder and decoder.
struct H261Tables {
    static constexpr int MBA_STUFFING = 34;
    static constexpr int MBA_START = 35;
    // TCOEFF keys: run * 256 + |level|.
    static constexpr int TC_EOB = 0;
    static constexpr int TC_ESCAPE = 27 * 256 + 1;

    H261Vlc mba{40};
    H261Vlc mtype{20};
    H261Vlc mvd{40};
    H261Vlc cbp{70};
    H261Vlc tcoeff{8192};
    // The first coefficient of an inter block: run 0, level 1 is "1s".
    H261Vlc tcoeffFirst{8192};

    // Builds the tables on first use (thread-safe).
    static const H261Tables& get();

private:
    H261Tables();
};

// MTYPE properties, numbered in the order of the standard's table.
struct H261MType {
    static constexpr int kCount = 10;
    static bool isIntra(int t) noexcept { return t == 0 || t == 1; }
    static bool hasMQuant(int t) noexcept { return t == 1 || t == 3 || t == 6 || t == 9; }
    static bool hasMvd(int t) noexcept { return t >= 4; }
    static bool hasCbp(int t) noexcept { return t >= 2 && t != 4 && t != 7; }
    static bool hasCoeffs(int t) noexcept { return t != 4 && t != 7; }
    static bool hasFilter(int t) noexcept { return t >= 7; }
};

namespace h261_detail {

constexpr std::array<uint8_t, 64> zigzagRaster() {
    std::array<uint8_t, 64> r{};
    int x = 0, y = 0;
    for (int i = 0; i < 64; ++i) {
        r[std::size_t(i)] = uint8_t(y * 8 + x);
        if ((x + y) % 2 == 0) {  // moving up and right
            if (x == 7) ++y;
            else if (y == 0) ++x;
            else { ++x; --y; }
        } else {  // moving down and left
            if (y == 7) ++x;
            else if (x == 0) ++y;
            else { --x; ++y; }
        }
    }
    return r;
}

constexpr std::array<uint8_t, 64> zigzagIndex() {
    std::array<uint8_t, 64> r{};
    const auto raster = zigzagRaster();
    for (int i = 0; i < 64; ++i) r[raster[std::size_t(i)]] = uint8_t(i);
    return r;
}

}  // namespace h261_detail

// For each zigzag index, the raster position in an 8x8 block.
inline constexpr std::array<uint8_t, 64> kH261ZigzagRaster = h261_detail::zigzagRaster();
// For each raster position, its index in zigzag order.
inline constexpr std::array<uint8_t, 64> kH261ZigzagIndex = h261_detail::zigzagIndex();
