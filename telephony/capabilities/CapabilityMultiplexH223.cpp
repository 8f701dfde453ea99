/*
 * Serialises, copies and clones the H.223 multiplex capability and its four sub-capabilities by
 * driving every scalar field from per-type tables of member pointers: writeFields, readFields and
 * copyFields walk a table, so adding a field to a table covers JSON both ways and copying. The
 * multiplex capability owns its sub-capabilities through UniRef; makePresent creates or drops one,
 * and copySub, writeSub and readSub make the optional three follow a source or a JSON key. The
 * multiplex table is the exception: made by the constructor, it is only copied, written and read
 * while present and is not recreated from JSON or by copyTo.
 */
#include "telephony/capabilities/CapabilityMultiplexH223.h"

#include <cstddef>

#include "base/json/JSON.h"
#include "telephony/capabilities/CapabilityRules.h"

namespace {

// One scalar field of an H.245 record: a flag or a number, its JSON key and,
// for numbers, the largest value read. readKey differs from key only where
// the reader has always looked for another name.
template <class T>
struct Field {
    // Exactly one of flag and number is set; the helpers test flag first to choose which member to
    // touch.
    const char* key;
    bool T::*flag;
    int32_t T::*number;
    // Inclusive upper bound for reading a number; the lower bound is always 0, and flags leave it
    // unused.
    int32_t max;
    // Null means the field is read from key.
    const char* readKey;
};

template <class T>
constexpr Field<T> flag(const char* key, bool T::*f, const char* readKey = nullptr) {
    return {key, f, nullptr, 0, readKey};
}

template <class T>
constexpr Field<T> number(const char* key, int32_t T::*n, int32_t max) {
    return {key, nullptr, n, max, nullptr};
}

template <class T, size_t N>
void writeFields(const T& o, const Field<T> (&fields)[N], JSON_object& out) {
    for (const Field<T>& f : fields) {
        if (f.flag) out.set(f.key, o.*f.flag);
        else out.set(f.key, o.*f.number);
    }
}

// A missing key, a value of the wrong type or a number outside 0..max leaves the field as it was:
// a maximumDelayJitter of 2000 against max 1023 keeps the previous 10.
template <class T, size_t N>
void readFields(T& o, const Field<T> (&fields)[N], const JSON_object& in) {
    for (const Field<T>& f : fields) {
        const char* key = f.readKey ? f.readKey : f.key;
        if (f.flag) capjson::readBool(in, key, o.*f.flag);
        else capjson::readInt(in, key, o.*f.number, 0, f.max);
    }
}

// Copies every table field, so a field missing from a table is neither copied nor written nor
// read.
template <class T, size_t N>
void copyFields(const T& from, T& to, const Field<T> (&fields)[N]) {
    for (const Field<T>& f : fields) {
        if (f.flag) to.*f.flag = from.*f.flag;
        else to.*f.number = from.*f.number;
    }
}

using Table = H223MultiplexTableCapability;
const Field<Table> kTableFields[] = {
    number("maximumNestingDepth", &Table::maximumNestingDepth, 15),
    number("maximumElementListSize", &Table::maximumElementListSize, 255),
    number("maximumSubElementListSize", &Table::maximumSubElementListSize, 255),
};

using Mobile = MobileOperationTransmitCapability;
const Field<Mobile> kMobileFields[] = {
    flag("modeChangeCapability", &Mobile::modeChangeCapability),
    flag("h223AnnexA", &Mobile::h223AnnexA),
    flag("h223AnnexADoubleFlag", &Mobile::h223AnnexADoubleFlag),
    flag("h223AnnexB", &Mobile::h223AnnexB),
    flag("h223AnnexBwithHeader", &Mobile::h223AnnexBwithHeader),
};

using Multilink = MobileMultilinkFrameCapability;
const Field<Multilink> kMultilinkFields[] = {
    number("maximumSampleSize", &Multilink::maximumSampleSize, 255),
    number("maximumPayloadLength", &Multilink::maximumPayloadLength, 65025),
};

using AnnexC = H223AnnexCCapability;
const Field<AnnexC> kAnnexCFields[] = {
    flag("enableField_rsCodeCapability", &AnnexC::rsCodePresent, "enableField_rsCodeCapability_"),
    flag("videoWithAL1M", &AnnexC::videoWithAL1M),
    flag("videoWithAL2M", &AnnexC::videoWithAL2M),
    flag("videoWithAL3M", &AnnexC::videoWithAL3M),
    flag("audioWithAL1M", &AnnexC::audioWithAL1M),
    flag("audioWithAL2M", &AnnexC::audioWithAL2M),
    flag("audioWithAL3M", &AnnexC::audioWithAL3M),
    flag("dataWithAL1M", &AnnexC::dataWithAL1M),
    flag("dataWithAL2M", &AnnexC::dataWithAL2M),
    flag("dataWithAL3M", &AnnexC::dataWithAL3M),
    flag("alpduInterleaving", &AnnexC::alpduInterleaving),
    number("maximumAL1MPDUSize", &AnnexC::maximumAL1MPDUSize, 65535),
    number("maximumAL2MSDUSize", &AnnexC::maximumAL2MSDUSize, 65535),
    number("maximumAL3MSDUSize", &AnnexC::maximumAL3MSDUSize, 65535),
    flag("rsCodeCapability", &AnnexC::rsCodeCapability),
};

using H223 = CapabilityMultiplexH223;
// bitRatePresent is written as enableField_bitRate, and bitRate is read only within 0..19200.
const Field<H223> kH223Fields[] = {
    flag("enableField_bitRate", &H223::bitRatePresent),
    flag("transportWithIFrames", &H223::transportWithIFrames),
    flag("dataWithAL1", &H223::dataWithAL1),
    flag("dataWithAL2", &H223::dataWithAL2),
    flag("dataWithAL3", &H223::dataWithAL3),
    flag("audioWithAL1", &H223::audioWithAL1),
    flag("audioWithAL2", &H223::audioWithAL2),
    flag("audioWithAL3", &H223::audioWithAL3),
    flag("videoWithAL1", &H223::videoWithAL1),
    flag("videoWithAL2", &H223::videoWithAL2),
    flag("videoWithAL3", &H223::videoWithAL3),
    number("maximumAl2SDUSize", &H223::maximumAl2SDUSize, 65535),
    number("maximumAl3SDUSize", &H223::maximumAl3SDUSize, 65535),
    number("maximumDelayJitter", &H223::maximumDelayJitter, 1023),
    flag("maxMUXPDUSizeCapability", &H223::maxMUXPDUSizeCapability),
    flag("nsrpSupport", &H223::nsrpSupport),
    number("bitRate", &H223::bitRate, 19200),
};

// Makes the sub-capability when on and missing, drops it when off.
template <class T>
void makePresent(UniRef<T>& sub, bool on) {
    // Turning on keeps an existing sub-capability and its values; only a missing one is made with
    // defaults.
    if (!on) sub = nullptr;
    else if (!sub) sub = UniRef<T>(new T());
}

// The target's optional sub-capability follows the source's.
template <class T>
void copySub(const UniRef<T>& from, UniRef<T>& to) {
    // A null source drops the target's sub-capability; otherwise the target's is reused or made
    // and then overwritten field by field.
    makePresent(to, static_cast<bool>(from));
    if (from) from->copyTo(to.get());
}

template <class T>
void writeSub(const UniRef<T>& sub, const char* key, JSON_object& out) {
    // An absent sub-capability writes no key at all.
    if (!sub) return;
    JSON_object o;
    sub->toJSON(o);
    out.set(key, o);
}

template <class T>
void readSub(UniRef<T>& sub, const char* key, const JSON_object& in) {
    bool ok = false;
    const JSON_object* o = in.getObjectForKey(key, &ok);
    // When the lookup fails, the sub-capability is left as it was, present or not.
    if (!ok) return;
    makePresent(sub, true);
    // Fields the nested object lacks keep their current or default values.
    sub->fromJSON(*o);
}

}  // namespace

// ---- sub-capabilities ------------------------------------------------------------

void H223MultiplexTableCapability::copyTo(H223MultiplexTableCapability* target) const {
    if (target) copyFields(*this, *target, kTableFields);
}
void H223MultiplexTableCapability::toJSON(JSON_object& out) const { writeFields(*this, kTableFields, out); }
void H223MultiplexTableCapability::fromJSON(const JSON_object& in) { readFields(*this, kTableFields, in); }

void MobileOperationTransmitCapability::copyTo(MobileOperationTransmitCapability* target) const {
    if (target) copyFields(*this, *target, kMobileFields);
}
void MobileOperationTransmitCapability::toJSON(JSON_object& out) const { writeFields(*this, kMobileFields, out); }
void MobileOperationTransmitCapability::fromJSON(const JSON_object& in) { readFields(*this, kMobileFields, in); }

void MobileMultilinkFrameCapability::copyTo(MobileMultilinkFrameCapability* target) const {
    if (target) copyFields(*this, *target, kMultilinkFields);
}
void MobileMultilinkFrameCapability::toJSON(JSON_object& out) const { writeFields(*this, kMultilinkFields, out); }
void MobileMultilinkFrameCapability::fromJSON(const JSON_object& in) { readFields(*this, kMultilinkFields, in); }

void H223AnnexCCapability::copyTo(H223AnnexCCapability* target) const {
    if (target) copyFields(*this, *target, kAnnexCFields);
}
void H223AnnexCCapability::toJSON(JSON_object& out) const { writeFields(*this, kAnnexCFields, out); }
void H223AnnexCCapability::fromJSON(const JSON_object& in) { readFields(*this, kAnnexCFields, in); }

// ---- CapabilityMultiplexH223 -----------------------------------------------------

CapabilityMultiplexH223::CapabilityMultiplexH223()
    : Capability(CAPCLASS_MPX_H223), m_multiplexTable(new H223MultiplexTableCapability()) {}

CapabilityMultiplexH223::~CapabilityMultiplexH223() = default;

CapabilityMultiplexH223* CapabilityMultiplexH223::clone() const {
    // The new object arrives with a table of its own from the constructor, so a source without one
    // must have it removed.
    auto* c = cloneInto(*this, new CapabilityMultiplexH223());
    // copyTo leaves a target's table alone; a clone mirrors the source.
    if (!m_multiplexTable) c->setMultiplexTablePresent(false);
    return c;
}

void CapabilityMultiplexH223::copyTo(Capability* target) const {
    // Copying onto itself skips the H.223 part but still runs the base copy; a target of another
    // class gets only the base copy.
    if (auto* t = dynamic_cast<CapabilityMultiplexH223*>(target); t && t != this) {
        copyFields(*this, *t, kH223Fields);
        // Unlike copySub, a source without a table leaves the target's table untouched.
        if (m_multiplexTable) {
            makePresent(t->m_multiplexTable, true);
            m_multiplexTable->copyTo(t->m_multiplexTable.get());
        }
        copySub(m_mobileOperationTransmit, t->m_mobileOperationTransmit);
        copySub(m_annexC, t->m_annexC);
        copySub(m_mobileMultilinkFrame, t->m_mobileMultilinkFrame);
    }
    Capability::copyTo(target);
}

void CapabilityMultiplexH223::toJSON(JSON_object& out) const {
    Capability::toJSON(out);
    writeSub(m_multiplexTable, "h223MultiplexTableCapability", out);
    writeSub(m_mobileOperationTransmit, "mobileOperationTransmitCapability", out);
    writeSub(m_annexC, "h223AnnexCCapability", out);
    writeSub(m_mobileMultilinkFrame, "mobileMultilinkFrameCapability", out);
    // Flat fields go in after the sub-capability objects, all in the same output object.
    writeFields(*this, kH223Fields, out);
}

void CapabilityMultiplexH223::fromJSON(const JSON_object& in) {
    Capability::fromJSON(in);
    // The table is refreshed only while present; unlike the other three, its key never recreates
    // it.
    if (m_multiplexTable) m_multiplexTable->fromJSON(*in.getObjectForKey("h223MultiplexTableCapability"));
    readSub(m_mobileOperationTransmit, "mobileOperationTransmitCapability", in);
    readSub(m_annexC, "h223AnnexCCapability", in);
    readSub(m_mobileMultilinkFrame, "mobileMultilinkFrameCapability", in);
    // Flat fields last; each out-of-range number keeps its current value.
    readFields(*this, kH223Fields, in);
}

// Each forwards to makePresent, so turning on an existing sub-capability keeps its values.
void CapabilityMultiplexH223::setMultiplexTablePresent(bool on) { makePresent(m_multiplexTable, on); }
void CapabilityMultiplexH223::setMobileOperationTransmitPresent(bool on) { makePresent(m_mobileOperationTransmit, on); }
void CapabilityMultiplexH223::setAnnexCPresent(bool on) { makePresent(m_annexC, on); }
void CapabilityMultiplexH223::setMobileMultilinkFramePresent(bool on) { makePresent(m_mobileMultilinkFrame, on); }
