// The jitter buffer driven by a peer's timing: each input byte pair is one
// put, get, starve or reset of a given size; the counts must stay within
// what was asked and what the buffer can hold.
#include <vector>

#include "codec/audio/AudioJitterBuffer.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 8192) return 0;
    const int rates[] = {8000, 16000, 32000, 48000};
    const bool adaptive = data[0] & 4;
    AudioJitterBuffer jb(rates[data[0] & 3], 40, 200, data[1] % 100, 40, adaptive, "jb-fuzz", nullptr);
    const int capacity = rates[data[0] & 3] * 200 * 2 / 1000 / 2;
    std::vector<int16_t> block(1200, 7);
    for (size_t i = 2; i + 1 < size; i += 2) {
        const int count = (data[i + 1] | ((data[i] & 0x30) << 4)) % 1200;
        switch (data[i] & 3) {
            case 0: {
                const int stored = jb.put(block.data(), count);
                fuzz::check(stored >= 0 && stored <= count, "put");
                break;
            }
            case 1: {
                const int got = jb.get((data[i] & 8) ? nullptr : block.data(), count);
                fuzz::check(got >= 0 && got <= count, "get");
                break;
            }
            case 2: jb.onStarving(); break;
            default: jb.reset(); break;
        }
        fuzz::check(jb.getAvailable() <= capacity, "available");
    }
    return 0;
}
