#pragma once

#include <cstdint>
#include <vector>

#include "base/core/ReferencedObject.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "telephony/capabilities/CapSet.h"

// A capability descriptor: sets that can be used at the same time, one
// capability from each. No lock, like CapSet.
class CapDesc : public ReferencedObject {
public:
    CapDesc() = default;
    ~CapDesc() override = default;
    CapDesc(const CapDesc&) = delete;
    CapDesc& operator=(const CapDesc&) = delete;

    // Appends with a reference of its own; false for none.
    virtual bool add(CapSet* set);
    // Inserts before index (0 to count); false for none or a larger index.
    virtual bool insertAt(CapSet* set, int index);
    virtual int getCount() const { return static_cast<int>(m_sets.size()); }
    // Null outside the range; getAt adds no reference.
    virtual CapSet* getAt(int index) const;
    virtual UniRef<CapSet> get(int index) const { return UniRef<CapSet>::retain(getAt(index)); }
    // False outside the range.
    virtual bool removeAt(int index);
    virtual int32_t getClassMask(uint32_t mediaTypeMask, uint32_t direction) const;
    virtual int32_t getVideoClassMask(int roleMask, uint32_t direction) const;
    virtual int32_t getVideoFormatMask(int32_t classMask) const;
    // The sum over the sets in bit/s: they are used at the same time.
    virtual int64_t getMaxBitrate() const;
    // Every non-empty intersection of one of these sets with one of the
    // other's, this descriptor's order first.
    virtual UniRef<CapDesc> intersect(const CapDesc* other) const;
    // "CapDesc" and the sets' multi-line texts, or "{ { ... } }, ..." on a
    // single line.
    virtual UniStr toString(bool multiLine, int indent) const;

private:
    std::vector<UniRef<CapSet>> m_sets;
};
