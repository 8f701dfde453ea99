/*
 * Implements H.261 on top of the video base. Two MPI fields define the supported formats (QCIF and
 * CIF), and frame rates follow from them. Each overridden step calls the CapabilityVideo step
 * first and then handles the H.261 fields. The private formatsForSkip decides which formats
 * compare and isUsable look at, and there the QCIF and CIF skip bits select formats rather than
 * exclude them.
 */
#include "telephony/capabilities/CapabilityVideoH261.h"

#include "base/json/JSON.h"
#include "telephony/capabilities/CapabilityRules.h"

namespace {
constexpr double kFrameRate = 29.97;
}

// H.261 video runs on a 90 kHz RTP clock, set here instead of being left unset.
CapabilityVideoH261::CapabilityVideoH261() : CapabilityVideo(CAPCLASS_H261) { setClockRate(90000); }

CapabilityVideoH261* CapabilityVideoH261::clone() const { return cloneInto(*this, new CapabilityVideoH261()); }

void CapabilityVideoH261::copyTo(Capability* target) const {
    // When the target is not H.261, only the video and base fields are copied.
    if (auto* t = dynamic_cast<CapabilityVideoH261*>(target)) {
        t->m_maxBitrate = m_maxBitrate;
        t->m_qcifMPI = m_qcifMPI;
        t->m_cifMPI = m_cifMPI;
        t->m_tradeOff = m_tradeOff;
        t->m_stillImage = m_stillImage;
    }
    CapabilityVideo::copyTo(target);
}

void CapabilityVideoH261::toJSON(JSON_object& out) const {
    CapabilityVideo::toJSON(out);
    out.set("f_qcifMPI", m_qcifMPI);
    out.set("f_cifMPI", m_cifMPI);
    out.set("f_temporalSpatialTradeOffCapability", m_tradeOff);
    out.set("f_maxBitRate", m_maxBitrate);
    out.set("f_stillImageTransmission", m_stillImage);
}

void CapabilityVideoH261::fromJSON(const JSON_object& in) {
    CapabilityVideo::fromJSON(in);
    // MPIs outside 0 to kMaxMPI (4) are rejected and the old value stays; the bitrate is read
    // without any range.
    capjson::readInt(in, "f_qcifMPI", m_qcifMPI, 0, kMaxMPI);
    capjson::readInt(in, "f_cifMPI", m_cifMPI, 0, kMaxMPI);
    capjson::readBool(in, "f_temporalSpatialTradeOffCapability", m_tradeOff);
    capjson::readInt(in, "f_maxBitRate", m_maxBitrate);
    capjson::readBool(in, "f_stillImageTransmission", m_stillImage);
}

int32_t CapabilityVideoH261::formatsForSkip(uint64_t skip) const {
    int32_t formats = getVideoFormats();
    // The bit must be set for the format to stay. Example: skip holding only SKIP_CIF leaves CIF
    // and drops QCIF.
    if (!(skip & SKIP_QCIF)) formats &= ~VIDEOFORMAT_QCIF;
    if (!(skip & SKIP_CIF)) formats &= ~VIDEOFORMAT_CIF;
    return formats;
}

int CapabilityVideoH261::compare(const Capability* other, uint64_t skip) const {
    CompareMarks m;
    if (!m.take(CapabilityVideo::compare(other, skip))) return -2;
    const auto* o = dynamic_cast<const CapabilityVideoH261*>(other);
    if (!o) return -2;
    // A -1 bitrate means no limit and ranks above any number. Two equal values add no mark.
    if (!(skip & SKIP_MAXBITRATE)) m.limit(m_maxBitrate, o->m_maxBitrate);
    int32_t mine = getHighestVideoFormat(formatsForSkip(skip));
    int32_t theirs = getHighestVideoFormat(o->formatsForSkip(skip));
    // Format bits are compared as numbers, so CIF (0x10) outranks QCIF (0x2). Only when the
    // highest formats match are frame rates compared. Example: CIF at MPI 1 (29.97) against MPI 2
    // (14.985) is above. When neither side has a format taking part, both rates are 0.0 and no
    // mark is set.
    if (mine != theirs) m.number(mine, theirs);
    else if (getMaxFrameRate(mine) > o->getMaxFrameRate(theirs)) m.setAbove();
    else if (getMaxFrameRate(mine) < o->getMaxFrameRate(theirs)) m.setBelow();
    // A true flag counts as 1, so having the option ranks above lacking it.
    if (!(skip & SKIP_TRADEOFF)) m.number(m_tradeOff, o->m_tradeOff);
    if (!(skip & SKIP_STILLIMAGE)) m.number(m_stillImage, o->m_stillImage);
    return m.result();
}

bool CapabilityVideoH261::isUsable(uint64_t skip) const {
    // With skip 0 no format takes part, so false is returned whatever the MPIs are.
    return CapabilityVideo::isUsable(skip) && formatsForSkip(skip) != 0;
}

void CapabilityVideoH261::intersect(const Capability* other, uint64_t skip) {
    CapabilityVideo::intersect(other, skip);
    const auto* o = dynamic_cast<const CapabilityVideoH261*>(other);
    if (!o) return;
    // Either side's -1 makes the result -1; otherwise the smaller limit is kept.
    if (!(skip & SKIP_MAXBITRATE)) narrowLimit(m_maxBitrate, o->m_maxBitrate);
    // The longer picture interval is the one both can keep up with.
    if (!(skip & SKIP_QCIF) && o->m_qcifMPI > m_qcifMPI) m_qcifMPI = o->m_qcifMPI;
    if (!(skip & SKIP_CIF) && o->m_cifMPI > m_cifMPI) m_cifMPI = o->m_cifMPI;
    // A flag survives only when both sides have it.
    if (!(skip & SKIP_TRADEOFF)) m_tradeOff = m_tradeOff && o->m_tradeOff;
    if (!(skip & SKIP_STILLIMAGE)) m_stillImage = m_stillImage && o->m_stillImage;
}

UniStr CapabilityVideoH261::getAnnexes() const { return m_stillImage ? UniStr("D") : UniStr(); }

int CapabilityVideoH261::getOverheadBitrate(int kind, int bitrate) const {
    // m_maxBitrate is in units of 100 bit/s, the unit videoOverheadBitrate expects for its
    // fallback when bitrate is -1.
    return videoOverheadBitrate(kind, bitrate, getMaxBitrate());
}

int32_t CapabilityVideoH261::getVideoFormats() const {
    int32_t formats = 0;
    if (m_qcifMPI > 0) formats |= VIDEOFORMAT_QCIF;
    if (m_cifMPI > 0) formats |= VIDEOFORMAT_CIF;
    return formats;
}

double CapabilityVideoH261::getMaxFrameRate(int32_t format) const {
    int mpi = getMPI(format);
    // Example: MPI 2 gives 29.97 / 2 = 14.985 frames per second. An unsupported format has MPI 0
    // and gets 0.0, which avoids the division.
    return mpi > 0 ? kFrameRate / mpi : 0.0;
}

int CapabilityVideoH261::getMPI(int32_t format) const {
    // A mask holding CIF and another format passes this check but matches neither comparison
    // below, so it yields 0.
    if (!supportsVideoFormat(format)) return 0;
    if (format == VIDEOFORMAT_CIF) return m_cifMPI;
    if (format == VIDEOFORMAT_QCIF) return m_qcifMPI;
    return 0;
}
