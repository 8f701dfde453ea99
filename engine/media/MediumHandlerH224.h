#pragma once

#include <atomic>
#include <cstdint>

#include "base/core/UniRef.h"
#include "engine/media/MediumHandler.h"
#include "telephony/h224/H224Handler.h"
#include "telephony/h224/H281Message.h"

// The handler of a call's H.224 data medium: far-end camera control (H.281)
// and the client management between the endpoints. Received payloads go to
// the call's H224Handler; what the controller sends is framed by that
// handler into one RTP packet and sent through the medium. H.224 is never
// recorded.
//
// Threads: onRtpPacket on the session's receive worker, onDirectionChanged
// on the call thread, the send operations on the controller's camera-control
// callers (JSON workers, the FECC timer, the receive worker for a remote
// client-list request). Sending takes no lock of this handler.
class MediumHandlerH224 : public MediumHandler {
public:
    // RTP buffer a framed segment is built in.
    static constexpr int kPacketBuffer = 8192;
    // Payload type when the output capability has none (dynamic range).
    static constexpr int kDefaultPayloadType = 96;

    MediumHandlerH224(TlcMedium* medium, H224Handler* h224);

    // True when the data went out to the client as one segment.
    bool sendH224Data(const uint8_t* data, int length, const H224ClientID& client);
    // Our client list and H.281's extra capabilities; true when both went.
    bool sendClientList();
    // The message's bytes to the H.281 client.
    bool sendH281Message(const H281Message& message);

    void onDirectionChanged(uint32_t flags) override;
    void onRtpPacket(RtpSession* session, Packet* packet, uint32_t timeMs) override;
    void onInputCapabilityChanged(Capability* capability) override;
    // Null: H.224 is not recorded.
    UniRef<PacketZIDWriterV3> getRecordingWriterIn() override;
    UniRef<PacketZIDWriterV3> getRecordingWriterOut() override;
    int getPreferredClassCount() override { return 1; }
    int32_t getPreferredClass(int) override;

    // Class of the current input capability, 0 without one.
    int32_t getInputClass() const { return m_inputClass.load(); }

protected:
    ~MediumHandlerH224() override;

private:
    UniRef<H224Handler> m_h224;
    std::atomic<int32_t> m_inputClass{0};
};
