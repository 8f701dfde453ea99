/*
 * Configures the x264-based H.264 encoder from the call's size, rate and bit rate, and records the
 * peer's packetisation mode. On devices the check rejects, no codec is created, and applyFrameRate
 * only logs an error.
 */
#include "engine/video/VideoEncoderH264.h"

#include "base/logging/UniLogger.h"
#include "codec/h264/EncoderH264LIBX264.h"
#include "engine/video/VideoStageOwner.h"
#include "telephony/capabilities/CapabilityVideoH264.h"

VideoEncoderH264::VideoEncoderH264(VideoStageOwner* owner, FrameProducer* source, int bitrate, int width,
                                   int height, Capability* capability, int, double frameRate)
    : VideoEncoder(owner, source, width, height, capability, frameRate, "VideoEncoderH264") {
    m_params.width = width;
    m_params.height = height;
    m_params.frameRate = frameRate;
    m_params.bitrate = bitrate;
    m_params.rateControl = 1;
    m_params.maxPacketSize = kMaxPacketSize;
    const auto* h264 = dynamic_cast<const CapabilityVideoH264*>(capability);
    int mode = h264 ? h264->getPacketizationModeOrZero() : 0;
    // A zero from the capability, or no H.264 capability at all, falls back to the owner's view of
    // the remote descriptors.
    if (mode == 0 && owner) mode = owner->getRemoteH264PacketizationMode();
    m_remoteMode = mode;
    m_log->info("Remote supports PM%d.", mode);
    if (EncoderH264LIBX264::isDeviceAboveiPhone4())
        m_codec = UniRef<EncoderVideo>::adopt(new EncoderH264LIBX264(m_params, this, nullptr, this));
}

int VideoEncoderH264::start() {
    // Rearms only while the stage is not running, so a restart after a stop resets the codec and a
    // running stage is left alone.
    if (!isRunning())
        if (auto* x264 = dynamic_cast<EncoderH264LIBX264*>(m_codec.get())) x264->rearm();
    return VideoEncoder::start();
}

double VideoEncoderH264::applyFrameRate(double fps) {
    if (!m_codec) {
        m_log->error("Cannot change encoder framerate. No encoder instance available.");
        return fps;
    }
    // Returns the rate the codec reports, which may differ from fps.
    return m_codec->setFramerate(fps);
}
