#pragma once

// A decoded picture of the test-pattern camera, read from a YUV4MPEG2
// file, and how close its colour bars come to the camera's own.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/platform/LinuxVideoDevices.h"
#include "engine/tests/support/TextFile.h"
#include "codec/picture/PixelFormat.h"

// One I420 frame of a YUV4MPEG2 file (the engine's snapshots, ffmpeg's
// output): the first frame, or the last one with last set.
struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> i420;
    bool read(const std::string& path, bool last = false) {
        const std::string t = readFile(path);
        const size_t frame = last ? t.rfind("FRAME\n") : t.find("FRAME\n");
        if (std::sscanf(t.c_str(), "YUV4MPEG2 W%d H%d", &w, &h) != 2 || frame == std::string::npos) return false;
        const size_t size = size_t(getFrameBufferSize(PixelFormat::I420, w, h));
        if (t.size() < frame + 6 + size) return false;
        i420.assign(t.begin() + long(frame + 6), t.begin() + long(frame + 6 + size));
        return true;
    }
    // Y, U, V at a pixel.
    std::array<int, 3> at(int x, int y) const {
        const uint8_t* u = i420.data() + size_t(w) * h;
        const uint8_t* v = u + size_t(w / 2) * (h / 2);
        return {i420[size_t(y) * w + x], u[size_t(y / 2) * (w / 2) + x / 2], v[size_t(y / 2) * (w / 2) + x / 2]};
    }
};

// PSNR of the luma of the camera's colour bars (the top three quarters,
// which do not move; the rows next to the moving ramp are left out).
inline double barsPsnr(const Picture& p) {
    const std::vector<uint8_t> want = LinuxCapturerVideo::makePattern(p.w, p.h, PixelFormat::I420, 0);
    if (want.empty()) return 0;
    const int rows = p.h * 3 / 4 - 8;
    double se = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < p.w; ++x) {
            const double d = double(p.i420[size_t(y) * p.w + x]) - double(want[size_t(y) * p.w + x]);
            se += d * d;
        }
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(rows) * p.w / se);
}
