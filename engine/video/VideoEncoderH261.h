#pragma once

#include <cstdint>
#include <vector>

#include "engine/video/VideoEncoder.h"

// The H.261 stage over the engine's own encoder. It always captures at 30
// frames per second (the codec skips pictures for lower rates) and holds each
// packet back until the next one arrives: when the held packet ends inside a
// byte (EBIT), that byte is completed with the next packet's first payload
// byte before sending. So the stream's last packet leaves only with the next.
class VideoEncoderH261 : public VideoEncoder {
public:
    static constexpr int kHoldBufferSize = 8192;
    static constexpr int kSearchRange = 7;
    static constexpr int kMaxSearchRange = 31;
    static constexpr double kCaptureRate = 30.0;
    // RTP header plus the 4-byte H.261 payload header.
    static constexpr int kPayloadOffset = 16;

    // width 352 codes CIF, anything else QCIF.
    VideoEncoderH261(VideoStageOwner* owner, FrameProducer* source, int bitrate, int width, int height,
                     Capability* capability, double frameRate);

    int getMaxMotionVectorSearchRange() override { return kMaxSearchRange; }
    int stop() override;
    void run() override;
    // -1 for a packet longer than the hold buffer.
    int onEncodedData(uint8_t* packet, int length) override;
    double applyFrameRate(double fps) override;

    // Bytes of the packet now held back (0: none).
    int getHeldLength() const { return m_heldLength; }

private:
    std::vector<uint8_t> m_held;
    int m_heldLength = 0;
};
