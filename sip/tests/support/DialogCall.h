#pragma once

// A call that owns dialogs in tests: the SDP layer's test call, with every
// state the dialog reports recorded ("state:mode:text") instead of run.

#include <string>

#include "base/tests/support/Inbox.h"
#include "sdp/tests/support/SdpCalls.h"
#include "telephony/call/TlcAlias.h"

namespace sip_test {

class DialogCall : public sdptest::SdpCall {
public:
    explicit DialogCall(TlcEndpoint* endpoint = nullptr) : SdpCall(endpoint) {}
    // A call whose thread runs: a dialog working on another thread queues
    // the states it reports, as it does for a real call.
    static UniRef<DialogCall> started() {
        UniRef<DialogCall> call(new DialogCall());
        call->setIncoming(true);  // no start command of its own
        call->start("", "", "", "");
        return call;
    }
    void handle_stateChanged(int state, int mode, const std::string& verbose) override {
        states.add(std::to_string(state) + ":" + std::to_string(mode) + ":" + verbose);
    }
    Inbox<std::string> states;
};

}  // namespace sip_test
