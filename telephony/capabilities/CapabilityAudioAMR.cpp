/*
 * Implements the AMR capability: copying, the JSON round trip under the "f_" keys, ordering
 * against another AMR capability, the usability check and narrowing to what both sides offer. Each
 * of copyTo, toJSON, fromJSON, compare, isUsable and intersect also calls the CapabilityAudio
 * version, so the base fields travel with the six AMR fields. In compare, isUsable and intersect,
 * an AMR field is left out when its skip bit is set.
 */
#include "telephony/capabilities/CapabilityAudioAMR.h"

#include "base/json/JSON.h"
#include "telephony/capabilities/CapabilityRules.h"

// AMR is carried at an 8000 Hz clock rate.
CapabilityAudioAMR::CapabilityAudioAMR() : CapabilityAudio(CAPCLASS_AMR) { setClockRate(8000); }

CapabilityAudioAMR* CapabilityAudioAMR::clone() const { return cloneInto(*this, new CapabilityAudioAMR()); }

void CapabilityAudioAMR::copyTo(Capability* target) const {
    // The AMR fields are copied only when the target is an AMR capability; the base copy below
    // runs for any target.
    if (auto* t = dynamic_cast<CapabilityAudioAMR*>(target)) {
        t->m_maxAudioFrames = m_maxAudioFrames;
        t->m_bitRateCode = m_bitRateCode;
        t->m_gsmAmrComfortNoise = m_gsmAmrComfortNoise;
        t->m_gsmEfrComfortNoise = m_gsmEfrComfortNoise;
        t->m_is641ComfortNoise = m_is641ComfortNoise;
        t->m_pdcEfrComfortNoise = m_pdcEfrComfortNoise;
    }
    CapabilityAudio::copyTo(target);
}

void CapabilityAudioAMR::toJSON(JSON_object& out) const {
    CapabilityAudio::toJSON(out);
    out.set("f_maxAl_sduAudioFrames", m_maxAudioFrames);
    out.set("f_bitRate", m_bitRateCode);
    out.set("f_gsmAmrComfortNoise", m_gsmAmrComfortNoise);
    out.set("f_gsmEfrComfortNoise", m_gsmEfrComfortNoise);
    out.set("f_is_641ComfortNoise", m_is641ComfortNoise);
    out.set("f_pdcEFRComfortNoise", m_pdcEfrComfortNoise);
}

void CapabilityAudioAMR::fromJSON(const JSON_object& in) {
    CapabilityAudio::fromJSON(in);
    // The frame count is read with 0 and kMaxPacketization as its range. The bit rate code is read
    // with no range, so a negative code can arrive here and is then rejected by isUsable.
    capjson::readInt(in, "f_maxAl_sduAudioFrames", m_maxAudioFrames, 0, kMaxPacketization);
    capjson::readInt(in, "f_bitRate", m_bitRateCode);
    capjson::readBool(in, "f_gsmAmrComfortNoise", m_gsmAmrComfortNoise);
    capjson::readBool(in, "f_gsmEfrComfortNoise", m_gsmEfrComfortNoise);
    capjson::readBool(in, "f_is_641ComfortNoise", m_is641ComfortNoise);
    capjson::readBool(in, "f_pdcEFRComfortNoise", m_pdcEfrComfortNoise);
}

int CapabilityAudioAMR::compare(const Capability* other, uint64_t skip) const {
    CompareMarks m;
    // If CompareMarks does not take the base result, or the other capability is another class, the
    // two capabilities are incomparable (-2).
    if (!m.take(CapabilityAudio::compare(other, skip))) return -2;
    const auto* o = dynamic_cast<const CapabilityAudioAMR*>(other);
    if (!o) return -2;
    if (!(skip & SKIP_FRAMES)) m.number(m_maxAudioFrames, o->m_maxAudioFrames);
    if (!(skip & SKIP_BITRATECODE)) m.number(m_bitRateCode, o->m_bitRateCode);
    if (!(skip & SKIP_GSMAMR_CN)) m.number(m_gsmAmrComfortNoise, o->m_gsmAmrComfortNoise);
    if (!(skip & SKIP_GSMEFR_CN)) m.number(m_gsmEfrComfortNoise, o->m_gsmEfrComfortNoise);
    if (!(skip & SKIP_IS641_CN)) m.number(m_is641ComfortNoise, o->m_is641ComfortNoise);
    if (!(skip & SKIP_PDCEFR_CN)) m.number(m_pdcEfrComfortNoise, o->m_pdcEfrComfortNoise);
    return m.result();
}

bool CapabilityAudioAMR::isUsable(uint64_t skip) const {
    if (!CapabilityAudio::isUsable(skip)) return false;
    // Zero frames per AL-SDU cannot carry audio, so the capability is unusable even though
    // fromJSON accepts 0.
    if (!(skip & SKIP_FRAMES) && m_maxAudioFrames <= 0) return false;
    if (!(skip & SKIP_BITRATECODE) && m_bitRateCode < 0) return false;
    return true;
}

void CapabilityAudioAMR::intersect(const Capability* other, uint64_t skip) {
    CapabilityAudio::intersect(other, skip);
    const auto* o = dynamic_cast<const CapabilityAudioAMR*>(other);
    if (!o) return;
    // Narrowing keeps the smaller count and the smaller code, and keeps a comfort-noise flag only
    // if both sides set it; for example, 4 frames against 2 leaves 2. With another class only the
    // base intersect has effect.
    if (!(skip & SKIP_FRAMES) && o->m_maxAudioFrames < m_maxAudioFrames) m_maxAudioFrames = o->m_maxAudioFrames;
    if (!(skip & SKIP_BITRATECODE) && o->m_bitRateCode < m_bitRateCode) m_bitRateCode = o->m_bitRateCode;
    if (!(skip & SKIP_GSMAMR_CN)) m_gsmAmrComfortNoise = m_gsmAmrComfortNoise && o->m_gsmAmrComfortNoise;
    if (!(skip & SKIP_GSMEFR_CN)) m_gsmEfrComfortNoise = m_gsmEfrComfortNoise && o->m_gsmEfrComfortNoise;
    if (!(skip & SKIP_IS641_CN)) m_is641ComfortNoise = m_is641ComfortNoise && o->m_is641ComfortNoise;
    if (!(skip & SKIP_PDCEFR_CN)) m_pdcEfrComfortNoise = m_pdcEfrComfortNoise && o->m_pdcEfrComfortNoise;
}

int CapabilityAudioAMR::getOverheadBitrate(int kind, int bitrate) const {
    (void)bitrate;
    // Any overhead kind other than IP/UDP/RTP yields -1, and the bitrate argument is ignored.
    return kind == OVERHEAD_IP_UDP_RTP ? overheadPerPacket(16000, m_maxAudioFrames) : -1;
}
