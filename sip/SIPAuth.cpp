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
