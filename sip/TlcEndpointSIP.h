#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/core/UniRef.h"
#include "net/uri/URI.h"
#include "sip/SIPAuthServer.h"
#include "sip/SIPTiming.h"
#include "telephony/call/TlcGatekeeper.h"
#include "telephony/call/TlcEndpoint.h"

class SIPDialog;
class SIPManager;
class SIPMessage;
class SIPRequest;
class SIPResponse;
class SIPRFC2616Connection;
class SIPTransaction;
class TlcCallSIP;
class TlcRegClientRemote;
class TlcRegClientRemoteSIP;

// The SIP endpoint: owns the SIP manager, makes the SIP calls, turns dial
// strings into request URIs and hands registration and publication to the
// manager. Incoming messages that belong to no live call, and timers of
// transactions without a call, run on the endpoint threads (commands 13
// and 14), so the manager's reader never processes a message itself.
//
// The registrar role (REGISTER of remote endpoints) is active only when the
// endpoint was given a registrar object; without one every REGISTER gets
// 403. The engine gives none.
//
// Threads: the endpoint threads call the protocol operations; makeURI and
// normalizeAddress may be called from any thread.
class TlcEndpointSIP : public TlcEndpoint {
public:
    // Realm of the registrar role when the configuration names none.
    static constexpr const char* kDefaultRegistrarRealm = "SIP Registrar";

    TlcEndpointSIP();
    ~TlcEndpointSIP() override;

    // --- Protocol operations of the endpoint. ---

    bool registerClient(TlcRegClientLocal* client) override;
    bool unregisterClient(TlcRegClientLocal* client) override;
    // The local SIP client whose user is the URI's user (ASCII case
    // ignored) and whose domain ends with the URI's host; null otherwise.
    UniRef<TlcRegClientLocal> findRegClient(const std::string& address) override;
    uint32_t resolveAddress(const std::string& address) override;
    // A new SIP call for the dialog (an incoming call), or without one for
    // an outgoing call; the caller's reference.
    TlcCall* createCall(ReferencedObject* dialog, TlcCall* relatedCall, TlcCall* replacedCall, int marker,
                        int spare1, int spare2) override;
    // Gives the call the dialog when it has none; always true.
    bool attachDialog(TlcCall* call, ReferencedObject* dialog) override;
    // "tel:" is dropped, the rest made a URI and the INVITE sent. False
    // when no INVITE went out.
    bool setCallDestination(TlcCall* call, const std::string& destination, const std::string& localDisplay,
                            const std::string& remoteDisplay, const std::string& callIdSuffix) override;
    UniRef<TlcSubscription> createSubscription(int role, const std::string& localParty,
                                               const std::string& remoteParty, const std::string& event) override;
    // -1 when already initialised, else the sockets' result (0, -2).
    int initializeProtocol(int flags, const TlcEpConfig& config) override;
    void uninitializeProtocol() override;
    void changeLocalPresenceStatusProtocol(TlcRegClientLocal* client, int status, const std::string& text) override;
    // The plain text of makeURI(text).
    std::string normalizeAddress(const std::string& text) override;
    void sendPresenceNotification(const std::string&, const std::string&, const std::string&) override {}
    bool sendPublishProtocol(const std::string& destination, const std::string& event, const UniBody& body,
                             TlcCall* call) override;
    // 13: an incoming message; 14: a transaction timer; 19 and 20: the
    // registrar's answers and removals; others ignored.
    void handleProtocolCommand(TlcMethodContext& context) override;

    // A request URI for a dial string: "sips:" in front when TLS is the
    // only client transport, else "sip:", unless the text has a scheme; a
    // URI without user part becomes user@registrar host (an empty text the
    // registrar's URI) when a registrar is enabled.
    URI makeURI(const std::string& text);

    // --- Work posted to the endpoint threads (any thread). ---

    // Command 13 with a reference to the message; nothing for null.
    void onNewSIPMessage(SIPMessage* message);
    // Command 14 with the transaction and the timer; nothing for null.
    void onTransactionTimerExpired(SIPTransaction* transaction, int timerId, int startCount);

    // --- Registrar role (active only with a registrar object). ---

    // A REGISTER the manager hands over, on its server transaction's
    // thread: answered at once (403 without the role or for another domain,
    // 400 for "*" misuse, 200 for a removal) or handed to the registrar.
    void onRegisterRequest(SIPTransaction* transaction, SIPRequest* request);
    // The registered remote endpoint with that Call-ID, binding and alias;
    // others with the same binding and alias (a restarted remote) are
    // unregistered as expired. Null when none.
    UniRef<TlcRegClientRemote> findRemoteEndpoint(const std::string& callId, const std::string& binding,
                                                  const std::string& alias);
    // A stream connection closed: remote endpoints known by it are
    // unregistered (reason CONNECTION_LOST).
    void onConnectionDropped(SIPRFC2616Connection* connection);
    // createResponseFor(request, code) with the client's binding as Contact
    // (and its expiry below 300), then the given fields; the caller owns the
    // reference.
    SIPResponse* buildRegistrationResponse(TlcRegClientRemote* client, SIPRequest* request, int code, int expires,
                                           const SIPHeaderFieldList& headers = SIPHeaderFieldList());
    // Sends the answer the registrar decided: 2 for 200, 4 for 401 or 407,
    // 1 otherwise (also when the request holds no REGISTER).
    int sendRegistrationResponse(TlcRegClientRemote* client, ReferencedObject* request,
                                 const TlcRegistrationDecision& decision) override;
    // Closes the connection of a client known by it (not for REMOTE).
    bool unregisterRemoteEndpoint(TlcRegClientRemote* client, int reason) override;
    // Incoming requests of registered remote endpoints (the INVITE check):
    // finds the registered sender (null when none or without the role) and,
    // when it needs authentication and the request's connection carries no
    // bound registration, checks the request. 200 lets it through (a stream
    // connection is then bound to the sender); any other code is the answer,
    // with the fields of challenges added to it.
    int authenticateRegisteredSender(SIPRequest* request, UniRef<TlcRegClientRemoteSIP>& sender,
                                     SIPHeaderFieldList& challenges);
    // The registrar role's Digest configuration; null without the role.
    SIPAuthServerConfig* getRegistrarAuth() const { return m_registrarAuth.get(); }

    // --- Access. ---

    // The manager while initialised, else null.
    SIPManager* getSIPManager() const;
    // The transaction timing a new manager gets (tests shorten it).
    void setSIPTiming(const SIPTiming& timing) { m_timing = timing; }

private:
    class Manager;
    friend class Manager;

    SIPTiming m_timing;
    std::unique_ptr<Manager> m_manager;
    UniRef<SIPAuthServerConfig> m_registrarAuth;
};
