/*
 * Builds mono 16-bit PCM formats; bitRate is 16 times the rate, so 8000 Hz gives 128000.
 */
#include "media/AudioFormat.h"

AudioFormat AudioFormat::pcm16Mono(int sampleRate) {
    AudioFormat f;
    f.encoding = ENCODING_PCM;
    f.sampleRate = sampleRate;
    f.channels = 1;
    f.bytesPerSample = 2;
    f.bitsPerSample = 16;
    f.bitRate = 16 * sampleRate;
    return f;
}
