/*
 * Adds a maximum bitrate to the base Capability state: copies and JSON output always carry it,
 * while compare, isUsable and intersect run the base step first and then handle the bitrate unless
 * skip has SKIP_MAXBITRATE.
 */
#include "telephony/capabilities/CapabilityData.h"

#include "base/json/JSON.h"
#include "telephony/capabilities/CapabilityRules.h"

CapabilityData::CapabilityData(int32_t capClass) : Capability(capClass) { setMediaType(CAPMEDIA_DATA); }

CapabilityData* CapabilityData::clone() const { return cloneInto(*this, new CapabilityData(getClass())); }

void CapabilityData::copyTo(Capability* target) const {
    if (auto* t = dynamic_cast<CapabilityData*>(target)) t->m_maxBitrate = m_maxBitrate;
    Capability::copyTo(target);
}

void CapabilityData::toJSON(JSON_object& out) const {
    Capability::toJSON(out);
    // Goes through the virtual getter, so a subclass override decides the value written.
    out.set("f_maxBitRate", getDataMaxBitrate());
}

int CapabilityData::compare(const Capability* other, uint64_t skip) const {
    CompareMarks m;
    if (!m.take(Capability::compare(other, skip))) return -2;
    const auto* o = dynamic_cast<const CapabilityData*>(other);
    if (!o) return -2;
    if (!(skip & SKIP_MAXBITRATE)) m.number(m_maxBitrate, o->m_maxBitrate);
    return m.result();
}

bool CapabilityData::isUsable(uint64_t skip) const {
    // A bitrate of 0 passes; only a negative one fails.
    return Capability::isUsable(skip) && ((skip & SKIP_MAXBITRATE) || m_maxBitrate >= 0);
}

void CapabilityData::intersect(const Capability* other, uint64_t skip) {
    Capability::intersect(other, skip);
    const auto* o = dynamic_cast<const CapabilityData*>(other);
    // The lower bitrate wins: 640 against 384 leaves 384; a capability of another class changes
    // nothing here.
    if (o && !(skip & SKIP_MAXBITRATE) && o->m_maxBitrate < m_maxBitrate) m_maxBitrate = o->m_maxBitrate;
}

CapabilityDataH224* CapabilityDataH224::clone() const { return cloneInto(*this, new CapabilityDataH224()); }
