#pragma once

#include "telephony/capabilities/Capability.h"

// The ways user input travels: strings, hook flash and DTMF in signalling,
// RFC 2833 telephone events in RTP. Each kind is a class of its own with
// nothing but its class bit; the base sets the media type to USERINPUT.
class CapabilityUserInput : public Capability {
public:
    explicit CapabilityUserInput(int32_t capClass);
    CapabilityUserInput* clone() const override;
};

class CapabilityUserInputBasicString : public CapabilityUserInput {
public:
    CapabilityUserInputBasicString() : CapabilityUserInput(CAPCLASS_UI_BASICSTRING) {}
    CapabilityUserInputBasicString* clone() const override;
};

class CapabilityUserInputGeneralString : public CapabilityUserInput {
public:
    CapabilityUserInputGeneralString() : CapabilityUserInput(CAPCLASS_UI_GENERALSTRING) {}
    CapabilityUserInputGeneralString* clone() const override;
};

class CapabilityUserInputHookFlash : public CapabilityUserInput {
public:
    CapabilityUserInputHookFlash() : CapabilityUserInput(CAPCLASS_UI_HOOKFLASH) {}
    CapabilityUserInputHookFlash* clone() const override;
};

class CapabilityUserInputIA5String : public CapabilityUserInput {
public:
    CapabilityUserInputIA5String() : CapabilityUserInput(CAPCLASS_UI_IA5STRING) {}
    CapabilityUserInputIA5String* clone() const override;
};

class CapabilityUserInputDTMF : public CapabilityUserInput {
public:
    CapabilityUserInputDTMF() : CapabilityUserInput(CAPCLASS_UI_DTMF) {}
    CapabilityUserInputDTMF* clone() const override;
};

// RFC 2833 telephone events ("telephone-event", payload type 101). Like the
// other user-input kinds it leaves the clock rate unset (-1) until the SDP
// layer sets it, so it is not usable with skip 0 before then.
class CapabilityUserInputRFC2833 : public CapabilityUserInput {
public:
    CapabilityUserInputRFC2833() : CapabilityUserInput(CAPCLASS_UI_RFC2833) {}
    CapabilityUserInputRFC2833* clone() const override;
    int getFixedPayloadType() const override { return 101; }
    // The events offered: DTMF digits and flash, "0-16".
    virtual UniStr getSupportedEvents() const { return UniStr("0-16"); }
};
