#pragma once

#include <cstdint>

#include "codec/video/EncoderVideoParams.h"
#include "engine/video/VideoEncoder.h"

// The H.263 stage over the codec kit's encoder. The kit paces itself, so the
// stage does not; the stream's timestamps start at 0 (before the owner's
// offset). The quantiser ceiling follows the bit rate, with a flat one for a
// single customer edition.
class VideoEncoderH263 : public VideoEncoder {
public:
    static constexpr int kMaxAge = 132;
    static constexpr int kMaxPacketSize = 1250;
    static constexpr int kSearchRange = 16;
    static constexpr int kSearchRangeAnnexD = 30;
    static constexpr int kSyncIntervalMaxBitrate = 64000;
    static constexpr int kLowRateMinQuantBitrate = 48000;
    // The product file's customer edition that keeps the ceiling at 30.
    static constexpr const char* kFlatQuantEdition = "flatquant";

    VideoEncoderH263(VideoStageOwner* owner, FrameProducer* source, int bitrate, int width, int height,
                     Capability* capability, double frameRate);

    // The quantiser ceiling for a bit rate.
    static int maxQuantizerFor(int bps, bool flat);

    int setBitrate(int bps) override;
    void pace() override {}
    int onEncodedData(uint8_t* packet, int length) override;
    double applyFrameRate(double fps) override;

    const EncoderVideoParamsH263& getParams() const { return m_params; }
    // RFC 2429 packetisation (else RFC 2190).
    bool isRfc2429() const { return m_params.payloadFormat == EncoderVideoParamsH263::PAYLOAD_RFC2429; }

private:
    bool m_flatQuant = false;
    EncoderVideoParamsH263 m_params;
    bool m_haveOrigin = false;
    uint32_t m_origin = 0;
};
