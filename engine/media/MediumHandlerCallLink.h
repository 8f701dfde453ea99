#pragma once

#include <cstdint>

#include "base/core/UniRef.h"
#include "telephony/capabilities/CapSet.h"

class CallHandler;
class MediumHandler;
class PacketZIDWriterV3;
class RFC2833Handler;
class TlcMedium;

// What the medium handlers ask of their call controller beyond its life-cycle
// side: class masks (those of the last local plan), the local receive set,
// the bit-rate split, presentation switches and the recording writers.
namespace MediumCallLink {

// Class masks the controller allows for receiving and sending.
int32_t getReceiveClassMask(CallHandler& call, int mediumType);
int32_t getTransmitClassMask(CallHandler& call, int mediumType);
// The controller's local receive set of a medium; null when it has none.
UniRef<CapSet> createCapSetIn(CallHandler& call, TlcMedium* medium);
void adaptOutputBitrate(CallHandler& call);
void switchToPresentation(CallHandler& call);
void switchToVideoSharing(CallHandler& call);
void setRenegotiationPending(CallHandler& call);
UniRef<MediumHandler> getMediumHandlerH239(CallHandler& call);
UniRef<RFC2833Handler> getRFC2833Handler(CallHandler& call);
// "AI", "AO", "VI", "VO", "PI", "PO" writers; null when not recording.
UniRef<PacketZIDWriterV3> getRecordingWriter(CallHandler& call, int mediumType, bool incoming);

// --- video handler ---
// The formats the call may send with: the send video-format mask for people
// video, the presentation send limit for presentation.
int32_t getSendVideoFormats(CallHandler& call, int mediumType);
// The call's video format request (VAVA) settings handed to a new session:
// the mode (sending requests) and the transmit switch (answering them).
int getVavaMode(CallHandler& call);
int getVavaTransmit(CallHandler& call);

}  // namespace MediumCallLink
