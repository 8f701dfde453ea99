// What a dialog does with a request from the remote before the server
// transaction's method handler runs: CSeq order and repeats, target
// refresh with glare, ACK, BYE, the INFO bodies the engine understands and
// offers in requests; and the choice of the call's H.239 emulation.

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/strings/TextCase.h"
#include "base/streams/UniBody.h"
#include "base/logging/UniLogger.h"
#include "base/system/UniRand.h"
#include "net/sockets/NetUtils.h"
#include "sdp/TlcCallSDP.h"
#include "sip/SIPDialog.h"
#include "sip/SIPHeaderField.h"
#include "sip/SIPManager.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/SIPText.h"
#include "sip/SIPTransaction.h"
#include "sip/TlcCallSIP.h"
#include "telephony/h239/H239Message.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcEpConfig.h"
#include "telephony/call/TlcMedium.h"
#include "telephony/zones/ZEZAHandler.h"

namespace {

// The same type serves two purposes: it selects the INFO branch that turns bodies into H.239 token
// messages, and its presence in the remote's Accept types selects the token-control emulation
// mode.
constexpr const char* kTokenControlType = "application/presentation_token_control+xml";

// True only when the message has a body and its Content-Type is application/sdp, compared without
// regard to case.
bool isSdpBody(SIPMessage* message) {
    return message->hasBody() && message->getContentType().equalsIgnoreCase("application/sdp");
}

bool is2xxCode(int code) { return code >= 200 && code <= 299; }

// Compares the word at every offset of text. An empty word matches at offset 0 even in empty text,
// so it always returns true.
bool containsIgnoreCase(std::string_view text, std::string_view word) {
    for (size_t i = 0; i + word.size() <= text.size(); ++i)
        if (textcase::equalsIgnoreCase(text.substr(i, word.size()), word)) return true;
    return false;
}

// Trying, Calling and Proceeding count as open; every other state counts as ended.
bool isOpenState(int state) {
    return state == SIPTRANSACTION_TRYING || state == SIPTRANSACTION_CALLING || state == SIPTRANSACTION_PROCEEDING;
}

// The INVITE transaction of request (same Call-ID and CSeq) in the role's
// list, open or not; null when there is none.
UniRef<SIPTransaction> inviteTransactionOf(SIPManager* manager, SIPRequest* request, int role) {
    if (!request) return nullptr;
    const int cseq = request->getCSeqNumber();
    const UniStr callId = request->getCallID();
    UniRef<SIPTransaction> found;
    // When several transactions match, the last open one in list order is kept; when none is open,
    // the first match is kept.
    for (UniRef<SIPTransaction>& t : manager->getTransactions(role)) {
        if (!t->isInvite() || t->getCSeqNumber() != cseq) continue;
        UniRef<SIPRequest> r = t->getRequest();
        if (!r || r->getCallID().view() != callId.view()) continue;
        // A later transaction of the same request (a resend) wins over an
        // ended one.
        if (!found || isOpenState(t->getState())) found = t;
    }
    return found;
}

}  // namespace

// Reads the value after the first "symmetryBreaking" and the first '=' anywhere after it, skipping
// blanks and one optional opening quote. For example, symmetryBreaking = "17" gives 17. It returns
// -1 when there is no key, no '=', or no digit at that point.
long SIPDialog::readSymmetryBreaking(const std::string& body) {
    const size_t key = body.find("symmetryBreaking");
    if (key == std::string::npos) return -1;
    size_t at = body.find('=', key);
    if (at == std::string::npos) return -1;
    ++at;
    auto blanks = [&] {
        while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;
    };
    blanks();
    if (at < body.size() && body[at] == '"') ++at;
    blanks();
    long value = 0;
    const size_t start = at;
    // Only the first digits count; a long run saturates rather than wraps.
    while (at < body.size() && body[at] >= '0' && body[at] <= '9') {
        // Once value reaches 100000000, further digits are skipped, so the result stays below
        // 1000000000. For example, "1234567890" gives 123456789.
        if (value < 100000000L) value = value * 10 + (body[at] - '0');
        ++at;
    }
    return at == start ? -1 : value;
}

// Takes the text between the first <change_bitrate> and the next closing tag and trims spaces,
// tabs, CR and LF. It returns that text as a number only when every character is a digit and the
// value is 1 to 0x7fffffff. For example, " 384000 " gives 384000, while "0", "12k" or a blank
// value give -1.
long SIPDialog::readChangeBitrate(const std::string& body) {
    static constexpr std::string_view kOpen = "<change_bitrate>";
    const size_t open = body.find(kOpen);
    if (open == std::string::npos) return -1;
    const size_t start = open + kOpen.size();
    const size_t end = body.find("</change_bitrate>", start);
    if (end == std::string::npos) return -1;
    std::string text = body.substr(start, end - start);
    const size_t first = text.find_first_not_of(" \t\r\n");
    const size_t last = text.find_last_not_of(" \t\r\n");
    if (first == std::string::npos) return -1;
    // last is always found here, since first found a non-blank character.
    text = text.substr(first, last - first + 1);
    for (char c : text)
        if (c < '0' || c > '9') return -1;
    // errno is reset so that ERANGE can come only from this strtoull call.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value == 0 || value > 0x7fffffffULL) return -1;
    return static_cast<long>(value);
}

// --- Repeats and glare. ---

int SIPDialog::onIncomingRequest(SIPRequest* request) {
    // Marks the request retransmitted and returns 1 only when its CSeq equals the last remote CSeq
    // recorded and it is not the dialog's initial request, an ACK or a CANCEL. It returns 0 before
    // any remote CSeq has been recorded (-1).
    if (!request) return 0;
    const int method = request->getMethod();
    const int remote = m_remoteCSeq.load();
    if (remote == -1 || request == m_request || request->getCSeqNumber() != remote || method == SIPMethodMask::ACK ||
        method == SIPMethodMask::CANCEL)
        return 0;
    m_log->info("SIPDialog::onIncomingRequest(): Detected retransmitted request.");
    request->retransmitted = 1;
    return 1;
}

// Looks up the INVITE transaction of the dialog's initial request in the client list when this
// side sent it, and in the server list otherwise.
bool SIPDialog::isFirstTransactionOpen() {
    const int role = m_outgoing ? SIPTransaction::ROLE_CLIENT : SIPTransaction::ROLE_SERVER;
    UniRef<SIPTransaction> first = inviteTransactionOf(m_manager, m_request, role);
    return first && isOpenState(first->getState());
}

// Returns false both when no INVITE has been recorded and when its client transaction is no longer
// in the manager's list.
bool SIPDialog::isLastInviteOpen() {
    UniRef<SIPRequest> last = getLastInvite();
    if (!last) {
        log("%p: last INVITE sent is NULL", static_cast<void*>(this));
        return false;
    }
    UniRef<SIPTransaction> t = inviteTransactionOf(m_manager, last.get(), SIPTransaction::ROLE_CLIENT);
    if (!t) {
        log("%p: no transaction found for last INVITE sent %p", static_cast<void*>(this),
            static_cast<void*>(last.get()));
        return false;
    }
    log("%p: transaction state %d for last INVITE sent %p", static_cast<void*>(this), t->getState(),
        static_cast<void*>(last.get()));
    return isOpenState(t->getState());
}

// --- The remote's requests. ---

void SIPDialog::moveTransport(SIPRequest* request) {
    // Only the peer the dialog talks to may move where later requests go:
    // a stranger who knows the dialog id must not redirect the call.
    const uint32_t address = m_remoteAddress.load();
    // 0 means no address has been recorded yet, so the first request sets it. Only the address is
    // compared, so the same host may change its port.
    if (address != 0 && request->remoteAddress != address) {
        m_log->warn("Request %s from %s:%d does not move the dialog away from %s.",
                    SIPMethodMask::nameOf(request->getMethod()),
                    NetUtils::formatIPv4Address(request->remoteAddress).c_str(), request->remotePort,
                    NetUtils::formatIPv4Address(address).c_str());
        return;
    }
    m_remoteAddress = request->remoteAddress;
    m_remotePort = request->remotePort;
    // The connection is kept only for dialogs the remote started that arrived on a connection
    // (non-negative id), and only with a gatekeeper, or with a TCP or TLS server socket plus a
    // non-zero NAT address.
    if (m_outgoing || request->connectionId < 0) return;
    const TlcEpConfig& config = m_manager->getConfig();
    TlcEndpoint* endpoint = m_manager->getEndpoint();
    const bool registrar = endpoint && endpoint->getGatekeeper();
    if (registrar || ((config.tcpServerSocket || config.tlsServerSocket) && config.natAddress != 0))
        m_connectionId = request->connectionId;
}

// Handles a request in this order: a late copy of the initial INVITE, transport moves, CSeq order,
// capabilities, target refresh for INVITE and UPDATE, the method itself, any SDP body, and the 200
// for a refresh. It returns the status code it answered with, 1 when only a stored response was
// resent, and 0 when the transaction is left to answer.
int SIPDialog::processRequest(SIPTransaction* transaction, SIPRequest* request) {
    if (!request || getState() >= TERMINATED) return 0;
    const int method = request->getMethod();
    // This matches a copy of our initial INVITE that reaches no transaction, has no To tag and
    // carries the same CSeq.
    if (!transaction && method == SIPMethodMask::INVITE && !m_outgoing && request != m_request &&
        request->getToTag().isEmpty() && request->getCSeqNumber() == m_request->getCSeqNumber()) {
        // A copy of the INVITE after its transaction ended: the 2xx again.
        UniRef<SIPResponse> last = getLast2xx();
        if (!last) return 0;
        last->retransmitted = 1;
        // The stored 2xx goes back to where the copy came from, since moveTransport has not run
        // for this copy.
        last->remoteAddress = request->remoteAddress;
        last->remotePort = request->remotePort;
        last->connectionId = request->connectionId;
        m_manager->sendResponse(last.get());
        return 1;
    }
    moveTransport(request);

    const int cseq = request->getCSeqNumber();
    const int remote = m_remoteCSeq.load();
    // With a recorded remote CSeq of 5, CSeq 5 is checked as a repeat, 7 becomes the new value,
    // and 4 is refused with 500. An ACK never advances the value and is never refused, since it
    // carries the CSeq of the INVITE it acknowledges.
    if (remote == -1) {
        m_remoteCSeq = cseq;
    } else if (cseq == remote) {
        onIncomingRequest(request);
    } else if (cseq > remote) {
        if (method != SIPMethodMask::ACK) m_remoteCSeq = cseq;
    } else if (method != SIPMethodMask::ACK) {
        UniRef<SIPResponse> response(m_manager->createResponseFor(request, 500));
        response->setReasonPhrase(UniStr("Rejecting Out Of Order Request"));
        sendResponse(request, response.get());
        return 500;
    }

    updateRemoteCapabilities(request);

    bool refresh = false;
    if (method == SIPMethodMask::INVITE || method == SIPMethodMask::UPDATE) {
        // retransmitted was set by onIncomingRequest in the CSeq step above.
        if (request->retransmitted && method == SIPMethodMask::INVITE) {
            m_log->error("Detected incoming retransmitted INVITE within dialog (internal error).");
            return 1;
        }
        // A non-zero verdict means refreshTarget has already answered with that code.
        const int verdict = refreshTarget(request);
        if (verdict) return verdict;
        refresh = true;
    }

    UniRef<TlcCallSDP> call = getCall();
    switch (method) {
        case SIPMethodMask::ACK: {
            // An ACK is acted on only when the last response code recorded is 2xx.
            if (!is2xxCode(m_lastResponseCode.load())) return 0;
            haltTimer();
            // exchange returns the old flag, so first is true for exactly one ACK in the dialog's
            // life.
            const bool first = !m_ackDone.exchange(true);
            if (!call) {
                m_log->error("No associated call for incoming request within a dialog.");
                return 0;
            }
            // The answer to the offer that our 200 made for an INVITE
            // without one (a repeated ACK carries it again: once only). An
            // ACK without a usable answer leaves a call with no media: it
            // is ended with a BYE instead of being reported up.
            if (first && !isSdpBody(m_request)) {
                // The second argument to processSdp depends on whether the call had seen any
                // remote offer or answer before.
                const bool before = call->getRemoteOffers() != 0 || call->getRemoteAnswers() != 0;
                if (!processSdp(request, before ? 42 : 26)) {
                    call->dropUnusableAnswer(false);
                    return 0;
                }
                if (!call->hasAcceptedMedium()) {
                    call->dropUnusableAnswer(true);
                    return 0;
                }
            }
            call->handle_stateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL, "");
            call->notifyMediaSessionChanged();
            return 0;
        }
        case SIPMethodMask::BYE: {
            // The session ends before its answer leaves (RFC 3261 15.1.2):
            // a peer that calls again as soon as its BYE is answered finds
            // the call over and its line free.
            terminate(BYE_RECEIVED, 0);
            UniRef<SIPResponse> ok(m_manager->createResponseFor(request, 200));
            sendResponse(request, ok.get());
            return 200;
        }
        case SIPMethodMask::CANCEL:
            // A CANCEL then only reaches the SDP step, and since refresh is false it returns 0.
            m_log->warn("Incoming CANCEL request is being handled by the dialog.");
            break;
        case SIPMethodMask::INFO:
            // Only an INFO that handleInfo answered itself returns here; other INFOs go on to the
            // SDP step and return 0.
            if (handleInfo(request, call.get()) == 200) return 200;
            break;
        case SIPMethodMask::REFER:
        case SIPMethodMask::SUBSCRIBE: {
            // A REFER or SUBSCRIBE inside the dialog is refused with 501 and does not reach the
            // SDP step.
            UniRef<SIPResponse> response(m_manager->createResponseFor(request, 501));
            sendResponse(request, response.get());
            return 501;
        }
        default: break;
    }

    // Retransmitted requests are skipped so that the same offer or answer is not applied twice.
    if (!request->retransmitted && call && isSdpBody(request)) {
        const bool before = call->getRemoteOffers() != 0 || call->getRemoteAnswers() != 0;
        processSdp(request, before ? 38 : 54);
    }
    // Only an INVITE or UPDATE that passed refreshTarget reaches the 200 below.
    if (!refresh) return 0;
    UniRef<SIPResponse> ok(m_manager->createResponseFor(request, 200));
    sendResponse(request, ok.get(), false, true);
    return 200;
}

// Accepts a target refresh only once the dialog is confirmed and no INVITE transaction of either
// side is open. It answers 500 with Retry-After, or 491, and returns that code; otherwise it
// returns 0 after taking the new Contact.
int SIPDialog::refreshTarget(SIPRequest* request) {
    if (getState() < CONFIRMED || isFirstTransactionOpen()) {
        log("Cannot initiate re-INVITE due to other IST still ongoing.");
        UniRef<SIPResponse> response(m_manager->createResponseFor(request, 500));
        response->setReasonPhrase(UniStr("ANOTHER IST PENDING"));
        UniRef<SIPHeaderField> retry(new SIPHeaderField(SIP_HDR_RETRY_AFTER));
        // The Retry-After value comes from nextInt(0, 3), so retries from the two sides are less
        // likely to collide again.
        retry->setValue(UniStr(std::to_string(UniRand::getInstance()->nextInt(0, 3)).c_str()));
        response->addField(retry.get());
        sendResponse(request, response.get());
        return 500;
    }
    if (isLastInviteOpen()) {
        log("Cannot initiate re-INVITE due to other ICT still ongoing.");
        // 491 is sent when our own INVITE is still open, which is the glare case.
        UniRef<SIPResponse> response(m_manager->createResponseFor(request, 491));
        response->setReasonPhrase(UniStr("ANOTHER ICT PENDING"));
        sendResponse(request, response.get());
        return 491;
    }
    if (m_log->isDebugEnabled()) m_log->debug("Incoming target refresh %s.", SIPMethodMask::nameOf(request->getMethod()));
    // Without a Contact header, the remote target stays as it was.
    if (request->hasField(SIP_HDR_CONTACT)) setRemoteTarget(request->getContactURI());
    return 0;
}

// --- INFO bodies. ---

namespace {

// The key of a digit INFO: "application/dtmf-relay" carries "Signal=5"
// (RFC 4733 event numbers 10 to 15 also stand for * # A B C D),
// "application/dtmf" the key alone. Empty when it names no key.
std::string infoKey(bool relay, std::string_view body) {
    // For a relay body, the body is split on CR or LF. The first line whose trimmed name equals
    // "Signal" without regard to case gives the value. Lines with no '=' are skipped, and with no
    // Signal line the result is empty.
    std::string_view value = body;
    if (relay) {
        value = {};
        for (size_t at = 0; at < body.size();) {
            size_t end = body.find_first_of("\r\n", at);
            if (end == std::string_view::npos) end = body.size();
            const std::string_view line = body.substr(at, end - at);
            at = end + 1;
            const size_t eq = line.find('=');
            if (eq == std::string_view::npos) continue;
            if (textcase::equalsIgnoreCase(siptext::trim(line.substr(0, eq)), "Signal")) {
                value = line.substr(eq + 1);
                break;
            }
        }
    }
    value = siptext::trim(value);
    static constexpr char kEvents[] = "0123456789*#ABCD";
    // Two-character codes 10 to 15 map through kEvents, so "10" gives '*' and "12" gives 'A'; "16"
    // or "1" followed by a space gives nothing.
    if (value.size() == 2 && value[0] == '1' && value[1] >= '0' && value[1] <= '5')
        return std::string(1, kEvents[10 + (value[1] - '0')]);
    if (value.size() != 1) return std::string();
    // Single keys are upper-cased, so "a" gives "A". The '\0' test is needed because strchr would
    // otherwise match the string's terminator.
    const char key = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
    return key != '\0' && std::strchr(kEvents, key) ? std::string(1, key) : std::string();
}

}  // namespace

// Reads an INFO body by Content-Type: key presses, the x-zeza exchange, presentation token
// control, or media control. It returns 200 only for the x-zeza case, where it sends the answer
// itself; in every other case it returns 0.
int SIPDialog::handleInfo(SIPRequest* request, TlcCallSDP* call) {
    if (!request->hasBody()) return 0;
    const UniStr type = request->getContentType();
    const std::string body(request->getBodyText().view());
    // A key the far end pressed, sent in signalling: the call's listener
    // hears it; the transaction answers 200.
    const bool relay = type.equalsIgnoreCase("application/dtmf-relay");
    if (relay || type.equalsIgnoreCase("application/dtmf")) {
        const std::string key = infoKey(relay, body);
        TlcCallListener* listener = call ? call->getListener() : nullptr;
        // A body with no valid key, or a call with no listener, is dropped without any error.
        if (!key.empty() && listener) listener->onUserInput(key);
        return 0;
    }
    if (type.equalsIgnoreCase("application/x-zeza")) {
        UniRef<ZEZAHandler> zeza = call ? call->getZEZAHandler() : UniRef<ZEZAHandler>();
        if (!zeza) return 0;
        // The handler's reply string becomes the body of the 200.
        const std::string answer = zeza->handleRequest(body);
        UniRef<SIPResponse> ok(m_manager->createResponseFor(request, 200));
        ok->setBody(UniBody("application/x-zeza", UniStr(answer.c_str())));
        sendResponse(request, ok.get());
        return 200;
    }
    if (type.equalsIgnoreCase(kTokenControlType)) {
        H239Message message;
        // Keywords are searched anywhere in the body, and the first one found in this order wins.
        if (body.find("pres_token_request") != std::string::npos) {
            message.setType(H239Message::PRESENTATION_TOKEN_REQUEST);
            const long value = readSymmetryBreaking(body);
            if (value < 0) {
                m_log->warn("No symmetry breaking in Dornvale Token Control message.");
            } else {
                // Out of range values still go to the token handler, which
                // decides what they mean.
                if (value > 127) m_log->warn("Invalid symmetry breaking %ld in Dornvale Token Control message.", value);
                else m_log->debug("Symmetry breaking %ld in Dornvale Token Control message.", value);
                message.setParam(H239Message::PARAM_SYMMETRY_BREAKING, static_cast<int>(value));
            }
        } else if (body.find("pres_token_response") != std::string::npos) {
            message.setType(H239Message::PRESENTATION_TOKEN_RESPONSE);
            // "true" anywhere in the body counts as an acknowledgement; anything else counts as a
            // reject.
            message.setParam(body.find("true") != std::string::npos ? H239Message::PARAM_ACKNOWLEDGE
                                                                     : H239Message::PARAM_REJECT,
                             1);
        } else if (body.find("pres_token_owner") != std::string::npos) {
            message.setType(H239Message::PRESENTATION_TOKEN_INDICATE_OWNER);
        } else if (body.find("pres_token_release") != std::string::npos) {
            message.setType(H239Message::PRESENTATION_TOKEN_RELEASE);
        } else {
            // The message is still delivered below, with no type set here.
            m_log->error("Unknown Dornvale Token Control message in INFO request.");
        }
        if (call) call->deliverH239Message(message);
        else m_log->error("Incoming INFO request (Dornvale Token Control) cannot be dispatched to call.");
        return 0;
    }
    // Media control.
    if (!call) return 0;
    if (body.find("<picture_fast_update") != std::string::npos) {
        // Both video media, whichever are present, are asked for a full picture.
        for (int type : {TlcMedium::VIDEO, TlcMedium::VIDEO_H239})
            if (UniRef<TlcMedium> medium = call->getMedium(type)) medium->onFastUpdateRequested();
    }
    // "<gob_fast_update" and "<mb_fast_update" ask for less than a picture:
    // nothing to do for them.
    if (body.find("<change_bitrate>") != std::string::npos) {
        int type = -1;
        // The primitive element picks the medium. With none of the three present, the request is
        // ignored without a log entry.
        if (body.find("<vc_primitive>") != std::string::npos) type = TlcMedium::VIDEO;
        else if (body.find("<vcpres_primitive>") != std::string::npos) type = TlcMedium::VIDEO_H239;
        else if (body.find("<ac_primitive>") != std::string::npos) type = TlcMedium::AUDIO;
        UniRef<TlcMedium> medium = type < 0 ? UniRef<TlcMedium>() : call->getMedium(type);
        if (medium) {
            const long bps = readChangeBitrate(body);
            if (bps < 0) {
                m_log->warn("%s: Ignoring INFO bitrate request with an invalid value.", medium->getName().c_str());
            } else if (medium->getDirection() & TLC_MEDIUM_DIR_TX) {
                call->MediaSessionChangeStarted();
                medium->setLastRequestedBitrate(static_cast<int>(bps));
                call->MediaSessionChangeCompleted();
            } else {
                m_log->warn("%s: Ignoring INFO bitrate request %d received while medium TX status is off.",
                            medium->getName().c_str(), static_cast<int>(bps));
            }
        }
    }
    return 0;
}

// --- H.239 emulation. ---

int SIPDialog::chooseH239EmulationMode() {
    // Picks the call's H.239 emulation. Token control in the remote's Accept types forces that
    // mode; otherwise, a remote user agent containing one of three listed names, matched without
    // regard to case, moves the mode to RFC 4796. It returns the resulting mode, or -1 when the
    // owner is not a SIP call.
    UniRef<TlcCallSDP> owner = getCall();
    auto* call = dynamic_cast<TlcCallSIP*>(owner.get());
    if (!call) return -1;
    bool tokenControl = false;
    // Any accepted type equal to the token-control type, compared without regard to case, selects
    // that mode.
    for (const std::string& type : getAcceptTypes())
        if (textcase::equalsIgnoreCase(type, kTokenControlType)) tokenControl = true;
    const int mode = call->getH239EmulationMode();
    if (tokenControl) {
        if (mode != TlcCallSIP::H239_EMU_MODE_KX_TOKEN_CONTROL)
            call->setH239EmulationMode(TlcCallSIP::H239_EMU_MODE_KX_TOKEN_CONTROL);
    } else if (mode != TlcCallSIP::H239_EMU_MODE_RFC_4796) {
        // Only the first listed name found triggers the change, and a mode already set to RFC 4796
        // skips this search.
        const std::string product = call->getRemoteUserAgent();
        for (const char* name : {"Brantel", "Vorlix", "Dornvale"}) {
            if (!containsIgnoreCase(product, name)) continue;
            m_log->info("%s: Reverting H.239 emulation mode to RFC-4796 for remote product ID \"%s\".",
                        call->getName().c_str(), product.c_str());
            call->setH239EmulationMode(TlcCallSIP::H239_EMU_MODE_RFC_4796);
            break;
        }
    }
    return call->getH239EmulationMode();
}
