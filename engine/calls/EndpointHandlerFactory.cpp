/*
 * Maps a handler kind to a new handler of that protocol; any unknown kind yields null, so callers
 * must check the result before use.
 */
#include "engine/calls/EndpointHandler.h"
#include "engine/calls/EndpointHandlerEMU.h"
#include "engine/calls/EndpointHandlerH323.h"
#include "engine/calls/EndpointHandlerRTSP.h"
#include "engine/calls/EndpointHandlerSIP.h"

EndpointHandler* EndpointHandler::createHandler(VorlixCore* core, int kind) {
    switch (kind) {
        case KIND_SIP: return new EndpointHandlerSIP(core);
        case KIND_H323: return new EndpointHandlerH323(core);
        case KIND_RTSP: return new EndpointHandlerRTSP(core);
        case KIND_EMU: return new EndpointHandlerEMU(core);
        default: return nullptr;
    }
}
