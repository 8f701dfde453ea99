#include "engine/EndpointHandler.h"
#include "engine/EndpointHandlerEMU.h"
#include "engine/EndpointHandlerH323.h"
#include "engine/EndpointHandlerRTSP.h"
#include "engine/EndpointHandlerSIP.h"

EndpointHandler* EndpointHandler::createHandler(VorlixCore* core, int kind) {
    switch (kind) {
        case KIND_SIP: return new EndpointHandlerSIP(core);
        case KIND_H323: return new EndpointHandlerH323(core);
        case KIND_RTSP: return new EndpointHandlerRTSP(core);
        case KIND_EMU: return new EndpointHandlerEMU(core);
        default: return nullptr;
    }
}
