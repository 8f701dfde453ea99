// H.224 payloads as a far end sends them on the data medium: the first byte
// chooses plain or HDLC framing and how the rest is cut into payloads, so
// frames split across packets are reached too. Whatever arrives, the client
// lists the handler keeps stay within their bounds.
#include <cstdint>

#include "base/core/UniRef.h"
#include "fuzz/FuzzSupport.h"
#include "telephony/h224/H224Handler.h"
#include "telephony/h224/H281Message.h"

namespace {

class Quiet : public H224Listener {
public:
    void onH281Message(const H281Message& m) override { fuzz::check(m.getLength() >= 0, "message length"); }
    void onClientList(int count) override {
        fuzz::check(count >= 0 && count <= H224Handler::kMaxClients, "client count");
    }
    void onClientListRequest() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool hdlc = data[0] & 1;
    const size_t cut = 1 + (data[0] >> 1);  // payload size, 1..128
    Quiet listener;
    UniRef<H224Handler> h(new H224Handler(&listener, hdlc));
    for (size_t at = 1; at < size; at += cut) {
        const size_t n = size - at < cut ? size - at : cut;
        const int r = h->receive(data + at, static_cast<int>(n));
        fuzz::check(r == 0 || r == 1, "receive result");
        fuzz::check(h->getRemoteClientCount() >= 0 && h->getRemoteClientCount() <= H224Handler::kMaxClients,
                    "kept clients");
    }
    return 0;
}
