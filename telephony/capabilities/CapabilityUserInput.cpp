/*
 * Gives each user-input capability kind its clone. Each clone builds a fresh object of its own
 * concrete class and has cloneInto fill it through the source's copyTo, so every copied field
 * comes from copyTo and not from the constructor.
 */
#include "telephony/capabilities/CapabilityUserInput.h"

#include "telephony/capabilities/CapabilityRules.h"

CapabilityUserInput::CapabilityUserInput(int32_t capClass) : Capability(capClass) {
    setMediaType(CAPMEDIA_USERINPUT);
}

// The base constructor needs the class bit, so the source's getClass() is passed on; the
// subclasses below set their own bit in their default constructors.
CapabilityUserInput* CapabilityUserInput::clone() const { return cloneInto(*this, new CapabilityUserInput(getClass())); }

CapabilityUserInputBasicString* CapabilityUserInputBasicString::clone() const {
    return cloneInto(*this, new CapabilityUserInputBasicString());
}

CapabilityUserInputGeneralString* CapabilityUserInputGeneralString::clone() const {
    return cloneInto(*this, new CapabilityUserInputGeneralString());
}

CapabilityUserInputHookFlash* CapabilityUserInputHookFlash::clone() const {
    return cloneInto(*this, new CapabilityUserInputHookFlash());
}

CapabilityUserInputIA5String* CapabilityUserInputIA5String::clone() const {
    return cloneInto(*this, new CapabilityUserInputIA5String());
}

CapabilityUserInputDTMF* CapabilityUserInputDTMF::clone() const { return cloneInto(*this, new CapabilityUserInputDTMF()); }

CapabilityUserInputRFC2833* CapabilityUserInputRFC2833::clone() const {
    return cloneInto(*this, new CapabilityUserInputRFC2833());
}
