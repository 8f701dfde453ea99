#pragma once

#include <cstdint>

#include "base/strings/UniStr.h"

class JSON_object;

// Shared rules of the capability family's compare, intersect, clone and
// fromJSON, so every class marks, narrows and reads its fields the same way.

// The two marks of a comparison: above (this offers more) and below.
class CompareMarks {
public:
    // Takes the result of a base class's compare; false when it was -2 and
    // the caller must return -2 at once.
    bool take(int baseResult) {
        if (baseResult <= -2) return false;
        if (baseResult == 1) m_above = true;
        if (baseResult == -1) m_below = true;
        return true;
    }
    // The larger value offers more.
    void number(int64_t mine, int64_t other) {
        if (mine > other) m_above = true;
        else if (mine < other) m_below = true;
    }
    // Sets of bits where the smaller set offers more: a subset of the other's
    // is above, a superset below, disjoint sets mark nothing.
    void subsetIsMore(uint32_t mine, uint32_t other) {
        if (mine == other) return;
        if ((mine & other) == mine) m_above = true;
        else if ((mine & other) == other) m_below = true;
    }
    // Limits where -1 means "no limit", which offers more than any value.
    void limit(int mine, int other) {
        if (mine == other) return;
        if (mine == -1) m_above = true;
        else if (other == -1) m_below = true;
        else number(mine, other);
    }
    void setAbove() { m_above = true; }
    void setBelow() { m_below = true; }
    bool above() const { return m_above; }
    bool below() const { return m_below; }
    // -2 both, 1 above only, -1 below only, 0 neither.
    int result() const {
        if (m_above && m_below) return -2;
        if (m_above) return 1;
        if (m_below) return -1;
        return 0;
    }

private:
    bool m_above = false;
    bool m_below = false;
};

// The body of every clone: a fresh object of the concrete class filled by
// the source's copyTo.
template <class T, class Source>
T* cloneInto(const Source& source, T* fresh) {
    source.copyTo(fresh);
    return fresh;
}

// Field readers: each assigns only when the key holds a value of its type
// (and, for the ranged form, within [min, max]) and tells whether it did.
namespace capjson {
bool readInt(const JSON_object& in, const char* key, int32_t& field);
bool readInt(const JSON_object& in, const char* key, int32_t& field, int32_t min, int32_t max);
bool readUnsigned(const JSON_object& in, const char* key, uint32_t& field);
bool readBool(const JSON_object& in, const char* key, bool& field);
bool readString(const JSON_object& in, const char* key, UniStr& field);
// Writes a bitrate in units of 100 bit/s as bit/s, or -1 when negative.
void writeBitsPerSecond(JSON_object& out, const char* key, int hundreds);
}  // namespace capjson

// Narrows a limit where -1 means "no limit": -1 when either side is -1 (as
// the family has always narrowed it), else the smaller.
inline void narrowLimit(int32_t& mine, int other) {
    if (mine == -1 || other == -1) mine = -1;
    else if (other < mine) mine = other;
}

// Per-packet overhead of n frames or milliseconds: perSecond / n, 0 for a
// zero n.
inline int overheadPerPacket(int perSecond, int n) { return n == 0 ? 0 : perSecond / n; }
