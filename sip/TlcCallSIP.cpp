/*
 * Binds a call to SIP. It holds counted references to the call's dialog, its current transaction
 * and an INVITE still waiting for a 180, each swapped under m_dialogMutex and released outside it.
 * Party data is copied from SIP requests into strings under m_partyLock and into the call core's
 * alias lists. Operations from the call core (answer, drop, ring, redirect, transfer, re-INVITE,
 * in-dialog INFO and OPTIONS) become dialog or transaction actions. Messages and timer firings
 * from other threads are posted as commands and run later through handleProtocolCommand on the
 * call's own thread.
 */
#include "sip/TlcCallSIP.h"
#include "sip/TlcMediumSIP.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "base/streams/UniBody.h"
#include "base/logging/UniLogger.h"
#include "base/system/UniRand.h"
#include "base/threads/UniTimer.h"
#include "net/uri/URI.h"
#include "sdp/SDPDescSession.h"
#include "sip/SIPDialog.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPManager.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/SIPTransaction.h"
#include "sip/TlcMediumSIP.h"
#include "telephony/h239/H239Message.h"
#include "telephony/capabilities/Negotiator.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcEpConfig.h"
#include "telephony/call/TlcMedium.h"
#include "telephony/call/TlcSubscription.h"

namespace {

// Status code of an unanswered incoming dialog, by disconnect mode.
constexpr int kDropCodes[] = {
    488, 603, 404, 603, 505, 401, 503,  // 0..6
    480, 603, 480, 486, 403, 486, 401,  // 7..13
    404, 401, 603, 603, 408, 0,   0,    // 14..20
    0,   488, 0,   0,   0,   503, 480,  // 21..27
};

std::string dotted(uint32_t ip) {
    in_addr a{htonl(ip)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// The local address the system would send from towards ip (no packet
// leaves: a UDP connect only picks the route).
uint32_t localAddressTowards(uint32_t ip) {
    // Address 0 gives 0 without opening a socket; every failure below also gives 0.
    if (ip == 0) return 0;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // Any port serves here, since no datagram is ever sent to it.
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(ip);
    uint32_t result = 0;
    // A failed connect or getsockname leaves result at 0; the socket is closed on every path past
    // its creation.
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
            result = ntohl(local.sin_addr.s_addr);
    }
    close(fd);
    return result;
}

// Copies the view's characters, so the result does not depend on the source string living on.
std::string text(const UniStrAbstract& s) { return std::string(s.view()); }

// Gives an empty reference when the header is absent or is not a URI field (dynamic_cast yields
// null); retain takes a reference of its own, so the result outlives the local field reference.
UniRef<SIPHeaderField_uri> uriField(SIPMessage* message, int id) {
    UniRef<SIPHeaderField> field(message->getField(id));
    auto* uri = dynamic_cast<SIPHeaderField_uri*>(field.get());
    return UniRef<SIPHeaderField_uri>::retain(uri);
}

// Replaces, at its position, every alias of the type by alias (appended
// when the list has none).
void replaceAliasesOfType(TlcAliasList& list, const TlcAlias& alias) {
    // Keeps order: with [SIPURI a, DEVICEID x, DEVICEID y] and alias DEVICEID z the list becomes
    // [SIPURI a, DEVICEID z]; the first alias of the type is replaced in place and later ones of
    // that type are dropped.
    TlcAliasList out;
    bool placed = false;
    for (int i = 0; i < list.getCount(); ++i) {
        TlcAlias a = list.get(i);
        if (a.getType() != alias.getType()) {
            out.add(a);
        } else if (!placed) {
            out.add(alias);
            placed = true;
        }
    }
    if (!placed) out.add(alias);
    list = out;
}

}  // namespace

// A mode outside the table's 28 entries gives 0, the same as the entries that hold 0.
int TlcCallSIP::dropStatusCode(int mode) {
    if (mode < 0 || mode >= static_cast<int>(std::size(kDropCodes))) return 0;
    return kDropCodes[mode];
}

// Without an endpoint or its configuration the change check keeps the base class's setting.
TlcCallSIP::TlcCallSIP(TlcEndpoint* endpoint, SIPManager* manager, int maxOutputBitrate, int maxInputBitrate)
    : TlcCallSDP(endpoint, maxOutputBitrate, maxInputBitrate), m_manager(manager) {
    if (endpoint && endpoint->getConfig()) setChangeCheck(endpoint->getConfig()->mediaAddressCheck ? 1 : 0);
}

// The three pointers are taken out under the lock and released after it, so no release runs while
// m_dialogMutex is held; the dialog loses its call before terminate runs.
TlcCallSIP::~TlcCallSIP() {
    SIPDialog* dialog;
    SIPTransaction* transaction;
    SIPRequest* invite;
    {
        UniLockGuard<UniMutex> lock(m_dialogMutex);
        dialog = std::exchange(m_dialog, nullptr);
        transaction = std::exchange(m_transaction, nullptr);
        invite = std::exchange(m_pendingInvite, nullptr);
    }
    if (invite) invite->release();
    if (transaction) transaction->release();
    if (dialog) {
        dialog->setCall(nullptr);
        dialog->terminate(SIPDialog::CALL_DESTROYED, 0);
        dialog->release();
    }
}

std::string TlcCallSIP::getName() const { return TlcCallSDP::getName(); }

// --- Dialog and transaction. ---

void TlcCallSIP::setSIPDialog(SIPDialog* dialog) {
    // A null dialog is ignored. m_dialogBound is read before the lock is taken, and clearSIPDialog
    // does not reset it, so a second dialog is refused with a warning.
    if (!dialog) return;
    // Bound from one thread at a time: the endpoint's, once the call is whole.
    if (m_dialogBound.load()) {
        getLogger()->warn("%s: setSIPDialog() has been called multiple times.", getName().c_str());
        return;
    }
    {
        UniLockGuard<UniMutex> lock(m_dialogMutex);
        // The call's own reference; clearSIPDialog or the destructor gives it back.
        dialog->addRef();
        m_dialog = dialog;
        m_dialogBound.store(true);
    }
    dialog->setCall(this);
    {
        std::lock_guard<std::mutex> g(m_partyLock);
        m_localURI = text(dialog->getLocalURI().toString(true));
        m_remoteURI = text(dialog->getRemoteURI().toString(true));
    }
    // Without an initial request only the two URIs are set.
    UniRef<SIPRequest> request = dialog->getInitialRequest();
    if (!request) return;
    {
        std::lock_guard<std::mutex> g(m_partyLock);
        m_localAddress = dotted(request->localAddress);
        m_localPort = request->localPort;
    }
    // An outgoing dialog fills the local party from the request's From. An incoming one fills the
    // remote party from From, and the local display name and single SIP URI alias from To.
    if (dialog->isOutgoing()) {
        readLocalParty(request.get());
        return;
    }
    readRemoteParty(request.get(), false);
    if (UniRef<SIPHeaderField_uri> to = uriField(request.get(), SIP_HDR_TO)) {
        const std::string display = text(to->getDisplayName());
        setLocalDisplayName(display);
        TlcAliasList local;
        local.add(TlcAlias(TLC_ALIAS_SIPURI, text(to->uri().toString(false))));
        setLocalAliases(local);
        std::lock_guard<std::mutex> g(m_partyLock);
        m_localDisplayName = display;
    }
}

// The pointer is taken under the lock; the dialog is detached and released after the lock is
// dropped.
void TlcCallSIP::clearSIPDialog() {
    SIPDialog* dialog;
    {
        UniLockGuard<UniMutex> lock(m_dialogMutex);
        dialog = std::exchange(m_dialog, nullptr);
    }
    if (!dialog) return;
    dialog->setCall(nullptr);
    dialog->release();
}

// A new reference for the caller, or an empty one when no dialog is bound.
UniRef<SIPDialog> TlcCallSIP::getSIPDialog() const {
    UniLockGuard<UniMutex> lock(m_dialogMutex);
    return UniRef<SIPDialog>::retain(m_dialog);
}

// The new transaction gets its reference before the swap and the old one loses its reference after
// it, so setting the same transaction again never lets its count reach zero. Null clears the slot.
void TlcCallSIP::setTransaction(SIPTransaction* transaction) {
    if (transaction) {
        transaction->addRef();
        if (getLogger()->isDebugEnabled())
            getLogger()->debug("%s: Setting transaction: %s.", getName().c_str(), transaction->getName().c_str());
    } else if (getLogger()->isDebugEnabled()) {
        getLogger()->debug("%s: Clearing transaction.", getName().c_str());
    }
    SIPTransaction* old;
    {
        UniLockGuard<UniMutex> lock(m_dialogMutex);
        old = std::exchange(m_transaction, transaction);
    }
    if (old) old->release();
}

UniRef<SIPTransaction> TlcCallSIP::getTransaction() const {
    UniLockGuard<UniMutex> lock(m_dialogMutex);
    return UniRef<SIPTransaction>::retain(m_transaction);
}

// Same order as setTransaction: addRef first, release the previous request last, outside the lock;
// null clears.
void TlcCallSIP::setPendingInvite(SIPRequest* request) {
    if (request) request->addRef();
    SIPRequest* old;
    {
        UniLockGuard<UniMutex> lock(m_dialogMutex);
        old = std::exchange(m_pendingInvite, request);
    }
    if (old) old->release();
}

UniRef<SIPRequest> TlcCallSIP::getPendingInvite() const {
    UniLockGuard<UniMutex> lock(m_dialogMutex);
    return UniRef<SIPRequest>::retain(m_pendingInvite);
}

// --- Party information. ---

void TlcCallSIP::readLocalParty(SIPRequest* request) {
    if (!request) return;
    uint32_t address = 0;
    if (TlcEndpoint* endpoint = getEndpoint(); endpoint && endpoint->getConfig())
        address = endpoint->getConfig()->bindAddress;
    if (address == 0) address = request->localAddress;
    if (address == 0) address = localAddressTowards(request->remoteAddress);
    UniRef<SIPHeaderField_uri> from = uriField(request, SIP_HDR_FROM);
    {
        std::lock_guard<std::mutex> g(m_partyLock);
        m_localAddress = dotted(address);
        m_localPort = request->localPort;
        m_transportName = text(request->getTransport());
        if (from) {
            m_localURI = text(from->uri().toString(false));
            m_localDisplayName = text(from->getDisplayName());
        }
    }
    if (!from) return;
    setLocalDisplayName(text(from->getDisplayName()));
    TlcAliasList local;
    local.add(TlcAlias(TLC_ALIAS_SIPURI, text(from->uri().toString(false))));
    setLocalAliases(local);
}

// For an outgoing INVITE the called party is the To header. The address and port come from the
// request's remote side, and the alias is a single SIP URI.
void TlcCallSIP::readCalledParty(SIPRequest* invite) {
    if (!invite) return;
    UniRef<SIPHeaderField_uri> to = uriField(invite, SIP_HDR_TO);
    {
        std::lock_guard<std::mutex> g(m_partyLock);
        m_remoteAddress = dotted(invite->remoteAddress);
        m_remotePort = invite->remotePort;
        m_transportName = text(invite->getTransport());
        if (to) {
            m_remoteURI = text(to->uri().toString(true));
            m_remoteDisplayName = text(to->getDisplayName());
        }
    }
    if (!to) return;
    setRemoteDisplayName(text(to->getDisplayName()));
    TlcAliasList remote;
    remote.add(TlcAlias(TLC_ALIAS_SIPURI, text(to->uri().toString(false))));
    setRemoteAliases(remote);
}

// Contact supplies the remote host, port, transport and the two alias parameters; a message
// without Contact leaves those fields untouched and both parameters empty.
void TlcCallSIP::readRemoteParty(SIPMessage* message, bool useTo) {
    if (!message) return;
    std::string deviceId, participantId;
    {
        std::lock_guard<std::mutex> g(m_partyLock);
        if (message->hasField(SIP_HDR_USER_AGENT)) m_remoteUserAgent = text(message->getUserAgent());
        if (message->hasField(SIP_HDR_CONTACT)) {
            const URI contact = message->getContactURI();
            m_remoteAddress = text(contact.getHost());
            m_remotePort = contact.getPort();
            m_transportName = text(message->getTransport());
            deviceId = text(contact.getParameter("x-DeviceId"));
            participantId = text(contact.getParameter("twsParticipantId"));
        }
    }
    // useTo selects To instead of From as the remote party.
    UniRef<SIPHeaderField_uri> party = uriField(message, useTo ? SIP_HDR_TO : SIP_HDR_FROM);
    // Without a party header only the device and participant aliases are replaced, and the other
    // aliases stay.
    if (!party) {
        replaceRemoteAlias(TLC_ALIAS_DEVICEID, deviceId);
        replaceRemoteAlias(TLC_ALIAS_PARTICIPANTID, participantId);
        return;
    }
    const std::string display = text(party->getDisplayName());
    {
        std::lock_guard<std::mutex> g(m_partyLock);
        m_remoteURI = text(party->uri().toString(true));
        m_remoteDisplayName = display;
    }
    setRemoteDisplayName(display);
    // With a party header the remote aliases are rebuilt: the SIP URI, then each non-empty
    // parameter.
    TlcAliasList remote;
    remote.add(TlcAlias(TLC_ALIAS_SIPURI, text(party->uri().toString(false))));
    if (!deviceId.empty()) remote.add(TlcAlias(TLC_ALIAS_DEVICEID, deviceId));
    if (!participantId.empty()) remote.add(TlcAlias(TLC_ALIAS_PARTICIPANTID, participantId));
    setRemoteAliases(remote);
}

// An empty value changes nothing. Otherwise every alias of the type is removed and one is appended
// at the end, so [DEVICEID x, SIPURI a] with DEVICEID y becomes [SIPURI a, DEVICEID y].
void TlcCallSIP::replaceRemoteAlias(int type, const std::string& value) {
    if (value.empty()) return;
    TlcAliasList list = getRemoteAliases();
    TlcAliasList out;
    for (int i = 0; i < list.getCount(); ++i)
        if (list.get(i).getType() != type) out.add(list.get(i));
    out.add(TlcAlias(type, value));
    setRemoteAliases(out);
}

// -1 when no dialog is bound; otherwise the dialog's own answer.
int TlcCallSIP::isMethodAllowed(int methodBit) {
    UniRef<SIPDialog> dialog = getSIPDialog();
    return dialog ? dialog->isMethodAllowed(methodBit) : -1;
}

// --- Getters. ---

std::string TlcCallSIP::getCallID() {
    UniRef<SIPDialog> dialog = getSIPDialog();
    return dialog ? text(dialog->getCallID()) : std::string();
}

std::string TlcCallSIP::getLocalURI() {
    std::lock_guard<std::mutex> g(m_partyLock);
    return m_localURI;
}

std::string TlcCallSIP::getRemoteURI() {
    std::lock_guard<std::mutex> g(m_partyLock);
    return m_remoteURI;
}

std::string TlcCallSIP::getRemoteAddress() {
    std::lock_guard<std::mutex> g(m_partyLock);
    return m_remoteAddress;
}

int TlcCallSIP::getRemotePort() {
    std::lock_guard<std::mutex> g(m_partyLock);
    return m_remotePort;
}

// The same stored address readRemoteParty takes from the Contact host.
std::string TlcCallSIP::getRemoteContactHost() { return getRemoteAddress(); }

std::string TlcCallSIP::getRemoteDisplayName() {
    std::lock_guard<std::mutex> g(m_partyLock);
    return m_remoteDisplayName;
}

std::string TlcCallSIP::getRemoteUserAgent() {
    std::lock_guard<std::mutex> g(m_partyLock);
    return m_remoteUserAgent;
}

std::string TlcCallSIP::getLocalSignalingAddress() {
    std::lock_guard<std::mutex> g(m_partyLock);
    return m_localAddress;
}

int TlcCallSIP::getLocalSignalingPort() {
    std::lock_guard<std::mutex> g(m_partyLock);
    return m_localPort;
}

std::string TlcCallSIP::getLocalDisplayName() {
    std::lock_guard<std::mutex> g(m_partyLock);
    return m_localDisplayName;
}

std::string TlcCallSIP::getRemoteTransport() {
    std::lock_guard<std::mutex> g(m_partyLock);
    return m_transportName;
}

// The manager's certificate ID; without a manager, the local URI.
std::string TlcCallSIP::getCertificateURI() {
    return m_manager ? text(m_manager->makeCertificateID()) : getLocalURI();
}

UniRef<Negotiator> TlcCallSIP::createNegotiator(int totalInputBW, int totalOutputBW, int32_t rxClasses,
                                                int32_t txClasses, uint32_t flags, uint32_t rxFormats,
                                                uint32_t txFormats) {
    TlcEndpoint* endpoint = getEndpoint();
    // Type 1 when there is no endpoint or the endpoint asks for a negotiator query, otherwise 0.
    // H.263 baseline is always added to the flags.
    const int type = endpoint ? (endpoint->isNegotiatorQuery() ? 1 : 0) : 1;
    return UniRef<Negotiator>(new Negotiator(type, TLC_PROTOCOL_SIP, totalInputBW, totalOutputBW, rxClasses, txClasses,
                                             flags | Negotiator::FLAG_ADD_H263_BASELINE,
                                             static_cast<int32_t>(rxFormats), static_cast<int32_t>(txFormats)));
}

bool TlcCallSIP::hasEarlyOffer() {
    // An incoming call always counts as having an early offer. An outgoing one follows the
    // configuration's sdpInInvite, and is true when no configuration exists.
    if (isIncoming()) return true;
    TlcEndpoint* endpoint = getEndpoint();
    if (!endpoint || !endpoint->getConfig()) return true;
    return endpoint->getConfig()->sdpInInvite;
}

bool TlcCallSIP::onAttachToLine(bool value) { return value; }

// --- Operations from the call core. ---

void TlcCallSIP::process_answer(const char*, const TlcAliasList* aliases) {
    // For each of the two alias types the first given alias replaces the local aliases of that
    // type in place; other local aliases stay.
    if (aliases) {
        TlcAliasList local = getLocalAliases();
        for (int type : {TLC_ALIAS_DEVICEID, TLC_ALIAS_PARTICIPANTID}) {
            TlcAliasList given = aliases->filterByType(type);
            if (given.getCount() > 0) replaceAliasesOfType(local, given.get(0));
        }
        setLocalAliases(local);
    }
    UniRef<SIPDialog> dialog = getSIPDialog();
    // Without a dialog the call is logged as an error and nothing is accepted.
    if (!dialog) {
        // Only incoming calls are answered, and they always have a dialog.
        getLogger()->error("%s: Cannot answer a call without dialog.", getName().c_str());
        return;
    }
    dialog->accept();
}

// With a dialog, most modes hand the end to the dialog and return, so the dialog's own end reports
// the disconnect. Shutting down and signaling failure terminate the dialog and then fall through
// to dropWithoutDialog.
void TlcCallSIP::process_drop() {
    const int mode = getDisconnectMode();
    const int code = dropStatusCode(mode);
    // Shutting down reports at once, before the dialog reports its own end
    // (which the state machine then no longer takes).
    if (mode == kDropShuttingDown)
        handle_stateChanged(CALLSTATE_DISCONNECTED, CALLSTATEMODE_DISCONNECTED_SHUTTING_DOWN, "");
    if (UniRef<SIPDialog> dialog = getSIPDialog()) {
        // A ringing outgoing call is cancelled instead of terminated when cancelWhileRinging
        // accepts it.
        if (mode != kDropShuttingDown && mode != kDropSignalingFailure && cancelWhileRinging(dialog.get())) return;
        if (mode == kDropSignalingFailure) dialog->terminate(SIPDialog::SIGNALING_FAILURE, code);
        else dialog->terminate(SIPDialog::BYE_SEND, code);
        // Only shutting down and signaling failure reach dropWithoutDialog after terminating the
        // dialog.
        if (mode != kDropShuttingDown && mode != kDropSignalingFailure) return;
    } else if (UniRef<SIPTransaction> transaction = getTransaction();
               transaction && transaction->isClient() && transaction->getKind() == SIPTransaction::ICT) {
        // Hung up before any answer: the call ends now and gives its line
        // back, and the INVITE transaction goes on by itself: a CANCEL once
        // a provisional answer allows one, an ACK and a BYE for an answer
        // that crosses it (SIPManager::endLateAnswer), or Timer B.
        m_cancelRequested.store(true);
        // The cancel result is not checked here; the call ends now either way.
        transaction->cancel();
    }
    // Also reached with no dialog and no client INVITE transaction, where the call simply reports
    // its end.
    dropWithoutDialog(mode);
}

// Applies only to an outgoing call whose outgoing dialog is EARLY and whose current transaction is
// the client INVITE that opened that dialog; any other case returns false and the caller sends
// BYE.
bool TlcCallSIP::cancelWhileRinging(SIPDialog* dialog) {
    if (isIncoming() || !dialog->isOutgoing() || dialog->getState() != SIPDialog::EARLY) return false;
    UniRef<SIPTransaction> transaction = getTransaction();
    UniRef<SIPRequest> invite = dialog->getInitialRequest();
    if (!transaction || !transaction->isClient() || transaction->getKind() != SIPTransaction::ICT ||
        transaction->request() != invite.get())
        return false;
    // Hung up while the far end rings: the call stays until the INVITE
    // ends. Its 487 ends the call; an answer that crossed the CANCEL
    // connects it, and it ends at once with a BYE (SIPManager::endLateAnswer).
    m_cancelRequested.store(true);
    // A CANCEL already sent, or accepted now (cancel returns 1), keeps the call waiting for the
    // INVITE's end.
    if (transaction->isCancelSent() || transaction->cancel()) return true;
    // Answered meanwhile: the dialog's own end follows.
    m_cancelRequested.store(false);
    return false;
}

void TlcCallSIP::dropWithoutDialog(int mode) {
    // No answer wins over a local hang-up: a no-answer drop with m_cancelRequested set still
    // reports unanswered.
    int stateMode = mode == kDropNoAnswer       ? CALLSTATEMODE_DISCONNECTED_UNANSWERED
                    : m_cancelRequested.load() ? CALLSTATEMODE_DISCONNECTED_LOCAL
                                               : CALLSTATEMODE_NONE;
    // Shutting down also ends the manager's transactions for this call and overrides the mode
    // chosen above.
    if (mode == kDropShuttingDown) {
        if (m_manager) m_manager->terminateCallTransactions(this);
        stateMode = CALLSTATEMODE_DISCONNECTED_SHUTTING_DOWN;
    }
    // The call core always gets DISCONNECTED, then IDLE.
    handle_stateChanged(CALLSTATE_DISCONNECTED, stateMode, "");
    handle_stateChanged(CALLSTATE_IDLE, CALLSTATEMODE_NONE, "");
}

void TlcCallSIP::process_redirect(const std::string& target) {
    UniRef<SIPDialog> dialog = getSIPDialog();
    if (!dialog) return;
    // The target is set before terminate, which sends the 302 through the dialog.
    dialog->setRedirectTarget(UniStr(target.c_str()));
    dialog->terminate(SIPDialog::TERM_RESPONSE_SEND, 302);
}

void TlcCallSIP::process_transfer(const std::string& target, TlcCall* other) {
    UniRef<SIPDialog> dialog = getSIPDialog();
    if (!dialog) return;
    // A call that is not a TlcCallSDP reaches the dialog as null.
    dialog->transfer(target, dynamic_cast<TlcCallSDP*>(other));
}

void TlcCallSIP::process_ring() {
    const int state = getState();
    // 180 goes out only while the call is PROCEEDING or OFFERING; other states are logged as
    // errors.
    if (state != CALLSTATE_PROCEEDING && state != CALLSTATE_OFFERING) {
        getLogger()->error("%s: Cannot send 180 RINGING response.", getName().c_str());
        return;
    }
    UniRef<SIPRequest> invite = getPendingInvite();
    UniRef<SIPDialog> dialog = getSIPDialog();
    // A missing pending INVITE, dialog or manager returns without a log.
    if (!invite || !dialog || !m_manager) return;
    UniRef<SIPResponse> ringing(m_manager->createResponseFor(invite.get(), 180));
    int sent = 0;
    if (ringing) {
        dialog->prepareResponse(ringing.get());
        sent = dialog->sendResponse(invite.get(), ringing.get());
    }
    // sent stays 0 when no response could be created.
    if (!sent) {
        getLogger()->error("%s: Failed to send 180 RINGING response.", getName().c_str());
        return;
    }
    getLogger()->debug("%s: 180 RINGING sent, entering RINGING state.", getName().c_str());
    // Clearing the pending INVITE makes a second ring find none and return silently.
    setPendingInvite(nullptr);
    handle_stateChanged(CALLSTATE_RINGING, CALLSTATEMODE_NONE, "");
}

void TlcCallSIP::process_sendCapabilities() {
    UniRef<SIPDialog> dialog = getSIPDialog();
    if (!dialog) return;
    const std::string name = getName();
    getLogger()->info("%s: Sending re-Invite", name.c_str());
    // 0 means sent; 2 and 3 mean another server or client INVITE transaction is pending and retry
    // through the timer; 1 is passed over; any other value is logged as a transport error.
    const int result = dialog->sendReInvite();
    if (result == 0) {
        getLogger()->debug("%s: Re-INVITE sent.", name.c_str());
    } else if (result == 2 || result == 3) {
        getLogger()->warn("%s: re-Invite failed: %s", name.c_str(),
                          result == 2 ? "Another IST is pending. Will retry..." : "Another ICT is pending. Will retry...");
        // The timer keeps its period: 300 ms unless a 491 retry changed it.
        if (UniTimer* timer = getSendCapabilitiesTimer(); timer && !timer->isRunning()) timer->start();
    } else if (result != 1) {
        getLogger()->error("%s: re-Invite failed: Transport error.", name.c_str());
    }
}

void TlcCallSIP::process_sendZEZARequest(const std::string& request) {
    // INFO goes only on a connected call.
    if (getState() != CALLSTATE_CONNECTED) return;
    sendInDialog(SIPMethodMask::INFO, "application/x-zeza", request);
}

void TlcCallSIP::process_sendUserInput(const std::string&) {}

void TlcCallSIP::process_startDirectMediaPathProcedure(ReferencedObject*) {}

bool TlcCallSIP::isInstantMessageAllowed() {
    UniRef<SIPDialog> dialog = getSIPDialog();
    // Only a positive answer allows MESSAGE; 0 and the -1 for no dialog both refuse.
    return dialog && dialog->isMethodAllowed(SIPMethodMask::MESSAGE) > 0;
}

void TlcCallSIP::notifyTransferProgress(TlcCall*, int status, const std::string&) {
    // The call core keeps the status as this call's local transfer status;
    // the remote that asked for the transfer hears it through its "refer"
    // subscription.
    TlcEndpoint* endpoint = getEndpoint();
    if (!endpoint) return;
    UniRef<TlcSubscription> subscription = endpoint->findSubscription(1, getRemoteURI(), "refer");
    if (!subscription) return;
    // Connected and failed end the subscription; no transfer sends nothing; every other status is
    // notified.
    if (status == CALLTRANSFERSTATUS_CONNECTED || status == CALLTRANSFERSTATUS_FAILED)
        subscription->terminate(TlcSubscription::REASON_NORESOURCE);
    else if (status != CALLTRANSFERSTATUS_NOTRANSFER)
        subscription->notify();
}

void TlcCallSIP::process_sendKeepAliveSignaling() { sendInDialog(SIPMethodMask::OPTIONS, nullptr, std::string()); }

// The request is built with an empty URI and the dialog sends it. A body is set only when a
// content type is given; true only for a positive send result.
bool TlcCallSIP::sendInDialog(int method, const char* contentType, const std::string& body) {
    UniRef<SIPDialog> dialog = getSIPDialog();
    if (!dialog || !m_manager) return false;
    UniRef<SIPRequest> request(new SIPRequest(m_manager, method, URI()));
    if (contentType) request->setBody(UniBody(contentType, UniStr(body.c_str())));
    return dialog->sendRequest(request.get()) > 0;
}

UniRef<TlcMedium> TlcCallSIP::createMedium(int type) { return UniRef<TlcMedium>(new TlcMediumSIP(this, type)); }

// --- Posting. ---

void TlcCallSIP::onNewSIPMessage(SIPMessage* message) {
    // Posts a clone, so the caller keeps its own message; onNewSIPInvite below posts the request
    // itself with an added reference.
    if (!message) return;
    auto context = std::make_unique<TlcMethodContext>(SIP_onNewSIPMessage);
    context->object = UniRef<ReferencedObject>(message->clone());
    postCommand(std::move(context));
}

void TlcCallSIP::onNewSIPInvite(SIPRequest* request) {
    if (!request) return;
    auto context = std::make_unique<TlcMethodContext>(SIP_onNewSIPInvite);
    context->object = UniRef<ReferencedObject>::retain(request);
    postCommand(std::move(context));
}

void TlcCallSIP::onSIPTransactionTimer(SIPTransaction* transaction, int timerId, int startCount) {
    if (!transaction) return;
    auto context = std::make_unique<TlcMethodContext>(SIP_handleSIPTransactionTimer);
    context->object = UniRef<ReferencedObject>::retain(transaction);
    // The start count goes with the firing, so handleTimerEvent can drop one whose timer was
    // stopped or restarted since.
    context->ints[0] = timerId;
    context->ints[1] = startCount;
    postCommand(std::move(context));
}

void TlcCallSIP::onSIPDialogTimer(SIPDialog* dialog) {
    if (!dialog) return;
    auto context = std::make_unique<TlcMethodContext>(SIP_handleSIPDialogTimer);
    context->object = UniRef<ReferencedObject>::retain(dialog);
    postCommand(std::move(context));
}

void TlcCallSIP::handleProtocolCommand(TlcMethodContext& context) {
    const int id = context.id;
    // An id outside the SIP command range returns at once and leaves the context as it is.
    if (id < SIP_onNewSIPMessage || id > SIP_handleEmuIncomingH239Message) return;
    // Only these three commands call the manager; without one their object is released unexecuted.
    const bool needsManager = id == SIP_onNewSIPMessage || id == SIP_onNewSIPInvite || id == SIP_handleSend183WithSDP;
    if (needsManager && !m_manager) {
        getLogger()->error("%s: Could not find SIP manager. Command will not be executed.", getName().c_str());
        context.object.reset();
        return;
    }
    switch (id) {
        case SIP_onNewSIPMessage:
            if (auto* message = context.objectAs<SIPMessage>()) {
                // Kinds other than request and response are ignored.
                if (message->getKind() == SIPMessage::RESPONSE)
                    m_manager->onIncomingResponse(static_cast<SIPResponse*>(message));
                else if (message->getKind() == SIPMessage::REQUEST)
                    m_manager->onIncomingRequest(static_cast<SIPRequest*>(message));
            }
            break;
        case SIP_onNewSIPInvite:
            if (auto* invite = context.objectAs<SIPRequest>()) m_manager->onIncomingInviteForCall(invite, this);
            break;
        case SIP_handleSIPTransactionTimer:
            if (auto* transaction = context.objectAs<SIPTransaction>())
                transaction->handleTimerEvent(context.ints[0], context.ints[1]);
            break;
        case SIP_handleSIPDialogTimer:
            if (auto* dialog = context.objectAs<SIPDialog>()) dialog->handleTimerEvent();
            break;
        case SIP_handleSend183WithSDP:
            handleSend183(context.objectAs<SIPDialog>());
            break;
        case SIP_handleEmuIncomingH239Message:
            if (const auto* message = context.arg<H239Message>(0)) deliverH239Message(*message);
            break;
        default: break;
    }
    // The posted reference is given back here, on the call's thread, after the command ran.
    context.object.reset();
}

void TlcCallSIP::handleSend183(SIPDialog* dialog) {
    if (!dialog || !m_manager) return;
    const int state = getState();
    // No 183 for a call that has ended or a dialog already confirmed or past it.
    if (state == CALLSTATE_DISCONNECTED || state == CALLSTATE_IDLE || dialog->getState() >= SIPDialog::CONFIRMED)
        return;
    UniRef<SIPRequest> invite = dialog->getInitialRequest();
    UniRef<SDPDescSession> answer(dialog->buildLocalAnswer());
    // A missing initial INVITE or local answer sends nothing; the send result is not checked.
    if (!invite || !answer) return;
    UniRef<SIPResponse> progress(m_manager->createResponseFor(invite.get(), 183));
    if (!progress) return;
    progress->setSDP(answer.get());
    dialog->sendResponse(invite.get(), progress.get());
}

// --- re-INVITE retries. ---

int TlcCallSIP::restartSendCapabilitiesTimer() {
    UniTimer* timer = getSendCapabilitiesTimer();
    // The timer is stopped first, so at the limit it stays stopped.
    if (timer) timer->stop();
    const int count = m_retryCount.load();
    // Counts from 0 to kMaxRetries - 1 each allow one more retry, so at most kMaxRetries retries
    // follow until scheduleNegotiation resets the count.
    if (count > kMaxRetries - 1) {
        getLogger()->warn("%s: restartSendCapabilitiesTimer: reached maximum retry count (%d).", getName().c_str(),
                          count);
        return 0;
    }
    m_retryCount.store(count + 1);
    int delay;
    {
        std::lock_guard<std::mutex> g(m_retryLock);
        // An injected source wins; an empty std::function is false and falls back to a random
        // delay between kRetryMinMs and kRetryMaxMs.
        delay = m_retryDelay ? m_retryDelay() : UniRand::getInstance()->nextInt(kRetryMinMs, kRetryMaxMs);
    }
    getLogger()->info("%s: restartSendCapabilitiesTimer: retrying in %d millis (retry #%d).", getName().c_str(), delay,
                      count + 1);
    if (timer) {
        timer->setPeriod(delay);
        timer->start();
    }
    // 1 once a retry is counted, even when there is no timer to start.
    return 1;
}

// Replaces the random retry delay, as tests of the schedule need; an empty function brings the
// random delay back.
void TlcCallSIP::setRetryDelaySource(std::function<int()> source) {
    std::lock_guard<std::mutex> g(m_retryLock);
    m_retryDelay = std::move(source);
}

int TlcCallSIP::refreshSession() {
    UniRef<SIPDialog> dialog = getSIPDialog();
    // 1 when no dialog is bound; otherwise the dialog's re-INVITE result.
    return dialog ? dialog->sendReInvite() : 1;
}

void TlcCallSIP::scheduleNegotiation() {
    // A negotiation after retries resets the count and restores the timer's normal period, undoing
    // the random delay restartSendCapabilitiesTimer set.
    if (m_retryCount.exchange(0) != 0) {
        if (UniTimer* timer = getSendCapabilitiesTimer()) timer->setPeriod(kSendCapabilitiesMs);
    }
    TlcCallSDP::scheduleNegotiation();
    // A 2xx that carried the offer waits for our answer before its ACK. An
    // incoming INVITE without an offer is the other way round: the answer
    // comes in the peer's ACK.
    if (UniRef<SIPDialog> dialog = getSIPDialog();
        dialog && dialog->isOutgoing() && dialog->isLateOffer() && !dialog->isAckDone())
        dialog->sendPendingAcks();
}
