#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/core/ReferencedObject.h"
#include "base/threads/Runnable.h"
#include "base/core/UniRef.h"
#include "codec/video/EncoderListener.h"
#include "codec/video/EncoderVideo.h"
#include "codec/picture/UniImgBuffer.h"
#include "codec/picture/FrameProducer.h"

class Capability;
class JSON_object;
class UniLogger;
class UniThread;
class VideoStageOwner;

// The encoding stage between a line's picture source and a codec encoder:
// the codec pulls its pictures from the stage (getFrame), which paces them
// to the frame rate and rescales them to the coding size, and hands every
// coded packet back (onEncodedData), which the stage stamps with the
// negotiated payload type and the owner's timestamp offset and sends
// through the owner. The codec runs on the stage's own thread.
//
// The codec holds the stage as its source and listener, so the two keep
// each other alive until releaseCodec() drops the codec: the owner calls
// releaseCodec() before it lets the stage go. Control calls (setBitrate,
// setFrameSize, requestIntraFrame, setFrameRate) may come from any thread
// and go straight to the codec, which guards its own state.
class VideoEncoder : public FrameProducer, public Runnable, public EncoderListener {
public:
    // Frames are never held longer than this past their time.
    static constexpr double kInitialFrameDelayMs = 33.36666666666667;
    static constexpr int kInitialMaxWaitMs = 333;
    static constexpr int kMaxWaitExtraMs = 300;
    // Late by more than this, pacing restarts from now instead of bursting.
    static constexpr int kResyncLateMs = 1000;
    static constexpr int kSourceRetryMs = 10;
    // Aspect ratios this far apart are rescaled keeping the aspect.
    static constexpr float kAspectTolerance = 0.015f;
    // Payload type without capability.
    static constexpr int kDefaultPayloadType = 34;

    // getFrame's answers beside 1.
    static constexpr int kStopRequested = -1;
    static constexpr int kNoSourceSize = -4;
    static constexpr int kUnsupportedFormat = -5;

    // Test seam: the millisecond clock (monotonic) and the sleep pacing uses.
    struct Clock {
        std::function<uint32_t()> nowMs;
        std::function<void(int)> sleepMs;
    };

    ~VideoEncoder() override;

    // --- FrameProducer (what the codec sees) ---
    int hasTimestamp() override { return 0; }
    int64_t getTimestamp() override { return m_frameCount; }
    int getSupportedPixelFormats() override;
    // 1 with a frame in buffer, kStopRequested, kNoSourceSize or
    // kUnsupportedFormat. On the encoding thread.
    int getFrame(UniImgBuffer* buffer, int pixelFormat) override;
    int getWidth() override { return m_encWidth.load(); }
    int getHeight() override { return m_encHeight.load(); }
    virtual double getFrameRate() { return m_frameRate.load(); }
    const char* getErrorName(int bit) override;

    // --- the stage's operations ---
    virtual void requestIntraFrame();
    // The bit rate the codec took; 0 without codec.
    virtual int setBitrate(int bps);
    virtual void setMotionVectorSearchRange(int range);
    virtual int getMotionVectorSearchRange();
    virtual int getMaxMotionVectorSearchRange();
    // 1 when the codec accepted the size; 0 without codec.
    virtual int setFrameSize(int width, int height);
    // -1: no limit.
    virtual int getMaxFrameWidth() { return -1; }
    virtual int getMaxFrameHeight() { return -1; }
    // Starts the encoding thread; 1.
    virtual int start();
    // Stops the codec and the thread (blocking); 1.
    virtual int stop();
    // Stops and drops the codec: the stage cannot run again. (Named apart
    // from the reference count's release.)
    virtual void releaseCodec();
    // Encoder-control parameters; the stages keep none.
    virtual int getParameter(const char* name, char* out, int outLength);
    virtual int setParameter(const char* name, const char* value);
    // Encoder parameters as a JSON object (the hidden encoder commands):
    // the stages of this engine take none and report none.
    virtual void setParametersJSON(const JSON_object& params) { (void)params; }
    virtual void getParametersJSON(JSON_object& out) { (void)out; }
    // Waits until the next frame is due. On the encoding thread.
    virtual void pace();
    // Runnable: the codec's encoding loop.
    void run() override;
    // EncoderListener: one RTP packet from the codec; 0 when sent.
    int onEncodedData(uint8_t* packet, int length) override;
    // The capture rate the stage paces at for fps.
    virtual double applyFrameRate(double fps) = 0;

    void setFrameRate(double fps);
    UniRef<Capability> getCapability() const;
    bool isRunning() const;

    // For statistics and tests.
    double getFrameDelayMs() const { return m_frameDelayMs.load(); }
    int getMaxWaitMs() const { return m_maxWaitMs.load(); }
    double getCaptureFrameRate() const { return m_captureRate.load(); }
    int getLateFrames() const { return m_lateFrames.load(); }
    int getOnTimeFrames() const { return m_onTimeFrames.load(); }
    int64_t getFrameCount() const { return m_frameCount; }
    int getDefaultPayloadType() const { return m_defaultPayloadType; }
    EncoderVideo* getCodec() const { return m_codec.get(); }
    // 1 aspect-keeping, 2 plain, 0 none: the last frame's rescale.
    int getLastRescale() const { return m_lastRescale.load(); }
    void setClock(Clock clock);

protected:
    // width x height: the first coding size.
    VideoEncoder(VideoStageOwner* owner, FrameProducer* source, int width, int height,
                 Capability* capability, double frameRate, const char* loggerName);

    // The payload type the packets carry.
    int getPayloadType() const;
    // Rewrites and sends one packet; the shared tail of onEncodedData.
    int sendPacket(uint8_t* packet, int length);
    uint32_t nowMs() const;
    void sleepMs(int ms) const;

    VideoStageOwner* m_owner;
    UniRef<FrameProducer> m_source;
    UniRef<Capability> m_capability;
    int m_defaultPayloadType;
    UniRef<EncoderVideo> m_codec;
    UniLogger* m_log;
    UniRef<UniThread> m_thread;
    // Orders start against releaseCodec: once released, the thread never
    // starts again, whoever still holds the stage.
    std::mutex m_runLock;
    bool m_released = false;

    std::atomic<int> m_encWidth;
    std::atomic<int> m_encHeight;
    std::atomic<double> m_frameRate{0.0};
    std::atomic<double> m_captureRate{0.0};

    // Pacing, touched by the encoding thread (the delays also by
    // setFrameRate).
    int64_t m_frameCount = 0;
    bool m_paceStarted = false;
    double m_nextFrameMs = 0.0;
    std::atomic<double> m_frameDelayMs{kInitialFrameDelayMs};
    std::atomic<int> m_maxWaitMs{kInitialMaxWaitMs};
    std::atomic<int> m_lateFrames{0};
    std::atomic<int> m_onTimeFrames{0};

    // Rescale quality: shrinking in both sides, and otherwise.
    int m_rescaleQualityShrink = 1;
    int m_rescaleQualityOther = 1;
    std::atomic<int> m_lastRescale{0};

private:
    UniRef<UniImgBuffer> m_scratch;
    Clock m_clock;
};
