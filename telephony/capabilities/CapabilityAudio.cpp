/*
 * Specialises the capability root for audio. Every audio capability is marked CAPMEDIA_AUDIO at
 * construction. The packetized variant keeps one extra count, defaults its clock to 8000 Hz and
 * adds the count to copying, JSON, compare, isUsable and intersect after the base step.
 */
#include "telephony/capabilities/CapabilityAudio.h"

#include "base/json/JSON.h"
#include "telephony/capabilities/CapabilityRules.h"

CapabilityAudio::CapabilityAudio(int32_t capClass) : Capability(capClass) { setMediaType(CAPMEDIA_AUDIO); }

CapabilityAudio* CapabilityAudio::clone() const { return cloneInto(*this, new CapabilityAudio(getClass())); }

// Frame length is 1000 / value ms, so 50 means 20 ms frames; classes not listed give -1.
int CapabilityAudio::getFramesPerSecond() const {
    switch (getClass()) {
    case CAPCLASS_G7231: return 33;
    case CAPCLASS_G711A:
    case CAPCLASS_G711U:
    case CAPCLASS_G722: return 1000;
    case CAPCLASS_GSMFR:
    case CAPCLASS_AMR:
    case CAPCLASS_G7221:
    case CAPCLASS_G7221C: return 50;
    case CAPCLASS_G728: return 400;
    case CAPCLASS_G729: return 100;
    default: return -1;
    }
}

CapabilityAudioPacketized::CapabilityAudioPacketized(int32_t capClass, int value)
    : CapabilityAudio(capClass), m_value(value) {
    // The rate is stored as an explicit clock rate, so getClockRate returns 8000 even where the
    // class table lists another rate.
    setClockRate(8000);
}

void CapabilityAudioPacketized::copyTo(Capability* target) const {
    // The value is copied only onto a packetized target, while the base fields are copied either
    // way.
    if (auto* t = dynamic_cast<CapabilityAudioPacketized*>(target)) t->m_value = m_value;
    CapabilityAudio::copyTo(target);
}

void CapabilityAudioPacketized::toJSON(JSON_object& out) const {
    CapabilityAudio::toJSON(out);
    out.set("value", m_value);
}

void CapabilityAudioPacketized::fromJSON(const JSON_object& in) {
    CapabilityAudio::fromJSON(in);
    capjson::readInt(in, "value", m_value, 0, kMaxPacketization);
}

int CapabilityAudioPacketized::compare(const Capability* other, uint64_t skip) const {
    CompareMarks m;
    // A non-comparable base result, or an other that is not packetized, ends with -2 before the
    // value is compared.
    if (!m.take(CapabilityAudio::compare(other, skip))) return -2;
    const auto* o = dynamic_cast<const CapabilityAudioPacketized*>(other);
    if (!o) return -2;
    if (!(skip & SKIP_PACKETIZATION)) m.number(m_value, o->m_value);
    return m.result();
}

bool CapabilityAudioPacketized::isUsable(uint64_t skip) const {
    // A value of 0 makes the capability unusable unless SKIP_PACKETIZATION is set.
    return CapabilityAudio::isUsable(skip) && ((skip & SKIP_PACKETIZATION) || m_value > 0);
}

void CapabilityAudioPacketized::intersect(const Capability* other, uint64_t skip) {
    CapabilityAudio::intersect(other, skip);
    const auto* o = dynamic_cast<const CapabilityAudioPacketized*>(other);
    // The smaller of the two values is kept, so 30 against 20 leaves 20.
    if (o && !(skip & SKIP_PACKETIZATION) && o->m_value < m_value) m_value = o->m_value;
}
