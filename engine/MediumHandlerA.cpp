/*
 * Connects the audio medium handler to its base class. The constructor sizes the PCM FIFO and the
 * frame queue, then applies the medium's current state; the destructor detaches from the medium.
 * The state, capability and RTP packet callbacks and the name pass straight to MediumHandler, and
 * stop requests go to Runnable. The capture, render, codec, DTMF and recording hooks return null,
 * zero or false and do nothing else.
 */
#include "engine/MediumHandlerA.h"

#include "base/UniThread.h"
#include "codec/AudioProducerDTMF.h"
#include "codec/DecoderG711.h"
#include "codec/DecoderG7221C.h"
#include "codec/EncoderG711.h"
#include "codec/EncoderG7221.h"
#include "codec/PacketZIDWriterV3.h"
#include "codec/UniWav.h"
#include "engine/MediumHandlerADevices.h"
#include "rtp/PacketRtp.h"
#include "telephony/RFC2833Handler.h"

// Interface stubs: the bodies follow.
MediumHandlerA::MediumHandlerA(TlcMedium* medium)
    : MediumHandler(medium, "MediumHandlerA"), m_pcmFifo(kPcmFifoBytes), m_frames(kFrameQueueMax, kFrameQueueBytes, true) {
    // Runs in the constructor body, after the base, the FIFO and the frame queue are built.
    applyMediumState();
}
// Detaching is the only teardown step; the buffers are members and are destroyed with the object.
MediumHandlerA::~MediumHandlerA() { detachFromMedium(); }
void MediumHandlerA::onStateChanged(int state) { MediumHandler::onStateChanged(state); }
void MediumHandlerA::onOutputCapSetChanged(CapSet* set) { MediumHandler::onOutputCapSetChanged(set); }
void MediumHandlerA::onOutputCapabilityChanged(Capability* c) { MediumHandler::onOutputCapabilityChanged(c); }
void MediumHandlerA::onRtpPacket(RtpSession* s, Packet* p, uint32_t t) { MediumHandler::onRtpPacket(s, p, t); }
void MediumHandlerA::onInputCapabilityChanged(Capability* c) { MediumHandler::onInputCapabilityChanged(c); }
// Both recording writers are null, so no call side gets a recorder from this handler.
UniRef<PacketZIDWriterV3> MediumHandlerA::getRecordingWriterIn() { return nullptr; }
UniRef<PacketZIDWriterV3> MediumHandlerA::getRecordingWriterOut() { return nullptr; }
int32_t MediumHandlerA::getPreferredClass(int) { return 0; }
UniStr MediumHandlerA::getName() { return MediumHandler::getName(); }
int MediumHandlerA::onAudioBlock(AudioDSP*, const int16_t*, int, const float*, int) { return 0; }
void MediumHandlerA::createCapturer(int) {}
void MediumHandlerA::destroyCapturer() {}
void MediumHandlerA::run() {}
// Passes the flag to Runnable unchanged; run itself returns at once.
void MediumHandlerA::setStopRequested(bool stop) { Runnable::setStopRequested(stop); }
void MediumHandlerA::setDecoderByteOrder() {}
void MediumHandlerA::decodeAudioPacket(const PacketRtp&) {}
void MediumHandlerA::setupEncoder(Capability*) {}
void MediumHandlerA::createRenderer(int) {}
void MediumHandlerA::destroyRenderer() {}
void MediumHandlerA::loadHoldSound(int) {}
void MediumHandlerA::processCapturedBlock(int16_t*, int) {}
int MediumHandlerA::queueDtmfTones(const UniStr&) { return 0; }
void MediumHandlerA::setAudioTestMode(bool) {}
void MediumHandlerA::setAecRecorder(bool) {}
bool MediumHandlerA::isAecRecorderActive() { return false; }
void MediumHandlerA::setDspDisplay(bool) {}
int MediumHandlerA::getCapturerSampleRate() { return 0; }
UniRef<MediumHandlerACapturer> MediumHandlerA::getCapturer() { return nullptr; }
UniRef<MediumHandlerARenderer> MediumHandlerA::getRenderer() { return nullptr; }
UniRef<UniWav> MediumHandlerA::getHoldSound() { return nullptr; }
void MediumHandlerA::setCoreFactory(CoreFactory) {}
void MediumHandlerA::setClock(std::function<uint32_t()>) {}
