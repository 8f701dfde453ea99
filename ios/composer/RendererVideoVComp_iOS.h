#pragma once

#include <atomic>

#include "base/core/UniRef.h"
#include "media/RendererVideoVComp.h"
#include "codec/picture/UniImgBuffer.h"

class VideoComposer_iOS;
class UniLogger;

// A stream of the iOS composer. The composer draws the texture rings, not
// its streams: the stream only keeps a copy of its latest frame (I420, the
// one format the composer takes) and tells the composer one arrived.
class RendererVideoVComp_iOS : public RendererVideoVComp {
public:
    static constexpr const char* kTypeName = "RendererVideoVComp_iOS";

    RendererVideoVComp_iOS(VideoComposer_iOS* composer, const char* name);
    // Waits for a frame being stored.
    ~RendererVideoVComp_iOS() override;

    const char* getClassName() const override { return kTypeName; }
    bool handle_isValid() override { return true; }
    bool isStarted() override { return m_started.load(); }
    bool handle_setStarted(bool on, int flags) override;
    // Marks the stream cleared; the picture on screen stays.
    bool clearImage() override;
    // Copies an I420 frame of width x height; false for no data or a size
    // below 1 (the kept frame is then unchanged).
    bool setFrameData(const uint8_t* bytes, int width, int height) override;
    bool setImage(UniImgBuffer* picture, int flags) override;

    bool isCleared() const { return m_cleared.load(); }
    // The kept frame with a reference, or null.
    UniRef<UniImgBuffer> takeImage();

private:
    VideoComposer_iOS* m_iosComposer;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_cleared{false};
    UniRef<UniImgBuffer> m_image;  // under m_streamMutex
};
