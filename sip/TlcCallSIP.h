#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/streams/UniBody.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "sdp/TlcCallSDP.h"

class SIPDialog;
class SIPManager;
class SIPMessage;
class SIPRequest;
class SIPTransaction;

// A call carried by SIP. Until the first answer with a To tag gives it a
// dialog, its INVITE client transaction stands in for one (drop cancels
// it); from then on the call is bound to that one dialog for its whole
// life. The queued operations of the call core become SIP traffic through
// the dialog, and the party information the core reads is taken from the
// messages of the call.
//
// Threads: every operation runs on the call thread, except the posting
// operations (onNewSIPMessage, onNewSIPInvite, onSIPTransactionTimer,
// onSIPDialogTimer), which only add references and queue a command, and
// the dialog accessors, which hold the call mutex for the pointer only.
class TlcCallSIP : public TlcCallSDP {
public:
    // H.239 emulation modes (a bit set).
    static constexpr int H239_EMU_MODE_UNKNOWN = 0;
    static constexpr int H239_EMU_MODE_RFC_4796 = 1;
    static constexpr int H239_EMU_MODE_KX_TOKEN_CONTROL = 2;
    static constexpr int H239_EMU_MODE_BFCP = 4;

    // re-INVITE retries after 491 Request Pending, and their random delay.
    static constexpr int kMaxRetries = 10;
    static constexpr int kRetryMinMs = 300;
    static constexpr int kRetryMaxMs = 1000;

    // Disconnect modes with a meaning of their own in drop.
    static constexpr int kDropNoAnswer = 18;
    static constexpr int kDropShuttingDown = 26;
    static constexpr int kDropSignalingFailure = 28;

    // The status code that ends an unanswered incoming dialog for a
    // disconnect mode; 0: the dialog's own default.
    static int dropStatusCode(int mode);

    // manager: the endpoint's SIP manager (may be null: commands needing it
    // are then refused with an ERROR). The dialog of an incoming call is
    // bound once the call is whole (setSIPDialog, by the endpoint's
    // attachDialog): the dialog is shared with the signalling reader, which
    // must never meet a call under construction.
    TlcCallSIP(TlcEndpoint* endpoint, SIPManager* manager, int maxOutputBitrate = -1, int maxInputBitrate = -1);
    ~TlcCallSIP() override;

    SIPManager* getSIPManager() const { return m_manager; }

    // --- Dialog and transaction. ---

    // Binds the dialog once (a second call only warns); null is ignored.
    void setSIPDialog(SIPDialog* dialog);
    // Takes the dialog out of the call and tells the dialog.
    void clearSIPDialog();
    // With a reference for the caller; null without dialog.
    UniRef<SIPDialog> getSIPDialog() const;
    // The call's current client transaction (null clears).
    void setTransaction(SIPTransaction* transaction);
    UniRef<SIPTransaction> getTransaction() const;
    // The received INVITE that a later 180 answers (null clears).
    void setPendingInvite(SIPRequest* request);
    UniRef<SIPRequest> getPendingInvite() const;
    // drop cancelled the INVITE client transaction. Without a dialog (no
    // provisional answer yet) the call ended then and the transaction goes
    // on without it; with an early one the call waits for the INVITE's end.
    bool isCancelRequested() const { return m_cancelRequested.load(); }

    // --- Party information from the call's messages. ---

    // The call's own outgoing request: local address, port and party.
    void readLocalParty(SIPRequest* request);
    // A message from the remote party; the party is in To when useTo.
    void readRemoteParty(SIPMessage* message, bool useTo);
    // The call's own INVITE before it goes: the called party.
    void readCalledParty(SIPRequest* invite);
    // The dialog's Allow test: 1, 0, or -1 (no Allow seen, or no dialog).
    int isMethodAllowed(int methodBit);

    // --- Posting (any thread). ---

    void onNewSIPMessage(SIPMessage* message);
    void onNewSIPInvite(SIPRequest* request);
    // A transaction timer firing (timer id and its start count).
    void onSIPTransactionTimer(SIPTransaction* transaction, int timerId, int startCount);
    void onSIPDialogTimer(SIPDialog* dialog);

    // --- re-INVITE retries. ---

    // After a 491 to our re-INVITE: 1 when a retry is scheduled, 0 when the
    // retries are used up.
    int restartSendCapabilitiesTimer();
    int getRetryCount() const { return m_retryCount.load(); }
    // The delay of a retry, from kRetryMinMs to kRetryMaxMs (tests inject
    // their own).
    void setRetryDelaySource(std::function<int()> source);
    // The dialog's re-INVITE at once, without logging or retry.
    int refreshSession();

    // --- Presentation token (H.239 over SIP). ---

    int getH239EmulationMode() const { return m_h239EmulationMode.load(); }
    // Logs a change of mode; applies to the next token message.
    void setH239EmulationMode(int mode);
    // "H239_EMU_MODE_RFC_4796,H239_EMU_MODE_KX_TOKEN_CONTROL"; unknown bits
    // as "?(0x%08x)".
    static std::string getH239EmulationModeName(int mode);
    // The type of the token-control INFO bodies.
    static const char* getPresentationTokenContentType();
    // The element of a token message (request, response, release, owner
    // indication); empty for any other type.
    static std::string makePresentationTokenElement(const H239Message& message);
    // The whole token-control body around an element, with its type.
    static UniBody makePresentationTokenBody(const std::string& element);
    // False only in RFC 4796 mode, where no token message goes on the wire.
    bool isH239Available() override;
    // The presentation medium can carry a stream: an RTP session that is
    // not a network one, or one with a remote RTP address and port.
    bool isPresentationChannelOpen();
    // RFC 4796 mode: the remote's token messages emulated from the
    // presentation medium's negotiated direction.
    void onPresentationDirectionChanged(uint32_t direction, uint32_t previous) override;
    // Queues command 81: the message reaches the token handler as received.
    void postEmuIncomingH239Message(const H239Message& message);

    // --- The call core's protocol operations. ---

    std::string getCallID() override;
    std::string getLocalURI() override;
    std::string getRemoteURI() override;
    std::string getRemoteAddress() override;
    int getRemotePort() override;
    std::string getRemoteContactHost() override;
    std::string getRemoteDisplayName() override;
    std::string getRemoteUserAgent() override;
    std::string getLocalSignalingAddress() override;
    int getLocalSignalingPort() override;
    std::string getLocalDisplayName() override;
    std::string getRemoteTransport() override;
    std::string getCertificateURI() override;
    UniRef<Negotiator> createNegotiator(int totalInputBW, int totalOutputBW, int32_t rxClasses, int32_t txClasses,
                                        uint32_t flags, uint32_t rxFormats, uint32_t txFormats) override;
    bool hasEarlyOffer() override;
    void process_answer(const char* display, const TlcAliasList* aliases) override;
    void process_drop() override;
    void process_redirect(const std::string& target) override;
    void process_transfer(const std::string& target, TlcCall* other) override;
    void process_ring() override;
    void process_sendCapabilities() override;
    void process_sendZEZARequest(const std::string& request) override;
    void process_sendUserInput(const std::string& text) override;
    bool isInstantMessageAllowed() override;
    void process_startDirectMediaPathProcedure(ReferencedObject* record) override;
    void notifyTransferProgress(TlcCall* other, int status, const std::string& verbose) override;
    void process_sendKeepAliveSignaling() override;
    bool onAttachToLine(bool value) override;
    bool sendH239MessageToRemote(const H239Message& message) override;
    UniRef<TlcMedium> createMedium(int type) override;
    void handleProtocolCommand(TlcMethodContext& context) override;
    void scheduleNegotiation() override;
    std::string getName() const override;

private:
    // The remote alias list with every alias of type replaced by one of
    // value (nothing when value is empty).
    void replaceRemoteAlias(int type, const std::string& value);
    void handleSend183(SIPDialog* dialog);
    // An in-dialog request of method with an empty Request-URI, sent
    // through the dialog; false without dialog or when not sent.
    bool sendInDialog(int method, const char* contentType, const std::string& body);
    void dropWithoutDialog(int mode);
    // drop of an outgoing call whose early dialog the far end rings in:
    // cancels its INVITE; false when that is not the case or too late.
    bool cancelWhileRinging(SIPDialog* dialog);
    bool sendTokenControlInfo(const H239Message& message);
    bool emulateRfc4796(const H239Message& message);

    SIPManager* const m_manager;
    mutable UniMutex m_dialogMutex;  // only the dialog, transaction and INVITE pointers
    SIPDialog* m_dialog = nullptr;
    SIPTransaction* m_transaction = nullptr;
    SIPRequest* m_pendingInvite = nullptr;
    std::atomic<bool> m_dialogBound{false};
    // Party fields: written and read on the call thread; the getters copy
    // them under the party lock for other threads.
    mutable std::mutex m_partyLock;
    std::string m_localURI;
    std::string m_localAddress;
    int m_localPort = -1;
    std::string m_localDisplayName;
    std::string m_remoteURI;
    std::string m_remoteAddress;
    int m_remotePort = -1;
    std::string m_remoteDisplayName;
    std::string m_remoteUserAgent;
    std::string m_transportName;
    std::atomic<bool> m_cancelRequested{false};
    std::atomic<int> m_retryCount{0};
    std::atomic<int> m_h239EmulationMode{H239_EMU_MODE_KX_TOKEN_CONTROL};
    std::mutex m_retryLock;  // the delay source
    std::function<int()> m_retryDelay;
};
