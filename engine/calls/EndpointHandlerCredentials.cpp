// The credentials cache of an endpoint handler: answers the SIP stack's
// challenges from the cache, from the configured account, or by asking the
// application and blocking the asking thread until it answers. Nothing
// here logs a user's password.
#include <chrono>

#include "base/logging/UniLogger.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/core/VorlixApplication.h"
#include "engine/core/VorlixCore.h"
#include "telephony/call/TlcEndpoint.h"

namespace {

// "DOMAIN\USER" gives the domain and the user; other texts stay whole.
void splitDomain(std::string& user, std::string& domain) {
    // Splits at the first backslash: "CORP\alice" gives domain "CORP" and user "alice", and
    // "CORP\alice\x" gives user "alice", because text after a second backslash is dropped. Without
    // a backslash, both user and the caller's domain stay as they were.
    const size_t slash = user.find('\\');
    if (slash == std::string::npos) return;
    domain = user.substr(0, slash);
    const size_t next = user.find('\\', slash + 1);
    user = user.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
}

}  // namespace

// Uses the steady clock, so a change of the wall clock neither stretches nor cuts the pending wait
// in onCredentialsRequest.
int64_t EndpointHandler::credentialsNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// wait_for releases the lock while waiting and may return early on a notify or spuriously. The
// caller's loop checks the entry's state again, so an early return does no harm.
void EndpointHandler::credentialsPendingWait(std::unique_lock<std::mutex>& lock, int ms) {
    m_credentialsChanged.wait_for(lock, std::chrono::milliseconds(ms));
}

// The cache is keyed by realm and identity together, and the search is linear. The caller must
// hold m_credentialsLock.
int EndpointHandler::findCredentials(const std::string& realm, const std::string& identity) const {
    for (size_t i = 0; i < m_credRealms.size(); ++i)
        if (m_credRealms[i] == realm && m_credIdentities[i] == identity) return static_cast<int>(i);
    return -1;
}

// The same index is erased from all five columns so that they stay parallel. The caller holds
// m_credentialsLock.
void EndpointHandler::removeCredentialsAt(int index) {
    const auto at = static_cast<long>(index);
    m_credRealms.erase(m_credRealms.begin() + at);
    m_credIdentities.erase(m_credIdentities.begin() + at);
    m_credUsers.erase(m_credUsers.begin() + at);
    m_credPasswords.erase(m_credPasswords.begin() + at);
    m_credStates.erase(m_credStates.begin() + at);
}

// Waiters woken here find no entry and return false.
void EndpointHandler::clearCredentials() {
    std::lock_guard<std::mutex> g(m_credentialsLock);
    m_credRealms.clear();
    m_credIdentities.clear();
    m_credUsers.clear();
    m_credPasswords.clear();
    m_credStates.clear();
    m_credentialsChanged.notify_all();
}

bool EndpointHandler::onCredentialsRequest(const std::string& realm, std::string& user, std::string& password,
                                           std::string& domain, bool retry) {
    const VorlixCfgParams p = m_core->getCfgParams();
    std::string identity;
    // Without an endpoint or its config, identity stays empty, so such requests share one entry
    // per realm.
    if (TlcEndpoint* ep = getEndpoint()) {
        if (const TlcEpConfig* c = ep->getConfig()) identity = c->localAddress.c_str();
    }
    bool askApplication = false;
    std::string entryUser, entryPassword;
    {
        std::unique_lock<std::mutex> lock(m_credentialsLock);
        int i = findCredentials(realm, identity);
        // A new entry starts PENDING. A configured user or password is answered at once, without
        // asking the application.
        if (i < 0) {
            m_credRealms.push_back(realm);
            m_credIdentities.push_back(identity);
            m_credUsers.emplace_back();
            m_credPasswords.emplace_back();
            m_credStates.push_back(CREDENTIAL_PENDING);
            i = static_cast<int>(m_credRealms.size()) - 1;
            if (!m_epConfig.authUserName.empty() || !m_epConfig.authPassword.empty()) {
                m_credUsers[i] = m_epConfig.authUserName.c_str();
                m_credPasswords[i] = m_epConfig.authPassword.c_str();
            } else {
                askApplication = true;
            }
        } else {
            // A retry means the stack saw the last answer for this realm
            // refused, whether or not its verdict has reached us yet.
            if (retry && m_credStates[i] == CREDENTIAL_PENDING) m_credStates[i] = CREDENTIAL_REJECTED;
            // Waits up to 4000 ms in 20 ms steps. ACCEPTED reuses the entry, REJECTED asks the
            // application, and a vanished entry fails. If the entry is still PENDING when the time
            // runs out, its cached values are given again.
            const int64_t begin = credentialsNowMs();
            for (;;) {
                i = findCredentials(realm, identity);
                if (i < 0 || m_credStates[i] == CREDENTIAL_ACCEPTED) break;
                if (m_credStates[i] == CREDENTIAL_REJECTED) {
                    askApplication = true;
                    break;
                }
                if (credentialsNowMs() - begin > kCredentialsPendingWaitMs) break;
                credentialsPendingWait(lock, kCredentialsPendingStepMs);
            }
            if (i < 0) return false;  // emptied by uninit meanwhile
        }
        // The values are copied under the lock, so what follows does not need it.
        entryUser = m_credUsers[i];
        entryPassword = m_credPasswords[i];
    }

    if (!askApplication) {
        user = entryUser;
        password = entryPassword;
        splitDomain(user, domain);
        return true;
    }

    if (m_stopping) return false;
    // The user proposed to the application is the cached user, or the configured SIP alias when
    // the cache holds none.
    const std::string proposed = entryUser.empty() ? std::string(p.sip_alias.c_str()) : entryUser;
    // The wait count acts as a gate: only the request that raises it to 1 goes on. Others undo
    // their increment and fail, and setUSernameAndPassword signals when it brings the count back
    // to 0.
    const int32_t count = ++m_credentialsWaitCount;
    if (count != 1) {
        --m_credentialsWaitCount;
        if (m_stopping)
            m_logger->info("Ignoring credentials request because of endpoint uninitialization.");
        else
            m_logger->error("Ignoring overlapped credentials requests (wait count = %d).", static_cast<int>(count));
        return false;
    }
    {
        std::lock_guard<std::mutex> g(m_answerLock);
        m_requestedUser = proposed.c_str();
    }
    m_credentialsAnswered.wait(0);  // a stale signal must not end this wait
    if (VorlixApplication* app = m_core->getApplication(); app && !m_core->isStopping())
        app->onCredentialsRequest(this, UniStr(realm.c_str()));
    // This wait has no timeout. It ends on the signal from setUSernameAndPassword or, per the
    // header, from uninit.
    m_credentialsAnswered.waitNoTimeOut();
    {
        std::lock_guard<std::mutex> g(m_answerLock);
        m_requestedUser = UniStr();
    }
    if (m_stopping) {
        m_logger->info("Aborting credentials request because of endpoint uninitialization.");
        return false;
    }
    // The answer is copied out and cleared so that takeStoredCredentials, which reads the same
    // fields, cannot consume it later. The cache entry is updated only if uninit has not removed
    // it, and its state is left as it is.
    if (m_credentialsGiven) {
        {
            std::lock_guard<std::mutex> g(m_answerLock);
            user = m_answeredUser.c_str();
            password = m_answeredPassword.c_str();
            m_answeredUser = UniStr();
            m_answeredPassword = UniStr();
        }
        {
            std::lock_guard<std::mutex> g(m_credentialsLock);
            const int i = findCredentials(realm, identity);
            if (i >= 0) {
                m_credUsers[i] = user;
                m_credPasswords[i] = password;
            }
        }
        splitDomain(user, domain);
        return true;
    }
    // A declined request removes the entry, unless it was ACCEPTED meanwhile, so the next
    // challenge starts a fresh one. Waiters on that entry are woken and fail.
    std::lock_guard<std::mutex> g(m_credentialsLock);
    const int i = findCredentials(realm, identity);
    if (i >= 0 && m_credStates[i] != CREDENTIAL_ACCEPTED) {
        if (m_credStates[i] == CREDENTIAL_PENDING) m_credStates[i] = CREDENTIAL_REJECTED;
        removeCredentialsAt(i);
        m_credentialsChanged.notify_all();
    }
    return false;
}

// Identity is built exactly as in onCredentialsRequest so that the keys match. ACCEPTED is final,
// and a later failure for the same key does not downgrade it. The result is always 0.
int EndpointHandler::onCredentialsResult(const std::string& realm, bool success) {
    std::string identity;
    if (TlcEndpoint* ep = getEndpoint()) {
        if (const TlcEpConfig* c = ep->getConfig()) identity = c->localAddress.c_str();
    }
    std::lock_guard<std::mutex> g(m_credentialsLock);
    const int i = findCredentials(realm, identity);
    if (i >= 0 && m_credStates[i] != CREDENTIAL_ACCEPTED) {
        m_credStates[i] = success ? CREDENTIAL_ACCEPTED : CREDENTIAL_REJECTED;
        m_credentialsChanged.notify_all();
    }
    return 0;
}

// An answer counts only while a request waits. For example, a count of 1 drops to 0 and signals
// the waiter. A count above 1 is restored and logged instead. Given false leaves the answer fields
// untouched, and the waiter then declines.
void EndpointHandler::setUSernameAndPassword(const UniStr& user, const UniStr& password, bool given) {
    if (!m_stopping && m_credentialsWaitCount.load() != 0) {
        m_credentialsGiven = given;
        if (given) {
            std::lock_guard<std::mutex> g(m_answerLock);
            m_answeredUser = user;
            m_answeredPassword = password;
        }
        const int32_t left = --m_credentialsWaitCount;
        if (left == 0) {
            m_credentialsAnswered.signal();
            return;
        }
        ++m_credentialsWaitCount;
        if (!m_stopping) m_logger->error("Unexpected wait count %d in setUSernameAndPassword().", static_cast<int>(left));
        return;
    }
    m_logger->error("Ignoring given username and password (%s).", m_stopping ? "destroying" : "not requested");
}

// Shares the answer fields with setUSernameAndPassword. A given answer to a credentials request
// clears them, so a pair stored here can be lost if such an answer comes first.
void EndpointHandler::storeCredentials(const UniStr& user, const UniStr& password) {
    std::lock_guard<std::mutex> g(m_answerLock);
    m_answeredUser = user;
    m_answeredPassword = password;
}

// Clears the pair as it reads it, so each stored pair is consumed once.
void EndpointHandler::takeStoredCredentials(UniStr& user, UniStr& password) {
    std::lock_guard<std::mutex> g(m_answerLock);
    user = m_answeredUser;
    password = m_answeredPassword;
    m_answeredUser = UniStr();
    m_answeredPassword = UniStr();
}

// Empty except while a request waits for the application's answer.
UniStr EndpointHandler::getRequestedCredentialsUser() const {
    std::lock_guard<std::mutex> g(m_answerLock);
    return m_requestedUser;
}
