#include "sip/SIPDialog.h"

#include "sdp/TlcCallSDP.h"

int SIPDialog::sendReInvite() { return getCall() ? 4 : 1; }

int SIPDialog::transfer(const std::string&, TlcCallSDP*) { return 0; }
