/*
 * Feeds externally decoded frames into the capture pipeline. Each frame's size and rate are stored
 * for getVideoFormat to report as the only format, and the frame is passed on only while
 * handle_start has enabled it. Pause and stop just clear that flag, and setVideoFormat always
 * refuses.
 */
#include "engine/video/CapturerVideoDecoder.h"

#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"

CapturerVideoDecoder::CapturerVideoDecoder() : CapturerVideo("CapturerVideoDecoder", 0) {}

CapturerVideoDecoder::~CapturerVideoDecoder() = default;

bool CapturerVideoDecoder::handle_start(int timeoutMs) {
    (void)timeoutMs;
    m_enabled.store(true);
    return true;
}

bool CapturerVideoDecoder::handle_pause() {
    m_enabled.store(false);
    return true;
}

bool CapturerVideoDecoder::handle_stop(int timeoutMs) {
    (void)timeoutMs;
    m_enabled.store(false);
    return true;
}

int CapturerVideoDecoder::handle_platformQuery(int query) {
    (void)query;
    return 0;
}

int CapturerVideoDecoder::getPixelFormat() { return PixelFormat::I420; }

VideoFormat CapturerVideoDecoder::getVideoFormat(int index) {
    VideoFormat f;
    if (index != 0) return f;
    f.width = m_width.load();
    f.height = m_height.load();
    f.pixelFormat = PixelFormat::I420;
    const double fps = m_fps.load();
    // The interval is in nanoseconds: 25 fps gives 40000000. Without a positive rate the intervals
    // keep their defaults.
    if (fps > 0) f.nominalFrameInterval = f.shortestFrameInterval = f.longestFrameInterval = static_cast<int32_t>(1e9 / fps);
    return f;
}

bool CapturerVideoDecoder::setVideoFormat(const VideoFormat& format) {
    (void)format;
    return false;
}

void CapturerVideoDecoder::onNewFrameAvailable(const uint8_t* data, int width, int height, double fps) {
    m_width.store(width);
    m_height.store(height);
    m_fps.store(fps);
    // Size and rate are stored before this check, so the reported format stays current even while
    // disabled.
    if (!m_enabled.load() || !data || width < 1 || height < 1) return;
    // I420 byte count is the luma plane plus two chroma planes of half width and height rounded
    // up: 3x3 gives 9 + 2*4 = 17.
    const int64_t length = int64_t(width) * height + 2 * (int64_t((width + 1) / 2) * ((height + 1) / 2));
    if (length > INT32_MAX) return;
    dispatch(data, static_cast<int>(length));
}

void CapturerVideoDecoder::onNewPicture(UniImgBuffer* picture, double fps) {
    if (!picture) return;
    const int width = picture->getWidth(), height = picture->getHeight();
    m_width.store(width);
    m_height.store(height);
    m_fps.store(fps);
    // Only I420 pictures are passed on, matching getPixelFormat.
    if (!m_enabled.load() || width < 1 || height < 1 || picture->getFormat() != PixelFormat::I420) return;
    dispatchPicture(picture);
}
