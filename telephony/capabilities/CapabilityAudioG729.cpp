/*
 * Implements G.729 with its frames per packet and its annex A and B flags. copyTo, toJSON,
 * fromJSON, compare, isUsable and intersect each handle the CapabilityAudio fields first, and the
 * annexes are also exposed as letters.
 */
#include "telephony/capabilities/CapabilityAudioG729.h"

#include "base/json/JSON.h"
#include "telephony/capabilities/CapabilityRules.h"

// G.729 is carried at an 8000 Hz clock rate.
CapabilityAudioG729::CapabilityAudioG729() : CapabilityAudio(CAPCLASS_G729) { setClockRate(8000); }

CapabilityAudioG729* CapabilityAudioG729::clone() const { return cloneInto(*this, new CapabilityAudioG729()); }

void CapabilityAudioG729::copyTo(Capability* target) const {
    if (auto* t = dynamic_cast<CapabilityAudioG729*>(target)) {
        t->m_framesPerPacket = m_framesPerPacket;
        t->m_annexA = m_annexA;
        t->m_annexB = m_annexB;
    }
    CapabilityAudio::copyTo(target);
}

void CapabilityAudioG729::toJSON(JSON_object& out) const {
    CapabilityAudio::toJSON(out);
    out.set("f_annexA", m_annexA);
    out.set("f_annexB", m_annexB);
    out.set("value", m_framesPerPacket);
}

void CapabilityAudioG729::fromJSON(const JSON_object& in) {
    CapabilityAudio::fromJSON(in);
    // The frame count is read within 0 to kMaxPacketization; isUsable rejects 0.
    capjson::readInt(in, "value_", m_framesPerPacket, 0, kMaxPacketization);
    capjson::readBool(in, "f_annexA", m_annexA);
    capjson::readBool(in, "f_annexB", m_annexB);
}

int CapabilityAudioG729::compare(const Capability* other, uint64_t skip) const {
    CompareMarks m;
    if (!m.take(CapabilityAudio::compare(other, skip))) return -2;
    const auto* o = dynamic_cast<const CapabilityAudioG729*>(other);
    if (!o) return -2;
    // The annex flags go through m.number as 0 or 1 values, like the frame count.
    if (!(skip & SKIP_FRAMES)) m.number(m_framesPerPacket, o->m_framesPerPacket);
    if (!(skip & SKIP_ANNEXA)) m.number(m_annexA, o->m_annexA);
    if (!(skip & SKIP_ANNEXB)) m.number(m_annexB, o->m_annexB);
    return m.result();
}

bool CapabilityAudioG729::isUsable(uint64_t skip) const {
    // Beyond the base check, only the frames per packet decide usability, and only while
    // SKIP_FRAMES is clear.
    return CapabilityAudio::isUsable(skip) && ((skip & SKIP_FRAMES) || m_framesPerPacket > 0);
}

void CapabilityAudioG729::intersect(const Capability* other, uint64_t skip) {
    CapabilityAudio::intersect(other, skip);
    const auto* o = dynamic_cast<const CapabilityAudioG729*>(other);
    if (!o) return;
    // The frame count narrows to the smaller side, and each annex stays only if both sides have
    // it.
    if (!(skip & SKIP_FRAMES) && o->m_framesPerPacket < m_framesPerPacket) m_framesPerPacket = o->m_framesPerPacket;
    if (!(skip & SKIP_ANNEXA)) m_annexA = m_annexA && o->m_annexA;
    if (!(skip & SKIP_ANNEXB)) m_annexB = m_annexB && o->m_annexB;
}

int CapabilityAudioG729::getOverheadBitrate(int kind, int bitrate) const {
    (void)bitrate;
    // The bitrate argument is ignored; any other kind gives -1.
    return kind == OVERHEAD_IP_UDP_RTP ? overheadPerPacket(32000, m_framesPerPacket) : -1;
}

UniStr CapabilityAudioG729::getAnnexes() const {
    // With both annexes set the result is "AB", in that order.
    if (m_annexA && m_annexB) return UniStr("AB");
    if (m_annexA) return UniStr("A");
    if (m_annexB) return UniStr("B");
    return UniStr();
}

void CapabilityAudioG729::setAnnexes(const char* letters, bool on) {
    // A null string acts as an empty one. Letters go through the virtual setters, so with on set
    // to false the named annexes are cleared; for example, "ab" with false clears both.
    for (const char* p = letters ? letters : ""; *p; ++p) {
        if (*p == 'A' || *p == 'a') setAnnexA(on);
        else if (*p == 'B' || *p == 'b') setAnnexB(on);
    }
}
