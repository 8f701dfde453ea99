/*
 * Keeps the presentation token state of one call. Requests, releases, responses and owner
 * indications go out through the call, and onMessageSent records what a sent message changes: a
 * release drops ownership, a request remembers its symmetry-breaking value. onMessageReceived
 * answers flow-control requests, settles crossing token requests against that value, and turns
 * responses into ownership. While the token is owned, the timer posts a tick to the call each
 * period and onOwnerTick repeats the owner indication.
 */
#include "telephony/h239/H239Handler.h"

#include "base/events/EvEvent.h"
#include "base/logging/UniLogger.h"
#include "base/system/UniRand.h"
#include "telephony/call/TlcCall.h"
#include "telephony/call/TlcListeners.h"

H239Handler::H239Handler(TlcCall* call)
    : m_call(call),
      m_log(UniLogger::getLogger("H239")),
      m_timer(std::make_unique<UniTimer>("H.239 indicateOwner", kOwnerPeriodMs, 1)) {
    // Registered here so onEvent receives the timer's firings; stop undoes this.
    m_timer->addListener(this);
}

// Stopping first means no firing reaches the handler while it is being destroyed.
H239Handler::~H239Handler() { stop(); }

void H239Handler::stop() {
    // Waiting before removing the listener lets a firing in progress finish while the handler is
    // still attached.
    m_timer->stopAndWait();
    m_timer->removeListener(this);
}

void H239Handler::onEvent(EvEvent* event) {
    // Events from other producers are ignored. The tick is posted rather than sent here, so the
    // send runs on the call thread.
    if (!event || event->getProducer() != m_timer.get() || !m_call) return;
    m_call->postH239OwnerTick();
}

void H239Handler::onOwnerTick() {
    // A tick that arrives after the token was given up sends nothing.
    if (m_owned) sendIndicateOwner();
}

bool H239Handler::send(const H239Message& message) { return m_call && m_call->sendH239Message(message); }

bool H239Handler::requestToken(int symmetryBreaking) {
    if (symmetryBreaking < 0) symmetryBreaking = UniRand::getInstance()->nextInt(1, 127);
    H239Message m(H239Message::PRESENTATION_TOKEN_REQUEST);
    m.setParam(H239Message::PARAM_TERMINAL_LABEL, kTerminalLabel);
    m.setParam(H239Message::PARAM_CHANNEL_ID, kChannelId);
    m.setParam(H239Message::PARAM_SYMMETRY_BREAKING, symmetryBreaking);
    return send(m);
}

bool H239Handler::releaseToken() {
    H239Message m(H239Message::PRESENTATION_TOKEN_RELEASE);
    m.setParam(H239Message::PARAM_TERMINAL_LABEL, kTerminalLabel);
    m.setParam(H239Message::PARAM_CHANNEL_ID, kChannelId);
    return send(m);
}

bool H239Handler::sendIndicateOwner() {
    H239Message m(H239Message::PRESENTATION_TOKEN_INDICATE_OWNER);
    m.setParam(H239Message::PARAM_TERMINAL_LABEL, kTerminalLabel);
    m.setParam(H239Message::PARAM_CHANNEL_ID, kChannelId);
    return send(m);
}

void H239Handler::sendRemotePresentationTokenOwnershipMessage() {
    // Sends a single indication only when this side neither owns the token nor has the owner timer
    // running. While the token is owned, the timer does the repeating.
    if (!m_owned && !m_timer->isRunning()) sendIndicateOwner();
}

bool H239Handler::respondToRequest(const H239Message& request, int answer) {
    // Acknowledging gives the token away first, which also stops the timer and clears the pending
    // value. Any answer other than 126 or 127 sends nothing and returns false.
    if (answer == H239Message::PARAM_ACKNOWLEDGE)
        setTokenOwned(false);
    else if (answer != H239Message::PARAM_REJECT)
        return false;
    H239Message m(H239Message::PRESENTATION_TOKEN_RESPONSE);
    // The answer identifier itself is the parameter, with value 1. Label and channel are echoed
    // from the request, as -1 when it lacked them.
    m.setParam(answer, 1);
    m.setParam(H239Message::PARAM_TERMINAL_LABEL, request.getParam(H239Message::PARAM_TERMINAL_LABEL));
    m.setParam(H239Message::PARAM_CHANNEL_ID, request.getParam(H239Message::PARAM_CHANNEL_ID));
    return send(m);
}

bool H239Handler::sendPresentationTokenResponse(int answer) {
    if (!m_stored) return false;
    // When the send fails, the request stays stored and can be answered again.
    if (!respondToRequest(*m_stored, answer)) return false;
    m_stored.reset();
    return true;
}

void H239Handler::reset() {
    setTokenOwned(false);
    m_stored.reset();
}

void H239Handler::setTokenOwned(bool owned) {
    const bool was = m_owned;
    m_owned = owned;
    // Every change, even to the same state, forgets this side's pending request. The next remote
    // request therefore goes to the listener again.
    m_pending = -1;
    m_log->info("Presentation token status: %sowned", owned ? "" : "not ");
    if (m_call) m_call->onPresentationTokenStatusChanged(owned);
    if (owned) {
        // The indication goes out at once only on a change from not owned to owned. The timer is
        // started on every call with true.
        if (!was) sendIndicateOwner();
        m_timer->start();
    } else {
        m_timer->stop();
    }
}

void H239Handler::onMessageSent(const H239Message& message) {
    m_log->info("OUT: %s", message.toString().c_str());
    switch (message.getType()) {
    case H239Message::PRESENTATION_TOKEN_RELEASE:
        if (m_owned)
            m_log->info("Releasing presentation token.");
        else
            m_log->warn("Releasing presentation token even if not owned.");
        setTokenOwned(false);
        break;
    case H239Message::PRESENTATION_TOKEN_REQUEST:
        // Recorded here, after sending, rather than in requestToken: crossing requests are
        // compared against this value only once the request has actually left.
        m_pending = message.getParam(H239Message::PARAM_SYMMETRY_BREAKING);
        m_log->info("Sending presentation token request.");
        break;
    default:
        break;
    }
}

void H239Handler::onMessageReceived(const H239Message& message) {
    m_log->info("IN: %s", message.toString().c_str());
    TlcCallListener* listener = m_call ? m_call->getListener() : nullptr;
    switch (message.getType()) {
    case H239Message::FLOW_CONTROL_RELEASE_REQUEST: {
        H239Message m(H239Message::FLOW_CONTROL_RELEASE_RESPONSE);
        // Flow control release requests are always acknowledged, on the channel they name.
        m.setParam(H239Message::PARAM_ACKNOWLEDGE, 1);
        m.setParam(H239Message::PARAM_CHANNEL_ID, message.getParam(H239Message::PARAM_CHANNEL_ID));
        send(m);
        break;
    }
    case H239Message::FLOW_CONTROL_RELEASE_RESPONSE:
        break;
    case H239Message::PRESENTATION_TOKEN_REQUEST: {
        const int r = message.getParam(H239Message::PARAM_SYMMETRY_BREAKING);
        const int p = m_pending;
        // With no request of this side outstanding, the listener decides later through
        // sendPresentationTokenResponse. Without a listener, the token is granted at once.
        if (p == -1) {
            if (listener) {
                m_stored = message;
                listener->onRemotePresentationTokenRequest(r);
            } else {
                respondToRequest(message, H239Message::PARAM_ACKNOWLEDGE);
            }
        } else if (p < r) {
            respondToRequest(message, H239Message::PARAM_ACKNOWLEDGE);
        } else if (p > r) {
            respondToRequest(message, H239Message::PARAM_REJECT);
        } else {
            requestToken(-1);
        }
        break;
    }
    case H239Message::PRESENTATION_TOKEN_RESPONSE: {
        // Any response without the acknowledge parameter counts as a rejection. Either way,
        // setTokenOwned clears the pending value.
        const bool granted = message.hasParam(H239Message::PARAM_ACKNOWLEDGE);
        if (listener) listener->onPresentationTokenResponse(granted);
        setTokenOwned(granted);
        break;
    }
    case H239Message::PRESENTATION_TOKEN_RELEASE:
        // A remote release or owner indication is only passed on; this side's ownership stays
        // unchanged.
        if (listener) listener->onRemotePresentationTokenRelease();
        break;
    case H239Message::PRESENTATION_TOKEN_INDICATE_OWNER:
        if (listener) listener->onRemotePresentationTokenOwner();
        break;
    default:
        m_log->warn("Received unknown/unsupported H.239 message: %s", message.toString().c_str());
        break;
    }
}
