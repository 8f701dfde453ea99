// Peer bytes through the G.722.1 Annex C decoder: packets of any length and
// order, into output buffers of exactly the given room, with the byte-order
// detection switching as it likes; the reported bytes must fit the room and
// come in whole frames. The peer's product text feeds the byte-order rule.
#include <memory>
#include <string>
#include <vector>

#include "base/core/UniRef.h"
#include "codec/audio/DecoderG7221C.h"
#include "codec/tests/support/TestG7221Core.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 16384) return 0;
    const int rates[] = {24000, 32000, 48000, 16000};
    uint32_t now = 1;
    UniRef<DecoderG7221C> dec(
        new DecoderG7221C(nullptr, rates[data[0] & 3], (data[0] >> 2) & 1, std::make_unique<TestG7221Core>(640)));
    dec->setClock([&now] { return now; });

    const std::string text = fuzz::text(data + 1, size - 1);
    const size_t cut = text.find('\n');
    const int order = CodecG7221C::getByteSwapForProduct(text.substr(0, cut).c_str(),
                                                          cut == std::string::npos ? "" : text.substr(cut + 1).c_str());
    fuzz::check(order >= -1 && order <= 1, "product rule");

    size_t i = 1;
    while (i + 2 <= size) {
        const int len = data[i];
        const int room = data[i + 1] * 40;
        i += 2;
        const int avail = static_cast<int>(std::min<size_t>(static_cast<size_t>(len), size - i));
        std::vector<uint8_t> in(data + i, data + i + avail);
        std::vector<uint8_t> out(static_cast<size_t>(room) + 1);
        const int r = dec->decode(in.data(), avail, out.data(), room);
        // An empty packet has no data pointer: the null-buffer code.
        fuzz::check(avail == 0 ? r == DecoderAudio::ERROR_NULL_BUFFER || r == 0 : r >= 0 && r <= room && r % 1280 == 0,
                    "decode result");
        i += static_cast<size_t>(avail);
        now += 20;
    }
    return 0;
}
