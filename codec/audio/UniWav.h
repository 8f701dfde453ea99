#pragma once

#include <cstdint>

#include "base/core/ReferencedObject.h"
#include "base/containers/UniBuffer.h"
#include "base/core/UniRef.h"

class AudioProducer;

// A whole sound in memory, with its format, for the notification and
// resource players. Format values are -1 while unknown.
class UniWav : public ReferencedObject {
public:
    // Room for sampleCount frames; no block when that comes to no byte.
    UniWav(int sampleCount, int sampleRate, int channels, int bitsPerSample);
    // Reads the producer's samples (sampleCount < 0: all of them) with its
    // format.
    UniWav(AudioProducer* producer, int sampleCount);
    ~UniWav() override;

    virtual int getSampleRate() const { return m_sampleRate; }
    virtual int getChannels() const { return m_channels; }
    virtual int getBitsPerSample() const { return m_bits; }

    bool isValid() const;
    // The block with a reference for the caller, or null.
    UniBuffer* getBuffer() const;
    uint8_t* getData() const;
    int getDataSize() const;
    // Frames held; 0 when the format is unknown.
    int getNumSamples() const;

    // New objects (first reference for the caller), or null.
    UniWav* clone() const;
    // 16-bit stereo averaged to mono (toward zero); mono copied.
    UniWav* toMono() const;
    // Unsigned 8-bit widened to signed 16-bit; 16-bit copied.
    UniWav* to16Bit() const;

private:
    UniWav(int sampleRate, int channels, int bits, UniRef<UniBuffer> block);

    int32_t m_sampleRate;
    int32_t m_channels;
    int32_t m_bits;
    UniRef<UniBuffer> m_block;  // null when empty
};
