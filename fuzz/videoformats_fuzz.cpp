// Camera format lists as the product file names them: every entry that
// parses is a valid format within the size and interval limits, and drawing
// its first picture stays inside the buffer.
#include "engine/platform/LinuxVideoDevices.h"
#include "fuzz/FuzzSupport.h"
#include "codec/picture/PixelFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::text(data, size);
    for (const VideoFormat& f : parseLinuxVideoFormats(in)) {
        fuzz::check(f.isValid() && f.width >= 1 && f.height >= 1 && f.width <= LinuxCapturerVideo::kMaxSide &&
                        f.height <= LinuxCapturerVideo::kMaxSide,
                    "size", in, std::string(f.toString().view()));
        fuzz::check(f.shortestFrameInterval >= 1 && f.shortestFrameInterval <= f.longestFrameInterval,
                    "interval", in, std::string(f.toString().view()));
        if (f.width <= 64 && f.height <= 64) {
            const auto pic = LinuxCapturerVideo::makePattern(f.width, f.height, f.pixelFormat, 1);
            fuzz::check(pic.empty() || static_cast<int>(pic.size()) == getFrameBufferSize(f.pixelFormat, f.width, f.height),
                        "picture", in, std::string(f.toString().view()));
        }
    }
    return 0;
}
