#pragma once

#include "base/strings/UniStr.h"

class SDPDescSession;

// The few operations a message needs of its SDP session, kept in one place
// so the message layer depends on the session class only here.
// A parsed session with a reference for the caller; null when text is not
// a session description.
SDPDescSession* sipParseSDP(const UniStr& text);
UniStr sipSDPText(SDPDescSession* session);
// A clone with a reference for the caller.
SDPDescSession* sipCloneSDP(SDPDescSession* session);
// Both accept null.
void sipRetainSDP(SDPDescSession* session);
void sipReleaseSDP(SDPDescSession* session);
// Whether the session has its v= line: text without one is no session
// description, whatever lines of one it may hold.
bool sipSDPIsDescription(SDPDescSession* session);
// True for a description without m= lines or with "x-ms-message" ones
// only; false for null and for text that is no description.
bool sipSDPHasNoUsableMedia(SDPDescSession* session);
// Points the o= line and every c= line ("IN IP4 address") at address.
void sipSetSDPAddress(SDPDescSession* session, const UniStr& address);
