#pragma once

#include <atomic>

#include "media/Capturer.h"

// The remote video of a line as a capture device: the decoding stage hands
// it each decoded picture and the video routing engine listens to it.
// Start enables delivery, pause and stop disable it.
class CapturerVideoDecoder : public CapturerVideo {
public:
    CapturerVideoDecoder();
    ~CapturerVideoDecoder() override;

    const char* getClassName() const override { return "CapturerVideoDecoder"; }
    bool handle_isValid() override { return true; }
    bool handle_start(int timeoutMs) override;
    bool handle_pause() override;
    bool handle_stop(int timeoutMs) override;
    int getState() override { return m_enabled.load() ? STATE_RUNNING : STATE_STOPPED; }
    int handle_platformQuery(int query) override;

    int getVideoFormatCount() override { return 1; }
    VideoFormat getVideoFormat(int index) override;
    bool setVideoFormat(const VideoFormat& format) override;
    int getWidth() override { return m_width.load(); }
    int getHeight() override { return m_height.load(); }
    int getPixelFormat() override;
    double getPixelAspect() override { return 1.0; }

    // Stores the picture's format and, when enabled, hands one I420 picture
    // of width x height to the listeners (on the caller's thread).
    void onNewFrameAvailable(const uint8_t* data, int width, int height, double fps);
    // As onNewFrameAvailable with a whole I420 picture that a listener may
    // take over (takePicture): the caller decodes its next picture into
    // whatever block the picture holds afterwards.
    void onNewPicture(UniImgBuffer* picture, double fps);

    double getFrameRate() const { return m_fps.load(); }

private:
    std::atomic<bool> m_enabled{true};
    std::atomic<int> m_width{0};
    std::atomic<int> m_height{0};
    std::atomic<double> m_fps{0.0};
};
