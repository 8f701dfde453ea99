/*
 * Clone makes a fresh H.225.0 multiplex capability and fills it through cloneInto.
 */
#include "telephony/capabilities/CapabilityMultiplexH2250.h"

#include "telephony/capabilities/CapabilityRules.h"

CapabilityMultiplexH2250* CapabilityMultiplexH2250::clone() const { return cloneInto(*this, new CapabilityMultiplexH2250()); }
