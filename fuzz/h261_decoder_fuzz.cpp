// An H.261 stream from any peer: every picture the decoder finds in it, with
// the image type taken from the stream or fixed (the first byte chooses).
#include "base/core/UniRef.h"
#include "codec/video/DecoderBitReader.h"
#include "codec/h261/DecoderH261QZ.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    static const int kTypes[4] = {0, 1, 2, 4};
    const int type = kTypes[data[0] & 3];
    const bool withBuffer = data[0] & 4;
    UniRef<DecoderBitReaderMem> reader(new DecoderBitReaderMem(data + 1, static_cast<int>(size - 1)));
    UniRef<DecoderH261QZ> dec(new DecoderH261QZ(reader.get(), type));
    // A small buffer: the decoder must grow it, never write past it.
    UniRef<UniImgBuffer> buf(new UniImgBuffer(64));
    for (int i = 0; i < 256; ++i) {
        const int r = dec->getFrame(withBuffer ? buf.get() : nullptr, PixelFormat::I420);
        if (r == -1 && reader->isEndOfData()) break;
        (void)dec->getErrorsText();
    }
    return 0;
}
