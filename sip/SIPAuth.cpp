#include "sip/SIPAuth.h"

#include "base/TextCase.h"
#include "base/UniRef.h"
#include "sip/SIPMessage.h"

void SIPAuth::copyDigestCredentials(SIPMessage* from, SIPMessage* to) {
    if (!from || !to) return;
    for (int id : {SIP_HDR_AUTHORIZATION, SIP_HDR_PROXY_AUTHORIZATION}) {
        for (int i = from->findField(id); i >= 0; i = from->findField(id, i + 1)) {
            UniRef<SIPHeaderField> field(from->getFieldAt(i));
            if (!field) continue;
            const UniStr value = field->getValueWithParams();
            std::string_view text = value.view();
            while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
            if (text.size() < 7 || !textcase::equalsIgnoreCase(text.substr(0, 6), "Digest") ||
                (text[6] != ' ' && text[6] != '\t'))
                continue;
            UniRef<SIPHeaderField> copy(static_cast<SIPHeaderField*>(field->clone()));
            to->addField(copy.get());
        }
    }
}
SIPAuth::SIPAuth(SIPManager* manager) : m_manager(manager), m_log(nullptr) {}
SIPAuth::~SIPAuth() = default;
bool SIPAuth::onChallenge(int, SIPRequest*, const UniStr&) { return false; }
void SIPAuth::onAuthResult(SIPTransaction*) {}
bool SIPAuth::signRequest(SIPMessage*) { return false; }
bool SIPAuth::onAuthenticationInfo(SIPMessage*) { return false; }
void SIPAuth::stop() { m_stopping = true; }
void SIPAuth::run() {}
int SIPAuth::getPendingCount() { return 0; }
UniStr SIPAuth::computeDigestResponse(const UniStr&, const UniStr&, const UniStr&, const UniStr&, const UniStr&,
                                      const UniStr&, const UniStr&, const UniStr&, const UniStr&) { return UniStr(); }
UniStr SIPAuth::md5Hex(std::string_view) { return UniStr(); }
UniStr SIPAuth::makeDigestCredentials(const UniStr&, const UniStr&, const UniStr&, const UniStr&, const UniStr&,
                                      const UniStr&) { return UniStr(); }
std::string SIPAuth::makeSignatureBuffer(SIPMessage*, const UniStr&, uint32_t, const UniStr&, const UniStr&, int) {
    return std::string();
}
bool SIPAuth::removeCredentials(SIPMessage*, int, const UniStr&, const UniStr&, bool) { return false; }
void SIPAuth::handleWWWAuthenticate() {}
void SIPAuth::handleProxyAuthenticate() {}
bool SIPAuth::requestCredentials(const UniStr&, UniStr&, UniStr&, UniStr&, bool, int) { return false; }
