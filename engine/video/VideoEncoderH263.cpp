/*
 * Configures the codec kit's H.263 encoder from the call's bit rate and negotiated capability, and
 * passes its packets on with timestamps rebased to start at zero. maxQuantizerFor gives the
 * quantiser ceiling both at construction and on each later setBitrate, so the two agree.
 * applyFrameRate keeps m_params in step with the codec.
 */
#include "engine/video/VideoEncoderH263.h"

#include "base/logging/UniLogger.h"
#include "codec/h263/EncoderH263DR.h"
#include "engine/video/VideoStageOwner.h"
#include "engine/core/VorlixCore.h"
#include "telephony/capabilities/CapabilityVideoH263.h"

// Examples: 90000 bps gives 20, 250000 gives 11 and 1000000 gives 20; the flat edition gets 30 at
// any rate.
int VideoEncoderH263::maxQuantizerFor(int bps, bool flat) {
    if (flat) return 30;
    // The ceiling falls to 10 and rises again above 200 kbit/s.
    if (bps <= 70000) return 30;
    if (bps <= 80000) return 28;
    if (bps <= 100000) return 20;
    if (bps <= 200000) return 10;
    if (bps <= 300000) return 11;
    if (bps <= 600000) return 12;
    return 20;
}

VideoEncoderH263::VideoEncoderH263(VideoStageOwner* owner, FrameProducer* source, int bitrate, int width,
                                   int height, Capability* capability, double frameRate)
    : VideoEncoder(owner, source, width, height, capability, frameRate, "VideoEncoderH263") {
    // Without an owner or core the edition check is skipped and m_flatQuant stays false.
    if (VorlixCore* core = owner ? owner->getStageCore() : nullptr)
        m_flatQuant = core->getProductInfo().isEdition(kFlatQuantEdition);
    m_rescaleQualityOther = 0;
    EncoderVideoParamsH263& p = m_params;
    p.realTime = 1;
    p.width = width;
    p.height = height;
    p.rateControl = 1;
    // A negative rate is stored as 0 here but still reaches maxQuantizerFor, which gives 30 for
    // it.
    p.bitrate = bitrate > 0 ? bitrate : 0;
    const int qmax = maxQuantizerFor(bitrate, m_flatQuant);
    for (auto& q : p.quantizers) {
        q.on = 1;
        q.value = qmax;
    }
    // The low-rate flag is set at or below 64000 bps.
    p.lowRate = bitrate <= kSyncIntervalMaxBitrate ? 1 : 0;
    p.maxAge = kMaxAge;
    p.maxPacketSize = kMaxPacketSize;
    const auto* h263 = dynamic_cast<const CapabilityVideoH263*>(capability);
    // A level above 1 selects RFC 2429; no H.263 capability, or level 0 or 1, selects RFC 2190.
    p.payloadFormat = h263 && h263->getLevel() > 1 ? EncoderVideoParamsH263::PAYLOAD_RFC2429
                                                   : EncoderVideoParamsH263::PAYLOAD_RFC2190;
    p.searchRange = kSearchRange;
    if (h263 && h263->getOption(CapabilityVideoH263::UNRESTRICTED_VECTOR)) {
        m_log->debug("Enabling Annex-D (\"unrestrictedVector\")");
        p.setAnnex("D", true);
        p.searchRange = kSearchRangeAnnexD;
    }
    p.frameRate = frameRate;
    m_codec = UniRef<EncoderVideo>::adopt(new EncoderH263DR(this, nullptr, this, p));
}

double VideoEncoderH263::applyFrameRate(double fps) {
    m_params.frameRate = fps;
    if (m_codec) m_codec->setFramerate(fps);
    return fps;
}

int VideoEncoderH263::setBitrate(int bps) {
    m_log->info("Setting video encoder bitrate to %d bps", bps);
    m_params.bitrate = bps;
    if (!m_codec) return 0;
    // Rates up to 48000 bps raise the floor to 10, so the range becomes 10 up to the ceiling.
    const int qmin = bps <= kLowRateMinQuantBitrate ? 10 : 1;
    m_codec->setQuantizer(0, qmin, maxQuantizerFor(bps, m_flatQuant));
    m_codec->setBitrate(bps);
    return bps;
}

int VideoEncoderH263::onEncodedData(uint8_t* packet, int length) {
    // Needs at least the 12-byte RTP header, whose bytes 4..7 hold the big-endian timestamp.
    if (!packet || length < 12) return -1;
    uint32_t ts = (uint32_t(packet[4]) << 24) | (uint32_t(packet[5]) << 16) | (uint32_t(packet[6]) << 8) |
                  uint32_t(packet[7]);
    if (!m_haveOrigin) {
        m_haveOrigin = true;
        m_origin = ts;
    }
    // Unsigned subtraction wraps modulo 2^32: an origin of 1000 and a timestamp of 4000 give 3000,
    // and a timestamp that later wraps still gives the right distance.
    ts -= m_origin;
    packet[4] = uint8_t(ts >> 24);
    packet[5] = uint8_t(ts >> 16);
    packet[6] = uint8_t(ts >> 8);
    packet[7] = uint8_t(ts);
    return sendPacket(packet, length);
}
