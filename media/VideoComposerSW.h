#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/core/UniRef.h"
#include "media/VideoComposer.h"
#include "codec/picture/UniImgBuffer.h"

class RendererVideoVCompSW;
class UniLogger;

// Draws its streams into one I420 picture in memory: the outgoing video of
// a call line (camera, slides, recording overlay). What it draws goes to the
// peer, so every box is clipped to the output and nothing unfilled is ever
// copied. It recomposes only when something changed or a stream got a new
// picture; otherwise the previous output is returned as it is.
class VideoComposerSW : public VideoComposer {
public:
    // Blending works in two areas of this size, made at the first stream
    // with transparency.
    static constexpr int kScratchBytes = 12533760;
    static constexpr int kBackgroundY = 16;
    static constexpr int kBackgroundU = 128;
    static constexpr int kBackgroundV = 128;

    explicit VideoComposerSW(const char* name);
    ~VideoComposerSW() override;

    bool isValid() override { return true; }
    void sortStreams() override;
    // Reports the output size and I420; null until setOutputSize.
    uint8_t* lockComposedFrame(int& width, int& height, int& pixelFormat) override;
    void lock() override { m_mutex.lock(); }
    void unlock() override { m_mutex.unlock(); }
    // Scaling quality of the next composition (0 fast, otherwise bilinear).
    void setInterpolation(int quality) override { m_requestedQuality = quality; }
    bool show(bool) override { return false; }
    // False when either is <= 0.
    bool setOutputSize(int width, int height) override;
    // Output at the output size, all black.
    void resetOutput() override;

    void markDirty() { m_dirty = true; }
    bool isDirty() const { return m_dirty.load(); }
    int getOutputWidth() const { return m_outWidth; }
    int getOutputHeight() const { return m_outHeight; }

protected:
    RendererVideoVComp* createStream(const char* name) override;

private:
    struct Box;
    void drawStream(RendererVideoVCompSW* s);
    void fillBox(const Box& b);
    void copyBox(const Box& b, const uint8_t* src);
    void blendBox(const Box& b, const uint8_t* src);

    UniLogger* m_logger;
    int m_outWidth = 0;
    int m_outHeight = 0;
    UniRef<UniImgBuffer> m_output;
    std::atomic<bool> m_dirty{false};
    int m_quality = 1;
    std::atomic<int> m_requestedQuality{1};
    std::unique_ptr<uint8_t[]> m_scratch[2];
};
