/*
 * Both clones make a fresh object of the same class, the base one keeping the source's class
 * number, and fill it through cloneInto.
 */
#include "telephony/capabilities/CapabilityControl.h"

#include "telephony/capabilities/CapabilityRules.h"

CapabilityControl::CapabilityControl(int32_t capClass) : Capability(capClass) { setMediaType(CAPMEDIA_CONTROL); }

CapabilityControl* CapabilityControl::clone() const { return cloneInto(*this, new CapabilityControl(getClass())); }

CapabilityControlH239* CapabilityControlH239::clone() const { return cloneInto(*this, new CapabilityControlH239()); }
