// The presentation token of a SIP call: token-control INFO bodies, or the
// RFC 4796 emulation that follows the presentation medium's direction.
#include <cstdio>
#include <memory>

#include "base/logging/UniLogger.h"
#include "rtp/RtpSession.h"
#include "sip/SIPDialog.h"
#include "sip/SIPMethodMask.h"
#include "sip/TlcCallSIP.h"
#include "sip/TlcMediumSIP.h"
#include "telephony/h239/H239Handler.h"
#include "telephony/h239/H239Message.h"
#include "telephony/call/TlcMedium.h"
#include "telephony/call/TlcMediumUdp.h"
#include "telephony/call/TlcMethodContext.h"

namespace {

// The same string serves as the INFO request's Content-Type and as the type of the body made by
// makePresentationTokenBody, so the two always agree.
constexpr const char* kTokenContentType = "application/presentation_token_control+xml";
// The failure mask of the presentation-token element in a negotiation.
constexpr int kElemToken = 4;

}  // namespace

// Zero is handled first because the loop would leave the text empty for it. Example: mode 3 gives
// "H239_EMU_MODE_RFC_4796,H239_EMU_MODE_KX_TOKEN_CONTROL", and mode 0x12 gives
// "H239_EMU_MODE_KX_TOKEN_CONTROL,?(0x00000010)".
std::string TlcCallSIP::getH239EmulationModeName(int mode) {
    if (mode == H239_EMU_MODE_UNKNOWN) return "H239_EMU_MODE_UNKNOWN";
    static const struct {
        int bit;
        const char* name;
    } kNames[] = {{H239_EMU_MODE_RFC_4796, "H239_EMU_MODE_RFC_4796"},
                  {H239_EMU_MODE_KX_TOKEN_CONTROL, "H239_EMU_MODE_KX_TOKEN_CONTROL"},
                  {H239_EMU_MODE_BFCP, "H239_EMU_MODE_BFCP"}};
    std::string text;
    // rest holds the bits not yet named. Each named bit is cleared from it, so whatever is left
    // after the loop is reported as unknown. A negative mode shows its high bits there.
    auto rest = static_cast<uint32_t>(mode);
    for (const auto& n : kNames) {
        if (!(rest & static_cast<uint32_t>(n.bit))) continue;
        if (!text.empty()) text += ",";
        text += n.name;
        rest &= ~static_cast<uint32_t>(n.bit);
    }
    if (rest) {
        // "?(0x", eight hex digits, ")" and the terminator take 14 bytes, which fits in 24.
        char unknown[24];
        std::snprintf(unknown, sizeof unknown, "?(0x%08x)", rest);
        if (!text.empty()) text += ",";
        text += unknown;
    }
    return text;
}

const char* TlcCallSIP::getPresentationTokenContentType() { return kTokenContentType; }

// Flow-control and other types give an empty element, which the caller still wraps into a body.
std::string TlcCallSIP::makePresentationTokenElement(const H239Message& message) {
    switch (message.getType()) {
        case H239Message::PRESENTATION_TOKEN_REQUEST: {
            // A request without a symmetry-breaking parameter is written with value "-1".
            const int value = message.hasParam(H239Message::PARAM_SYMMETRY_BREAKING)
                                  ? message.getParam(H239Message::PARAM_SYMMETRY_BREAKING)
                                  : -1;
            return "<pres_token_request>\n<symmetryBreaking value=\"" + std::to_string(value) +
                   "\"/>\n</pres_token_request>\n";
        }
        case H239Message::PRESENTATION_TOKEN_RESPONSE: {
            // The token counts as accepted only when the acknowledge parameter is exactly 1. Any
            // other value is written as "false".
            const bool accepted = message.getParam(H239Message::PARAM_ACKNOWLEDGE) == 1;
            return std::string("<pres_token_response>\n<accepted status=\"") + (accepted ? "true" : "false") +
                   "\"/>\n</pres_token_response>\n";
        }
        case H239Message::PRESENTATION_TOKEN_RELEASE: return "<pres_token_release>\n</pres_token_release>\n";
        case H239Message::PRESENTATION_TOKEN_INDICATE_OWNER: return "<pres_token_owner>\n</pres_token_owner>\n";
        default: return std::string();
    }
}

UniBody TlcCallSIP::makePresentationTokenBody(const std::string& element) {
    // Each element ends with a newline, so the closing vc_primitive tag starts its own line. An
    // empty element gives an empty vc_primitive.
    const std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
                             "<media_control>\n<presentation_token_control>\n<vc_primitive>\n" +
                             element + "</vc_primitive>\n</presentation_token_control>\n</media_control>";
    return UniBody(kTokenContentType, UniStr(text.c_str()));
}

void TlcCallSIP::setH239EmulationMode(int mode) {
    // exchange reads and replaces the mode in one step. Two concurrent setters therefore each log
    // the change they actually made, and setting the same mode logs nothing.
    const int old = m_h239EmulationMode.exchange(mode);
    if (old != mode)
        getLogger()->info("%s: Switching H.239 emulation mode from %s to %s", getName().c_str(),
                          getH239EmulationModeName(old).c_str(), getH239EmulationModeName(mode).c_str());
}

// Only the exact RFC 4796 value is false. UNKNOWN, BFCP, or a combined mode such as 3 all report
// true.
bool TlcCallSIP::isH239Available() { return getH239EmulationMode() != H239_EMU_MODE_RFC_4796; }

// UNKNOWN mode is never open. A session that is not UDP counts as open without an address check. A
// UDP session needs a current remote RTP destination with a nonzero address and a port above 0.
bool TlcCallSIP::isPresentationChannelOpen() {
    if (getH239EmulationMode() == H239_EMU_MODE_UNKNOWN) return false;
    UniRef<TlcMedium> medium = getMedium(TlcMedium::VIDEO_H239);
    UniRef<RtpSession> session = medium ? medium->getSession() : nullptr;
    if (!session) return false;
    if (!TlcMediumUdp::isUdp(session.get())) return true;
    uint32_t ip = 0;
    int port = 0;
    if (!TlcMediumUdp::getAddress(session.get(), RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP,
                                  RtpSession::CTX_CURRENT, ip, port))
        return false;
    return ip != 0 && port > 0;
}

bool TlcCallSIP::sendH239MessageToRemote(const H239Message& message) {
    // A closed channel refuses the message without logging. An unknown mode or type is logged
    // before refusing.
    if (!isPresentationChannelOpen()) return false;
    const int mode = getH239EmulationMode();
    // Only the two exact single-bit modes are served. A combined value such as 3 is rejected here
    // as unknown.
    if (mode != H239_EMU_MODE_KX_TOKEN_CONTROL && mode != H239_EMU_MODE_RFC_4796) {
        getLogger()->error("%s: Unknown H.239 emulation mode=%08x", getName().c_str(), static_cast<unsigned>(mode));
        return false;
    }
    const int type = message.getType();
    if (type < H239Message::FLOW_CONTROL_RELEASE_REQUEST || type > H239Message::PRESENTATION_TOKEN_INDICATE_OWNER) {
        getLogger()->error("%s: Unknown H.239 message ID=%d", getName().c_str(), type);
        return false;
    }
    return mode == H239_EMU_MODE_KX_TOKEN_CONTROL ? sendTokenControlInfo(message) : emulateRfc4796(message);
}

bool TlcCallSIP::sendTokenControlInfo(const H239Message& message) {
    // Flow control has no token-control body: nothing to carry.
    if (message.getType() < H239Message::PRESENTATION_TOKEN_REQUEST) return true;
    // The dialog and manager are checked before the body is built, so a call without them refuses
    // without any work.
    if (!getSIPDialog() || !m_manager) return false;
    const UniBody body = makePresentationTokenBody(makePresentationTokenElement(message));
    const bool sent = sendInDialog(SIPMethodMask::INFO, kTokenContentType, body.getContent().c_str());
    if (!sent)
        getLogger()->error("%s: Failed to send %s on INFO req.", getName().c_str(),
                           H239Message::getKindName(H239Message::getKindOfType(message.getType())));
    return sent;
}

// Nothing is sent, and the result is true for every type. The remote's side is emulated from the
// presentation medium's direction, which is UNKNOWN when there is no medium.
bool TlcCallSIP::emulateRfc4796(const H239Message& message) {
    UniRef<TlcMedium> medium = getMedium(TlcMedium::VIDEO_H239);
    const uint32_t direction = medium ? medium->getDirection() : TLC_MEDIUM_DIR_UNKNOWN;
    switch (message.getType()) {
        case H239Message::PRESENTATION_TOKEN_REQUEST:
            // With the stream already both ways no direction change can
            // grant the token: the remote's refusal is emulated at once.
            // Otherwise the grant comes with the direction turning to TX.
            if (direction == TLC_MEDIUM_DIR_UNKNOWN || direction == TLC_MEDIUM_DIR_RXTX) {
                H239Message reject(H239Message::PRESENTATION_TOKEN_RESPONSE);
                reject.setParam(H239Message::PARAM_REJECT, 1);
                // The refusal is queued as command 81 rather than delivered directly. The token
                // handler thus meets it later, as a received message.
                postEmuIncomingH239Message(reject);
            }
            break;
        case H239Message::PRESENTATION_TOKEN_RESPONSE:
            if (message.getParam(H239Message::PARAM_REJECT) == 1) {
                getLogger()->warn("%s: Cannot reject remote token request because H.239 emulation mode is RFC-4796. "
                                  "Releasing the token.",
                                  getName().c_str());
                // A local refusal cannot be expressed through a direction change, so the token is
                // released through the handler instead.
                if (UniRef<H239Handler> handler = getH239Handler()) handler->releaseToken();
            }
            break;
        case H239Message::PRESENTATION_TOKEN_RELEASE:
            if (direction & TLC_MEDIUM_DIR_TX) {
                // Only a transmitting medium is turned back. The negotiated direction is reset to
                // 0 and a negotiation is queued.
                if (auto* sip = dynamic_cast<TlcMediumSIP*>(medium.get())) sip->setNegotiatedDirection(0);
                setNegotiationQueued();
            }
            break;
        default: break;
    }
    return true;
}

void TlcCallSIP::onPresentationDirectionChanged(uint32_t direction, uint32_t previous) {
    if (getH239EmulationMode() != H239_EMU_MODE_RFC_4796) return;
    H239Message emulated;
    // The branches are tried in order and at most one applies. Example: previous RX and direction
    // TX yield only the granting response, with no release emulated. An unchanged direction yields
    // nothing.
    if (direction == TLC_MEDIUM_DIR_TX && previous != TLC_MEDIUM_DIR_TX) {
        emulated.setType(H239Message::PRESENTATION_TOKEN_RESPONSE);
        emulated.setParam(H239Message::PARAM_ACKNOWLEDGE, 1);
    } else if (direction == TLC_MEDIUM_DIR_RX && previous != TLC_MEDIUM_DIR_RX) {
        emulated.setType(H239Message::PRESENTATION_TOKEN_REQUEST);
    } else if (direction != TLC_MEDIUM_DIR_RX && previous == TLC_MEDIUM_DIR_RX) {
        emulated.setType(H239Message::PRESENTATION_TOKEN_RELEASE);
    }
    if (emulated.isValid()) deliverH239Message(emulated);

    // The cycle moves the proposal into the negotiated state as it starts.
    int proposed = getNegotiatedCallState().presentationToken;
    if (proposed == -1) proposed = getProposedCallState().presentationToken;
    if (proposed == -1) return;
    // When the direction matches the wanted token state, the function returns. Example: proposed 1
    // but direction RX reaches checkNegotiationComplete with the token mask 4.
    if (proposed == 1 && direction == TLC_MEDIUM_DIR_TX) return;
    if (proposed == 0 && direction != TLC_MEDIUM_DIR_TX) return;
    checkNegotiationComplete(0, kElemToken, 0);
}

void TlcCallSIP::postEmuIncomingH239Message(const H239Message& message) {
    // The message is copied into the context's arguments. The command runs later on the call
    // thread through handleProtocolCommand.
    auto context = std::make_unique<TlcMethodContext>(SIP_handleEmuIncomingH239Message);
    context->args.emplace_back(message);
    postCommand(std::move(context));
}
