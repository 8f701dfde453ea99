#include "sip/SIPMessageSDP.h"

#include "sdp/SDPDescSession.h"

SDPDescSession* sipParseSDP(const UniStr& text) {
    auto* session = new SDPDescSession();
    // Lines the session could not store still leave the rest usable: the
    // offer/answer layer decides what a partial description is worth.
    session->parse(text);
    if (session->getFieldCount() == 0) {
        session->release();
        return nullptr;
    }
    return session;
}

UniStr sipSDPText(SDPDescSession* session) { return session ? session->toString() : UniStr(); }

SDPDescSession* sipCloneSDP(SDPDescSession* session) { return session ? session->clone() : nullptr; }

void sipRetainSDP(SDPDescSession* session) {
    if (session) session->addRef();
}

void sipReleaseSDP(SDPDescSession* session) {
    if (session) session->release();
}

bool sipSDPHasNoUsableMedia(SDPDescSession* session) {
    if (!session) return false;
    const int all = session->countMedia();
    return all == 0 || all == session->countMedia("x-ms-message");
}
