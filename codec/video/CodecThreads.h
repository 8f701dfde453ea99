#pragma once

#include <algorithm>
#include <cstdint>
#include <thread>

// Library threads for coding or decoding pictures of a size: one per 720p
// share of the picture, at most one per logical processor. Each of the
// libraries' slice threads wakes once per picture, and up to about 720p one
// thread codes or decodes 30 pictures a second with room to spare.
namespace codecthreads {

// Picture area one library thread takes (720p).
constexpr int64_t kPixelsPerThread = 1280 * 720;

inline int forSize(int width, int height) {
    const int64_t pixels = int64_t(std::max(width, 0)) * std::max(height, 0);
    const int64_t wanted = std::max<int64_t>(1, (pixels + kPixelsPerThread - 1) / kPixelsPerThread);
    const int64_t cpus = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::min(wanted, cpus));
}

}  // namespace codecthreads
