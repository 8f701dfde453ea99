/*
 * Adapts the engine's camera image to the FrameProducer interface that an encoder pulls from.
 * Construction registers the source as a consumer and clears the camera image. getFrame copies the
 * current camera picture into the encoder's buffer. Destruction removes the consumer again.
 */
#include "engine/video/FrameProducerVCompWrapper.h"

#include "engine/video/EngineVideo.h"
#include "codec/picture/PixelFormat.h"

FrameProducerVCompWrapper::FrameProducerVCompWrapper(EngineVideo* video, VideoComposer* composer, int source)
    : m_video(uniRetain(video)), m_composer(uniRetain(composer)), m_source(source) {
    if (m_video) {
        m_video->addConsumer(source);
        // No stale camera frame may go out before the routing delivers one.
        m_video->clearSourceImage(VIDEO_SRC_CAM);
    }
}

FrameProducerVCompWrapper::~FrameProducerVCompWrapper() {
    m_composer.reset();
    if (m_video) m_video->removeConsumer(m_source);
}

int FrameProducerVCompWrapper::getSupportedPixelFormats() { return PixelFormat::I420; }

int FrameProducerVCompWrapper::getFrame(UniImgBuffer* buffer, int) {
    int width = 0;
    int height = 0;
    // The reported width and height change only after a successful copy. A call with no camera
    // picture leaves the previous values in place.
    if (m_video && m_video->copyCameraImage(buffer, width, height)) {
        m_width = width;
        m_height = height;
    }
    return 1;
}
