/*
 * Builds one I420 picture at construction and copies that same picture into every buffer requested
 * in I420. Each request either copies the picture and bumps `served`, or is refused and bumps
 * `misses`; both counters are atomics, so a test can poll them while the stage pulls frames on
 * another thread.
 */
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/picture/FrameProducer.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"

// A line frame source for the stage tests: one still test pattern of its
// size (gradients, bars and a checker board, so scaling and coding errors
// show in PSNR), or nothing while `empty` is set.
class PatternSource : public FrameProducer {
public:
    PatternSource(int w, int h) : m_w(w), m_h(h), m_picture(pattern(w, h)) {}

    static std::vector<uint8_t> pattern(int w, int h) {
        // One full luma plane plus two quarter-size chroma planes; for example, 64x48 gives 3072 +
        // 768 + 768 = 4608 bytes.
        std::vector<uint8_t> p(size_t(w) * h * 3 / 2);
        // Luma stays within 38..248 (128 ±50 ±40, plus 0 or 30 from the checker), so the uint8_t
        // cast never wraps.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                p[size_t(y) * w + x] = uint8_t(128 + 50 * std::sin(x * 40.0 / w) + 40 * std::cos(y * 30.0 / h) +
                                               (((x * 8 / w) + (y * 6 / h)) & 1) * 30);
        uint8_t* u = p.data() + size_t(w) * h;
        uint8_t* v = u + size_t(w / 2) * (h / 2);
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                u[size_t(y) * (w / 2) + x] = uint8_t(128 + 60 * std::sin(x * 12.0 / w));
                v[size_t(y) * (w / 2) + x] = uint8_t(128 + 60 * std::cos(y * 12.0 / h));
            }
        return p;
    }

    int getSupportedPixelFormats() override { return PixelFormat::I420; }
    int getWidth() override { return m_w; }
    int getHeight() override { return m_h; }
    int getFrame(UniImgBuffer* buffer, int format) override {
        // A refused request leaves the buffer untouched and returns 0.
        if (empty.load() || format != PixelFormat::I420) {
            misses.fetch_add(1);
            return 0;
        }
        // When setFormat fails, 0 is returned but neither counter moves.
        if (!buffer->setFormat(m_w, m_h, PixelFormat::I420)) return 0;
        if (!m_picture.empty()) std::memcpy(buffer->getData(), m_picture.data(), m_picture.size());
        served.fetch_add(1);
        return 1;
    }
    const std::vector<uint8_t>& picture() const { return m_picture; }

    std::atomic<bool> empty{false};
    std::atomic<int> served{0};
    std::atomic<int> misses{0};

private:
    int m_w, m_h;
    std::vector<uint8_t> m_picture;
};
