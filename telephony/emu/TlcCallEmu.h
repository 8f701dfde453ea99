#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "telephony/call/TlcCall.h"

class TlcCallEmuPlayer;
class TlcEndpointEmu;

// A call of the recorded-call endpoint. It connects as soon as its player
// starts and ends itself (drop with kDropEndOfStreams) when every recorded
// stream has ended; a loopback call (no recording name) sends each medium's
// packets back to itself and only ends when dropped. There is no peer: the
// signalling operations do nothing.
class TlcCallEmu : public TlcCall {
public:
    // Disconnect mode of the drop the player asks for when it ends.
    static constexpr int kDropEndOfStreams = 11;

    explicit TlcCallEmu(TlcEndpointEmu* endpoint);
    ~TlcCallEmu() override;

    TlcEndpointEmu* getEmuEndpoint() const { return m_emuEndpoint; }
    // The recording name as the dial string gave it ("%2f" still encoded).
    std::string getBaseName() const;
    void setBaseName(const std::string& name);
    // The recording name was refused: the media look for no file.
    void refuseRecording() { m_recordingRefused.store(true); }
    bool isRecordingRefused() const { return m_recordingRefused.load(); }
    // Every medium goes RX and TX (RX only when cleared) and its session
    // hands what it sends back to itself.
    void setLoopback(bool flag);
    bool isLoopback() const { return m_loopback.load(); }
    // Starts the player; when it started, the call is CONNECTED. Call
    // thread.
    bool startPlayer();

    std::string getCallID() override { return getBaseName(); }
    std::string getLocalURI() override { return std::string(); }
    std::string getRemoteURI() override { return std::string(); }
    UniRef<Negotiator> createNegotiator(int totalInputBW, int totalOutputBW, int32_t rxClasses, int32_t txClasses,
                                        uint32_t flags, uint32_t rxFormats, uint32_t txFormats) override;
    void process_answer(const char*, const TlcAliasList*) override {}
    // Stops the player (waiting for it), then DISCONNECTED and IDLE.
    void process_drop() override;
    void process_redirect(const std::string&) override {}
    void process_transfer(const std::string&, TlcCall*) override {}
    void process_ring() override {}
    void process_sendCapabilities() override {}
    void process_sendZEZARequest(const std::string&) override {}
    void process_sendUserInput(const std::string&) override {}
    bool isInstantMessageAllowed() override { return false; }
    void process_startDirectMediaPathProcedure(ReferencedObject*) override {}
    bool onAttachToLine(bool) override { return false; }
    UniRef<TlcMedium> createMedium(int type) override;
    void handleProtocolCommand(TlcMethodContext&) override {}
    // Everything proposed is accepted at once.
    void scheduleNegotiation() override;

    using TlcCall::getLogger;

private:
    TlcEndpointEmu* const m_emuEndpoint;  // not referenced: it outlives its calls
    mutable std::mutex m_nameLock;
    std::string m_baseName;
    std::unique_ptr<TlcCallEmuPlayer> m_player;
    std::atomic<bool> m_loopback{false};
    std::atomic<bool> m_recordingRefused{false};
};
