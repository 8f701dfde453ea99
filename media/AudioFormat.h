#pragma once

#include <cstdint>

// The format of an audio device's samples. Unset fields are -1; the
// encoding is 0 (none) until a device describes itself.
class AudioFormat {
public:
    enum Encoding : int32_t {
        ENCODING_NONE = 0,
        ENCODING_PCM = 1,
    };

    AudioFormat() = default;
    virtual ~AudioFormat() = default;

    // Linear 16-bit mono at rate, as the platform's audio devices describe
    // themselves.
    static AudioFormat pcm16Mono(int sampleRate);

    bool isValid() const { return encoding != ENCODING_NONE && channels >= 0; }

    int32_t encoding = ENCODING_NONE;
    int32_t sampleRate = -1;
    int32_t channels = -1;
    int32_t bytesPerSample = -1;
    int32_t bitsPerSample = -1;
    int32_t bitRate = -1;  // bit/s
};
