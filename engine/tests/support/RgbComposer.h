/*
 * RgbStream stands in for a renderer: it always reports itself valid and started, refuses raw
 * frame data, and accepts every setImage by holding the picture and counting the delivery.
 * RgbComposer creates an RgbStream for every stream name and draws nothing itself;
 * lockComposedFrame takes the mutex and hands back no frame with zero sizes, leaving the matching
 * unlock to release it.
 */
#pragma once

#include "base/core/UniRef.h"
#include "media/RendererVideoVComp.h"
#include "media/VideoComposer.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"

// A composer whose streams want RGB32 and remember the last picture.
class RgbStream : public RendererVideoVComp {
public:
    RgbStream(VideoComposer* c, const char* name) : RendererVideoVComp(c, name, "RGB", 0) {
        setPixelFormat(PixelFormat::RGB32);
    }
    const char* getClassName() const override { return "RgbStream"; }
    bool handle_isValid() override { return true; }
    bool isStarted() override { return true; }
    bool handle_setStarted(bool, int) override { return true; }
    bool clearImage() override { return true; }
    bool setFrameData(const uint8_t*, int, int) override { return false; }
    bool setImage(UniImgBuffer* picture, int) override {
        // The picture is retained so a test can inspect it after the caller's buffer is gone.
        last = uniRetain(picture);
        ++deliveries;
        return true;
    }
    UniRef<UniImgBuffer> last;
    int deliveries = 0;
};

class RgbComposer : public VideoComposer {
public:
    explicit RgbComposer(const char* name) : VideoComposer(KIND_SOFTWARE, name, PixelFormat::RGB32) {}
    bool isValid() override { return true; }
    uint8_t* lockComposedFrame(int& w, int& h, int& f) override {
        m_mutex.lock();
        w = h = f = 0;
        return nullptr;
    }
    void lock() override { m_mutex.lock(); }
    void unlock() override { m_mutex.unlock(); }
    void setInterpolation(int) override {}
    bool show(bool) override { return false; }
    bool setOutputSize(int, int) override { return true; }
    void resetOutput() override {}
    RgbStream* rgbStream(const char* name) {
        UniRef<RendererVideoVComp> s(findStream(name));
        // The cast holds because createStream makes only RgbStream objects.
        return static_cast<RgbStream*>(s.get());
    }

protected:
    RendererVideoVComp* createStream(const char* name) override { return new RgbStream(this, name); }
};
