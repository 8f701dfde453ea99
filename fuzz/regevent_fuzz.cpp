// A registrar's status text as the SIP handler reads it: the event word
// and its detail are pieces of the text, and the word never holds '#'.
#include "engine/calls/EndpointHandler.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::text(data, size);
    std::string event, detail;
    if (EndpointHandler::splitEventText(in, event, detail)) {
        fuzz::check(event.find('#') == std::string::npos, "event word", in, event);
        fuzz::check(event.size() + detail.size() + 2 <= in.size(), "pieces", in, detail);
        fuzz::check(in.compare(in.size() - detail.size(), detail.size(), detail) == 0, "detail tail", in, detail);
    }
    return 0;
}
