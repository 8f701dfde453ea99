/*
 * Implements G.723.1 with its frames per AL-SDU and its silence suppression flag. Each is copied,
 * serialized, compared and narrowed alongside the CapabilityAudio fields unless its skip bit is
 * set.
 */
#include "telephony/capabilities/CapabilityAudioG7231.h"

#include "base/json/JSON.h"
#include "telephony/capabilities/CapabilityRules.h"

// G.723.1 is carried at an 8000 Hz clock rate.
CapabilityAudioG7231::CapabilityAudioG7231() : CapabilityAudio(CAPCLASS_G7231) { setClockRate(8000); }

CapabilityAudioG7231* CapabilityAudioG7231::clone() const { return cloneInto(*this, new CapabilityAudioG7231()); }

void CapabilityAudioG7231::copyTo(Capability* target) const {
    if (auto* t = dynamic_cast<CapabilityAudioG7231*>(target)) {
        t->m_maxAudioFrames = m_maxAudioFrames;
        t->m_silenceSuppression = m_silenceSuppression;
    }
    CapabilityAudio::copyTo(target);
}

void CapabilityAudioG7231::toJSON(JSON_object& out) const {
    CapabilityAudio::toJSON(out);
    out.set("f_maxAl_sduAudioFrames", m_maxAudioFrames);
    out.set("f_silenceSuppression", m_silenceSuppression);
}

void CapabilityAudioG7231::fromJSON(const JSON_object& in) {
    CapabilityAudio::fromJSON(in);
    // The frame count is read within 0 to kMaxPacketization; 0 is accepted here but isUsable
    // rejects it.
    capjson::readInt(in, "f_maxAl_sduAudioFrames", m_maxAudioFrames, 0, kMaxPacketization);
    capjson::readBool(in, "f_silenceSuppression", m_silenceSuppression);
}

int CapabilityAudioG7231::compare(const Capability* other, uint64_t skip) const {
    CompareMarks m;
    // A base result that CompareMarks does not take, or another class, gives -2.
    if (!m.take(CapabilityAudio::compare(other, skip))) return -2;
    const auto* o = dynamic_cast<const CapabilityAudioG7231*>(other);
    if (!o) return -2;
    if (!(skip & SKIP_FRAMES)) m.number(m_maxAudioFrames, o->m_maxAudioFrames);
    if (!(skip & SKIP_SILENCESUPPRESSION)) m.number(m_silenceSuppression, o->m_silenceSuppression);
    return m.result();
}

bool CapabilityAudioG7231::isUsable(uint64_t skip) const {
    // Silence suppression does not affect usability; unless SKIP_FRAMES is set, only a frame count
    // above 0 is needed.
    return CapabilityAudio::isUsable(skip) && ((skip & SKIP_FRAMES) || m_maxAudioFrames > 0);
}

void CapabilityAudioG7231::intersect(const Capability* other, uint64_t skip) {
    CapabilityAudio::intersect(other, skip);
    const auto* o = dynamic_cast<const CapabilityAudioG7231*>(other);
    if (!o) return;
    if (!(skip & SKIP_FRAMES) && o->m_maxAudioFrames < m_maxAudioFrames) m_maxAudioFrames = o->m_maxAudioFrames;
    // Silence suppression survives only when both sides have it, and the frame count drops to the
    // smaller of the two.
    if (!(skip & SKIP_SILENCESUPPRESSION)) m_silenceSuppression = m_silenceSuppression && o->m_silenceSuppression;
}

int CapabilityAudioG7231::getOverheadBitrate(int kind, int bitrate) const {
    (void)bitrate;
    // The bitrate argument is ignored; kinds other than IP/UDP/RTP give -1.
    return kind == OVERHEAD_IP_UDP_RTP ? overheadPerPacket(10880, m_maxAudioFrames) : -1;
}

// Reports annex "A" from the silence suppression flag alone.
UniStr CapabilityAudioG7231::getAnnexes() const { return m_silenceSuppression ? UniStr("A") : UniStr(); }
