// Y4M camera source: any bytes as a file. Pictures past a million pixels are
// only read to the head, so a run stays fast.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "ios/platform/capture/FrameSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    std::FILE* f = copy.empty() ? nullptr : fmemopen(copy.data(), copy.size(), "rb");
    Y4MFileSource source(f);
    int w = 0, h = 0;
    if (!source.nativeSize(w, h) || int64_t(w) * h > (1 << 20)) return 0;
    PixelBuffer pb(w, h, w + 32);
    for (int i = 0; i < 3; ++i) source.render(pb, static_cast<uint64_t>(i));
    return 0;
}
