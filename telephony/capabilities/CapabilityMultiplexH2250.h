#pragma once

#include "telephony/capabilities/Capability.h"

// The H.225.0 multiplex of H.323 descriptions; no media type, no fields.
class CapabilityMultiplexH2250 : public Capability {
public:
    CapabilityMultiplexH2250() : Capability(CAPCLASS_MPX_H2250) {}
    CapabilityMultiplexH2250* clone() const override;
    int getFixedPayloadType() const override { return -1; }
};
