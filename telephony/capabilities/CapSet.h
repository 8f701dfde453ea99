#pragma once

#include <cstdint>
#include <vector>

#include "base/core/ReferencedObject.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "telephony/capabilities/Capability.h"

class CapDesc;
class JSON_array;

// An alternative capability set: capabilities of which any one may be used,
// in the order they were added. Sets are filled once and then treated as
// fixed; negotiation makes new sets (intersect, clone) instead of changing
// one. No lock: one thread builds a set, after which it is only read.
class CapSet : public ReferencedObject {
public:
    explicit CapSet(CapDesc* owner = nullptr) : m_owner(owner) {}
    ~CapSet() override = default;
    CapSet(const CapSet&) = delete;
    CapSet& operator=(const CapSet&) = delete;

    // The descriptor the set was made for (not referenced), or none.
    CapDesc* getOwner() const { return m_owner; }
    int getCount() const { return static_cast<int>(m_caps.size()); }
    // Null outside the range; getAt adds no reference.
    Capability* getAt(int index) const;
    UniRef<Capability> get(int index) const { return UniRef<Capability>::retain(getAt(index)); }
    // Appends with a reference of its own; false for none.
    bool add(Capability* capability);
    // The first capability of the class (or payload type), or null.
    Capability* findByClass(int32_t capClass) const;
    UniRef<Capability> getByClass(int32_t capClass) const {
        return UniRef<Capability>::retain(findByClass(capClass));
    }
    UniRef<Capability> findByPayloadType(int pt) const;
    // A set without owner holding a clone of each capability.
    UniRef<CapSet> clone() const;
    void setCryptoSuites(uint32_t mask);
    // Same object, or the same classes position by position with every
    // other capability comparing 0 (with skip) against this one's.
    bool equals(const CapSet* other, uint64_t skip) const;

    // OR of the classes whose media type shares a bit with the mask and
    // whose direction equals the direction (0: any, for both).
    virtual int32_t getClassMask(uint32_t mediaTypeMask, uint32_t direction) const;
    // OR of the classes of VIDEO capabilities that pass the role test.
    virtual int32_t getVideoClassMask(int roleMask, uint32_t direction) const;
    // OR of the formats of VIDEO capabilities whose class is in the mask.
    virtual int32_t getVideoFormatMask(int32_t classMask) const;
    // The largest capability bitrate in bit/s; 0 when none is known.
    virtual int64_t getMaxBitrate() const;
    // What both sets support: each pair of one class, narrowed, without
    // duplicates, in this set's order.
    virtual UniRef<CapSet> intersect(const CapSet* other) const;
    // "CapSet[0x...]" with one verbose line per capability, or
    // "{ G711A@640H, ... }" on a single line.
    virtual UniStr toString(bool multiLine, int indent) const;
    virtual JSON_array toJSON() const;

    // The role test of a VIDEO capability with role mask roles against a
    // requested mask: negative accepts all, 0 main video only (roles below
    // 1), else roles not negative that share a bit with it.
    static bool matchesRoles(int roles, int requested);

private:
    CapDesc* m_owner;
    std::vector<UniRef<Capability>> m_caps;
};
