#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/containers/FifoBuffer.h"
#include "base/containers/FifoPacketsQ.h"
#include "base/threads/Runnable.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "codec/audio/AudioDSP.h"
#include "engine/media/MediumHandler.h"

class AudioProducerDTMF;
class DecoderG711A;
class DecoderG711U;
class DecoderG7221C;
class EncoderAudio;
class EncoderG7221;
class EncoderG7221C;
class G7221FrameCore;
class MediumHandlerACapturer;
class MediumHandlerARenderer;
class PacketRtp;
class RFC2833Handler;
class UniThread;
class UniWav;

// The display hook of the audio analyser: nothing on this system shows the
// analysis, so every operation is empty.
class GuiAudioDSP : public ReferencedObject {
public:
    void reset() {}
    void show(int /*rateKHz*/, const int16_t* /*samples*/, int /*count*/, int /*peak*/, const float* /*spectrum*/,
              int /*spectrumCount*/) {}
};

// The whole audio path of a call between its RTP session and the call's line
// of the audio engine. Received packets are decoded (G.711, G.722.1 Annex C
// with concealment of short gaps) and handed to a network capture device the
// line mixes from; the line's microphone mix arrives every 10 ms at a render
// device, is encoded into a queue of codec frames, and a sender thread packs
// and sends them paced by their media time, with telephone events in place
// of audio while one is sent.
//
// Threads: onRtpPacket and the decoders on the session's receive worker; the
// capability callbacks and setupEncoder on the call thread; the render
// thread encodes (under the encoder lock); the sender thread owns the pacing
// state. Sequence gaps are 16-bit modular, so the wrap 65535 -> 0 is the
// next packet.
class MediumHandlerA : public MediumHandler, public Runnable, public AudioDSPListener {
public:
    // Receive side.
    static constexpr int kMaxSequenceGap = 200;
    static constexpr int kMaxConcealMs = 80;
    static constexpr int kPcmBufferBytes = 16384;
    static constexpr int kLogEvery = 100;
    static constexpr int kAnnexCFrameBytes = 1280;
    // Send side.
    static constexpr int kPcmFifoBytes = 8000;
    static constexpr int kFrameQueueBytes = 24000;
    static constexpr int kFrameQueueMax = 300;
    static constexpr int kSendBufferBytes = 4096;
    static constexpr int kMaxG711FramesPerPacket = 20;
    static constexpr int kPollMs = 10;
    static constexpr int kMaxSleepMs = 200;
    static constexpr int kResyncEvery = 32;
    static constexpr int kResyncLateMs = 200;
    static constexpr int kTestToneFrames = 5;  // one 20 ms tone per 5 s

    explicit MediumHandlerA(TlcMedium* medium);
    // Also stops the sending thread and the render device's thread.
    void stop() override;

    // --- MediumHandler ---
    void onStateChanged(int state) override;
    void onOutputCapSetChanged(CapSet* set) override;
    void onOutputCapabilityChanged(Capability* capability) override;
    void onRtpPacket(RtpSession* session, Packet* packet, uint32_t timeMs) override;
    void onInputCapabilityChanged(Capability* capability) override;
    UniRef<PacketZIDWriterV3> getRecordingWriterIn() override;
    UniRef<PacketZIDWriterV3> getRecordingWriterOut() override;
    int getPreferredClassCount() override { return 7; }
    int32_t getPreferredClass(int index) override;
    UniStr getName() override;

    // --- its own ---
    // The analyser's block (AudioDSPListener).
    int onAudioBlock(AudioDSP* analyser, const int16_t* samples, int count, const float* spectrum,
                     int spectrumCount) override;
    virtual void createCapturer(int sampleRate);
    virtual void destroyCapturer();
    // The sender loop.
    void run() override;
    void setStopRequested(bool stop) override;

    // Receive side.
    void setDecoderByteOrder();
    void decodeAudioPacket(const PacketRtp& packet);

    // Send side.
    void setupEncoder(Capability* capability);
    void createRenderer(int sampleRate);
    void destroyRenderer();
    void loadHoldSound(int sampleRate);
    // One 10 ms block of the line's microphone mix (render thread).
    void processCapturedBlock(int16_t* block, int bytes);

    // In-band DTMF: the sum of what the tone producer accepted.
    int queueDtmfTones(const UniStr& text);
    // Debug switches.
    void setAudioTestMode(bool on);
    bool isAudioTestMode() const { return m_testMode.load(); }
    void setAecRecorder(bool on);
    bool isAecRecorderActive();
    void setDspDisplay(bool on);
    bool isDspDisplayActive() const { return false; }

    int getInputClass() const { return m_inputClass.load(); }
    int getOutputClass() const { return m_outputClass.load(); }
    int getOutputPayloadType() const { return m_outputPayloadType.load(); }
    int getRfc2833PayloadType() const { return m_rfc2833PayloadType.load(); }
    int getFramesPerPacket() const { return m_framesPerPacket.load(); }
    int getCaptureSampleRate() const { return m_captureRate.load(); }
    bool isCapabilityKnown() const { return m_capabilityKnown.load(); }
    // The capture device's rate, 0 without one.
    int getCapturerSampleRate();
    UniRef<MediumHandlerACapturer> getCapturer();
    UniRef<MediumHandlerARenderer> getRenderer();
    UniRef<UniWav> getHoldSound();
    int getUndecodableCount() const { return m_undecodable.load(); }
    int getDroppedCount() const { return m_dropped.load(); }

    // Tests: the G.722.1 coding core for coders made from now on (null: the
    // linked one), and the sender's millisecond clock.
    using CoreFactory = std::function<std::unique_ptr<G7221FrameCore>(int frameSamples)>;
    static void setCoreFactory(CoreFactory factory);
    void setClock(std::function<uint32_t()> clock);

protected:
    ~MediumHandlerA() override;

private:
    // A G.722.1 coding core from the test factory or the linked one.
    static std::unique_ptr<G7221FrameCore> makeCore(int frameSamples);
    uint32_t nowMs() const;
    // Waits up to ms or until woken (stop, new frames, capability).
    void waitMs(int ms);
    void wake();
    UniRef<RFC2833Handler> rfc2833();
    void logUndecodable(const PacketRtp& packet, int length);
    int decodeAnnexC(const PacketRtp& packet, int concealFrames, uint8_t* out);
    void setEncoderByteOrder(Capability* capability, int bitRate);
    void encodeFrames();
    void fillTestTone(int16_t* block, int samples);
    void fillHoldSound(int16_t* block, int samples);
    // One pass of the sender: false when nothing was sent.
    bool sendOnePacket();

    // Receive side (receive worker).
    UniRef<RFC2833Handler> m_rfc2833;
    std::atomic<int> m_inputClass{0};
    std::atomic<int> m_inputClockRate{8000};
    std::atomic<int> m_inputFramesPerSecond{0};
    int m_lastSeq = -1;
    int64_t m_lastSsrc = -1;
    int m_lastPt = -1;
    uint32_t m_lastTimestamp = 0;
    UniRef<DecoderG711A> m_decoderA;
    UniRef<DecoderG711U> m_decoderU;
    UniRef<DecoderG7221C> m_decoderC;
    std::unique_ptr<uint8_t[]> m_pcm;
    std::atomic<int> m_undecodable{0};
    std::atomic<int> m_dropped{0};
    UniMutex m_capturerLock;
    UniMutex m_dispatchLock;  // recursive: PCM to the capture device, render device changes
    UniRef<MediumHandlerACapturer> m_capturer;
    UniRef<AudioDSP> m_dsp;
    UniRef<GuiAudioDSP> m_dspDisplay;

    // Send side.
    std::atomic<int> m_outputClass{0};
    std::atomic<bool> m_capabilityKnown{false};
    std::atomic<int> m_rtpClockRate{8000};
    std::atomic<int> m_captureRate{8000};
    std::atomic<int> m_samplesPerFrame{160};
    std::atomic<int> m_frameDurationUs{20000};
    std::atomic<int> m_framesPerPacket{1};
    std::atomic<int> m_outputPayloadType{-1};
    std::atomic<int> m_rfc2833PayloadType{-1};
    UniMutex m_encoderLock;
    UniRef<EncoderAudio> m_encoderA;
    UniRef<EncoderAudio> m_encoderU;
    UniRef<EncoderG7221> m_encoder7221;
    UniRef<EncoderG7221C> m_encoder7221C;
    UniRef<MediumHandlerARenderer> m_renderer;  // under the dispatch lock
    std::atomic<bool> m_hasRenderer{false};    // read by the render thread
    FifoBufferMT m_pcmFifo;
    FifoPacketsQ m_frames;
    UniRef<AudioProducerDTMF> m_dtmf;
    UniMutex m_holdLock;
    UniRef<UniWav> m_holdSound;
    int m_holdPosition = 0;
    bool m_wasOnHold = false;
    std::atomic<bool> m_testMode{false};
    // Written by the render thread, read by getName on any thread.
    std::atomic<bool> m_testInitialised{false};
    int64_t m_testCounter = 0;
    std::unique_ptr<int16_t[]> m_frameIn;
    uint8_t m_frameOut[256] = {};  // one coded frame (at most 120 bytes)

    // Sender thread.
    UniRef<UniThread> m_thread;
    std::mutex m_wakeMutex;
    std::condition_variable m_wakeCv;
    std::function<uint32_t()> m_clock;
    uint8_t m_sendBuffer[kSendBufferBytes] = {};
    int64_t m_packetCount = 0;
    bool m_markerPending = true;
    uint32_t m_timeOrigin = 0;
    uint32_t m_lastDue = 0;
    uint32_t m_lastDurationMs = 0;
    uint32_t m_timestampBase = 0;
};
