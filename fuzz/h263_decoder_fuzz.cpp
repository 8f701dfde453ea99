// The H.263 decoder over a peer's stream: every picture it hands out fits
// the buffer it reports, whatever the headers claim.
#include <cstdint>

#include "FuzzSupport.h"
#include "base/streams/MemStream.h"
#include "base/core/UniRef.h"
#include "codec/h263/DecoderH263DR.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 200000) return 0;
    UniRef<ReaderMem> reader(new ReaderMem(data, static_cast<int>(size)));
    UniRef<DecoderH263DR> dec(new DecoderH263DR(reader.get()));
    UniImgBuffer buffer;
    const int w = dec->getWidth();
    fuzz::check(w > 0 && dec->getHeight() > 0, "a size");
    for (int i = 0; i < 64; ++i) {
        const int r = dec->getFrame(&buffer, PixelFormat::I420);
        if (r == -1) break;
        fuzz::check(r == 1 || r == -2 || r == -7, "a listed result");
        if (r == 1 && buffer.getLength() > 0)
            fuzz::check(buffer.getLength() <= buffer.getSize(), "picture inside the buffer");
    }
    return 0;
}
