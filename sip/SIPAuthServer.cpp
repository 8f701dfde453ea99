/*
 * Checks SIP Digest (MD5) credentials on the server side and builds the matching challenges. A
 * shared SIPAuthServerConfig holds the realm and flags. Each SIPAuthServerState holds one nonce,
 * the lowest nonce count it accepts next, and the user name it binds on its first success.
 * authenticate finds the Authorization field for the request's realm, passes it to
 * checkCredentials, and turns the result into a status code plus header fields for the caller's
 * answer: a challenge, a stale challenge or Authentication-Info.
 */
#include "sip/SIPAuthServer.h"

#include <openssl/crypto.h>

#include <charconv>
#include <cstdint>
#include <string>

#include "base/strings/TextCase.h"
#include "base/logging/UniLogger.h"
#include "net/auth/AuthChallenge.h"
#include "net/sockets/NetUtils.h"
#include "sip/SIPAuth.h"
#include "sip/SIPManager.h"
#include "sip/SIPMessage.h"
#include "sip/SIPRandom.h"
#include "sip/SIPRequest.h"
#include "telephony/call/TlcEndpoint.h"

namespace {

constexpr int kNonceBytes = 8;

bool sameText(const UniStr& a, const UniStr& b) {
    // Lengths are compared first because CRYPTO_memcmp reads the same count from both buffers; its
    // running time does not depend on where the bytes differ.
    return a.length() == b.length() && CRYPTO_memcmp(a.c_str(), b.c_str(), a.length()) == 0;
}

// Leading hexadecimal digits as a number; 0 without any. Saturates, so a
// long count cannot wrap into a small one.
int64_t hexNumber(const UniStr& text) {
    std::string_view v = text.view();
    uint64_t n = 0;
    // Example: "00000003" gives 3 and "1f" gives 31. "xyz" stops at once and gives 0. A
    // twenty-digit count is out of range and gives INT32_MAX, as does any value above it.
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n, 16);
    if (ec == std::errc::result_out_of_range) return INT32_MAX;
    if (end == v.data()) return 0;
    return n > INT32_MAX ? INT32_MAX : static_cast<int64_t>(n);
}

// The endpoint the request's manager serves, for its name and logger.
TlcEndpoint* endpointOf(const SIPMessage* request) {
    // Null when there is no request or its manager is not a SIPManager; the warning then carries
    // an empty endpoint name.
    auto* manager = dynamic_cast<SIPManager*>(request ? request->getManager() : nullptr);
    return manager ? manager->getEndpoint() : nullptr;
}

}  // namespace

// --- Configuration. ---

SIPAuthServerConfig::SIPAuthServerConfig(const UniStr& realm, uint32_t flags)
    : m_realm(realm),
      m_flags((flags & kKnownFlags) | ((flags & AUTHENTICATION_INFO) ? uint32_t{NEW_NONCE_ON_SUCCESS} : 0u)) {}

UniStr SIPAuthServerConfig::getRealm(const SIPMessage* request) const {
    if (!has(REALM_WITH_ADDRESS)) return m_realm;
    std::string realm(m_realm.view());
    realm += ' ';
    realm += NetUtils::formatIPv4Address(request ? request->localAddress : 0).view();
    return UniStr(realm.c_str());
}

// --- State. ---

SIPAuthServerState::SIPAuthServerState(SIPAuthServerConfig* config)
    : m_config(UniRef<SIPAuthServerConfig>::retain(config)) {
    newNonce();
}

SIPAuthServerState::~SIPAuthServerState() = default;

void SIPAuthServerState::newNonce() {
    m_nonce = getRandomHexString(kNonceBytes);
    // Counts belong to one nonce, so a new nonce accepts nc 1 again.
    m_expectedNC = 1;
}

UniRef<SIPHeaderField> SIPAuthServerState::findAuthorization(SIPRequest* request) const {
    if (!request || !m_config) return nullptr;
    const UniStr realm = m_config->getRealm(request);
    // Walks every Authorization field by restarting findField after the last hit. Fields with
    // another realm or no realm are skipped, and the realm must match byte for byte.
    for (int i = request->findField(SIP_HDR_AUTHORIZATION); i >= 0;
         i = request->findField(SIP_HDR_AUTHORIZATION, i + 1)) {
        UniRef<SIPHeaderField> field(request->getFieldAt(i));
        if (!field) continue;
        const AuthChallenge parsed(field->getValueWithParams());
        if (parsed.hasParameter("realm") && parsed.getParameter("realm").view() == realm.view()) return field;
    }
    return nullptr;
}

UniRef<SIPHeaderField> SIPAuthServerState::makeChallenge(const SIPMessage* request, bool stale) {
    // Each challenge replaces the nonce, so credentials built on the previous one are no longer
    // current.
    newNonce();
    std::string value = "Digest realm=\"";
    value += m_config->getRealm(request).view();
    value += "\",nonce=\"";
    value += m_nonce.view();
    value += '"';
    if (stale) value += ",stale=true";
    value += ",algorithm=MD5";
    if (m_config->has(SIPAuthServerConfig::QOP_AUTH)) value += ",qop=\"auth\"";
    UniRef<SIPHeaderField> field(new SIPHeaderField(SIP_HDR_WWW_AUTHENTICATE));
    field->setValue(value.c_str());
    return field;
}

// No Authorization for the realm gives 401 and a fresh challenge. A non-Digest or malformed one
// gives 400, and a wrong user, realm or digest gives 403. A 401 from checkCredentials falls
// through to the fresh challenge unless it already produced the stale one, so with headers given a
// 401 carries one WWW-Authenticate.
int SIPAuthServerState::authenticate(SIPRequest* request, const UniStr& password, SIPHeaderFieldList* headers) {
    if (!request || !m_config) return 400;
    bool challenged = false;
    if (UniRef<SIPHeaderField> field = findAuthorization(request)) {
        const AuthChallenge authorization(field->getValueWithParams());
        int code = 400;
        if (textcase::equalsIgnoreCase(authorization.getScheme().view(), "Digest")) {
            UniRef<SIPHeaderField> out;
            code = checkCredentials(authorization, request, password, out);
            if (out) {
                if (headers) headers->push_back(out);
                if (code != 200) challenged = true;
            }
        }
        if (code != 401) return code;
    }
    if (headers && !challenged) headers->push_back(makeChallenge(request, false));
    return 401;
}

int SIPAuthServerState::checkCredentials(const AuthChallenge& authorization, SIPRequest* request,
                                         const UniStr& password, UniRef<SIPHeaderField>& out) {
    if (!request) return 400;
    // Malformed or another algorithm.
    if (authorization.hasParameter("algorithm") &&
        !textcase::equalsIgnoreCase(authorization.getParameter("algorithm").view(), "MD5"))
        return 400;
    for (const char* name : {"username", "realm", "nonce", "uri", "response"})
        if (!authorization.hasParameter(name)) return 400;

    // The user: the bound one, or the named one until a success binds it.
    const UniStr user = authorization.getParameter("username");
    if (user.isEmpty()) return 403;
    // Once a success has bound a name, credentials for any other name get 403, even with a right
    // digest.
    if (!m_userName.isEmpty() && user.view() != m_userName.view()) return 403;

    const UniStr realm = authorization.getParameter("realm");
    if (realm.isEmpty() || realm.view() != m_config->getRealm(request).view()) return 403;

    const bool qopConfigured = m_config->has(SIPAuthServerConfig::QOP_AUTH);
    const bool hasQop = authorization.hasParameter("qop");
    const UniStr qop = authorization.getParameter("qop");
    // qop in the credentials is accepted only when QOP_AUTH is set and its value is auth, in any
    // case.
    if (hasQop && !(qopConfigured && textcase::equalsIgnoreCase(qop.view(), "auth"))) return 400;

    int64_t next = int64_t{m_expectedNC} + 1;
    UniStr cnonce, ncText;
    const UniStr nonce = authorization.getParameter("nonce");
    const bool currentNonce = nonce.view() == m_nonce.view();
    // Skipped when qop is offered but the credentials carry none; cnonce and nc are then neither
    // required nor checked. With qop, both are required. When qop is neither offered nor sent,
    // either one present gives 400.
    if (hasQop || !qopConfigured) {
        const bool hasCnonce = authorization.hasParameter("cnonce");
        if (hasQop ? !hasCnonce : (!qopConfigured && hasCnonce)) return 400;
        if (hasCnonce) cnonce = authorization.getParameter("cnonce");
        const bool hasNc = authorization.hasParameter("nc");
        if (hasQop ? !hasNc : (!qopConfigured && hasNc)) return 400;
        if (hasNc) {
            ncText = authorization.getParameter("nc");
            if (currentNonce) {
                // Example: with expected 3, nc 00000002 is refused, while nc 00000005 passes and
                // sets next to 6. Counts may skip ahead but not go back.
                const int64_t nc = hexNumber(ncText);
                if (nc < m_expectedNC) {
                    TlcEndpoint* endpoint = endpointOf(request);
                    // The endpoint's own category.
                    UniLogger* log = UniLogger::getLogger("libbranteltlc.TlcEndpoint");
                    const std::string from = std::string(NetUtils::formatIPv4Address(request->remoteAddress).view()) +
                                             ":" + std::to_string(request->remotePort);
                    log->warn("%s: SIP AUTH SERVER: Possible replay attack in %s from %s. Expected nc >= %d,  "
                              "request nc = %d.",
                              endpoint ? endpoint->getName().c_str() : "", request->getMethodName().c_str(),
                              from.c_str(), m_expectedNC, static_cast<int>(nc));
                    // With REPLAY_FORBIDDEN a low count ends in 403; otherwise 401 lets
                    // authenticate send a fresh challenge.
                    return m_config->has(SIPAuthServerConfig::REPLAY_FORBIDDEN) ? 403 : 401;
                }
                next = nc + 1;
            } else if (!m_config->has(SIPAuthServerConfig::VERIFY_STALE)) {
                // authenticate answers with a fresh challenge.
                return 401;
            }
        }
    }

    // Verification: "uri" and "opaque" are not compared.
    const UniStr requestUri = request->getRequestURI().toString(false);
    const UniStr expected = SIPAuth::computeDigestResponse(user, realm, password, request->getMethodName(),
                                                           requestUri, nonce, ncText, cnonce, hasQop ? qop : UniStr());
    // The digest is checked before the nonce's age, so only right credentials on an old nonce earn
    // the stale challenge, and the user stays unbound.
    if (!sameText(authorization.getParameter("response"), expected)) return 403;
    if (!currentNonce) {
        out = makeChallenge(request, true);
        return 401;
    }
    m_userName = user;
    // The constructor sets NEW_NONCE_ON_SUCCESS whenever AUTHENTICATION_INFO is set. newNonce
    // resets the count to 1, so next is used only in the else branch.
    if (m_config->has(SIPAuthServerConfig::NEW_NONCE_ON_SUCCESS)) {
        newNonce();
        if (m_config->has(SIPAuthServerConfig::AUTHENTICATION_INFO)) {
            // rspauth is the digest with an empty method over the nonce the client used, while
            // nextnonce carries the nonce just made.
            const UniStr rspauth = SIPAuth::computeDigestResponse(user, realm, password, UniStr(""), requestUri,
                                                                  nonce, ncText, cnonce, hasQop ? qop : UniStr());
            std::string info = "nextnonce=\"";
            info += m_nonce.view();
            info += "\",";
            if (hasQop && !qop.isEmpty()) {
                info += "qop=";
                info += qop.view();
                info += ", ";
            }
            info += "rspauth=\"";
            info += rspauth.view();
            info += "\", nonce=\"";
            info += nonce.view();
            info += "\", nc=\"";
            info += ncText.view();
            info += '"';
            out = UniRef<SIPHeaderField>(new SIPHeaderField(SIP_HDR_AUTHENTICATION_INFO));
            out->setValue(info.c_str());
        }
    } else {
        // int64 keeps nc + 1 from wrapping: nc INT32_MAX gives next 2147483648, which is stored as
        // INT32_MAX.
        m_expectedNC = static_cast<int>(next > INT32_MAX ? INT32_MAX : next);
    }
    return 200;
}
