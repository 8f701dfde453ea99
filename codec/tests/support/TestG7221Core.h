#pragma once

#include <cstdint>
#include <cstring>

#include "codec/audio/G7221FrameCore.h"

// A stand-in coding core whose frames are decidable: word 0 is a marker
// with the region count (0x7A00 | regions), word 1 a frame counter, the
// middle words samples picked from the PCM, and the last word a checksum.
// A frame read in the wrong byte order, or damaged, fails the marker or the
// checksum and is not clean. Decoding repeats the middle words over the
// frame; an erased frame repeats the previous frame at half level and then
// silence, as the real core's concealment would.
class TestG7221Core : public G7221FrameCore {
public:
    explicit TestG7221Core(int frameSamples) : m_samples(frameSamples) {}

    static int16_t marker(int regions) { return static_cast<int16_t>(0x7A00 | regions); }
    static int16_t checksum(const int16_t* words, int count) {
        uint16_t sum = 0x5A5A;
        for (int i = 0; i < count; ++i) sum = static_cast<uint16_t>(sum * 31 + static_cast<uint16_t>(words[i]));
        return static_cast<int16_t>(sum);
    }

    void encode(const int16_t* pcm, int regions, int bits, int16_t* words) override {
        const int n = bits / 16;
        words[0] = marker(regions);
        words[1] = static_cast<int16_t>(m_frames++);
        for (int i = 2; i < n - 1; ++i) words[i] = pcm[(i - 2) * m_samples / (n - 3)];
        words[n - 1] = checksum(words, n - 1);
    }

    bool decode(const int16_t* words, int bits, int regions, bool erased, int16_t* pcm) override {
        const int n = bits / 16;
        ++decodes;
        if (!erased && n >= 4 && words[0] == marker(regions) && words[n - 1] == checksum(words, n - 1)) {
            for (int i = 0; i < m_samples; ++i) m_previous[i] = words[2 + i % (n - 3)];
            std::memcpy(pcm, m_previous, sizeof(int16_t) * m_samples);
            return true;
        }
        // Erased or not clean: the previous frame is used up.
        for (int i = 0; i < m_samples; ++i) {
            if (erased) pcm[i] = static_cast<int16_t>(m_previous[i] / 2);
            m_previous[i] = 0;
        }
        return false;
    }

    int decodes = 0;

private:
    int m_samples;
    int m_frames = 0;
    int16_t m_previous[640] = {};
};
