/*
 * Holds an ordered list of referenced capability sets and combines them. Class and format masks
 * are OR-ed over all sets, bitrates are summed, and intersection pairs every set with every set of
 * another descriptor. Index checks make out-of-range access answer null or false instead of
 * touching the vector.
 */
#include "telephony/capabilities/CapDesc.h"

#include <algorithm>
#include <string>

bool CapDesc::add(CapSet* set) {
    if (!set) return false;
    m_sets.push_back(UniRef<CapSet>::retain(set));
    return true;
}

bool CapDesc::insertAt(CapSet* set, int index) {
    // An index equal to the count is allowed and appends.
    if (!set || index < 0 || index > getCount()) return false;
    m_sets.insert(m_sets.begin() + index, UniRef<CapSet>::retain(set));
    return true;
}

CapSet* CapDesc::getAt(int index) const {
    if (index < 0 || index >= getCount()) return nullptr;
    return m_sets[static_cast<size_t>(index)].get();
}

bool CapDesc::removeAt(int index) {
    if (index < 0 || index >= getCount()) return false;
    m_sets.erase(m_sets.begin() + index);
    return true;
}

int32_t CapDesc::getClassMask(uint32_t mediaTypeMask, uint32_t direction) const {
    int32_t mask = 0;
    for (const auto& s : m_sets) mask |= s->getClassMask(mediaTypeMask, direction);
    return mask;
}

int32_t CapDesc::getVideoClassMask(int roleMask, uint32_t direction) const {
    int32_t mask = 0;
    for (const auto& s : m_sets) mask |= s->getVideoClassMask(roleMask, direction);
    return mask;
}

int32_t CapDesc::getVideoFormatMask(int32_t classMask) const {
    int32_t mask = 0;
    for (const auto& s : m_sets) mask |= s->getVideoFormatMask(classMask);
    return mask;
}

int64_t CapDesc::getMaxBitrate() const {
    int64_t sum = 0;
    // Example: sets of 384000 and 64000 bit/s give 448000.
    for (const auto& s : m_sets) sum += s->getMaxBitrate();
    return sum;
}

UniRef<CapDesc> CapDesc::intersect(const CapDesc* other) const {
    UniRef<CapDesc> out(new CapDesc());
    if (!other) return out;
    for (const auto& mine : m_sets) {
        for (const auto& theirs : other->m_sets) {
            UniRef<CapSet> common = mine->intersect(theirs.get());
            // Empty intersections are dropped, and a null other gives an empty descriptor. Two
            // sets against three give at most six entries.
            if (common->getCount() > 0) out->m_sets.push_back(std::move(common));
        }
    }
    return out;
}

UniStr CapDesc::toString(bool multiLine, int indent) const {
    std::string s;
    if (multiLine) {
        s = "CapDesc\n";
        for (int i = 0; i < getCount(); ++i) {
            // A negative indent counts as none, and each set's own lines are indented two more
            // spaces.
            s.append(static_cast<size_t>(std::max(indent, 0)), ' ');
            s += std::to_string(i) + ": " + getAt(i)->toString(true, indent + 2).c_str();
        }
        return UniStr(s);
    }
    for (int i = 0; i < getCount(); ++i) {
        if (i) s += ", ";
        s += std::string("{ ") + getAt(i)->toString(false, 0).c_str() + " }";
    }
    return UniStr(s);
}
