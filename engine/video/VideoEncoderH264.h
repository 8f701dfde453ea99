#pragma once

#include "codec/video/EncoderVideoParams.h"
#include "engine/video/VideoEncoder.h"

// The H.264 stage over the x264 encoder, on devices that can afford it
// (without one it has no codec and every codec operation is a no-op).
class VideoEncoderH264 : public VideoEncoder {
public:
    static constexpr int kMaxPacketSize = 1250;

    // unused: kept for the callers' argument order; width x height is the
    // sending size.
    VideoEncoderH264(VideoStageOwner* owner, FrameProducer* source, int bitrate, int width, int height,
                     Capability* capability, int unused, double frameRate);

    int getMaxFrameWidth() override { return m_params.width; }
    int getMaxFrameHeight() override { return m_params.height; }
    double applyFrameRate(double fps) override;
    // A stage stopped by a zero bit rate starts again.
    int start() override;

    const EncoderVideoParamsH264& getParams() const { return m_params; }
    // The peer's packetisation mode as logged at creation.
    int getRemoteMode() const { return m_remoteMode; }

private:
    EncoderVideoParamsH264 m_params;
    int m_remoteMode = 0;
};
