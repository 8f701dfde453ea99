/*
 * Implements G.722.1 Annex C, where the frames per packet are ordered as a number and the rate
 * mask is ordered as a set. fromJSON and isUsable keep the mask within kAllModes, compare orders
 * masks by subset, and intersect narrows a mask to the rates both sides offer. The bitrate queries
 * take their answer from the highest or lowest rate bit present.
 */
#include "telephony/capabilities/CapabilityAudioG7221C.h"

#include "base/json/JSON.h"
#include "telephony/capabilities/CapabilityRules.h"

// Annex C is carried at a 32000 Hz clock rate.
CapabilityAudioG7221C::CapabilityAudioG7221C() : CapabilityAudio(CAPCLASS_G7221C) { setClockRate(32000); }

CapabilityAudioG7221C* CapabilityAudioG7221C::clone() const { return cloneInto(*this, new CapabilityAudioG7221C()); }

void CapabilityAudioG7221C::copyTo(Capability* target) const {
    if (auto* t = dynamic_cast<CapabilityAudioG7221C*>(target)) {
        t->m_maxFramesPerPacket = m_maxFramesPerPacket;
        t->m_supportedModes = m_supportedModes;
    }
    CapabilityAudio::copyTo(target);
}

void CapabilityAudioG7221C::toJSON(JSON_object& out) const {
    CapabilityAudio::toJSON(out);
    out.set("f_maxFramesPerPacket", m_maxFramesPerPacket);
    out.set("f_supportedExtendedModes", m_supportedModes);
}

void CapabilityAudioG7221C::fromJSON(const JSON_object& in) {
    CapabilityAudio::fromJSON(in);
    capjson::readInt(in, "f_maxFramesPerPacket", m_maxFramesPerPacket, 0, kMaxPacketization);
    // The mask is taken only when the key reads and the value carries no bit outside the three
    // rates; otherwise the current mask stays. An empty mask passes this check but fails isUsable.
    int32_t modes = 0;
    if (capjson::readInt(in, "f_supportedExtendedModes", modes) && (modes & ~kAllModes) == 0)
        m_supportedModes = modes;
}

int CapabilityAudioG7221C::compare(const Capability* other, uint64_t skip) const {
    CompareMarks m;
    if (!m.take(CapabilityAudio::compare(other, skip))) return -2;
    const auto* o = dynamic_cast<const CapabilityAudioG7221C*>(other);
    if (!o) return -2;
    if (!(skip & SKIP_FRAMES)) m.number(m_maxFramesPerPacket, o->m_maxFramesPerPacket);
    // Differing masks are ordered by subset. For 0x30 against 0x70 the common bits are 0x30, this
    // side's own mask, so this side is below. For 0x10 against 0x40 the common bits are 0, neither
    // mask is a subset, and the result is -2.
    if (!(skip & SKIP_MODES) && m_supportedModes != o->m_supportedModes) {
        int common = m_supportedModes & o->m_supportedModes;
        if (common == m_supportedModes) m.setBelow();
        else if (common == o->m_supportedModes) m.setAbove();
        else return -2;
    }
    return m.result();
}

bool CapabilityAudioG7221C::isUsable(uint64_t skip) const {
    if (!CapabilityAudio::isUsable(skip)) return false;
    if (!(skip & SKIP_FRAMES) && m_maxFramesPerPacket <= 0) return false;
    if (!(skip & SKIP_MODES) && (m_supportedModes == 0 || (m_supportedModes & ~kAllModes) != 0)) return false;
    return true;
}

void CapabilityAudioG7221C::intersect(const Capability* other, uint64_t skip) {
    CapabilityAudio::intersect(other, skip);
    const auto* o = dynamic_cast<const CapabilityAudioG7221C*>(other);
    if (!o) return;
    if (!(skip & SKIP_FRAMES) && o->m_maxFramesPerPacket < m_maxFramesPerPacket)
        m_maxFramesPerPacket = o->m_maxFramesPerPacket;
    // The mask narrows to the rates both sides offer, which can leave it empty and so unusable.
    if (!(skip & SKIP_MODES)) m_supportedModes &= o->m_supportedModes;
}

int CapabilityAudioG7221C::getOverheadBitrate(int kind, int bitrate) const {
    (void)bitrate;
    return kind == OVERHEAD_IP_UDP_RTP ? overheadPerPacket(16000, m_maxFramesPerPacket) : -1;
}

int CapabilityAudioG7221C::getMaxBitrate() const {
    // Tries the fastest mode first, so a mask of 0x60 gives 320, while getMinBitrate on the same
    // mask gives 240. An empty mask gives -1.
    for (int mode : {MODE_48K, MODE_32K, MODE_24K})
        if (m_supportedModes & mode) return getBitrateOfMode(mode);
    return -1;
}

int CapabilityAudioG7221C::getMinBitrate() const {
    for (int mode : {MODE_24K, MODE_32K, MODE_48K})
        if (m_supportedModes & mode) return getBitrateOfMode(mode);
    return -1;
}

// Expects exactly one mode bit; a combined mask such as 0x30 gives -1.
int CapabilityAudioG7221C::getBitrateOfMode(int mode) {
    switch (mode) {
    case MODE_48K: return 480;
    case MODE_32K: return 320;
    case MODE_24K: return 240;
    default: return -1;
    }
}

int CapabilityAudioG7221C::getHighestMode(const CapabilityAudioG7221C* capability) {
    if (!capability) return 0;
    int modes = capability->getSupportedModes();
    if (modes & MODE_48K) return MODE_48K;
    if (modes & MODE_32K) return MODE_32K;
    // Yields MODE_24K if that bit is set, otherwise 0.
    return modes & MODE_24K;
}

bool CapabilityAudioG7221C::supportsMode(const CapabilityAudioG7221C* capability, int mode) {
    // A null capability supports no mode; when mode has several bits, any one of them suffices.
    return capability && (capability->getSupportedModes() & mode) != 0;
}
