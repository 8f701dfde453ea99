#pragma once

#include <cstdint>
#include <deque>

#include "base/threads/UniMutex.h"
#include "codec/audio/AudioProducer.h"

// Synthesises DTMF key tones as 16-bit mono PCM. The call's thread starts
// and queues tones while the audio path reads: every operation on the tone
// state holds the producer's mutex. A queued tone sounds from its gap to gap
// + duration after it became current; silence at a stop or gap boundary lasts
// to the end of the buffer being read.
class AudioProducerDTMF : public AudioProducerPCM {
public:
    // Index of the pause (the space key); also the "no tone" index.
    static constexpr int kPauseIndex = 16;

    explicit AudioProducerDTMF(int sampleRate);
    ~AudioProducerDTMF() override;

    int getSampleRate() override;
    int getChannels() override { return 1; }
    int getBitsPerSample() override { return 16; }
    bool hasPosition() override { return true; }
    // Milliseconds of audio produced so far.
    int64_t getPosition() override;
    // Fills length bytes (rounded down to even) with tone or silence; the
    // rounded length.
    int read(void* buffer, int length) override;

    // Starts key at once, replacing the current tone; durationMs < 0 takes
    // the key's default. An unknown key (or the space) silences: false.
    bool playTone(char key, int durationMs, double level);
    // Appends a tone behind the current one (unknown keys are ignored);
    // with nothing playing starts it at once without the gap. 0.
    int queueTone(char key, int durationMs, int gapMs, double level);
    bool isPlaying();
    void setSampleRate(int rate);

    // 0..15 a key, 16 the space, -1 any other character (letters fold to
    // lower case).
    static int getToneIndex(char key);
    // The table's values; 0 outside 0..16.
    static int getToneDuration(int index);
    static int getToneLowFrequency(int index);
    static int getToneHighFrequency(int index);

private:
    struct Queued {
        uint8_t index;
        int32_t endMs;  // duration + gap
        double level;
        int32_t gapMs;
    };

    UniMutex m_mutex;
    int32_t m_sampleRate;
    int32_t m_tone = kPauseIndex;
    double m_elapsedMs = 0;
    double m_endMs = 0;  // 0 while idle
    double m_msPerSample;
    double m_silenceEndMs = 0;
    double m_positionMs = 0;
    double m_amplitude = 0.5;
    std::deque<Queued> m_queue;
};
