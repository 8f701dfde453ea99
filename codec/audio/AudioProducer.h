#pragma once

#include "base/streams/ByteStream.h"

// A Reader of PCM audio that also tells its sample format. Every value is -1
// while unknown; a producer has no position unless it says so.
class AudioProducer : public Reader {
public:
    virtual int getSampleRate() { return -1; }
    virtual int getChannels() { return -1; }
    virtual int getBitsPerSample() { return -1; }
    // Bits per second, -1 when unknown.
    virtual int getBitRate() { return -1; }

    bool hasPosition() override { return false; }
    int64_t getPosition() override { return 0; }
};

// A producer of linear PCM, whose bit rate follows from its format.
class AudioProducerPCM : public AudioProducer {
public:
    // Bits per sample x sample rate; -1 when either is unknown.
    int getBitRate() override;
};
