#pragma once

#include "telephony/capabilities/Capability.h"

// Base of the control capabilities; sets the media type to CONTROL. Its
// copy, JSON, compare, isUsable and intersect are those of Capability.
class CapabilityControl : public Capability {
public:
    explicit CapabilityControl(int32_t capClass);
    CapabilityControl* clone() const override;
};

// The H.239 control channel that carries presentation token signalling.
class CapabilityControlH239 : public CapabilityControl {
public:
    CapabilityControlH239() : CapabilityControl(CAPCLASS_CTRL_H239) {}
    CapabilityControlH239* clone() const override;
    UniStr getShortName() const override { return UniStr("H239P-CONTROL"); }
    int getMaxBitrate() const override { return 0; }
    int getMinBitrate() const override { return 0; }
};
