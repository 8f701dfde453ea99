#pragma once

#include <memory>
#include <optional>

#include "base/events/EvEventListener.h"
#include "base/core/ReferencedObject.h"
#include "base/threads/UniTimer.h"
#include "telephony/h239/H239Message.h"

class TlcCall;
class UniLogger;

// The presentation token of one call: whether this side owns it, the
// answer to the remote side's requests (crossing requests are settled by
// the larger symmetry-breaking value), and the owner indication sent at
// once and every 30 s while owned. Every message leaves through the call's
// sendH239Message. Call thread only: the owner timer just posts to the
// call, which runs onOwnerTick there. No lock of its own.
class H239Handler : public ReferencedObject, public EvEventListener {
public:
    static constexpr int kOwnerPeriodMs = 30000;
    static constexpr int kTerminalLabel = 0;
    static constexpr int kChannelId = 239;

    // The call owns the handler and is not referenced.
    explicit H239Handler(TlcCall* call);

    // Owner timer: posts the tick to the call.
    void onEvent(EvEvent* event) override;
    // A negative value draws one from 1..127.
    virtual bool requestToken(int symmetryBreaking);
    virtual bool releaseToken();
    // 126 acknowledge or 127 reject the stored remote request.
    virtual bool sendPresentationTokenResponse(int answer);
    virtual void sendRemotePresentationTokenOwnershipMessage();
    virtual void onMessageReceived(const H239Message& message);
    virtual void onMessageSent(const H239Message& message);

    void reset();
    void setTokenOwned(bool owned);
    bool sendIndicateOwner();
    bool respondToRequest(const H239Message& request, int answer);
    // The owner timer's tick on the call thread: the indication again while
    // the token is owned.
    void onOwnerTick();
    // Stops the owner timer and waits for a firing in progress.
    void stop();

    bool isTokenOwned() const { return m_owned; }
    int getPendingSymmetryBreaking() const { return m_pending; }
    bool hasStoredRequest() const { return m_stored.has_value(); }
    UniTimer* getOwnerTimer() const { return m_timer.get(); }

protected:
    ~H239Handler() override;

private:
    bool send(const H239Message& message);

    TlcCall* const m_call;
    UniLogger* m_log;
    bool m_owned = false;
    int m_pending = -1;
    std::unique_ptr<UniTimer> m_timer;
    std::optional<H239Message> m_stored;
};
