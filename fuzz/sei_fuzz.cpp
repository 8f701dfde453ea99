// The SEI reader over a peer's bytes, as the receiving stage reads what the
// decoder passes on: the generic message and the engine's own.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "codec/h264/PacketSEI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> buffer(data, data + size);
    const int capacity = static_cast<int>(buffer.size());

    PacketSEI_Vorlix vorlix(buffer.data(), capacity);
    if (vorlix.parse() >= 0 && vorlix.isValid()) {
        const uint8_t* p = vorlix.getPayload();
        const int n = vorlix.getPayloadLength();
        fuzz::check(p && p >= buffer.data() && n >= 0 && p + n <= buffer.data() + capacity, "data inside the buffer");
    }

    PacketSEI sei(buffer.data(), capacity);
    if (sei.parse() >= 0 && sei.isValid()) {
        fuzz::check(sei.getPayload() + sei.getPayloadLength() <= buffer.data() + capacity, "payload inside");
        // What was read writes back to the same bytes.
        std::vector<uint8_t> copy(buffer);
        PacketSEI out(copy.data(), capacity);
        out.payloadType = sei.payloadType;
        out.setPayloadLength(sei.payloadSize);
        fuzz::check(out.writeHeader() == sei.getHeaderLength() && copy == buffer, "header rewritten");
    }
    return 0;
}
