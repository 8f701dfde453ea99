#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "../../../codec/picture/tests/support/Pictures.h"
#include "codec/h264/X264Coder.h"

// Pictures and H.264 streams made in the test itself, for the coder tests
// (psnr comes with the picture tests' helpers).
namespace h264_test {

using Bytes = std::vector<uint8_t>;

// A packed I420 picture with detail that moves from picture to picture.
inline Bytes makeI420(int w, int h, int index) {
    Bytes p(size_t(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[size_t(y) * w + x] = uint8_t(128 + 50 * std::sin((x + 3 * index) / 13.0) + 40 * std::cos((y + index) / 11.0) +
                                               (((x + index) / 32 + y / 32) & 1) * 20);
    uint8_t* u = p.data() + size_t(w) * h;
    uint8_t* v = u + size_t(w / 2) * (h / 2);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            u[size_t(y) * (w / 2) + x] = uint8_t(128 + 60 * std::sin((x + index) / 9.0));
            v[size_t(y) * (w / 2) + x] = uint8_t(128 + 60 * std::cos((y - index) / 7.0));
        }
    return p;
}

// Annex B stream of n pictures from the engine's x264 settings; the
// pictures themselves in pictures when given.
inline Bytes encodeStream(int w, int h, int n, int bitrate = 512000, std::vector<Bytes>* pictures = nullptr) {
    X264Coder coder;
    X264Coder::Settings s;
    s.width = w;
    s.height = h;
    s.frameRate = 15;
    s.bitrate = bitrate;
    s.maxPacketSize = 1250;
    Bytes out;
    if (!coder.open(s, nullptr)) return out;
    for (int i = 0; i < n; ++i) {
        Bytes pic = makeI420(w, h, i);
        coder.encode(pic.data(), false, out);
        if (pictures) pictures->push_back(std::move(pic));
    }
    return out;
}

}  // namespace h264_test
