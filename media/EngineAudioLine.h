#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "media/Capturer.h"
#include "media/EchoCanceller.h"
#include "media/Renderer.h"

class AudioJitterBuffer;
class AudioResampler;
class DecoderAudio;
class EncoderAudio;
class EngineAudio;
class UniLogger;

// One line of the audio engine: a capturer whose buffers the engine hands to
// every other line, and a renderer that this line feeds by mixing one block
// from each source's jitter buffer ("jb-Mix-<source>-><line>"), with
// saturation. Every operation holds the line's mutex; the engine's mutex,
// when both are held, is always taken first.
class EngineAudioLine : public ListenerCapturer, public ListenerRenderer {
public:
    // The jitter buffers a source gets: target, maximum, drop threshold and
    // recovery level in ms.
    static constexpr int kJbTargetMs = 40;
    static constexpr int kJbMaxDelayMs = 500;
    static constexpr int kJbDropThresholdMs = 40;
    static constexpr int kJbRecoveryMs = 40;

    EngineAudioLine(EngineAudio* engine, int index);
    ~EngineAudioLine() override;

    // On the capturer's thread: hands the buffer to the engine.
    void onCapturedData(Capturer* capturer, const void* data, int length) override;
    // On the renderer's thread: mix.
    bool onRendererNeedsData(Renderer* renderer, void* buffer, int length, int flags) override;

    // Samples of source line s at rate K into its jitter buffer; a new
    // buffer replaces one of another rate. Nothing without a renderer.
    virtual void putMixData(int source, int sampleRate, const void* data, int bytes);
    // One block from every jitter buffer, summed with saturation into
    // buffer (which the renderer cleared). False without a renderer.
    virtual bool mix(Renderer* renderer, void* buffer, int length, int flags);

    void setCapturer(CapturerAudio* capturer);
    void setRenderer(RendererAudio* renderer);
    // With a reference for the caller, or empty.
    UniRef<RendererAudio> getRenderer();
    bool hasRenderer();
    bool hasCapturer();
    // The renderer's sample rate; -1 without renderer.
    int getRendererSampleRate();
    // The cached resampler from inRate to outRate of this line's capture.
    AudioResampler* getResampler(int inRate, int outRate);
    void ensureMixSlots(int n);
    void clearMixSlots();
    void dropMixSource(int source);
    void clearResamplers();
    // Empties the jitter buffers and resets the canceller when there is one.
    void reset();
    void setAECEnabled(bool enabled, const char* text);
    void setAECOption(bool value);
    void setEncoder(EncoderAudio* encoder);
    void setAECRecording(bool on);
    bool isAECRecording();
    // Settles the echo canceller after a settings or device change. This
    // system attaches none: the platform's audio unit cancels echo.
    void rebuildEchoCanceller();
    // Direct feeding of line 0 from a line's decoder is not used: accepts
    // and keeps nothing.
    bool setAudioDecoderFromLine(int source);
    DecoderAudio* getAudioDecoderFromLine(int source);

    int getIndex() const { return m_index; }
    // The jitter buffer of a source (for the engine's tests), or null.
    AudioJitterBuffer* getMixSlot(int source);
    int getResamplerCount();
    bool isAECEnabled();
    // Whether a dropped capture was logged already (the engine logs once).
    bool markCaptureDropLogged();

private:
    void dropEchoCanceller();

    UniLogger* m_logger;
    EngineAudio* m_engine;  // owns the line
    int32_t m_index;
    UniMutex m_mutex;
    UniRef<CapturerAudio> m_capturer;
    UniRef<RendererAudio> m_renderer;
    int32_t m_mixCapacity = -1;  // samples; -1 after a renderer change
    std::vector<int16_t> m_mixScratch;
    std::vector<std::unique_ptr<AudioJitterBuffer>> m_mixSlots;  // by source line
    std::vector<std::unique_ptr<AudioResampler>> m_resamplers;
    UniRef<EchoCanceller> m_echoCanceller;
    bool m_aecOption = false;
    bool m_aecEnabled = false;
    UniStr m_aecText;
    bool m_captureDropLogged = false;
};
