#pragma once

#include <cstdint>

// The real transform of the audio block analyser. This platform has none:
// the object is built with length 0 and its transform does nothing, so the
// analyser hands out empty blocks. Subclasses may bring a real length.
class FFTReal {
public:
    // order would give a length of 2^order; it is not kept here.
    explicit FFTReal(int order);
    FFTReal(const FFTReal&) = delete;
    FFTReal& operator=(const FFTReal&) = delete;
    virtual ~FFTReal();

    // Samples per block (0 here).
    virtual int getLength() const { return m_length; }
    // Spectrum of getLength() samples into getLength() + 2 values; 0.
    virtual int transform(const int16_t* in, float* out);

protected:
    int32_t m_length = 0;
};
