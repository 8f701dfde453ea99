// The decoding stage's depacketiser over a peer's RTP packets: the input is
// a run of packets, each behind a 2-byte big-endian length. Every byte the
// stage serves must come from inside its buffers (the sanitizers watch) and
// no reassembly may grow past the packet buffer.
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "engine/video/VideoDecoder.h"
#include "engine/tests/support/RtpVideoFeed.h"
#include "engine/tests/support/TestVideoOwner.h"
#include "telephony/capabilities/CapabilityVideoH263.h"

namespace {

struct Stage {
    TestVideoOwner owner;
    UniRef<PacketsQRTP> queue = rtp_feed::makeQueue();
    UniRef<VideoDecoder> stage;
    Stage() {
        // PT 97 negotiated as H.263+, everything else unknown or static.
        UniRef<CapabilityVideoH263> cap(new CapabilityVideoH263());
        cap->setLevel(2);
        cap->setPayloadType(97);
        owner.addInputCapability(cap.get());
        stage = UniRef<VideoDecoder>(new VideoDecoder(queue.get(), &owner));
        stage->setDrainMode(true);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Stage* s = new Stage();
    s->stage->setNewStream();
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t n = (size_t(data[at]) << 8) | data[at + 1];
        at += 2;
        if (n > size - at) break;
        s->queue->push(data + at, static_cast<int>(n));
        at += n;
    }
    const auto out = rtp_feed::drain(*s->stage, nullptr, size_t(1) << 20);
    // A 4-byte start code may stand for a 2-byte unit length, so a stream can
    // double; a reassembly an earlier input left open (at most one packet
    // buffer) may be served now.
    fuzz::check(out.size() <= 2 * size + 65536 + 64, "no bytes out of nowhere");
    return 0;
}
