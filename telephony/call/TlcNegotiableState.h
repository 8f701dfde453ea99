#pragma once

#include <cstdint>
#include <string>

#include "base/core/UniRef.h"
#include "telephony/capabilities/CapSet.h"
#include "telephony/capabilities/Capability.h"

// Call-level proposal: each element may be unset (negative bitrateIn, -1
// for the others); merging lets set elements override.
class TlcNegotiableCallState {
public:
    TlcNegotiableCallState() = default;
    TlcNegotiableCallState(int bitrateIn, int callHold, int presentationToken)
        : bitrateIn(bitrateIn), callHold(callHold), presentationToken(presentationToken) {}

    // Unsets bitrateIn, callHold and presentationToken (the argument stays).
    void clear() { bitrateIn = callHold = presentationToken = -1; }
    void merge(const TlcNegotiableCallState& other);
    // "callHold: 1, bitrateIn: 384000, presentationToken: 0" with the set
    // elements only; empty when none is set.
    std::string toString() const;

    int bitrateIn = -1;
    int callHold = -1;
    int presentationToken = -1;
    int presentationTokenArg = -1;
};

// Medium-level proposal. It keeps private copies of the capability set and
// capability, so a proposal never shares them with the live medium.
class TlcNegotiableMediumState {
public:
    static constexpr uint32_t kDirUnset = 0x80000000u;

    TlcNegotiableMediumState() = default;
    TlcNegotiableMediumState(const CapSet* capSetIn, uint32_t mediumDir, const Capability* capabilityOut);
    TlcNegotiableMediumState(const TlcNegotiableMediumState& other);
    TlcNegotiableMediumState& operator=(const TlcNegotiableMediumState& other);
    ~TlcNegotiableMediumState() = default;

    void clear();
    // Each element set in the other replaces this one's by a new copy.
    void merge(const TlcNegotiableMediumState& other);

    uint32_t getMediumDir() const { return m_mediumDir; }
    void setMediumDir(uint32_t dir) { m_mediumDir = dir; }
    bool isMediumDirSet() const { return m_mediumDir != kDirUnset; }
    UniRef<CapSet> getCapSetIn() const { return m_capSetIn; }
    UniRef<Capability> getCapabilityOut() const { return m_capabilityOut; }
    // Store a copy of the element; none clears it.
    void setCapSetIn(const CapSet* capSet);
    void setCapabilityOut(const Capability* capability);

    // "mediumDir: RX, capSetIn: ..., capabilityOut: ..." with the set
    // elements only.
    std::string toString(bool detail) const;

private:
    uint32_t m_mediumDir = kDirUnset;
    UniRef<CapSet> m_capSetIn;
    UniRef<Capability> m_capabilityOut;
};

// Figures of one direction of a medium. The medium's statistics update
// decides what each holds; the second is the current bitrate in bit/s.
struct TlcMediumChannelStats {
    static constexpr int kCount = 15;
    TlcMediumChannelStats();
    int getBitrate() const { return values[1]; }
    int32_t values[kCount];
};

// True for the strong SRTP suites only: SEED_128_CCM_80 (32),
// SEED_128_GCM_96 (64), AES_256_CM_HMAC_SHA1_80 (512),
// AES_256_CM_HMAC_SHA1_32 (1024); false for any combination.
bool isStrongCryptoSuite(uint32_t suite);
