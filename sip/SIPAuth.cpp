/*
 * Client-side SIP authentication. onChallenge queues each 401 or 407 challenge, and run handles
 * the queue one entry at a time on a private thread. For each entry, handleChallenge checks where
 * the challenge came from, builds Digest or security-association credentials, and
 * resendWithCredentials sends a clone of the request as a new transaction. Each re-sent
 * transaction is recorded with its realm in two parallel pending lists, which onAuthResult closes
 * as outcomes arrive before reporting to the endpoint's listener. signRequest and
 * onAuthenticationInfo keep an NTLM association going on later messages. The queue and the pending
 * lists each have their own mutex, and m_current is touched only by the thread.
 */
#include "sip/SIPAuth.h"

#include <cstdio>
#include <string>

#include "base/strings/TextCase.h"
#include "base/logging/UniLogger.h"
#include "base/core/UniRef.h"
#include "base/threads/UniThread.h"
#include "net/auth/AuthChallenge.h"
#include "net/auth/MD5.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPHeaderFieldVia.h"
#include "sip/SIPManager.h"
#include "sip/SIPMessage.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRandom.h"
#include "sip/SIPResponse.h"
#include "sip/SIPTransaction.h"
#include "sip/TlcRegClientLocalSIP.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcEpConfig.h"
#include "telephony/call/TlcListeners.h"

// Only fields whose value starts, after leading blanks, with the word Digest (any case) are
// copied, each as its own clone appended to to. A null message on either side does nothing.
void SIPAuth::copyDigestCredentials(SIPMessage* from, SIPMessage* to) {
    if (!from || !to) return;
    for (int id : {SIP_HDR_AUTHORIZATION, SIP_HDR_PROXY_AUTHORIZATION}) {
        for (int i = from->findField(id); i >= 0; i = from->findField(id, i + 1)) {
            UniRef<SIPHeaderField> field(from->getFieldAt(i));
            if (!field) continue;
            const UniStr value = field->getValueWithParams();
            std::string_view text = value.view();
            while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
            // At least seven characters are needed so that "Digest" is followed by a blank:
            // "digest realm=x" passes, while "Digestx" and a bare "Digest" are skipped.
            if (text.size() < 7 || !textcase::equalsIgnoreCase(text.substr(0, 6), "Digest") ||
                (text[6] != ' ' && text[6] != '\t'))
                continue;
            // The clone gives to its own field rather than sharing the one still held by from.
            UniRef<SIPHeaderField> copy(static_cast<SIPHeaderField*>(field->clone()));
            to->addField(copy.get());
        }
    }
}

namespace {

// Flushes at once so each ERROR or INFO line shows up even if the process stops soon after.
void printOut(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// A quoted-string of the credentials: quote and backslash escaped. Control
// characters stay and make the field refuse the value.
void appendQuoted(std::string& out, const char* name, std::string_view value) {
    // For example, name realm and value a"b\c give realm="a\"b\\c".
    out += name;
    out += "=\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

// Only spaces and tabs count as blanks here.
std::string_view trimmed(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

// The qop to answer with: "auth" wherever it stands in the list; empty
// without qop. False for a list without "auth".
bool chooseQop(const UniStr& list, UniStr& qop) {
    qop = UniStr();
    std::string_view rest = list.view();
    if (trimmed(rest).empty()) return true;
    // The list is split on commas and each piece is trimmed and compared case-blind. For example,
    // "auth-int, auth" fails on "auth-int", then " auth" matches, so qop becomes "auth".
    // "auth-int" alone runs out of commas and returns false.
    while (true) {
        const size_t comma = rest.find(',');
        if (textcase::equalsIgnoreCase(trimmed(rest.substr(0, comma)), "auth")) {
            qop = UniStr("auth");
            return true;
        }
        if (comma == std::string_view::npos) return false;
        rest.remove_prefix(comma + 1);
    }
}

// Checks what we can answer, with the ERROR texts on standard output.
bool digestSupported(const AuthChallenge& challenge, UniStr& algorithm, UniStr& qop) {
    // A challenge without an algorithm parameter is taken as MD5; any other algorithm is refused.
    algorithm = challenge.getParameter("algorithm");
    if (algorithm.isEmpty()) algorithm = UniStr("MD5");
    if (!algorithm.equalsIgnoreCase("MD5")) {
        printOut("ERROR: algorithm not valid or not supported\n");
        return false;
    }
    if (!chooseQop(challenge.getParameter("qop"), qop)) {
        printOut("ERROR: qop not valid or not supported\n");
        return false;
    }
    return true;
}

// A null message counts as not a REGISTER.
bool isRegister(SIPMessage* message) { return message && message->getMethod() == SIPMethodMask::REGISTER; }

}  // namespace

SIPAuth::SIPAuth(SIPManager* manager)
    : m_manager(manager), m_log(UniLogger::getLogger("dudarodezozer.SIPManager")) {
    // The thread is only created here; onChallenge starts it when the first challenge is queued.
    m_thread = new UniThread(this, kThreadPriority);
    m_thread->setName("SIP Authentication Thread");
}

SIPAuth::~SIPAuth() {
    // The thread is stopped and waited for before it is released, so run cannot still be reading
    // the queue that is cleared next.
    stop();
    m_thread->release();
    m_thread = nullptr;
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queue.clear();
}

void SIPAuth::stop() {
    // The flag is set before m_startMutex is taken. An onChallenge holding that mutex then either
    // sees the flag and starts nothing, or has already started a thread that this stop waits for.
    m_stopping = true;
    std::lock_guard<std::mutex> lock(m_startMutex);
    if (m_thread) m_thread->stop(true);
}

bool SIPAuth::onChallenge(int statusCode, SIPRequest* request, const UniStr& challenge) {
    // Any other status, a null request or a stopping instance leaves the challenge unanswered and
    // returns false.
    if (m_stopping || !request || (statusCode != 401 && statusCode != 407)) return false;
    SIPAuthChallenge entry;
    entry.statusCode = statusCode;
    entry.request = UniRef<SIPRequest>::retain(request);
    entry.challenge = challenge;
    UniRef<SIPTransaction> transaction = m_manager->findTransaction(request, false, SIPTransaction::ROLE_CLIENT);
    if (transaction) {
        entry.call = m_manager->findCallForTransaction(transaction.get());
        if (UniRef<SIPResponse> response = transaction->getLastResponse()) {
            entry.fromAddress = response->remoteAddress;
            entry.fromPort = response->remotePort;
            entry.connectionId = response->connectionId;
            entry.reason = response->getReasonPhrase();
        }
    }
    // An INVITE whose call cannot be found is not queued; other methods, such as REGISTER, go on
    // without a call.
    if (request->getMethod() == SIPMethodMask::INVITE && !entry.call) {
        printOut("ERROR: SIPAuth: Authentication procedure for Invite Transaction cannot get call.\n");
        return false;
    }
    // The call lets go of its transaction when SIP calls bind one; the
    // re-sent request binds it to the new transaction.
    bool start = false;
    {
        // The push and the m_running test share one lock with run's empty check, so a challenge is
        // either taken by the running loop or starts a new run, never neither.
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queue.push_back(std::move(entry));
        if (!m_running) {
            m_running = true;
            start = true;
        }
    }
    if (start) {
        std::lock_guard<std::mutex> lock(m_startMutex);
        // stop has already run or is running, so no thread is started; the entry stays queued and
        // is dropped with the queue.
        if (m_stopping) return true;
        // The previous run may still be on its way out: let it finish,
        // then start a new one.
        m_thread->stop(true);
        m_thread->start();
    }
    return true;
}

// Handles one queued challenge per pass until the queue is empty or a stop is requested.
void SIPAuth::run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            // m_running is cleared under the queue lock, so an onChallenge that pushes after this
            // point sees false and restarts the thread.
            if (m_queue.empty() || m_stopping || isStopRequested()) {
                // A challenge queued from here on starts the thread again.
                m_running = false;
                return;
            }
            // The entry is moved out so the handling below runs without the queue lock, and
            // onChallenge can keep queuing meanwhile.
            m_current = std::move(m_queue.front());
            m_queue.erase(m_queue.begin());
        }
        m_newTransaction = false;
        if (m_current.statusCode == 407) handleProxyAuthenticate();
        else handleWWWAuthenticate();
        // A call is released when no re-sent transaction took it over. This covers unknown
        // schemes, refused credentials and a failed resend.
        if (!m_newTransaction && m_current.call) {
            printOut("INFO: SIPAuth: Current call will be destroyed because no new transaction has been created "
                     "to handle the call.\n");
            m_current.call->postStateChanged(TlcCall::CALLSTATE_IDLE, 0, std::string());
        }
        // Resetting drops this entry's references to the request and the call before the next
        // entry is taken.
        m_current = SIPAuthChallenge();
    }
}

void SIPAuth::handleWWWAuthenticate() { handleChallenge(SIP_HDR_AUTHORIZATION); }

void SIPAuth::handleProxyAuthenticate() { handleChallenge(SIP_HDR_PROXY_AUTHORIZATION); }

bool SIPAuth::isFromConfiguredServer() {
    SIPRequest* request = m_current.request.get();
    // For example, a 401 read on connection 5 answers a request sent on connection 5. Otherwise
    // the address and port must match, and a zero address or negative id never matches.
    const bool sameConnection = m_current.connectionId >= 0 && m_current.connectionId == request->connectionId;
    const bool sameAddress = m_current.fromAddress != 0 && m_current.fromAddress == request->remoteAddress &&
                             m_current.fromPort == request->remotePort;
    return (sameConnection || sameAddress) &&
           m_manager->isConfiguredServer(request->remoteAddress, request->remotePort, request->connectionId);
}

void SIPAuth::handleChallenge(int credentialsId) {
    SIPRequest* request = m_current.request.get();
    if (!request || m_stopping) return;
    const AuthChallenge challenge(m_current.challenge);
    const UniStr scheme = challenge.getScheme();
    const UniStr realm = challenge.getParameter("realm");
    // A challenge from elsewhere is refused for any realm and any scheme, and no credentials are
    // looked up.
    if (!isFromConfiguredServer()) {
        m_log->warn("SIPAuth: challenge for realm \"%s\" does not come from the configured registrar or outbound "
                    "proxy; no credentials are sent.",
                    realm.c_str());
        // Not asked by a server of ours: the call was not authorised.
        giveUp(request->getMethod(), TlcCall::CALLSTATEMODE_DISCONNECTED_UNAUTHORIZED, m_current.reason.c_str());
        return;
    }
    // True means the request already carried credentials for this scheme and realm, which were
    // just refused. They are removed so the clone does not carry them twice, and the builders
    // treat the new attempt as a retry.
    const bool retry = removeCredentials(request, credentialsId, scheme, realm, true);
    UniStr credentials;
    // Scheme names are compared ASCII case-blind.
    if (scheme.equalsIgnoreCase("kerberos") || scheme.equalsIgnoreCase("ntlm")) {
        credentials = buildSACredentials(m_current.challenge, retry);
    } else if (scheme.equalsIgnoreCase("digest")) {
        credentials = buildDigestCredentials(m_current.challenge, retry);
    } else {
        // No giveUp here; run later sets a bound call to idle because no new transaction was made.
        std::string text = "ERROR: Unknown authentication package \"";
        text += scheme.c_str();
        text += "\".\n";
        printOut(text.c_str());
        return;
    }
    // An empty result means a builder or requestCredentials already took the failure path, so
    // nothing is sent.
    if (!credentials.isEmpty()) resendWithCredentials(credentialsId, credentials, realm);
}

// Each digest byte becomes two hex digits, high nibble first. For example, byte 0xA7 gives "a7",
// so 16 bytes give 32 characters.
UniStr SIPAuth::md5Hex(std::string_view text) {
    uint8_t digest[MD5::DIGEST_SIZE];
    MD5::digest(text.data(), text.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    char out[2 * MD5::DIGEST_SIZE + 1];
    for (size_t i = 0; i < MD5::DIGEST_SIZE; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    // The last of the 33 characters is the terminator UniStr needs.
    out[sizeof out - 1] = 0;
    return UniStr(out);
}

UniStr SIPAuth::computeDigestResponse(const UniStr& user, const UniStr& realm, const UniStr& password,
                                      const UniStr& method, const UniStr& uri, const UniStr& nonce, const UniStr& nc,
                                      const UniStr& cnonce, const UniStr& qop) {
    auto join = [](std::initializer_list<std::string_view> parts) {
        std::string s;
        bool first = true;
        for (std::string_view p : parts) {
            if (!first) s += ':';
            first = false;
            s += p;
        }
        return s;
    };
    std::string a1 = join({user.view(), realm.view(), password.view()});
    const UniStr ha1 = md5Hex(a1);
    // The joined user:realm:password text is overwritten before the string is freed, so this
    // buffer does not keep the password.
    std::fill(a1.begin(), a1.end(), '\0');
    const UniStr ha2 = md5Hex(join({method.view(), uri.view()}));
    // With qop the response also covers nc, cnonce and qop, in that order, between the nonce and
    // HA2.
    if (qop.isEmpty()) return md5Hex(join({ha1.view(), nonce.view(), ha2.view()}));
    return md5Hex(join({ha1.view(), nonce.view(), nc.view(), cnonce.view(), qop.view(), ha2.view()}));
}

UniStr SIPAuth::makeDigestCredentials(const UniStr& challengeText, const UniStr& user, const UniStr& password,
                                      const UniStr& method, const UniStr& uri, const UniStr& cnonce) {
    const AuthChallenge challenge(challengeText);
    UniStr algorithm;
    UniStr qop;
    if (!digestSupported(challenge, algorithm, qop)) return UniStr();
    const UniStr realm = challenge.getParameter("realm");
    const UniStr nonce = challenge.getParameter("nonce");
    // Each set of credentials is built for a fresh challenge and sent once, so the nonce count
    // stays at 00000001; it is written only when a qop is used.
    const UniStr nc("00000001");
    const UniStr response = computeDigestResponse(user, realm, password, method, uri, nonce, nc, cnonce, qop);
    std::string text = "Digest ";
    // The response, username, realm, nonce and uri values are quoted; nc, algorithm and qop are
    // written bare.
    appendQuoted(text, "response", response.view());
    if (!qop.isEmpty()) text += ", nc=00000001";
    text += ", ";
    appendQuoted(text, "username", user.view());
    text += ", ";
    appendQuoted(text, "realm", realm.view());
    text += ", ";
    appendQuoted(text, "nonce", nonce.view());
    text += ", algorithm=";
    text += algorithm.view();
    // opaque is echoed only when the challenge carried it, including an empty one.
    if (challenge.hasParameter("opaque")) {
        text += ", ";
        appendQuoted(text, "opaque", challenge.getParameter("opaque").view());
    }
    if (!qop.isEmpty()) {
        text += ", qop=";
        text += qop.view();
        text += ", ";
        appendQuoted(text, "cnonce", cnonce.view());
    }
    text += ", ";
    appendQuoted(text, "uri", uri.view());
    return UniStr(std::string_view(text));
}

// The user comes from the registration client matching the From URI, and the listener or
// configuration can change it. An empty result means the challenge was not answered.
UniStr SIPAuth::buildDigestCredentials(const UniStr& challengeText, bool retry) {
    SIPRequest* request = m_current.request.get();
    const AuthChallenge challenge(challengeText);
    UniStr algorithm;
    UniStr qop;
    if (!digestSupported(challenge, algorithm, qop)) return UniStr();
    UniStr user;
    UniStr password;
    UniStr domain;
    // The authorisation user name wins over the plain user name when it is set. Without a client
    // the user starts empty.
    if (UniRef<TlcRegClientLocalSIP> client = clientOf(request, false)) {
        user = client->getAuthUserName().isEmpty() ? client->getUserName() : client->getAuthUserName();
        domain = client->getDomain();
    }
    if (!requestCredentials(challenge.getParameter("realm"), user, password, domain, retry, request->getMethod()))
        return UniStr();
    // A cnonce is made only when a qop was chosen, matching makeDigestCredentials, which writes it
    // only then.
    const UniStr cnonce = qop.isEmpty() ? UniStr() : getRandomHexString(8);
    return makeDigestCredentials(challengeText, user, password, request->getMethodName(),
                                 request->getRequestURI().toString(), cnonce);
}

// user, password and domain are in-out. The listener may replace them, otherwise configured values
// fill them in. Each false return has already called giveUp.
bool SIPAuth::requestCredentials(const UniStr& realm, UniStr& user, UniStr& password, UniStr& domain, bool retry,
                                 int method) {
    if (m_stopping) return false;
    TlcEndpoint* endpoint = m_manager->getEndpoint();
    TlcEndpointListener* listener = endpoint ? endpoint->getListener() : nullptr;
    const TlcEpConfig& config = m_manager->getConfig();
    if (listener) {
        // The listener sees the user found so far or else the configured authorisation user; the
        // domain it sees always starts empty.
        std::string u(user.c_str());
        if (u.empty()) u = config.authUserName.c_str();
        std::string p(password.c_str());
        std::string d;
        // Refusal by the listener ends a REGISTER in progress and disconnects the call.
        if (!listener->onCredentialsRequest(std::string(realm.c_str()), u, p, d, retry)) {
            giveUp(method);
            return false;
        }
        user = UniStr(std::string_view(u));
        password = UniStr(std::string_view(p));
        if (!d.empty()) domain = UniStr(std::string_view(d));
    } else {
        // The configured credentials were just refused for this realm:
        // sending them again would only loop.
        if (retry) {
            giveUp(method);
            return false;
        }
        if (!config.authUserName.empty()) user = UniStr(config.authUserName.c_str());
        password = UniStr(config.authPassword.c_str());
    }
    // An empty user after either path becomes "anonymous" with an empty password.
    if (user.isEmpty()) {
        user = UniStr("anonymous");
        password = UniStr();
    }
    return true;
}

void SIPAuth::giveUp(int method, int mode, const char* text) {
    SIPRequest* request = m_current.request.get();
    if (method == SIPMethodMask::REGISTER && request) {
        if (UniRef<TlcRegClientLocalSIP> client = clientOf(request, false)) {
            const int status = client->getStatus();
            // Only a registration or unregistration in progress is reported as unregistered; a
            // client in any other state is left alone.
            if (status == TlcRegClient::REGISTERING || status == TlcRegClient::UNREGISTERING)
                m_manager->reportRegistrationStatus(client.get(), TlcRegClient::UNREGISTERED, 0, UniStr());
        }
    }
    if (m_current.call)
        m_current.call->postStateChanged(TlcCall::CALLSTATE_DISCONNECTED, mode, text);
}

void SIPAuth::notifyResult(const UniStr& realm, bool success) {
    TlcEndpoint* endpoint = m_manager->getEndpoint();
    if (TlcEndpointListener* listener = endpoint ? endpoint->getListener() : nullptr)
        listener->onCredentialsResult(std::string(realm.c_str()), success);
}

// byTo picks the To URI, used for messages whose local party is the recipient; otherwise the From
// URI is used.
UniRef<TlcRegClientLocalSIP> SIPAuth::clientOf(SIPMessage* message, bool byTo) {
    if (!message) return nullptr;
    return m_manager->findLocalRegClient(byTo ? message->getToURI() : message->getFromURI());
}

bool SIPAuth::removeCredentials(SIPMessage* request, int credentialsId, const UniStr& scheme, const UniStr& realm,
                                bool remove) {
    if (!request) return false;
    bool found = false;
    // Each field of the id is parsed as a challenge so its scheme and realm parameter can be
    // compared; a missing field never matches.
    for (int i = request->findField(credentialsId); i >= 0;) {
        UniRef<SIPHeaderField> field(request->getFieldAt(i));
        const AuthChallenge credentials(field ? field->getValueWithParams() : UniStr());
        if (field && credentials.getScheme().equalsIgnoreCase(scheme.c_str()) &&
            credentials.getParameter("realm").equalsIgnoreCase(realm.c_str())) {
            found = true;
            if (remove) {
                request->removeField(field.get());
                // After a removal the search restarts at the same index, so the field after the
                // removed one is not skipped.
                i = request->findField(credentialsId, i);
                continue;
            }
        }
        i = request->findField(credentialsId, i + 1);
    }
    return found;
}

// Each item is wrapped in angle brackets. For example, cnum 7 with a cseq of 12 gives
// "<NTLM><crand><7>" and later "<12>", even if the message carries 11. A missing Expires field
// gives "<>".
std::string SIPAuth::makeSignatureBuffer(SIPMessage* message, const UniStr& crand, uint32_t cnum,
                                         const UniStr& realm, const UniStr& targetName, int cseq) {
    std::string out;
    auto item = [&out](std::string_view text) {
        out += '<';
        out += text;
        out += '>';
    };
    item("NTLM");
    item(crand.view());
    item(std::to_string(cnum));
    item(realm.view());
    item(targetName.view());
    item(message->getCallID().view());
    item(std::to_string(cseq >= 0 ? cseq : message->getCSeqNumber()));
    item(message->getMethodName().view());
    item(message->getFromURI().toString().view());
    item(message->getFromTag().view());
    item(message->getToURI().toString().view());
    item(message->getToTag().view());
    item("");
    item("");
    UniRef<SIPHeaderField> expires(message->getField(SIP_HDR_EXPIRES));
    item(expires ? expires->getValue().view() : std::string_view());
    // Only responses add the status code, so a request's buffer ends with the Expires item.
    if (!message->isRequest()) item(std::to_string(static_cast<SIPResponse*>(message)->getStatusCode()));
    return out;
}

// realm, targetname and the output token come from the client's association. crand and cnum are
// drawn here, and the signature covers the same values through makeSignatureBuffer.
std::string SIPAuth::makeSAField(const UniStr& scheme, TlcRegClientLocalSIP* client, SIPMessage* message, int cseq,
                                 bool full) {
    const UniStr realm = client->getSecurityRealm();
    const UniStr targetName = client->getSecurityTargetName();
    const UniStr token = client->getSecurityGssapiData();
    std::string text(scheme.view());
    text += " qop=\"auth\", ";
    appendQuoted(text, "realm", realm.view());
    text += ", ";
    appendQuoted(text, "targetname", targetName.view());
    text += ", version=4";
    // Short form: without a token and when not signing, the field stops after version with an
    // empty gssapi-data.
    if (!full && token.isEmpty()) {
        text += ", gssapi-data=\"\"";
        return text;
    }
    const UniStr crand = client->makeCrand();
    const uint32_t cnum = client->getSecuritySequenceNumber();
    text += ", ";
    appendQuoted(text, "crand", crand.view());
    text += ", ";
    appendQuoted(text, "cnum", std::to_string(cnum));
    text += ", ";
    appendQuoted(text, "opaque", client->getSecurityOpaque().view());
    // gssapi-data is written only while the association is still negotiating, which onAuthResult
    // ends after a successful REGISTER.
    if (client->isSecurityNegotiating()) {
        text += ", ";
        appendQuoted(text, "gssapi-data", token.view());
    }
    const UniStr signature =
        client->getSignature(makeSignatureBuffer(message, crand, cnum, realm, targetName, cseq), cnum);
    text += ", ";
    appendQuoted(text, "response", signature.view());
    return text;
}

// Drives the client's security association with the challenge's data, restarting it with fresh
// credentials when a step fails. Empty means the challenge was not answered.
UniStr SIPAuth::buildSACredentials(const UniStr& challengeText, bool retry) {
    SIPRequest* request = m_current.request.get();
    const AuthChallenge challenge(challengeText);
    const UniStr scheme = challenge.getScheme();
    const UniStr realm = challenge.getParameter("realm");
    UniRef<TlcRegClientLocalSIP> client = clientOf(request, false);
    if (!client) return UniStr();
    // A REGISTER goes again with the client's next number, others with
    // CSeq + 1: the signature covers the number the re-sent request carries.
    const int cseq = isRegister(request) ? client->getCSeq() : request->getCSeqNumber() + 1;
    // Up to kMaxAssociationRestarts + 1 passes (four). Pass 0 reuses an existing association, and
    // each later pass asks for credentials as a retry and builds a new one.
    for (int attempt = 0; attempt <= kMaxAssociationRestarts && !m_stopping; ++attempt) {
        if (!client->hasSecurityAssociation() || attempt > 0) {
            UniStr user = client->getAuthUserName().isEmpty() ? client->getUserName() : client->getAuthUserName();
            UniStr domain = client->getDomain();
            UniStr password;
            if (!requestCredentials(realm, user, password, domain, retry || attempt > 0, request->getMethod()))
                return UniStr();
            client->createSecurityAssociation(scheme, realm, UniStr(), challenge.getParameter("targetname"), user,
                                              domain, password);
        }
        client->setSecurityGssapiData(challenge.getParameter("gssapi-data"));
        client->setSecurityOpaque(challenge.getParameter("opaque"));
        // Each failed step reports the realm as refused. Kerberos reports success as soon as a
        // step succeeds, while other schemes report through onAuthResult.
        if (client->stepSecurityHandshake()) {
            if (scheme.equalsIgnoreCase("kerberos")) notifyResult(realm, true);
            const std::string text = makeSAField(scheme, client.get(), request, cseq, false);
            // Only credentials that carried the number use it up.
            if (!client->getSecurityGssapiData().isEmpty()) client->incrementSecuritySequenceNumber();
            return UniStr(std::string_view(text));
        }
        notifyResult(realm, false);
        // Kerberos never advances here: one report is enough.
        if (scheme.equalsIgnoreCase("kerberos")) break;
    }
    return UniStr();
}

void SIPAuth::resendWithCredentials(int credentialsId, const UniStr& credentials, const UniStr& realm) {
    SIPRequest* request = m_current.request.get();
    // The clone keeps the original request unchanged. Its retransmission count starts again, and
    // authRetry marks it as an authentication retry.
    UniRef<SIPRequest> clone(static_cast<SIPRequest*>(request->clone()));
    clone->retransmitted = 0;
    clone->authRetry = 1;
    UniRef<SIPHeaderField> via(clone->getField(SIP_HDR_VIA));
    // A new branch in the top Via makes the clone a new transaction, not a retransmission of the
    // challenged one.
    if (auto* v = dynamic_cast<SIPHeaderField_Via*>(via.get())) v->generateBranch();
    UniRef<SIPHeaderField> field(new SIPHeaderField(credentialsId));
    // A value the field refuses, such as one holding control characters, ends the attempt through
    // giveUp.
    if (!field->setValue(credentials) || !clone->addField(field.get())) {
        m_log->warn("SIPAuth: credentials for realm \"%s\" cannot be written.", realm.c_str());
        giveUp(request->getMethod());
        return;
    }
    UniRef<SIPHeaderField> cseqField(clone->getField(SIP_HDR_CSEQ));
    // A REGISTER takes its client's next CSeq and any other request the next number, matching the
    // cseq that buildSACredentials signed.
    if (auto* cseq = dynamic_cast<SIPHeaderField_CSeq*>(cseqField.get())) {
        UniRef<TlcRegClientLocalSIP> client = isRegister(request) ? clientOf(request, false) : nullptr;
        if (client) cseq->setNumber(client->nextCSeq());
        else cseq->increment();
    }
    {
        // Held across the send: the outcome may come back on another thread
        // before the new transaction is on the list.
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        // The new transaction becomes the call's current one.
        m_manager->sendRequest(clone.get(), m_current.call.get());
        // When the sent request has no transaction, nothing is recorded and m_newTransaction stays
        // false, so run releases the call.
        UniRef<SIPTransaction> transaction =
            m_manager->findTransaction(clone.get(), false, SIPTransaction::ROLE_CLIENT);
        if (!transaction) return;
        // Entries of transactions that ended without a final response.
        for (size_t i = 0; i < m_pendingTransactions.size();) {
            if (m_pendingTransactions[i]->getState() == SIPTRANSACTION_TERMINATED) {
                m_pendingTransactions.erase(m_pendingTransactions.begin() + static_cast<long>(i));
                m_pendingRealms.erase(m_pendingRealms.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
        m_pendingTransactions.push_back(transaction);
        m_pendingRealms.push_back(realm);
    }
    // Set only for a bound call, since run's cleanup concerns calls alone.
    if (m_current.call) m_newTransaction = true;
}

// Transactions that are not in the pending list, such as requests never re-sent here, are ignored.
void SIPAuth::onAuthResult(SIPTransaction* transaction) {
    if (m_stopping || !transaction) return;
    UniStr realm;
    bool success = true;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        size_t i = 0;
        while (i < m_pendingTransactions.size() && m_pendingTransactions[i].get() != transaction) ++i;
        if (i == m_pendingTransactions.size()) return;
        realm = m_pendingRealms[i];
        const int code = transaction->getLastResponseCode();
        UniRef<SIPResponse> response = transaction->getLastResponse();
        // Failure is a 403, or a 401 or 407 naming the same realm again. For example, credentials
        // for realm "a" followed by a 401 for "a" fail, while a 401 for "b" counts as success for
        // "a". Any other code, or no response, counts as success.
        if ((code == 401 || code == 403 || code == 407) && response) {
            if (code == 403) {
                success = false;
            } else {
                UniRef<SIPHeaderField> field(
                    response->getField(code == 401 ? SIP_HDR_WWW_AUTHENTICATE : SIP_HDR_PROXY_AUTHENTICATE));
                // The realms are compared byte for byte, case included, and a challenge without
                // its header counts as a failure.
                success = field && AuthChallenge(field->getValueWithParams()).getParameter("realm").view() != realm.view();
            }
        }
        // A successful REGISTER ends negotiation, so later signed fields leave out gssapi-data.
        if (success && response && isRegister(response.get())) {
            if (UniRef<TlcRegClientLocalSIP> client = clientOf(response.get(), false))
                client->setSecurityNegotiating(false);
        }
        m_pendingTransactions.erase(m_pendingTransactions.begin() + static_cast<long>(i));
        m_pendingRealms.erase(m_pendingRealms.begin() + static_cast<long>(i));
    }
    // The listener is called after the pending lock is released.
    notifyResult(realm, success);
}

int SIPAuth::getPendingCount() {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return static_cast<int>(m_pendingTransactions.size());
}

// Only messages whose local client already has an association are signed. Each signature uses up
// one sequence number, even when the field cannot be written.
bool SIPAuth::signRequest(SIPMessage* message) {
    if (m_stopping || !message) return false;
    // For a response the local party is the recipient, so the client is found by the To URI.
    UniRef<TlcRegClientLocalSIP> client = clientOf(message, !message->isRequest());
    if (!client || !client->hasSecurityAssociation()) return false;
    // A message that already has an NTLM Authorization for this realm is not signed twice.
    if (removeCredentials(message, SIP_HDR_AUTHORIZATION, UniStr("NTLM"), client->getSecurityRealm(), false))
        return false;
    const std::string text = makeSAField(UniStr("NTLM"), client.get(), message, message->getCSeqNumber(), true);
    client->incrementSecuritySequenceNumber();
    UniRef<SIPHeaderField> field(new SIPHeaderField(SIP_HDR_AUTHORIZATION));
    if (!field->setValue(UniStr(std::string_view(text)))) return false;
    return message->addField(field.get());
}

bool SIPAuth::onAuthenticationInfo(SIPMessage* message) {
    if (m_stopping || !message) return false;
    UniRef<SIPHeaderField> field(message->getField(SIP_HDR_AUTHENTICATION_INFO));
    if (!field) return false;
    UniRef<TlcRegClientLocalSIP> client = clientOf(message, true);
    if (!client || !client->hasSecurityAssociation()) return false;
    const UniStr value = field->getValueWithParams();
    const std::string_view text = value.view();
    const size_t start = text.find("opaque=\"");
    if (start == std::string_view::npos) return false;
    // 8 is the length of opaque=" and the value runs to the next quote. For example, opaque="ab12"
    // keeps ab12.
    const size_t from = start + 8;
    const size_t end = text.find('"', from);
    if (end == std::string_view::npos) return false;
    client->setSecurityOpaque(UniStr(text.substr(from, end - from)));
    return true;
}
