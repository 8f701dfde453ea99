/*
 * Implements VP8 negotiation over three fields: a maximum bitrate, max-fr and max-fs. copyTo, the
 * JSON methods, compare and intersect each hand the base part to CapabilityVideo first and then
 * handle the three fields. Only compare, isUsable and intersect honour the class's skip bits. The
 * format mask and the frame rate are derived from max-fs and max-fr on each call instead of being
 * stored.
 */
#include "telephony/capabilities/CapabilityVideoVP8.h"

#include <string>

#include "base/json/JSON.h"
#include "telephony/capabilities/CapabilityRules.h"

CapabilityVideoVP8::CapabilityVideoVP8() : CapabilityVideo(CAPCLASS_VP8) { setClockRate(90000); }

CapabilityVideoVP8* CapabilityVideoVP8::clone() const { return cloneInto(*this, new CapabilityVideoVP8()); }

// The VP8 fields are copied only when the target is VP8, but the base part is copied either way.
void CapabilityVideoVP8::copyTo(Capability* target) const {
    if (auto* t = dynamic_cast<CapabilityVideoVP8*>(target)) {
        t->m_maxBitrate = m_maxBitrate;
        t->m_maxFr = m_maxFr;
        t->m_maxFs = m_maxFs;
    }
    CapabilityVideo::copyTo(target);
}

void CapabilityVideoVP8::toJSON(JSON_object& out) const {
    CapabilityVideo::toJSON(out);
    out.set("f_maxBitRate", m_maxBitrate);
    out.set("f_max_fr", m_maxFr);
    out.set("f_max_fs", m_maxFs);
}

void CapabilityVideoVP8::fromJSON(const JSON_object& in) {
    CapabilityVideo::fromJSON(in);
    capjson::readInt(in, "f_maxBitRate", m_maxBitrate);
    // max-fr and max-fs are read with the range 0 to INT32_MAX passed to readInt, while the
    // bitrate gets no range.
    capjson::readInt(in, "f_max_fr", m_maxFr, 0, INT32_MAX);
    capjson::readInt(in, "f_max_fs", m_maxFs, 0, INT32_MAX);
}

int CapabilityVideoVP8::compare(const Capability* other, uint64_t skip) const {
    CompareMarks m;
    // A base mismatch, or another class on the other side, ends the comparison at -2 before any
    // VP8 field is looked at.
    if (!m.take(CapabilityVideo::compare(other, skip))) return -2;
    const auto* o = dynamic_cast<const CapabilityVideoVP8*>(other);
    if (!o) return -2;
    if (!(skip & SKIP_MAXBITRATE)) m.limit(m_maxBitrate, o->m_maxBitrate);
    if (!(skip & SKIP_MAXFR)) m.number(m_maxFr, o->m_maxFr);
    if (!(skip & SKIP_MAXFS)) m.number(m_maxFs, o->m_maxFs);
    return m.result();
}

bool CapabilityVideoVP8::isUsable(uint64_t skip) const {
    if (!CapabilityVideo::isUsable(skip)) return false;
    if (!(skip & SKIP_MAXFR) && m_maxFr <= 0) return false;
    if (!(skip & SKIP_MAXFS) && m_maxFs <= 0) return false;
    return true;
}

void CapabilityVideoVP8::intersect(const Capability* other, uint64_t skip) {
    CapabilityVideo::intersect(other, skip);
    const auto* o = dynamic_cast<const CapabilityVideoVP8*>(other);
    if (!o) return;
    if (!(skip & SKIP_MAXBITRATE)) narrowLimit(m_maxBitrate, o->m_maxBitrate);
    // Intersection keeps the smaller max-fr and max-fs, and the bitrate narrows through
    // narrowLimit.
    if (!(skip & SKIP_MAXFR) && o->m_maxFr < m_maxFr) m_maxFr = o->m_maxFr;
    if (!(skip & SKIP_MAXFS) && o->m_maxFs < m_maxFs) m_maxFs = o->m_maxFs;
}

int CapabilityVideoVP8::getOverheadBitrate(int kind, int bitrate) const {
    return videoOverheadBitrate(kind, bitrate, getMaxBitrate());
}

UniStr CapabilityVideoVP8::getParametersString() const {
    return UniStr("max-fr=" + std::to_string(m_maxFr) + " max-fs=" + std::to_string(m_maxFs));
}

int32_t CapabilityVideoVP8::getVideoFormats() const {
    int32_t formats = 0;
    // Each single bit from SQCIF up to 4K UHD is tried, so a format bit outside that span is never
    // set. Example: max-fs 3600 admits each format of at most 3600 macroblocks.
    for (int32_t f = VIDEOFORMAT_SQCIF; f <= VIDEOFORMAT_4KUHD; f <<= 1)
        if (getVideoFormatMacroblocks(f) <= m_maxFs) formats |= f;
    return formats;
}

double CapabilityVideoVP8::getMaxFrameRate(int32_t format) const {
    (void)format;
    return m_maxFr;
}
