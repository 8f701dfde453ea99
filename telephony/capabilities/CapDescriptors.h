#pragma once

#include <cstdint>
#include <vector>

#include "base/core/ReferencedObject.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "telephony/capabilities/CapDesc.h"

// The capability descriptors of one side of a call, with that side's
// overall bandwidth limit (units of 100 bit/s, -1: none) and the payload
// format specifications it announced (RFC numbers, a fraction naming a
// mode: 3984.1 is H.264 packetization mode 1). RFC 6184 and its modes count
// as RFC 3984's, which it replaced.
class CapDescriptors : public ReferencedObject {
public:
    static constexpr int kMaxSpecifications = 16;

    CapDescriptors() = default;
    ~CapDescriptors() override = default;
    CapDescriptors(const CapDescriptors&) = delete;
    CapDescriptors& operator=(const CapDescriptors&) = delete;

    int getCount() const { return static_cast<int>(m_descriptors.size()); }
    // Null outside the range; no reference added.
    CapDesc* getAt(int index) const;
    // Appends with a reference of its own; false for none.
    bool add(CapDesc* descriptor);
    // Every capability of every set whose media type, class and direction
    // equal the given ones (0: any), in order, in a new set.
    UniRef<CapSet> collectCapabilities(uint32_t mediaType, int32_t capClass, uint32_t direction) const;
    // The same for VIDEO capabilities that pass CapSet::matchesRoles.
    UniRef<CapSet> collectVideoCapabilities(int roleMask, int32_t capClass, uint32_t direction) const;
    // False when all entries are used (or for a number not above 0).
    bool addSpecification(double number);
    bool hasSpecification(double number) const;

    int getMaxBandwidth() const { return m_maxBandwidth; }
    void setMaxBandwidth(int hundreds) { m_maxBandwidth = hundreds; }
    UniStr getName() const { return m_name; }
    void setName(const char* name) { m_name = name; }

private:
    std::vector<UniRef<CapDesc>> m_descriptors;
    int m_maxBandwidth = -1;
    double m_specifications[kMaxSpecifications] = {};
    UniStr m_name;
};
