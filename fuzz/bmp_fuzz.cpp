// BMP decoder: any bytes, every offered format. Pictures past a million
// pixels are only read to the header, so a run stays fast.
#include <cstdint>
#include <cstring>

#include "base/streams/MemStream.h"
#include "base/core/UniRef.h"
#include "codec/video/DecoderBMP.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UniRef<ReaderMem> reader(new ReaderMem(data, static_cast<int>(size)));
    UniRef<DecoderBMP> dec(new DecoderBMP(reader.get(), 0));
    if (static_cast<int64_t>(dec->getWidth()) * dec->getHeight() > (1 << 20)) return 0;
    UniRef<UniImgBuffer> buf(new UniImgBuffer());
    for (int format : {PixelFormat::RGB24, PixelFormat::RGB32, PixelFormat::I420, PixelFormat::I420A,
                       PixelFormat::RGB16}) {
        if (dec->getFrame(buf.get(), format) == 1 &&
            buf->getLength() != getFrameBufferSize(format, dec->getWidth(), dec->getHeight()))
            __builtin_trap();
    }
    return 0;
}
