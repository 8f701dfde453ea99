#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/core/ReferencedObject.h"
#include "base/threads/Runnable.h"
#include "base/system/UniIPAndPort.h"
#include "base/logging/UniLogLimiter.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "base/containers/UniStrArray.h"
#include "net/dns/DNSClient.h"
#include "net/sockets/DSocketConnectionListener.h"
#include "net/http/RFC2616Connection.h"
#include "sip/SIPMessageManager.h"
#include "sip/SIPTiming.h"

class AuthCertificate;
class AuthSSPI;
class CallToken;
class DSocket;
class DSocketTCPClient;
class DSocketTCPServer;
class DSocketUDP;
class SIPAuth;
class SDPDescSession;
class SIPDialog;
class SIPDialogID;
class SIPHeaderField;
class SIPMessage;
class SIPRFC2616Connection;
class SIPRequest;
class SIPResponse;
class SIPTransaction;
class TlcCall;
class TlcCallSDP;
class TlcCallSIP;
class TlcEndpoint;
class TlcRegClientLocal;
class TlcRegClientLocalSIP;
class TlcRegClientRemote;
class TlcSubscription;
class TlcSubscriptionSIP;
class TlsAcceptQueue;
struct TlcEpConfig;
class UniBody;
class UniLogger;
class UniThread;
class URI;

// The core of the SIP stack, one per SIP endpoint: the signalling sockets
// (UDP and TCP on the SIP port, TLS on port + 1), the stream connections,
// the transaction and dialog lists, the reader thread and the transport
// layer every outgoing message leaves through.
//
// Incoming messages are never processed on the reader thread: it parses
// them and posts "TlcEndpointSIP_onNewSIPMessage" to the endpoint, whose
// thread calls handleIncomingMessage. Transaction timers come back the same
// way ("TlcEndpointSIP_onTransactionTimerExpired", handleTransactionTimer).
//
// Locks: the transaction, dialog and message mutexes are recursive; the
// transaction mutex may be held while the other two are taken, never the
// other way round. No transaction is called into with a list lock held,
// except by terminateCallTransactions' collection (which only references).
class SIPManager : public Runnable, public RFC2616Listener, public DSocketConnectionListener,
                   public SIPMessageManager {
public:
    static constexpr int kListenBacklog = 64;
    static constexpr int kReaderStackKB = 1024;
    static constexpr int kReaderPriority = 3;
    static constexpr int kMaxUdpMessage = 1300;
    static constexpr int kCleanupPeriodMs = 50;
    static constexpr int kReadPollMs = 100;
    static constexpr const char* kAllow = "INVITE,CANCEL,ACK,OPTIONS,INFO,BYE,MESSAGE,UPDATE,PUBLISH";

    // Send results.
    enum {
        SEND_NO_CONNECTION = -1,
        SEND_CONNECT_FAILED = -2,
        SEND_NO_MESSAGE = -5,
        SEND_BAD_ADDRESS = -6,
        SEND_NO_UDP = -8,
        SEND_TLS_FAILED = -12,
        SEND_CONNECT_REFUSED = -100,
    };

    // config is the endpoint's record, read at every use (not copied).
    SIPManager(TlcEndpoint* endpoint, const TlcEpConfig& config);
    ~SIPManager() override;
    SIPManager(const SIPManager&) = delete;
    SIPManager& operator=(const SIPManager&) = delete;

    // 0, or -2 when a bind fails (the reader thread is then not started).
    int openSignalingSockets();
    // The configured port, 5060 when it is 0.
    int getSignalingPort() const;
    // The configured port + 1, 5061 when it is 0.
    int getSignalingPortTLS() const;
    // Waits for the dialogs to go, stops the threads, releases
    // transactions, dialogs, pending messages and sockets.
    void stopSignaling();

    // Bytes written or a negative send result.
    int sendMessage(SIPMessage* message, bool allowNewConnection, const UniStr& domain = UniStr());
    int sendDataUDP(SIPMessage* message);
    int writeToConnection(SIPRFC2616Connection* connection, const char* data, int length);
    // Sends a response to its request's origin, over its connection (the
    // transport step under a server transaction).
    virtual int sendResponse(SIPResponse* response);

    // --- Look-ups (each with a reference for the caller, or null). ---

    // The first live transaction, client list first, that the message
    // matches; role 0 looks in both lists.
    UniRef<SIPTransaction> findTransaction(SIPMessage* message, bool mark, int role = 0);
    UniRef<SIPRFC2616Connection> findConnectionFor(SIPMessage* message);
    UniRef<SIPRFC2616Connection> findAliasedConnection(SIPMessage* message, const UniStr& domain);
    UniRef<SIPRFC2616Connection> findConnectionById(int connectionId);
    virtual UniRef<TlcCall> findCallForTransaction(SIPTransaction* transaction);
    UniRef<SIPDialog> findDialogByCallID(const UniStr& callId);
    // The dialog a message belongs to, for a transaction of that role.
    virtual UniRef<SIPDialog> findDialog(SIPMessage* message, int role);
    // "UDP" 1, "TCP" 2, "TLS" 4, "SCTP" 8, else 0; any case.
    static int getTransportBit(const UniStrAbstract& transport);

    // --- Transaction matching and builders. ---

    bool matchTransaction(SIPTransaction* transaction, SIPMessage* message, bool mark);
    bool isLoopedRequest(SIPRequest* request);
    // With a reference for the caller.
    SIPResponse* createResponseFor(SIPRequest* request, int code);
    bool sendStatelessResponse(SIPRequest* request, SIPResponse* response);
    SIPRequest* createACK(SIPRequest* invite, SIPResponse* response);
    SIPRequest* createCANCEL(SIPRequest* request);
    // Every transaction whose call is call (all when null) to TERMINATED.
    void terminateCallTransactions(TlcCall* call);

    // --- Incoming side. ---

    // On the endpoint's thread: a message the reader posted, handed to its
    // transaction (a new server transaction for a new request).
    void handleIncomingMessage(SIPMessage* message);
    // On the endpoint's thread: a posted transaction timer firing.
    void handleTransactionTimer(SIPTransaction* transaction, int timerId, int startCount);
    // Posts a timer firing to the transaction's owner thread.
    void postTransactionTimer(SIPTransaction* transaction, int timerId, int startCount);

    // --- Hooks of the transaction layer; the defaults do little. ---

    // The transaction reached TERMINATED.
    virtual void onTransactionTerminated(SIPTransaction* transaction);
    // The transaction reached COMPLETED (client authentication decides
    // there whether its credentials were taken).
    virtual void onTransactionCompleted(SIPTransaction* transaction);
    // Every response a client transaction did not drop.
    virtual void onTransactionResponse(SIPTransaction* transaction, SIPResponse* response);
    // A new dialog for an incoming request; none until dialogs exist.
    virtual UniRef<SIPDialog> createDialog(SIPRequest* request);
    // A new INVITE and its dialog (which may be null).
    virtual void processIncomingInvite(SIPTransaction* transaction, SIPDialog* dialog, SIPRequest* invite);
    virtual void processIncomingMessage(SIPTransaction* transaction, SIPRequest* request);
    // The status the PUBLISH is answered with (200, or 403 for a server
    // event from anyone but the servers).
    virtual int processIncomingPublish(SIPTransaction* transaction, SIPRequest* request);
    virtual void onRegisterRequest(SIPTransaction* transaction, SIPRequest* request);
    // A response no transaction took (a 2xx retransmission to INVITE is
    // the dialog's).
    virtual void onUnmatchedResponse(SIPResponse* response);
    // The ACK of a 2xx, which belongs to no transaction.
    virtual void onUnmatchedAck(SIPRequest* ack);

    // --- Signalling reader, incoming dispatch and connection bookkeeping
    //     (SIPManagerMonitor.cpp). ---

    // Transport codes of incoming data.
    enum { TRANSPORT_UDP = 1, TRANSPORT_TCP = 2, TRANSPORT_TLS = 4 };
    // Sides of findDialogForMessage: what was received.
    enum { SIDE_RESPONSE = 1, SIDE_REQUEST = 2 };
    // The reader's figures; tests scale them.
    struct ReaderLimits {
        // A connection without data this long is closed unless in use.
        int idleConnectionMs = 1200000;
        // An accepted connection must deliver a whole message this soon.
        int firstMessageMs = 32000;
        // Accepted connections kept; the longest idle goes first.
        int maxAccepted = 256;
        // Period of the "Reader is alive." line.
        int aliveLogMs = 60000;
    };
    static constexpr int kKeepAliveIntervalMs = 3000;
    static constexpr int kReaderIdleSleepMs = 50;

    // Before openSignalingSockets.
    void setReaderLimits(const ReaderLimits& limits) { m_readerLimits = limits; }
    const ReaderLimits& getReaderLimits() const noexcept { return m_readerLimits; }
    // Reader thread: filters, parses and routes one message.
    void onIncomingData(const char* data, int length, int transport, uint32_t remoteIp, int remotePort,
                        uint32_t localIp, int localPort);
    // On the thread the message was posted to. See the source for results.
    int onIncomingRequest(SIPRequest* request);
    int onIncomingResponse(SIPResponse* response);
    // A response that no open transaction takes, or a 2xx copy to an
    // accepted INVITE: its dialog's (marked as a copy when a 2xx), else
    // unmatched. 0.
    int onResponseWithoutTransaction(SIPResponse* response);
    // Configures the socket and registers a new stream connection; 0.
    int onConnected(SIPRFC2616Connection* connection);
    using RFC2616Listener::onConnected;
    // The open connection to ip:port of that security, with a reference.
    UniRef<SIPRFC2616Connection> findConnection(uint32_t ip, int port, bool tls);
    UniRef<SIPRFC2616Connection> getConnectionById(int connectionId);
    // activate: the idle removal applies again (use count - 1); else it
    // does not while the connection is in use (+ 1).
    void setLRUTimeoutPolicy(int connectionId, bool activate);
    // side: SIDE_REQUEST or SIDE_RESPONSE. A request needs its dialog's
    // Call-ID and both tags; a response may fall back on the Call-ID.
    UniRef<SIPDialog> findDialogForMessage(SIPMessage* message, int side);
    // Out of the list without a release (the caller holds it).
    void removeDialog(SIPDialog* dialog);
    // Queued for release by the clean-up job, once.
    void releaseDialogLater(SIPDialog* dialog);
    // The connection registration keeps to the registrar (PXS mode); its
    // loss unregisters every local client.
    void setRegistrarSocket(DSocketTCPClient* socket);
    DSocketTCPClient* getRegistrarSocket();
    // The call a dialog belongs to; none until calls own dialogs.
    virtual UniRef<TlcCall> findCallForDialog(SIPDialog* dialog);
    // Takes a message before any transaction when true.
    virtual bool responseHookAccepts(SIPMessage* message);
    // Tells the endpoint a stream connection closed.
    virtual void onConnectionClosed(SIPRFC2616Connection* connection);
    // Posts a message to a call's queue (command 76, or 77 for the INVITE
    // that made the call).
    static void postToCall(TlcCall* call, SIPMessage* message, int command);

    // --- Clean-up. ---

    void destroyTransactions(bool onlyTerminated);
    void releasePendingDialogs();
    void destroyPendingMessages(bool onlyFinished);
    // One pass of the periodic job; counted. With no transaction, pending
    // dialog or pending message left the job goes idle until one comes.
    void runCleanup();
    int getCleanupCount() const noexcept { return m_cleanups.load(); }
    bool isCleanupIdle() const noexcept { return m_cleanupIdle.load(); }

    // --- Lists. ---

    void addDialog(SIPDialog* dialog);
    // Moves the dialog to the pending list for its final release.
    void releaseDialog(SIPDialog* dialog);
    int getTransactionCount();
    int getDialogCount();
    std::vector<UniRef<SIPTransaction>> getTransactions(int role);

    // --- Settings. ---

    int getM1() const noexcept { return m_m1; }
    int getM2() const noexcept { return m_m2; }
    const SIPTiming& getTiming() const noexcept { return m_timing; }
    // Before openSignalingSockets or with no transaction live.
    void setTiming(const SIPTiming& timing) { m_timing = timing; }
    bool isProvisionalToTag() const noexcept { return m_provisionalToTag; }
    void setProvisionalToTag(bool on) noexcept { m_provisionalToTag = on; }
    bool isStopping() const noexcept { return m_stopping.load(); }
    TlcEndpoint* getEndpoint() const noexcept { return m_endpoint; }
    const TlcEpConfig& getConfig() const noexcept { return m_config; }
    UniLogger* getLogger() const noexcept { return m_log; }
    // The reader thread, once started.
    UniThread* getReaderThread() const noexcept { return m_readerThread; }
    DSocketUDP* getUdpSocket() const noexcept { return m_udpSocket; }
    int getSocketCount();

    // --- Sending requests and responses. ---

    // Transport kinds of a URI for makeLocalURI and addContact.
    enum { URI_KIND_SIP = 0, URI_KIND_SIPS = 1, URI_KIND_SIP_TLS = 2 };
    static constexpr const char* kAccept = "application/sdp, application/media_control+xml";
    static constexpr const char* kAcceptToken = "application/presentation_token_control+xml";
    static constexpr const char* kRegisterMethods = "\"INVITE,CANCEL,ACK,OPTIONS,INFO,BYE,MESSAGE,UPDATE,PUBLISH\"";

    // Completes the request (branch, epid, credentials, forced route,
    // Content-Length, rport), picks one destination by the client
    // transports and sends a per-destination copy with the signalling
    // address in Via, Contact and SDP; the copy gets the client
    // transaction (none for ACK, CANCEL and retransmissions), which becomes
    // call's current transaction. A copy on TCP that neither the URI nor
    // DNS asked for (the heuristic's choice, or a large request's) goes
    // over UDP when no connection can be made. The request's From host may
    // be rewritten to the signalling address. allTls, when given, tells whether every
    // destination went out over TLS. The last send's result (bytes) or a
    // negative code (-1 no Via, CANCEL without branch, no destination).
    // Runs on the caller's thread; the request must not be sent by another
    // thread meanwhile.
    virtual int sendRequest(SIPRequest* request, TlcCall* call = nullptr, bool* allTls = nullptr);
    // sendRequest without call and flag: true when the result is not negative.
    bool sendRequestSimple(SIPRequest* request);
    // Hands response to request's server transaction; a response that
    // answers none is sent statelessly.
    void sendResponse(SIPResponse* response, SIPRequest* request);
    // The "epid" of the local registration client on the From field.
    void addEndpointID(SIPMessage* message);
    // Dotted bind address ("0.0.0.0" when unset).
    UniStr getBindAddress();
    // The NAT address when configured, else getBindAddress.
    UniStr getPublicAddress();
    // The host name when it is a plain DNS name, else getPublicAddress.
    UniStr getLocalHostName();
    // The address peers reach us at when no message names one: the NAT or
    // bind address, else the first local address, else the one of the
    // default route; the host name only when there is none of these.
    UniStr getIdentityAddress();
    // whole: the configured local address; else its user part.
    UniStr getLocalUser(bool whole);
    // Without a host in the configured local address: the registrar host
    // when one is configured, else getIdentityAddress with our port (a host
    // name peers could not resolve never names us).
    URI makeLocalURI(int kind);
    URI makeOutboundProxyURI();
    int getOutboundProxyPort();
    int getRegistrarPort();
    // 1 for "sips", 2 for transport=tls, else 0.
    static int getURITransportKind(const URI& uri);
    // False when the message already has a Contact.
    bool addContact(SIPMessage* message, int kind, const char* parameters = nullptr);
    void setAllow(SIPMessage* message);
    void removeSupported(SIPMessage* message);
    void setAccept(SIPMessage* message);
    // User-Agent "<product> <version>" unless present.
    void addUserAgent(SIPMessage* message);
    void ensureExpires(SIPMessage* message, int value);
    // transport=udp or tcp when only one client transport is enabled.
    void addTransportParam(URI& uri);
    // The resolver for next hops, made on first use.
    DNSClient* getDNSClient();

    // --- Registration and client authentication. ---

    // Builds and sends the client's REGISTER (unregister: Expires 0). On
    // the endpoint thread. True when the transport took it without a
    // negative result; false also while the client is (un)registering.
    bool registerWithRegistrar(TlcRegClientLocalSIP* client, bool unregister);
    bool unregisterFromRegistrar(TlcRegClientLocalSIP* client);
    // Outcomes of a REGISTER transaction: a 2xx, a final 3xx.
    void onRegistrationSuccessful(SIPResponse* response);
    void onRegistrationRedirected(SIPResponse* response);
    // A final 4xx-6xx other than 401 and 407 (423 first retries once with
    // the registrar's Min-Expires): the registration ends.
    void onRegistrationFailed(SIPResponse* response);
    // The client's status to the endpoint; text gets " [Code: n]" when
    // code is not 0.
    void reportRegistrationStatus(TlcRegClientLocal* client, int status, int code, const UniStr& text);
    // The endpoint's local SIP registration client whose user and domain
    // are the URI's (a reference, or null).
    UniRef<TlcRegClientLocalSIP> findLocalRegClient(const URI& uri);
    // Client authentication; lives as long as the manager.
    SIPAuth* getAuth() const noexcept { return m_auth; }
    // The management server's token and redirect mark for REGISTER.
    void setPxsToken(const UniStr& token);
    UniStr getPxsToken();
    void setPxsRedirected(bool on) noexcept { m_pxsRedirected.store(on); }
    bool isPxsRedirected() const noexcept { return m_pxsRedirected.load(); }
    // Whether address:port (or the connection) is the configured registrar
    // or outbound proxy: credentials and redirects are taken from nowhere
    // else.
    bool isConfiguredServer(uint32_t address, int port, int connectionId);

    // --- INVITE and PUBLISH creation. ---

    // Builds and sends the first INVITE of call to target (an embedded
    // Replaces header becomes Replaces with "Require: replaces"), with the
    // offer as body when sdpInInvite is set. On the call's thread. False
    // when stopping, without From, or when no transaction was made (the
    // call is then disconnected as unreachable).
    bool sendInvite(const UniStr& localDisplay, const UniStr& remoteDisplay, const URI& target, TlcCallSDP* call,
                    const UniStr& callIdSuffix);
    // A new description with the call's offer (fill flags 21, later 37);
    // null when no medium has capabilities and force is not set. The
    // caller owns the reference.
    SDPDescSession* createOfferSDP(TlcCallSDP* call, bool force);
    // A new description with the session-level lines only; the caller owns
    // the reference.
    SDPDescSession* createSDPSession(TlcCallSDP* call);
    // v=, s=, t=, then o=, c=, i= and b=AS (from 1000 bit/s) where missing;
    // replace rewrites the last four.
    void fillSessionLines(SDPDescSession* description, TlcCallSDP* call, bool replace);
    // A PUBLISH of eventType with body; through call's dialog when a call
    // is given (false without one). True when sent without a negative
    // result.
    bool sendPublish(const URI& target, const UniStr& eventType, const UniBody* body, TlcCallSDP* call);

    // --- Incoming INVITE (SIPManagerIncoming.cpp). ---

    // On the server transaction's thread: 100, the Replaces checks, the
    // registrar role's sender check, the endpoint's call for the dialog,
    // then the INVITE posted to the call. A refusal (400, 481, 486, 603 or
    // the sender's challenge) is the one final answer, sent through dialog.
    virtual void onNewIncomingInvite(SIPRequest* invite, SIPDialog* dialog);
    // The dialog with exactly this id (a terminated one too), or null.
    UniRef<SIPDialog> findDialogById(const SIPDialogID& id);
    // Registrar role: the registered remote client that sent invite (none
    // without the role or a match) and 200, or the status that answers the
    // INVITE together with the challenge fields.
    virtual int checkInviteSender(SIPRequest* invite, UniRef<TlcRegClientRemote>& sender,
                                  std::vector<UniRef<SIPHeaderField>>& challenge);

    // --- The SIP call. ---

    // On the call's thread (command 77): the call applies the offer of its
    // new INVITE (488 with a Warning when the body is no description or no
    // medium takes it with a format we receive), is offered and proceeds,
    // and keeps the INVITE for ring.
    virtual void onIncomingInviteForCall(SIPRequest* invite, TlcCallSIP* call);

    // --- Transaction outcomes (SIPManagerOutcomes.cpp). ---
    //
    // The user of the client transactions: what each response class, and
    // the end of a transaction without success, does to the call, dialog,
    // registration client, subscription or instant message that sent the
    // request. They run on the thread that processes the transaction (the
    // call's, or an endpoint thread) and always return 1: a missing call,
    // dialog or subscription is logged, never an error of the transaction.

    // What a final failure answer to an INVITE tells its call: the mode of
    // the DISCONNECTED report (0: no report, the challenge is answered)
    // and a fixed text (null: the response's reason phrase).
    struct CallOutcome {
        int mode;
        const char* text;
    };
    static CallOutcome getCallOutcome(int statusCode, int callState);

    int onProvisionalResponse(SIPTransaction* transaction, SIPResponse* response);
    int onSuccessResponse(SIPTransaction* transaction, SIPResponse* response);
    int onRedirectResponse(SIPTransaction* transaction, SIPResponse* response);
    int onClientErrorResponse(SIPTransaction* transaction, SIPResponse* response);
    int onServerErrorResponse(SIPTransaction* transaction, SIPResponse* response);
    int onGlobalFailureResponse(SIPTransaction* transaction, SIPResponse* response);
    // A client transaction reached TERMINATED: an INVITE without success
    // ends its call, a REFER or SUBSCRIBE without a final answer its
    // subscription.
    void onClientTransactionEnded(SIPTransaction* transaction);
    // A state report to the call: at once on the call's thread, queued
    // from any other.
    static void reportCallState(TlcCall* call, int state, int mode, const std::string& text);

    // --- Presence, instant and server messages, SIP subscriptions
    //     (SIPManagerPresence.cpp). ---
    //
    // Server events: a PUBLISH of one of the engine's own "x-vorlix-"
    // packages changes registrations, contacts and history, so it is taken
    // only from the registrar or outbound proxy (their connection, or over
    // UDP their address and port); inside a live call's dialog only the chat
    // and conference packages pass, with the call.

    static constexpr const char* kPresenceAccept = "application/pidf+xml, application/xpidf+xml, text/xml+msrtc.pidf";
    static constexpr const char* kReferAccept = "message/sipfrag";
    static constexpr const char* kRichPresenceType = "application/msrtc-category-publish+xml";

    // On the server transaction's thread: the status to answer (200 or 403).
    int onIncomingPublish(SIPTransaction* transaction, SIPRequest* request);
    // Reads the MESSAGE into an instant-message record, which goes nowhere.
    void onIncomingInstantMessage(SIPTransaction* transaction, SIPRequest* request);
    // A NOTIFY for one of our subscriptions updates its state and presence;
    // the status to answer: 200, or 501 when it belongs to none.
    virtual int onIncomingNotify(SIPTransaction* transaction, SIPRequest* request);
    // Whether the request came from the registrar or outbound proxy.
    bool isFromConfiguredServer(SIPRequest* request);
    // A SUBSCRIBE with expiry seconds for the subscription; true when sent.
    bool sendSubscribe(TlcSubscriptionSIP* subscription, int expiry);
    // sendSubscribe with 0, only while pending or active.
    bool sendUnsubscribe(TlcSubscriptionSIP* subscription);
    // NOTIFY to the local subscribers (false), or in SIP-TLS mode a rich
    // presence SERVICE (true when sent).
    bool publishPresence(TlcRegClientLocalSIP* client, int status, const std::string& note);
    // The rich-presence publication document (status 1..4).
    static std::string buildRichPresence(const URI& uri, int instance, int version, int status,
                                         const std::string& note);
    // The endpoint's subscription the message belongs to, with a reference.
    UniRef<TlcSubscriptionSIP> findSubscriptionForMessage(SIPMessage* message);
    // Same event (ASCII case ignored) and the request's dialog is the
    // subscription's.
    bool subscriptionMatchesRequest(TlcSubscriptionSIP* subscription, SIPRequest* request);

    // A MESSAGE sent outside a dialog, kept until its transaction has ended
    // and the clean-up job releases it. Nothing in the engine sends one
    // (its messages travel as PUBLISH), so the list normally stays empty.
    class PendingMessage : public ReferencedObject {
    public:
        explicit PendingMessage(SIPTransaction* transaction);
        ~PendingMessage() override;
        SIPTransaction* getTransaction() const noexcept { return m_transaction; }
        bool isFinished() const noexcept { return m_finished.load(); }

    private:
        friend class SIPManager;
        SIPTransaction* m_transaction;  // referenced
        std::atomic<bool> m_finished{false};
    };
    // Takes a reference.
    void addPendingMessage(PendingMessage* record);
    int getPendingMessageCount();
    void markMessageFinished(PendingMessage* record);

protected:
    // Transaction outcomes: what the SIP call and subscription provide.
    // The defaults ask a TlcCallSIP (its dialog, its remote party); any
    // other TlcCallSDP is just the dialog's owner.
    //
    // A UAC dialog for the INVITE and its first answer with a To tag.
    virtual UniRef<SIPDialog> createClientDialog(SIPRequest* invite, SIPResponse* response);
    // The call takes the dialog as its own (once).
    virtual void attachCallDialog(TlcCallSDP* call, SIPDialog* dialog);
    // The call lets go of its dialog (a challenged INVITE starts again).
    virtual void detachCallDialog(TlcCallSDP* call, SIPDialog* dialog);
    // The call's dialog with a reference, or null.
    virtual UniRef<SIPDialog> getCallDialog(TlcCallSDP* call);
    // The call reads the remote party from an answer to its INVITE.
    virtual void readCallRemoteParty(TlcCallSDP* call, SIPResponse* response);
    // The subscription a SUBSCRIBE or REFER belongs to, and its dialog.
    virtual UniRef<TlcSubscription> findSubscription(SIPRequest* request);
    virtual UniRef<SIPDialog> getSubscriptionDialog(TlcSubscription* subscription);
    virtual void setSubscriptionDialog(TlcSubscription* subscription, SIPDialog* dialog);
    // The MESSAGE of the transaction got its final answer or none.
    virtual void onInstantMessageFinished(SIPTransaction* transaction);

private:
    // The call whose current transaction this is, as the SDP call; null
    // once that call has ended.
    UniRef<TlcCallSDP> findOutcomeCall(SIPTransaction* transaction);
    // An INVITE we cancelled (sent, or waiting for a provisional answer).
    static bool wasCancelled(SIPTransaction* transaction);
    // A call whose user hung up while the far end rang: it waits for its
    // cancelled INVITE's end, which ends it as hung up.
    static bool isHangingUp(TlcCallSDP* call);
    // A 2xx to a cancelled INVITE: acknowledged and ended with a BYE by a
    // dialog (the INVITE's open one, or a new one of no call). A call
    // still up ends with it: one hung up while it rang is CONNECTED first,
    // one whose CANCEL was Timer B's is not.
    void endLateAnswer(SIPTransaction* transaction, SIPResponse* response, TlcCallSDP* call);
    // 401 and 407: credentials in a new transaction; true when resent.
    bool handOverChallenge(SIPTransaction* transaction, SIPResponse* response, TlcCallSDP* call);
    // The DISCONNECTED report of a final failure to an INVITE and the end
    // of its dialog (then IDLE when idleAfter, or without a dialog).
    void endCallOnFailure(SIPTransaction* transaction, SIPResponse* response, TlcCallSDP* call, bool idleAfter);
    // A failure outcome that is the same for MESSAGE, REGISTER and
    // SUBSCRIBE in every class; true when the method was one of them.
    bool failNonInvite(SIPTransaction* transaction, SIPResponse* response);
    void onSubscribeSuccess(SIPTransaction* transaction, SIPResponse* response);
    void terminateSubscription(SIPTransaction* transaction, int reason);

public:
    // --- SIPMessageManager. ---

    int getTransactionRole(const SIPMessage* message) override;
    SIPRFC2616Connection* getConnection(int connectionId) override;
    UniStr getLocalUserName() override;
    URI getLocalURI(const UniStrAbstract& transport) override;
    UniStr getLocalAddress() override;
    int getLocalPort() override;
    int getLocalTLSPort() override;
    // The host of makeLocalURI.
    UniStr getCallIdHost() override;

    // --- Threads. ---

    // The signalling reader.
    void run() override;
    void onMessage(RFC2616Connection* connection, const char* data, int length, uint32_t fromIp, int fromPort,
                   uint32_t toIp, int toPort) override;
    void onDisconnected(RFC2616Connection* connection) override;
    void onConnectionAccepted(DSocketTCPServer* server, DSocketTCPClient* client) override;

    // --- TLS connections and certificate checks. ---
    //
    // A TLS client always verifies the server's chain and host name (the
    // send's domain); the domain rules below then decide whether the new
    // connection may carry the message. No SIP byte is written on a
    // connection that failed them.

    // Bits of the configuration's securityFlags.
    static constexpr int32_t SEC_CHECK_SERVER = 0x1;       // domain rules on new outgoing TLS
    static constexpr int32_t SEC_CHECK_CLIENT = 0x2;       // read the client certificate of accepted TLS
    static constexpr int32_t SEC_REQUIRE_SERVER_CERT = 0x4;
    static constexpr int32_t SEC_REQUIRE_CLIENT_CERT = 0x8;  // close accepted TLS without one
    static constexpr int32_t SEC_CLOSE_ON_MISMATCH = 0x10;
    static constexpr int32_t SEC_USE_CN = 0x20;            // common name when there is no subjectAltName
    static constexpr int32_t SEC_LENIENT_NAMES = 0x40;     // "sips:" and user parts in subjectAltName
    static constexpr int32_t SEC_MUTUAL = 0x100;           // present our certificates, Via "alias"
    static constexpr int32_t SEC_REUSE_ALIASED = 0x200;
    static constexpr int32_t SEC_ALIAS_ALL = 0x400;
    static constexpr int32_t SEC_ALIAS_DOMAIN = 0x800;

    static constexpr int kConnectTimeoutMs = 5000;
    static constexpr int kTlsAcceptTimeoutMs = 5000;
    static constexpr int kCertificateIdMax = 60;
    static constexpr int kCertificateDays = 365;
    static constexpr int kCertificateKeyBits = 1024;  // raised to RSA 2048 by AuthCertificate

    // Opens a TCP or TLS connection to host:port and writes the message on
    // it (an open connection of the same kind to that address is used
    // instead). domain is the host of the target URI (empty for responses).
    // Bytes written, -1 (bad destination), the bind error,
    // SEND_CONNECT_REFUSED (no connection could be made), -12 (TLS
    // handshake or certificate rules), -2.
    virtual int connectAndSend(SIPMessage* message, const UniStr& host, int port, bool tls,
                               const UniStr& domain);
    // The identity of a self-made certificate: a SIP URI of at most 60
    // characters.
    UniStr makeCertificateID();
    // The SIP domains a certificate names: sip: URIs of its subjectAltName,
    // else its DNS names, else (bit 0x20) its common name.
    void getCertificateSIPDomains(AuthCertificate* certificate, UniStrArray& domains);
    // What the TLS port presents: the endpoint's certificate, else one made
    // once for this manager and kept.
    UniRef<AuthCertificate> getServerCertificate();
    // The bounds of a new connection's connect and TLS handshake, and of an
    // accepted connection's handshake (tests shorten them).
    void setConnectTimeout(int ms) noexcept { m_connectTimeoutMs = ms; }
    void setTlsAcceptTimeout(int ms) noexcept { m_tlsAcceptTimeoutMs = ms; }
    // The local "address:port" an accepted peer "address:port" reached,
    // empty when not known.
    std::string getAcceptedAddress(const std::string& peer);

protected:
    // Sending requests and responses: the new client transaction of a
    // SIP call's initial INVITE becomes the call's current one.
    virtual void bindCallTransaction(TlcCall* call, SIPTransaction* transaction);

    // INVITE creation: the SIP call learns from its sent INVITE whether it
    // went over TLS and its remote party; the registrar role links its
    // registered remote client.
    virtual void onInviteSent(TlcCallSDP* call, SIPRequest* invite);

    // Whether the endpoint acts as a registrar (the certificate identity is
    // then the domain); no registrar role exists here.
    virtual bool isRegistrarRole() const;

private:
    int tlsChecksFailed(SIPRFC2616Connection* connection, SIPMessage* message, const UniStr& host, int port,
                        const UniStr& domain);
    void recordAcceptedAddress(DSocketTCPClient* socket);

    std::mutex m_certificateLock;
    UniRef<AuthCertificate> m_serverCertificate;
    std::atomic<int> m_connectTimeoutMs{kConnectTimeoutMs};
    std::atomic<int> m_tlsAcceptTimeoutMs{kTlsAcceptTimeoutMs};
    // Made before the TLS port listens, stopped after it has stopped.
    std::unique_ptr<TlsAcceptQueue> m_tlsAccepts;
    // What a peer can repeat per message or connection, logged at a
    // limited rate.
    UniLogLimiter m_tlsRefusedLog;
    UniLogLimiter m_unmatchedLog;
    UniLogLimiter m_connectionLog;

private:
    class Cleanup;

    int openStreamSocket(bool tls);
    // An accepted TCP connection, or a TLS one whose handshake passed
    // (session set), joins the reader; on the accept or handshake thread.
    void acceptConnection(DSocketTCPClient* client, AuthSSPI* session);
    // The accept queue's report of a handshake, on its thread.
    void onTlsHandshakeDone(DSocketTCPClient* client, AuthSSPI* session, bool ok);
    void addConnection(SIPRFC2616Connection* connection, bool accepted);
    void removeConnection(SIPRFC2616Connection* connection);
    void postIncoming(SIPMessage* message);
    int sendUdpText(const UniStr& text, uint32_t from, uint32_t to, int port);
    void logSend(SIPMessage* message, SIPRFC2616Connection* primary, const UniStr& transport);
    void wakeReader();
    // Under the transaction mutex.
    void addTransaction(SIPTransaction* transaction);
    // New work for the clean-up job: an idle job is queued again.
    void wakeCleanup();
    void unindex(SIPTransaction* transaction);
    static UniStr dotted(uint32_t ip);

    // --- Signalling reader (SIPManagerMonitor.cpp). ---
    struct StreamState {
        bool accepted = false;
        bool delivered = false;
        uint32_t since = 0;
    };
    void readDatagrams(DSocketUDP* udp);
    void dispatchData(const char* data, int length, int transport, uint32_t remoteIp, int remotePort,
                      uint32_t localIp, int localPort, int connectionId);
    // "received" and "rport" of the top Via from where the request came.
    void stampTopVia(SIPMessage* request);
    // RFC 5923: a TLS connection learns the port its peer listens on.
    void learnAlias(SIPRequest* request);
    // A REGISTER transaction ended without a challenge.
    void onRegisterTransactionEnded(SIPTransaction* transaction);
    // Under the dialog mutex.
    bool dialogHasId(SIPDialog* dialog, const UniStr& callId, const UniStr& localTag, const UniStr& remoteTag,
                     bool request);
    void drainClosedConnections();
    // Idle, silent and surplus connections; fills polled with the rest.
    // Milliseconds until one of those reaches a limit, or -1 for none.
    int sweepConnections(uint32_t now, std::vector<UniRef<SIPRFC2616Connection>>& polled);
    // The RFC 3261 section 8.2 answers of a request the stack cannot serve.
    bool answerUnservable(SIPMessage* message, const char* reason);
    void routeIncoming(SIPMessage* message);
    ReaderLimits m_readerLimits;
    std::unordered_map<SIPRFC2616Connection*, StreamState> m_streamStates;
    DSocketTCPClient* m_registrarSocket = nullptr;

    UniLogger* m_log;
    TlcEndpoint* m_endpoint;
    const TlcEpConfig& m_config;
    bool m_provisionalToTag = true;
    bool m_rportEnabled;
    bool m_useTCP;
    bool m_useUDP;
    bool m_useTLS;
    bool m_forking = false;
    int m_m1;
    int m_m2;
    SIPTiming m_timing;
    UniThread* m_readerThread = nullptr;
    std::mutex m_socketsLock;
    std::vector<DSocket*> m_sockets;
    std::vector<DSocketTCPServer*> m_servers;
    std::mutex m_connectionsLock;
    std::vector<SIPRFC2616Connection*> m_connections;
    std::vector<SIPRFC2616Connection*> m_closedConnections;
    std::vector<std::pair<std::string, std::string>> m_acceptedAddresses;
    DSocketUDP* m_udpSocket = nullptr;
    UniMutex m_transactionMutex;
    UniMutex m_dialogMutex;
    UniMutex m_messageMutex;
    std::vector<SIPTransaction*> m_serverTransactions;
    std::vector<SIPTransaction*> m_clientTransactions;
    // The lists by top-Via branch, in list order: a response, or a request
    // with an RFC 3261 branch, can only match a transaction of its branch.
    std::unordered_map<std::string, std::vector<SIPTransaction*>> m_serverByBranch;
    std::unordered_map<std::string, std::vector<SIPTransaction*>> m_clientByBranch;
    std::vector<SIPDialog*> m_dialogs;
    std::vector<SIPDialog*> m_pendingDialogs;
    std::vector<PendingMessage*> m_pendingMessages;
    Cleanup* m_cleanup = nullptr;
    CallToken* m_cleanupToken = nullptr;
    std::atomic<int> m_cleanups{0};
    std::atomic<bool> m_cleanupIdle{false};
    std::atomic<bool> m_stopping{false};
    int m_wakeFd = -1;

    // Registration and client authentication.
    SIPAuth* m_auth = nullptr;
    std::mutex m_registrationLock;  // PXS token
    UniStr m_pxsToken;
    std::atomic<bool> m_pxsRedirected{false};
    // Sends one REGISTER of the client with the given expiry (-1: the
    // usual 1800, 0: unregistration).
    bool sendRegister(TlcRegClientLocalSIP* client, bool unregister, int expires);

    // --- Sending requests and responses. ---
    // The destinations among the resolved addresses (one, or all of them
    // when only UDP is enabled and none fits). guessed (when given) tells
    // whether the transport is the heuristic's, fixed by neither the URI
    // nor DNS.
    std::vector<UniIPAndPort> chooseDestinations(const UniIPAndPortArray& addresses, SIPRequest* request,
                                                 const URI& target, bool secure, bool* guessed = nullptr);
    int defaultServerPort(int configured, bool overTls) const;
    std::mutex m_dnsLock;
    std::unique_ptr<DNSClient> m_dns;
};
