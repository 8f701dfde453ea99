/*
 * Wraps the engine's H.261 encoder as a video stage. The constructor creates and configures the
 * codec, and run drives it on the stage thread until a stop is requested. Each packet the codec
 * emits comes back through onEncodedData, which sends the packet held before and keeps the new
 * one.
 */
#include "engine/video/VideoEncoderH261.h"

#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/threads/UniThread.h"
#include "codec/h261/EncoderH261QZ.h"

VideoEncoderH261::VideoEncoderH261(VideoStageOwner* owner, FrameProducer* source, int bitrate, int width,
                                   int height, Capability* capability, double frameRate)
    : VideoEncoder(owner, source, width, height, capability, frameRate, "VideoEncoderH261"),
      m_held(kHoldBufferSize) {
    auto* codec = new EncoderH261QZ(this, nullptr, this);
    m_codec = UniRef<EncoderVideo>::adopt(codec);
    codec->setBitrate(bitrate);
    setFrameRate(frameRate);
    codec->setMotionVectorSearchRange(kSearchRange);
    // Any width other than 352 falls to QCIF, so a width of 640 is coded at 176x144.
    if (width == 352)
        codec->setFrameSize(352, 288);
    else
        codec->setFrameSize(176, 144);
}

double VideoEncoderH261::applyFrameRate(double fps) {
    if (m_codec) m_codec->setFramerate(fps);
    // The stage is always told the capture rate; only the codec receives fps.
    return kCaptureRate;
}

int VideoEncoderH261::stop() {
    // getFrame stops the codec once it sees the request.
    m_log->info("Thread stop request.");
    if (m_thread) m_thread->stop(true);
    return 1;
}

void VideoEncoderH261::run() {
    UniRef<EncoderVideo> codec = m_codec;
    if (!codec) {
        m_log->error("Cannot run encoder loop. Encoder is missing.");
        return;
    }
    m_log->info("Thread started.");
    static_cast<EncoderH261QZ*>(codec.get())->encodeUntilStopped();
    m_log->info("Thread stopped.");
}

int VideoEncoderH261::onEncodedData(uint8_t* packet, int length) {
    // A packet over 8192 bytes is refused before anything is sent, so the held packet stays in
    // place.
    if (!packet || length < 0 || length > kHoldBufferSize) return -1;
    int rc = 0;
    if (m_heldLength > 0) {
        // EBIT: the held packet's last byte is shared with the next one.
        const int ebit = m_heldLength > 12 ? (m_held[12] >> 2) & 7 : 0;
        // The held packet's last byte is replaced by the next packet's first payload byte.
        if (ebit != 0 && length > kPayloadOffset) m_held[m_heldLength - 1] = packet[kPayloadOffset];
        rc = sendPacket(m_held.data(), m_heldLength);
    }
    // The new packet is kept even when sending the held one failed; rc reports only that send.
    std::memcpy(m_held.data(), packet, static_cast<size_t>(length));
    m_heldLength = length;
    return rc;
}
