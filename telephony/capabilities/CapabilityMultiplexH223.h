#pragma once

#include <cstdint>

#include "base/core/ReferencedObject.h"
#include "base/core/UniRef.h"
#include "telephony/capabilities/Capability.h"

// The sub-capabilities of the H.223 multiplex capability, with their H.245
// field names as JSON keys. The multiplex capability owns them. Sizes read
// from JSON stay within their H.245 ranges; a value outside is not read.

// Multiplex table: a nesting depth of 0 means the basic table, any other
// the enhanced one.
class H223MultiplexTableCapability : public ReferencedObject {
public:
    virtual void setBasic(bool basic) { maximumNestingDepth = basic ? 0 : 1; }
    virtual bool isBasic() const { return maximumNestingDepth == 0; }
    virtual bool isEnhanced() const { return !isBasic(); }
    virtual void copyTo(H223MultiplexTableCapability* target) const;
    virtual void toJSON(JSON_object& out) const;
    virtual void fromJSON(const JSON_object& in);

    int32_t maximumNestingDepth = 0;
    int32_t maximumElementListSize = 0;
    int32_t maximumSubElementListSize = 0;
};

class MobileOperationTransmitCapability : public ReferencedObject {
public:
    virtual void copyTo(MobileOperationTransmitCapability* target) const;
    virtual void toJSON(JSON_object& out) const;
    virtual void fromJSON(const JSON_object& in);

    bool modeChangeCapability = false;
    bool h223AnnexA = true;
    bool h223AnnexADoubleFlag = false;
    bool h223AnnexB = true;
    bool h223AnnexBwithHeader = false;
};

class MobileMultilinkFrameCapability : public ReferencedObject {
public:
    virtual void copyTo(MobileMultilinkFrameCapability* target) const;
    virtual void toJSON(JSON_object& out) const;
    virtual void fromJSON(const JSON_object& in);

    int32_t maximumSampleSize = 0;
    int32_t maximumPayloadLength = 0;
};

// Annex C (error-robust adaptation layers). It writes its first flag as
// "enableField_rsCodeCapability" but reads it from
// "enableField_rsCodeCapability_", as the API has always done.
class H223AnnexCCapability : public ReferencedObject {
public:
    virtual bool getRsCodePresent() const { return rsCodePresent; }
    virtual void setRsCodePresent(bool on) { rsCodePresent = on; }
    virtual void copyTo(H223AnnexCCapability* target) const;
    virtual void toJSON(JSON_object& out) const;
    virtual void fromJSON(const JSON_object& in);

    bool rsCodePresent = false;
    bool videoWithAL1M = false;
    bool videoWithAL2M = false;
    bool videoWithAL3M = false;
    bool audioWithAL1M = false;
    bool audioWithAL2M = false;
    bool audioWithAL3M = false;
    bool dataWithAL1M = false;
    bool dataWithAL2M = false;
    bool dataWithAL3M = false;
    bool alpduInterleaving = false;
    int32_t maximumAL1MPDUSize = 0;
    int32_t maximumAL2MSDUSize = 0;
    int32_t maximumAL3MSDUSize = 0;
    bool rsCodeCapability = false;
};

// The H.223 multiplex of H.324 descriptions: the adaptation layers per media
// kind, SDU sizes and the four sub-capabilities above (the multiplex table
// from construction on, the others when made present). Compare, isUsable and
// intersect are those of Capability.
//
// A multiplex table removed with setMultiplexTablePresent(false) stays
// absent for JSON and copies: no key is written, none read, nothing copied
// onto a target (a clone has none either).
class CapabilityMultiplexH223 : public Capability {
public:
    CapabilityMultiplexH223();
    ~CapabilityMultiplexH223() override;

    CapabilityMultiplexH223* clone() const override;
    // Optional sub-capabilities follow the source: made when missing and
    // filled, or removed.
    void copyTo(Capability* target) const override;
    void toJSON(JSON_object& out) const override;
    // A present sub-capability key makes the sub-capability (an absent key
    // removes nothing).
    void fromJSON(const JSON_object& in) override;

    virtual bool getBitRatePresent() const { return bitRatePresent; }
    virtual void setBitRatePresent(bool on) { bitRatePresent = on; }
    // Each makes its sub-capability with its defaults when on and missing,
    // or drops it when off.
    virtual void setMultiplexTablePresent(bool on);
    virtual void setMobileOperationTransmitPresent(bool on);
    virtual void setAnnexCPresent(bool on);
    virtual void setMobileMultilinkFramePresent(bool on);
    // The sub-capability, or null.
    virtual UniRef<H223MultiplexTableCapability> getMultiplexTable() const { return m_multiplexTable; }
    virtual UniRef<MobileOperationTransmitCapability> getMobileOperationTransmit() const {
        return m_mobileOperationTransmit;
    }
    virtual UniRef<H223AnnexCCapability> getAnnexC() const { return m_annexC; }
    virtual UniRef<MobileMultilinkFrameCapability> getMobileMultilinkFrame() const {
        return m_mobileMultilinkFrame;
    }

    bool bitRatePresent = false;
    bool transportWithIFrames = false;
    bool dataWithAL1 = false;
    bool dataWithAL2 = false;
    bool dataWithAL3 = false;
    bool audioWithAL1 = false;
    bool audioWithAL2 = true;
    bool audioWithAL3 = false;
    bool videoWithAL1 = false;
    bool videoWithAL2 = true;
    bool videoWithAL3 = false;
    int32_t maximumAl2SDUSize = 1024;
    int32_t maximumAl3SDUSize = 1024;
    int32_t maximumDelayJitter = 10;
    bool maxMUXPDUSizeCapability = true;
    bool nsrpSupport = true;
    int32_t bitRate = 0;

private:
    UniRef<H223MultiplexTableCapability> m_multiplexTable;
    UniRef<MobileOperationTransmitCapability> m_mobileOperationTransmit;
    UniRef<H223AnnexCCapability> m_annexC;
    UniRef<MobileMultilinkFrameCapability> m_mobileMultilinkFrame;
};
