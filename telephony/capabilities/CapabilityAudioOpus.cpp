/*
 * Keeps the eleven Opus fmtp parameters as raw ints, -1 meaning absent, described by one table in
 * enum order that gives each its JSON key, SDP name, absent value and usable range. getParameter
 * substitutes the absent value, while getParameterValue and JSON output see the raw one. compare,
 * isUsable and intersect run the CapabilityAudio step first, then walk the parameters, passing
 * over any whose skip bit is set. fromJSON clears every parameter before reading, so keys the
 * object lacks leave parameters absent.
 */
#include "telephony/capabilities/CapabilityAudioOpus.h"

#include "base/json/JSON.h"
#include "telephony/capabilities/CapabilityRules.h"

namespace {

struct ParameterInfo {
    const char* sdpName;
    const char* jsonKey;
    int absentValue;
    int min;
    int max;
    // When true, isUsable also rejects values divisible by neither 3 nor 5: 10 and 3 pass, while 1
    // and 7 fail even though they lie inside 1..120.
    bool packetTime;  // also a multiple of 3 or 5 ms
};

// Ranges of a usable capability. Packet times must be positive: a zero or
// negative one describes no packet at all.
constexpr ParameterInfo kParameters[CapabilityAudioOpus::PARAMETER_COUNT] = {
    {"maxplaybackrate", "f_maxplaybackrate", 48000, 8000, 48000, false},
    {"sprop-maxcapturerate", "f_sprop_maxcapturerate", 48000, 8000, 48000, false},
    {"maxptime", "f_maxptime", 120, 1, 120, true},
    {"ptime", "f_ptime", 20, 1, 120, true},
    {"minptime", "f_minptime", 3, 1, 120, true},
    {"maxaveragebitrate", "f_maxaveragebitrate", 128000, 1, INT32_MAX, false},
    {"stereo", "f_stereo", 0, 0, 1, false},
    {"sprop-stereo", "f_sprop_stereo", 0, 0, 1, false},
    {"cbr", "f_cbr", 0, 0, 1, false},
    {"useinbandfec", "f_useinbandfec", 0, 0, 1, false},
    {"usedtx", "f_usedtx", 0, 0, 1, false},
};

bool validIndex(int index) { return index >= 0 && index < CapabilityAudioOpus::PARAMETER_COUNT; }

// Index 0 gives 0x100000 and index 10 (usedtx) gives 0x40000000, matching the skip bits the header
// lists.
uint64_t skipBit(int index) { return CapabilityAudioOpus::kFirstSkipBit << index; }

}  // namespace

CapabilityAudioOpus::CapabilityAudioOpus() : CapabilityAudio(CAPCLASS_OPUS) {
    setClockRate(48000);
    resetParameters();
}

CapabilityAudioOpus* CapabilityAudioOpus::clone() const { return cloneInto(*this, new CapabilityAudioOpus()); }

void CapabilityAudioOpus::copyTo(Capability* target) const {
    // A target that is not Opus gets only the CapabilityAudio copy; the raw values are copied,
    // absent markers included.
    if (auto* t = dynamic_cast<CapabilityAudioOpus*>(target))
        for (int i = 0; i < PARAMETER_COUNT; ++i) t->m_params[i] = m_params[i];
    CapabilityAudio::copyTo(target);
}

// Uses the value in use, so an absent maxaveragebitrate gives 128000 / 100 = 1280.
int CapabilityAudioOpus::getMaxBitrate() const { return getMaxAverageBitrate() / 100; }

int CapabilityAudioOpus::getOverheadBitrate(int kind, int bitrate) const {
    (void)bitrate;
    if (kind != OVERHEAD_IP_UDP_RTP) return -1;
    int ptime = getPtimeValue();
    if (ptime < 1) ptime = getAbsentValue(PTIME);
    // Packets per second times 320, with integer division: ptime 20 gives 50 * 320 = 16000, and
    // ptime 30 gives 33 * 320 = 10560.
    return 1000 / ptime * 320;
}

void CapabilityAudioOpus::toJSON(JSON_object& out) const {
    CapabilityAudio::toJSON(out);
    for (int i = 0; i < PARAMETER_COUNT; ++i)
        if (m_params[i] != ABSENT) out.set(kParameters[i].jsonKey, m_params[i]);
}

void CapabilityAudioOpus::fromJSON(const JSON_object& in) {
    resetParameters();
    CapabilityAudio::fromJSON(in);
    // readInt takes any integer, so out-of-range values are stored and left for isUsable to
    // reject; a -1 in the object keeps the parameter absent.
    for (int i = 0; i < PARAMETER_COUNT; ++i) capjson::readInt(in, kParameters[i].jsonKey, m_params[i]);
}

int CapabilityAudioOpus::compare(const Capability* other, uint64_t skip) const {
    CompareMarks m;
    // A base result that m.take refuses, or a capability of another class, ends at -2.
    if (!m.take(CapabilityAudio::compare(other, skip))) return -2;
    const auto* o = dynamic_cast<const CapabilityAudioOpus*>(other);
    if (!o) return -2;
    // Absent parameters compare by their absent values, so an absent ptime equals an explicit 20.
    for (int i = 0; i < PARAMETER_COUNT; ++i) {
        if (skip & skipBit(i)) continue;
        // A smaller minimum packet time allows more.
        if (i == MINPTIME) m.number(o->getParameter(i), getParameter(i));
        else m.number(getParameter(i), o->getParameter(i));
    }
    return m.result();
}

bool CapabilityAudioOpus::isUsable(uint64_t skip) const {
    if (!CapabilityAudio::isUsable(skip)) return false;
    for (int i = 0; i < PARAMETER_COUNT; ++i) {
        int v = m_params[i];
        if ((skip & skipBit(i)) || v == ABSENT) continue;
        const ParameterInfo& p = kParameters[i];
        if (v < p.min || v > p.max) return false;
        if (p.packetTime && v % 3 != 0 && v % 5 != 0) return false;
    }
    return true;
}

void CapabilityAudioOpus::intersect(const Capability* other, uint64_t skip) {
    CapabilityAudio::intersect(other, skip);
    const auto* o = dynamic_cast<const CapabilityAudioOpus*>(other);
    if (!o) return;
    for (int i = 0; i < PARAMETER_COUNT; ++i) {
        // A parameter absent on both sides stays absent; one present on either side becomes
        // present with the smaller value in use, e.g. my absent ptime (20) against their 30 stores
        // 20.
        if ((skip & skipBit(i)) || (m_params[i] == ABSENT && o->m_params[i] == ABSENT)) continue;
        int mine = getParameter(i);
        int theirs = o->getParameter(i);
        m_params[i] = theirs < mine ? theirs : mine;
    }
}

void CapabilityAudioOpus::resetParameters() {
    for (int32_t& p : m_params) p = ABSENT;
}

int CapabilityAudioOpus::getParameter(int index) const {
    if (!validIndex(index)) return -1;
    return m_params[index] == ABSENT ? kParameters[index].absentValue : m_params[index];
}

int CapabilityAudioOpus::getParameterValue(int index) const { return validIndex(index) ? m_params[index] : -1; }

void CapabilityAudioOpus::setParameter(int index, int value) {
    if (validIndex(index)) m_params[index] = value;
}

int CapabilityAudioOpus::getAbsentValue(int index) { return validIndex(index) ? kParameters[index].absentValue : -1; }

const char* CapabilityAudioOpus::getJSONKey(int index) { return validIndex(index) ? kParameters[index].jsonKey : ""; }

const char* CapabilityAudioOpus::getSdpName(int index) { return validIndex(index) ? kParameters[index].sdpName : ""; }
