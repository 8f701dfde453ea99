#pragma once

#include <cstdint>

#include "base/core/UniRef.h"
#include "codec/audio/DecoderAudio.h"

// Reads the PCM samples of a RIFF/WAVE source. The header is parsed at
// construction; on any failure the source is let go and the last error
// tells why (-2 no source, -7 not a PCM WAVE file, -900 cut short). Chunk
// lengths are checked against what the source still holds, so a lying header
// never makes the walk skip or read beyond the file.
class DecoderWAV : public DecoderAudio {
public:
    explicit DecoderWAV(Reader* source);
    ~DecoderWAV() override;

    int getCodecFlags() override { return 0; }
    const char* getVendor() override { return "Vorlix"; }
    int getCodecVersion() override { return 0; }

    // Not a packet decoder: -1.
    int getInputFrameSize(const uint8_t* data) override;
    int getOutputFrameSize() override;
    int decode(const uint8_t* in, int inLength, uint8_t* out, int outCapacity) override;
    // Copies 16 bytes; 16.
    int decodeFrame(const uint8_t* in, uint8_t* out, int flags) override;

    bool canSeek() override;
    // Position counted from the start of the samples, or -1 (no seekable
    // source, target outside the samples); a source's error is passed on.
    int64_t seek(int64_t offset, int whence) override;
    // At most what is left of the samples; END_OF_FILE at their end.
    int read(void* buffer, int length) override;
    // Bytes of samples.
    int64_t getSize() override;
    int getSampleRate() override { return m_sampleRate; }
    int getChannels() override { return m_channels; }
    int getBitsPerSample() override { return m_bits; }
    bool hasPosition() override { return m_sampleRate > 0; }
    // Milliseconds of samples read.
    int64_t getPosition() override;

private:
    int parseHeader();
    // Reads exactly n bytes; END_OF_FILE when the source ends before.
    int readFully(void* buffer, int n);
    // Skips n bytes of the source (by seeking or reading).
    int skip(int64_t n);
    // Bytes the source holds after the current offset; -1 when unknown.
    int64_t remaining();
    void fail(int code);

    int16_t m_channels = -1;
    int16_t m_bits = -1;
    int32_t m_sampleRate = -1;
    int64_t m_dataStart = 0;
    int64_t m_position = 0;
    int64_t m_dataEnd = -1;
    int64_t m_offset = 0;  // of the source, while the header is walked
    UniRef<Reader> m_source;
};
