/*
 * Holds an ordered list of referenced capabilities and answers masks, lookups, copies, and text or
 * JSON forms of it. intersect is the negotiating step: each capability of this set is cloned and
 * narrowed against every capability of the same class in the other set. narrow does this by
 * dispatching to the H.263 or H.264 helper or by matching G.722.1 bitrates. Each surviving clone
 * is kept once.
 */
#include "telephony/capabilities/CapSet.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/json/JSON.h"
#include "telephony/capabilities/CapabilityAudioG7221.h"
#include "telephony/capabilities/CapabilityAudioG7221C.h"
#include "telephony/capabilities/CapabilityVideo.h"
#include "telephony/capabilities/CapabilityVideoH263.h"
#include "telephony/capabilities/CapabilityVideoH264.h"

namespace {

// Narrows c (a clone of this set's capability) by the other set's b of the
// same class; false when the pair has nothing in common.
bool narrowH263(CapabilityVideoH263& c, const CapabilityVideoH263& b) {
    // Different levels leave nothing in common. Once this check passes, the pair always survives.
    if (c.getLevel() != b.getLevel()) return false;
    c.setMaxBitrateField(std::min(c.getMaxBitrateField(), b.getMaxBitrateField()));
    struct Format {
        int32_t format;
        void (CapabilityVideoH263::*set)(int);
    } formats[] = {
        {VIDEOFORMAT_CIF16, &CapabilityVideoH263::setCif16MPI}, {VIDEOFORMAT_CIF4, &CapabilityVideoH263::setCif4MPI},
        {VIDEOFORMAT_CIF, &CapabilityVideoH263::setCifMPI},     {VIDEOFORMAT_QCIF, &CapabilityVideoH263::setQcifMPI},
        {VIDEOFORMAT_SQCIF, &CapabilityVideoH263::setSqcifMPI},
    };
    for (const Format& f : formats) {
        // An MPI below 1 means the format is off on that side, so it stays off. Otherwise the
        // larger interval, which is the slower picture rate both sides accept, is used. Example:
        // mine 1 and theirs 2 gives 2, while mine 0 gives 0.
        int mine = c.getMPIForFormat(f.format), theirs = b.getMPIForFormat(f.format);
        (c.*f.set)(mine < 1 || theirs < 1 ? 0 : std::max(mine, theirs));
    }
    // Only custom formats that have an equal one on the other side are kept, in this side's order.
    std::vector<CapabilityVideoH263::CustomPictureFormat> kept;
    for (int i = 0; i < c.getCustomPictureFormatCount(); ++i) {
        CapabilityVideoH263::CustomPictureFormat mine = c.getCustomPictureFormat(i);
        for (int j = 0; j < b.getCustomPictureFormatCount(); ++j) {
            if (mine.equals(b.getCustomPictureFormat(j))) {
                kept.push_back(mine);
                break;
            }
        }
    }
    c.resetCustomPictureFormats();
    for (const auto& f : kept) c.addCustomPictureFormat(f);
    UniStr mine = c.getAnnexes(), theirs = b.getAnnexes();
    std::string common;
    // Keeps each of this side's annex letters that the other side also lists.
    for (const char* p = mine.c_str(); *p; ++p)
        if (std::string_view(theirs.view()).find(*p) != std::string_view::npos) common += *p;
    // Called first with false for this side's letters and then with true for the common ones.
    c.setAnnexes(mine.c_str(), false);
    c.setAnnexes(common.c_str(), true);
    return true;
}

void narrowH264(CapabilityVideoH264& c, const CapabilityVideoH264& b) {
    c.setMaxBitrateField(std::min(c.getMaxBitrateField(), b.getMaxBitrateField()));
    // Profile and packetization mode only move down, to the other side's value when it is lower.
    // The other limits take the minimum of both sides.
    if (b.getProfile() < c.getProfile()) c.setProfile(b.getProfile(), true);
    c.setLevel(std::min(c.getLevel(), b.getLevel()));
    c.setProfileIOP(std::min(c.getProfileIOP(), b.getProfileIOP()));
    c.setCustomMaxMBPS(std::min(c.getCustomMaxMBPS(), b.getCustomMaxMBPS()));
    c.setCustomMaxFS(std::min(c.getCustomMaxFS(), b.getCustomMaxFS()));
    c.setCustomMaxDPB(std::min(c.getCustomMaxDPB(), b.getCustomMaxDPB()));
    c.setCustomMaxCPB(std::min(c.getCustomMaxCPB(), b.getCustomMaxCPB()));
    c.setCustomMaxBR(std::min(c.getCustomMaxBR(), b.getCustomMaxBR()));
    if (b.getPacketizationMode() < c.getPacketizationMode()) c.setPacketizationMode(b.getPacketizationMode());
}

bool narrow(Capability& c, const Capability& b) {
    switch (c.getClass()) {
    case CAPCLASS_H263: {
        auto* mine = dynamic_cast<CapabilityVideoH263*>(&c);
        auto* theirs = dynamic_cast<const CapabilityVideoH263*>(&b);
        // If the cast fails on either side, the pair is dropped.
        return mine && theirs && narrowH263(*mine, *theirs);
    }
    case CAPCLASS_H264: {
        auto* mine = dynamic_cast<CapabilityVideoH264*>(&c);
        auto* theirs = dynamic_cast<const CapabilityVideoH264*>(&b);
        if (!mine || !theirs) return false;
        narrowH264(*mine, *theirs);
        return true;
    }
    // A G.722.1 pair only at one bitrate: the bitrate names the format.
    case CAPCLASS_G7221:
    case CAPCLASS_G7221C: return c.getMaxBitrate() == b.getMaxBitrate();
    // Other classes have no parameters to narrow, so the clone is kept unchanged.
    default: return true;
    }
}

}  // namespace

Capability* CapSet::getAt(int index) const {
    if (index < 0 || index >= getCount()) return nullptr;
    return m_caps[static_cast<size_t>(index)].get();
}

bool CapSet::add(Capability* capability) {
    if (!capability) return false;
    m_caps.push_back(UniRef<Capability>::retain(capability));
    return true;
}

Capability* CapSet::findByClass(int32_t capClass) const {
    for (const auto& c : m_caps)
        if (c->getClass() == capClass) return c.get();
    return nullptr;
}

UniRef<Capability> CapSet::findByPayloadType(int pt) const {
    for (const auto& c : m_caps)
        if (c->getPayloadType() == pt) return c;
    // Returns a new reference, or null when no capability has that payload type.
    return nullptr;
}

UniRef<CapSet> CapSet::clone() const {
    UniRef<CapSet> out(new CapSet());
    for (const auto& c : m_caps) out->m_caps.emplace_back(c->clone());
    return out;
}

void CapSet::setCryptoSuites(uint32_t mask) {
    for (const auto& c : m_caps) c->setCryptoSuites(mask);
}

bool CapSet::equals(const CapSet* other, uint64_t skip) const {
    if (other == this) return true;
    // Sets are compared position by position. They are equal only with the same classes in the
    // same order and with compare returning 0 under the skip mask.
    if (!other || other->getCount() != getCount()) return false;
    for (int i = 0; i < getCount(); ++i) {
        const Capability* mine = getAt(i);
        const Capability* theirs = other->getAt(i);
        if (mine->getClass() != theirs->getClass() || theirs->compare(mine, skip) != 0) return false;
    }
    return true;
}

int32_t CapSet::getClassMask(uint32_t mediaTypeMask, uint32_t direction) const {
    int32_t mask = 0;
    for (const auto& c : m_caps) {
        if (mediaTypeMask && !(c->getMediaType() & mediaTypeMask)) continue;
        if (direction && c->getDirection() != direction) continue;
        mask |= c->getClass();
    }
    return mask;
}

bool CapSet::matchesRoles(int roles, int requested) {
    // A negative request accepts any roles, 0 accepts only capabilities without a role (roles
    // below 1), and a positive mask needs a shared bit. Example: roles 2 against 3 matches, but
    // roles -1 against 3 does not.
    if (requested < 0) return true;
    if (requested == 0) return roles < 1;
    return roles >= 0 && (roles & requested) != 0;
}

int32_t CapSet::getVideoClassMask(int roleMask, uint32_t direction) const {
    int32_t mask = 0;
    for (const auto& c : m_caps) {
        const auto* v = dynamic_cast<const CapabilityVideo*>(c.get());
        // A capability counts as video only if both the cast succeeds and the media type is video.
        if (!v || c->getMediaType() != CAPMEDIA_VIDEO) continue;
        if (direction && c->getDirection() != direction) continue;
        if (matchesRoles(v->getH239Roles(), roleMask)) mask |= c->getClass();
    }
    return mask;
}

int32_t CapSet::getVideoFormatMask(int32_t classMask) const {
    int32_t mask = 0;
    for (const auto& c : m_caps) {
        const auto* v = dynamic_cast<const CapabilityVideo*>(c.get());
        if (v && (c->getClass() & classMask)) mask |= v->getVideoFormats();
    }
    return mask;
}

int64_t CapSet::getMaxBitrate() const {
    int64_t best = 0;
    for (const auto& c : m_caps) best = std::max<int64_t>(best, c->getMaxBitrate());
    // Fields are in units of 100 bit/s, so a largest field of 3840 gives 384000 bit/s. The set's
    // figure is its best member, because only one capability of a set is used at a time.
    return best * 100;
}

UniRef<CapSet> CapSet::intersect(const CapSet* other) const {
    UniRef<CapSet> out(new CapSet());
    if (!other) return out;
    for (const auto& a : m_caps) {
        for (const auto& b : other->m_caps) {
            if (a->getClass() != b->getClass()) continue;
            UniRef<Capability> c(a->clone());
            if (!narrow(*c, *b)) continue;
            bool duplicate = false;
            // A narrowed clone equal to one already kept is discarded, so several matches in the
            // other set do not repeat it.
            for (const auto& kept : out->m_caps)
                if (kept->getClass() == c->getClass() && kept->compare(c.get(), 0) == 0) duplicate = true;
            if (!duplicate) out->m_caps.push_back(std::move(c));
        }
    }
    return out;
}

UniStr CapSet::toString(bool multiLine, int indent) const {
    std::string s;
    if (multiLine) {
        char head[48];
        // The header names the set by its address, which tells sets apart in a multi-line dump.
        std::snprintf(head, sizeof head, "CapSet[%p]\n", static_cast<const void*>(this));
        s = head;
        for (int i = 0; i < getCount(); ++i) {
            s.append(static_cast<size_t>(std::max(indent, 0)), ' ');
            s += std::to_string(i) + ": " + getAt(i)->toString(1).c_str() + "\n";
        }
        return UniStr(s);
    }
    s = "{ ";
    for (int i = 0; i < getCount(); ++i) {
        if (i) s += ", ";
        s += getAt(i)->toString(0).c_str();
    }
    s += " }";
    return UniStr(s);
}

JSON_array CapSet::toJSON() const {
    JSON_array out;
    // Adds one JSON object per capability, in list order.
    for (const auto& c : m_caps) {
        JSON_object o;
        c->toJSON(o);
        out.append(o);
    }
    return out;
}
