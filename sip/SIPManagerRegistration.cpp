// Registration with the registrar and the manager's side of client
// authentication.
#include "base/UniLogger.h"
#include "net/DSocketTCPClient.h"
#include "sip/SIPAuth.h"
#include "sip/SIPManager.h"
#include "sip/SIPResponse.h"
#include "sip/TlcRegClientLocalSIP.h"

bool SIPManager::registerWithRegistrar(TlcRegClientLocalSIP* client, bool unregister) {
    return sendRegister(client, unregister, unregister ? 0 : -1);
}
bool SIPManager::unregisterFromRegistrar(TlcRegClientLocalSIP* client) { return registerWithRegistrar(client, true); }
bool SIPManager::sendRegister(TlcRegClientLocalSIP*, bool, int) { return false; }
void SIPManager::onRegistrationSuccessful(SIPResponse*) {}
void SIPManager::onRegistrationRedirected(SIPResponse*) {}
void SIPManager::onRegistrationFailed(SIPResponse*) {}
void SIPManager::reportRegistrationStatus(TlcRegClientLocal*, int, int, const UniStr&) {}
UniRef<TlcRegClientLocalSIP> SIPManager::findLocalRegClient(const URI&) { return nullptr; }
void SIPManager::setPxsToken(const UniStr& token) {
    std::lock_guard<std::mutex> lock(m_registrationLock);
    m_pxsToken = token;
}
UniStr SIPManager::getPxsToken() {
    std::lock_guard<std::mutex> lock(m_registrationLock);
    return m_pxsToken;
}
bool SIPManager::isConfiguredServer(uint32_t, int, int) { return false; }
