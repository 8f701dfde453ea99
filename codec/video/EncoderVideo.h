#pragma once

#include "base/core/ReferencedObject.h"
#include "base/core/UniRef.h"
#include "codec/video/CodecVideo.h"
#include "codec/video/EncoderListener.h"
#include "codec/picture/FrameProducer.h"

// A video encoder. run() pulls pictures from the source with
// getFrame(buffer, I420), waiting a few ms while the answer is not 1, codes
// them (intra when requested since the last picture, at the size last set
// with setFrameSize) and hands every RTP packet to the listener, on the
// caller's thread until stop(). The other operations come from other threads
// (call thread, RTCP feedback): each encoder guards what they change with its
// own lock, and size changes take effect at the next picture.
class EncoderVideo : public CodecVideo, public virtual ReferencedObject {
public:
    // Holds a reference on each of source, secondSource and listener that is
    // given (any may be null) until destruction.
    EncoderVideo(int codecClass, FrameProducer* source, FrameProducer* secondSource,
                 EncoderListener* listener);
    ~EncoderVideo() override;

    // The encoding loop; runs until stop() (or frameCount pictures where the
    // encoder honours a count). The result is the encoder's.
    virtual int run(int frameCount) = 0;
    // Asks the loop to end and returns once it has left; 1.
    virtual int stop() = 0;
    // The next picture is coded intra.
    virtual void requestIntraFrame() = 0;
    virtual void setBitrate(int bitsPerSecond) = 0;
    // The frame rate in effect afterwards.
    virtual double setFramerate(double framesPerSecond) = 0;
    // False when the encoder cannot code that size; else applied at the
    // next picture.
    virtual bool setFrameSize(int width, int height) = 0;
    // True when both are positive.
    virtual bool getFrameSize(int& width, int& height) = 0;
    // Motion search and quantiser controls; 0 where an encoder has none.
    virtual int setMotionVectorSearchRange(int range) { (void)range; return 0; }
    virtual int getMotionVectorSearchRange() { return 0; }
    virtual int getMaxMotionVectorSearchRange() { return 0; }
    virtual bool setQuantizer(int kind, int value, int value2) {
        (void)kind, (void)value, (void)value2;
        return false;
    }
    // Encoder-specific query; 0 in every encoder.
    virtual int getEncoderInfo() { return 0; }

    FrameProducer* getSource() const noexcept { return m_source.get(); }
    FrameProducer* getSecondSource() const noexcept { return m_secondSource.get(); }
    EncoderListener* getListener() const noexcept { return m_listener.get(); }

protected:
    UniRef<FrameProducer> m_source;
    UniRef<FrameProducer> m_secondSource;
    UniRef<EncoderListener> m_listener;
};
