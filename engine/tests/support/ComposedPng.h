#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/tests/support/TempDir.h"
#include "codec/picture/PixelFormat.h"
#include "net/tests/support/tls_support.h"

// Composed pictures written as PNG through ffmpeg and probed
// (VORLIX_KEEP_PNG=<folder> keeps them to look at). A test using it links
// net/tests/support/tls_support.cpp (see engine/CMakeLists.txt).
class ComposedPng {
public:
    // The I420 frame as PNG and back as RGB; empty when ffmpeg cannot.
    std::string roundTrip(const uint8_t* i420, int w, int h, const char* keepName) {
        m_w = w;
        const std::string yuv = m_dir / "frame.yuv", png = m_dir / "frame.png";
        std::ofstream(yuv, std::ios::binary)
            .write(reinterpret_cast<const char*>(i420), getFrameBufferSize(PixelFormat::I420, w, h));
        int code = -1;
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        tls_test::runCommand({"timeout", "30", "ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                              "yuv420p", "-s", size, "-i", yuv, png},
                             &code);
        if (code != 0) return "";
        if (const char* keep = std::getenv("VORLIX_KEEP_PNG"))
            tls_test::runCommand({"cp", png, std::string(keep) + "/" + keepName});
        m_rgb = tls_test::runCommand(
            {"timeout", "30", "ffmpeg", "-loglevel", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
            &code);
        return code == 0 && m_rgb.size() == static_cast<size_t>(w * h * 3) ? m_rgb : "";
    }
    bool near(int x, int y, const uint8_t rgb[3], int tolerance = 12) const {
        const auto* p = reinterpret_cast<const uint8_t*>(m_rgb.data()) + (static_cast<size_t>(y) * m_w + x) * 3;
        for (int i = 0; i < 3; ++i)
            if (std::abs(p[i] - rgb[i]) > tolerance) return false;
        return true;
    }

private:
    TempDir m_dir;
    std::string m_rgb;
    int m_w = 0;
};
