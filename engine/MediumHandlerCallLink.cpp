#include "engine/MediumHandlerCallLink.h"

#include "codec/PacketZIDWriterV3.h"
#include "engine/CallHandler.h"
#include "engine/MediumHandler.h"
#include "telephony/RFC2833Handler.h"

// Stand-ins until the controller's media side (capability masks, the
// bit-rate split, presentation switches, the handler accessors) and its
// recording writers exist: everything is allowed, nothing is split or
// recorded, and no presentation handler is known.
namespace MediumCallLink {

int32_t getReceiveClassMask(CallHandler&, int) { return -1; }
int32_t getTransmitClassMask(CallHandler&, int) { return -1; }
UniRef<CapSet> createCapSetIn(CallHandler&, TlcMedium*) { return nullptr; }
void adaptOutputBitrate(CallHandler&) {}
void switchToPresentation(CallHandler&) {}
void switchToVideoSharing(CallHandler&) {}
void setRenegotiationPending(CallHandler&) {}
UniRef<MediumHandler> getMediumHandlerH239(CallHandler&) { return nullptr; }
UniRef<RFC2833Handler> getRFC2833Handler(CallHandler&) { return nullptr; }
UniRef<PacketZIDWriterV3> getRecordingWriter(CallHandler&, int, bool) { return nullptr; }

}  // namespace MediumCallLink
