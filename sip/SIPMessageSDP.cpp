/*
 * Puts the SDP session class behind plain functions that accept null: parsing, text, cloning,
 * reference counting and a few queries. A session handed back carries one reference, which
 * sipReleaseSDP gives up.
 */
#include "sip/SIPMessageSDP.h"

#include "sdp/SDPDescSession.h"
#include "sdp/SDPFieldC.h"
#include "sdp/SDPFieldO.h"

SDPDescSession* sipParseSDP(const UniStr& text) {
    auto* session = new SDPDescSession();
    // Lines the session could not store still leave the rest usable: the
    // offer/answer layer decides what a partial description is worth.
    session->parse(text);
    // Text that yields no stored field is no description, so the session is released and null
    // returned.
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

bool sipSDPIsDescription(SDPDescSession* session) { return session && session->hasFieldInMedium(SDPFIELD_V, 0); }

bool sipSDPHasNoUsableMedia(SDPDescSession* session) {
    if (!sipSDPIsDescription(session)) return false;
    const int all = session->countMedia();
    // Compares media counts: no m= line, or all of them of that type, gives true.
    return all == 0 || all == session->countMedia("x-ms-message");
}

void sipSetSDPAddress(SDPDescSession* session, const UniStr& address) {
    if (!session) return;
    for (int i = 0; i < session->getFieldCount(); ++i) {
        SDPField* field = session->getFieldAt(i);
        if (auto* o = dynamic_cast<SDPFieldO*>(field)) {
            o->setAddress(address);
        } else if (auto* c = dynamic_cast<SDPFieldC*>(field)) {
            // Each c= line is rewritten as IN IP4 with the given address.
            c->setNetType("IN");
            c->setAddrType("IP4");
            c->setAddress(address);
        }
        // getFieldAt gave a reference, which is released every round whatever the field's class.
        if (field) field->release();
    }
}
