#pragma once

#include "codec/video/DecoderBitReader.h"

// The bit reader the codec decoders of a decoding stage share. It reads
// from the stage without holding a reference on it: the stage owns this
// reader (through its decoders), so a reference back would be a cycle.
class VideoDecoderBitReaderWrap : public DecoderBitReaderWrap {
public:
    explicit VideoDecoderBitReaderWrap(Reader* stage);
    ~VideoDecoderBitReaderWrap() override;

    // Forgets the bytes read ahead of the decoder (they belong to the
    // stream of the decoder that was just replaced).
    void dropCachedBits() noexcept { m_bitsLeft = 0; }
};
