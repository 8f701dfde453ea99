#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "telephony/emu/EmuRecordConverter.h"
#include "telephony/call/TlcMedium.h"

class EmuStreamReader;
class PacketZID;
class TlcCallEmu;

// A medium of a recorded call. Its channels are the recording's files: the
// call's recording name ("%2f" decoded to "/") followed by a suffix for the
// medium type and direction, ".zid" tried before ".rtp", looked up under the
// endpoint's recordings folder; a channel exists only when its file does.
// The player converts the medium's recorded records into RTP packets here
// and aligns the dynamic payload types of the input set with the recording.
// Negotiation needs no peer: everything proposed is accepted at once.
class TlcMediumEmu : public TlcMedium {
public:
    enum ChannelKind { KIND_RECEIVING = 1, KIND_TRANSMITTING = 2 };

    TlcMediumEmu(TlcCallEmu* call, int type);

    // The recording name with every "%2f" (either case) made "/".
    static std::string decodeBaseName(const std::string& baseName);
    // The file suffix of a medium type, kind and attempt (0 or 1); null for
    // a type without recordings.
    static const char* getChannelSuffix(int type, int kind, int attempt);

    // Turns the record into the reader's pending RTP packet: 1 converted, 0
    // dropped (unsupported version, or too large for the buffer; logged).
    // Player thread.
    int convertRecordedPacket(const PacketZID& record, EmuStreamReader& reader);
    int32_t getRecordedClass() const { return m_converter.getRecordedClass(); }
    const EmuRecordConverter& getConverter() const { return m_converter; }

    UniRef<TlcInChannel> createInChannel(Capability* capability) override;
    UniRef<TlcOutChannel> createOutChannel(Capability* capability) override;
    // The channel's direction bit is added once the medium lock is free.
    void handle_createChannelIn(Capability* capability) override;
    void handle_createChannelOut(Capability* capability) override;
    bool sendFastUpdateRequest() override { return true; }
    int sendBitrateRequest(int bps) override { return bps; }
    int getNegotiableElements() override { return ELEM_CAPSET_IN | ELEM_DIRECTION | ELEM_CAPABILITY_OUT; }
    UniRef<Capability> getOutputCapability() override;
    UniRef<Capability> getInputCapability() override;
    void setOutputCapability(Capability*) override {}
    int getSupportedSecurityModes() override { return 0x7FFFFFFF; }
    // The emulated peer sends what we offer to receive and takes what we
    // propose to send.
    void onNegotiationStarted() override;

private:
    UniRef<TlcChannel> createChannelFile(int kind, const char* suffix, Capability* capability);
    // The first suffix, then the second; the closing ERROR when neither.
    UniRef<TlcChannel> createFromFiles(int kind, Capability* capability);
    void applyDirectionGain();
    // Dynamic payload types of the input set follow the recording's.
    void alignPayloadTypes(int payloadType, int32_t recordedClass);

    EmuRecordConverter m_converter;  // player thread
    std::atomic<uint32_t> m_directionGain{0};
};
