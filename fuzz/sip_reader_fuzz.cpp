// Any bytes as a datagram reaching the signalling reader: the filter, the
// parse, the section 8.2 answers and the dispatch to new transactions.
// Nothing may crash, leak or read out of bounds.
#include <cstddef>
#include <cstdint>

#include "sip/SIPManager.h"
#include "telephony/call/TlcEpConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TlcEpConfig config;
    // No sockets: answers fail to leave, which the dispatch must bear.
    static SIPManager* manager = new SIPManager(nullptr, config);
    manager->onIncomingData(reinterpret_cast<const char*>(data), static_cast<int>(size), SIPManager::TRANSPORT_UDP,
                            0x7F000001, 5070, 0x7F000001, 5060);
    manager->destroyTransactions(false);
    return 0;
}
