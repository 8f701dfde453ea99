// An H.264 byte stream read unit by unit or access unit by access unit (the
// first byte chooses), then the aspect ratio of every parameter set it left.
#include <vector>

#include "base/streams/MemStream.h"
#include "codec/h264/DecoderVideoH264.h"
#include "codec/h264/ParserByteStreamH264.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const bool accessUnits = data[0] & 1;
    const bool startCodes = data[0] & 2;
    std::vector<uint8_t> out(4096);
    ReaderMem* src = new ReaderMem(data + 1, static_cast<int>(size - 1));
    {
        ParserByteStreamH264 parser(src);
        for (int i = 0; i < 4096; ++i) {
            const int r = accessUnits ? parser.readAccessUnit(out.data(), static_cast<int>(out.size()))
                                      : parser.readNALUnit(out.data(), static_cast<int>(out.size()), startCodes);
            if (r == ParserByteStreamH264::END_OF_FILE ||
                (r < 0 && r != ParserByteStreamH264::NO_ROOM && r != ParserByteStreamH264::BAD_STAP_A))
                break;
        }
        for (int id = 0; id < ParserByteStreamH264::kSpsCount; ++id)
            (void)DecoderVideoH264::getSampleAspectRatio(parser.getSPS(id));
    }
    src->release();
    return 0;
}
