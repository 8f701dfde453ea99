#pragma once

#include <atomic>
#include <string>

#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "net/uri/URI.h"
#include "telephony/call/TlcSubscription.h"

class SIPDialog;
class SIPManager;
class SIPMessage;
class SIPRequest;
class SIPResponse;

// A SUBSCRIBE/NOTIFY relationship over SIP for the "presence" and "refer"
// event packages. As subscriber it sends SUBSCRIBE through the SIP manager
// and recognises the answers and NOTIFYs that belong to it; as notifier it
// sends NOTIFY with a PIDF document or, for a transfer, a sipfrag line.
//
// It keeps the SUBSCRIBE or REFER that started or refreshed it and the
// dialog it lives in; the dialog is set once. Both are guarded by the
// subscription's own field lock (never held while sending), so the state
// changes of the base class may run on any thread.
class TlcSubscriptionSIP : public TlcSubscription {
public:
    // Tuple ids of the presence documents start here.
    static constexpr unsigned kFirstDocument = 1024;

    // A subscriber of an event other than "presence" takes the next number
    // of a process-wide counter (1 for the first) as its event id.
    TlcSubscriptionSIP(SIPManager* manager, int role, const URI& localURI, const URI& remoteURI,
                       const std::string& event, intptr_t context = 0);
    ~TlcSubscriptionSIP() override;

    // The remote URI's text equals the text of the endpoint's URI for party.
    bool isRemoteParty(const std::string& party) const override;
    // False for a notifier; true without traffic for a "refer" subscription
    // that never ran (its REFER is the request); otherwise a new SUBSCRIBE.
    bool protocolSubscribe(int duration) override;
    // Nothing is sent for a notifier (true); a subscriber unsubscribes.
    int protocolUnsubscribe(int reason) override;
    // A NOTIFY with the current state (and the PIDF or sipfrag body)
    // through the dialog; false without a dialog.
    bool notify() override;
    // Ends a SUBSCRIBE dialog on termination, confirms an early one on
    // activation; a dialog of a call is left alone.
    void onStateChanged(int state, int reason) override;

    // With a reference, or null.
    UniRef<SIPDialog> getDialog() const;
    // The answer to the stored request: same CSeq method and number,
    // Call-ID and From tag.
    bool isResponseToRequest(SIPResponse* response) const;
    // A NOTIFY of this subscription: Call-ID of the stored request, To tag
    // its From tag, and no Event, "refer" for a REFER, or the same Event
    // and id.
    bool isOwnNotify(SIPRequest* request) const;
    // Once; a second dialog is refused with a line on standard output.
    void setDialog(SIPDialog* dialog);
    // Stores the request and takes the event id from it (a REFER's CSeq
    // number, else the Event's "id").
    void setRequest(SIPRequest* request);
    // With a reference, or null.
    UniRef<SIPRequest> getRequest() const;

    std::string getEventId() const;
    const URI& getLocalURI() const { return m_localURI; }
    const URI& getRemoteURI() const { return m_remoteURI; }
    SIPManager* getManager() const { return m_manager; }
    // The tuple id the next presence document gets.
    unsigned getDocumentCounter() const { return m_documentCounter.load(); }

    // The sipfrag status code for a call's transfer status: 100, 180, 200,
    // 503; 100 for any other.
    static int sipfragCodeFor(int transferStatus);

private:
    SIPManager* const m_manager;  // not owned
    const URI m_localURI;
    const URI m_remoteURI;
    mutable UniMutex m_fieldsMutex;  // event id, request, dialog
    std::string m_eventId;
    UniRef<SIPRequest> m_request;
    UniRef<SIPDialog> m_dialog;
    std::atomic<unsigned> m_documentCounter{kFirstDocument};
};
