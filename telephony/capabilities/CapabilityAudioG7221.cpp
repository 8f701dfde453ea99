/*
 * Implements G.722.1. The bitrate in bit/s and the maximum frames per packet are copied,
 * serialized, compared, checked and narrowed alongside the CapabilityAudio fields, each left out
 * when its skip bit is set.
 */
#include "telephony/capabilities/CapabilityAudioG7221.h"

#include "base/json/JSON.h"
#include "telephony/capabilities/CapabilityRules.h"

// G.722.1 is carried at a 16000 Hz clock rate.
CapabilityAudioG7221::CapabilityAudioG7221() : CapabilityAudio(CAPCLASS_G7221) { setClockRate(16000); }

CapabilityAudioG7221* CapabilityAudioG7221::clone() const { return cloneInto(*this, new CapabilityAudioG7221()); }

// Reports the one stored rate in units of 100 bit/s, so the default 32000 gives 320 and 24000
// gives 240; getMinBitrate returns the same figure.
int CapabilityAudioG7221::getMaxBitrate() const { return m_maxBitRate / 100; }

int CapabilityAudioG7221::getMinBitrate() const { return m_maxBitRate / 100; }

int CapabilityAudioG7221::getOverheadBitrate(int kind, int bitrate) const {
    (void)bitrate;
    // The overhead depends only on the frames per packet; the bitrate argument is ignored and any
    // other kind gives -1.
    return kind == OVERHEAD_IP_UDP_RTP ? overheadPerPacket(16000, m_maxFramesPerPacket) : -1;
}

void CapabilityAudioG7221::toJSON(JSON_object& out) const {
    CapabilityAudio::toJSON(out);
    out.set("f_maxBitRate", m_maxBitRate);
    out.set("f_maxFramesPerPacket", m_maxFramesPerPacket);
}

void CapabilityAudioG7221::fromJSON(const JSON_object& in) {
    CapabilityAudio::fromJSON(in);
    // The bitrate is read with no range, so isUsable is what rejects a negative value; the frame
    // count is read within 0 to kMaxPacketization.
    capjson::readInt(in, "f_maxBitRate", m_maxBitRate);
    capjson::readInt(in, "f_maxFramesPerPacket", m_maxFramesPerPacket, 0, kMaxPacketization);
}

void CapabilityAudioG7221::copyTo(Capability* target) const {
    if (auto* t = dynamic_cast<CapabilityAudioG7221*>(target)) {
        t->m_maxBitRate = m_maxBitRate;
        t->m_maxFramesPerPacket = m_maxFramesPerPacket;
    }
    CapabilityAudio::copyTo(target);
}

int CapabilityAudioG7221::compare(const Capability* other, uint64_t skip) const {
    CompareMarks m;
    if (!m.take(CapabilityAudio::compare(other, skip))) return -2;
    const auto* o = dynamic_cast<const CapabilityAudioG7221*>(other);
    // Another class cannot be ordered against this one, so the result is -2.
    if (!o) return -2;
    if (!(skip & SKIP_BITRATE)) m.number(m_maxBitRate, o->m_maxBitRate);
    if (!(skip & SKIP_FRAMES)) m.number(m_maxFramesPerPacket, o->m_maxFramesPerPacket);
    return m.result();
}

bool CapabilityAudioG7221::isUsable(uint64_t skip) const {
    if (!CapabilityAudio::isUsable(skip)) return false;
    if (!(skip & SKIP_BITRATE) && m_maxBitRate < 0) return false;
    if (!(skip & SKIP_FRAMES) && m_maxFramesPerPacket <= 0) return false;
    return true;
}

void CapabilityAudioG7221::intersect(const Capability* other, uint64_t skip) {
    CapabilityAudio::intersect(other, skip);
    const auto* o = dynamic_cast<const CapabilityAudioG7221*>(other);
    if (!o) return;
    // Both fields narrow to the smaller side; for example, 32000 against 24000 leaves 24000.
    if (!(skip & SKIP_BITRATE) && o->m_maxBitRate < m_maxBitRate) m_maxBitRate = o->m_maxBitRate;
    if (!(skip & SKIP_FRAMES) && o->m_maxFramesPerPacket < m_maxFramesPerPacket)
        m_maxFramesPerPacket = o->m_maxFramesPerPacket;
}
