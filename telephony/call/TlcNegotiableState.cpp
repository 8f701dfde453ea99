/*
 * Implements the call-level and medium-level proposals. Their merge overlays only the elements the
 * other proposal has set, and toString lists just the set elements, comma-separated. The medium
 * proposal stores clones of its capability set and capability. Its copy, assignment and merge all
 * go through the setters, so each makes fresh copies instead of sharing the source's objects. Also
 * sets the initial per-direction channel figures and holds the strong-suite test.
 */
#include "telephony/call/TlcNegotiableState.h"

#include "telephony/call/TlcMedium.h"

// Example: this {bitrateIn 384000, callHold 0} merged with other {bitrateIn -1, callHold 1} gives
// {384000, 1}. bitrateIn counts as unset when negative; the other elements only when exactly -1.
void TlcNegotiableCallState::merge(const TlcNegotiableCallState& other) {
    if (other.bitrateIn >= 0) bitrateIn = other.bitrateIn;
    if (other.callHold != -1) callHold = other.callHold;
    // presentationTokenArg travels with presentationToken: it is copied only when the token is
    // set, so an unset token keeps this one's argument.
    if (other.presentationToken != -1) {
        presentationToken = other.presentationToken;
        presentationTokenArg = other.presentationTokenArg;
    }
}

namespace {

// Puts ", " before every label except the first, so the text never starts with a separator.
void append(std::string& s, const char* label, const std::string& value) {
    if (!s.empty()) s += ", ";
    s += label;
    s += value;
}

}  // namespace

std::string TlcNegotiableCallState::toString() const {
    std::string s;
    if (callHold != -1) append(s, "callHold: ", std::to_string(callHold));
    if (bitrateIn >= 0) append(s, "bitrateIn: ", std::to_string(bitrateIn));
    if (presentationToken != -1) append(s, "presentationToken: ", std::to_string(presentationToken));
    return s;
}

TlcNegotiableMediumState::TlcNegotiableMediumState(const CapSet* capSetIn, uint32_t mediumDir,
                                                   const Capability* capabilityOut)
    : m_mediumDir(mediumDir) {
    setCapSetIn(capSetIn);
    setCapabilityOut(capabilityOut);
}

// The members start at their defaults, and the assignment then clears them and clones the other's
// elements.
TlcNegotiableMediumState::TlcNegotiableMediumState(const TlcNegotiableMediumState& other) {
    *this = other;
}

TlcNegotiableMediumState& TlcNegotiableMediumState::operator=(const TlcNegotiableMediumState& other) {
    // Without this check, clear() would drop the other's references before they could be cloned.
    if (this == &other) return *this;
    clear();
    m_mediumDir = other.m_mediumDir;
    setCapSetIn(other.m_capSetIn.get());
    setCapabilityOut(other.m_capabilityOut.get());
    return *this;
}

void TlcNegotiableMediumState::clear() {
    m_mediumDir = kDirUnset;
    m_capSetIn = nullptr;
    m_capabilityOut = nullptr;
}

void TlcNegotiableMediumState::merge(const TlcNegotiableMediumState& other) {
    // Returning early avoids replacing each element with a clone of itself.
    if (this == &other) return;
    if (other.isMediumDirSet()) m_mediumDir = other.m_mediumDir;
    if (other.m_capSetIn) setCapSetIn(other.m_capSetIn.get());
    if (other.m_capabilityOut) setCapabilityOut(other.m_capabilityOut.get());
}

void TlcNegotiableMediumState::setCapSetIn(const CapSet* capSet) {
    // A null argument stores an empty reference, which leaves the element unset for merge and
    // toString.
    m_capSetIn = capSet ? capSet->clone() : UniRef<CapSet>();
}

void TlcNegotiableMediumState::setCapabilityOut(const Capability* capability) {
    m_capabilityOut = capability ? UniRef<Capability>(capability->clone()) : UniRef<Capability>();
}

std::string TlcNegotiableMediumState::toString(bool detail) const {
    std::string s;
    if (isMediumDirSet()) append(s, "mediumDir: ", TlcMedium::getDirectionName(m_mediumDir));
    if (m_capSetIn) append(s, "capSetIn: ", m_capSetIn->toString(detail, 0).c_str());
    if (m_capabilityOut) append(s, "capabilityOut: ", m_capabilityOut->toString(detail ? 1 : 0).c_str());
    return s;
}

TlcMediumChannelStats::TlcMediumChannelStats() {
    for (int32_t& v : values) v = 0;
    // Counting from 1: figures 6, 7, 8 and 11 start as "not known".
    values[5] = values[6] = values[7] = values[10] = -1;
}

bool isStrongCryptoSuite(uint32_t suite) {
    return suite == 32 || suite == 64 || suite == 512 || suite == 1024;
}
