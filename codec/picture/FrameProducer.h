#pragma once

#include <cstdint>
#include <string>

#include "base/core/ReferencedObject.h"

class UniImgBuffer;

// Every picture source (decoders, the encoding stage, the composer) hands out
// pictures through this. Error flags describe the last picture: the producer
// sets them while making it, its consumer reads them right after getFrame.
class FrameProducer : public virtual ReferencedObject {
public:
    FrameProducer() = default;
    ~FrameProducer() override = default;

    virtual int hasTimestamp() { return 0; }
    virtual int64_t getTimestamp() { return 0; }
    // Mask of PixelFormat codes.
    virtual int getSupportedPixelFormats() = 0;
    // Writes the next picture in pixelFormat; 1 when a picture was written.
    virtual int getFrame(UniImgBuffer* buffer, int pixelFormat) = 0;
    virtual int getWidth() = 0;
    virtual int getHeight() = 0;
    // -1.0 when not set.
    virtual double getPixelAspectRatio() { return -1.0; }
    virtual const char* getErrorName(int bit) { (void)bit; return "?"; }

    // Names of the set error bits, lowest first, joined with ",".
    std::string getErrorsText();

    uint32_t getErrorFlags() const noexcept { return m_errorFlags; }

protected:
    uint32_t m_errorFlags = 0;
};
