/*
 * Builds H.261 and H.263 decoders, and an H.264 decoder where software decoding is enabled, all
 * over one bit reader that reads back from this object. A thread pulls pictures from whichever
 * decoder is current. Each result is checked for size, errors and intra state and reported to the
 * owner. While the stage is active, each picture goes to the line's CapturerVideoDecoder, and that
 * capturer is connected to the media manager as the remote source on every delivery. Decoder
 * switches, options and stop requests arrive from other threads through atomics and are taken up
 * on the decoding thread between frames.
 */
#include "engine/video/VideoDecoder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/threads/UniThread.h"
#include "codec/h264/DecoderAVH264.h"
#include "codec/h261/DecoderH261QZ.h"
#include "codec/h263/DecoderH263DR.h"
#include "codec/h264/PacketSEI.h"
#include "engine/video/CapturerVideoDecoder.h"
#include "engine/media/MediaManager.h"
#include "engine/video/VideoDecoderBitReaderWrap.h"
#include "engine/video/VideoStageOwner.h"
#include "engine/core/VorlixCore.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"
#include "rtp/PacketsQRTP.h"
#include "rtp/RtpH264Utils.h"

VideoDecoder::VideoDecoder(PacketsQRTP* queue, VideoStageOwner* owner)
    : m_queue(UniRef<PacketsQRTP>::retain(queue)),
      m_owner(owner),
      m_core(owner ? owner->getStageCore() : nullptr),
      m_presentation(owner && owner->isStagePresentation()),
      m_line(owner ? owner->getStageLineIndex() : -1),
      m_log(UniLogger::getLogger("VideoDecoder")),
      m_packet(new uint8_t[kPacketBuffer]),
      m_fua(std::make_unique<FuaReassemblyState>()),
      m_frame(new UniImgBuffer(kFrameBuffer)) {
    m_bitReader = UniRef<VideoDecoderBitReaderWrap>(new VideoDecoderBitReaderWrap(this));
    m_h261 = UniRef<DecoderVideo>(new DecoderH261QZ(m_bitReader.get()));
    m_h263 = UniRef<DecoderVideo>(new DecoderH263DR(m_bitReader.get()));
    // Without a core (tools, tests) the platform's answer holds: libavcodec
    // is always there.
    if (!m_core || m_core->isSoftwareDecoderEnabled())
        m_h264 = UniRef<DecoderVideo>(new DecoderAVH264(m_bitReader.get()));
    // The current decoder is set to H.263 before selectDecoder(CLASS_H263), and the change flag is
    // cleared afterwards, so the first frame does not begin with a switch.
    m_current = m_h263.get();
    RtpH264Utils::initFUAState(*m_fua);
    // Only a stage with a line gets a capturer. Without one, run returns at once and nothing is
    // delivered.
    if (m_line >= 0) m_capturer = UniRef<CapturerVideoDecoder>(new CapturerVideoDecoder());
    selectDecoder(CLASS_H263);
    m_decoderChanged.store(false);

    // The thread is created here but only started by startThread.
    m_thread = std::make_unique<UniThread>(this, 3);
    m_thread->setName(getName().c_str());
}

VideoDecoder::~VideoDecoder() {
    // The thread is stopped first so no decoder is in use when the decoders are released. The
    // remote source is disconnected only if the stage was active.
    stopThread();
    if (m_active.load()) connectRemoteSource(false);
    m_current = nullptr;
    m_h264.reset();
    m_h263.reset();
    m_h261.reset();
    m_bitReader.reset();
}

UniStr VideoDecoder::getName() const {
    return UniStr(("VideoDecoder[" + std::to_string(m_line) + "]").c_str());
}

// An unknown class falls back to H.263 with result 0. When the wanted decoder was not built, as
// with H.264 without software decoding, the class is still recorded but the current decoder stays
// as it was.
int VideoDecoder::selectDecoder(int codecClass) {
    int result = 1;
    DecoderVideo* wanted = nullptr;
    switch (codecClass) {
        case CLASS_H264: wanted = m_h264.get(); break;
        case CLASS_H263: wanted = m_h263.get(); break;
        case CLASS_H261: wanted = m_h261.get(); break;
        default:
            m_log->warn("Asked to decode unknown codec. Will use heuristics.");
            codecClass = CLASS_UNKNOWN;
            wanted = m_h263.get();
            result = 0;
    }
    m_class = codecClass;
    if (wanted && wanted != m_current) {
        m_current = wanted;
        m_decoderChanged.store(true);
    }
    return result;
}

int VideoDecoder::setOptions(int value) {
    m_options.store(value);
    m_optionsDirty.store(true);
    return value;
}

bool VideoDecoder::isLastFrameIntra() {
    DecoderVideo* d = m_current.load();
    return d && d->isLastFrameIntra();
}

void VideoDecoder::setStopRequested(bool stop) {
    Runnable::setStopRequested(stop);
    // The notify happens under m_waitLock, so a thread in sleepInterruptible cannot miss it
    // between checking the stop flag and starting to wait.
    std::lock_guard<std::mutex> g(m_waitLock);
    m_wait.notify_all();
}

void VideoDecoder::notifyPacketQueued() {
    std::lock_guard<std::mutex> g(m_waitLock);
    m_packetSignal = true;
    m_wait.notify_all();
}

void VideoDecoder::sleepInterruptible(int ms) {
    std::unique_lock<std::mutex> g(m_waitLock);
    // The wait ends after ms milliseconds or on a stop request, whichever comes first.
    m_wait.wait_for(g, std::chrono::milliseconds(ms), [this] { return isStopRequested(); });
}

void VideoDecoder::startThread() {
    if (m_thread && !m_thread->isRunning()) m_thread->start();
}

void VideoDecoder::stopThread() {
    if (m_thread) m_thread->stop(true);
}

void VideoDecoder::connectRemoteSource(bool connect) {
    if (!m_core || m_line < 0) return;
    if (MediaManager* mm = m_core->getMediaManager())
        mm->setRemoteVideoSource(m_line, connect ? m_capturer.get() : nullptr, m_presentation);
}

void VideoDecoder::deliverFrame(const uint8_t* data, int width, int height, double fps) {
    if (!m_capturer) return;
    // The remote source is connected again before every frame, so a delivery after a disconnect
    // restores it.
    connectRemoteSource(true);
    m_capturer->onNewFrameAvailable(data, width, height, fps);
}

void VideoDecoder::deliverPicture(double fps) {
    if (!m_capturer) return;
    connectRemoteSource(true);
    // The routing engine may take the picture over by swapping blocks: the
    // next picture is decoded into the block it gives back.
    m_capturer->onNewPicture(m_frame.get(), fps);
}

void VideoDecoder::showBlackFrame() {
    // Does nothing while inactive, and otherwise drops any unread packets first. The size is the
    // last decoded one, or 352x288 if none. Chroma planes round up, so 5x3 gives 15 luma bytes of
    // 0 and two 6-byte chroma planes of 128, 27 bytes in all.
    if (!m_active.load()) return;
    m_queue->clear();
    int w = m_lastWidth.load(), h = m_lastHeight.load();
    if (w < 1 || h < 1) w = kBlackWidth, h = kBlackHeight;
    // A picture of its own: the decoding thread may be writing the frame
    // buffer right now.
    const size_t luma = size_t(w) * size_t(h);
    const size_t chroma = size_t((w + 1) / 2) * size_t((h + 1) / 2);
    std::vector<uint8_t> black(luma + 2 * chroma, 128);
    std::memset(black.data(), 0, luma);
    deliverFrame(black.data(), w, h, 1.0);
}

double VideoDecoder::decoderFrameRate() {
    // H.261 and H.263 decoders report their own frame rate; any other decoder gives its maximum.
    if (auto* d = dynamic_cast<DecoderH261QZ*>(m_current.load())) return d->getFramerate();
    if (auto* d = dynamic_cast<DecoderH263DR*>(m_current.load())) return d->getFramerate();
    return m_current.load()->getMaxFramerate();
}

void VideoDecoder::run() {
    if (!m_capturer) return;
    RtpH264Utils::initFUAState(*m_fua);
    while (!isStopRequested()) {
        DecoderVideo* decoder = m_current.load();
        // Options are applied here on the decoding thread. Both switches are cleared, then
        // OPTION_MB_TYPES sets A and OPTION_MOTION_VECTORS sets B; a value of 3 sets both.
        if (m_optionsDirty.exchange(false)) {
            const int options = m_options.load();
            decoder->setSwitchA(0);
            decoder->setSwitchB(0);
            if (options & OPTION_MB_TYPES) decoder->setSwitchA(1);
            if (options & OPTION_MOTION_VECTORS) decoder->setSwitchB(1);
        }
        int result = decoder->getFrame(m_frame.get(), PixelFormat::I420);
        const int frameType = decoder->getLastFrameType();
        if (isStopRequested()) break;
        // Called after every getFrame and before the result is used, so a switch signalled through
        // END_OF_FILE is cleared on the same pass.
        takeDecoderChange();
        if (result == DecoderVideo::FRAME_SEI) {
            // For an SEI result the message bytes sit in the frame buffer, and at most kMaxMessage
            // of them are parsed. Only a valid conference-metadata tag with a payload reaches the
            // owner, as text. An SEI result is never reported as a decoded or failed frame.
            const int room = std::min(m_frame->getSize(), PacketSEI_Vorlix::kMaxMessage);
            PacketSEI_Vorlix sei(m_frame->getData(), room);
            if (room > 0 && sei.parseHeader() >= 0 && sei.isValid() &&
                sei.tag == PacketSEI_Vorlix::kTagConferenceMetadata && sei.getPayload()) {
                const std::string_view text(reinterpret_cast<const char*>(sei.getPayload()),
                                            static_cast<size_t>(std::max(0, sei.getPayloadLength())));
                if (m_owner) m_owner->onConferenceMetadata(UniStr(text));
            }
            continue;
        }
        if (result == DecoderVideo::FRAME_PICTURE && m_frame->getLength() > kFrameBuffer) {
            // Larger than any picture the stage takes: refused, block trimmed.
            static_cast<UniBuffer&>(*m_frame).setSize(kFrameBuffer);
            // As INVALID_CONTENT, this result takes the failure path below: a fast-update request
            // and a failed onFrameDecoded report.
            result = AbstractByteStream::INVALID_CONTENT;
        }
        const int width = decoder->getWidth(), height = decoder->getHeight();
        if (result == DecoderVideo::FRAME_PICTURE) {
            if (decoder->getErrorFlags() != 0) {
                if (m_owner) m_owner->requestFastUpdate();
                m_streamFaultLog.warn(m_log, "%s: Frame decoded with errors: %s", getName().c_str(),
                                      decoder->getErrorsText().c_str());
            }
            // Until the first intra picture arrives, every non-intra picture asks the peer for
            // one.
            if (decoder->isLastFrameIntra())
                m_intraFrames.fetch_add(1);
            else if (m_intraFrames.load() == 0 && m_owner)
                m_owner->requestFastUpdate();
            // A new size is stored and reported only when both dimensions are positive.
            if ((width != m_lastWidth.load() || height != m_lastHeight.load()) && width > 0 && height > 0) {
                m_lastWidth.store(width);
                m_lastHeight.store(height);
                if (m_owner) m_owner->onDecoderResolutionChanged(width, height);
            }
            if (m_active.load()) deliverPicture(decoderFrameRate());
        } else if (result == DecoderVideo::FRAME_NO_DATA) {
            // No data means a short sleep and another try, with no report to the owner.
            sleepInterruptible(kNoDataSleepMs);
            continue;
        } else if (m_owner) {
            m_owner->requestFastUpdate();
        }
        // Every result that is not a picture, including a trimmed oversize one, is reported as
        // failed and followed by a pause of kFailureSleepMs.
        const bool failed = result != DecoderVideo::FRAME_PICTURE;
        if (m_owner) m_owner->onFrameDecoded(decoder->getCodecFlags(), failed ? 1 : 0, width, height, frameType);
        if (failed) sleepInterruptible(kFailureSleepMs);
    }
    // When the loop ends, an active stage disconnects the remote source.
    if (m_active.load()) connectRemoteSource(false);
}
