#pragma once

#include <cstdint>
#include <memory>

// The coding core of G.722.1 and its Annex C: MLT analysis and synthesis,
// the region power envelope, categorisation, vector quantisation and the
// decoder's frame checks and erasure concealment. The coders around it only
// frame, pack and order the bits. One core object per coder: it owns the
// coder's history (MLT history, previous coefficients, overlap samples,
// erasure seeds), which persists across frames for the life of the coder.
class G7221FrameCore {
public:
    // Largest coded frame: 120 bytes (Annex C at 48 kbit/s).
    static constexpr int kMaxWords = 60;
    // Regions of G.722.1 (16 kHz) and of Annex C (32 kHz).
    static constexpr int kRegions7k = 14;
    static constexpr int kRegions14k = 28;

    // The core this build links, for a coder of frameSamples (320 or 640)
    // samples per 20 ms frame; null when none is linked.
    static std::unique_ptr<G7221FrameCore> create(int frameSamples);

    virtual ~G7221FrameCore() = default;

    // Codes the frame's PCM with `regions` regions into bits / 16 words,
    // the first bit of the frame in the most significant bit of words[0].
    virtual void encode(const int16_t* pcm, int regions, int bits, int16_t* words) = 0;
    // Decodes one frame of bits / 16 words, or conceals one when erased.
    // Answers whether the frame was clean; the frame's samples are written
    // to pcm only when it was clean or erased.
    virtual bool decode(const int16_t* words, int bits, int regions, bool erased, int16_t* pcm) = 0;
};
