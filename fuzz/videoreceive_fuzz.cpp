// The video handler's frame assembly fed by a peer: the input is a run of
// packets, each a 2-byte big-endian length and its bytes (RTP header and
// payload as they come off the wire). The queues must stay within their
// limits whatever the sequence numbers, timestamps, markers and sizes.
#include <cstring>
#include <vector>

#include "engine/media/MediumHandlerV.h"
#include "engine/video/VideoDecoder.h"
#include "fuzz/FuzzSupport.h"
#include "rtp/PacketRtp.h"
#include "rtp/PacketsQRTP.h"

namespace {

// One handler without a medium for the whole run; its decoding thread is
// stopped so the packets stay in its queue.
MediumHandlerV& handler() {
    static UniRef<MediumHandlerV> h = [] {
        UniRef<MediumHandlerV> made(new MediumHandlerV(nullptr));
        made->getDecoder()->stopThread();
        return made;
    }();
    return *h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 200000) return 0;
    MediumHandlerV& h = handler();
    UniRef<PacketsQRTP> queue = h.getDecoderQueue();
    // Each input starts as a fresh stream.
    h.onDirectionChanged(0);
    std::vector<uint8_t> bytes;
    for (size_t at = 0; at + 2 <= size;) {
        const size_t n = (size_t(data[at]) << 8) | data[at + 1];
        at += 2;
        if (n > size - at) break;
        bytes.assign(data + at, data + at + n);
        at += n;
        PacketRtp p(bytes.data(), int(bytes.size()));
        p.length = int(bytes.size());
        h.onRtpPacket(nullptr, &p, 0);
        fuzz::check(queue->getPacketCount() <= MediumHandlerV::kDecoderQueuePackets, "decoder queue packets");
        fuzz::check(queue->getContentSize() <= MediumHandlerV::kDecoderQueueBytes, "decoder queue bytes");
    }
    queue->clear();
    return 0;
}
