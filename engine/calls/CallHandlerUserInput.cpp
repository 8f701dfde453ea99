// The call controller's user-input side: DTMF in band and out of band,
// far-end camera control over H.224, what the far end sends of these kinds,
// and the screen zones of the call.

#include <string>

#include "base/events/EvEvent.h"
#include "base/logging/UniLogger.h"
#include "engine/calls/CallHandler.h"
#include "engine/media/MediumHandlerA.h"
#include "engine/media/MediumHandlerH224.h"
#include "engine/core/VorlixCore.h"
#include "telephony/h224/H281Message.h"
#include "telephony/call/TlcCall.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/zones/ZEZAZone.h"

namespace {

// How long a digit may wait for the previous telephone event to end: the
// event, its end packets and the sender's grace, with room for a loaded
// machine. An audio sender that never asks for the event fails the digit.
constexpr int kDtmfIdleWaitMs = CallHandler::kDtmfEventMs + RFC2833Handler::kSendGraceMs + 2000;

}  // namespace

void CallHandler::createUserInputSide() {
    const std::string name = "FECC Timer TX[" + std::to_string(getLineIndex()) + "]";
    m_feccTimer = std::make_unique<UniTimer>(name.c_str(), kFeccPeriodMs, 1);
    m_feccTimer->addListener(this);
}

void CallHandler::releaseUserInputSide() {
    if (!m_feccTimer) return;
    m_feccTimer->removeListener(this);
    m_feccTimer->stopAndWait();
    m_feccTimer.reset();
}

// ---------------------------------------------------------------- DTMF

bool CallHandler::sendDTMF(const UniStr& digits, int mode) {
    UniRef<TlcCall> call = getTlcCall();
    if (digits.isEmpty() || !call) return false;
    if (mode == DTMF_AUTO) {
        const int type = m_endpoint ? m_endpoint->getType() : 0;
        if (type == TLC_PROTOCOL_H323) {
            // Out of band needs the remote's user-input capability, which no
            // H.323 call of this engine reports: in band.
            const bool userInputCapable = false;
            mode = userInputCapable && call->getState() == TlcCall::CALLSTATE_CONNECTED ? DTMF_OUT_OF_BAND
                                                                                        : DTMF_IN_BAND;
        } else if (type == TLC_PROTOCOL_SIP) {
            UniRef<MediumHandlerA> audio = getMediumHandlerA();
            mode = audio && audio->getRfc2833PayloadType() >= 0 ? DTMF_OUT_OF_BAND : DTMF_IN_BAND;
        } else {
            m_logger->warn("%s: Unknown endpoint type. Sending in-band DTMF tone.", getLogName().c_str());
            mode = DTMF_IN_BAND;
        }
    }
    if (mode == DTMF_IN_BAND) return sendInBandDTMF(digits);
    if (mode == DTMF_OUT_OF_BAND) return sendOutOfBandDTMF(digits);
    return false;
}

bool CallHandler::sendInBandDTMF(const UniStr& digits) {
    m_logger->info("%s: Sending in-band dtmf tone: \"%s\"", getLogName().c_str(), digits.c_str());
    UniRef<MediumHandlerA> audio = getMediumHandlerA();
    const int length = digits.length();
    const int accepted = audio ? audio->queueDtmfTones(digits) : 0;
    if (accepted == length) return true;
    m_logger->error("Failed sending in-band dtmf tone: \"%s\" (accepted: %d failed: %d)", digits.c_str(), accepted,
                    length - accepted);
    return false;
}

bool CallHandler::sendOutOfBandDTMF(const UniStr& digits) {
    const UniStr name = getLogName();
    m_logger->info("%s: Sending out-of-band dtmf tone: \"%s\"", name.c_str(), digits.c_str());
    UniRef<TlcCall> call = getTlcCall();
    const int type = m_endpoint ? m_endpoint->getType() : 0;
    bool ok = false;
    if (call && type == TLC_PROTOCOL_H323) {
        call->sendUserInput(digits.c_str());
        return true;
    }
    UniRef<MediumHandlerA> audio = getMediumHandlerA();
    if (call && type == TLC_PROTOCOL_SIP && m_protocol != 0 && m_rfc2833 && audio &&
        audio->getRfc2833PayloadType() >= 0) {
        // Every digit is its own event, each once the one before has ended:
        // a new tone would otherwise cut the running one short.
        ok = true;
        for (const char* p = digits.c_str(); ok && *p; ++p)
            ok = m_rfc2833->waitUntilIdle(kDtmfIdleWaitMs) && m_rfc2833->sendTone(*p, kDtmfEventMs) == 0;
    }
    if (!ok) m_logger->error("%s: Failed sending out-of-band dtmf tone: \"%s\"", name.c_str(), digits.c_str());
    return ok;
}

// ---------------------------------------------------------------- FECC

uint8_t CallHandler::feccActionByte(int action) {
    switch (action) {
        case 1: return 0x80;  // pan left
        case 2: return 0xC0;  // pan right
        case 3: return 0x20;  // tilt down
        case 4: return 0x30;  // tilt up
        case 5: return 0x0C;  // zoom in
        case 6: return 0x08;  // zoom out
        case 7: return 0x03;  // focus in
        case 8: return 0x02;  // focus out
        default: return 0;
    }
}

bool CallHandler::sendFeccMessage(H281Message& message) {
    UniRef<MediumHandler> handler = getMediumHandlerH224();
    auto* h224 = dynamic_cast<MediumHandlerH224*>(handler.get());
    return h224 && h224->sendH281Message(message);
}

bool CallHandler::sendFECC(int action, bool start) {
    if (start) {
        if (action == m_feccAction.load()) return true;
        m_feccTimer->stop();
        // A new action replaces the running one without a STOP for it.
        m_feccAction.store(action);
        H281Message_START_ACTION message;
        message.setAction(feccActionByte(action));
        message.setTimeout(kFeccTimeout);
        const bool ok = sendFeccMessage(message);
        m_feccTimer->start();
        return ok;
    }
    m_feccTimer->stop();
    H281Message_STOP_ACTION message;
    message.setAction(feccActionByte(m_feccAction.exchange(0)));
    return sendFeccMessage(message);
}

void CallHandler::onEvent(EvEvent* event) {
    if (!event || !m_feccTimer || event->getProducer() != m_feccTimer.get()) return;
    const int action = m_feccAction.load();
    if (action < 1 || action > 8) return;
    H281Message_CONTINUE_ACTION message;
    message.setAction(feccActionByte(action));
    if (!sendFeccMessage(message)) m_logger->error("Fail to send FECC command");
}

// ------------------------------------------------------- what the far end sends

void CallHandler::onUserInput(const UniStr& text, int mode) {
    m_logger->info("%s: [RFC2833] Received user input %s %s.", getLogName().c_str(), text.c_str(),
                   RFC2833Handler::getUserInputModeName(mode));
    if (m_primary)
        m_core->notifyUserInput(getLineIndex(), text,
                                mode == RFC2833_USER_INPUT_IB ? VorlixCore::USER_INPUT_IN_BAND
                                                              : VorlixCore::USER_INPUT_RTP_EVENT);
}

void CallHandler::onH281Message(const H281Message& message) {
    // The local camera is not moved.
    m_logger->info("%s: [H281] Received H281Message %s.", getLogName().c_str(), message.toString().c_str());
}

void CallHandler::onClientList(int count) {
    m_logger->info("%s: [H224] Received H.224 Client List: %d client%s.", getLogName().c_str(), count,
                   count == 1 ? "" : "s");
}

void CallHandler::onClientListRequest() {
    m_logger->info("%s: [H224] Sending H.224 Client List on remote request.", getLogName().c_str());
    UniRef<MediumHandler> handler = getMediumHandlerH224();
    if (auto* h224 = dynamic_cast<MediumHandlerH224*>(handler.get())) h224->sendClientList();
}

// ---------------------------------------------------------------- screen zones

bool CallHandler::isOpenableLink(const std::string& link) {
    const bool http = link.compare(0, 7, "http://") == 0 && link.size() > 7;
    const bool https = link.compare(0, 8, "https://") == 0 && link.size() > 8;
    if (!http && !https) return false;
    for (const char c : link)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

void CallHandler::onOpenLink(const std::string& link) {
    if (!m_primary) return;
    if (!isOpenableLink(link)) {
        m_logger->warn("%s: ZEZA link refused: not an http or https URL.", getLogName().c_str());
        return;
    }
    m_core->notifyZEZAOpenLink(getLineIndex(), UniStr(link.c_str()));
}

void CallHandler::onZoneChanged(int32_t id) {
    if (!m_primary) return;
    UniRef<TlcCall> call = getTlcCall();
    UniRef<ZEZAHandler> zeza = call ? call->getZEZAHandler() : nullptr;
    UniRef<ZEZAZone> zone = zeza ? zeza->getZone(id) : nullptr;
    if (!zone) return;
    m_logger->info("%s: ZEZA Changed Zone: %s", getLogName().c_str(), zone->toString().c_str());
    m_core->notifyZEZAZoneChanged(getLineIndex(), id, zone->isEnabled(), zone->getX1(), zone->getY1(),
                                  zone->getX2() - zone->getX1(), zone->getY2() - zone->getY1());
}

void CallHandler::onZoneDeleted(int32_t id) {
    if (!m_primary) return;
    m_core->notifyZEZAZoneDeleted(getLineIndex(), id);
}
