/*
 * Both encoders hand one frame to the inherited encodeFrame, together with their core (which may
 * be null) and the region count of their band: 28 regions for Annex C and 14 for the base coder.
 */
#include "codec/audio/EncoderG7221.h"

EncoderG7221C::EncoderG7221C(int bitRate, int byteSwap)
    : EncoderG7221C(bitRate, byteSwap, G7221FrameCore::create(kFrameSamples)) {}

EncoderG7221C::EncoderG7221C(int bitRate, int byteSwap, std::unique_ptr<G7221FrameCore> core)
    : CodecG7221C(bitRate, byteSwap), EncoderAudio(CodecClass::G7221C), m_core(std::move(core)) {}

int EncoderG7221C::encode(const int16_t* pcm, uint8_t* out) {
    // The core stays owned by m_core; only its pointer is passed.
    return encodeFrame(m_core.get(), G7221FrameCore::kRegions14k, pcm, out);
}

EncoderG7221::EncoderG7221(int bitRate, int byteSwap)
    : EncoderG7221(bitRate, byteSwap, G7221FrameCore::create(kFrameSamples)) {}

EncoderG7221::EncoderG7221(int bitRate, int byteSwap, std::unique_ptr<G7221FrameCore> core)
    : CodecG7221(bitRate, byteSwap), EncoderAudio(CodecClass::G7221), m_core(std::move(core)) {}

int EncoderG7221::encode(const int16_t* pcm, uint8_t* out) {
    return encodeFrame(m_core.get(), G7221FrameCore::kRegions7k, pcm, out);
}
