#pragma once

#include "base/core/UniRef.h"
#include "media/VideoComposer.h"
#include "codec/picture/FrameProducer.h"

class EngineVideo;

// The frame source a line's video encoder reads. It hands out the camera
// picture as the routing left it: the camera, or the privacy or on-hold
// slide that replaced it, so what the peer sees follows the flags at once.
// While it lives it counts as a consumer of its line's local source.
class FrameProducerVCompWrapper : public FrameProducer {
public:
    FrameProducerVCompWrapper(EngineVideo* video, VideoComposer* composer, int source);
    ~FrameProducerVCompWrapper() override;

    int hasTimestamp() override { return 0; }
    int64_t getTimestamp() override { return 0; }
    // I420 only.
    int getSupportedPixelFormats() override;
    // 1, also when there is no picture yet (nothing written then).
    int getFrame(UniImgBuffer* buffer, int pixelFormat) override;
    // Of the last frame delivered; 0 before the first.
    int getWidth() override { return m_width; }
    int getHeight() override { return m_height; }
    double getFramerate() const { return -1.0; }
    const char* getErrorName(int) override { return "?"; }

    int getSource() const { return m_source; }

private:
    UniRef<EngineVideo> m_video;
    UniRef<VideoComposer> m_composer;
    int m_source;
    int m_width = 0;
    int m_height = 0;
};
