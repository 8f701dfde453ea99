#pragma once

#include "telephony/capabilities/Capability.h"

// Base of the data capabilities; sets the media type to DATA and keeps a
// maximum bitrate (units of 100 bit/s, 0 by default). The bitrate is written
// to JSON as "f_maxBitRate" but not read back.
//
// Skip bit: 0x10000 maximum bitrate.
class CapabilityData : public Capability {
public:
    static constexpr uint32_t SKIP_MAXBITRATE = 0x10000;

    explicit CapabilityData(int32_t capClass);

    CapabilityData* clone() const override;
    void copyTo(Capability* target) const override;
    void toJSON(JSON_object& out) const override;
    int compare(const Capability* other, uint64_t skip) const override;
    // Needs a maximum bitrate of 0 or more.
    bool isUsable(uint64_t skip) const override;
    void intersect(const Capability* other, uint64_t skip) override;
    int getMaxBitrate() const override { return m_maxBitrate; }

    virtual int getDataMaxBitrate() const { return m_maxBitrate; }
    virtual void setDataMaxBitrate(int hundreds) { m_maxBitrate = hundreds; }

private:
    int32_t m_maxBitrate = 0;
};

// The H.224 data channel of far-end camera control. Its channel runs at a
// fixed 6.4 kbit/s, whatever the maximum bitrate field holds.
class CapabilityDataH224 : public CapabilityData {
public:
    CapabilityDataH224() : CapabilityData(CAPCLASS_H224) {}
    CapabilityDataH224* clone() const override;
    int getMaxBitrate() const override { return 64; }
    int getMinBitrate() const override { return 0; }
    int getFixedPayloadType() const override { return -1; }
};
