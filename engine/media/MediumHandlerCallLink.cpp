/*
 * Forwards what the medium handlers need to their CallHandler. For the class masks and send
 * formats, each call copies the call's local media plan and reads the presentation (VIDEO_H239)
 * fields for that medium type and the people-video fields for every other type. Recording writers
 * are chosen by medium type and direction. The VAVA settings are constants and are not read from
 * the call.
 */
#include "engine/media/MediumHandlerCallLink.h"

#include "codec/zid/PacketZIDWriterV3.h"
#include "engine/calls/CallHandler.h"
#include "engine/media/MediumHandler.h"
#include "telephony/call/RFC2833Handler.h"
#include "telephony/call/TlcMedium.h"

namespace MediumCallLink {

int32_t getReceiveClassMask(CallHandler& call, int mediumType) {
    // The plan is copied on every call, so the mask reflects the plan at the moment of asking.
    const CallHandler::LocalMediaPlan plan = call.getLocalMediaPlan();
    // Audio and people video both read rxClasses; only VIDEO_H239 reads h239RxClasses.
    return mediumType == TlcMedium::VIDEO_H239 ? plan.h239RxClasses : plan.rxClasses;
}

int32_t getTransmitClassMask(CallHandler& call, int mediumType) {
    const CallHandler::LocalMediaPlan plan = call.getLocalMediaPlan();
    return mediumType == TlcMedium::VIDEO_H239 ? plan.h239TxClasses : plan.txClasses;
}

UniRef<CapSet> createCapSetIn(CallHandler& call, TlcMedium* medium) { return call.createCapSetIn(medium); }
void adaptOutputBitrate(CallHandler& call) { call.adaptOutputBitrate(); }
void switchToPresentation(CallHandler& call) { call.switchToPresentation(); }
void switchToVideoSharing(CallHandler& call) { call.switchToVideoSharing(); }
void setRenegotiationPending(CallHandler& call) { call.setRenegotiationPending(); }
UniRef<MediumHandler> getMediumHandlerH239(CallHandler& call) { return call.getMediumHandlerH239(); }
UniRef<RFC2833Handler> getRFC2833Handler(CallHandler& call) { return call.getRFC2833Handler(); }

UniRef<PacketZIDWriterV3> getRecordingWriter(CallHandler& call, int mediumType, bool incoming) {
    switch (mediumType) {
        case TlcMedium::AUDIO: return incoming ? call.getRecordingWriterAudioIn() : call.getRecordingWriterAudioOut();
        case TlcMedium::VIDEO: return incoming ? call.getRecordingWriterVideoIn() : call.getRecordingWriterVideoOut();
        case TlcMedium::VIDEO_H239:
            return incoming ? call.getRecordingWriterH239In() : call.getRecordingWriterH239Out();
        // Any other medium type, such as H.224 data, gets null, which callers read as not
        // recording.
        default: return nullptr;
    }
}

// --- video handler ---
int32_t getSendVideoFormats(CallHandler& call, int mediumType) {
    const CallHandler::LocalMediaPlan plan = call.getLocalMediaPlan();
    // Presentation reads a format limit rather than the transmit format mask used for people
    // video.
    return mediumType == TlcMedium::VIDEO_H239 ? plan.h239TxFormatLimit : plan.txFormats;
}
// No setting chooses them: requests are sent and answered.
int getVavaMode(CallHandler&) { return 1; }
int getVavaTransmit(CallHandler&) { return 1; }

}  // namespace MediumCallLink
