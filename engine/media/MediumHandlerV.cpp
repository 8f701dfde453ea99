/*
 * Implements the shared video medium handler. The constructor builds the decoder packet queue,
 * frame queue, decoder, CPU monitor and initial resolution step table, and on UDP sessions it sets
 * presentation retransmit timing and VAVA. Threads start only in start() and stop in stop(), which
 * also closes encoding under m_encodingLock. Resolution state is guarded by the recursive
 * m_resolutionLock, statistics by m_statsLock, and the decoder and encoder pointers by their own
 * mutexes, and accessors return copies. Time comes from an injected clock when one is set,
 * otherwise from steady_clock.
 */
#include "engine/media/MediumHandlerV.h"

#include <chrono>

#include "base/system/CPULoadMon.h"
#include "base/containers/FifoPacketsQ.h"
#include "base/logging/UniLogger.h"
#include "engine/calls/CallHandler.h"
#include "engine/core/EngineEvents.h"
#include "engine/media/MediaManager.h"
#include "engine/media/MediumHandlerCallLink.h"
#include "engine/video/VideoDecoder.h"
#include "engine/video/VideoEncoder.h"
#include "engine/core/VorlixCore.h"
#include "rtp/PacketRtp.h"
#include "rtp/PacketsQRTP.h"
#include "rtp/RtpSession.h"
#include "telephony/capabilities/CapabilityVideo.h"
#include "telephony/capabilities/CapabilityVideoH264.h"

// H.261 stays at CIF for every listed step, while the H.263 and standard tables move up to CIF4
// from the third step on.
const int32_t MediumHandlerV::kFormatsH261[kSteps] = {VIDEOFORMAT_CIF, VIDEOFORMAT_CIF, VIDEOFORMAT_CIF,
                                                      VIDEOFORMAT_CIF, VIDEOFORMAT_CIF, VIDEOFORMAT_CIF,
                                                      VIDEOFORMAT_CIF, VIDEOFORMAT_CIF};
const int32_t MediumHandlerV::kFormatsH263[kSteps] = {VIDEOFORMAT_CIF,  VIDEOFORMAT_CIF,  VIDEOFORMAT_CIF4,
                                                      VIDEOFORMAT_CIF4, VIDEOFORMAT_CIF4, VIDEOFORMAT_CIF4,
                                                      VIDEOFORMAT_CIF4, VIDEOFORMAT_CIF4};
const int32_t MediumHandlerV::kFormatsStandard[kSteps] = {VIDEOFORMAT_CIF,  VIDEOFORMAT_CIF,  VIDEOFORMAT_CIF4,
                                                          VIDEOFORMAT_CIF4, VIDEOFORMAT_CIF4, VIDEOFORMAT_CIF4,
                                                          VIDEOFORMAT_CIF4, VIDEOFORMAT_CIF4};
// Union of the wide HD format bits, from QHD up to 4K UHD.
const int32_t MediumHandlerV::kWideFormats =
    VIDEOFORMAT_QHD | VIDEOFORMAT_HD720 | VIDEOFORMAT_HD1080 | VIDEOFORMAT_HD1440 | VIDEOFORMAT_4KUHD;

MediumHandlerV::MediumHandlerV(TlcMedium* medium, const char* loggerName)
    : MediumHandler(medium, loggerName), m_presentation(isPresentation()) {
    // Creation time and the ramp start share one reading; setClock takes them again from the new
    // clock.
    m_creationMs = nowMs();
    m_rampLastMs.store(m_creationMs);
    m_decoderQueue = UniRef<PacketsQRTP>(
        new PacketsQRTP(kDecoderQueuePackets, kDecoderQueueBytes, true, kDecoderQueueWait, kVideoClockRate));
    m_frameQueue = std::make_unique<FifoPacketsQ>(kFrameQueuePackets, kFrameQueueBytes, false);
    m_packetBuffer.reset(new uint8_t[kDecoderPacketBuffer]());
    m_decoder = UniRef<VideoDecoder>(new VideoDecoder(m_decoderQueue.get(), this));
    // Only the primary call's stage shows its pictures.
    m_decoder->setActive(isActive());
    m_cpuMonitor = UniRef<CPULoadMon>(new CPULoadMon(kCpuMonitorPeriodMs));
    {
        // The initial step table is built under the same lock every step-state reader takes.
        std::lock_guard<std::recursive_mutex> g(m_resolutionLock);
        updateStepTable(-1, -1, 1.0);
    }
    // Without a medium or session, none of the transport tuning below is applied.
    if (UniRef<RtpSession> session = m_medium ? m_medium->getSession() : nullptr) {
        // Only UDP transports get the reorder, history and VAVA settings.
        if (session->getTransportKind() == RtpSession::TRANSPORT_UDP) {
            if (m_presentation) {
                // For presentation, both the NACK reorder wait and the send history use
                // kPresentationTimingMs.
                session->setReorderWaitNack(kPresentationTimingMs);
                session->setTxHistory(kPresentationTimingMs);
            }
            if (m_callHandler) {
                // MediumCallLink currently yields 1 for both the mode and the transmit flags, and
                // only when a call handler is present.
                session->enableVava(MediumCallLink::getVavaMode(*m_callHandler));
                session->setVavaFlags(MediumCallLink::getVavaTransmit(*m_callHandler));
            }
        }
    }
}

void MediumHandlerV::start() {
    // The threads that call us start only now that we are whole.
    m_cpuMonitor->addListener(this);
    // The listener is registered before the monitor starts, so the first load event already finds
    // this handler.
    m_cpuMonitor->start();
    // The decoder thread starts only if the decoder still exists.
    if (UniRef<VideoDecoder> decoder = getDecoder()) decoder->startThread();
    MediumHandler::start();
}

void MediumHandlerV::stop() {
    MediumHandler::stop();
    // stop() runs both when called directly and from the destructor, so each step tolerates an
    // already stopped or released state.
    if (m_cpuMonitor) m_cpuMonitor->removeListener(this);
    if (UniRef<VideoDecoder> decoder = getDecoder()) decoder->stopThread();
    // m_encodingClosed is set under m_encodingLock, so an encoding pass serialized on that lock
    // sees the close before the encoder is released.
    std::lock_guard<std::recursive_mutex> serial(m_encodingLock);
    m_encodingClosed = true;
    releaseEncoder();
}

MediumHandlerV::~MediumHandlerV() {
    stop();
    m_cpuMonitor.reset();
    UniRef<VideoDecoder> decoder;
    {
        std::lock_guard<std::mutex> g(m_decoderLock);
        // Moving the decoder out under the lock makes getDecoder return null from here on.
        decoder = std::move(m_decoder);
    }
    if (decoder) {
        decoder->stopThread();
        // A receive worker that still held the pointer is done once it
        // lets the mutex go.
        { std::lock_guard<std::mutex> g(m_decoderLock); }
        // The black frame is shown only after the decoder thread has stopped and no receive worker
        // holds the pointer.
        decoder->showBlackFrame();
        decoder.reset();
    }
    releaseEncoder();
    // The queues go last because the decoder was given the raw decoder-queue pointer in the
    // constructor.
    m_decoderQueue.reset();
    m_frameQueue.reset();
}

int64_t MediumHandlerV::nowMs() const {
    // An injected clock takes precedence over steady_clock.
    if (m_clock) return m_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void MediumHandlerV::setClock(std::function<int64_t()> clock) {
    m_clock = std::move(clock);
    // Re-reading creation and ramp times from the new clock keeps every stored time on one time
    // base.
    m_creationMs = nowMs();
    m_rampLastMs.store(m_creationMs);
}

// ---------------------------------------------------------------- stages

int MediumHandlerV::sendVideoRtp(PacketRtp& packet) { return sendRtp(packet); }

int MediumHandlerV::getRemoteH264PacketizationMode() {
    UniRef<Capability> cap = getCurrentOutputCapability();
    auto* h264 = dynamic_cast<CapabilityVideoH264*>(cap.get());
    // An output capability that is not H.264, or no capability at all, reports mode 0.
    return h264 ? h264->getPacketizationModeOrZero() : 0;
}

UniRef<VideoDecoder> MediumHandlerV::getDecoder() {
    std::lock_guard<std::mutex> g(m_decoderLock);
    return m_decoder;
}

UniRef<VideoEncoder> MediumHandlerV::getEncoder() {
    std::lock_guard<std::mutex> g(m_encoderLock);
    return m_encoder;
}

void MediumHandlerV::setRecordingIndicator(bool on) {
    // Without a core or media manager, the indicator is not changed.
    if (MediaManager* mm = m_core ? m_core->getMediaManager() : nullptr) mm->setLineRecording(m_lineIndex, on);
}

// ---------------------------------------------------------------- statistics

void MediumHandlerV::countFrame(FrameStats& stats, int codecValue, int failed, int width, int height,
                                int frameType) {
    // Size and codec are overwritten by each frame, so a snapshot holds the last frame's values.
    stats.width = width;
    stats.height = height;
    stats.codecValue = codecValue;
    // A frame counts as typed when any of the low three bits of frameType is set; for example 4
    // counts and 8 does not.
    if (frameType & 7) ++stats.typedFrames;
    if (failed) ++stats.failedFrames;
}

void MediumHandlerV::takeStatistics(FrameStats& receiveOut, FrameStats& sendOut) {
    // Copying and resetting under one lock puts each counted frame into exactly one snapshot.
    std::lock_guard<std::mutex> g(m_statsLock);
    receiveOut = m_rxStats;
    sendOut = m_txStats;
    m_rxStats = FrameStats{};
    m_txStats = FrameStats{};
}

// ---------------------------------------------------------------- callbacks

void MediumHandlerV::onFastUpdateRequest() {
    MediumHandler::onFastUpdateRequest();
    // An intra frame is requested only when an encoder exists at that moment.
    if (UniRef<VideoEncoder> encoder = getEncoder()) encoder->requestIntraFrame();
}

void MediumHandlerV::onMaxBitrateOutChanged(int bps) {
    // Under exclusive control, bitrate changes are ignored entirely, including by the base
    // handler.
    if (m_exclusiveControl.load()) return;
    MediumHandler::onMaxBitrateOutChanged(bps);
    if (m_callHandler) MediumCallLink::adaptOutputBitrate(*m_callHandler);
}

void MediumHandlerV::onEvent(EvEvent* event) {
    // CPU events count only while this handler is sending with an output capability and is not
    // under exclusive control.
    if (m_exclusiveControl.load() || !event || !isSending() || !getCurrentOutputCapability()) return;
    if (!event->getDescriptor() || event->getDescriptor()->getId() != CPULoadMonEvDesc::kId) return;
    const unsigned load = static_cast<unsigned>(static_cast<CPULoadMonEv*>(event)->getLoad());
    // Samples are numbered from 1, so the log fires on every kCpuLogEvery-th sample, or whenever
    // the load reaches kCpuHighLoad.
    const int sample = m_cpuSamples.fetch_add(1) + 1;
    if (sample % kCpuLogEvery == 0 || load >= kCpuHighLoad)
        m_log->debug("%s: Current CPU load is %u%%.", getName().c_str(), load);
}

// ---------------------------------------------------------------- state

MediumHandlerV::Size MediumHandlerV::getStep(int index) {
    std::lock_guard<std::recursive_mutex> g(m_resolutionLock);
    // An index outside 0..kSteps-1 returns a default Size.
    return index >= 0 && index < kSteps ? m_steps[index] : Size{};
}
MediumHandlerV::Size MediumHandlerV::getSendingSize() {
    std::lock_guard<std::recursive_mutex> g(m_resolutionLock);
    return m_sendSize;
}
MediumHandlerV::Size MediumHandlerV::getMaxNegotiatedSize() {
    std::lock_guard<std::recursive_mutex> g(m_resolutionLock);
    return m_maxSize;
}
double MediumHandlerV::getFrameRate() {
    std::lock_guard<std::recursive_mutex> g(m_resolutionLock);
    return m_frameRate;
}
int MediumHandlerV::getMaxStepFromBitrate() {
    std::lock_guard<std::recursive_mutex> g(m_resolutionLock);
    return m_maxStepBitrate;
}
int MediumHandlerV::getMaxStepFromCpu() {
    std::lock_guard<std::recursive_mutex> g(m_resolutionLock);
    return m_maxStepCpu;
}
int32_t MediumHandlerV::getNegotiatedFormat() {
    std::lock_guard<std::recursive_mutex> g(m_resolutionLock);
    return m_negotiatedFormat;
}
int MediumHandlerV::getVavaLimit(Size& size) {
    std::lock_guard<std::recursive_mutex> g(m_resolutionLock);
    // The size and sequence are read under one lock, so the returned sequence always matches the
    // size written out.
    size = m_vavaSize;
    return m_vavaSeq;
}
double MediumHandlerV::getPeerFrameRateLimit() {
    std::lock_guard<std::recursive_mutex> g(m_resolutionLock);
    return m_peerFrameRate;
}
