#pragma once

// STAND-IN until the medium handler base lands from its own branch: only
// the operations the call controller calls, so the controller's media side
// builds and runs. Replaced by engine/MediumHandler.h.

#include "base/ReferencedObject.h"
#include "telephony/TlcListeners.h"

class MediumHandler : public TlcMediumListener, public virtual ReferencedObject {
public:
    // Bit 1 receive channel open, bit 2 send channel open.
    virtual int getChannelFlags() = 0;
    // True when a rejected element was proposed again.
    virtual bool retryRejectedProposal() = 0;
};
