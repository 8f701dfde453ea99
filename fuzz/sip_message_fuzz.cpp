// Any bytes as a received message: parse, print, parse the print again,
// copy and summarise. Nothing may crash, leak or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/core/UniRef.h"
#include "sip/SIPMessage.h"
#include "sip/SIPRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    UniRef<SIPMessage> m(SIPMessage::createFromText(nullptr, text));
    if (!m) return 0;
    for (bool compact : {false, true}) {
        const UniStr printed = m->toString(compact);
        UniRef<SIPMessage> again(SIPMessage::createFromText(nullptr, printed.view()));
    }
    UniRef<SIPMessage> copy(m->clone());
    UniStrBuf summary;
    copy->appendSummary(summary);
    if (auto* r = dynamic_cast<SIPRequest*>(m.get())) r->toLogString(false);
    return 0;
}
