// Sending requests and responses: the next-hop choice, the per-destination
// copy and the small builders of local identity and standard fields.
#include "sip/SIPManager.h"

#include "base/UniLogger.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPHeaderFieldVia.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/SIPTransaction.h"
#include "telephony/TlcEpConfig.h"

int SIPManager::sendRequest(SIPRequest* request, TlcCall* call, bool* allTls) {
    (void)call;
    if (!request) return SEND_NO_MESSAGE;
    const int method = request->getMethod();
    if (!request->retransmitted && method != SIPMethodMask::ACK && method != SIPMethodMask::CANCEL) {
        auto* transaction = new SIPTransaction(this, request, SIPTransaction::ROLE_CLIENT);
        std::lock_guard<UniMutex> lock(m_transactionMutex);
        addTransaction(transaction);
    }
    addUserAgent(request);
    const int result = sendMessage(request, true);
    if (allTls) *allTls = false;
    return result;
}

bool SIPManager::sendRequestSimple(SIPRequest* request) { return sendRequest(request, nullptr, nullptr) >= 0; }

void SIPManager::sendResponse(SIPResponse* response, SIPRequest* request) {
    if (!response || !request) return;
    UniRef<SIPTransaction> t = findTransaction(request, false);
    if (t) t->sendResponse(request, response);
    else sendStatelessResponse(request, response);
}

void SIPManager::addEndpointID(SIPMessage*) {}
UniStr SIPManager::getBindAddress() { return dotted(m_config.bindAddress); }
UniStr SIPManager::getPublicAddress() { return m_config.natAddress ? dotted(m_config.natAddress) : getBindAddress(); }
UniStr SIPManager::getLocalHostName() { return getPublicAddress(); }
UniStr SIPManager::getLocalUser(bool whole) { return whole ? UniStr(m_config.localAddress.c_str()) : getLocalUserName(); }
URI SIPManager::makeLocalURI(int) { return URI(); }
URI SIPManager::makeOutboundProxyURI() { return URI(); }
int SIPManager::getOutboundProxyPort() { return 5060; }
int SIPManager::getRegistrarPort() { return 5060; }
int SIPManager::getURITransportKind(const URI&) { return 0; }
bool SIPManager::addContact(SIPMessage*, int, const char*) { return false; }
void SIPManager::setAllow(SIPMessage*) {}
void SIPManager::removeSupported(SIPMessage*) {}
void SIPManager::setAccept(SIPMessage*) {}

void SIPManager::addUserAgent(SIPMessage* message) {
    if (message->hasField(SIP_HDR_USER_AGENT)) return;
    UniRef<SIPHeaderField> field(new SIPHeaderField(SIP_HDR_USER_AGENT));
    field->setValue(UniStr((std::string(m_config.productName.c_str()) + " " + m_config.productVersion.c_str()).c_str()));
    message->addField(field.get());
}

void SIPManager::ensureExpires(SIPMessage*, int) {}
void SIPManager::addTransportParam(URI&) {}
DNSClient* SIPManager::getDNSClient() { return nullptr; }
