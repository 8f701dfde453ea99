/*
 * Keeps one SIP dialog made by an incoming or outgoing request: the Call-ID and tags, route set,
 * remote target, local CSeq, the far end's capabilities and the owning call. The constructor sets
 * up the client or server side from the request's transaction, then registers the dialog with the
 * manager. sendRequest and sendResponse fill messages from this state, onResponse sends or defers
 * ACKs, and the resend timer repeats a 2xx to INVITE. Ending runs terminate, then close, which
 * sends BYE, CANCEL or a final answer, tells the call and queues one release.
 */
#include "sip/SIPDialog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/events/EvEvent.h"
#include "base/logging/UniLogger.h"
#include "base/threads/UniTimer.h"
#include "sdp/SDPDescSession.h"
#include "sdp/TlcCallSDP.h"
#include "sip/SIPAuth.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPHeaderFieldVia.h"
#include "sip/SIPManager.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRFC2616Connection.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/SIPTransaction.h"
#include "telephony/call/TlcAlias.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcMedium.h"
#include "telephony/call/TlcMethodContext.h"

namespace {

// Exact, case-sensitive comparison, so dialog ids match only when the Call-ID and both tags are
// equal byte for byte.
bool sameText(const UniStr& a, const UniStr& b) { return a.view() == b.view(); }

// The value of a field parameter; empty without it.
UniStr paramOf(SIPHeaderField* field, const char* name) {
    if (!field) return UniStr();
    // findParam gives a negative index when the parameter is absent, which maps to an empty value.
    const int at = field->findParam(name);
    return at < 0 ? UniStr() : field->getParamValue(at);
}

// Every Record-Route entry of a message, in received order.
SIPRouteSet recordRoutes(SIPMessage* message) {
    if (!message->hasField(SIP_HDR_RECORD_ROUTE)) return SIPRouteSet();
    return SIPRouteSet(message->getFieldValues(SIP_HDR_RECORD_ROUTE));
}

// The client side stores a response's Record-Route reversed this way, while the server side keeps
// the request's order.
SIPRouteSet reversed(const SIPRouteSet& set) {
    SIPRouteSet out;
    for (int i = set.getCount() - 1; i >= 0; --i) out.add(set.getAt(i));
    return out;
}

// Items of a list value split at commas (and blanks when asked), trimmed.
std::vector<std::string> splitList(std::string_view text, bool blanks) {
    std::vector<std::string> out;
    std::string item;
    auto flush = [&] {
        if (!item.empty()) out.push_back(item);
        item.clear();
    };
    for (char c : text) {
        // Commas always split, and empty items are dropped. A tab splits too, but a space splits
        // only with blanks; otherwise it is removed inside the item. Example without blanks:
        // "INVITE, B YE,,ACK" gives INVITE, BYE and ACK. With blanks, "a b" gives a and b.
        if (c == ',' || ((blanks || c == '\t') && (c == ' ' || c == '\t'))) flush();
        else if (c != ' ' && c != '\t') item += c;
    }
    flush();
    return out;
}

struct OptionTag {
    const char* name;
    int bit;
};

// Each tag has its own power-of-two bit, so tags from Require or Supported combine into one mask.
// An unlisted tag maps to 0 and adds nothing.
constexpr OptionTag kOptionTags[] = {
    {"100rel", 1},         {"early-session", 2},   {"eventlist", 4},       {"from-change", 8},
    {"histinfo", 16},      {"join", 32},           {"norefersub", 64},     {"path", 128},
    {"precondition", 256}, {"pref", 512},          {"privacy", 1024},      {"replaces", 2048},
    {"resource-priority", 4096}, {"sdp-anat", 8192}, {"sec-agree", 16384}, {"tdialog", 32768},
    {"timer", 65536},
};

template <class T>
UniRef<T> fieldAs(SIPMessage* message, int id) {
    UniRef<SIPHeaderField> field(message->getField(id));
    // Null when the field is absent or is not a T.
    auto* typed = dynamic_cast<T*>(field.get());
    return UniRef<T>::retain(typed);
}

// The session lines of a description the engine writes.
SDPDescSession* newSessionLines(SIPManager* manager) {
    UniStr address = manager->getLocalAddress();
    if (address.isEmpty() || address.equals("0.0.0.0")) address = "127.0.0.1";
    const std::string text = std::string("v=0\r\no=- 0 0 IN IP4 ") + address.c_str() + "\r\ns=-\r\nc=IN IP4 " +
                             address.c_str() + "\r\nt=0 0\r\n";
    return new SDPDescSession(text.c_str());
}

bool isSdpBody(SIPMessage* message) {
    // The content type match ignores case; a body of any other type does not count as SDP.
    return message->hasBody() && message->getContentType().equalsIgnoreCase("application/sdp");
}

}  // namespace

// --- SIPDialogID. ---

SIPDialogID::SIPDialogID(const UniStrAbstract& callId, const UniStrAbstract& remoteTag,
                         const UniStrAbstract& localTag)
    : m_callId(callId), m_remoteTag(remoteTag), m_localTag(localTag) {}

SIPDialogID::SIPDialogID(SIPDialog* dialog) {
    // A null dialog leaves the default, empty id.
    if (dialog) *this = dialog->getId();
}

bool SIPDialogID::equals(const SIPDialogID& other) const {
    return sameText(m_callId, other.m_callId) && sameText(m_remoteTag, other.m_remoteTag) &&
           sameText(m_localTag, other.m_localTag);
}

SIPDialogID SIPDialogID::fromMessage(SIPMessage* message, int side) {
    if (!message) return SIPDialogID();
    const UniStr from = message->getFromTag();
    const UniStr to = message->getToTag();
    // Side 2 takes the From tag as the remote tag and the To tag as the local tag; any other side
    // swaps them. Example: with From tag a and To tag b, side 2 gives remote a and local b.
    return side == 2 ? SIPDialogID(message->getCallID(), from, to) : SIPDialogID(message->getCallID(), to, from);
}

// --- Names. ---

const char* SIPDialog::stateName(int state) noexcept {
    static const char* const names[] = {"TRYING", "PROCEEDING", "EARLY", "CONFIRMED", "TERMINATED"};
    // States 1 to 5 map to names; any other value, including 0, gives "?".
    return state >= 1 && state <= 5 ? names[state - 1] : "?";
}

const char* SIPDialog::causeName(int cause) noexcept {
    switch (cause) {
        case BYE_RECEIVED: return "BYE_RECEIVED";
        case BYE_SEND: return "BYE_SEND";
        case TERM_RESPONSE_RECEIVED: return "TERM_RESPONSE_RECEIVED";
        case TERM_RESPONSE_SEND: return "TERM_RESPONSE_SEND";
        case DIALOG_DESTROYED: return "DIALOG_DESTROYED";
        case CALL_DESTROYED: return "CALL_DESTROYED";
        case ICT_TIMER_B: return "ICT_TIMER_B";
        case SIGNALING_FAILURE: return "SIPDLGTERMCAUSE_SIGNALING_FAILURE";
        default: return "UNKNOWN";
    }
}

int SIPDialog::optionTagBit(std::string_view tag) noexcept {
    // A linear, case-sensitive lookup; unknown tags give 0.
    for (const OptionTag& t : kOptionTags)
        if (tag == t.name) return t.bit;
    return 0;
}

int SIPDialog::localEndMode(int disconnectMode) noexcept {
    // Disconnect modes 22 and 25 keep their own disconnected modes; every other value reports a
    // local disconnect.
    return disconnectMode == 22   ? TlcCall::CALLSTATEMODE_DISCONNECTED_UNSUPPORTED_MEDIA
           : disconnectMode == 25 ? TlcCall::CALLSTATEMODE_DISCONNECTED_MEDIA_ENCR_NEGO_LOCAL
                                  : TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL;
}

UniStr SIPDialog::getName() {
    char buffer[256];
    // Holds the object address, the direction, the initial request's CSeq number (-1 without a
    // request) and method, and the state name. snprintf truncates it to 255 characters.
    std::snprintf(buffer, sizeof buffer, "SIPDialog@%p[%s_%d_%s_%s]", static_cast<void*>(this),
                  m_outgoing ? "outgoing" : "incoming", m_request ? m_request->getCSeqNumber() : -1,
                  m_request ? m_request->getMethodName().c_str() : "", stateName(getState()));
    return UniStr(buffer);
}

void SIPDialog::log(const char* format, ...) {
    // Returns before formatting, so disabled debug logging does no string work. The message is cut
    // at 1023 characters.
    if (!m_log->isDebugEnabled()) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    m_log->debug("%s %s", getName().c_str(), text);
}

// --- Creation. ---

SIPDialog::SIPDialog(SIPManager* manager, SIPRequest* request, SIPResponse* response)
    : m_manager(manager), m_log(UniLogger::getLogger("dudarodezozer.SIPDialog")), m_request(request) {
    // The dialog holds a reference to its initial request for its whole life; the destructor drops
    // it last.
    m_request->addRef();
    m_outgoing = request->isOutgoing();
    // Only an incoming dialog pins the connection the request arrived on; -1 means none is pinned.
    m_connectionId = m_outgoing ? -1 : request->connectionId;
    // Without SDP in the initial request, the offer comes in the 2xx. sendACK then adds the local
    // answer to the ACK, and an incoming INVITE is answered with an offer.
    m_lateOffer = !isSdpBody(request);
    m_remoteAddress = request->remoteAddress;
    m_remotePort = request->remotePort;
    m_id.setCallID(request->getCallID());
    log("Created");
    changeState(TRYING);
    // The request's transaction decides the side: a client transaction means this end sent the
    // request, and any other means it received it.
    UniRef<SIPTransaction> transaction = manager->findTransaction(request, false);
    if (transaction && transaction->isClient()) {
        // The INVITE is stored first, so a later 2xx has a request to build its ACK from.
        if (request->getMethod() == SIPMethodMask::INVITE) setLastInvite(request);
        initializeUAC(response);
    } else if (transaction) {
        initializeUAS();
    } else {
        // Without a transaction neither side is set up; the dialog has only its Call-ID and is
        // still registered.
        m_log->error("**** PANIC **** COULD NOT FIND DIALOG TRANSACTION !!!");
    }
    // Capabilities come from the far end's message: the received request, or the response for an
    // outgoing dialog when one is given.
    if (!m_outgoing) updateRemoteCapabilities(request);
    else if (response) updateRemoteCapabilities(response);
    // Published last: the reader looks dialogs up by the identity set above.
    manager->addDialog(this);
}

SIPDialog::~SIPDialog() {
    log("Destroying");
    // The timer is stopped and deleted first, so no firing reaches a dialog being destroyed.
    stopTimer();
    // A call still attached is told DISCONNECTED, then IDLE, before the dialog lets go of it.
    if (getCall()) {
        tellCall(TlcCall::CALLSTATE_DISCONNECTED, 0);
        tellCall(TlcCall::CALLSTATE_IDLE, 0);
        detachCall();
    }
    log("Destroyed");
    if (m_last2xx) m_last2xx->release();
    if (m_lastInvite) m_lastInvite->release();
    for (SIPResponse* r : m_pendingAcks) r->release();
    m_request->release();
}

void SIPDialog::setContactSecurity(SIPRequest* request) {
    // The dialog is secure only when the request came over TLS and its URI scheme is sips; the
    // contact kind is then fixed to CONTACT_SIPS.
    m_secure = request->getTransport().equalsIgnoreCase("TLS") &&
               request->getRequestURI().getScheme().equalsIgnoreCase("sips");
    if (m_secure) {
        m_contactSecurity = CONTACT_SIPS;
        return;
    }
    // Otherwise the request URI's kind counts. If it is not sips, the first Record-Route entry, or
    // else the Contact, replaces it with any kind that is not plain.
    m_contactSecurity = SIPManager::getURITransportKind(request->getRequestURI());
    if (m_contactSecurity == CONTACT_SIPS) return;
    const SIPRouteSet routes = recordRoutes(request);
    const int other = routes.getCount() > 0 ? SIPManager::getURITransportKind(routes.getAt(0))
                                            : (request->hasField(SIP_HDR_CONTACT)
                                                   ? SIPManager::getURITransportKind(request->getContactURI())
                                                   : CONTACT_PLAIN);
    if (other != CONTACT_PLAIN) m_contactSecurity = other;
}

void SIPDialog::initializeUAC(SIPResponse* response) {
    setContactSecurity(m_request);
    if (response) {
        // The client side uses the response's Record-Route in reverse order, and the response's
        // Contact as the remote target.
        m_routeSet = reversed(recordRoutes(response));
        if (response->hasField(SIP_HDR_CONTACT)) setRemoteTarget(response->getContactURI());
    }
    {
        std::lock_guard<UniMutex> lock(m_mutex);
        // The local CSeq starts at the initial request's number, so the next request from
        // sendRequest uses one more.
        m_localCSeq = m_request->getCSeqNumber();
    }
    m_remoteCSeq = -1;
    m_id.setCallID(m_request->getCallID());
    m_id.setLocalTag(m_request->getFromTag());
    m_localURI = m_request->getFromURI();
    // Without a response only the local side is known; the remote tag, epid and URI stay empty
    // here.
    if (!response) return;
    m_id.setRemoteTag(response->getToTag());
    UniRef<SIPHeaderField> to(response->getField(SIP_HDR_TO));
    m_remoteEpid = paramOf(to.get(), "epid");
    m_remoteURI = response->getToURI();
    if (m_id.getRemoteTag().isEmpty())
        m_log->error(
            "SIPDialog::initializeUAC(): Request \"To\" field has empty tag ! The dialog should not have been "
            "created !");
}

void SIPDialog::initializeUAS() {
    setContactSecurity(m_request);
    // The server side keeps the Record-Route in received order.
    m_routeSet = recordRoutes(m_request);
    if (m_request->hasField(SIP_HDR_CONTACT)) setRemoteTarget(m_request->getContactURI());
    m_remoteCSeq = m_request->getCSeqNumber();
    {
        std::lock_guard<UniMutex> lock(m_mutex);
        // -1 makes the first request this end sends in the dialog use CSeq 1.
        m_localCSeq = -1;
    }
    m_id.setCallID(m_request->getCallID());
    m_localURI = m_request->getToURI();
    m_id.setRemoteTag(m_request->getFromTag());
    UniRef<SIPHeaderField> from(m_request->getField(SIP_HDR_FROM));
    m_remoteEpid = paramOf(from.get(), "epid");
    m_remoteURI = m_request->getFromURI();
    // Only an incoming INVITE gets the 2xx resend timer. It is created with period T1 and this
    // dialog as listener, and runs only after startResendTimer.
    if (m_request->getMethod() == SIPMethodMask::INVITE) {
        std::lock_guard<UniMutex> lock(m_timerMutex);
        m_resendTimer = new UniTimer(kResendTimerName, m_manager->getTiming().t1Ms, 1);
        m_resendTimer->addListener(this);
    }
}

// --- Identity. ---

void SIPDialog::changeState(int state) {
    // Moves only to a higher state value. compare_exchange_weak reloads current on failure, and
    // the loop retries while the wanted state is still higher. Example: after CONFIRMED, a late
    // EARLY leaves CONFIRMED.
    int current = m_state.load();
    while (state > current) {
        if (m_state.compare_exchange_weak(current, state)) {
            log("State changed");
            return;
        }
    }
}

UniStr SIPDialog::getCallID() {
    std::lock_guard<UniMutex> lock(m_mutex);
    return m_id.getCallID();
}

SIPDialogID SIPDialog::getId() {
    std::lock_guard<UniMutex> lock(m_mutex);
    return m_id;
}

void SIPDialog::setCallID(const UniStrAbstract& text) {
    std::lock_guard<UniMutex> lock(m_mutex);
    m_id.setCallID(text);
}

void SIPDialog::setLocalTag(const UniStrAbstract& text) {
    std::lock_guard<UniMutex> lock(m_mutex);
    m_id.setLocalTag(text);
}

UniStr SIPDialog::adoptLocalTag(const UniStrAbstract& proposed) {
    std::lock_guard<UniMutex> lock(m_mutex);
    // The first tag set wins; a later proposal is ignored and the kept tag is returned.
    if (m_id.getLocalTag().isEmpty()) m_id.setLocalTag(proposed);
    return m_id.getLocalTag();
}

void SIPDialog::setRemoteTag(const UniStrAbstract& text) {
    std::lock_guard<UniMutex> lock(m_mutex);
    m_id.setRemoteTag(text);
}

void SIPDialog::setRouteSet(const UniStrAbstract& text) {
    std::lock_guard<UniMutex> lock(m_mutex);
    // Empty text clears the route set.
    m_routeSet = text.isEmpty() ? SIPRouteSet() : SIPRouteSet(text);
}

SIPRouteSet SIPDialog::getRouteSet() {
    std::lock_guard<UniMutex> lock(m_mutex);
    return m_routeSet;
}

void SIPDialog::setRemoteTarget(const URI& uri) {
    URI target = uri;
    // In a secure dialog, a target that is not sips, or asks for UDP, is rewritten. For example,
    // sip:bob@host;transport=UDP becomes sips:bob@host.
    if (m_secure && (!target.getScheme().equalsIgnoreCase("sips") ||
                     target.getParameter("transport").equalsIgnoreCase("UDP"))) {
        target.setScheme("sips");
        target.removeParameter("transport");
        m_log->warn("'Secure' flag is on: remote target URI \"%s\" has been changed to \"%s\".",
                    uri.toString().c_str(), target.toString().c_str());
    }
    std::lock_guard<UniMutex> lock(m_mutex);
    m_remoteTarget = target;
}

URI SIPDialog::getRemoteTarget() {
    std::lock_guard<UniMutex> lock(m_mutex);
    return m_remoteTarget;
}

URI SIPDialog::getLocalURI() {
    std::lock_guard<UniMutex> lock(m_mutex);
    return m_localURI;
}

URI SIPDialog::getRemoteURI() {
    std::lock_guard<UniMutex> lock(m_mutex);
    return m_remoteURI;
}

UniStr SIPDialog::getRemoteEpid() {
    std::lock_guard<UniMutex> lock(m_mutex);
    return m_remoteEpid;
}

int SIPDialog::getLocalCSeq() {
    std::lock_guard<UniMutex> lock(m_mutex);
    return m_localCSeq;
}

void SIPDialog::setRemoteTransport(uint32_t address, int port, int connectionId) {
    m_remoteAddress = address;
    m_remotePort = port;
    // Address and port follow the latest transport. The connection id changes only for incoming
    // dialogs, so an outgoing dialog keeps the -1 set by the constructor.
    if (!m_outgoing) m_connectionId = connectionId;
}

// --- Owner. ---

UniRef<TlcCallSDP> SIPDialog::getCall() {
    std::lock_guard<UniMutex> lock(m_mutex);
    // The returned reference keeps the call alive after the lock is dropped.
    return UniRef<TlcCallSDP>::retain(m_owner);
}

void SIPDialog::setCall(TlcCallSDP* call) {
    // The new call is referenced before the swap and the old one is released after the lock, so
    // whatever the last release triggers runs without m_mutex held.
    if (call) call->addRef();
    TlcCallSDP* old;
    {
        std::lock_guard<UniMutex> lock(m_mutex);
        old = m_owner;
        m_owner = call;
    }
    if (old) old->release();
}

void SIPDialog::setCallIfNone(TlcCallSDP* call) {
    std::lock_guard<UniMutex> lock(m_mutex);
    // An existing owner is kept, and a null call changes nothing.
    if (m_owner || !call) return;
    call->addRef();
    m_owner = call;
}

void SIPDialog::detachCall() { setCall(nullptr); }

void SIPDialog::tellCall(int state, int mode, const char* text) {
    // The call's states change on its own thread: a dialog ended from the
    // endpoint's thread (a CANCEL that came before the call had its thread)
    // queues them, and the call runs them once it is started, after the
    // engine has given it a line or refused it.
    if (UniRef<TlcCallSDP> call = getCall()) SIPManager::reportCallState(call.get(), state, mode, text ? text : "");
}

UniRef<SIPRequest> SIPDialog::getInitialRequest() { return UniRef<SIPRequest>::retain(m_request); }

int SIPDialog::getMethod() { return m_request->getMethod(); }

bool SIPDialog::setLastInvite(SIPRequest* request) {
    // Only INVITE requests are stored, and null clears the slot. Any other method returns false
    // and leaves the stored INVITE.
    if (request && request->getMethod() != SIPMethodMask::INVITE) return false;
    if (request) request->addRef();
    SIPRequest* old;
    {
        std::lock_guard<UniMutex> lock(m_mutex);
        old = m_lastInvite;
        m_lastInvite = request;
    }
    if (old) old->release();
    return true;
}

UniRef<SIPRequest> SIPDialog::getLastInvite() {
    std::lock_guard<UniMutex> lock(m_mutex);
    return UniRef<SIPRequest>::retain(m_lastInvite);
}

UniRef<SIPResponse> SIPDialog::getLast2xx() {
    std::lock_guard<UniMutex> lock(m_mutex);
    return UniRef<SIPResponse>::retain(m_last2xx);
}

void SIPDialog::setRedirectTarget(const UniStrAbstract& text) {
    std::lock_guard<UniMutex> lock(m_mutex);
    m_redirectTarget = UniStr(text);
}

UniStr SIPDialog::getContactParams() {
    std::lock_guard<UniMutex> lock(m_mutex);
    return m_contactParams;
}

void SIPDialog::setContactParams(const UniStrAbstract& text) {
    std::lock_guard<UniMutex> lock(m_mutex);
    m_contactParams = UniStr(text);
}

int SIPDialog::getPendingAckCount() {
    std::lock_guard<UniMutex> lock(m_mutex);
    return static_cast<int>(m_pendingAcks.size());
}

// --- Remote capabilities. ---

int SIPDialog::isMethodAllowed(int methodBit) {
    const int allow = m_remoteAllow.load();
    // -1 means no Allow list has been seen, so the answer is unknown (-1) rather than no (0).
    if (allow == -1) return -1;
    return (allow & methodBit) != 0 ? 1 : 0;
}

std::vector<std::string> SIPDialog::getAcceptTypes() {
    std::lock_guard<UniMutex> lock(m_mutex);
    return m_acceptTypes;
}

void SIPDialog::updateRemoteCapabilities(SIPMessage* message) {
    if (!message) return;
    // A received list may come as one field or as several: all of them.
    auto orInto = [&](int id, std::atomic<int>& mask, bool methods) {
        if (!message->hasField(id)) return;
        // Bits accumulate across messages, and the first list replaces the -1 start. Example:
        // Allow INVITE, BYE and later Allow OPTIONS leaves all three bits set.
        int value = mask.load() == -1 ? 0 : mask.load();
        for (const std::string& item : splitList(message->getFieldValues(id).view(), false))
            value |= methods ? SIPMethodMask::valueOf(item) : optionTagBit(item);
        mask = value;
    };
    orInto(SIP_HDR_ALLOW, m_remoteAllow, true);
    orInto(SIP_HDR_REQUIRE, m_remoteRequire, false);
    orInto(SIP_HDR_SUPPORTED, m_remoteSupported, false);
    if (message->hasField(SIP_HDR_ACCEPT)) {
        const UniStr accept = message->getFieldValues(SIP_HDR_ACCEPT);
        std::lock_guard<UniMutex> lock(m_mutex);
        // Accept types are appended on every message that carries them; duplicates are kept.
        for (const std::string& item : splitList(accept.view(), true)) m_acceptTypes.push_back(item);
    }
    chooseH239EmulationMode();
}

// --- Sending. ---

void SIPDialog::addContactTo(SIPMessage* message) {
    const UniStr params = getContactParams();
    // Empty contact params are passed as null.
    m_manager->addContact(message, m_contactSecurity, params.isEmpty() ? nullptr : params.c_str());
}

int SIPDialog::sendRequest(SIPRequest* request) {
    if (!request) return 0;
    const int method = request->getMethod();
    URI remoteURI, localURI, target;
    UniStr remoteTag, localTag, epid, callId;
    SIPRouteSet routes;
    {
        // One snapshot under the lock, so every header below comes from the same dialog state.
        std::lock_guard<UniMutex> lock(m_mutex);
        remoteURI = m_remoteURI;
        localURI = m_localURI;
        target = m_remoteTarget;
        remoteTag = m_id.getRemoteTag();
        localTag = m_id.getLocalTag();
        epid = m_remoteEpid;
        callId = m_id.getCallID();
        routes = m_routeSet;
    }
    // 1 to 3: the dialog's identity.
    UniRef<SIPHeaderField_ToFrom> to = fieldAs<SIPHeaderField_ToFrom>(request, SIP_HDR_TO);
    // A missing To field, or one of another type, is replaced. The dialog's URI, known remote tag
    // and epid are then written over whatever the caller set.
    if (!to) {
        request->removeField(SIP_HDR_TO);
        to = UniRef<SIPHeaderField_ToFrom>(new SIPHeaderField_ToFrom(true, UniStr(), remoteURI));
        request->addField(to.get());
    }
    to->setURI(remoteURI);
    if (!remoteTag.isEmpty()) to->setTag(remoteTag);
    if (!epid.isEmpty()) to->setParam("epid", epid);
    UniRef<SIPHeaderField_ToFrom> from = fieldAs<SIPHeaderField_ToFrom>(request, SIP_HDR_FROM);
    if (!from) {
        request->removeField(SIP_HDR_FROM);
        from = UniRef<SIPHeaderField_ToFrom>(new SIPHeaderField_ToFrom(false, UniStr(), localURI));
        request->addField(from.get());
    }
    from->setURI(localURI);
    if (!localTag.isEmpty()) from->setTag(localTag);
    // Every Call-ID field is removed before the dialog's single one is added.
    while (request->removeField(SIP_HDR_CALL_ID)) {
    }
    UniRef<SIPHeaderField_Call_ID> callIdField(new SIPHeaderField_Call_ID(false));
    callIdField->setValue(callId);
    request->addField(callIdField.get());
    // 4: CSeq.
    if (method != SIPMethodMask::ACK && method != SIPMethodMask::CANCEL) {
        int cseq;
        {
            std::lock_guard<UniMutex> lock(m_mutex);
            // Example: -1 gives 1, and 5 gives 6. ACK and CANCEL skip this and keep the number
            // their request was built with.
            m_localCSeq = m_localCSeq < 0 ? 1 : m_localCSeq + 1;
            cseq = m_localCSeq;
        }
        UniRef<SIPHeaderField_CSeq> field = fieldAs<SIPHeaderField_CSeq>(request, SIP_HDR_CSEQ);
        if (!field) {
            while (request->removeField(SIP_HDR_CSEQ)) {
            }
            field = UniRef<SIPHeaderField_CSeq>(new SIPHeaderField_CSeq(method));
            // For method id 0, the value is first seeded as "1 " plus the method name, then the
            // number is set.
            if (method == 0) field->setValue(UniStr("1 ") + request->getMethodName());
            request->addField(field.get());
        }
        field->setNumber(cseq);
    }
    // 5: routing.
    while (request->removeField(SIP_HDR_ROUTE)) {
    }
    // Loose routing (the first route has lr): the request URI is the remote target and Route
    // carries the whole set. Otherwise the first route becomes the request URI and Route carries
    // the rest plus the target. Example: routes p1, p2 and target T give URI p1 and Route p2, T.
    if (routes.getCount() > 0 && routes.getAt(0).hasParameter("lr")) {
        if (target.isValid()) request->setRequestURI(target);
        UniRef<SIPHeaderField_routeset> route(new SIPHeaderField_routeset(SIP_HDR_ROUTE, routes));
        request->addField(route.get());
    } else if (routes.getCount() > 0) {
        request->setLooseRouting(false);
        request->setRequestURI(routes.getAt(0));
        SIPRouteSet rest = routes.slice(1, -1);
        if (target.isValid()) rest.add(target);
        if (rest.getCount() > 0) {
            UniRef<SIPHeaderField_routeset> route(new SIPHeaderField_routeset(SIP_HDR_ROUTE, rest));
            request->addField(route.get());
        }
    } else if (target.isValid()) {
        request->setRequestURI(target);
    }
    // 6: transport.
    const int connection = m_connectionId.load();
    // A pinned connection, which only incoming dialogs have, is reused for every request.
    if (connection >= 0) {
        request->connectionId = connection;
        request->dialogConnectionId = connection;
    }
    // Addresses the caller already set are kept; only zero ones are filled from the dialog or the
    // initial request.
    if (request->remoteAddress == 0) {
        request->remoteAddress = m_remoteAddress.load();
        request->remotePort = m_remotePort.load();
    }
    if (request->localAddress == 0) {
        request->localAddress = m_request->localAddress;
        request->localPort = m_request->localPort;
    }
    request->complete();
    // The initial request's transport is used for incoming dialogs, for pinned connections, or
    // when complete() left no transport.
    if (!m_outgoing || connection >= 0 || request->getTransport().isEmpty())
        request->setTransport(m_request->getTransport());
    // 7, 8: Contact and Accept.
    if (!request->hasField(SIP_HDR_CONTACT)) addContactTo(request);
    if (method == SIPMethodMask::INVITE) m_manager->setAccept(request);
    // 9.
    UniRef<TlcCallSDP> call = getCall();
    // Any non-negative result from the manager counts as sent (1).
    return m_manager->sendRequest(request, call.get()) >= 0 ? 1 : 0;
}

void SIPDialog::prepareResponse(SIPResponse* response) {
    if (!response) return;
    // Every response gets Allow. A 2xx to INVITE or OPTIONS also drops Supported and gets Accept.
    m_manager->setAllow(response);
    const int method = response->getMethod();
    if (response->is2xx() && (method == SIPMethodMask::INVITE || method == SIPMethodMask::OPTIONS)) {
        m_manager->removeSupported(response);
        m_manager->setAccept(response);
    }
    // Record-Route is copied from the initial request unless the response already has one.
    if (!response->hasField(SIP_HDR_RECORD_ROUTE)) response->copyFields(SIP_HDR_RECORD_ROUTE, m_request);
    if (!response->hasField(SIP_HDR_CONTACT)) addContactTo(response);
    UniRef<SIPHeaderField_ToFrom> to = fieldAs<SIPHeaderField_ToFrom>(response, SIP_HDR_TO);
    if (!to) return;
    std::lock_guard<UniMutex> lock(m_mutex);
    // The dialog's local tag overrides the response's. While the dialog has none, the response's
    // tag becomes it.
    if (!m_id.getLocalTag().isEmpty()) to->setTag(m_id.getLocalTag());
    else m_id.setLocalTag(to->getTag());
}

int SIPDialog::sendResponse(SIPRequest* request, SIPResponse* response, bool direct, bool noResendTimer) {
    if (!request || !response) return 0;
    const int code = response->getStatusCode();
    const int method = request->getMethod();
    const int last = m_lastResponseCode.load();
    // 1: nothing provisional after a final answer.
    if (response->isProvisional() && last >= 200 && last <= 699) return 1;
    // 2.
    m_lastResponseCode = code;
    prepareResponse(response);
    // 3.
    bool resend = false;
    // The request is the dialog's own INVITE when its CSeq matches the initial INVITE's; an INVITE
    // with another number is not.
    const bool ownInvite = method == SIPMethodMask::INVITE && request->getCSeqNumber() == m_request->getCSeqNumber() &&
                           m_request->getMethod() == SIPMethodMask::INVITE;
    if (response->isProvisional() && method == SIPMethodMask::INVITE) {
        // EARLY needs both tags in the provisional; otherwise the dialog only reaches PROCEEDING.
        changeState(!response->getToTag().isEmpty() && !response->getFromTag().isEmpty() ? EARLY : PROCEEDING);
        tellCall(TlcCall::CALLSTATE_PROCEEDING, 0);
    } else if (response->is2xx()) {
        // A 2xx to INVITE arms retransmission unless noResendTimer is set; the timer starts only
        // after the response is stored below.
        resend = method == SIPMethodMask::INVITE && !noResendTimer;
    } else if (code >= 300 && code <= 699 && ownInvite && !m_outgoing && getState() <= EARLY) {
        int mode = 0;
        // 488 reports unsupported media, or a local encryption negotiation failure when the call
        // requires media encryption.
        if (code == 488) {
            mode = TlcCall::CALLSTATEMODE_DISCONNECTED_UNSUPPORTED_MEDIA;
            UniRef<TlcCallSDP> call = getCall();
            if (call && call->getMediaEncryptionPolicy() == TlcMedium::POLICY_REQUIRED)
                mode = TlcCall::CALLSTATEMODE_DISCONNECTED_MEDIA_ENCR_NEGO_LOCAL;
        }
        tellCall(TlcCall::CALLSTATE_IDLE, mode);
        detachCall();
        if (m_terminateCount.fetch_add(1) == 0) {
            haltTimer();
            changeState(TERMINATED);
            queueDisposal();
        }
    }
    // 4: a 2xx to INVITE or UPDATE carries the call's description.
    if (response->is2xx() && (method == SIPMethodMask::INVITE || method == SIPMethodMask::UPDATE)) {
        if (UniRef<TlcCallSDP> call = getCall()) {
            UniRef<SDPDescSession> sdp;
            // When the request carried SDP, the 2xx answers it with the call's description.
            if (isSdpBody(request)) {
                sdp = UniRef<SDPDescSession>(buildLocalAnswer());
            } else {
                // An INVITE without an offer: ours, answered in the ACK.
                sdp = UniRef<SDPDescSession>(m_manager->createOfferSDP(call.get(), true));
            }
            if (sdp) response->setSDP(sdp.get());
        }
    }
    // 5.
    if (response->connectionId < 0) response->connectionId = request->connectionId;
    int result;
    // direct skips the server transaction; a missing or terminated transaction also sends straight
    // through the manager.
    UniRef<SIPTransaction> transaction = direct ? nullptr : m_manager->findTransaction(request, false, 2);
    if (transaction && transaction->getState() != SIPTRANSACTION_TERMINATED) {
        result = transaction->sendResponse(request, response);
    } else {
        result = m_manager->sendResponse(response);
    }
    // 6.
    if (response->is2xx() && method == SIPMethodMask::INVITE) {
        // The newest 2xx to INVITE is kept with a reference for the timer to repeat; the previous
        // one is released after the lock.
        response->addRef();
        SIPResponse* old;
        {
            std::lock_guard<UniMutex> lock(m_mutex);
            old = m_last2xx;
            m_last2xx = response;
        }
        if (old) old->release();
        if (resend) startResendTimer();
    }
    return result >= 0 ? 1 : 0;
}

int SIPDialog::sendACK(SIPResponse* response) {
    // Only a 2xx is ACKed here.
    if (!response || !response->is2xx()) {
        m_log->error("SIPDialog::sendACK(): ACK to non-2xx request must be handled by the transaction.");
        return 0;
    }
    UniRef<SIPRequest> invite = getLastInvite();
    if (!invite) {
        m_log->error("SIPDialog::sendACK(): Cannot find request for last outgoing INVITE.");
        return 0;
    }
    // The ACK takes the last INVITE's request URI, addresses, connections and CSeq number, with
    // method ACK.
    UniRef<SIPRequestACK> ack(new SIPRequestACK(m_manager, invite->getRequestURI()));
    ack->localAddress = invite->localAddress;
    ack->localPort = invite->localPort;
    ack->remoteAddress = invite->remoteAddress;
    ack->remotePort = invite->remotePort;
    ack->connectionId = invite->connectionId;
    ack->dialogConnectionId = invite->dialogConnectionId;
    UniRef<SIPHeaderField_CSeq> cseq(new SIPHeaderField_CSeq(SIPMethodMask::ACK));
    cseq->setNumber(invite->getCSeqNumber());
    ack->addField(cseq.get());
    SIPAuth::copyDigestCredentials(invite.get(), ack.get());
    if (UniRef<SIPHeaderField> via{invite->getField(SIP_HDR_VIA)}) {
        UniRef<SIPHeaderField> copy(static_cast<SIPHeaderField*>(via->clone()));
        // The cloned Via gets a new branch, so the ACK does not reuse the INVITE's branch.
        if (auto* typed = dynamic_cast<SIPHeaderField_Via*>(copy.get())) typed->generateBranch();
        ack->addField(copy.get());
    }
    // With a late offer the 2xx held the offer, so the ACK carries the local answer. Secure
    // signalling stays on only if it already was, the INVITE went over TLS and the contact kind is
    // not plain.
    if (isLateOffer()) {
        UniRef<SDPDescSession> answer(buildLocalAnswer());
        if (answer) ack->setSDP(answer.get());
        if (UniRef<TlcCallSDP> call = getCall())
            call->setSecureSignalling(call->isSecureSignalling() && invite->getTransport().equalsIgnoreCase("TLS") &&
                                      m_contactSecurity != CONTACT_PLAIN);
    }
    // sendRequest fills To, From, Call-ID, routes and transport; as an ACK, it keeps the INVITE's
    // CSeq number.
    const int sent = sendRequest(ack.get());
    if (sent) m_ackDone = true;
    return sent;
}

void SIPDialog::sendPendingAcks() {
    std::vector<SIPResponse*> pending;
    {
        std::lock_guard<UniMutex> lock(m_mutex);
        // The list is taken under the lock and sent outside it; each held response is released
        // after its ACK.
        pending.swap(m_pendingAcks);
    }
    for (SIPResponse* r : pending) {
        sendACK(r);
        r->release();
    }
    // Set even when the list was empty, so onResponse ACKs later 2xx responses at once; the call
    // is then told it is connected.
    m_ackDone = true;
    tellCall(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL);
}

// --- Incoming. ---

int SIPDialog::processSdp(SIPMessage* message, int flags) {
    if (!message) return 0;
    UniRef<TlcCallSDP> call = getCall();
    if (!call) return 0;
    const int state = call->getState();
    // Nothing is applied when the call is gone, disconnected or idle, or when the message has no
    // SDP; 0 tells the caller.
    if (state == TlcCall::CALLSTATE_DISCONNECTED || state == TlcCall::CALLSTATE_IDLE) return 0;
    UniRef<SDPDescSession> sdp(message->getSDP());
    if (!sdp) return 0;
    UniRef<SDPDescSession> used = sdp;
    // A session that reports supportsRequiredCapabilities is cloned and the clone is processed;
    // otherwise the message's own session is used.
    if (sdp->supportsRequiredCapabilities()) used = UniRef<SDPDescSession>(sdp->clone());
    bool secure = false;
    if (UniRef<SIPRFC2616Connection> connection{message->getConnection()}) secure = connection->isSecure();
    // With flag 4, secure signalling is set from the connection either way; without it, an
    // insecure connection can only clear it. Example: onResponse's flags 22 and 38 include 4,
    // while 26 and 42 do not.
    if (flags & 4) call->setSecureSignalling(secure);
    else if (!secure) call->setSecureSignalling(false);
    call->MediaSessionChangeStarted();
    call->processRemoteSDP(used.get(), flags);
    call->MediaSessionChangeCompleted();
    return 1;
}

SDPDescSession* SIPDialog::buildLocalAnswer() {
    UniRef<TlcCallSDP> call = getCall();
    if (!call) return nullptr;
    // Returns a new session, which callers wrap in a UniRef; null without a call.
    SDPDescSession* sdp = newSessionLines(m_manager);
    const bool before = call->getLocalOffers() > 0 || call->getLocalAnswers() > 0;
    // Mode 41 once the call has made a local offer or answer, else 25.
    call->fillLocalSDP(sdp, before ? 41 : 25);
    return sdp;
}

int SIPDialog::onResponse(SIPResponse* response) {
    // A terminated dialog ignores responses.
    if (!response || isTerminated()) return 0;
    updateRemoteCapabilities(response);
    const int method = response->getMethod();
    // Our own INVITE is recognised by the initial request's CSeq number.
    const bool ownInvite = method == SIPMethodMask::INVITE && m_request->getMethod() == SIPMethodMask::INVITE &&
                           response->getCSeqNumber() == m_request->getCSeqNumber();
    // A provisional with a To tag on our own outgoing INVITE makes the dialog EARLY.
    if (ownInvite && m_outgoing && response->isProvisional() && !response->getToTag().isEmpty())
        changeState(EARLY);
    if (response->is2xx() && method == SIPMethodMask::INVITE) {
        if (ownInvite && m_outgoing) {
            // The remote target is taken from the 2xx Contact only if still unset, while the route
            // set is replaced by the reversed Record-Route.
            if (!getRemoteTarget().isValid()) {
                m_log->warn("Incoming final response to INVITE but the dialog remote target has not yet been set.");
                if (response->hasField(SIP_HDR_CONTACT)) setRemoteTarget(response->getContactURI());
            }
            {
                std::lock_guard<UniMutex> lock(m_mutex);
                m_routeSet = reversed(recordRoutes(response));
            }
            changeState(CONFIRMED);
        } else {
            if (response->hasField(SIP_HDR_CONTACT)) setRemoteTarget(response->getContactURI());
            // Any other 2xx to INVITE updates the target and applies its SDP once, skipping
            // retransmissions. Flags are 6 for a late offer and 10 otherwise, plus 32 when remote
            // SDP was seen before, else 16.
            if (!response->retransmitted) {
                UniRef<TlcCallSDP> call = getCall();
                const bool before = call && (call->getRemoteOffers() != 0 || call->getRemoteAnswers() != 0);
                processSdp(response, (isLateOffer() ? 6 : 10) + (before ? 32 : 16));
            }
        }
        // While a late offer waits for its answer, the 2xx is kept with a reference and
        // sendPendingAcks ACKs it later; otherwise it is ACKed at once.
        if (isLateOffer() && !isAckDone()) {
            response->addRef();
            std::lock_guard<UniMutex> lock(m_mutex);
            m_pendingAcks.push_back(response);
        } else {
            sendACK(response);
        }
    }
    // A 3xx to 6xx answer to REFER reports the transfer as failed, with the reason phrase.
    if (method == SIPMethodMask::REFER && response->getStatusCode() >= 300 && response->getStatusCode() <= 699) {
        if (UniRef<TlcCallSDP> call = getCall())
            call->onRemoteTransferStatusChanged(TlcCall::CALLTRANSFERSTATUS_FAILED,
                                                std::string(response->getReasonPhrase().view()));
    }
    return 1;
}

void SIPDialog::processResponse(SIPTransaction*, SIPResponse* response) { onResponse(response); }

void SIPDialog::hangUpAnswer(SIPResponse* response) {
    // A 2xx to an outgoing dialog being hung up confirms it and gets its ACK, then terminate ends
    // it with BYE. It is ignored once isEnding() is true.
    if (!response || !response->is2xx() || !m_outgoing || isEnding()) return;
    if (response->hasField(SIP_HDR_CONTACT)) setRemoteTarget(response->getContactURI());
    {
        std::lock_guard<UniMutex> lock(m_mutex);
        m_routeSet = reversed(recordRoutes(response));
        m_id.setRemoteTag(response->getToTag());
    }
    changeState(CONFIRMED);
    sendACK(response);
    terminate(BYE_SEND, 0);
}

// --- Ending. ---

int SIPDialog::accept() {
    // Only an incoming dialog that is not yet confirmed can be accepted.
    if (m_outgoing) {
        m_log->error("Cannot accept an outgoing dialog request.");
        return 0;
    }
    if (getState() >= CONFIRMED) {
        m_log->warn("Cannot accept dialog. Dialog already in CONFIRMED state.");
        return 0;
    }
    chooseH239EmulationMode();
    // Replaces (RFC 3891): only an exact dialog id, and a dialog made over
    // TLS only by an INVITE that came over TLS.
    if (UniRef<SIPHeaderField> replaces{m_request->getField(SIP_HDR_REPLACES)}) {
        const SIPDialogID wanted(replaces->getValue(), paramOf(replaces.get(), "from-tag"),
                                 paramOf(replaces.get(), "to-tag"));
        UniRef<SIPDialog> replaced = m_manager->findDialogByCallID(wanted.getCallID());
        // The dialog found by Call-ID counts only if it is another dialog and its full id matches,
        // with from-tag as its remote tag and to-tag as its local tag.
        if (replaced && (replaced.get() == this || !replaced->getId().equals(wanted))) replaced = nullptr;
        if (replaced) {
            // The old dialog counts as secure when its request came over TLS or used a sips URI.
            const bool secureOld = replaced->m_request->getTransport().equalsIgnoreCase("TLS") ||
                                   replaced->m_request->getRequestURI().getScheme().equalsIgnoreCase("sips");
            if (secureOld && !m_request->getTransport().equalsIgnoreCase("TLS")) {
                m_log->warn("Replaces names a dialog made over TLS but the INVITE did not come over TLS.");
                terminate(TERM_RESPONSE_SEND, 481);
                return 0;
            }
            const int state = replaced->getState();
            // An early dialog can be replaced only if it is outgoing; an incoming early one gives
            // 481. A confirmed one is refused with 486 when early-only is present. Dialogs in
            // other states are left alone, and the INVITE is still accepted.
            if (state == EARLY) {
                if (!replaced->isOutgoing()) {
                    terminate(TERM_RESPONSE_SEND, 481);
                    return 0;
                }
                replaced->terminate(REPLACED, 0);
            } else if (state == CONFIRMED) {
                if (replaces->findParam("early-only") >= 0) {
                    m_log->warn("Rejecting replacement dialog due to flag \"early-only\".");
                    terminate(TERM_RESPONSE_SEND, 486);
                    return 0;
                }
                replaced->terminate(REPLACED, 0);
            }
        }
    }
    UniRef<SIPResponse> ok(m_manager->createResponseFor(m_request, 200));
    if (UniRef<TlcCallSDP> call = getCall()) {
        // Contact params carry the value of the first device id alias and of the first participant
        // id alias, each as typename=value and joined by ';'. Example: "A=x;B=y" when both exist.
        const TlcAliasList aliases = call->getLocalAliases();
        std::string params;
        auto first = [&](int32_t type) -> std::string {
            for (int i = 0; i < aliases.getCount(); ++i)
                if (aliases.get(i).getType() == type) return aliases.get(i).getValue();
            return std::string();
        };
        const std::string device = first(TLC_ALIAS_DEVICEID);
        const std::string participant = first(TLC_ALIAS_PARTICIPANTID);
        bool hasDevice = false, hasParticipant = false;
        for (int i = 0; i < aliases.getCount(); ++i) {
            hasDevice |= aliases.get(i).getType() == TLC_ALIAS_DEVICEID;
            hasParticipant |= aliases.get(i).getType() == TLC_ALIAS_PARTICIPANTID;
        }
        if (hasDevice) params = std::string(TlcAlias::getTypeName(TLC_ALIAS_DEVICEID)) + "=" + device;
        if (hasParticipant) {
            if (!params.empty()) params += ";";
            params += std::string(TlcAlias::getTypeName(TLC_ALIAS_PARTICIPANTID)) + "=" + participant;
        }
        setContactParams(UniStr(params.c_str()));
    }
    if (!isSdpBody(m_request)) m_log->info("Received initial INVITE without SDP.");
    // The dialog is confirmed only if the 200 was sent and it was not past EARLY; accept returns 1
    // either way.
    const int sent = sendResponse(m_request, ok.get(), false, false);
    if (sent && getState() <= EARLY) changeState(CONFIRMED);
    return 1;
}

void SIPDialog::terminate(int cause, int code) {
    // Only the first caller proceeds; the final-answer path of sendResponse shares this counter.
    if (m_terminateCount.fetch_add(1) != 0) return;
    m_log->info("Terminating dialogID [%s], termCause [%s]", getCallID().c_str(), causeName(cause));
    // Cause and code are stored for close, which may rewrite them.
    m_termCause = cause;
    m_termCode = code;
    if (UniRef<TlcCallSDP> call = getCall()) {
        // The call is marked, then told DISCONNECTED with a mode chosen from the cause; BYE_SEND
        // takes the call's own disconnect mode through localEndMode.
        call->setDropReceived();
        int mode = TlcCall::CALLSTATEMODE_DISCONNECTED_UNKNOWN;
        const char* text = "";
        switch (cause) {
            case BYE_RECEIVED:
            case TERM_RESPONSE_SEND:
            case DIALOG_DESTROYED:
            case CALL_DESTROYED: mode = TlcCall::CALLSTATEMODE_DISCONNECTED_NORMAL; break;
            case BYE_SEND: mode = localEndMode(call->getDisconnectMode()); break;
            case REPLACED: mode = TlcCall::CALLSTATEMODE_DISCONNECTED_REPLACED; break;
            case ICT_TIMER_B:
                mode = TlcCall::CALLSTATEMODE_DISCONNECTED_UNREACHABLE;
                text = "INVITE request timeout (Timer B)";
                break;
            case SIGNALING_FAILURE: mode = TlcCall::CALLSTATEMODE_DISCONNECTED_TRANSPORT_FAILURE; break;
            default: break;
        }
        tellCall(TlcCall::CALLSTATE_DISCONNECTED, mode, text);
    }
    close();
}

bool SIPDialog::sendBye() {
    // The BYE is addressed to the remote URI; sendRequest adds the target, routes, tags and the
    // next CSeq.
    UniRef<SIPRequest> bye(new SIPRequest(m_manager, SIPMethodMask::BYE, getRemoteURI()));
    return sendRequest(bye.get()) != 0;
}

void SIPDialog::answerInvite(int code) {
    // The INVITE is answered once: a final answer its transaction already
    // sent (the 487 after a CANCEL) is not followed by another.
    if (UniRef<SIPTransaction> t = m_manager->findTransaction(m_request, false, 2)) {
        // Nothing is sent once the transaction or the dialog already has a final code.
        if (t->getLastResponseCode() >= 200) return;
    }
    const int last = m_lastResponseCode.load();
    if (last >= 200 && last <= 699) return;
    // Codes other than 302 and 400 to 699 become 500; for example, 200 or 380 do.
    if (code != 302 && (code < 400 || code > 699)) {
        m_log->warn("Invalid local dialog termination code %d, replaced with 500.", code);
        code = 500;
    }
    UniRef<SIPResponse> response(m_manager->createResponseFor(m_request, code));
    // A 302 needs a non-empty, valid redirect target for its Contact; without one it goes out as
    // 500.
    if (code == 302) {
        UniStr targetText;
        {
            std::lock_guard<UniMutex> lock(m_mutex);
            targetText = m_redirectTarget;
        }
        const URI target(targetText, "sip");
        if (!targetText.isEmpty() && target.isValid()) {
            UniRef<SIPHeaderField_Contact> contact = fieldAs<SIPHeaderField_Contact>(response.get(), SIP_HDR_CONTACT);
            if (!contact) {
                contact = UniRef<SIPHeaderField_Contact>(new SIPHeaderField_Contact(UniStr(), target));
                response->addField(contact.get());
            } else {
                contact->setURI(target);
            }
        } else {
            response->setStatusCode(500);
        }
    }
    sendResponse(m_request, response.get());
}

void SIPDialog::close() {
    // 1.
    if (isTerminated()) {
        detachCall();
        return;
    }
    // 2, 3.
    haltTimer();
    int cause = m_termCause.load();
    int code = m_termCode.load();
    // After a signalling failure nothing is sent; only INVITE dialogs send BYE, CANCEL or a final
    // answer here.
    if (cause != SIGNALING_FAILURE && m_request->getMethod() == SIPMethodMask::INVITE) {
        // 5.
        const int state = getState();
        if (!m_outgoing) {
            if (state == CONFIRMED) {
                // A confirmed incoming dialog sends BYE unless the far end sent one.
                if (cause != BYE_RECEIVED) sendBye();
            } else if (cause == BYE_SEND) {
                // An incoming dialog that is not confirmed sends no BYE. A local hang-up becomes a
                // final answer instead: 603 unless a code was given.
                cause = TERM_RESPONSE_SEND;
                if (code == 0) code = 603;
                m_termCause = cause;
                m_termCode = code;
            }
        } else if (cause == BYE_SEND) {
            if (state == EARLY) {
                // An early outgoing dialog is cancelled through its client transaction.
                UniRef<SIPTransaction> ict = m_manager->findTransaction(m_request, false, 1);
                if (!ict || !ict->cancel()) {
                    // Answered meanwhile: the answer confirmed this dialog,
                    // which ends with BYE, or it came after the CANCEL and
                    // its own handling ends the far end's call.
                    const int answer = ict ? ict->getLastResponseCode() : 0;
                    if (answer < 200 || answer > 299 || getState() == CONFIRMED) sendBye();
                }
            } else if (state == CONFIRMED) {
                sendBye();
            }
        }
        // 6. A BYE in the early dialog ends the INVITE as well (RFC 3261
        // 15.1.2): it is answered 487 before the BYE's 200.
        if (!m_outgoing && state <= EARLY && cause == TERM_RESPONSE_SEND) answerInvite(code);
        else if (!m_outgoing && state <= EARLY && cause == BYE_RECEIVED) answerInvite(487);
    }
    // 7.
    tellCall(TlcCall::CALLSTATE_IDLE, 0);
    detachCall();
    changeState(TERMINATED);
    queueDisposal();
}

void SIPDialog::queueDisposal() {
    {
        std::lock_guard<UniMutex> lock(m_mutex);
        // The flag lets releaseDialog run only once, though both close and sendResponse can get
        // here.
        if (m_disposed) return;
        m_disposed = true;
    }
    m_manager->releaseDialog(this);
}

// --- Timer. ---

void SIPDialog::startResendTimer() {
    std::lock_guard<UniMutex> lock(m_timerMutex);
    // Without a timer nothing starts; otherwise the total resets and the period goes back to T1.
    if (!m_resendTimer) return;
    m_resendTimer->stop();
    m_resendTotal = 0;
    m_resendTimer->setPeriod(m_manager->getTiming().t1Ms);
    m_resendTimer->start();
}

void SIPDialog::haltTimer() {
    std::lock_guard<UniMutex> lock(m_timerMutex);
    // Stops the timer without deleting it, so startResendTimer can start it again.
    if (m_resendTimer) m_resendTimer->stop();
}

void SIPDialog::stopTimer() {
    UniTimer* timer;
    {
        std::lock_guard<UniMutex> lock(m_timerMutex);
        // The timer is detached under the lock, but waited for and deleted without it, so a firing
        // that takes m_timerMutex in handleTimerEvent is not blocked.
        timer = m_resendTimer;
        m_resendTimer = nullptr;
    }
    if (!timer) return;
    timer->stopAndWait();
    timer->removeListener(this);
    delete timer;
}

bool SIPDialog::isResendTimerRunning() {
    std::lock_guard<UniMutex> lock(m_timerMutex);
    return m_resendTimer && m_resendTimer->isRunning();
}

int SIPDialog::getResendPeriod() {
    std::lock_guard<UniMutex> lock(m_timerMutex);
    return m_resendTimer ? m_resendTimer->getPeriod() : 0;
}

void SIPDialog::onEvent(EvEvent*) {
    // Each firing becomes a command carrying a reference to the dialog, posted to the call or else
    // to the endpoint; with neither, it runs at once.
    auto context = std::make_unique<TlcMethodContext>(SIP_handleSIPDialogTimer);
    context->object = UniRef<ReferencedObject>::retain(this);
    if (UniRef<TlcCallSDP> call = getCall()) {
        call->postCommand(std::move(context));
    } else if (TlcEndpoint* endpoint = m_manager->getEndpoint()) {
        // A dialog without a call works on the SIP endpoint's thread.
        endpoint->postCommand(std::move(context));
    } else {
        handleTimerEvent();
    }
}

void SIPDialog::handleTimerEvent() {
    const SIPTiming& timing = m_manager->getTiming();
    bool expired = false;
    {
        std::lock_guard<UniMutex> lock(m_timerMutex);
        // A firing posted before a stop is stale.
        if (!m_resendTimer || !m_resendTimer->isRunning()) return;
        const int period = m_resendTimer->getPeriod();
        // The elapsed period is added, then the next period doubles up to t2Ms. Example with t1Ms
        // 500, t2Ms 4000 and waitMs 32000: totals go 500, 1500, 3500, 7500, then rise by 4000, and
        // the eleventh firing reaches 35500 and expires.
        m_resendTotal += period;
        m_resendTimer->setPeriod(period * 2 < timing.t2Ms ? period * 2 : timing.t2Ms);
        if (m_resendTotal.load() > timing.waitMs) {
            m_resendTimer->stop();
            expired = true;
        }
    }
    if (expired) {
        log("No ACK for the 2xx after %d ms: ending the call.", m_resendTotal.load());
        // With no ACK in time, the dialog ends as a local hang-up; close sends BYE if the dialog
        // is confirmed.
        terminate(BYE_SEND, 0);
        return;
    }
    const int last = m_lastResponseCode.load();
    // Only a last response that is 2xx is repeated, and it is marked as a retransmission.
    if (last < 200 || last > 299) return;
    if (UniRef<SIPResponse> ok = getLast2xx()) {
        ok->retransmitted = 1;
        m_manager->sendResponse(ok.get());
    }
}
