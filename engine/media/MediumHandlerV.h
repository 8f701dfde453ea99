#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/events/EvEventListener.h"
#include "base/core/UniRef.h"
#include "engine/media/MediumHandler.h"
#include "engine/video/VideoStageOwner.h"

class CPULoadMon;
class EvEvent;
class FifoPacketsQ;
class PacketsQRTP;
class VideoDecoder;
class VideoEncoder;

// The per-call controller of one video medium (people video, or the
// presentation stream through MediumHandlerH239). It owns the encoding and
// decoding stages: it sizes the outgoing picture from a table of eight
// sending sizes (the step table) chosen by bit rate, camera, negotiated
// maximum and the peer's video format requests (VAVA), ramps the bit rate up
// after the call starts, assembles received RTP packets into whole frames
// for the decoder and filters the video capabilities of a negotiation.
//
// Threads: the medium callbacks on the call thread; onRtpPacket on the RTP
// receive worker; onFrameEncoded on the encoding thread and the decoder
// callbacks on the decoding thread; onEvent on the CPU monitor's thread.
// The resolution mutex serialises the step table, the VAVA state, the
// maximum steps and resolution changes; no handler lock is held while the
// medium is called.
class MediumHandlerV : public MediumHandler, public VideoStageOwner, public EvEventListener {
public:
    struct Size {
        int width = 0;
        int height = 0;
        bool operator==(const Size&) const = default;
    };
    // One direction's frame statistics; reset to (-1, -1, 0, 0, 0).
    struct FrameStats {
        int width = -1;
        int height = -1;
        int codecValue = 0;
        int typedFrames = 0;  // frames whose type has any of its three low bits set
        int failedFrames = 0;
    };

    // --- sending: the constant tables ---
    static constexpr int kSteps = 8;
    static constexpr Size kWideSizes[kSteps] = {{432, 240},  {624, 352},   {960, 540},   {1280, 720},
                                                {1440, 816}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
    static constexpr int32_t kBitrateThresholds[kSteps] = {50000,  256000,  320000,  512000,
                                                           768000, 1024000, 1800000, 3000000};
    static const int32_t kFormatsH261[kSteps];
    static const int32_t kFormatsH263[kSteps];
    static const int32_t kFormatsStandard[kSteps];  // H.264 and VP8
    static constexpr int kRampSteps = 14;
    static constexpr int32_t kRampCaps[kRampSteps] = {128000,  128000,  128000,  300000,  300000,
                                                      800000,  800000,  800000,  1200000, 1200000,
                                                      1200000, 1600000, 1600000, 1600000};
    static constexpr int kRampIntervalMs = 2000;
    static constexpr int kVavaSpacingMs = 500;
    static constexpr double kAspectWide = 16.0 / 9.0;
    static constexpr double kAspectNarrow = 4.0 / 3.0;
    static constexpr double kWideCameraAspect = 1.5;
    static constexpr double kMaxFrameRate = 60.0000024000001;
    static constexpr double kPresentationFrameRate = 4.0;
    static constexpr double kSlowDeviceFrameRate = 15.0;
    static const int32_t kWideFormats;  // QHD, HD-720, HD-1080, HD-1440, 4K-UHD
    static constexpr int kMinStepArea = 65536;
    static constexpr int kInitialWantedBitrate = 300000;
    static constexpr int kCpuMonitorPeriodMs = 250;
    static constexpr int kCpuLogEvery = 20;
    static constexpr unsigned kCpuHighLoad = 90;
    static constexpr int kPresentationTimingMs = 500;
    // Output codec codes (the four ASCII characters).
    static constexpr uint32_t kCodeH261 = 0x48323631;
    static constexpr uint32_t kCodeH263 = 0x48323633;
    static constexpr uint32_t kCode2429 = 0x32343239;
    static constexpr uint32_t kCodeH264 = 0x48323634;

    // --- receiving ---
    static constexpr int kDecoderQueuePackets = 300;
    static constexpr int kDecoderQueueBytes = 409600;
    static constexpr int kDecoderQueueWait = 120;
    static constexpr int kVideoClockRate = 90000;
    static constexpr int kFrameQueuePackets = 100;
    static constexpr int kFrameQueueBytes = 204800;
    static constexpr int kDecoderPacketBuffer = 16384;
    // Preference order of the classes: H.264, H.263, H.261.
    static constexpr int32_t kPreferredClasses[3] = {0x4000, 8192, 4096};
    static constexpr int32_t kHeuristicFormatsPeople = 0x21453;
    static constexpr int32_t kHeuristicFormatsPresentation = 0xBFF0;
    static constexpr int kH264BaselineBit = 0x40;

    MediumHandlerV(TlcMedium* medium, const char* loggerName = "MediumHandlerV");
    // Also listens to the processor-load monitor and starts decoding.
    void start() override;
    // Also stops listening to the monitor, decoding and encoding.
    void stop() override;

    // --- MediumHandler: sending ---
    void onOutputCapabilityChanged(Capability* capability) override;
    void onFastUpdateRequest() override;
    // The medium's form (whole frames per second); see the full one below.
    void onVideoFormatRequest(int seq, int payloadType, int width, int height, int frameRate, int flag) override;
    void onMaxBitrateOutChanged(int bps) override;
    void setEncoding(bool on) override;

    // --- MediumHandler: receiving and filters ---
    void onDirectionChanged(uint32_t flags) override;
    void onProposalRejected(int rejected, int retriable) override;
    void onRtpPacket(RtpSession* session, Packet* packet, uint32_t timeMs) override;
    void onFecStart(int mode, int first, int last, int interleave) override;
    void onFecStop() override;
    void setActive(bool active) override;
    UniRef<PacketZIDWriterV3> getRecordingWriterIn() override;
    UniRef<PacketZIDWriterV3> getRecordingWriterOut() override;
    int getPreferredClassCount() override;
    int32_t getPreferredClass(int index) override;
    bool isReceiveCapabilityAllowed(const Capability* capability) override;
    bool isTransmitCapabilityAllowed(const Capability* capability, bool secureOnly) override;
    bool applyFormatHeuristics(Capability* capability) override;

    // --- its own virtual operations ---
    // Also the decoding stage's request (VideoStageOwner).
    void requestFastUpdate() override;
    virtual void requestVideoFormat(int width, int height, int fpsNum, int fpsDen);
    // CPU load samples (EvEventListener), on the monitor's thread.
    void onEvent(EvEvent* event) override;

    // --- VideoStageOwner ---
    void onFrameEncoded(int codecValue, int failed, int width, int height, int frameType) override;
    uint32_t getVideoTimestampOffset() override { return m_timestampOffset.load(); }
    int sendVideoRtp(PacketRtp& packet) override;
    void onFrameDecoded(int codecValue, int failed, int width, int height, int frameType) override;
    void onDecoderResolutionChanged(int width, int height) override;
    void onConferenceMetadata(const UniStr& text) override;
    VorlixCore* getStageCore() override { return m_core; }
    int getStageLineIndex() override { return m_lineIndex; }
    bool isStagePresentation() override { return m_presentation; }
    UniRef<Capability> findInputCapability(int payloadType) override;
    int getRemoteH264PacketizationMode() override;

    // --- sending ---
    // The bit rate the encoder took; 0 without encoder or when unchanged.
    int setBitrate(int bps);
    // The camera's capture format; (-1, -1, 1.0) when it is not to be used.
    void onCameraFormatChanged(int width, int height, double pixelAspect);
    // A video format request of the peer; fps is fpsNum / fpsDen when both
    // are positive. Applied at the next frame, at most every 500 ms.
    void onVideoFormatRequest(int seq, int payloadType, int width, int height, int flag, int fpsNum, int fpsDen);
    // Copies both records and resets them.
    void takeStatistics(FrameStats& receiveOut, FrameStats& sendOut);
    UniRef<VideoDecoder> getDecoder();
    UniRef<VideoEncoder> getEncoder();
    void setRecordingIndicator(bool on);
    // While set (JSON encoder control), CPU samples and max-bit-rate-out
    // changes are ignored.
    void setExclusiveControl(bool on) { m_exclusiveControl.store(on); }
    bool isExclusiveControl() const { return m_exclusiveControl.load(); }

    // Step table for a camera size (callers hold the resolution mutex).
    void updateStepTable(int cameraWidth, int cameraHeight, double pixelAspect);
    // Applies the step the limits allow (callers hold the resolution mutex).
    void updateResolution();
    // Creates the encoding stage for cap; false when none could be made.
    bool createEncoder(Capability* capability);
    void startEncoding();
    void releaseEncoder();
    // 1..8: the steps a bit rate allows (logged).
    int getMaxStepForBitrate(int bps);
    static int maxStepForBitrate(int bps);
    // The pixel size closest to aspect r whose macroblocks fit in mbs.
    static Size bestFrameSize(int mbs, double r);
    static int macroblocks(int width, int height) { return ((width + 15) / 16) * ((height + 15) / 16); }

    // --- receiving ---
    void toggleFecTxDebug();
    void toggleFecRxDebug();
    // Every known format of no larger macroblock count than the largest in
    // mask.
    static int32_t expandFormatMaskByArea(int32_t mask);

    // --- state, for the controller, the debug commands and tests ---
    bool isPresentationStream() const { return m_presentation; }
    Size getStep(int index);
    Size getSendingSize();
    Size getMaxNegotiatedSize();
    double getFrameRate();
    int getCurrentBitrate() const { return m_currentBitrate.load(); }
    int getWantedBitrate() const { return m_wantedBitrate.load(); }
    int getRampIndex() const { return m_rampIndex.load(); }
    int getMaxStepFromBitrate();
    int getMaxStepFromCpu();
    int32_t getNegotiatedFormat();
    // The VAVA limit in force: sequence number (-1: none) and size.
    int getVavaLimit(Size& size);
    double getPeerFrameRateLimit();
    bool isStartNotified() const { return m_startNotified.load(); }
    bool isStopped() const { return m_stopped.load(); }
    int getLastSequenceNumber() const { return m_lastSequence; }

    // Tests: the monotonic millisecond clock of the ramp, the VAVA spacing
    // and the timestamp offset.
    void setClock(std::function<int64_t()> clock);

    // --- receiving: frame assembly (the queue lock held) ---
    // The decoder queue, for the debug commands and tests.
    UniRef<PacketsQRTP> getDecoderQueue() const;

protected:
    ~MediumHandlerV() override;

private:
    int64_t nowMs() const;
    // Sends the target size to the line and the encoder.
    void applyResolution(int width, int height);
    // Picks the starting sending size of a new people-video encoder.
    void chooseStartSize(int32_t capClass, int cameraWidth, int cameraHeight, double pixelAspect);
    void notifyCallEvent(int event);
    static void countFrame(FrameStats& stats, int codecValue, int failed, int width, int height, int frameType);

    // --- receiving: frame assembly (callers hold m_frameQueueLock) ---
    struct AssemblyResult {
        bool fastUpdate = false;  // ask the peer for an intra picture
        bool queued = false;      // packets reached the decoder queue
    };
    AssemblyResult assembleFrame(uint16_t seq, uint32_t ts, bool marker, const uint8_t* data, int length);
    // False when the frame was dropped.
    bool appendToFrame(const uint8_t* data, int length, uint32_t ts, const char* copy);
    bool moveFrameToDecoder(bool& queued);

    const bool m_presentation;
    int64_t m_creationMs = 0;
    std::function<int64_t()> m_clock;
    std::atomic<uint32_t> m_timestampOffset{0};

    // Receive side.
    UniRef<PacketsQRTP> m_decoderQueue;
    std::mutex m_frameQueueLock;  // the current-frame queue and the assembly state
    std::unique_ptr<FifoPacketsQ> m_frameQueue;
    std::mutex m_decoderLock;  // the decoding stage pointer
    UniRef<VideoDecoder> m_decoder;
    int m_lastSequence = -1;
    uint32_t m_frameTimestamp = 0;
    bool m_discarding = false;
    std::unique_ptr<uint8_t[]> m_packetBuffer;  // kDecoderPacketBuffer bytes

    // Send side.
    std::mutex m_encoderLock;  // swaps of the stage pointer only
    // Whole starts and releases of the stage, one at a time: two threads
    // creating a stage at once left one running unowned, its thread still
    // calling a handler that was gone. Never taken by the encoding thread.
    std::recursive_mutex m_encodingLock;
    bool m_encodingClosed = false;  // set by stop(); under m_encodingLock
    UniRef<VideoEncoder> m_encoder;
    UniRef<Capability> m_encoderCapability;
    std::atomic<int> m_currentBitrate{-1};
    std::atomic<int> m_wantedBitrate{kInitialWantedBitrate};
    std::atomic<int> m_rampIndex{0};
    std::atomic<int64_t> m_rampLastMs{0};
    std::atomic<bool> m_startNotified{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_exclusiveControl{false};

    // Under the resolution mutex.
    std::recursive_mutex m_resolutionLock;
    int32_t m_negotiatedFormat = 0;
    Size m_sendSize;
    Size m_maxSize;
    double m_frameRate = 0.0;
    std::array<Size, kSteps> m_steps{};
    int m_cameraWidth = -1;
    int m_cameraHeight = -1;
    double m_cameraPixelAspect = 1.0;
    int m_maxStepBitrate = 0;
    int m_maxStepCpu = 0;
    int m_vavaSeq = -1;
    Size m_vavaSize;
    double m_peerFrameRate = -1.0;
    int m_pendingSeq = -1;
    Size m_pendingSize;
    double m_pendingFrameRate = -1.0;
    int64_t m_vavaAppliedMs = 0;
    bool m_vavaAppliedOnce = false;

    // Statistics.
    std::mutex m_statsLock;
    FrameStats m_rxStats;
    FrameStats m_txStats;

    UniRef<CPULoadMon> m_cpuMonitor;
    std::atomic<int> m_cpuSamples{0};
};

// The presentation stream's handler: the same class on a VIDEO_H239 medium.
class MediumHandlerH239 : public MediumHandlerV {
public:
    explicit MediumHandlerH239(TlcMedium* medium) : MediumHandlerV(medium, "MediumHandlerH239") {}

protected:
    ~MediumHandlerH239() override = default;
};
