// The provisioning exchange with the operator's management server (PXS),
// the token refresh and the framing of user-agent API requests.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/system/CPUInfo.h"
#include "base/strings/Base64.h"
#include "base/logging/UniLogger.h"
#include "base/system/UniRand.h"
#include "base/logging/UniRedact.h"
#include "engine/pxs/ClusterProbe.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/calls/VAMHandler.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "engine/core/VorlixUpdate.h"
#include "net/auth/AuthCertificate.h"
#include "net/http/HttpAction.h"
#include "net/http/HttpActionResult.h"
#include "net/sockets/NetUtils.h"

namespace {

// Paths appended to the server host by pxsUrl; the provisioning path serves both full provisioning
// and the token refresh.
constexpr const char* kProvisioningPath = "/VorlixCarrierServer/provisioning";
constexpr const char* kUserAgentApiPath = "/VorlixCarrierServer/useragentapi";
// Both are compared with isVersionLower: servers below the minimum are rejected, and servers at or
// above kVersion3 set m_pxsVersion3.
constexpr const char* kMinimumServerVersion = "2.5.0";
constexpr const char* kVersion3 = "3.0.0";
// Used for both timeouts passed to HttpAction::execute in every request made here.
constexpr int kRequestTimeoutMs = 10000;
// The unnamed bit of a hard-wired server below the required version.
constexpr uint64_t kUnsupportedServerHardwired = 0x100000;

// Returns an empty string for empty input without calling the encoder.
UniStr base64Of(const UniStr& text) {
    if (text.isEmpty()) return UniStr();
    EncoderBase64 enc;
    return enc.encode(text);
}

// Splits on semicolon, comma, space or tab and drops empty pieces, so "a; b,,c" yields a, b, c and
// a string of only separators yields an empty array. The loop reads through the terminating NUL so
// that the last name is flushed.
UniStrArray splitServerNames(const UniStr& text) {
    UniStrArray names;
    std::string cur;
    for (const char* p = text.c_str();; ++p) {
        const char c = *p;
        if (c == '\0' || c == ';' || c == ',' || c == ' ' || c == '\t') {
            if (!cur.empty()) names.add(cur.c_str());
            cur.clear();
            if (c == '\0') break;
        } else {
            cur.push_back(c);
        }
    }
    return names;
}

// Splits on dots and converts each piece with strtol, so a non-numeric piece becomes 0 and "2.5"
// yields {2, 5}.
std::vector<long> versionParts(const UniStr& v) {
    std::vector<long> parts;
    std::stringstream ss(std::string(v.view()));
    std::string item;
    while (std::getline(ss, item, '.')) parts.push_back(std::strtol(item.c_str(), nullptr, 10));
    return parts;
}

}  // namespace

// The download pointer is swapped out under m_updateLock so that nothing else can reach it; it is
// then stopped, joined and released after the lock has been dropped. The cluster probe is reset
// last because its request callback captures this.
VorlixCfg::~VorlixCfg() {
    VorlixUpdate* update;
    {
        std::lock_guard<std::mutex> g(m_updateLock);
        update = std::exchange(m_updateDownload, nullptr);
    }
    if (update) {
        // Its thread holds a reference of its own and calls back into the
        // store: it must end before the store goes.
        update->stop();
        update->join();
        update->release();
    }
    m_clusterProbe.reset();
}

// Compares numerically part by part, padding the shorter list with zeros, and answers whether
// reported is strictly below required. Example: required 2.5.0 and reported 2.4.9 first differ at
// 5 against 4, so the result is true; 3.0 against 3.0.0 is equal, so false.
bool VorlixCfg::isVersionLower(const UniStr& required, const UniStr& reported) {
    const std::vector<long> a = versionParts(required), b = versionParts(reported);
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const long x = i < a.size() ? a[i] : 0;
        const long y = i < b.size() ? b[i] : 0;
        if (x != y) return y < x;
    }
    return false;
}

// Any model not starting with iPad maps to IOS_IPHONE; only models that are neither iPhone nor
// iPod also log a warning.
UniStr VorlixCfg::getPlatformWord() const {
    const UniStr model = m_core ? getMachineModel() : m_product.machineModel();
    if (model.startsWith("iPad")) return UniStr("IOS_IPAD");
    if (!model.startsWith("iPhone") && !model.startsWith("iPod"))
        m_logger->warn("Non expected iOS platform found: %s, fallback to iPhone", model.c_str());
    return UniStr("IOS_IPHONE");
}

// Credentials, the forced address, the current server and the URLs below are all guarded by
// m_provisioningLock, while the token lives under m_lock.
void VorlixCfg::setPXSCredentials(const UniStr& login, const UniStr& password) {
    UniLockGuard<UniMutex> g(m_provisioningLock);
    m_pxsLogin = login;
    m_pxsPassword = password;
}

UniStr VorlixCfg::getPXSLogin() const {
    UniLockGuard<UniMutex> g(m_provisioningLock);
    return m_pxsLogin;
}

void VorlixCfg::setForcedServerAddress(const UniStr& address) {
    UniLockGuard<UniMutex> g(m_provisioningLock);
    m_forcedServerAddress = address;
}

UniStr VorlixCfg::getCurrentPXSServer() const {
    UniLockGuard<UniMutex> g(m_provisioningLock);
    return m_currentPXSServer;
}

UniStr VorlixCfg::getRegisterURL() const {
    UniLockGuard<UniMutex> g(m_provisioningLock);
    return m_registerURL;
}

UniStr VorlixCfg::getPasswordRecoveryURL() const {
    UniLockGuard<UniMutex> g(m_provisioningLock);
    return m_passwordRecoveryURL;
}

UniStr VorlixCfg::getProvisioningError() const {
    UniLockGuard<UniMutex> g(m_provisioningLock);
    return m_provisioningError;
}

void VorlixCfg::setProvisioningError(const UniStr& text) {
    UniLockGuard<UniMutex> g(m_provisioningLock);
    m_provisioningError = text;
}

Url VorlixCfg::getUserAgentApiUrl() const {
    UniLockGuard<UniMutex> g(m_provisioningLock);
    return m_userAgentApiUrl;
}

UniStr VorlixCfg::getToken() const {
    UniLockGuard<UniMutex> g(m_lock);
    return m_server.token;
}

// Reads the whole certificate file and loads it as PEM. Returns nullptr when the path is empty,
// the file can't be opened, or loading or validation fails. A non-null result carries a reference
// that the caller must release.
AuthCertificate* VorlixCfg::getPXSCertificate() const {
    const UniStr path = m_product.pxsCertificatePath();
    if (path.isEmpty()) return nullptr;
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in) return nullptr;
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto* cert = new AuthCertificate(static_cast<const void*>(nullptr), AuthCertificate::CERT_ENC_X509_ASN,
                                     AuthCertificate::FP_SHA256);
    if (!cert->load(pem.data(), static_cast<int>(pem.size()), AuthCertificate::CERT_ENC_PEM) || !cert->isValid()) {
        cert->release();
        return nullptr;
    }
    return cert;
}

// Attaches the client certificate and sets the TLS peer name and CA file. Returns false without
// touching the action when no certificate is available, and every PXS request made here stops on
// that false. The local certificate reference is released once the certificate has been handed to
// the action.
bool VorlixCfg::setupPXSRequest(HttpAction& action, const UniStr& peerName) const {
    AuthCertificate* cert = getPXSCertificate();
    if (cert == nullptr) return false;
    action.setClientCertificate(cert);
    cert->release();
    const UniStr ca = m_product.pxsCAFile();
    action.setTlsPeer(peerName.c_str(), ca.c_str());
    return true;
}

// Built lazily and only once, under its own mutex; the probe reuses setupPXSRequest for its
// requests and uses the product's PXS port.
ClusterProbe* VorlixCfg::getClusterProbe() {
    std::lock_guard<std::mutex> g(m_clusterProbeLock);
    if (!m_clusterProbe) {
        m_clusterProbe = std::make_unique<ClusterProbe>(
            [this](HttpAction& action, const UniStr& peerName) { return setupPXSRequest(action, peerName); },
            m_product.pxsPort());
    }
    return m_clusterProbe.get();
}

Url VorlixCfg::pxsUrl(const UniStr& host, const char* path) const {
    std::string u = "https://";
    u += host.c_str();
    if (m_product.pxsPort() != 443) u += ":" + std::to_string(m_product.pxsPort());
    u += path;
    return Url(u.c_str());
}

// Redacts key/value pairs before logging, then writes one debug line per non-empty line, with
// trailing carriage returns removed.
void VorlixCfg::logAnswer(UniLogger* logger, const char* prefix, const HttpActionResult& answer) {
    const UniStr text = UniRedact::redactPairs(answer.toString().view());
    std::stringstream ss{std::string(text.view())};
    std::string line;
    while (std::getline(ss, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) logger->debug("%s   %s", prefix, line.c_str());
    }
}

// Appends address/peer-name pairs to out and returns 0, or returns an error code when resolving
// failed. The cluster probe is tried first; only when it fails are the names taken as IPv4
// literals or resolved through DNS.
uint64_t VorlixCfg::collectTargets(const UniStrArray& names, bool userDefined, std::vector<Target>& out) {
    UniStr forced;
    {
        UniLockGuard<UniMutex> g(m_provisioningLock);
        forced = m_forcedServerAddress;
    }
    UniStrArray probed;
    ClusterProbe* probe = getClusterProbe();
    if (probe->probe(names, probed, forced)) {
        m_logger->info("Provisioning IP list setup by ClusterProbe");
        // A forced address stands for the first configured name.
        const UniStr peer = forced.isEmpty() ? probe->getClusterName() : names.get(0);
        for (int i = 0; i < probed.size(); ++i) out.push_back({probed.get(i), peer});
        return 0;
    }
    m_logger->info("Provisioning IP list setup by fallback procedure.");
    // The DNS server list serves here only for logging and for choosing the error code below.
    const UniStrArray dns = NetUtils::getDNSServers();
    if (dns.size() == 0) {
        m_logger->warn("No local DNS configured.");
    } else {
        m_logger->info("Found %d local DNS.", dns.size());
        for (int i = 0; i < dns.size(); ++i) m_logger->info("  Local DNS[%d] = %s", i, dns.get(i).c_str());
    }
    bool neededResolving = false, resolvedAny = false;
    for (int i = 0; i < names.size(); ++i) {
        const UniStr name = names.get(i);
        // A literal address is its own peer name and needs no lookup.
        if (NetUtils::isIPv4Address(name.c_str())) {
            out.push_back({name, name});
            continue;
        }
        neededResolving = true;
        m_logger->info("DNS: Trying to resolve \"%s\"", name.c_str());
        const uint32_t ip = NetUtils::resolve(name.c_str());
        // A zero from resolve means failure; a resolved address is kept with the original name as
        // its TLS peer.
        if (ip != 0) {
            const UniStr a = NetUtils::formatIPv4Address(ip);
            m_logger->info("DNS: PASS - Resolved \"%s\" = %s", name.c_str(), a.c_str());
            out.push_back({a, name});
            resolvedAny = true;
        } else {
            m_logger->warn("DNS: FAIL - Unable to resolve \"%s\"", name.c_str());
        }
    }
    // Fails only when at least one name needed DNS and none of them resolved; a literal address in
    // the list does not count as resolved. When local DNS servers exist, a user-defined name gets
    // the connecting-to-server code instead of the DNS code.
    if (neededResolving && !resolvedAny) {
        if (userDefined && dns.size() > 0) {
            m_logger->error("Cannot resolve the user defined server name.");
            return CORE_RESULT_ERR_PROV_CONNECTING_TO_SERVER_RETRY;
        }
        m_logger->error("Could not find a functional DNS.");
        return CORE_RESULT_ERR_PROV_UNREACHABLE_DNS_RETRY;
    }
    return 0;
}

// Uses only the first name: a literal is parsed, anything else is resolved, and the OS is asked
// which interface routes there. Falls back to the first local IP. Returns an empty string when
// there is none, and the localIPAddr parameter is then not sent.
UniStr VorlixCfg::bestLocalAddress(const UniStrArray& names, const UniStrArray& localIPs) {
    const UniStr target = names.size() ? names.get(0) : UniStr();
    const uint32_t dest = NetUtils::isIPv4Address(target.c_str()) ? NetUtils::parseIPv4Address(target.c_str())
                                                                   : NetUtils::resolve(target.c_str());
    const uint32_t best = dest ? NetUtils::getBestInterface(dest) : 0;
    if (best != 0) {
        const UniStr a = NetUtils::formatIPv4Address(best);
        m_logger->info("Best local interface for target server \"%s\" is %s.", target.c_str(), a.c_str());
        return a;
    }
    if (localIPs.size() > 0) {
        m_logger->error("Could not find best local interface for target server \"%s\", using %s.", target.c_str(),
                        localIPs.get(0).c_str());
        return localIPs.get(0);
    }
    m_logger->error(
        "Could not find best local interface and address for target server \"%s\" and none local IPs are available.",
        target.c_str());
    return UniStr();
}

// Returns 0 on success or a result code. Builds an ordered URL list, posts the provisioning
// request to each URL until one answers, and checks the server version. Only then does it store
// the server and apply the answer.
uint64_t VorlixCfg::performPXSProvisioning(bool useRedirectServer) {
    if (!isProvisioned()) return CORE_RESULT_ERR_PROV_UNSUPPORTED;
    m_logger->info("Performing PXS provisioning...");

    const bool userDefined = m_product.hasUserDefinedServers();
    // The written text, including any leading star, is what setLastUser stores on success.
    const UniStr written = (userDefined ? getLastUser() : m_product.pxsServers()).trim();
    UniStr text = written;
    // A leading star keeps the configured order; without it, the list starts at a random entry.
    const bool ordered = text.startsWith("*");
    if (ordered) text = UniStr(text.c_str() + 1);
    m_logger->info("%s PXS servers (%s): \"%s\"", userDefined ? "User defined" : "Hardwired",
                   ordered ? "ordered" : "random", text.c_str());
    // Empty text means the user must enter a server when servers are user defined, and an
    // unconfigured product otherwise.
    if (text.isEmpty())
        return userDefined ? CORE_RESULT_ERR_PROV_AUTH_REQUIRED : CORE_RESULT_ERR_PROV_SERVER_NOT_CONFIGURED;

    const UniStrArray names = splitServerNames(text);
    const UniStrArray localIPs = readLocalAddresses();
    // No local address or no parsed name is reported as a network that is not available, with a
    // retry code.
    if (localIPs.size() == 0 || names.size() == 0) return CORE_RESULT_ERR_PROV_NETWORK_NOT_AVAILABLE_RETRY;
    m_logger->info("Found %d local IP.", localIPs.size());
    for (int i = 0; i < localIPs.size(); ++i) m_logger->info("  Local IP[%d] = %s", i, localIPs.get(i).c_str());

    std::vector<Target> targets;
    // collectTargets returns nonzero only for errors, and any error ends provisioning here.
    if (const uint64_t r = collectTargets(names, userDefined, targets)) return r;

    // The URL list: the redirect host first, the current server last.
    std::vector<Target> urls;
    if (useRedirectServer) {
        const UniStr host = getRedirectHost();
        if (!host.isEmpty()) urls.push_back({host, host});
    }
    // Rotation keeps the relative order: with three targets and start 1, the order is 1, 2, 0. A
    // starred list always starts at 0.
    if (targets.size() >= 2) {
        const int count = static_cast<int>(targets.size());
        const int start = ordered ? 0 : UniRand::getInstance()->nextInt(0, count - 1);
        for (int i = 0; i < count; ++i) urls.push_back(targets[static_cast<size_t>((start + i) % count)]);
    } else if (targets.size() == 1) {
        urls.push_back(targets[0]);
    }
    {
        UniLockGuard<UniMutex> g(m_provisioningLock);
        // The server from the last success is appended after all configured targets.
        if (!m_currentPXSServer.isEmpty()) urls.push_back({m_currentPXSServer, m_currentPXSName});
    }

    UniStr login, password;
    {
        UniLockGuard<UniMutex> g(m_provisioningLock);
        login = m_pxsLogin;
        password = m_pxsPassword;
    }
    const UserSettingsParams settings = getUserSettings();
    const UniStr platform = getPlatformWord();
    // Computed once before the loop, so every server receives the same localIPAddr.
    const UniStr localAddr = bestLocalAddress(names, localIPs);
    const UniStr whiteLabel = m_core ? m_core->getWhiteLabelProductName() : UniStr("Vorlix");

    HttpActionResult answer;
    bool haveAnswer = false;
    Target answered;
    // Stops at the first usable answer. A null result, or an error without errorCode, counts as a
    // connection failure and moves on to the next URL, as does any server error code other than
    // 401.
    for (size_t j = 0; j < urls.size() && !haveAnswer; ++j) {
        const int jj = static_cast<int>(j);
        const Url url = pxsUrl(urls[j].address, kProvisioningPath);
        UrlList list;
        list.add(url);
        HttpAction action(list);
        action.addParameter("platform", platform.c_str(), true);
        action.addParameter("version", VorlixCore::kVersion, true);
        if (!localAddr.isEmpty()) action.addParameter("localIPAddr", localAddr.c_str(), true);
        action.addParameter("whitelabel", whiteLabel.c_str(), true);
        action.addParameter("sip_supportPublishPresence", settings.enablePresence ? "true" : "false", true);
        action.addParameter("sip_supportPublishInstantMsg", settings.enableInstantMsg ? "true" : "false", true);
        if (!login.isEmpty()) action.addParameter("userLogin", login.c_str(), true);
        // The password is sent base64 encoded.
        if (!password.isEmpty()) action.addParameter("userPassword", base64Of(password).c_str(), true);
        m_logger->info("PXS server[%d]: Connecting to %s:%d...", jj, url.getHost(), url.getPort());
        // A certificate failure ends the whole loop rather than moving to the next server.
        if (!setupPXSRequest(action, urls[j].peerName)) {
            m_logger->warn("PXS server[%d]: Missing or invalid PXS certificate", jj);
            break;
        }
        action.setKeepAlive();
        HttpActionResult* result = action.execute(kRequestTimeoutMs, kRequestTimeoutMs);
        if (result && m_logger->isDebugEnabled()) {
            m_logger->debug("PXS server[%d]: Provisioning HAR:", jj);
            const std::string prefix = "PXS server[" + std::to_string(jj) + "]: ";
            logAnswer(m_logger, prefix.c_str(), *result);
        }
        if (result == nullptr || (result->isError() && !result->hasKey("errorCode"))) {
            m_logger->warn("PXS server[%d]: Connection failed.", jj);
            continue;
        }
        if (result->isError()) {
            const int code = static_cast<int>(std::strtol(result->getValue("errorCode").c_str(), nullptr, 10));
            // A 401 ends provisioning at once and keeps the registration and password-recovery
            // URLs from the answer for getRegisterURL and getPasswordRecoveryURL.
            if (code == 401) {
                m_logger->warn("PXS server[%d]: Server returned error %d (invalid credentials).", jj, code);
                UniLockGuard<UniMutex> g(m_provisioningLock);
                m_registerURL = result->getValue("registerURL");
                m_passwordRecoveryURL = result->getValue("passwordRecoveryURL");
                return CORE_RESULT_ERR_PROV_AUTH_REQUIRED;
            }
            m_logger->warn("PXS server[%d]: Server returned error %d.", jj, code);
            continue;
        }
        m_logger->info("PXS server[%d]: Provisioning data received.", jj);
        answer = *result;
        answered = urls[j];
        haveAnswer = true;
    }
    // Clearing the current server means the next attempt will not append a server that just
    // failed.
    if (!haveAnswer) {
        UniLockGuard<UniMutex> g(m_provisioningLock);
        m_currentPXSServer = UniStr();
        m_currentPXSName = UniStr();
        return userDefined ? CORE_RESULT_ERR_PROV_CONNECTING_TO_SERVER_RETRY : CORE_RESULT_ERR_PROV_CONNECTING_TO_SERVER;
    }

    bool accepted = false;
    if (!answer.hasKey("versionPXS")) {
        m_logger->error("PXS: Server doesn't report its version.");
    } else {
        const UniStr version = answer.getValue("versionPXS");
        if (version.isEmpty()) {
            m_logger->error("PXS: Server reports an empty version.");
        } else {
            m_logger->info("PXS: Server reports its version = %s", version.c_str());
            {
                UniLockGuard<UniMutex> g(m_lock);
                m_server.serverVersion = version;
            }
            // m_pxsVersion3 is set when the version is 3.0.0 or higher, or when the product marks
            // the server as Tidewell; acceptance needs 2.5.0 or higher. Example: 2.6 is accepted
            // but is not version 3. A missing or empty version skips both checks, rejects the
            // server and leaves m_pxsVersion3 as it was.
            m_pxsVersion3 = !isVersionLower(UniStr(kVersion3), version) || m_product.isTidewellServer();
            accepted = !isVersionLower(UniStr(kMinimumServerVersion), version);
        }
    }
    if (!accepted) {
        m_logger->error("PXS: Provisioning failed, PXS Server version >= %s is required", kMinimumServerVersion);
        UniLockGuard<UniMutex> g(m_provisioningLock);
        m_currentPXSServer = UniStr();
        m_currentPXSName = UniStr();
        return userDefined ? CORE_RESULT_ERR_PROV_UNSUPPORTED_SERVER_RETRY : kUnsupportedServerHardwired;
    }

    {
        // The provisioning lock is taken before m_lock; nesting the two in the opposite order
        // elsewhere could deadlock. The server, credentials and applied defaults all change while
        // both locks are held.
        UniLockGuard<UniMutex> pg(m_provisioningLock);
        UniLockGuard<UniMutex> g(m_lock);
        m_currentPXSServer = answered.address;
        m_currentPXSName = answered.peerName;
        if (userDefined) setLastUser(written);
        // The provisioning credentials become the SIP auth credentials before applyDefaults runs.
        m_defaults.sip_authUsername = login;
        m_defaults.sip_authPassword = password;
        applyProvisioningData(answer);
        applyUserSettingsPermissions(answer);
        applyDefaults();
        if (answer.hasKey("versionLatest")) {
            m_update.latestVersion = answer.getValue("versionLatest");
            m_logger->info("PXS: Server reports latest available client version = %s", m_update.latestVersion.c_str());
        }
        if (answer.hasKey("versionRequired")) {
            m_update.minimumVersion = answer.getValue("versionRequired");
            m_logger->info("PXS: Server reports latest required client version = %s",
                           m_update.minimumVersion.c_str());
        }
        // When no latest version is given, the required version is used in its place.
        if (m_update.latestVersion.isEmpty()) m_update.latestVersion = m_update.minimumVersion;
        const UniStr upgrade = m_defaults.URL_Upgrade;
        // A value with a scheme is used as it is; otherwise it is appended to the provisioned
        // server's base URL.
        if (upgrade.indexOf("://") >= 0) {
            m_update.fileUrl = Url(upgrade);
        } else {
            const Url base = pxsUrl(m_currentPXSServer, "");
            m_update.fileUrl = Url((std::string(base.text()) + upgrade.c_str()).c_str());
        }
        // Built from whatever token m_server holds after the apply calls above; refreshPXSToken
        // rebuilds this URL with a new token.
        m_userAgentApiUrl = pxsUrl(m_currentPXSServer, kUserAgentApiPath);
        m_userAgentApiUrl.addParameter("token", m_server.token.c_str(), true);
    }
    // Runs after both locks have been released.
    readUserConfig();
    if (m_core) {
        if (VAMHandler* vam = m_core->getVAMHandler()) vam->setPollInterval(getParams());
    }
    return 0;
}

// Asks the current server for a new token, using the stored credentials. On success the token is
// stored under m_lock, the user-agent API URL is rebuilt under the provisioning lock, and the SIP
// endpoint handler receives the token. The two locks are taken one after the other, never nested.
// Returns false on any failure, including an answer that has no token.
bool VorlixCfg::refreshPXSToken() {
    if (!isProvisioned()) return false;
    UniStr server, peer, login, password;
    {
        UniLockGuard<UniMutex> g(m_provisioningLock);
        server = m_currentPXSServer;
        peer = m_currentPXSName;
        login = m_pxsLogin;
        password = m_pxsPassword;
    }
    UrlList list;
    list.add(pxsUrl(server, kProvisioningPath));
    HttpAction action(list);
    action.addParameter("platform", getPlatformWord().c_str(), true);
    action.addParameter("userLogin", login.c_str(), true);
    // The login is always sent here, but the password only when it is non-empty.
    if (!password.isEmpty()) action.addParameter("userPassword", base64Of(password).c_str(), true);
    const UniStr whiteLabel = m_core ? m_core->getWhiteLabelProductName() : UniStr("Vorlix");
    action.addParameter("whitelabel", whiteLabel.c_str(), true);
    if (!setupPXSRequest(action, peer)) return false;
    action.setKeepAlive();
    HttpActionResult* result = action.execute(kRequestTimeoutMs, kRequestTimeoutMs);
    if (result == nullptr || result->isError()) {
        // Details are redacted before they are logged.
        const UniStr details = result ? UniRedact::redactPairs(result->toString().view()) : UniStr();
        m_logger->error("Failed to retrieve a valid PXS token. Details: %s.", details.c_str());
        return false;
    }
    if (!result->hasKey("token")) return false;
    const UniStr token = result->getValue("token");
    {
        UniLockGuard<UniMutex> g(m_lock);
        m_server.token = token;
    }
    {
        UniLockGuard<UniMutex> g(m_provisioningLock);
        m_userAgentApiUrl = pxsUrl(server, kUserAgentApiPath);
        m_userAgentApiUrl.addParameter("token", token.c_str(), true);
    }
    if (m_core) {
        if (EndpointHandler* sip = m_core->getSIPEndpointHandler()) {
            sip->setPXSToken(token);
            // The handler reference obtained from the core is released after use.
            sip->release();
        }
    }
    return true;
}

// Points the action at the current user-agent API URL, which already carries the token, and adds
// the api and userLogin parameters. Fails with an error text when no certificate is available. On
// success the action is ready for sendPXSApiRequest.
bool VorlixCfg::preparePXSApiRequest(const char* apiName, HttpAction& action, UniStr& error) {
    Url url;
    UniStr login, peer;
    {
        UniLockGuard<UniMutex> g(m_provisioningLock);
        url = m_userAgentApiUrl;
        login = m_pxsLogin;
        peer = m_currentPXSName;
    }
    UrlList list;
    list.add(url);
    action.setUrlList(list);
    if (!setupPXSRequest(action, peer)) {
        error = "Cannot set the PXS certificate.";
        return false;
    }
    action.addParameter("api", apiName, true);
    action.addParameter("userLogin", login.c_str(), true);
    action.setKeepAlive();
    return true;
}

// Sends the action and returns true on success. On failure, error holds either the server's code
// and description or a contact failure message. answer receives a copy of any result, even an
// error one.
bool VorlixCfg::sendPXSApiRequest(HttpAction& action, UniStr& index, HttpActionResult& answer, UniStr& error) {
    // index is both input and output; an empty index skips the index exchange entirely.
    if (!index.isEmpty()) action.addParameter("index", index.c_str(), true);
    HttpActionResult* result = action.execute(kRequestTimeoutMs, kRequestTimeoutMs);
    if (result) answer = *result;
    if (result == nullptr || result->isError()) {
        if (result && result->hasKey("errorCode")) {
            // snprintf truncates the message to the buffer size.
            char buf[512];
            std::snprintf(buf, sizeof buf, "Server Error %s: %s.", result->getValue("errorCode").c_str(),
                          result->getValue("errorDescription").c_str());
            error = buf;
        } else {
            error = "Cannot contact server";
        }
        return false;
    }
    if (index.isEmpty()) return true;
    if (!result->hasKey("index")) {
        error = "Index not specified in the response";
        return false;
    }
    const UniStr got = result->getValue("index");
    char buf[512];
    // An index starting with a minus asks the server for a new one: an echo of the same value is
    // rejected, and any other value replaces index. Example: request -1 and answer 42 leave index
    // as 42.
    if (index.startsWith("-")) {
        if (got == index) {
            std::snprintf(buf, sizeof buf, "Invalid index \"%s\" in the response", index.c_str());
            error = buf;
            return false;
        }
        index = got;
        return true;
    }
    // Any other index must come back unchanged.
    if (got != index) {
        std::snprintf(buf, sizeof buf, "Index \"%s\" in the response must be the same as the one passed in the request",
                      index.c_str());
        error = buf;
        return false;
    }
    return true;
}
