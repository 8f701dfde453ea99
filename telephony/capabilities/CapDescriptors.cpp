/*
 * Gathers capabilities across all descriptors and their sets by exact match on media type, class
 * and direction. It also keeps a small fixed table of announced specification numbers, where 0
 * marks a free entry.
 */
#include "telephony/capabilities/CapDescriptors.h"

#include "telephony/capabilities/CapabilityVideo.h"

CapDesc* CapDescriptors::getAt(int index) const {
    if (index < 0 || index >= getCount()) return nullptr;
    return m_descriptors[static_cast<size_t>(index)].get();
}

bool CapDescriptors::add(CapDesc* descriptor) {
    if (!descriptor) return false;
    m_descriptors.push_back(UniRef<CapDesc>::retain(descriptor));
    return true;
}

UniRef<CapSet> CapDescriptors::collectCapabilities(uint32_t mediaType, int32_t capClass, uint32_t direction) const {
    UniRef<CapSet> out(new CapSet());
    for (const auto& d : m_descriptors) {
        for (int s = 0; s < d->getCount(); ++s) {
            const CapSet* set = d->getAt(s);
            for (int i = 0; i < set->getCount(); ++i) {
                Capability* c = set->getAt(i);
                if (mediaType && c->getMediaType() != mediaType) continue;
                if (capClass && c->getClass() != capClass) continue;
                if (direction && c->getDirection() != direction) continue;
                // add takes its own reference, so the collected set shares these capabilities with
                // the descriptors.
                out->add(c);
            }
        }
    }
    return out;
}

UniRef<CapSet> CapDescriptors::collectVideoCapabilities(int roleMask, int32_t capClass, uint32_t direction) const {
    UniRef<CapSet> video = collectCapabilities(CAPMEDIA_VIDEO, capClass, direction);
    UniRef<CapSet> out(new CapSet());
    for (int i = 0; i < video->getCount(); ++i) {
        auto* v = dynamic_cast<CapabilityVideo*>(video->getAt(i));
        // Entries that are not CapabilityVideo are skipped. A roleMask of -1 keeps all roles, and
        // 0 keeps only capabilities without a role.
        if (v && CapSet::matchesRoles(v->getH239Roles(), roleMask)) out->add(v);
    }
    return out;
}

bool CapDescriptors::addSpecification(double number) {
    // The negated test also rejects NaN, so a free entry (0) is never filled or matched by a bad
    // number.
    if (!(number > 0)) return false;
    for (double& entry : m_specifications) {
        // The first free entry is used. A number already present is stored again and takes another
        // slot.
        if (entry == 0) {
            entry = number;
            return true;
        }
    }
    return false;
}

bool CapDescriptors::hasSpecification(double number) const {
    if (!(number > 0)) return false;
    // RFC 6184 replaced RFC 3984 for the same payload format.
    if (number == 6184) number = 3984;
    else if (number == 6184.1) number = 3984.1;
    else if (number == 6184.2) number = 3984.2;
    for (double entry : m_specifications)
        if (entry == number) return true;
    return false;
}
