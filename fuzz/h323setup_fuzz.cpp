// The H.323 call forwarder's reading of a caller's SETUP, and the answers
// it builds for what it accepts.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "net/forward/H323Forwarder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(H323Forwarder::MAX_READ)) return 0;
    const std::string bytes = fuzz::text(data, size);  // a heap copy of exactly size bytes
    uint32_t callRef = 0;
    if (H323Forwarder::readSetup(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(size), &callRef) !=
        H323Forwarder::SETUP_OK)
        return 0;
    (void)H323Forwarder::buildCallProceeding(callRef);
    (void)H323Forwarder::buildFacility(2, callRef, 0x7F000001, std::string(bytes.substr(10, 64)));
    (void)H323Forwarder::buildReleaseComplete(callRef);
    return 0;
}
