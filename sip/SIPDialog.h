#pragma once

#include "base/ReferencedObject.h"
#include "base/UniStr.h"

class SIPRequest;
class SIPResponse;
class SIPTransaction;

// What the transaction layer and the SIP manager's lists need of a dialog.
// The dialog layer proper derives from it; until then a manager simply has
// no dialogs (and tests bring their own).
class SIPDialog : public ReferencedObject {
public:
    enum State { TRYING = 1, PROCEEDING = 2, EARLY = 3, CONFIRMED = 4, TERMINATED = 5 };
    // Causes a transaction hands to terminate.
    enum TermCause { TERM_RESPONSE_SEND = 1, ICT_TIMER_B = 2 };

    virtual UniStr getCallID() = 0;
    virtual int getState() = 0;
    bool isTerminated() { return getState() >= TERMINATED; }

    // A request of the dialog, first: > 0 answered by the dialog, 0 the
    // transaction's method handler runs, < 0 an internal error.
    virtual int processRequest(SIPTransaction* transaction, SIPRequest* request) = 0;
    virtual void processResponse(SIPTransaction* transaction, SIPResponse* response) = 0;
    // Ends the dialog. code 0: no answer is owed (the transaction already
    // sent it).
    virtual void terminate(int cause, int code) = 0;
    // Adds what the dialog puts into a response it did not build.
    virtual void prepareResponse(SIPResponse* response) { (void)response; }
    // Stops the dialog's own timer before its final release.
    virtual void stopTimer() {}
};
