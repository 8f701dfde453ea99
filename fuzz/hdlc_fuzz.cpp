// HDLC frames and the bit readers under them, from memory and from a stream.
#include "base/streams/BitReader.h"
#include "base/streams/HdlcReader.h"
#include "base/streams/MemStream.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const int length = static_cast<int>(size);
    {
        BitReaderMem bits(data, length);
        // The bit width per read is 1 to 32, taken from the first byte: 0x41 (65) gives 1 + 65 %
        // 32 = 2 bits. An empty input reads 1 bit.
        const int n = size > 0 ? 1 + data[0] % 32 : 1;
        while (bits.readBits(n) >= 0) {
        }
    }
    ReaderMem* src = new ReaderMem(data, length);
    BitReaderWrap* bits = new BitReaderWrap(src);
    ReaderHDLC* hdlc = new ReaderHDLC(bits);
    uint8_t frame[512];
    // At most 4096 reads. INVALID_CONTENT is read past, so later frames are still reached. Any
    // other negative result, or 0, ends the loop.
    for (int i = 0; i < 4096; ++i) {
        const int r = hdlc->read(frame, sizeof frame);
        if (r < 0 && r != AbstractByteStream::INVALID_CONTENT) break;
        if (r == 0) break;
    }
    // Released from the outermost wrapper inward: the HDLC reader, then the bit reader it reads
    // from, then the memory source.
    hdlc->release();
    bits->release();
    src->release();
    return 0;
}
