// DNS messages from the wire: decode never reads outside the datagram.
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "net/dns/DNSMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65535) return 0;
    // An exact copy, so that a read past the end is a read past a heap block.
    std::vector<uint8_t> bytes(data, data + size);
    DNSResponse* message = new DNSResponse();
    if (message->decode(bytes.data(), static_cast<int>(bytes.size())) >= 0) (void)message->toString(true);
    message->release();
    UniStr name;
    (void)DNSMessage::decodeName(bytes.data(), static_cast<int>(bytes.size()), 12, name);
    return 0;
}
