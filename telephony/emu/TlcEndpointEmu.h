#pragma once

#include <string>

#include "base/system/UniFile.h"
#include "base/system/UniPath.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcSubscription.h"

// The endpoint of recorded calls ("emu:" dial strings): a call connects at
// once, without signalling, and plays the recording named by the dial string
// back as received media; "emu:" alone makes a loopback call. No
// registration, registrar role or subscriptions: registering always fails.
//
// Dial strings come from the application interface, so a recording name is
// outside input: it must stay inside the recordings folder (relative, no
// ".." component, and the file it names resolves below the folder).
class TlcEndpointEmu : public TlcEndpoint {
public:
    // basePath: the folder that holds the recordings.
    explicit TlcEndpointEmu(const UniPath& basePath);
    ~TlcEndpointEmu() override;

    const UniPath& getBasePath() const { return m_basePath; }
    // The recording name of a dial string: "emu:" and then "emu%3a" taken
    // off the front (ASCII case ignored); empty for a loopback call.
    static std::string baseNameOf(const std::string& destination);
    // Whether a decoded recording name stays inside the folder; why says
    // what is wrong otherwise.
    static bool isSafeRecordingName(const std::string& name, std::string* why = nullptr);
    // The file of a decoded recording name under the base path. False (and
    // why) when the name or the file it resolves to leaves the folder.
    bool resolveRecordingFile(const std::string& name, UniFile& file, std::string* why = nullptr) const;

    // Creates the receiving channels from the recording, announces the
    // media session and starts the player (the call is then CONNECTED).
    // True for every call. Call thread.
    bool setCallDestination(TlcCall* call, const std::string& calledId, const std::string& callerDisplay,
                            const std::string& calledDisplay, const std::string& userToUser) override;
    // Always fail: the client is reported UNREGISTERED at once.
    bool registerClient(TlcRegClientLocal* client) override;
    bool unregisterClient(TlcRegClientLocal* client) override;
    UniRef<TlcRegClientLocal> findRegClient(const std::string&) override { return nullptr; }
    uint32_t resolveAddress(const std::string&) override { return 0; }
    TlcCall* createCall(ReferencedObject* protocolObject, TlcCall* relatedCall, TlcCall* replacedCall, int marker,
                        int spare1, int spare2) override;
    using TlcEndpoint::createCall;
    bool attachDialog(TlcCall*, ReferencedObject*) override { return false; }
    UniRef<TlcSubscription> createSubscription(int, const std::string&, const std::string&,
                                               const std::string&) override {
        return nullptr;
    }
    int initializeProtocol(int, const TlcEpConfig&) override { return 0; }
    void uninitializeProtocol() override {}
    void changeLocalPresenceStatusProtocol(TlcRegClientLocal*, int, const std::string&) override {}
    void sendPresenceNotification(const std::string&, const std::string&, const std::string&) override {}
    bool sendPublishProtocol(const std::string&, const std::string&, const UniBody&, TlcCall*) override {
        return false;
    }
    void handleProtocolCommand(TlcMethodContext&) override {}

protected:
    // An RtpEndpointEmu: the sessions have no network.
    void createRtpEndpoint() override;

private:
    const UniPath m_basePath;
};
