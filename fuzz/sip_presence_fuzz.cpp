// Any bytes as a PUBLISH, MESSAGE or NOTIFY that reached us, from the
// registrar (first byte odd) or a stranger: the server message is read, the
// answer is 200 or 403 (501 for a NOTIFY of no subscription), and a
// subscription that stored the message judges answers and NOTIFYs by it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/core/UniRef.h"
#include "net/uri/URI.h"
#include "sip/SIPManager.h"
#include "sip/SIPMessage.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/TlcSubscriptionSIP.h"
#include "telephony/call/TlcEpConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static TlcEpConfig config = [] {
        TlcEpConfig c;
        c.registrarEnabled = true;
        c.registrarHost = "127.0.0.1";
        c.registrarPort = 5060;
        return c;
    }();
    static SIPManager* manager = new SIPManager(nullptr, config);
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    UniRef<SIPMessage> m(SIPMessage::createFromText(manager, text));
    if (!m) return 0;
    if (data[0] & 1) {
        m->remoteAddress = 0x7F000001;
        m->remotePort = 5060;
    }
    UniRef<TlcSubscriptionSIP> subscription(new TlcSubscriptionSIP(
        nullptr, data[0] & 2 ? 1 : 0, URI("sip:alice@127.0.0.1", "sip"), URI("sip:bob@127.0.0.1", "sip"),
        data[0] & 4 ? "refer" : "presence"));
    if (auto* request = dynamic_cast<SIPRequest*>(m.get())) {
        const int method = request->getMethod();
        if (method == SIPMethodMask::PUBLISH) {
            const int code = manager->processIncomingPublish(nullptr, request);
            if (code != 200 && code != 403) std::abort();
        } else if (method == SIPMethodMask::MESSAGE) {
            manager->processIncomingMessage(nullptr, request);
        } else if (method == SIPMethodMask::NOTIFY) {
            if (manager->onIncomingNotify(nullptr, request) != 501) std::abort();
        }
        subscription->setRequest(request);
        (void)subscription->getEventId();
        // Its own stored NOTIFY has a To tag that is not the From tag's.
        (void)subscription->isOwnNotify(request);
    } else {
        (void)subscription->isResponseToRequest(static_cast<SIPResponse*>(m.get()));
    }
    return 0;
}
