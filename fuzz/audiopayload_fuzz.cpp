// Received audio packets through the audio medium handler's receive path:
// any header, sequence, timestamp and payload, with G.711 or Annex C input
// (the stand-in coding core), concealment and byte-order switches as they
// come. Decoding must stay inside the handler's PCM buffer.
#include <memory>
#include <vector>

#include "base/core/UniRef.h"
#include "codec/tests/support/TestG7221Core.h"
#include "engine/media/MediumHandlerA.h"
#include "rtp/PacketRtp.h"
#include "telephony/capabilities/CapabilityAudioG7221C.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    MediumHandlerA::setCoreFactory([](int samples) { return std::make_unique<TestG7221Core>(samples); });
    UniRef<MediumHandlerA> h(new MediumHandlerA(nullptr));
    const int32_t classes[] = {0, CAPCLASS_G711A, CAPCLASS_G711U, CAPCLASS_G7221C};
    UniRef<Capability> input;
    if (const int32_t cls = classes[data[0] & 3]) {
        input = UniRef<Capability>(Capability::createByClass(cls));
        if (cls == CAPCLASS_G7221C)
            static_cast<CapabilityAudioG7221C*>(input.get())->setSupportedModes(0x10 << ((data[0] >> 2) % 3));
        input->setClockRate((data[0] & 0x80) ? 32000 : -1);
        h->onInputCapabilityChanged(input.get());
    }
    // Packets: a 16-bit length, then that many bytes of RTP.
    size_t i = 1;
    while (i + 2 <= size) {
        const size_t len = (size_t(data[i]) << 8) | data[i + 1];
        i += 2;
        if (len > size - i) break;
        std::vector<uint8_t> bytes(data + i, data + i + len);
        i += len;
        PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
        if (rtp.parse() < 0) continue;
        h->decodeAudioPacket(rtp);
    }
    h.reset();
    MediumHandlerA::setCoreFactory(nullptr);
    return 0;
}
